// The setup windows of the USB units (PV-320, AV-880, DV-660) and the
// remote-operation window on the PV-320, against the simulated bench behind
// the vendor-call tables: what the window writes into the device, and what
// reaches the simulated unit afterwards.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>

#include "CAV88.h"
#include "CPVU32.h"
#include "CSystem.h"
#include "CTUSB16DIF.h"
#include "DeviceWindowFixture.h"
#include "DeviceWindows.h"
#include "Globals.h"
#include "UsbTranscript.h"
#include "frmAV88.h"
#include "frmMain.h"
#include "frmPVU32.h"
#include "frmSTRemote.h"
#include "frmTUSB16DIF.h"
#include "frmTerminal.h"

using namespace orv;
using namespace orv::ui;

namespace {

using Calls = std::vector<std::string>;

// Exact match of one recorded call, arguments included.
bool HasCall(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The bench outlives the devices, which close their units when destroyed.
class UsbWindowTest : public test::DeviceWindowTest {
  protected:
    void SetUp() override {
        DeviceWindowTest::SetUp();
        std::array<sim::SimPmcAxisConfig, 2> axes;
        for (auto& a : axes) {
            a.minusLimit = -200000;
            a.plusLimit = 200000;
        }
        board_ = usb_.bench->AddPV320(0, axes);
        analog_ = usb_.bench->AddAV880(0);
        digital_ = usb_.bench->AddDV660(0);
    }
    // Drains the recorded calls, passing the two status reads to Take; exact-list checks below,
    // such as a single Set_Exec, rely on those polling calls not appearing.
    Calls TakeCalls() { return usb_.port->Take({"Tusbpmc_Get_LimitStatus", "Tusbpmc_Get_Status"}); }
    // Focus and select-all make the typed text replace the box's contents, as a user's edit would.
    static void Type(QLineEdit* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    sim::UsbBenchScope usb_;
    std::shared_ptr<sim::SimPV320> board_;
    std::shared_ptr<sim::SimAV880> analog_;
    std::shared_ptr<sim::SimDV660> digital_;
};

// ---------------------------------------------------------------- PV-320

class Pv320SetupTest : public UsbWindowTest {
  protected:
    // The board is connected and every register of both axes recorded before the window opens, so
    // later checks can tell what the window wrote.
    void SetUp() override {
        UsbWindowTest::SetUp();
        std::string message;
        ASSERT_TRUE(device_.ConnectTest(message)) << message;
        // regs_[a - 1][l] holds axis a at level l; axes count from 1, levels from 0.
        for (int a = 1; a <= 2; ++a)
            for (int l = 0; l < 6; ++l)
                regs_[a - 1][l] = Regs(a, l);
        Open();
    }
    // The window goes before the device and bench it refers to.
    void TearDown() override {
        window_.reset();
        UsbWindowTest::TearDown();
    }
    // Replaces any earlier window; calls made while opening are discarded so later TakeCalls see
    // only what follows.
    void Open() {
        window_ = std::make_unique<frmPVU32>(&device_);
        window_->show();
        TakeCalls();
    }
    // The four registers of one speed level, in the order CalcRealSpeed and CalcSpeedParamFromSFR
    // take them.
    std::array<int32_t, 4> Regs(int axis, int level) {
        const CPVU32J& a = *device_.Axis(axis);
        return {a.SpeedStart(level), a.SpeedConst(level), a.SpeedRate(level), a.SpeedRange(level)};
    }
    void SetRow(int row, const QString& s, const QString& f, const QString& r) {
        window_->msgSpeed()->item(row, 0)->setText(s);
        window_->msgSpeed()->item(row, 1)->setText(f);
        window_->msgSpeed()->item(row, 2)->setText(r);
    }
    // Row is the level; columns 0, 1 and 2 hold the start speed, constant speed and rate in ms.
    QString Cell(int row, int col) { return window_->msgSpeed()->item(row, col)->text(); }

    CPVU32 device_;
    std::array<std::array<std::array<int32_t, 4>, 6>, 2> regs_{};
    std::unique_ptr<frmPVU32> window_;
};

TEST_F(Pv320SetupTest, OpensOnTheBoardTabWithTheDeviceSettingsAndUnchanged) {
    // Tab 0 is the board, tabs 1 and 2 the X and Y axis speeds.
    EXPECT_EQ(window_->windowTitle(), "PV-320の設定");
    ASSERT_EQ(window_->tbsTabs()->count(), 3);
    EXPECT_EQ(window_->tbsTabs()->tabText(0), "Device");
    EXPECT_EQ(window_->tbsTabs()->tabText(1), "X軸速度設定");
    EXPECT_EQ(window_->tbsTabs()->tabText(2), "Y軸速度設定");
    EXPECT_EQ(window_->cmbUnitNo()->currentText(), "0");
    EXPECT_EQ(window_->cmbDivision()->count(), 16);
    EXPECT_EQ(window_->cmbDivision()->currentText(), QString::number(device_.GetDivisionCount()));
    EXPECT_TRUE(window_->cmdRead()->isEnabled());
    // The speed table belongs to the axis tabs, so it is hidden on the board tab.
    EXPECT_FALSE(window_->msgSpeed()->isVisible());

    window_->tbsTabs()->setCurrentIndex(1);
    EXPECT_TRUE(window_->msgSpeed()->isVisible());
    ASSERT_EQ(window_->msgSpeed()->rowCount(), 6);
    EXPECT_EQ(window_->msgSpeed()->verticalHeaderItem(1)->text(), "原点復帰速度(低速)");
    // Each level in pulses per second and milliseconds, as the board runs it.
    for (int l = 0; l < 6; ++l) {
        const auto& r = regs_[0][l];
        int32_t s = 0, f = 0, ms = 0;
        // Expected cells come from the device's own CalcRealSpeed conversion of the recorded
        // registers.
        ASSERT_TRUE(device_.CalcRealSpeed(r[0], r[1], r[2], r[3], s, f, ms));
        EXPECT_EQ(Cell(l, 0).toInt(), s) << l;
        EXPECT_EQ(Cell(l, 1).toInt(), f) << l;
        EXPECT_EQ(Cell(l, 2).toInt(), ms) << l;
    }
    EXPECT_EQ(window_->txtReturnFast()->text().toDouble(),
              device_.Axis(1)->ReturnHSizeFastByUnit());
    EXPECT_EQ(window_->txtReturnFast()->toolTip(), "駆動量表示の単位で入力します");
    window_->tbsTabs()->setCurrentIndex(2);
    // Visiting tabs without editing does not mark the window changed.
    window_->tbsTabs()->setCurrentIndex(0);
    EXPECT_FALSE(window_->IsChanged());
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    // Closing an untouched window asks nothing and leaves the board open.
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    // The board stays open after an untouched close.
    EXPECT_TRUE(device_.Enabled());
}

TEST_F(Pv320SetupTest, ARefusedAxisTabCannotBeLeft) {
    struct Case {
        int row, column;
        QString s, f, r;
        std::string message;
    };
    // Each case gives the row values, the cell that should get focus and the refusal text;
    // 4,095,501 is one above the top allowed 4,095,500.
    const Case cases[] = {
        {2, 0, "1000", "2000", "0",
         "加速時間(R)を0に設定できるのは、初速(S) = 定速(F) の場合だけです。"},
        {3, 1, "1000", "4095501", "100", "設定可能な値は、0～4,095,500です。"},
        {4, 2, "1000", "2000", "", "数字を入力してください。"},
        {5, 0, "3000", "2000", "100", "初速(S) <= 定速(F) でなければなりません。"},
    };
    window_->tbsTabs()->setCurrentIndex(1);
    // Each case tries to leave axis tab 1 for tab 2; the refusal keeps tab 1 and moves the current
    // cell to the faulty one, and the row is restored so the next case starts valid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString before[3] = {Cell(c.row, 0), Cell(c.row, 1), Cell(c.row, 2)};
        SetRow(c.row, c.s, c.f, c.r);
        EXPECT_TRUE(window_->IsChanged());
        window_->tbsTabs()->setCurrentIndex(2);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(window_->tbsTabs()->currentIndex(), 1);
        EXPECT_EQ(window_->msgSpeed()->currentRow(), c.row);
        EXPECT_EQ(window_->msgSpeed()->currentColumn(), c.column);
        SetRow(c.row, before[0], before[1], before[2]);
    }
    // The back-off sizes: non-zero, and a whole number of pulses the board can count.
    struct Field {
        QLineEdit* box;
        QString text;
        std::string message;
    };
    // The axis is at 1.0 per pulse (checked at the end), so 0.1 is a tenth of a pulse, under the
    // one-pulse minimum.
    const Field fields[] = {
        {window_->txtReturnFast(), "0", "0以外の数字を入力してください。"},
        {window_->txtReturnSlow(), "0.1",
         "機械原点復帰 戻り量 低速には 1～16,777,215 パルスになる値を入力してください。"},
        {window_->txtStepPerPulse(), "0", "0以外の数字を入力してください。"},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.message);
        const QString before = f.box->text();
        f.box->setText(f.text);
        // Leaving for the board tab is refused the same way for these boxes.
        window_->tbsTabs()->setCurrentIndex(0);
        EXPECT_EQ(LastMessage(), f.message);
        EXPECT_EQ(window_->tbsTabs()->currentIndex(), 1);
        f.box->setText(before);
    }
    // 99999 at 0.0001 per pulse is 999,990,000 pulses, above the 16,777,215 allowed, so the fast
    // size is refused once the per-pulse value itself is valid.
    window_->txtStepPerPulse()->setText("0.0001");
    window_->txtReturnFast()->setText("99999");
    window_->tbsTabs()->setCurrentIndex(0);
    EXPECT_EQ(LastMessage(),
              "機械原点復帰 戻り量 高速には 1～16,777,215 パルスになる値を入力してください。");
    // Nothing reached the device.
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(Regs(1, l), regs_[0][l]) << l;
    // Refusals wrote nothing: registers and step per pulse keep their starting values.
    EXPECT_DOUBLE_EQ(device_.Axis(1)->StepPerPulse(), 1.0);
}

TEST_F(Pv320SetupTest, SaveWritesTheAxesClosesTheBoardAndTheNextConnectionWritesIt) {
    ASSERT_FALSE(device_.IsDirty());
    // The division choice reaches the device only on save.
    window_->cmbDivision()->setCurrentText("10");
    window_->tbsTabs()->setCurrentIndex(1);
    SetRow(5, "500", "4000", "200");
    Type(window_->txtUnit(), "mm");
    Type(window_->txtReturnFast(), "2.5");
    window_->tbsTabs()->setCurrentIndex(2);
    // The move to tab 2 succeeds only when tab 1's entries are all accepted, so a refusal shows
    // here with its message.
    ASSERT_EQ(window_->tbsTabs()->currentIndex(), 2) << LastMessage();
    // optOrigin(1) is the origin choice of the second axis.
    window_->optOrigin(1)->setChecked(true);
    // Saving writes the window into the device and closes the window.
    Click(window_.get(), "cmdSave");
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->IsChanged());

