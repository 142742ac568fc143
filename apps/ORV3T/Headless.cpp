#include "Headless.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>

#include "CPlanXYAD.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "IPlan.h"
#include "MeterClasses.h"
#include "ModPlan.h"
#include "OsServices.h"
#include "Paths.h"
#include "PlanClasses.h"
#include "PlanStart.h"
#include "Record.h"
#include "ResultBook.h"
#include "StopSignals.h"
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

// ---- stopping on signals ----

// Whether the run is on its way back to the start; set by the wait box.
std::atomic<bool> gReturning{false};

void Say(const char* msg, size_t n) {
    // A closed terminal or pipe must not matter here.
    ssize_t ignored = ::write(STDERR_FILENO, msg, n);
    (void)ignored;
}

// A stop signal stops the run like the wait box's stop button: the plan sees
// gCancelRequested at its next point and closes its data file properly.
extern "C" void OnStopSignal(int) {
    gCancelRequested = true;
    if (gReturning) {
        static const char msg[] =
            "\nstop: the return to the start is given up; the stage stays where it is\n";
        Say(msg, sizeof msg - 1);
    } else {
        static const char msg[] = "\nstopping: the stage goes back to its start...\n";
        Say(msg, sizeof msg - 1);
    }
}

// ---- the operator of a headless run ----

// Nobody answers: a question takes its "no" answer and is remembered (the
// first one), every message and log line goes to err. Nothing is kept per
// point, so that a run's memory stays flat however long it is.
class HeadlessUi : public IUiServices {
  public:
    explicit HeadlessUi(std::ostream& err) : err_(err) { old_ = SetUi(this); }
    ~HeadlessUi() override { SetUi(old_); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    std::function<void(int32_t value, int32_t max)> onProgress;
    std::optional<std::string> questionFailed;
    std::string lastMessage;

    MsgResult MessageBox(const std::string& text, MsgButtons buttons, MsgIcon,
                         const std::string& = {}) override {
        lastMessage = text;
        err_ << text << "\n" << std::flush;
        if (buttons == MsgButtons::OK) return MsgResult::OK;
        if (!questionFailed) questionFailed = text;
        return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
    }
    void DoEvents() override {}
    std::unique_ptr<IWaitBox> CreateWaitBox() override;
    std::string OpenFileDialog(const FileDialogSpec&) override { return {}; }
    std::string SaveFileDialog(const FileDialogSpec&) override { return {}; }
    void Log(const std::string& line) override { err_ << line << "\n" << std::flush; }
    bool StopPending() const override { return StopSignals::Signal() != 0; }

  private:
    std::ostream& err_;
    IUiServices* old_ = nullptr;
};

class HeadlessWaitBox : public IWaitBox {
  public:
    explicit HeadlessWaitBox(HeadlessUi& ui) : ui_(ui) {}
    void Show() override {}
    void Close() override { gReturning = false; }
    void SetStatus(const std::string&) override {}
    void SetProgress(int32_t value, int32_t max) override {
        if (ui_.onProgress) ui_.onProgress(value, max);
    }
    bool flgReturn() const override { return false; }
    void ShowMessage(const std::string& message) override { ui_.Log(message); }
    void ShowMessageOnly(const std::string& message) override { ui_.Log(message); }
    void HideMessage() override {}
    void ShowWaitTime(int32_t) override {}
    void RefreshWaitTime(int32_t) override {}
    void SetReturning() override { gReturning = true; }

  private:
    HeadlessUi& ui_;
};

std::unique_ptr<IWaitBox> HeadlessUi::CreateWaitBox() {
    return std::make_unique<HeadlessWaitBox>(*this);
}

// Loads the configuration; false with the reason printed.
bool Load(CSystem& sys, const std::string& setup, std::ostream& err) {
    if (!sys.LoadFromFile(Absolute(setup))) {
        err << "ORV3T: " << setup << ": " << sys.ErrMsg() << "\n";
        return false;
    }
    return true;
}

// The text of a message box on one line per line, indented.
std::string Indented(const std::string& text) {
    std::string out = "    ";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;
        out += text[i];
        if (text[i] == '\n') out += "    ";
    }
    return out;
}

}  // namespace

