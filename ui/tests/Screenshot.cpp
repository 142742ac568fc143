// Takes the picture of the main window shown in the README: a simulated
// PV-520 with two stages and a simulated RS-232C meter, both connected, and
// the index position plan chosen.
//
//   desk_screenshot OUTPUT.png
//
// Run by scripts/screenshot.sh (under Xvfb when it is there).
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CMeterRS.h"
#include "CPlanXY.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "ClassTable.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "Interfaces.h"
#include "MeterClasses.h"
#include "QtUiServices.h"
#include "SimHost.h"
#include "SimMeterRS.h"
#include "SimPV520.h"
#include "UiServices.h"
#include "frmMain.h"

using namespace orv;

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "desk_screenshot: %s\n", why.c_str());
    return 1;
}

// The catalogue entry with that id, or -1.
int EntryOf(const CStagesList& list, const std::string& id) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.Entry(i).StageID == id) return i;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: desk_screenshot OUTPUT.png");
    const std::string output = argv[1];

    QApplication app(argc, argv);
    QApplication::setApplicationName("ORV3T");
    ui::InstallJapaneseTranslations(app);
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    QApplication::setFont(font);

    // Nobody answers questions here: every question takes its default.
    ScriptedUi operatorStandIn;
    SetUi(&operatorStandIn);
    RegisterMeterClasses();
    RegisterControllerClasses();
    RegisterPlanClasses();

    sim::SimHost host;
    SetComDevicePath(1, host.Add(std::make_shared<sim::SimPV520>(), 9600));
    SetComDevicePath(2, sim::AddSimMeterRS(host, std::make_shared<sim::SimMeterRS>(), 9600));
    host.Start();

    const auto base = std::filesystem::temp_directory_path() / "orv_screenshot";
    std::filesystem::create_directories(base);
    gBasePath = base.string();
    CSystem system;
    auto stage = NewDeviceOfClass("CPV520");
    auto meter = NewDeviceOfClass("CMeterRS");
    if (!stage || !meter) return Fail("device classes are missing");
    stage->SetPortNumber(1);
    meter->SetPortNumber(2);
    if (auto* rs = dynamic_cast<CMeterRS*>(meter.get())) rs->SetDataCommand("READ?");
    system.Devices().AddDevice(stage);
    system.Devices().AddDevice(meter);
    system.SetCurrentPlanByClassName("CPlanXY");

    ui::frmMain window;
    window.show();
    window.ConnectTest();
    if (!stage->Enabled() || !meter->Enabled())
        return Fail("connection test: " + stage->ErrMsg() + " " + meter->ErrMsg());

    // Stages from the catalogue shipped with the program, if it is beside us.
    if (CStagesList* list = system.Devices().GetStagesListObject(stage.get())) {
        auto* ctl = As<IStageController>(stage.get());
        const char* ids[2] = {"OVL-100F", "OVR-60"};
        for (int a = 0; a < 2; ++a) {
            const int entry = EntryOf(*list, ids[a]);
            if (entry > 0) list->SetStageInfoToAxisByListIndex(entry, *ctl->Axes(a + 1), false);
        }
    }
    window.RefreshDevicePicture();
    window.RefreshPlanArea();

    int rc = 0;
    QTimer::singleShot(300, &window, [&] {
        if (!window.grab().save(QString::fromStdString(output)))
            rc = Fail("cannot write " + output);
        QApplication::exit(0);  // quit would ask the window about the unsaved set-up
    });
    QApplication::exec();
    stage->Disconnect();
    meter->Disconnect();
    host.Stop();
    SetUi(nullptr);
    std::filesystem::remove_all(base);
    return rc;
}