    int32_t start = 0, cnst = 0, rate = 0, range = 0;
    // The expected registers come from the device's own conversion of 500, 4000 and 200.
    ASSERT_TRUE(device_.CalcSpeedParamFromSFR(500, 4000, 200, start, cnst, rate, range));
    EXPECT_EQ(Regs(1, 5), (std::array<int32_t, 4>{start, cnst, rate, range}));
    // Rows nobody edited keep their registers exactly (the shown speeds are rounded).
    for (int l = 0; l < 5; ++l)
        EXPECT_EQ(Regs(1, l), regs_[0][l]) << l;
    // Axis 2's rows were never edited and keep every register.
    for (int l = 0; l < 6; ++l)
        EXPECT_EQ(Regs(2, l), regs_[1][l]) << l;
    EXPECT_EQ(device_.Axis(1)->Unit(), "mm");
    EXPECT_DOUBLE_EQ(device_.Axis(1)->ReturnHSizeFastByUnit(), 2.5);
    EXPECT_FALSE(device_.Axis(1)->ReverseOrigin());
    EXPECT_TRUE(device_.Axis(2)->ReverseOrigin());
    EXPECT_EQ(device_.GetDivisionCount(), 10);
    // The device is dirty, so the set-up now has unsaved changes.
    EXPECT_TRUE(device_.IsDirty());

