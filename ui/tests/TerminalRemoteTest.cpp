// The terminal window with a simulated meter, and the remote-operation window
// jogging a simulated controller.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

#include "CMeterRS.h"
#include "CPV520.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "DeviceWindowFixture.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "SimMeterRS.h"
#include "SimPV520.h"
#include "frmSTRemote.h"
#include "frmTerminal.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Port numbers for the two simulated devices; kStageCom appears as "COM7" in the remote window's
// controller list.
constexpr int kMeterCom = 3;
constexpr int kStageCom = 7;
constexpr int kWaitMs = 20000;

// A registry with a simulated meter and a simulated PV-520, both connected.
class WithRegistry : public test::DeviceWindowTest {
  protected:
    // Both simulators are attached before host_.Start, and both devices join the system before
    // their connection tests, so windows that list the system's devices see exactly these two.
    void SetUp() override {
        DeviceWindowTest::SetUp();
        char tmpl[] = "/tmp/devwin_testXXXXXX";
        // gBasePath points into a fresh temporary directory, which TearDown removes again.
        dir_ = mkdtemp(tmpl);
        gBasePath = dir_;
        meterSim_ = std::make_shared<sim::SimMeterRS>();
        Attach(kMeterCom, meterSim_, sim::AddSimMeterRS(host_, meterSim_, 9600));
        stageSim_ = std::make_shared<sim::SimPV520>();
        Attach(kStageCom, stageSim_);
        host_.Start();
        system_ = std::make_unique<CSystem>();
        meter_ = std::make_shared<CMeterRS>();
        meter_->SetPortNumber(kMeterCom);
        meter_->SetDataCommand("READ?");
        stage_ = std::make_shared<CPV520>();
        stage_->SetConnectSettleMs(0);
        stage_->SetPortNumber(kStageCom);
        system_->Devices().AddDevice(meter_);
        system_->Devices().AddDevice(stage_);
        std::string message;
        ASSERT_TRUE(meter_->ConnectTest(message)) << meter_->ErrMsg();
        ASSERT_TRUE(stage_->ConnectTest(message)) << stage_->ErrMsg();
    }
    // Devices are disconnected and released before the system and the base fixture, which holds
    // the simulated host, are torn down.
    void TearDown() override {
        meter_->Disconnect();
        stage_->Disconnect();
        meter_.reset();
        stage_.reset();
        system_.reset();
        DeviceWindowTest::TearDown();
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    std::shared_ptr<sim::SimMeterRS> meterSim_;
    std::shared_ptr<sim::SimPV520> stageSim_;
    std::unique_ptr<CSystem> system_;
    std::shared_ptr<CMeterRS> meter_;
    std::shared_ptr<CPV520> stage_;
};

using TerminalTest = WithRegistry;

// The window opens on the device it was given, index 0 of the two listed.
TEST_F(TerminalTest, ATypedCommandGoesOutAndTheAnswerArrivesThroughTheReceiveEvents) {
    frmTerminal window(meter_);
    window.show();
    EXPECT_EQ(window.windowTitle(), "ターミナル画面");
    ASSERT_EQ(window.cmbDevices()->count(), 2);
    EXPECT_EQ(window.cmbDevices()->currentIndex(), 0);
    EXPECT_EQ(window.Device(), meter_);

    window.txtSend()->setFocus();
    QTest::keyClicks(window.txtSend(), "READ?");
    QTest::keyClick(window.txtSend(), Qt::Key_Return);
    // Return sends the line and empties the entry box.
    EXPECT_TRUE(window.txtSend()->text().isEmpty());
    EXPECT_TRUE(window.isVisible());  // Enter sends; it does not close the window
    ASSERT_TRUE(
        WaitFor([&] { return !window.txtReceive()->toPlainText().trimmed().isEmpty(); }, kWaitMs));
    const QString first = window.txtReceive()->toPlainText().trimmed();
    bool numeric = false;
    first.toDouble(&numeric);
    EXPECT_TRUE(numeric) << first.toStdString();
    EXPECT_EQ(meterSim_->DataCommandsSeen(), 2);  // the connection test's and ours

    // A second answer lands on a line of its own.
    QTest::keyClicks(window.txtSend(), "READ?");
    QTest::keyClick(window.txtSend(), Qt::Key_Return);
    // Splitting the trimmed text on newlines gives 2 only if the second answer started a line of
    // its own.
    ASSERT_TRUE(WaitFor(
        [&] { return window.txtReceive()->toPlainText().trimmed().split('\n').size() == 2; },
        kWaitMs))
        << window.txtReceive()->toPlainText().toStdString();

    // Choosing another device clears the box and stops the meter's receive events.
    window.cmbDevices()->setCurrentIndex(1);
    EXPECT_EQ(window.Device(), stage_);
    EXPECT_TRUE(window.txtReceive()->toPlainText().isEmpty());
    // A threshold of 0 on the meter's port means its receive events were switched off when another
    // device was chosen.
    EXPECT_EQ(meter_->COMObj()->RThreshold(), 0);
    // The controller answers its status query in the same box.
    QTest::keyClicks(window.txtSend(), "!:");
    QTest::keyClick(window.txtSend(), Qt::Key_Return);
    // Only checks that an answer containing 'R' arrives in the cleared box.
    ASSERT_TRUE(WaitFor([&] { return window.txtReceive()->toPlainText().contains('R'); }, kWaitMs))
        << window.txtReceive()->toPlainText().toStdString();
}

// The inner block destroys the window, so the check after it sees what the destructor left behind.
TEST_F(TerminalTest, ClosingSwitchesEveryReceiveEventOff) {
    {
        frmTerminal window(meter_);
        window.show();
        window.txtSend()->setText("READ?");
        window.SendLine();
        // Sending switched the meter's receive events on, with threshold 1.
        EXPECT_EQ(meter_->COMObj()->RThreshold(), 1);
    }
    EXPECT_EQ(meter_->COMObj()->RThreshold(), 0);
    // The meter still reads normally afterwards (nothing left in its input).
    EXPECT_FALSE(meter_->GetData().empty());
}

using RemoteTest = WithRegistry;

// The window's row 0 drives controller axis 1; at 0.001 mm per pulse its label reads in mm.
TEST_F(RemoteTest, HeldJogButtonMovesTheAxisAndReleaseStopsIt) {
    stage_->Axis(1)->SetStepPerPulse(0.001);
    stage_->Axis(1)->SetUnit("mm");
    frmSTRemote window(stage_.get());
    window.show();
    EXPECT_EQ(window.windowTitle(), "手動駆動");
    ASSERT_EQ(window.cmbControllers()->count(), 1);
    EXPECT_EQ(window.cmbControllers()->currentText(),
              "COM7 - " + QString::fromStdString(stage_->Name()));
    EXPECT_TRUE(window.JogForward(0, 3)->isEnabled());
    EXPECT_EQ(window.findChild<QLabel*>("lblUnit_0")->text(), "mm");

    // Default button direction: forward drives towards negative.
    QTest::mousePress(window.JogForward(0, 3), Qt::LeftButton);
    EXPECT_TRUE(stage_->Axis(1)->IsBusy());
    // Waiting for a negative reading confirms the default direction of the forward button.
    ASSERT_TRUE(WaitFor([&] { return window.Position(0)->text().toDouble() < 0; }, kWaitMs))
        << window.Position(0)->text().toStdString();
    // Closing is refused while the stage moves.
    window.reject();
    EXPECT_TRUE(window.isVisible());
    QTest::mouseRelease(window.JogForward(0, 3), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !stage_->Axis(1)->IsBusy(); }, kWaitMs));
    const double stopped = stage_->Axis(1)->GetPositionByUnit();
    EXPECT_LT(stopped, 0);
    // After the stop the label equals the axis position exactly.
    EXPECT_DOUBLE_EQ(window.Position(0)->text().toDouble(), stopped);

    // A block move of 0.5 mm backwards, then back to 0.
    window.BlockSize(0)->setText("0.5");
    // Emitting returnPressed applies the entry: 0.5 mm at 0.001 mm per pulse is 500 pulses.
    emit window.BlockSize(0)->returnPressed();
    EXPECT_DOUBLE_EQ(stage_->Axis(1)->BlockMoveSize(), 500);
    window.findChild<QToolButton*>("cmdBlockB_0")->click();
    // Backward goes towards positive here, so the position rises by 0.5 from stopped; it is read
    // right after the click, without a wait.
    EXPECT_NEAR(stage_->Axis(1)->GetPositionByUnit(), stopped + 0.5, 1e-9);
    // cmdZero_0 brings axis 1 to coordinate 0 and the label follows.
    Click(&window, "cmdZero_0");
    EXPECT_EQ(stage_->Axis(1)->GetPosition(), 0);
    EXPECT_EQ(window.Position(0)->text().toDouble(), 0.0);
    // With the stage at rest the same reject now closes the window.
    window.reject();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(RemoteTest, StopButtonEndsAJogStartedFromTheKeyboard) {
    frmSTRemote window(stage_.get());
    window.show();
    // Ctrl selects axis 2; F1 jogs it at the fastest speed in the key direction.
    QTest::keyPress(&window, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_TRUE(stage_->Axis(2)->IsBusy());
    // Row 1's stop button belongs to axis 2, the axis Ctrl selected.
    window.findChild<QToolButton*>("cmdStop_1")->click();
    ASSERT_TRUE(WaitFor([&] { return !stage_->Axis(2)->IsBusy(); }, kWaitMs));
    EXPECT_GT(stage_->Axis(2)->GetPosition(), 0);  // key forward is "+"
    // Without Shift or Ctrl a drive key does nothing.
    QTest::keyPress(&window, Qt::Key_Q);
    EXPECT_FALSE(stage_->Axis(1)->IsBusy());
    // Releases F1 to balance the earlier press.
    QTest::keyRelease(&window, Qt::Key_F1, Qt::ControlModifier);
}

// A disconnected controller is not listed, so the window has nothing to drive and leaves every
// control off.
TEST_F(RemoteTest, ADisconnectedControllerHasNoEnabledControls) {
    stage_->Disconnect();
    frmSTRemote window(stage_.get());
    window.show();
    EXPECT_EQ(window.cmbControllers()->count(), 0);
    EXPECT_FALSE(window.JogForward(0, 0)->isEnabled());
    EXPECT_FALSE(window.findChild<QToolButton*>("cmdHomeAll")->isEnabled());
    EXPECT_TRUE(window.Position(0)->text().isEmpty());
}

}  // namespace
