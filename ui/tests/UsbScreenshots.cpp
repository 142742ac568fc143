// The pictures of the USB units' setup windows for the README, on units of
// a simulated bench in this process (nothing else of the main picture
// changes).
#include <QApplication>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTest>
#include <cstdio>
#include <memory>
#include <string>

#include "CAV88.h"
#include "CPVU32.h"
#include "CTUSB16DIF.h"
#include "SimUsb.h"
#include "UsbLibraries.h"
#include "frmAV88.h"
#include "frmPVU32.h"
#include "frmTUSB16DIF.h"

namespace {

// Lets events run for about 200 ms so the window is laid out and painted before it is grabbed;
// returns false and names the path on stderr when the picture cannot be written.
bool SaveGrab(QWidget& w, const std::string& dir, const char* name) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(10);
    }
    const std::string path = dir + "/" + name;
    if (w.grab().save(QString::fromStdString(path))) return true;
    std::fprintf(stderr, "desk_screenshot: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

// The bench's unit numbers match the devices: PV-320 at 0, AV-880 at 1 for SetUnitNo(1), DV-660 at
// 0. Each window lives in its own block, so it and its device are gone before the next is built.
bool SaveUsbSetupWindows(QWidget* owner, const std::string& dir) {
    using namespace orv;
    auto bench = std::make_shared<sim::SimUsbBench>();
    bench->AddPV320(0);
    bench->AddAV880(1);
    bench->AddDV660(0);
    usb::SetInProcessUsbPort(bench);
    bool ok = true;
    {
        CPVU32 board;
        std::string message;
        board.ConnectTest(message);
        board.Axis(1)->SetUnit("mm");
        board.Axis(1)->SetStepPerPulse(0.001);
        board.Axis(1)->SetReturnHSizeFastByUnit(0.5);
        board.Axis(1)->SetReturnHSizeSlowByUnit(0.1);
        ui::frmPVU32 w(&board, owner);
        w.show();
        w.tbsTabs()->setCurrentIndex(1);
        // SaveGrab is called before && ok, so every picture is attempted even after an earlier one
        // failed.
        ok = SaveGrab(w, dir, "setup-pv320.png") && ok;
    }
    {
        CAV88 unit;
        unit.SetUnitNo(1);
        unit.SetUse(1, true);
        unit.SetRange(1, 2);
        unit.SetDecimalPlace(1, 3);
        ui::frmAV88 w(&unit, owner);
        w.show();
        w.tbsChannels()->setCurrentIndex(1);
        ok = SaveGrab(w, dir, "setup-av880.png") && ok;
    }
    {
        CTUSB16DIF unit;
        ui::frmTUSB16DIF w(&unit, owner);
        w.show();
        ok = SaveGrab(w, dir, "setup-dv660.png") && ok;
    }
    // Detaches the in-process bench once all three pictures are taken.
    usb::SetInProcessUsbPort(nullptr);
    return ok;
}