    // Saving closed the board; the next connection test writes every setting.
    EXPECT_FALSE(device_.Enabled());
    EXPECT_FALSE(board_->IsOpen());
    std::string message;
    // Reconnecting opens the board again and writes the switch setting derived from the saved
    // division.
    ASSERT_TRUE(device_.ConnectTest(message)) << message;
    const Calls opened = TakeCalls();
    EXPECT_TRUE(
        HasCall(opened, "Tusbpmc_Step_Exchange(0," + std::to_string(device_.SwitchCode()) + ")"));
    // Selecting level 5 sends exactly one call, carrying the saved registers.
    EXPECT_TRUE(device_.Axis(1)->SetSpeedLevel(5));
    EXPECT_EQ(TakeCalls(),
              (Calls{"Tusbpmc_Set_Exec(0,0," + std::to_string(start) + "," + std::to_string(cnst) +
                     "," + std::to_string(rate) + "," + std::to_string(range) + ")"}));
}

TEST_F(Pv320SetupTest, ClosingAsksAndCancelOrNoLeaveTheDeviceAlone) {
    window_->tbsTabs()->setCurrentIndex(1);
    SetRow(5, "500", "4000", "200");
    // Cancel keeps the window open with its edits.
    ui_.answers = {MsgResult::Cancel};
    window_->reject();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(LastMessage(), "設定内容が変更されています。保存しますか。");
    // No closes, writes nothing, leaves the board open and makes no USB calls.
    ui_.answers = {MsgResult::No};
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(Regs(1, 5), regs_[0][5]);
    EXPECT_TRUE(device_.Enabled());
    EXPECT_TRUE(TakeCalls().empty());

    // Yes saves; a refused entry still closes, without saving.
    Open();
    window_->tbsTabs()->setCurrentIndex(1);
    // R of 0 with S not equal to F is refused, so the Yes below cannot save.
    SetRow(5, "1000", "2000", "0");
    ui_.shown.clear();
    ui_.answers = {MsgResult::Yes};
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    // Two messages: the save question, then the refusal; the window still closes and the device
    // keeps its registers.
    ASSERT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(ui_.shown[1].text,
              "加速時間(R)を0に設定できるのは、初速(S) = 定速(F) の場合だけです。");
    EXPECT_EQ(Regs(1, 5), regs_[0][5]);
    EXPECT_TRUE(device_.Enabled());
}

