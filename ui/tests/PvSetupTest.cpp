// The serial controllers' setup windows and the serial settings dialog,
// against simulated controllers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include "CPV120.h"
#include "CPV520.h"
#include "DeviceWindowFixture.h"
#include "SimPV120.h"
#include "SimPV520.h"
#include "frmComPort.h"
#include "frmPvSetup.h"

using namespace orv;
using namespace orv::ui;

namespace {

constexpr int kCom = 5;

// Each test gets a CPV120 connected to a fresh SimPV120 on kCom, with a PV-120 setup window open
// on it; the inherited ui_ records every message shown and hands out the scripted answers.
class PvSetupTest : public test::DeviceWindowTest {
  protected:
    // The order matters: the simulator is attached and the host started before ConnectTest, and
    // the window is built only after a passing test, because it shows the device's current values
    // (checked in the first test); the ASSERT ends SetUp before any window exists.
    void SetUp() override {
        DeviceWindowTest::SetUp();
        sim_ = std::make_shared<sim::SimPV120>();
        Attach(kCom, sim_);
        host_.Start();
        device_.SetPortNumber(kCom);
        std::string message;
        ASSERT_TRUE(device_.ConnectTest(message)) << device_.ErrMsg();
        window_ = std::make_unique<frmPvSetup>(frmPvSetup::PV120(), &device_);
        window_->show();
    }
    // The window goes first, while the device it points at still exists, and the device
    // disconnects before the base class takes down the simulated host.
    void TearDown() override {
        window_.reset();
        device_.Disconnect();
        DeviceWindowTest::TearDown();
    }
    // Writes straight into the grid item, the way an edit would; this alone makes IsChanged true.
    // The item at row and column must already exist.
    void SetCell(int row, int column, const QString& text) {
        window_->msgSpeed()->item(row, column)->setText(text);
    }
    QString Cell(int row, int column) { return window_->msgSpeed()->item(row, column)->text(); }
    // Types instead of calling setText so that any key filter on the box applies; selectAll makes
    // the keystrokes replace the old text rather than add to it.
    void Type(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    // Kept so a test can read what actually reached the simulated controller, such as Division(1).
    std::shared_ptr<sim::SimPV120> sim_;
    CPV120 device_;
    std::unique_ptr<frmPvSetup> window_;
};

TEST_F(PvSetupTest, OpensWithTheDeviceSettingsAndUnchanged) {
    EXPECT_EQ(window_->windowTitle(), "PV-120の設定");
    EXPECT_EQ(window_->cmbPort()->currentText(), "COM5");
    EXPECT_EQ(window_->cmbDelimiter()->currentText(), "CR+LF");
    EXPECT_EQ(window_->txtTimeOut()->text(), "1");
    EXPECT_EQ(window_->txtStopTimeOut()->text(), "60");
    // Six rows for this model, home speed first and drive speed 4 last; columns 0, 1 and 2 are
    // compared with axis 1's slow speed, fast speed and rate for the same index.
    ASSERT_EQ(window_->msgSpeed()->rowCount(), 6);
    EXPECT_EQ(window_->msgSpeed()->verticalHeaderItem(0)->text(), "原点復帰速度");
    EXPECT_EQ(window_->msgSpeed()->verticalHeaderItem(5)->text(), "駆動速度4");
    for (int l = 0; l < 6; ++l) {
        EXPECT_EQ(Cell(l, 0).toInt(), device_.Axis(1)->SpeedSlow(l));
        EXPECT_EQ(Cell(l, 1).toInt(), device_.Axis(1)->SpeedFast(l));
        EXPECT_EQ(Cell(l, 2).toInt(), device_.Axis(1)->SpeedRate(l));
    }
    EXPECT_EQ(window_->cmbDivision()->currentText(), "10");
    EXPECT_TRUE(window_->optOrigin(0)->isChecked());
    EXPECT_TRUE(window_->lblComInfo()->text().contains("9600"));
    EXPECT_FALSE(window_->IsChanged());
    // Showing the other axis is no edit.
    window_->tbsAxes()->setCurrentIndex(1);
    EXPECT_FALSE(window_->IsChanged());
    // Neither opening the window nor switching the tab showed any message.
    EXPECT_TRUE(ui_.shown.empty());
}

// Each case puts one bad value into the grid and tries to move to axis 2. The test expects the
// warning, the tab still at 0, and the refused cell made current. The last case breaks a rule
// across fields: a slow speed of 15000 on row 4, above that row's fast speed, is refused on the
// slow column.
TEST_F(PvSetupTest, ARefusedAxisTabCannotBeLeft) {
    struct Case {
        int row, column;
        QString text;
        std::string message;
        int selectedColumn;
    };
    const Case cases[] = {
        {2, 1, "25000", "設定可能な値は、1～20,000です。", 1},
        {3, 0, "0", "設定可能な値は、1～20,000です。", 0},
        {4, 2, "1001", "設定可能な値は、0～1,000です。", 2},
        {1, 1, "", "数字を入力してください。", 1},
        {4, 0, "15000", "最小速度は最大速度以下でなければなりません。", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString before = Cell(c.row, c.column);
        SetCell(c.row, c.column, c.text);
        EXPECT_TRUE(window_->IsChanged());
        window_->tbsAxes()->setCurrentIndex(1);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(window_->tbsAxes()->currentIndex(), 0);
        EXPECT_EQ(window_->msgSpeed()->currentRow(), c.row);
        EXPECT_EQ(window_->msgSpeed()->currentColumn(), c.selectedColumn);
        // Restores the cell so the next case starts from a valid grid; otherwise the earlier
        // refusal would be reported instead of the new one.
        SetCell(c.row, c.column, before);
    }
    // Boxes outside the grid are checked on a tab change too: a step per pulse of zero and an
    // empty unit are both refused. The step is set back to 1 first so that only the unit is at
    // fault.
    window_->txtStepPerPulse()->setText("0");
    window_->tbsAxes()->setCurrentIndex(1);
    EXPECT_EQ(LastMessage(), "0以外の数字を入力してください。");
    window_->txtStepPerPulse()->setText("1");
    window_->txtUnit()->setText("");
    window_->tbsAxes()->setCurrentIndex(1);
    EXPECT_EQ(LastMessage(), "文字列を入力してください。");
    EXPECT_EQ(window_->tbsAxes()->currentIndex(), 0);
}

// Edits to axis 1 must survive the move to axis 2, which keeps its own copy of each value (see the
// unit box), and one Save writes both axes and the shared command time-out.
TEST_F(PvSetupTest, SaveWritesBothAxesAndTheDivisionReachesTheController) {
    SetCell(5, 1, "15000");
    window_->cmbDivision()->setCurrentIndex(1);  // "2"
    Type(window_->txtStepPerPulse(), "0.5");
    Type(window_->txtUnit(), "mm");
    window_->tbsAxes()->setCurrentIndex(1);
    // The last message is printed on failure, so a refusal explains why the tab did not move.
    ASSERT_EQ(window_->tbsAxes()->currentIndex(), 1) << LastMessage();
    EXPECT_EQ(window_->txtUnit()->text(), "μm");  // axis 2's own copy
    window_->optOrigin(1)->setChecked(true);
    SetCell(2, 0, "200");
    Type(window_->txtTimeOut(), "3");

    Click(window_.get(), "cmdSave");
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->result(), QDialog::Accepted);
    EXPECT_FALSE(window_->IsChanged());

    EXPECT_EQ(device_.Axis(1)->SpeedFast(5), 15000);
    EXPECT_EQ(device_.Axis(1)->GetDivisionCount(), 2);
    EXPECT_DOUBLE_EQ(device_.Axis(1)->StepPerPulse(), 0.5);
    EXPECT_EQ(device_.Axis(1)->Unit(), "mm");
    // Axis 1 keeps its origin direction while axis 2's is reversed, and axis 2's division stays 10
    // because the division was changed on axis 1 only.
    EXPECT_FALSE(device_.Axis(1)->ReverseOrigin());
    EXPECT_TRUE(device_.Axis(2)->ReverseOrigin());
    EXPECT_EQ(device_.Axis(2)->SpeedSlow(2), 200);
    EXPECT_EQ(device_.Axis(2)->GetDivisionCount(), 10);
    EXPECT_EQ(device_.TimeOut(), 3);
    EXPECT_TRUE(device_.IsDirty());
    // The division command went out on the open line; the connection stays.
    EXPECT_TRUE(WaitFor([&] { return sim_->Division(1) == 2; })) << sim_->Division(1);
    EXPECT_TRUE(device_.Enabled());
}

// reject() and close() both ask the same unsaved-changes question. Cancel keeps the window open;
// No closes it and writes nothing, so the speed is still the default and the time-out still 1.
TEST_F(PvSetupTest, ClosingAsksAndCancelOrNoLeaveTheDeviceAlone) {
    SetCell(5, 1, "12345");
    ui_.answers = {MsgResult::Cancel};
    window_->reject();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(LastMessage(), "設定内容が変更されています。保存しますか。");

    ui_.answers = {MsgResult::No};
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(device_.Axis(1)->SpeedFast(5), pv::PvAxis::DefaultSpeeds()[5].fast);
    EXPECT_EQ(device_.TimeOut(), 1);
}

// With Yes the edit is saved as the window closes. If an entry is refused, the window still
// closes, the refusal is shown as the second message, and nothing is written: the valid 4000 is
// lost too and the speed stays 12345.
TEST_F(PvSetupTest, YesSavesAndARefusedEntryStillClosesWithoutSaving) {
    SetCell(5, 1, "12345");
    ui_.answers = {MsgResult::Yes};
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(device_.Axis(1)->SpeedFast(5), 12345);

    // A new window is needed because the first one closed; it reads the saved 12345 back from the
    // device.
    window_ = std::make_unique<frmPvSetup>(frmPvSetup::PV120(), &device_);
    window_->show();
    SetCell(5, 1, "4000");
    Type(window_->txtTimeOut(), "0");
    // Cleared so that shown[0] is the question and shown[1] is the refusal.
    ui_.shown.clear();
    ui_.answers = {MsgResult::Yes};
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    ASSERT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(ui_.shown[1].text, "命令タイムアウトには 1～99,999 の値を入力してください。");
    EXPECT_EQ(device_.TimeOut(), 1);
    EXPECT_EQ(device_.Axis(1)->SpeedFast(5), 12345);
}

// The grid holds a valid edit (4000) in every case, but a refused time-out stops Save before it is
// written. An empty box gives the general number warning, while 0 gives the range warning named
// for that field.
TEST_F(PvSetupTest, TimeOutsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        QLineEdit* box;
        QString text;
        std::string message;
    };
    const Case cases[] = {
        {window_->txtTimeOut(), "", "数字を入力してください。"},
        {window_->txtTimeOut(), "0", "命令タイムアウトには 1～99,999 の値を入力してください。"},
        {window_->txtStopTimeOut(), "0",
         "停止確認タイムアウトには 1～99,999 の値を入力してください。"},
    };
    SetCell(5, 1, "4000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString before = c.box->text();
        c.box->setText(c.text);
        Click(window_.get(), "cmdSave");
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_EQ(device_.Axis(1)->SpeedFast(5), pv::PvAxis::DefaultSpeeds()[5].fast);
        // Put back so that only the next case's box is at fault.
        c.box->setText(before);
    }
    // The key filter keeps letters out of a time-out.
    Type(window_->txtTimeOut(), "2x");
    // The letter is dropped as it is typed.
    EXPECT_EQ(window_->txtTimeOut()->text(), "2");
}

// The serial dialog's choice is held by the window (Serial()) and shown in lblComInfo, but it does
// not set IsChanged. Closing therefore asks nothing and drops it. Only Save passes it to the
// device, which then reports itself not enabled until it tests its line again.
TEST_F(PvSetupTest, SerialSettingsComeFromTheDialogWithoutCountingAsAnEdit) {
    // The handler drives the dialog when it next opens, so it must be registered before the click
    // that opens it.
    OnNextDialog<frmComPort>([](frmComPort* d) {
        d->Option(0, 6)->click();  // 115200
        d->Option(1, 2)->click();  // 偶数
        Click(d, "cmdSave");
    });
    Click(window_.get(), "cmdComPort");
    EXPECT_EQ(window_->Serial().speed, 115200);
    // Parity option 2 maps to the code "E".
    EXPECT_EQ(window_->Serial().parity, "E");
    EXPECT_TRUE(window_->lblComInfo()->text().contains("115200"));
    EXPECT_FALSE(window_->IsChanged());
    // Closing asks nothing and keeps the device's settings.
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    EXPECT_EQ(device_.COMSpeed(), 9600);

    // Saved, they reach the device (which must test its line again).
    window_ = std::make_unique<frmPvSetup>(frmPvSetup::PV120(), &device_);
    window_->show();
    OnNextDialog<frmComPort>([](frmComPort* d) {
        d->Option(0, 4)->click();  // 19200
        Click(d, "cmdSave");
    });
    Click(window_.get(), "cmdComPort");
    Click(window_.get(), "cmdSave");
    EXPECT_EQ(device_.COMSpeed(), 19200);
    EXPECT_FALSE(device_.Enabled());
}

// Runs without the fixture: it makes sure the application exists, swaps in a ScriptedUi, and
// restores the previous services at the end. Each block builds its own dialog from a parameter
// set, and each of its five values selects one option in groups 0 to 4.
TEST(ComPortDialog, OpensOnTheValuesAndAsksBeforeDroppingAChange) {
    TestApp();
    ScriptedUi ui;
    // SetUi returns the services it replaces, so they can be put back at the end.
    IUiServices* previous = SetUi(&ui);
    {
        frmComPort d({4800, "O", 7, 2, 3});
        EXPECT_EQ(d.windowTitle(), "通信項目の設定");
        EXPECT_TRUE(d.Option(0, 2)->isChecked());
        EXPECT_TRUE(d.Option(1, 1)->isChecked());
        EXPECT_TRUE(d.Option(2, 1)->isChecked());
        EXPECT_TRUE(d.Option(3, 2)->isChecked());
        EXPECT_TRUE(d.Option(4, 3)->isChecked());
        EXPECT_EQ(d.Option(4, 3)->text(), "RTS/XOnOff");
        EXPECT_FALSE(d.IsChanged());
    }
    {
        // A speed not in the list selects no speed and keeps the one handed in.
        frmComPort d({14400, "N", 8, 1, 0});
        // The speed group has seven options.
        for (int i = 0; i < 7; ++i)
            EXPECT_FALSE(d.Option(0, i)->isChecked());
        EXPECT_EQ(d.Params().speed, 14400);
    }
    {
        frmComPort d({9600, "N", 8, 1, 0});
        d.show();
        // Stop-bits option 1 becomes 1.5 in Params() once the change is confirmed. Cancel keeps
        // the dialog open, and Yes closes it with Confirmed() true.
        d.Option(3, 1)->click();
        ui.answers = {MsgResult::Cancel};
        d.reject();
        EXPECT_TRUE(d.isVisible());
        ui.answers = {MsgResult::Yes};
        d.reject();
        EXPECT_FALSE(d.isVisible());
        EXPECT_TRUE(d.Confirmed());
        EXPECT_DOUBLE_EQ(d.Params().stopbits, 1.5);
    }
    {
        frmComPort d({9600, "N", 8, 1, 0});
        d.show();
        d.Option(2, 0)->click();
        // No closes the dialog without confirming the change.
        ui.answers = {MsgResult::No};
        d.reject();
        EXPECT_FALSE(d.Confirmed());
    }
    SetUi(previous);
}

// The PV-520 shows drive speeds 1..4 only and takes up to 500,000 pps.
class Pv520SetupTest : public test::DeviceWindowTest {};

// Grid row r shows speed index r + 2, so row 0 is compared with SpeedFast(2) and row 3 is written
// to SpeedFast(5). This model has no division box, and it adds a grid of the memory switches.
// 500001 is refused on Save and 500000 is written, while the hidden home speed (index 0) is left
// as it was.
TEST_F(Pv520SetupTest, FourDriveRowsAndTheWiderSpeedRange) {
    auto sim = std::make_shared<sim::SimPV520>();
    Attach(kCom, sim);
    host_.Start();
    CPV520 device;
    device.SetConnectSettleMs(0);
    device.SetPortNumber(kCom);
    std::string message;
    ASSERT_TRUE(device.ConnectTest(message)) << device.ErrMsg();
    frmPvSetup window(frmPvSetup::PV520(), &device);
    window.show();
    EXPECT_EQ(window.windowTitle(), "PV-520の設定");
    // Two delimiter choices for this model.
    EXPECT_EQ(window.cmbDelimiter()->count(), 2);
    EXPECT_EQ(window.cmbDivision(), nullptr);
    ASSERT_EQ(window.msgSpeed()->rowCount(), 4);
    EXPECT_EQ(window.msgSpeed()->verticalHeaderItem(0)->text(), "駆動速度1");
    EXPECT_EQ(window.msgSpeed()->item(0, 1)->text().toInt(), device.Axis(1)->SpeedFast(2));
    // The switches read at the connection test are shown for reference.
    ASSERT_NE(window.msgMemorySwitch(), nullptr);
    EXPECT_EQ(window.msgMemorySwitch()->rowCount(), CPV520::MEMSWCount());
    // Row 28 shows the switch's name and the value the device read for it.
    EXPECT_EQ(window.msgMemorySwitch()->item(28, 0)->text(), "ORG1(OFFSET)");
    EXPECT_EQ(window.msgMemorySwitch()->item(28, 1)->text().toStdString(), device.MEMSW(28));

    window.msgSpeed()->item(3, 1)->setText("500001");
    Click(&window, "cmdSave");
    EXPECT_EQ(LastMessage(), "設定可能な値は、1～500,000です。");
    window.msgSpeed()->item(3, 1)->setText("500000");
    // Captured before the save to show that the row hidden from the grid is not overwritten.
    const int32_t home = device.Axis(1)->SpeedFast(0);
    Click(&window, "cmdSave");
    EXPECT_FALSE(window.isVisible()) << LastMessage();
    EXPECT_EQ(device.Axis(1)->SpeedFast(5), 500000);
    EXPECT_EQ(device.Axis(1)->SpeedFast(0), home);
    // Disconnected here because this fixture has no TearDown that does it.
    device.Disconnect();
}

}  // namespace