std::string UsageText() {
    return "usage: ORV3T                       start the desktop program\n"
           "       ORV3T --check SETUP.orv     print what a configuration holds\n"
           "       ORV3T --run SETUP.orv [--data FILE.ovd] [--workbook FILE.xlsx]\n"
           "             [--nexus FILE.nxs] [--overwrite]\n"
           "                                   measure with the configuration's plan\n"
           "  --data FILE.ovd      write the data file here instead of the plan's\n"
           "  --workbook FILE.xlsx also write the result workbook, saved here\n"
           "  --nexus FILE.nxs     also write the measurement as a NeXus (HDF5) file,\n"
           "                       made from the data file once it is closed\n"
           "  --overwrite          an existing data file may be replaced\n"
           "exit codes of --run: 0 completed, 1 failed, 2 bad command line,\n"
           "  3 an instrument not connected, 4 refused before the start,\n"
           "  5 completed but the workbook not saved,\n"
           "  6 completed but the NeXus file not written,\n"
           "  129 SIGHUP, 130 Ctrl+C, 143 SIGTERM (each: stopped, the stage sent back)\n";
}

bool ParseArgs(int argc, char** argv, Options& opt, std::string& err) {
    opt = Options{};
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--run" || a == "--check" || a == "--data" || a == "--workbook" ||
            a == "--nexus" || a == "--overwrite")
            headless = true;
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
        } else if (a == "--nexus") {
            if (!value(opt.nexus)) return false;
        } else if (a == "--overwrite") {
            opt.overwrite = true;
        } else {
            err = "unknown argument: " + a;
            return false;
        }
    }
    if (opt.mode == Options::Mode::Desktop) {
        err = "--data, --workbook, --nexus and --overwrite go with --run";
        return false;
    }
    if (opt.mode == Options::Mode::Check &&
        (!opt.data.empty() || !opt.workbook.empty() || !opt.nexus.empty() || opt.overwrite)) {
        err = "--data, --workbook, --nexus and --overwrite go with --run";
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

std::string ProgressText(int32_t done, int32_t total, double sinceFirst, const std::string& unit) {
    char b[160];
    // The first point starts the clock: the rate counts the points after it.
    const double rate = done > 1 && sinceFirst > 0 ? (done - 1) / sinceFirst : 0;
    std::string left = "-";
    if (rate > 0 && total >= done) left = Clock((total - done) / rate);
    std::snprintf(b, sizeof b, "%d / %d %s  %.2f %s/s  %s left", done, total, unit.c_str(), rate,
                  unit.c_str(), left.c_str());
    return b;
}

std::string FlyProgressText(RunProgress p, int32_t perRow, double sinceFirst) {
    char b[200];
    const double rate = p.done > 1 && sinceFirst > 0 ? (p.done - 1) / sinceFirst : 0;
    std::string left = "-";
    if (rate > 0 && p.total >= p.done) left = Clock((p.total - p.done) / rate);
    const int32_t rows = perRow > 0 ? (p.total + perRow - 1) / perRow : 0;
    const int32_t row = perRow > 0 ? std::min(rows, p.done / perRow + (p.done < p.total)) : 0;
    std::snprintf(b, sizeof b, "row %d / %d  %d / %d samples  %.0f samples/s  %s left", row, rows,
                  p.done, p.total, rate, left.c_str());
    return b;
}

std::string SummaryText(int32_t done, int32_t total, const std::string& unit, double wall,
                        double rate, double cpu) {
    char b[200];
    std::snprintf(b, sizeof b, "%d / %d %s in %s (%.2f %s/s), CPU %.2f s", done, total,
                  unit.c_str(), Clock(wall).c_str(), rate, unit.c_str(), cpu);
    return b;
}

std::string FlySummaryText(RunProgress p, int32_t perRow, double wall, double rate, double cpu) {
    char b[240];
    const int32_t rows = perRow > 0 ? (p.total + perRow - 1) / perRow : 0;
    const int32_t whole = perRow > 0 ? std::min(rows, p.done / perRow) : 0;
    std::snprintf(b, sizeof b, "%d / %d rows, %d / %d samples in %s (%.0f samples/s), CPU %.2f s",
                  whole, rows, p.done, p.total, Clock(wall).c_str(), rate, cpu);
    return b;
}

int RunCheck(const Options& opt, std::ostream& out, std::ostream& err) {
    RegisterClasses();
    ReadBasePath();
    HeadlessUi ui(err);
    CSystem sys;
    if (!Load(sys, opt.setup, err)) return kExitFailed;
    out << DescribeSetup(sys);
    return kExitOk;
}

int RunMeasurement(const Options& opt, std::ostream& out, std::ostream& err) {
    RegisterClasses();
    ReadBasePath();
    HeadlessUi ui(err);
    CSystem sys;
    // The settings name the Linux devices behind COM numbers; they are read
    // only when present so that a run creates no settings file.
    if (FileExists(JoinPath(gBasePath, "orv.ini")) && !sys.LoadSettingFromIniFile())
        err << "ORV3T: warning: " << sys.ErrMsg() << "\n";
    if (!Load(sys, opt.setup, err)) return kExitFailed;
    auto plan = sys.GetCurrentPlan();
    if (!plan) {
        err << "ORV3T: " << opt.setup << ": the configuration holds no plan\n";
        return kExitFailed;
    }
    return RunPlan(sys, *plan, opt, out, err);
}

int RunPlan(CSystem& sys, IPlan& plan, const Options& opt, std::ostream& out, std::ostream& err) {
    gReturning = false;
    StopSignals signals(OnStopSignal, false);
    // Ours unless a caller (RunMeasurement) installed them already.
    std::optional<HeadlessUi> ownUi;
    auto* ui = dynamic_cast<HeadlessUi*>(&Ui());
    if (!ui) ui = &ownUi.emplace(err);

    plan.OverrideOutputs(Absolute(opt.data), !opt.workbook.empty());
    if (!opt.nexus.empty()) plan.OverrideNexus(Absolute(opt.nexus));
    const std::string nexusOut = plan.OutputNexusFile();
    std::string bookOut;
    if (plan.OutputsWorkbook()) {
        const std::string data = plan.OutputDataFile();
        bookOut = !opt.workbook.empty() ? Absolute(opt.workbook)
                  : !data.empty()       ? WithExtension(data, ".xlsx")
                                        : WithExtension(Absolute(sys.CurrentFile()), ".xlsx");
    }

    // The checks the plan window makes before a start, through the same
    // frame as the window. With nobody to answer its questions, each of them
    // refuses the start; only the question about replacing an existing data
    // file has its answer on the command line. Likely slips that the run can
    // carry out are printed and the run goes on.
    StartAnswers answers;
    answers.operatorPresent = false;
    answers.overwrite = opt.overwrite;
    answers.notice = [&err](const StartIssue& notice) {
        err << "ORV3T: warning:\n" << Indented(notice.text) << "\n";
    };
    StartIssue issue;
    if (!ResolveStart(plan, answers, issue)) {
        err << "ORV3T: the set-up was refused before the start:\n" << Indented(issue.text) << "\n";
        if (!issue.proposal.empty())
            err << "  the plan window would propose: " << issue.proposal << "\n";
        if (issue.kind == StartIssue::Kind::Overwrite) err << "  (--overwrite replaces the file)\n";
        return kExitRefused;
    }

    // Connection test of every device; the plan needs only its own.
    err << "connecting...\n";
    sys.Devices().ConnectTestAllDevices();
    for (const auto& dev : sys.Devices()) {
        err << "  " << dev->Key() << " " << dev->Name() << ": "
            << (dev->Enabled() ? "ok" : "no connection") << "\n";
        if (!dev->Enabled() && !dev->ErrMsg().empty()) err << "      " << dev->ErrMsg() << "\n";
    }
    if (StopSignals::Signal()) {
        err << "ORV3T: stopped by " << StopSignals::Name()
            << " before the run began; nothing was measured\n";
        return StopSignals::ExitCode();
    }
    std::string reason;
    if (!plan.CheckReady(reason)) {
        err << "ORV3T: the plan is not ready to run: " << reason << "\n";
        return kExitNotReady;
    }

    // Progress on the terminal. The rate is timed from the first point.
    const bool tty = ::isatty(STDERR_FILENO);
    const int64_t t0 = TickCountMs();
    int64_t lastPrint = -1000000, tFirst = -1;
    int32_t lastDone = -1;
    bool lineOpen = false;
    // A fly scan counts samples from the unit; its wait box also shows the
    // download of each block, which is no progress of the scan.
    auto* fly = dynamic_cast<CPlanXYAD*>(&plan);
    ui->onProgress = [&](int32_t value, int32_t max) {
        if (fly) {
            const RunProgress p = plan.Progress();
            // Before the grid is split into rows there is nothing to show.
            if (p.total <= 0) return;
            value = p.done;
            max = p.total;
        }
        const int64_t now = TickCountMs();
        if (value == lastDone) return;
        lastDone = value;
        if (value >= 1 && tFirst < 0) tFirst = now;
        const bool last = value >= max;
        if (!last && now - lastPrint < (tty ? 200 : 5000)) return;
        lastPrint = now;
        const double since = tFirst < 0 ? 0 : static_cast<double>(now - tFirst) / 1000.0;
        const std::string line = fly ? FlyProgressText(plan.Progress(), fly->SamplesPerRow(), since)
                                     : ProgressText(value, max, since, plan.ProgressUnit());
        // A progress line that cannot be written (a closed terminal or
        // pipe) is lost; the run goes on.
        if (tty) {
            err << "\r  " << line << "\033[K" << (last ? "\n" : "") << std::flush;
            lineOpen = !last;
        } else {
            err << "  " << line << "\n" << std::flush;
        }
    };

    const double cpu0 = CpuSeconds();
    bool ok = plan.Measure();
    ui->onProgress = nullptr;
    const double cpu = CpuSeconds() - cpu0;
    const double wall = static_cast<double>(TickCountMs() - t0) / 1000.0;
    if (lineOpen) err << "\n";
    const RunProgress p = plan.Progress();

    // The data file is closed by now; the workbook is saved after it.
    std::string bookErr;
    bool bookSaved = false;
    if (!bookOut.empty()) bookSaved = SaveLastResultBook(bookOut, bookErr);

    if (ui->questionFailed) {
        err << "ORV3T: the run needed an answer from an operator:\n"
            << Indented(*ui->questionFailed) << "\n";
        ok = false;
    }
    const double rate =
        tFirst >= 0 && p.done > 1
            ? (p.done - 1) / std::max(static_cast<double>(TickCountMs() - tFirst) / 1000.0, 1e-3)
            : 0.0;
    // A fly scan is told in rows and samples, the other plans in their unit.
    const std::string summary =
        fly ? FlySummaryText(p, fly->SamplesPerRow(), wall, rate, cpu)
            : SummaryText(p.done, p.total, plan.ProgressUnit(), wall, rate, cpu);
    const std::string data = plan.OutputDataFile();
    if (!data.empty() && FileExists(data)) out << "data file: " << data << "\n";
    if (bookSaved) out << "workbook:  " << bookOut << "\n";
    // The run frame wrote the NeXus file after closing the data file, or said why not.
    const bool nexusWritten = ok && !nexusOut.empty() && plan.LastNexusError().empty() &&
                              !plan.LastRunCancelled() && FileExists(nexusOut);
    if (nexusWritten) out << "NeXus:     " << nexusOut << "\n";
    if (!bookOut.empty() && !bookSaved)
        err << "ORV3T: the workbook was not saved: " << bookOut
            << (bookErr.empty() ? "" : ": " + bookErr) << "\n";
    out << std::flush;

    if (!ok) {
        if (!plan.ErrMsg().empty()) {
            err << "ORV3T: the run failed: " << plan.ErrMsg() << "\n";
        } else if (!ui->lastMessage.empty()) {
            err << "ORV3T: the run did not start: " << ui->lastMessage << "\n";
        }
        err << "stopped after " << summary << "\n";
        return kExitFailed;
    }
    // A stop during the return after the last point also leaves the stage
    // where it stood: that run was stopped too.
    if (plan.LastRunCancelled() || plan.LastReturnAbandoned()) {
        err << "ORV3T: stopped by " << StopSignals::Name() << " after " << summary << "; "
            << (plan.LastReturnAbandoned()
                    ? "the return to the start was given up: the stage stays where it stopped"
                    : "the stage is back at its start")
            << "\n";
        return StopSignals::Signal() ? StopSignals::ExitCode() : kExitCancelled;
    }
    if (!bookOut.empty() && !bookSaved) {
        err << "ORV3T: completed, but without its workbook: " << summary << "\n";
        return kExitWorkbookNotSaved;
    }
    if (!nexusOut.empty() && !nexusWritten) {
        err << "ORV3T: completed, but the NeXus file was not written: " << nexusOut
            << (plan.LastNexusError().empty() ? "" : ": " + plan.LastNexusError()) << "\n";
        return kExitNexusNotSaved;
    }
    out << "completed: " << summary << "\n";
    return kExitOk;
}

}  // namespace orv::headless