TEST_F(Pv320SetupTest, ReadTakesTheBoardsSwitchesAndAnUnsavedReadIsUndone) {
    // The set-up says 2; the board still runs the 80 it was opened with.
    const int32_t onBoard = device_.GetDivisionCount();
    // Changes only the set-up's value; the board keeps the division it was opened with.
    ASSERT_TRUE(device_.SetDivisionCount(2));
    Open();
    EXPECT_EQ(window_->cmbDivision()->currentText(), "2");
    // Read fetches the board's step switch and counts as an edit.
    Click(window_.get(), "cmdRead");
    EXPECT_EQ(window_->cmbDivision()->currentText(), QString::number(onBoard));
    EXPECT_TRUE(HasCall(TakeCalls(), "Tusbpmc_Get_StepSwitch(0)"));
    EXPECT_TRUE(window_->IsChanged());
    ui_.answers = {MsgResult::No};
    // No discards the read, so the set-up keeps 2.
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(device_.GetDivisionCount(), 2);

    Open();
    Click(window_.get(), "cmdRead");
    // Read followed by Save stores the board's value in the set-up.
    Click(window_.get(), "cmdSave");
    EXPECT_FALSE(window_->isVisible()) << LastMessage();
    EXPECT_EQ(device_.GetDivisionCount(), onBoard);

    // A division the board has no switch setting for is refused before anything is written.
    std::string message;
    // The save closed the board, so it is reconnected before the next check.
    ASSERT_TRUE(device_.ConnectTest(message)) << message;
    Open();
    // 3 is not among the offered division counts.
    window_->cmbDivision()->setCurrentText("3");
    Click(window_.get(), "cmdSave");
    EXPECT_EQ(LastMessage(), "分割数には一覧にある値を入力してください。");
    EXPECT_TRUE(window_->isVisible());
    // The refusal comes before anything is written, so the board is still open and the division
    // unchanged.
    EXPECT_TRUE(device_.Enabled());
    EXPECT_EQ(device_.GetDivisionCount(), onBoard);
}

TEST_F(Pv320SetupTest, ReadIsOnlyOfferedWhileTheBoardIsOpen) {
    // The window is destroyed before the disconnect and opened again afterwards, on a closed
    // board.
    window_.reset();
    device_.Disconnect();
    Open();
    EXPECT_FALSE(window_->cmdRead()->isEnabled());
}

// ---------------------------------------------------------------- AV-880

class Av880SetupTest : public UsbWindowTest {
  protected:
    // The AV-880 window is opened on a device that is not connected; tests connect it themselves
    // where they need the unit.
    void SetUp() override {
        UsbWindowTest::SetUp();
        window_ = std::make_unique<frmAV88>(&device_);
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        UsbWindowTest::TearDown();
    }
    CAV88 device_;
    std::unique_ptr<frmAV88> window_;
};

