// Takes the pictures of the desktop windows shown in the README: the main
// window with a simulated PV-520 (two stages), PV-120 and RS-232C meter, all
// connected, and the index position plan chosen; then each device window.
//
//   desk_screenshot OUTPUT_DIR
//
// Run by scripts/screenshot.sh (under Xvfb when it is there).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CPlanExcel.h"
#include "CPlanManual.h"
#include "CPlanXY.h"
#include "CPlanXYAD.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "ClassTable.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "Interfaces.h"
#include "MeterClasses.h"
#include "ModExcelDisplay.h"
#include "PlanLivePlot.h"
#include "QtControlAxis.h"
#include "QtUiServices.h"
#include "SimHost.h"
#include "SimMeterRS.h"
#include "SimPV120.h"
#include "SimPV520.h"
#include "SimUsb.h"
#include "UiServices.h"
#include "UsbLibraries.h"
#include "Workbook.h"
#include "frmChoiceLists.h"
#include "frmComPort.h"
#include "frmMain.h"
#include "frmMeter.h"
#include "frmOptionSystem.h"
#include "frmPlanExcel.h"
#include "frmPlanManual.h"
#include "frmPlanXY.h"
#include "frmPlanXYAD.h"
#include "frmPlanXYDialogs.h"
#include "frmPvSetup.h"
#include "frmSTRemote.h"
#include "frmTerminal.h"

using namespace orv;

namespace {

// Prints the reason to stderr and returns 1, so main can return it as the exit status; elsewhere
// `== 0` turns the same result into false.
int Fail(const std::string& why) {
    std::fprintf(stderr, "desk_screenshot: %s\n", why.c_str());
    return 1;
}

// The catalogue entry with that id, or -1.
int EntryOf(const CStagesList& list, const std::string& id) {
    // Linear search; the first entry with that id wins.
    for (int i = 0; i < list.Count(); ++i)
        if (list.Entry(i).StageID == id) return i;
    return -1;
}

// Spins the event loop for about ms milliseconds, in slices of at most 20 ms with 10 ms sleeps, so
// that serial replies, timers and repaints have happened before a grab.
void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(10);
    }
}

// Waits 200 ms, then grabs the widget and saves the picture under dir; the file format follows the
// name's extension. A failure is printed and returns false, and callers AND it into ok so the
// remaining pictures are still taken.
bool Save(QWidget& w, const std::string& dir, const char* name) {
    Settle(200);
    const std::string path = dir + "/" + name;
    if (w.grab().save(QString::fromStdString(path))) return true;
    std::fprintf(stderr, "desk_screenshot: cannot write %s\n", path.c_str());
    return false;
}

