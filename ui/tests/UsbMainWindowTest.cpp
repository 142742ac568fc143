// The example USB bench behind the main window, over orvsim's socket as a
// second process would reach it: the configuration's PV-320, AV-880 and
// DV-660 are drawn with their pictures and all three pass the connection test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CSystem.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "TestApp.h"
#include "UiServices.h"
#include "UsbBenchFile.h"
#include "UsbLibraries.h"
#include "UsbSocket.h"
#include "frmMain.h"

using namespace orv;
using orv::ui::frmMain;

namespace {

// Reads the whole file into one string; a file that does not open gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(UsbMainWindow, ExampleBenchConnectsAllThreeOverTheSocket) {
    ui::TestApp();
    ScriptedUi scripted;
    IUiServices* previous = SetUi(&scripted);
    RegisterControllerClasses();
    RegisterMeterClasses();

    // The bench is filled from the example's description and served on a socket in a temporary
    // directory.
    auto bench = std::make_shared<sim::SimUsbBench>();
    std::vector<sim::UsbBenchUnit> units;
    std::string err;
    ASSERT_TRUE(sim::LoadUsbBenchText(ReadText(ORV_EXAMPLES "/usb/bench.txt"), *bench, units, err))
        << err;
    ASSERT_EQ(units.size(), 3u);
    char tmpl[] = "/tmp/usb_desk_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string socket = dir + "/usb.sock";
    usb::UsbSocketServer server(bench, socket);
    ASSERT_TRUE(server.Start(err)) << err;
    // The USB layer finds the socket through this environment variable, as a separate process
    // would; it is unset before the server stops.
    setenv(usb::kSimSocketEnv, socket.c_str(), 1);
    gBasePath = dir;
    // The configuration is copied under gBasePath, where the open command reads it.
    std::filesystem::copy_file(ORV_EXAMPLES "/usb/usb.orv", dir + "/usb.orv");
    {
        // Window and system live in this block so they are destroyed, and their units closed,
        // before the server stops.
        auto system = std::make_unique<CSystem>();
        auto window = std::make_unique<frmMain>();
        window->show();
        // The scripted file dialog answers with the copied configuration when mnuFileOpen asks for
        // a file.
        scripted.fileAnswers = {dir + "/usb.orv"};
        window->findChild<QAction*>("mnuFileOpen")->trigger();
        // On failure the last shown message tells why loading stopped.
        ASSERT_EQ(system->Devices().Count(), 3)
            << (scripted.shown.empty() ? "" : scripted.shown.back().text);
        EXPECT_EQ(window->Slot(0).iconKey, "PV320");
        EXPECT_EQ(window->Slot(1).iconKey, "AV880");
        EXPECT_EQ(window->Slot(2).iconKey, "AV880");
        QTest::mouseClick(window->findChild<QPushButton*>("cmdConnectTest"), Qt::LeftButton);
        // A blue line after the connection test means that unit passed.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(window->LineColor(i), QColor(Qt::blue)) << i;
        EXPECT_EQ(window->findChild<QPushButton*>("cmdConnectTest")->text(), "接続完了(&C)");
        window.reset();
        system.reset();
    }
    unsetenv(usb::kSimSocketEnv);
    server.Stop();
    SetUi(previous);
    std::filesystem::remove_all(dir);
}

}  // namespace