TEST_F(Av880SetupTest, OpensOnCh1WithTheDeviceSettingsAndUnchanged) {
    EXPECT_EQ(window_->windowTitle(), "AV-880の設定");
    EXPECT_EQ(window_->cmbUnitNo()->count(), 16);
    EXPECT_EQ(window_->cmbTriggerChannel()->currentText(), "1");
    ASSERT_EQ(window_->tbsChannels()->count(), 8);
    EXPECT_EQ(window_->tbsChannels()->tabText(7), "Ch8");
    EXPECT_EQ(window_->tbsChannels()->currentIndex(), 0);
    // Ch1 is measured by default, with the factor box open and the linearise boxes closed.
    EXPECT_TRUE(window_->chkUse()->isChecked());
    EXPECT_EQ(window_->cmbRange()->currentText(), "-10V - +10V");
    EXPECT_TRUE(window_->optLinearize(0)->isChecked());
    EXPECT_TRUE(window_->txtVtoDRate()->isEnabled());
    EXPECT_FALSE(window_->txtLinearizeMax()->isEnabled());
    EXPECT_EQ(window_->txtHoleValue()->text(), "999");
    EXPECT_FALSE(window_->IsChanged());
}

TEST_F(Av880SetupTest, RangeProposesDecimalsButAShownChannelKeepsItsOwn) {
    // Channel index 2 (Ch3) gets range 3 with 5 places, not what range 3 would propose.
    device_.SetRange(2, 3);
    device_.SetDecimalPlace(2, 5);
    window_ = std::make_unique<frmAV88>(&device_);
    window_->show();
    struct Case {
        int range;
        QString places;
    };
    // On Ch1 each range proposes its places: ranges 3, 2 and 1 give as many places, range 0 gives
    // 1.
    for (const Case& c : {Case{2, "2"}, Case{3, "3"}, Case{1, "1"}, Case{0, "1"}}) {
        window_->cmbRange()->setCurrentIndex(c.range);
        EXPECT_EQ(window_->txtDecimalPlace()->text(), c.places) << c.range;
    }
    EXPECT_TRUE(window_->IsChanged());
    // Switching to Ch3 shows its stored range 3 and 5 places rather than a proposal.
    window_->tbsChannels()->setCurrentIndex(2);
    EXPECT_EQ(window_->cmbRange()->currentIndex(), 3);
    EXPECT_EQ(window_->txtDecimalPlace()->text(), "5");
    // Linearising swaps which boxes are open.
    window_->optLinearize(1)->setChecked(true);
    EXPECT_FALSE(window_->txtVtoDRate()->isEnabled());
    EXPECT_TRUE(window_->txtLinearizeMin()->isEnabled());
}