// The high-speed and the instructed plan windows with their option windows,
// then the live plot part-way through the demo's grid.
bool SavePlanWindows(CSystem& system, const std::shared_ptr<IDevice>& stage,
                     const std::shared_ptr<IDevice>& stage120,
                     const std::shared_ptr<IDevice>& meter, const std::filesystem::path& base,
                     QWidget& main, const std::string& dir) {
    bool ok = true;
    // An AV-880 behind the in-process USB layer, sampling on the PV-520's pulses.
    auto usb = std::make_shared<sim::SimUsbBench>();
    usb->AddAV880(0);
    // The simulated bench must be the in-process USB port before the unit's connection test, so
    // that the test finds the unit; it is removed again before returning.
    usb::SetInProcessUsbPort(usb);
    auto unit = NewDeviceOfClass("CAV88");
    std::string msg;
    // The comma operator adds the unit to the system's devices and then runs its connection test;
    // a null unit short-circuits both, and the message then says no class was found.
    if (!unit || (system.Devices().AddDevice(unit), !unit->ConnectTest(msg))) {
        Fail("AV-880: " + (unit ? unit->ErrMsg() : std::string("no class")));
        return false;
    }
    {
        CPlanXYAD plan;
        plan.SetST(std::dynamic_pointer_cast<IStageController>(stage));
        plan.SetMT(std::dynamic_pointer_cast<IMeter>(unit));
        // A range of 20 at a pitch of 0.01 gives 20/0.01 + 1 = 2001 points, and 5 at 0.5 gives 11,
        // as the comment text says.
        plan.SetRange(0, 20);
        plan.SetPitch(0, 0.01);
        plan.SetRange(1, 5);
        plan.SetPitch(1, 0.5);
        plan.SetMeasureSpeed(10);
        plan.SetDataFileName((base / "Data" / "fly.ovd").string());
        plan.SetComment("高速スキャン 2001 x 11 点");
        ui::frmPlanXYAD w(&main);
        w.SetObject(&plan);
        w.Show(false);
        ok = Save(w, dir, "plan-fly.png") && ok;
        ui::frmPlanXYADOption option(&plan, &w);
        option.show();
        ok = Save(option, dir, "plan-fly-option.png") && ok;
    }
    {
        // An instruction workbook of X, Y and a row command.
        const std::string siji = (base / "siji.xlsx").string();
        // The workbook is written only when a spreadsheet application could be attached; the plan
        // still gets the file name either way.
        if (auto app = xl::Application::Attach()) {
            auto book = app->Workbooks().Add();
            auto sheet = book->Worksheets(1);
            sheet->SetName("座標指示");
            const char* head[3] = {"X", "Y", "指示"};
            for (int c = 0; c < 3; ++c)
                sheet->SetCell(1, c + 1, Variant(std::string(head[c])));
            // Five points below the header row, in rows 2 to 6: X = 0.1·r and Y = −0.05·r for r =
            // 0 to 4.
            for (int r = 0; r < 5; ++r) {
                sheet->SetCell(r + 2, 1, Variant(0.1 * r));
                sheet->SetCell(r + 2, 2, Variant(-0.05 * r));
            }
            book->SaveAs(siji);
            book->Close();
        }
        CPlanExcel plan;
        plan.SetSijiFileName(siji);
        plan.SetAxesCount(2);
        // Axis targets are named by the device's key, "->", and the axis number.
        plan.SetAxisTargetById(0, stage->Key() + "->1");
        plan.SetAxisTargetById(1, stage->Key() + "->2");
        plan.MetersAdd(std::dynamic_pointer_cast<IMeter>(meter));
        plan.SetDataFileName((base / "Data" / "points.ovd").string());
        plan.SetExcelFileName(kNewBookMarker);
        plan.SetComment("指示ファイルの点を順に計測");
        ui::frmPlanExcel w(&main);
        w.SetObject(&plan);
        w.Show(false);
        ok = Save(w, dir, "plan-excel.png") && ok;
        ui::frmPlanExcelOption option(&plan, &w);
        option.show();
        ok = Save(option, dir, "plan-excel-option.png") && ok;
        // Quits the spreadsheet application if one is still running, so it does not outlive the
        // program.
        if (auto app = xl::Application::Running()) app->Quit();
    }
    {
        // The demo's grid on the PV-120, 21 x 21 points of 0.1 mm around the
        // spot, stopped once the plot holds most of it.
        auto plan = std::dynamic_pointer_cast<CPlanXY>(system.GetCurrentPlan());
        auto* ctl120 = As<IStageController>(stage120.get());
        if (plan && ctl120) {
            for (int i = 0; i < 2; ++i) {
                IAxis* axis = ctl120->Axes(i + 1);
                // A range of 2, a pitch of 0.1 and an offset of −1 span −1 to +1 in 21 steps on
                // each axis, 441 points in all.
                axis->SetStepPerPulse(0.001);
                axis->SetUnit("mm");
                plan->SetAxis(i, std::shared_ptr<IAxis>(stage120, axis));
                plan->SetRange(i, 2);
                plan->SetPitch(i, 0.1);
                plan->SetOffset(i, -1);
            }
            plan->SetExcelFileName("");
            std::filesystem::create_directories(base / "Data");
            ui::frmPlanXY w(&main);
            w.SetObject(plan.get());
            w.Show(false);
            // The services installed in main are a ScriptedUi; the reference dynamic_cast throws
            // if they are not.
            auto& stand = dynamic_cast<ScriptedUi&>(Ui());
            bool saved = false;
            // Runs on every DoEvents during the plan. Once the plot holds 300 of the 441 points,
            // it flushes the plot, saves it, and sets gCancelRequested to stop the run; `saved`
            // keeps it from firing again.
            stand.onDoEvents = [&] {
                if (saved || !w.Plot() || w.Plot()->PointCount() < 300) return;
                saved = true;
                w.Plot()->Flush();
                ok = Save(*w.Plot(), dir, "plan-live-plot.png") && ok;
                gCancelRequested = true;
            };
            // cmdStart_Click returns once the run has ended, after which the hook is cleared so it
            // cannot fire later.
            w.cmdStart_Click();
            stand.onDoEvents = nullptr;
            // The grid finished before reaching 300 points, so every message shown during the run
            // is printed to explain why.
            if (!saved) {
                Fail("the grid ended before the plot was taken");
                for (const auto& s : stand.shown)
                    Fail(s.text);
                ok = false;
            }
            w.hide();
        }
    }
    // Both the unit and the in-process USB port are cleared before returning.
    unit->Disconnect();
    usb::SetInProcessUsbPort(nullptr);
    return ok;
}

}  // namespace

