// A drive window jogging a simulated PV-520 over a pseudo-terminal: the
// position label follows the moving axis and the axis stops on release.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "CSystem.h"
#include "ClassTable.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "DesktopFakes.h"
#include "Interfaces.h"
#include "QtControlAxis.h"
#include "SimHost.h"
#include "SimPV520.h"
#include "UiServices.h"

using namespace orv;
using namespace orv::ui;

namespace {

// The port number the device is given; SetUp maps the same number to the simulated host's path, so
// both uses must agree.
constexpr int kCom = 6;

// Limit for every WaitFor in this file; a timeout fails the assertion instead of hanging the run.
constexpr int kWaitMs = 20000;

// Each test gets a CPV520 created by class name and already connected through SimHost to a
// SimPV520, with axis 1 set to 0.001 mm per pulse and shown in mm.
class SimDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        // SetUi swaps in scripted operator services so messages are recorded instead of shown; the
        // old pointer is put back in TearDown.
        previousUi_ = SetUi(&ui_);
        sim_ = std::make_shared<sim::SimPV520>();
        // The path must be mapped and the host started before the connection test opens the port.
        SetComDevicePath(kCom, host_.Add(sim_, 9600));
        host_.Start();
        RegisterControllerClasses();
        // Creation by class name works only after RegisterControllerClasses on the line above.
        device_ = NewDeviceOfClass("CPV520");
        ASSERT_NE(device_, nullptr);
        device_->SetPortNumber(kCom);
        std::string message;
        ASSERT_TRUE(device_->ConnectTest(message)) << device_->ErrMsg();
        controller_ = As<IStageController>(device_.get());
        controller_->Axes(1)->SetStepPerPulse(0.001);
        controller_->Axes(1)->SetUnit("mm");
    }
    // The device is disconnected while the host still runs, then the port is unmapped so a later
    // test maps it afresh.
    void TearDown() override {
        if (device_) {
            device_->Disconnect();
            device_->ClearChildObject();
        }
        device_.reset();
        host_.Stop();
        SetComDevicePath(kCom, "");
        SetUi(previousUi_);
    }

    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
    sim::SimHost host_;
    std::shared_ptr<sim::SimPV520> sim_;
    std::shared_ptr<IDevice> device_;
    IStageController* controller_ = nullptr;
};

TEST_F(SimDriveTest, HeldJogButtonMovesTheAxisAndTheLabelFollowsIt) {
    QWidget window;
    auto* position = new QLabel(&window);
    auto* unit = new QLabel(&window);
    auto* box = new QLineEdit(&window);
    auto* jog = new QPushButton(&window);
    QtControlAxis drive(&window);
    drive.Initiate(controller_, position, nullptr, unit, nullptr, box, nullptr);
    drive.BindJog(jog, 0, 3, [] { return std::string("+"); });
    window.show();
    EXPECT_EQ(unit->text(), "mm");

    QTest::mousePress(jog, Qt::LeftButton);
    EXPECT_TRUE(controller_->Axes(1)->IsBusy());
    // The label shows growing positions while the button is held.
    double first = 0;
    // The first positive reading is kept in first; the next wait needs a larger one, so the label
    // must update at least twice while the button is held.
    ASSERT_TRUE(WaitFor(
        [&] {
            first = position->text().toDouble();
            return first > 0;
        },
        kWaitMs))
        << "label: " << position->text().toStdString();
    ASSERT_TRUE(WaitFor([&] { return position->text().toDouble() > first; }, kWaitMs));

    QTest::mouseRelease(jog, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !controller_->Axes(1)->IsBusy(); }, kWaitMs));
    const double stopped = controller_->Axes(1)->GetPositionByUnit();
    // Refreshing once more makes the label show the stop position rather than the last reading
    // taken while moving.
    drive.Control().ShowPosition();
    EXPECT_DOUBLE_EQ(position->text().toDouble(), stopped);
    EXPECT_GT(stopped, first);
    EXPECT_FALSE(drive.Timer().isActive());
    // The text after << is only built when the expectation fails, that is when shown has at least
    // one entry.
    EXPECT_TRUE(ui_.shown.empty()) << ui_.shown[0].text;
}

}  // namespace
