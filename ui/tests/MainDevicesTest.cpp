// The main window's device commands opening the real device windows, and
// the connection test naming the devices that failed.
#include <QAction>
#include <QComboBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

#include "CMeterRS.h"
#include "CPV120.h"
#include "CSystem.h"
#include "DeviceWindowFixture.h"
#include "DeviceWindows.h"
#include "Globals.h"
#include "SimPV120.h"
#include "frmMain.h"
#include "frmPvSetup.h"
#include "frmSTRemote.h"
#include "frmTerminal.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Port of the simulated PV120; `stage_` is given the same number, so its connection test reaches
// the simulator and succeeds.
constexpr int kStageCom = 2;
// Port whose device file is never created, so `meter_` fails the connection test; the first test
// expects "（COM8）" in the warning, so that text must change along with this number.
constexpr int kDeadCom = 8;

class MainDevicesTest : public test::DeviceWindowTest {
  protected:
    // Order matters: the base fixture first, then the device windows are registered so menu
    // actions open the real ones. The temp folder becomes `gBasePath` before any object is built,
    // and the ports are wired before `host_.Start()`. Both devices join `system_` before `frmMain`
    // exists, so the window starts with the controller in slot 0 and the meter in slot 1.
    void SetUp() override {
        DeviceWindowTest::SetUp();
        RegisterDeviceWindows();
        // `mkdtemp` rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/devwin_mainXXXXXX";
        dir_ = mkdtemp(tmpl);
        gBasePath = dir_;
        Attach(kStageCom, std::make_shared<sim::SimPV120>());
        // Nothing answers on this one: its device file does not exist.
        SetComDevicePath(kDeadCom, dir_ + "/no-such-tty");
        coms_.push_back(kDeadCom);
        host_.Start();
        system_ = std::make_unique<CSystem>();
        stage_ = std::make_shared<CPV120>();
        stage_->SetPortNumber(kStageCom);
        meter_ = std::make_shared<CMeterRS>();
        meter_->SetPortNumber(kDeadCom);
        meter_->SetDataCommand("READ?");
        system_->Devices().AddDevice(stage_);
        system_->Devices().AddDevice(meter_);
        window_ = std::make_unique<frmMain>();
        window_->show();
    }
    // Tears down in reverse: the window goes before the devices and system it shows, and the stage
    // is disconnected before the base fixture stops. The temp folder is removed last.
    void TearDown() override {
        window_.reset();
        stage_->Disconnect();
        stage_.reset();
        meter_.reset();
        system_.reset();
        DeviceWindowTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // A mouse press on the slot's picture button `imgDevice_<slot>` is what selects that device.
    void SelectSlot(int slot) {
        QTest::mousePress(window_->findChild<QToolButton*>(QString("imgDevice_%1").arg(slot)),
                          Qt::LeftButton);
    }
    QAction* Action(const char* name) { return window_->findChild<QAction*>(name); }

    std::string dir_;
    std::unique_ptr<CSystem> system_;
    std::shared_ptr<CPV120> stage_;
    std::shared_ptr<CMeterRS> meter_;
    std::unique_ptr<frmMain> window_;
};

// After one connection test, the stage connects and the meter fails with an error text. Exactly
// one warning appears; it names the meter with its port and error and leaves out the stage that
// answered.
TEST_F(MainDevicesTest, AFailedConnectionTestNamesEachFailedDeviceAndWhy) {
    window_->ConnectTest();
    EXPECT_TRUE(stage_->Enabled());
    ASSERT_FALSE(meter_->Enabled());
    ASSERT_FALSE(meter_->ErrMsg().empty());
    ASSERT_EQ(ui_.shown.size(), 1u);
    const std::string& text = ui_.shown[0].text;
    // `rfind` from position 0 returning 0 is a starts-with check on the heading.
    EXPECT_EQ(text.rfind("接続できなかった機器があります。", 0), 0u) << text;
    EXPECT_NE(text.find(meter_->Name() + "（COM8）"), std::string::npos) << text;
    EXPECT_NE(text.find(meter_->ErrMsg()), std::string::npos) << text;
    EXPECT_EQ(text.find(stage_->Name()), std::string::npos) << text;
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
}

// Saving first makes the set-up clean, so the dirty flag afterwards can only come from the setup
// window's change.
TEST_F(MainDevicesTest, SetupWindowChangesMarkTheSetUpUnsaved) {
    window_->ConnectTest();
    // Drops the warning about the meter from the connection test, so the last check sees only
    // messages raised by the setup window.
    ui_.shown.clear();
    ASSERT_TRUE(system_->SaveToFile(dir_ + "/bench.orv")) << system_->ErrMsg();
    ASSERT_FALSE(system_->IsDirty());
    SelectSlot(0);  // the controller
    ASSERT_TRUE(Action("mnuDeviceSetting")->isEnabled());
    bool opened = false;
    // Registered before the action is triggered, so the handler runs on the dialog that the action
    // opens.
    OnNextDialog<frmPvSetup>([&](frmPvSetup* w) {
        opened = true;
        // Row 5, column 1 of the speed table maps to `SpeedFast(5)` of axis 1, as the check below
        // confirms with 9000.
        w->msgSpeed()->item(5, 1)->setText("9000");
        Click(w, "cmdSave");
    });
    Action("mnuDeviceSetting")->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(stage_->Axis(1)->SpeedFast(5), 9000);
    EXPECT_TRUE(system_->IsDirty());
    EXPECT_TRUE(Action("mnuFileSaveAs")->isEnabled());
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
}

// The controller must have passed the connection test before the remote and terminal commands are
// enabled for it.
TEST_F(MainDevicesTest, RemoteAndTerminalOpenForTheConnectedController) {
    window_->ConnectTest();
    ui_.shown.clear();
    SelectSlot(0);
    ASSERT_TRUE(Action("mnuDeviceRemote")->isEnabled());
    IStageController* operated = nullptr;
    OnNextDialog<frmSTRemote>([&](frmSTRemote* w) {
        operated = w->Controller();
        w->reject();
    });
    Action("mnuDeviceRemote")->trigger();
    // Compared through the `IStageController` base pointer, which is what the remote window holds.
    EXPECT_EQ(operated, static_cast<IStageController*>(stage_.get()));

    std::shared_ptr<IDevice> target;
    OnNextDialog<frmTerminal>([&](frmTerminal* w) {
        target = w->Device();
        Click(w, "cmdReturn");
    });
    Action("mnuDeviceTerminal")->trigger();
    // `shared_ptr` equality: the terminal must hold the very stage object, not a copy.
    EXPECT_EQ(target, stage_);
    EXPECT_TRUE(ui_.shown.empty()) << LastMessage();
}

}  // namespace