// UsbScreenshots.cpp: the setup windows of the PV-320, AV-880 and DV-660.
bool SaveUsbSetupWindows(QWidget* owner, const std::string& dir);

int main(int argc, char** argv) {
    // Exactly one argument, the output directory, is accepted.
    if (argc != 2) return Fail("usage: desk_screenshot OUTPUT_DIR");
    const std::string dir = argv[1];

    QApplication app(argc, argv);
    QApplication::setApplicationName("ORV3T");
    ui::InstallJapaneseTranslations(app);
    QFont font = QApplication::font();
    // The first of these families that is installed is used, with the platform's own font last as
    // the fallback.
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    QApplication::setFont(font);

    // Nobody answers questions here: every question takes its default.
    ScriptedUi operatorStandIn;
    SetUi(&operatorStandIn);
    // The classes must be registered before NewDeviceOfClass can create devices by class name.
    RegisterMeterClasses();
    RegisterControllerClasses();
    RegisterPlanClasses();

    sim::SimHost host;
    auto pv120Sim = std::make_shared<sim::SimPV120>();
    auto meterSim = std::make_shared<sim::SimMeterRS>();
    // The demo's spot under the PV-120's stage, for the live plot's picture.
    meterSim->SetValueSource(
        sim::GaussianSpot(pv120Sim->PositionSource(), {250, -300, 350, 1000, 20, 4, 7}));
    // COM ports 1 to 3 are mapped to the simulators, all at 9600 baud; the SetPortNumber calls
    // below must use the same numbers.
    SetComDevicePath(1, host.Add(std::make_shared<sim::SimPV520>(), 9600));
    SetComDevicePath(2, sim::AddSimMeterRS(host, meterSim, 9600));
    SetComDevicePath(3, host.Add(pv120Sim, 9600));
    host.Start();

    // Every file the plans write goes under this temporary folder, which is removed at the end.
    const auto base = std::filesystem::temp_directory_path() / "orv_screenshot";
    std::filesystem::create_directories(base);
    gBasePath = base.string();
    CSystem system;
    auto stage = NewDeviceOfClass("CPV520");
    auto meter = NewDeviceOfClass("CMeterRS");
    auto stage120 = NewDeviceOfClass("CPV120");
    if (!stage || !meter || !stage120) return Fail("device classes are missing");
    stage->SetPortNumber(1);
    meter->SetPortNumber(2);
    stage120->SetPortNumber(3);
    if (auto* rs = dynamic_cast<CMeterRS*>(meter.get())) rs->SetDataCommand("READ?");
    system.Devices().AddDevice(stage);
    system.Devices().AddDevice(meter);
    system.Devices().AddDevice(stage120);
    system.SetCurrentPlanByClassName("CPlanXY");

    ui::frmMain window;
    window.show();
    // Tests the connections of all devices through the main window; a device left not enabled ends
    // the run with its error.
    window.ConnectTest();
    for (const auto& d : {stage, meter, stage120})
        if (!d->Enabled()) return Fail("connection test: " + d->Name() + ": " + d->ErrMsg());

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

    bool ok = Save(window, dir, "main-window.png");

    auto* pv520 = dynamic_cast<CPV520*>(stage.get());
    auto* pv120 = dynamic_cast<CPV120*>(stage120.get());
    auto* rs = dynamic_cast<CMeterRS*>(meter.get());
    {
        // Each window lives in its own block so it is destroyed before the next one is built.
        ui::frmPvSetup w(ui::frmPvSetup::PV120(), pv120, &window);
        w.show();
        ok = Save(w, dir, "setup-pv120.png") && ok;
    }
    {
        ui::frmPvSetup w(ui::frmPvSetup::PV520(), pv520, &window);
        w.show();
        ok = Save(w, dir, "setup-pv520.png") && ok;
        // Checking the group box expands the switch grid for the second picture.
        if (auto* box = w.findChild<QGroupBox*>("fraMemorySwitch")) box->setChecked(true);
        ok = Save(w, dir, "setup-pv520-switches.png") && ok;
    }
    {
        ui::frmComPort w({9600, "N", 8, 1, 2}, &window);
        w.show();
        ok = Save(w, dir, "setup-serial.png") && ok;
    }
    {
        ui::frmMeter w(rs, &window);
        w.show();
        ok = Save(w, dir, "setup-meter.png") && ok;
        w.cmdDetail_Click();
        ok = Save(w, dir, "setup-meter-detail.png") && ok;
    }
    {
        ui::frmTerminal w(meter, &window);
        w.show();
        // Three sends with 300 ms each, so the replies appear; a fourth command is left typed but
        // unsent for the picture.
        for (int i = 0; i < 3; ++i) {
            w.txtSend()->setText("READ?");
            w.SendLine();
            Settle(300);
        }
        w.txtSend()->setText("READ?");
        ok = Save(w, dir, "terminal.png") && ok;
    }
    {
        auto* ctl = As<IStageController>(stage.get());
        ui::frmSTRemote w(ctl, &window);
        w.show();
        // A short jog so that the positions are not all zero.
        QTest::mousePress(w.JogBackward(0, 3), Qt::LeftButton);
        // The button is held for 400 ms, then there are 600 ms after release for the stage to stop
        // before the positions are read.
        Settle(400);
        QTest::mouseRelease(w.JogBackward(0, 3), Qt::LeftButton);
        Settle(600);
        w.Drive()->Control().ShowPosition();
        ok = Save(w, dir, "remote.png") && ok;
    }
    ok = SaveUsbSetupWindows(&window, dir) && ok;

    {
        // The index plan on the PV-520's axes: a 21 x 11 grid into a data file.
        auto plan = std::dynamic_pointer_cast<CPlanXY>(system.GetCurrentPlan());
        auto* ctl = As<IStageController>(stage.get());
        if (plan && ctl) {
            plan->SetMT(std::dynamic_pointer_cast<IMeter>(meter));
            plan->SetAxis(0, std::shared_ptr<IAxis>(stage, ctl->Axes(1)));
            plan->SetAxis(1, std::shared_ptr<IAxis>(stage, ctl->Axes(2)));
            // A range of 2 at 0.1 gives 21 points and a range of 1 gives 11, the 21 x 11 grid.
            plan->SetRange(0, 2);
            plan->SetPitch(0, 0.1);
            plan->SetRange(1, 1);
            plan->SetPitch(1, 0.1);
            plan->SetDataFileName((base / "Data" / "grid.ovd").string());
            plan->SetComment("ビーム中心付近の分布");
        }
        ui::frmPlanXY w;
        w.SetObject(plan.get());
        w.Show(false);
        ok = Save(w, dir, "plan-index.png") && ok;
        {
            ui::frmPlanXYOption option(plan.get(), &w);
            option.show();
            ok = Save(option, dir, "plan-index-option.png") && ok;
        }
        {
            ui::frmPlanExcelDetail detail(0, &w);
            detail.show();
            ok = Save(detail, dir, "plan-excel-detail.png") && ok;
        }
        w.hide();
    }
    // Runs once measuring and once teaching; only the measuring plan gets the meter.
    for (const int mode : {CPlanManual::kMeasuring, CPlanManual::kTeaching}) {
        // The manual plan on the PV-520's axes and the PV-120's first axis.
        const bool teaching = mode == CPlanManual::kTeaching;
        CPlanManual plan;
        plan.SetClassBehaviorMode(mode);
        auto* ctl = As<IStageController>(stage.get());
        for (int a = 1; a <= 2; ++a)
            plan.AxesAdd(std::shared_ptr<IAxis>(stage, ctl->Axes(a)));
        plan.AxesAdd(
            std::shared_ptr<IAxis>(stage120, As<IStageController>(stage120.get())->Axes(1)));
        if (!teaching) plan.MetersAdd(std::dynamic_pointer_cast<IMeter>(meter));
        plan.SetExcelFileName("<新規ブック>");
        ui::frmPlanManual w;
        w.SetObject(&plan);
        w.Show(false);
        ok = Save(w, dir, teaching ? "plan-teaching.png" : "plan-manual.png") && ok;
        // cmdStart_Click returns true when the control window opened; that window is pictured and
        // closed, with a short settle so the close is processed.
        if (w.cmdStart_Click()) {
            ok = Save(*w.ControlWindow(), dir,
                      teaching ? "plan-teaching-control.png" : "plan-manual-control.png") &&
                 ok;
            w.ControlWindow()->close();
            Settle(100);
        } else {
            // Fail returns 1, so comparing with 0 stores false in ok.
            ok = Fail("manual plan: " + plan.ErrMsg()) == 0;
        }
        w.hide();
    }
    ok = SavePlanWindows(system, stage, stage120, meter, base, window, dir) && ok;
    {
        ui::frmOptionSystem w(&window);
        w.show();
        ok = Save(w, dir, "system-option.png") && ok;
    }
    {
        ui::frmAxesList w(&window);
        w.show();
        ok = Save(w, dir, "axes-list.png") && ok;
    }

    // Disconnects every device and stops the host before the services are cleared and the
    // temporary folder removed; the exit status is 1 if any picture failed.
    for (const auto& d : {stage, meter, stage120})
        d->Disconnect();
    host.Stop();
    SetUi(nullptr);
    std::filesystem::remove_all(base);
    return ok ? 0 : 1;
}