TEST_F(Av880SetupTest, ARefusedChannelCannotBeLeft) {
    struct Case {
        QLineEdit* box;
        QString text;
        std::string message;
    };
    // Each faulty entry on Ch1 blocks the move to Ch4 with its message; a low voltage of 10 fails
    // because it is not below the high one.
    const Case cases[] = {
        {window_->txtHoleValue(), "", "数字を入力してください。"},
        {window_->txtVoltHigh(), "-", "数字を入力してください。"},
        {window_->txtVtoDRate(), "0", "0以外の数字を入力してください。"},
        {window_->txtDecimalPlace(), "", "数字を入力してください。"},
        {window_->txtVoltLow(), "10",
         "有効電圧上限値(V)には有効電圧下限値(V)より大きい値を入力してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QString before = c.box->text();
        c.box->setText(c.text);
        window_->tbsChannels()->setCurrentIndex(3);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(window_->tbsChannels()->currentIndex(), 0);
        // Restored so the next case starts with only its own fault.
        c.box->setText(before);
    }
    // Linearising checks its two values instead of the factor.
    window_->txtVtoDRate()->setText("");
    // Once linearising is chosen the emptied factor is no longer checked; the two linearise values
    // are.
    window_->optLinearize(1)->setChecked(true);
    window_->txtLinearizeMin()->setText("x");
    window_->tbsChannels()->setCurrentIndex(3);
    EXPECT_EQ(LastMessage(), "数字を入力してください。");
    window_->txtLinearizeMin()->setText("-5");
    window_->tbsChannels()->setCurrentIndex(3);
    // A number in the minimum lets the move to Ch4 go ahead.
    EXPECT_EQ(window_->tbsChannels()->currentIndex(), 3) << LastMessage();
    // Leaving a tab writes nothing to the device: channel 0 is still not linearised there.
    EXPECT_FALSE(device_.LinearizeType(0));
}

TEST_F(Av880SetupTest, CtrlTabStepsThroughTheChannelsRoundTheEnds) {
    window_->txtHoleValue()->setFocus();
    // Ctrl+Shift+Tab arrives as Key_Backtab; from Ch1 it wraps to Ch8, and Ctrl+Tab from Ch8 wraps
    // back to Ch1.
    QTest::keyClick(window_->txtHoleValue(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window_->tbsChannels()->currentIndex(), 7);
    QTest::keyClick(window_->txtHoleValue(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window_->tbsChannels()->currentIndex(), 0);
    QTest::keyClick(window_->txtHoleValue(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window_->tbsChannels()->currentIndex(), 1);
}

TEST_F(Av880SetupTest, SaveWritesTheChannelsAndTheUnitReadsWithThem) {
    // The simulated unit's channel index 1 reads 0.5 V; that is the channel configured below.
    analog_->SetChannelVolts(1, 0.5);
    ASSERT_FALSE(device_.IsDirty());
    // Ch1 is unchecked and Ch2 checked instead, so one measured channel remains.
    window_->chkUse()->setChecked(false);
    window_->tbsChannels()->setCurrentIndex(1);
    window_->chkUse()->setChecked(true);
    window_->cmbRange()->setCurrentIndex(2);  // ±1 V, 2 decimals
    Type(window_->txtVtoDRate(), "2");
    window_->cmbTriggerChannel()->setCurrentIndex(1);
    Click(window_.get(), "cmdSave");
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(device_.Use(0));
    EXPECT_TRUE(device_.Use(1));
    EXPECT_EQ(device_.Range(1), 2);
    EXPECT_EQ(device_.DecimalPlace(1), 2);
    // The display format follows the decimal places: 2 gives "0.00".
    EXPECT_EQ(device_.DataFormat(1), "0.00");
    EXPECT_DOUBLE_EQ(device_.VtoDRate(1), 2);
    EXPECT_EQ(device_.TriggerChannelNo(), 1);
    EXPECT_TRUE(device_.IsDirty());

    std::string message;
    ASSERT_TRUE(device_.ConnectTest(message)) << message;
    // Discards the connection's calls so the next Take sees only what GetData sent.
    usb_.port->Take();
    EXPECT_EQ(device_.GetData(), "1");  // 0.5 V × 2, to two places
    // The saved range is sent to the unit as part of reading.
    EXPECT_TRUE(HasCall(usb_.port->Take(), "Tusboem8_Set_Range(0,2)"));
}

TEST_F(Av880SetupTest, SavingWithoutAMeasuredChannelIsRefused) {
    // With Ch1 unchecked no channel is measured.
    window_->chkUse()->setChecked(false);
    Click(window_.get(), "cmdSave");
    EXPECT_EQ(LastMessage(), "最低一つは計測するチャンネルが必要です。");
    EXPECT_EQ(ui_.shown.back().icon, MsgIcon::Warning);
    EXPECT_TRUE(window_->isVisible());
    // The refusal leaves channel 0 in use in the device.
    EXPECT_TRUE(device_.Use(0));
}

TEST_F(Av880SetupTest, ClosingAsksAndNoLeavesTheDeviceAlone) {
    // Choosing the unit it already has is no edit.
    window_->cmbUnitNo()->setCurrentIndex(0);
    // Picking the unit the device already has is not counted as a change.
    EXPECT_FALSE(window_->IsChanged());
    window_->txtHoleValue()->setText("-1");
    ui_.answers = {MsgResult::Cancel};
    window_->reject();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(LastMessage(), "設定内容が変更されています。保存しますか。");
    ui_.answers = {MsgResult::No};
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    // No kept the stored hole value 999.
    EXPECT_DOUBLE_EQ(device_.HoleValue(0), 999);

    // A fresh window, so the answers above cannot affect this case.
    window_ = std::make_unique<frmAV88>(&device_);
    window_->show();
    window_->txtHoleValue()->setText("-1");
    ui_.answers = {MsgResult::Yes};
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    // Yes saves the edited value.
    EXPECT_DOUBLE_EQ(device_.HoleValue(0), -1);
}

// ---------------------------------------------------------------- DV-660

TEST_F(UsbWindowTest, Dv660WindowMovesTheDeviceToAnotherUnit) {
    // A second DV-660 at unit 3 whose inputs read 0x5A, which is 90.
    auto other = usb_.bench->AddDV660(3);
    other->SetInputByte(0x5A);
    CTUSB16DIF device;
    std::string message;
    // The device starts at unit 0 and connects to the fixture's DV-660 there.
    ASSERT_TRUE(device.ConnectTest(message)) << message;
    ASSERT_FALSE(device.IsDirty());
    {
        // This first window is destroyed at the end of its block, before a second is opened on the
        // same device.
        frmTUSB16DIF window(&device);
        window.show();
        EXPECT_EQ(window.windowTitle(), "DV-660の詳細設定");
        EXPECT_EQ(window.cmbUnitNo()->currentText(), "0");
        EXPECT_TRUE(window.findChild<QLabel*>("lblNote")->text().contains("上位8点(8-15)を入力"));
        EXPECT_TRUE(window.findChild<QPushButton*>("cmdSave")->isDefault());
        window.cmbUnitNo()->setCurrentIndex(3);
        // No discards the unit change: unit 0 stays and its board stays open.
        ui_.answers = {MsgResult::No};
        window.reject();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(LastMessage(), "設定内容が変更されています。保存しますか。");
        EXPECT_EQ(device.UnitNo(), 0);
        EXPECT_TRUE(device.Enabled());
    }
    frmTUSB16DIF window(&device);
    window.show();
    window.cmbUnitNo()->setCurrentIndex(3);
    // Saving moves the device to unit 3 and closes unit 0.
    Click(&window, "cmdSave");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(device.UnitNo(), 3);
    EXPECT_TRUE(device.IsDirty());
    EXPECT_FALSE(digital_->IsOpen());
    // Reconnecting opens unit 3, and reading returns its input byte in decimal, "90".
    ASSERT_TRUE(device.ConnectTest(message)) << message;
    EXPECT_TRUE(other->IsOpen());
    EXPECT_EQ(device.GetData(), std::to_string(0x5A));
}

// ---------------------------------------------------------------- main window and remote

class UsbMainWindowDevicesTest : public UsbWindowTest {
  protected:
    // Builds a system with the three USB devices, opens the main window and runs its connection
    // test; start-up messages are cleared so each test checks only its own.
    void SetUp() override {
        UsbWindowTest::SetUp();
        // Lets the main window's setting command find a window for each device class.
        RegisterDeviceWindows();
        char tmpl[] = "/tmp/devwin_usbXXXXXX";
        dir_ = mkdtemp(tmpl);
        gBasePath = dir_;
        system_ = std::make_unique<CSystem>();
        stage_ = std::make_shared<CPVU32>();
        analog_device_ = std::make_shared<CAV88>();
        digital_device_ = std::make_shared<CTUSB16DIF>();
        system_->Devices().AddDevice(stage_);
        system_->Devices().AddDevice(analog_device_);
        system_->Devices().AddDevice(digital_device_);
        window_ = std::make_unique<frmMain>();
        window_->show();
        window_->ConnectTest();
        ASSERT_TRUE(stage_->Enabled()) << LastMessage();
        ui_.shown.clear();
    }
    // The main window and the devices go before the system and the bench.
    void TearDown() override {
        window_.reset();
        stage_.reset();
        analog_device_.reset();
        digital_device_.reset();
        system_.reset();
        UsbWindowTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // Pressing a slot's picture button selects that device for the Device menu.
    void SelectSlot(int slot) {
        QTest::mousePress(window_->findChild<QToolButton*>(QString("imgDevice_%1").arg(slot)),
                          Qt::LeftButton);
    }
    QAction* Action(const char* name) { return window_->findChild<QAction*>(name); }

    std::string dir_;
    std::unique_ptr<CSystem> system_;
    std::shared_ptr<CPVU32> stage_;
    std::shared_ptr<CAV88> analog_device_;
    std::shared_ptr<CTUSB16DIF> digital_device_;
    std::unique_ptr<frmMain> window_;
};

TEST_F(UsbMainWindowDevicesTest, EachUnitsSettingCommandOpensItsWindowAndAChangeMarksTheSetUp) {
    // Saving first leaves the system clean, so a later dirty flag can only come from a window.
    ASSERT_TRUE(system_->SaveToFile(dir_ + "/usb.orv")) << system_->ErrMsg();
    struct Case {
        int slot;
        const char* window;
    };
    for (const Case& c : {Case{0, "frmPVU32"}, Case{1, "frmAV88"}, Case{2, "frmTUSB16DIF"}}) {
        SCOPED_TRACE(c.window);
        SelectSlot(c.slot);
        ASSERT_TRUE(Action("mnuDeviceSetting")->isEnabled());
        QString opened;
        // The callback is registered before the command that opens the dialog and receives that
        // dialog; rejecting an untouched window saves nothing.
        OnNextDialog<SetupDialog>([&](SetupDialog* w) {
            opened = w->objectName();
            w->reject();
        });
        Action("mnuDeviceSetting")->trigger();
        EXPECT_EQ(opened, c.window);
    }
    // None of the three untouched windows marked the set-up dirty.
    EXPECT_FALSE(system_->IsDirty());
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();

    SelectSlot(2);
    OnNextDialog<frmTUSB16DIF>([&](frmTUSB16DIF* w) {
        // Index 5 is unit 5; saving moves the DV-660 there and marks the system dirty.
        w->cmbUnitNo()->setCurrentIndex(5);
        Click(w, "cmdSave");
    });
    Action("mnuDeviceSetting")->trigger();
    EXPECT_EQ(digital_device_->UnitNo(), 5);
    EXPECT_TRUE(system_->IsDirty());
}

TEST_F(UsbMainWindowDevicesTest, RemoteOperationJogsAndStopsThePv320) {
    SelectSlot(0);
    ASSERT_TRUE(Action("mnuDeviceRemote")->isEnabled());
    bool ran = false;
    OnNextDialog<frmSTRemote>([&](frmSTRemote* w) {
        ran = true;
        // The remote window is opened on the selected PV-320.
        EXPECT_EQ(w->Controller(), static_cast<IStageController*>(stage_.get()));
        ASSERT_EQ(w->cmbControllers()->count(), 1);
        EXPECT_EQ(w->cmbControllers()->currentText(), "USB_ID: 0 - PV-320");
        QTest::mousePress(w->JogForward(0, 3), Qt::LeftButton);
        // Each poll advances the bench so the simulated board keeps moving while the test waits.
        EXPECT_TRUE(WaitFor([&] {
            usb_.bench->Advance();
            return board_->Moving(0) && w->Position(0)->text().toDouble() != 0;
        })) << w->Position(0)->text().toStdString();
        // Closing is refused while the stage moves.
        w->reject();
        EXPECT_TRUE(w->isVisible());
        QTest::mouseRelease(w->JogForward(0, 3), Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] {
            usb_.bench->Advance();
            return !board_->Moving(0);
        }));
        // The position is read from the device once the board has stopped.
        const int32_t stopped = stage_->Axis(1)->GetPosition();
        EXPECT_NE(stopped, 0);
        // The label went the same way (it shows where the stop was asked).
        EXPECT_GT(w->Position(0)->text().toDouble() * stopped, 0)
            << w->Position(0)->text().toStdString();
        // Back to coordinate 0 and the stage follows.
        Click(w, "cmdZero_0");
        EXPECT_EQ(stage_->Axis(1)->GetPosition(), 0);
        EXPECT_EQ(w->Position(0)->text(), "0");

        // Ctrl and F1 jog the second axis; its stop button ends the jog.
        QTest::keyPress(w, Qt::Key_F1, Qt::ControlModifier);
        // A non-zero counter on the board's second axis shows that axis really moved.
        EXPECT_TRUE(WaitFor([&] {
            usb_.bench->Advance();
            return board_->Moving(1) && board_->Counter(1) != 0;
        }));
        w->findChild<QToolButton*>("cmdStop_1")->click();
        EXPECT_TRUE(WaitFor([&] {
            usb_.bench->Advance();
            return !board_->Moving(1);
        }));
        // Releases F1 after the stop to balance the press.
        QTest::keyRelease(w, Qt::Key_F1, Qt::ControlModifier);
        EXPECT_NE(stage_->Axis(2)->GetPosition(), 0);
        w->reject();
    });
    Action("mnuDeviceRemote")->trigger();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
}

TEST_F(UsbMainWindowDevicesTest, TerminalShowsTheAv880InputByteOnALineOfItsOwn) {
    // The input byte the AV-880 reports through the terminal.
    analog_->SetInputByte(42);
    SelectSlot(1);
    ASSERT_TRUE(Action("mnuDeviceTerminal")->isEnabled());
    QString received;
    OnNextDialog<frmTerminal>([&](frmTerminal* w) {
        // Two "PR" commands are sent; each answer should take a line of its own.
        for (int i = 0; i < 2; ++i) {
            QTest::keyClicks(w->txtSend(), "PR");
            QTest::keyClick(w->txtSend(), Qt::Key_Return);
        }
        // The text is read right after sending, with no wait, before cmdReturn closes the window.
        received = w->txtReceive()->toPlainText();
        Click(w, "cmdReturn");
    });
    Action("mnuDeviceTerminal")->trigger();
    // Two answers of 42, one per line.
    EXPECT_EQ(received, "42\n42");
}

}  // namespace
