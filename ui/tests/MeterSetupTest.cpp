// The RS-232C meter's setup window against a simulated meter.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "CMeterRS.h"
#include "DeviceWindowFixture.h"
#include "SimMeterRS.h"
#include "frmComPort.h"
#include "frmMeter.h"

using namespace orv;
using namespace orv::ui;

namespace {

// COM number shared by the simulator attachment and the device, so the port combo is expected to
// read "COM4" once the window opens.
constexpr int kCom = 4;

class MeterSetupTest : public test::DeviceWindowTest {
  protected:
    // The simulator answers "MEAS?" with three values a line, while the device starts with "READ?"
    // and a count of 1. Until the window saves matching settings, the first connect test is
    // expected to fail.
    void SetUp() override {
        DeviceWindowTest::SetUp();
        sim::SimMeterRSConfig config;
        config.dataCommand = "MEAS?";
        config.valuesPerLine = 3;
        sim_ = std::make_shared<sim::SimMeterRS>(config);
        // The simulator is attached to kCom at 9600 baud before the host starts.
        Attach(kCom, sim_, sim::AddSimMeterRS(host_, sim_, 9600));
        host_.Start();
        device_.SetPortNumber(kCom);
        device_.SetDataCommand("READ?");
        device_.SetDataCount(1);
        // The window is built only after the device is set up, so its boxes show "READ?", 1 and
        // COM4.
        window_ = std::make_unique<frmMeter>(&device_);
        window_->show();
    }
    // The window goes first because it was given &device_. The device then disconnects before the
    // base fixture's teardown runs.
    void TearDown() override {
        window_.reset();
        device_.Disconnect();
        DeviceWindowTest::TearDown();
    }
    // A missing box is recorded as a failure that names it, but the null pointer is still
    // returned.
    QLineEdit* Box(const char* name) {
        auto* e = window_->findChild<QLineEdit*>(name);
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    QRadioButton* Option(const char* name) { return window_->findChild<QRadioButton*>(name); }

    // The device and the window are both fixture members; tests reassign window_ to reopen the
    // window on the same device.
    std::shared_ptr<sim::SimMeterRS> sim_;
    CMeterRS device_;
    std::unique_ptr<frmMeter> window_;
};

TEST_F(MeterSetupTest, OpensInTheStandardViewWithTheDeviceSettings) {
    EXPECT_EQ(window_->windowTitle(), "汎用計測器の詳細設定");
    EXPECT_EQ(window_->findChild<QComboBox*>("cmbPort")->currentText(), "COM4");
    EXPECT_EQ(window_->findChild<QComboBox*>("cmbDelimiter")->currentText(), "CR+LF");
    EXPECT_EQ(Box("txtTimeOut")->text(), "1");
    EXPECT_EQ(Box("txtDataCommand")->text(), "READ?");
    EXPECT_EQ(Box("txtDataCount")->text(), "1");
    EXPECT_TRUE(Option("optEditData_0")->isChecked());
    EXPECT_FALSE(Box("txtEditDataStart")->isEnabled());
    EXPECT_EQ(Box("txtCommandReTryWait")->text(), "1000");
    EXPECT_FALSE(window_->IsChanged());

    auto* detail = window_->findChild<QPushButton*>("cmdDetail");
    EXPECT_FALSE(window_->IsDetailView());
    EXPECT_FALSE(Box("txtDummyReadCount")->isVisible());
    EXPECT_EQ(detail->text(), "詳細(&D)");
    // The standard height is taken before the first click, so the detail view can be shown to ask
    // for more room.
    const int standardHeight = window_->sizeHint().height();
    detail->click();
    EXPECT_TRUE(Box("txtDummyReadCount")->isVisible());
    EXPECT_EQ(detail->text(), "標準(&D)");
    EXPECT_GT(window_->sizeHint().height(), standardHeight);
    detail->click();
    EXPECT_FALSE(window_->IsDetailView());
    EXPECT_FALSE(window_->IsChanged());
}

TEST_F(MeterSetupTest, SavedCommandsAndCountsMakeTheSimulatedMeterAnswer) {
    std::string message;
    // The first connect test fails because the simulated meter only knows "MEAS?".
    EXPECT_FALSE(device_.ConnectTest(message));  // the meter does not know READ?

    Box("txtDataCommand")->setText("MEAS?");
    Box("txtDataCount")->setText("3");
    Box("txtTimeOut")->setText("2");
    window_->findChild<QCheckBox*>("chkCommandANK")->setChecked(true);
    EXPECT_TRUE(window_->IsChanged());
    Click(window_.get(), "cmdSave");
    // An empty shown list means the save raised no message; LastMessage is streamed only to
    // explain a failure.
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(device_.DataCommand(), "MEAS?");
    EXPECT_EQ(device_.DataCountPerLine(), 3);
    EXPECT_EQ(device_.TimeOut(), 2);
    EXPECT_TRUE(device_.CommandANK());
    EXPECT_TRUE(device_.IsDirty());

    ASSERT_TRUE(device_.ConnectTest(message)) << device_.ErrMsg();
    // Three values a line are joined by two commas, so exactly 2 commas means the saved count of 3
    // reached the meter.
    EXPECT_EQ(std::count(message.begin(), message.end(), ','), 2) << message;
    EXPECT_GE(sim_->DataCommandsSeen(), 1);
}

TEST_F(MeterSetupTest, CuttingOffSavesStartAndLengthAsZero) {
    Option("optEditData_1")->setChecked(true);
    EXPECT_TRUE(Box("txtEditDataStart")->isEnabled());
    Box("txtEditDataStart")->setText("2");
    Box("txtEditDataLength")->setText("5");
    // While cutting is on, the saved start and length keep the typed 2 and 5.
    Click(window_.get(), "cmdSave");
    EXPECT_TRUE(device_.EditData());
    EXPECT_EQ(device_.EditDataStart(), 2);
    EXPECT_EQ(device_.EditDataLength(), 5);

    // Assigning a new window destroys the old one, and the new one reads its boxes back from the
    // device.
    window_ = std::make_unique<frmMeter>(&device_);
    window_->show();
    EXPECT_EQ(Box("txtEditDataLength")->text(), "5");
    Option("optEditData_0")->setChecked(true);
    EXPECT_FALSE(Box("txtEditDataStart")->isEnabled());
    // With cutting off, the save writes false, and start and length both become 0 whatever the
    // boxes held.
    Click(window_.get(), "cmdSave");
    EXPECT_FALSE(device_.EditData());
    EXPECT_EQ(device_.EditDataStart(), 0);
    EXPECT_EQ(device_.EditDataLength(), 0);
}

TEST_F(MeterSetupTest, RefusedEntriesNameTheirFieldAndWriteNothing) {
    struct Case {
        const char* box;
        QString text;
        std::string message;
    };
    const Case cases[] = {
        {"txtTimeOut", "", "数字を入力してください。"},
        {"txtTimeOut", "0", "命令タイムアウトには 1～99,999 の値を入力してください。"},
        {"txtDataCommand", "", "文字列を入力してください。"},
        {"txtDataLineCount", "0", "0以外の数字を入力してください。"},
        {"txtDataCount", "", "0以外の数字を入力してください。"},
        {"txtDummyReadCount", "", "数字を入力してください。"},
        {"txtCommandReTryWait", "-5", "命令再送間隔には 0～999,999 の値を入力してください。"},
    };
    // "INIT2" is written only by a save that succeeds. PrepareCommand staying empty after every
    // case shows that no refused save wrote anything.
    Box("txtPrepareCommand")->setText("INIT2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        QLineEdit* box = Box(c.box);
        const QString before = box->text();
        box->setText(c.text);
        Click(window_.get(), "cmdSave");
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_TRUE(box->isVisible());  // a refused detail box brings the detail view
        EXPECT_EQ(device_.PrepareCommand(), "");
        // The good text is put back so the next case has exactly one bad box.
        box->setText(before);
    }
    // Start and length are checked only while cutting is on.
    Option("optEditData_1")->setChecked(true);
    // With cutting on and the start and length boxes left as the window filled them, the save is
    // refused with the nonzero message.
    Click(window_.get(), "cmdSave");
    EXPECT_EQ(LastMessage(), "0以外の数字を入力してください。");
    EXPECT_EQ(device_.PrepareCommand(), "");
}

TEST_F(MeterSetupTest, SerialSettingsAloneAskNothingAndCancelKeepsTheDevice) {
    // The handler runs when the serial dialog opens, picks the baud option noted as 38400, and
    // saves it.
    OnNextDialog<frmComPort>([](frmComPort* d) {
        d->Option(0, 5)->click();  // 38400
        Click(d, "cmdSave");
    });
    Click(window_.get(), "cmdComPort");
    EXPECT_EQ(window_->Serial().speed, 38400);
    // A serial change alone does not count as a change, so closing asks nothing, and the device
    // keeps 9600.
    EXPECT_FALSE(window_->IsChanged());
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    EXPECT_EQ(device_.COMSpeed(), 9600);

    window_ = std::make_unique<frmMeter>(&device_);
    window_->show();
    Box("txtDataCommand")->setText("X");
    // The queued No answers the save question, so Cancel closes the window without writing, and
    // DataCommand stays "READ?".
    ui_.answers = {MsgResult::No};
    Click(window_.get(), "cmdCancel");
    EXPECT_EQ(LastMessage(), "設定内容が変更されています。保存しますか。");
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(device_.DataCommand(), "READ?");
}

}  // namespace
