#include "Headless.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "CPlanXY.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "IPlan.h"
#include "MeterClasses.h"
#include "ModPlan.h"
#include "OsServices.h"
#include "Paths.h"
#include "Record.h"
#include "ResultBook.h"
#include "UiServices.h"

namespace orv::headless {

namespace {

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

std::string WithExtension(const std::string& path, const char* ext) {
    std::filesystem::path p(path);
    p.replace_extension(ext);
    return p.string();
}

// "h:mm:ss"
std::string Clock(double seconds) {
    const int64_t s = seconds < 0 || !std::isfinite(seconds) ? 0 : std::llround(seconds);
    char b[32];
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    return b;
}

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void RegisterClasses() {
    RegisterMeterClasses();
    RegisterControllerClasses();
    RegisterPlanClasses();
}

// The indented lines of a multi-line text (CR LF or LF).
void PrintIndented(std::ostream& out, const std::string& text, const char* indent) {
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << indent << line << "\n";
    }
}

extern "C" void OnInterrupt(int) {
    gCancelRequested = true;
    static const char msg[] = "\nstopping: the stage goes back to its start...\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
}

class InterruptGuard {
  public:
    InterruptGuard() {
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

  private:
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

// The scripted operator of a headless run: no answers queued, so any question
// fails the run; every message goes to stderr.
struct HeadlessUi {
    ScriptedUi ui;
    IUiServices* old;
    HeadlessUi() {
        ui.failOnQuestion = true;
        ui.echoLog = true;
        old = SetUi(&ui);
    }
    ~HeadlessUi() { SetUi(old); }
};

// Loads the configuration; false with the reason printed.
bool Load(CSystem& sys, const std::string& setup, std::ostream& err) {
    if (!sys.LoadFromFile(Absolute(setup))) {
        err << "ORV3T: " << setup << ": " << sys.ErrMsg() << "\n";
        return false;
    }
    return true;
}

}  // namespace

std::string UsageText() {
    return "usage: ORV3T                       start the desktop program\n"
           "       ORV3T --check SETUP.orv     print what a configuration holds\n"
           "       ORV3T --run SETUP.orv [--data FILE.ovd] [--workbook FILE.xlsx]\n"
           "                                   measure with the configuration's plan\n";
}

bool ParseArgs(int argc, char** argv, Options& opt, std::string& err) {
    opt = Options{};
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--run" || a == "--check" || a == "--data" || a == "--workbook") headless = true;
        if (a == "-h" || a == "--help") {
            opt.mode = Options::Mode::Help;
            return true;
        }
    }
    if (!headless) return true;  // everything else belongs to the desktop
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                err = a + " needs a file name";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--run" || a == "--check") {
            if (opt.mode != Options::Mode::Desktop) {
                err = "give one of --run and --check";
                return false;
            }
            opt.mode = a == "--run" ? Options::Mode::Run : Options::Mode::Check;
            if (!value(opt.setup)) return false;
        } else if (a == "--data") {
            if (!value(opt.data)) return false;
        } else if (a == "--workbook") {
            if (!value(opt.workbook)) return false;
        } else {
            err = "unknown argument: " + a;
            return false;
        }
    }
    if (opt.mode == Options::Mode::Desktop) {
        err = "--data and --workbook go with --run";
        return false;
    }
    if (opt.mode == Options::Mode::Check && (!opt.data.empty() || !opt.workbook.empty())) {
        err = "--data and --workbook go with --run";
        return false;
    }
    return true;
}

std::string DescribeSetup(CSystem& sys) {
    std::ostringstream out;
    CDevices& devices = sys.Devices();
    out << "configuration: " << sys.CurrentFile() << "\n";
    out << "devices: " << devices.Count() << "\n";
    for (const auto& dev : devices) {
        out << dev->Key() << "  " << dev->ClassName() << "  \"" << dev->Name() << "\"  port "
            << (dev->ConnectPort().empty() ? "-" : dev->ConnectPort()) << "\n";
        PrintIndented(out, dev->ConnectInfo(), "    ");
        if (auto* ctl = As<IStageController>(dev.get())) {
            const CStagesList* stages = devices.GetStagesListObject(dev.get());
            for (int32_t n = 1; n <= ctl->AxesCount(); ++n) {
                IAxis* a = ctl->Axes(n);
                if (!a) continue;
                std::string stage = a->StageID().empty() ? "-" : a->StageID();
                if (stages && !a->StageID().empty()) {
                    const std::string name = stages->GetStageNameByStageID(a->StageID());
                    if (!name.empty()) stage += " (" + name + ")";
                }
                out << "    axis " << a->AxisID() << "  \"" << a->Name() << "\"  stage " << stage
                    << "  unit " << a->Unit() << "  travel per pulse "
                    << FormatNumber(a->StepPerPulse()) << (a->ReverseOrigin() ? "  reversed" : "")
                    << "\n";
            }
        }
    }
    for (const auto& w : sys.LoadWarnings())
        out << "warning: " << w << "\n";
    auto plan = sys.GetCurrentPlan();
    if (!plan) {
        out << "plan: none\n";
    } else {
        out << "plan: " << plan->ClassName() << " (" << plan->Name() << ")\n";
        PrintIndented(out, plan->PlanInfo(), "    ");
    }
    return out.str();
}

std::string ProgressText(int32_t done, int32_t total, double elapsed) {
    char b[160];
    const double rate = elapsed > 0 ? done / elapsed : 0;
    std::string left = "-";
    if (done > 0 && total >= done) left = Clock(elapsed / done * (total - done));
    std::snprintf(b, sizeof b, "%d / %d points  %.2f points/s  %s left", done, total, rate,
                  left.c_str());
    return b;
}

int RunCheck(const Options& opt, std::ostream& out, std::ostream& err) {
    RegisterClasses();
    ReadBasePath();
    HeadlessUi ui;
    CSystem sys;
    if (!Load(sys, opt.setup, err)) return kExitFailed;
    out << DescribeSetup(sys);
    return kExitOk;
}

int RunMeasurement(const Options& opt, std::ostream& out, std::ostream& err) {
    RegisterClasses();
    ReadBasePath();
    HeadlessUi ui;
    CSystem sys;
    // The settings name the Linux devices behind COM numbers; they are read
    // only when present so that a run creates no settings file.
    if (FileExists(JoinPath(gBasePath, "orv.ini")) && !sys.LoadSettingFromIniFile())
        err << "ORV3T: warning: " << sys.ErrMsg() << "\n";
    if (!Load(sys, opt.setup, err)) return kExitFailed;

    auto plan = sys.GetCurrentPlan();
    auto* xy = dynamic_cast<CPlanXY*>(plan.get());
    if (!xy) {
        err << "ORV3T: " << opt.setup << ": "
            << (plan ? "the plan " + plan->ClassName() + " cannot run without the desktop yet"
                     : std::string("the configuration holds no plan"))
            << "\n";
        return kExitFailed;
    }
    if (!opt.data.empty()) xy->SetDataFileName(Absolute(opt.data));
    if (!opt.workbook.empty() && xy->ExcelFileName().empty()) xy->SetExcelFileName(kNewBookMarker);
    std::string bookOut;
    if (!xy->ExcelFileName().empty()) {
        bookOut = !opt.workbook.empty()         ? Absolute(opt.workbook)
                  : !xy->DataFileName().empty() ? WithExtension(xy->DataFileName(), ".xlsx")
                                                : WithExtension(Absolute(opt.setup), ".xlsx");
    }

    // Connection test of every device; the plan needs only its own.
    err << "connecting...\n";
    sys.Devices().ConnectTestAllDevices();
    for (const auto& dev : sys.Devices()) {
        err << "  " << dev->Key() << " " << dev->Name() << ": "
            << (dev->Enabled() ? "ok" : "no connection") << "\n";
        if (!dev->Enabled() && !dev->ErrMsg().empty()) err << "      " << dev->ErrMsg() << "\n";
    }
    if (!xy->IsReady()) {
        err << "ORV3T: the plan is not ready to run: its meter and axes need a working "
               "connection, and it needs a data file or a workbook\n";
        return kExitNotReady;
    }

    // Progress on the terminal.
    const bool tty = ::isatty(STDERR_FILENO);
    const int64_t t0 = TickCountMs();
    int64_t lastPrint = -1000000;
    int32_t lastDone = -1, done = 0, total = 0;
    ui.ui.onProgress = [&](int32_t value, int32_t max, const std::string&) {
        done = value;
        total = max;
        const int64_t now = TickCountMs();
        if (value == lastDone) return;
        lastDone = value;
        const bool last = value >= max;
        if (!last && now - lastPrint < (tty ? 200 : 5000)) return;
        lastPrint = now;
        const std::string line = ProgressText(value, max, (now - t0) / 1000.0);
        if (tty) {
            err << "\r  " << line << "\033[K" << (last ? "\n" : "") << std::flush;
        } else {
            err << "  " << line << "\n" << std::flush;
        }
    };

    bool ok = false;
    const double cpu0 = CpuSeconds();
    {
        InterruptGuard guard;
        ok = xy->Measure();
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = (TickCountMs() - t0) / 1000.0;
    if (tty && lastDone >= 0 && done < total) err << "\n";

    std::string bookErr;
    bool bookSaved = false;
    if (!bookOut.empty()) bookSaved = SaveLastResultBook(bookOut, bookErr);

    if (ui.ui.questionFailed) {
        err << "ORV3T: the run needed an answer from an operator: " << *ui.ui.questionFailed
            << "\n";
        ok = false;
    }
    char summary[200];
    std::snprintf(summary, sizeof summary, "%d / %d points in %s (%.2f points/s), CPU %.2f s", done,
                  total, Clock(wall).c_str(), wall > 0 ? done / wall : 0.0, cpu);
    if (!xy->DataFileName().empty() && FileExists(xy->DataFileName()))
        out << "data file: " << xy->DataFileName() << "\n";
    if (bookSaved) out << "workbook:  " << bookOut << "\n";
    if (!bookOut.empty() && !bookSaved && !bookErr.empty())
        err << "ORV3T: the workbook was not saved: " << bookErr << "\n";

    if (!ok) {
        if (!xy->ErrMsg().empty()) {
            err << "ORV3T: the run failed: " << xy->ErrMsg() << "\n";
        } else if (!ui.ui.shown.empty()) {
            err << "ORV3T: the run did not start: " << ui.ui.shown.back().text << "\n";
        }
        err << "stopped after " << summary << "\n";
        return kExitFailed;
    }
    if (xy->LastRunCancelled()) {
        err << "ORV3T: cancelled after " << summary << "; the stage is back at its start\n";
        return kExitCancelled;
    }
    out << "completed: " << summary << "\n";
    return kExitOk;
}

}  // namespace orv::headless
