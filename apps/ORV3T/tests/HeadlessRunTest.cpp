// ORV3T's headless modes on whole set-ups: the example set-up round trip and
// summary, and runs against the simulated bench (completion, Ctrl+C, an
// instrument that does not answer).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Bench.h"
#include "CAV88.h"
#include "CDataFile.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CPlanExcel.h"
#include "CPlanXY.h"
#include "CPlanXYAD.h"
#include "CSystem.h"
#include "ChildProcess.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Cp932.h"
#include "Globals.h"
#include "Headless.h"
#include "MeterClasses.h"
#include "NexusCheck.h"
#include "Record.h"
#include "SimHost.h"
#include "SimPV120.h"
#include "SimUsb.h"
#include "UiServices.h"
#include "UsbBenchFile.h"
#include "UsbLibraries.h"
#include "UsbSocket.h"
#include "Workbook.h"

using namespace orv;
using namespace orv::headless;

namespace {

std::string Slurp(const std::string& path) {
    return ReadWholeFile(path);
}

size_t DataLineCount(const std::string& path) {
    std::string text;
    try {
        text = Slurp(path);
    } catch (...) {
        return 0;
    }
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) break;
        const char c = text[pos];
        if (c == '-' || (c >= '0' && c <= '9')) ++n;
        pos = end + 2;
    }
    return n;
}

// ORV3T itself as a child, its stdout and stderr into one pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;  // read end
};

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& program = ORV3T_EXE) {
    Child c;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    orv::test::DefaultStopSignals(attr);
    std::vector<std::string> all;
    std::vector<char*> argv = orv::test::ArgvOf(program, args, all);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&c.pid, program.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    c.output = fds[0];
    return c;
}

// The exit code, or minus the number of the signal that killed it.
int WaitFor(Child& c) {
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (c.output >= 0) ::close(c.output);
    c.output = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Reads the child's output until it holds text (or the output ends).
std::string ReadUntil(Child& c, const std::string& text) {
    std::string got;
    char buf[512];
    while (got.find(text) == std::string::npos) {
        const ssize_t n = ::read(c.output, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-headless-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// The example set-up (a PV-120, an RS-232C meter and an index position plan)
// is written again byte for byte, and --check shows it without opening a port.
TEST_F(TempDirTest, ExampleSetUpRoundTripAndSummary) {
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    {
        CSystem sys;
        ASSERT_TRUE(sys.LoadFromFile(ORV_EXAMPLE_SETUP)) << sys.ErrMsg();
        EXPECT_FALSE(sys.IsDirty());
        ASSERT_TRUE(sys.SaveToFile(Path("again.orv"))) << sys.ErrMsg();
        EXPECT_EQ(Slurp(Path("again.orv")), Slurp(ORV_EXAMPLE_SETUP));

        auto plan = sys.GetCurrentPlan();
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->PlanInfo(),
                  "●使用軸\r\nX軸\r\n   範囲:2mm  ﾋﾟｯﾁ:0.1mm\r\n   ｵﾌｾｯﾄ値:-1mm\r\n"
                  "Y軸\r\n   範囲:2mm  ﾋﾟｯﾁ:0.1mm\r\n   ｵﾌｾｯﾄ値:-1mm\r\n"
                  "●計測器\r\nスポット光量計 - COM2\r\n"
                  "●出力先\r\n[OVD] demo.ovd\r\n[Excel] <新規ブック>\r\n"
                  "●備考\r\nデモ: シミュレータ上のガウス状スポット (21×21点)");
        for (const auto& dev : sys.Devices())
            EXPECT_FALSE(dev->Enabled()) << dev->Key();
    }
    SetUi(old);

    Options opt;
    opt.mode = Options::Mode::Check;
    opt.setup = ORV_EXAMPLE_SETUP;
    std::ostringstream out, err;
    EXPECT_EQ(RunCheck(opt, out, err), kExitOk) << err.str();
    EXPECT_NE(out.str().find("Dev1  CPV120  \"PV-120\"  port COM1\n"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("axis Dev1->2  \"Y軸\"  stage OVXY-80"), std::string::npos);
    EXPECT_NE(out.str().find("Dev2  CMeterRS  \"スポット光量計\"  port COM2\n"), std::string::npos);
    EXPECT_NE(out.str().find("plan: CPlanXY"), std::string::npos);

    opt.setup = Path("missing.orv");
    std::ostringstream out2, err2;
    EXPECT_EQ(RunCheck(opt, out2, err2), kExitFailed);
    EXPECT_NE(err2.str().find("設定ファイルが存在しません。"), std::string::npos) << err2.str();
}

// Runs against the bench: a PV-120 on COM5 and a coupled meter on COM6.
class HeadlessOnBench : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        gCancelRequested = false;
        std::string err;
        ASSERT_TRUE(sim::LoadBenchText(
            "pv120 baud=115200 latency_ms=1 com=5\n"
            "meterrs baud=115200 latency_ms=1 com=6 command=READ? prepare=INIT couple=5 "
            "sigma=300 amplitude=100\n",
            host_, bench_, err))
            << err;
        host_.Start();
        for (const auto& b : bench_) {
            SetComDevicePath(b.com, b.devicePath);
            if (b.com == 6) meterPath_ = b.devicePath;
            if (auto pv = std::dynamic_pointer_cast<sim::SimPV120>(b.instrument)) pv_ = pv;
        }
        WriteSetUp(5);
    }
    void TearDown() override {
        host_.Stop();
        SetComDevicePath(5, "");
        SetComDevicePath(6, "");
        gCancelRequested = false;
        TempDirTest::TearDown();
    }
    // n x n points, pitch 0.1 mm, no offsets; outputs named in the file.
    void WriteSetUp(int n) {
        ScriptedUi ui;
        IUiServices* old = SetUi(&ui);
        {
            CSystem sys;
            auto ctlDev = CDevices::CreateDeviceObject("CPV120");
            auto meterDev = CDevices::CreateDeviceObject("CMeterRS");
            sys.Devices().AddDevice(ctlDev);
            sys.Devices().AddDevice(meterDev);
            auto* ctl = dynamic_cast<CPV120*>(ctlDev.get());
            ctl->SetPortNumber(5);
            ctl->SetCommParam(115200, 8, 1, "N", 0);
            for (int a = 1; a <= 2; ++a) {
                ctl->Axes(a)->SetStepPerPulse(0.001);
                ctl->Axes(a)->SetUnit("mm");
                ctl->Axes(a)->SetSpeedLevelData(5, 1000, 20000, 10);
            }
            auto* m = dynamic_cast<CMeterRS*>(meterDev.get());
            m->SetPortNumber(6);
            m->SetCommParam(115200, 8, 1, "N", 0);
            m->SetDataCommand("READ?");
            m->SetPrepareCommand("INIT");
            m->SetCommandReTryWait(0);
            sys.SetCurrentPlanByClassName("CPlanXY");
            auto* p = dynamic_cast<CPlanXY*>(sys.GetCurrentPlan().get());
            p->SetMT(std::dynamic_pointer_cast<IMeter>(meterDev));
            for (int s = 0; s < 2; ++s) {
                p->SetAxis(s, std::shared_ptr<IAxis>(ctlDev, ctl->Axes(s + 1)));
                p->SetRange(s, 0.1 * (n - 1));
                p->SetPitch(s, 0.1);
            }
            p->SetDataFileName(Path("named.ovd"));
            ASSERT_TRUE(sys.SaveToFile(Path("bench.orv"))) << sys.ErrMsg();
        }
        SetUi(old);
    }
    int Run(const std::string& data, const std::string& book, std::string& outText,
            std::string& errText) {
        Options opt;
        opt.mode = Options::Mode::Run;
        opt.setup = Path("bench.orv");
        opt.data = data;
        opt.workbook = book;
        std::ostringstream out, err;
        const int rc = RunMeasurement(opt, out, err);
        outText = out.str();
        errText = err.str();
        return rc;
    }

    std::string ComPathOf(int com) const {
        for (const auto& b : bench_)
            if (b.com == com) return b.devicePath;
        return {};
    }

    sim::SimHost host_;
    std::vector<sim::BenchInstrument> bench_;
    std::shared_ptr<sim::SimPV120> pv_;
    std::string meterPath_;
};

TEST_F(HeadlessOnBench, CompletedRunWritesBothOutputs) {
    std::string out, err;
    const std::string data = Path("run.ovd"), book = Path("run.xlsx");
    ASSERT_EQ(Run(data, book, out, err), kExitOk) << err;
    EXPECT_EQ(DataLineCount(data), 25u);
    EXPECT_FALSE(std::filesystem::exists(Path("named.ovd")));  // --data wins
    EXPECT_NE(out.find("data file: " + data + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("workbook:  " + book + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("completed: 25 / 25 points"), std::string::npos) << out;
    EXPECT_NE(err.find("25 / 25 points"), std::string::npos) << err;
    EXPECT_GT(std::filesystem::file_size(book), 0u);
    EXPECT_EQ(pv_->Position(1), 0);
    EXPECT_EQ(pv_->Position(2), 0);
}

// Ctrl+C: the run stops, the stage goes back, the file gets its footer.
TEST_F(HeadlessOnBench, InterruptCancelsLikeTheStopButton) {
    WriteSetUp(8);
    const std::string data = Path("run.ovd");
    // A late signal (after the run restored the handlers) must not end the test.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &before);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done && DataLineCount(data) < 6)
            usleep(2000);
        if (!done) kill(getpid(), SIGINT);
    });
    std::string out, err;
    const int rc = Run(data, "", out, err);
    done = true;
    watcher.join();
    sigaction(SIGINT, &before, nullptr);

    EXPECT_EQ(rc, kExitCancelled) << err;
    EXPECT_NE(err.find("stopped by Ctrl+C after"), std::string::npos) << err;
    const size_t lines = DataLineCount(data);
    EXPECT_GE(lines, 6u);
    EXPECT_LT(lines, 64u);
    const std::string text = Cp932ToUtf8(Slurp(data));
    EXPECT_NE(text.find("\r\n\r\n\"測定開始時刻\",\""), std::string::npos);
    EXPECT_EQ(pv_->Position(1), 0);
    EXPECT_EQ(pv_->Position(2), 0);
}

TEST_F(HeadlessOnBench, SilentMeterIsNotReady) {
    host_.WithLock([this] { host_.FaultsOf(meterPath_).noAnswer = 1000; });
    std::string out, err;
    EXPECT_EQ(Run(Path("run.ovd"), "", out, err), kExitNotReady);
    EXPECT_NE(err.find("no connection"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(Path("run.ovd")));
}

TEST_F(HeadlessOnBench, RefusedOutputIsAFailureWithItsReason) {
    std::string out, err;
    EXPECT_EQ(Run(Path("no/such/dir/run.ovd"), "", out, err), kExitFailed);
    EXPECT_NE(err.find("OVDﾌｧｲﾙを保存するﾃﾞｨﾚｸﾄﾘが見つかりません。"), std::string::npos) << err;
}

// ---- ORV3T as its own process ----

// stdout and stderr into a pipe whose reader goes away (`ORV3T --run ... 2>&1
// | head -1`): the run goes on to its end instead of dying of SIGPIPE.
TEST_F(HeadlessOnBench, ReaderOfTheOutputGoneDoesNotStopTheRun) {
    const std::string data = Path("run.ovd");
    Child c = Spawn({"--run", Path("bench.orv"), "--data", data},
                    {"ORV_COM5=" + ComPathOf(5), "ORV_COM6=" + ComPathOf(6)});
    ASSERT_GT(c.pid, 0);
    char first = 0;
    ASSERT_EQ(::read(c.output, &first, 1), 1);
    ::close(c.output);
    c.output = -1;
    EXPECT_EQ(WaitFor(c), kExitOk);
    EXPECT_EQ(DataLineCount(data), 25u);
    EXPECT_EQ(pv_->Position(1), 0);
    EXPECT_EQ(pv_->Position(2), 0);
}

// The terminal closed (SIGHUP) in the middle of a run: stopped as by the stop
// button, the stage back at its start, the file closed with its footer.
TEST_F(HeadlessOnBench, HangUpStopsTheRunAndReturnsTheStage) {
    WriteSetUp(20);
    const std::string data = Path("run.ovd");
    Child c = Spawn({"--run", Path("bench.orv"), "--data", data},
                    {"ORV_COM5=" + ComPathOf(5), "ORV_COM6=" + ComPathOf(6)});
    ASSERT_GT(c.pid, 0);
    while (DataLineCount(data) < 3)
        usleep(2000);
    ::kill(c.pid, SIGHUP);
    const std::string output = ReadUntil(c, "\x01");  // to its end
    EXPECT_EQ(WaitFor(c), kExitHangUp) << output;
    EXPECT_NE(output.find("stopped by SIGHUP"), std::string::npos) << output;
    const size_t lines = DataLineCount(data);
    EXPECT_GE(lines, 3u);
    EXPECT_LT(lines, 400u);
    EXPECT_NE(Cp932ToUtf8(Slurp(data)).find("\r\n\r\n\"測定開始時刻\",\""), std::string::npos);
    EXPECT_EQ(pv_->Position(1), 0);
    EXPECT_EQ(pv_->Position(2), 0);
}

// The controller falls silent in the middle of a run and the operator
// presses Ctrl+C: the emergency stop goes out and the run ends as stopped at
// once, not after the whole stop time-out (60 s) and a wait for the way back.
TEST_F(HeadlessOnBench, CtrlCWhileTheControllerIsSilentEndsAsStopped) {
    WriteSetUp(20);
    const std::string data = Path("run.ovd");
    std::string stage;
    for (const auto& b : bench_)
        if (b.com == 5) stage = b.devicePath;
    Child c = Spawn({"--run", Path("bench.orv"), "--data", data},
                    {"ORV_COM5=" + ComPathOf(5), "ORV_COM6=" + ComPathOf(6)});
    ASSERT_GT(c.pid, 0);
    while (DataLineCount(data) < 3)
        usleep(2000);
    host_.WithLock([&] { host_.FaultsOf(stage).noAnswer = 1000000; });
    usleep(1500 * 1000);  // the run is waiting for the silent controller
    const auto start = std::chrono::steady_clock::now();
    ::kill(c.pid, SIGINT);
    const std::string output = ReadUntil(c, "\x01");
    EXPECT_EQ(WaitFor(c), kExitCancelled) << output;
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 15.0) << output;
    EXPECT_NE(output.find("stopped by Ctrl+C"), std::string::npos) << output;
    EXPECT_NE(Cp932ToUtf8(Slurp(data)).find("\r\n\r\n\"測定開始時刻\",\""), std::string::npos);
    EXPECT_EQ(pv_->Received().back(), "L:E");
}

// Ctrl+C while the instruments are being tested: the run does not begin.
TEST_F(HeadlessOnBench, StopBeforeTheRunBeginsMeasuresNothing) {
    host_.WithLock([this] { host_.FaultsOf(meterPath_).noAnswer = 1000; });
    const std::string data = Path("run.ovd");
    Child c = Spawn({"--run", Path("bench.orv"), "--data", data},
                    {"ORV_COM5=" + ComPathOf(5), "ORV_COM6=" + ComPathOf(6)});
    ASSERT_GT(c.pid, 0);
    std::string output = ReadUntil(c, "connecting...");
    ::kill(c.pid, SIGINT);
    output += ReadUntil(c, "\x01");
    EXPECT_EQ(WaitFor(c), kExitCancelled) << output;
    EXPECT_NE(output.find("before the run began; nothing was measured"), std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(data));
}

// ---- signals during the other plans, ORV3T as its own process ----

// The three stop signals and what ORV3T answers to each.
struct StopSignal {
    int number;
    int exitCode;
    const char* said;
};
const StopSignal kStopSignals[] = {{SIGINT, kExitCancelled, "stopped by Ctrl+C after"},
                                   {SIGTERM, kExitTerminated, "stopped by SIGTERM after"},
                                   {SIGHUP, kExitHangUp, "stopped by SIGHUP after"}};

bool HasFooter(const std::string& path) {
    return Cp932ToUtf8(Slurp(path)).find("\r\n\r\n\"測定開始時刻\",\"") != std::string::npos;
}

// A fly scan by ORV3T as its own process: a PV-520 on a pseudo-terminal whose
// trigger pulses sample an AV-880 served on a socket. The program runs from a
// folder of the test (a link to it), which is its base folder: the raw file
// lands there. Rows of 32768 samples make every row a block of its own.
class FlyChildRun : public TempDirTest {
  protected:
    static constexpr int32_t kSamples = 32768, kRows = 4;
    void SetUp() override {
        TempDirTest::SetUp();
        std::string err;
        ASSERT_TRUE(
            sim::LoadBenchText("pv520 baud=115200 latency_ms=1 com=5\n", host_, bench_, err))
            << err;
        usb_->AddAV880(0);
        sim::CoupleUsbBench(bench_, *usb_, false);
        server_ = std::make_unique<usb::UsbSocketServer>(usb_, Path("usb.sock"));
        ASSERT_TRUE(server_->Start(err)) << err;
        host_.Start();
        for (const auto& b : bench_) {
            SetComDevicePath(b.com, b.devicePath);
            pv_ = std::dynamic_pointer_cast<sim::SimPV120>(b.instrument);
            comPath_ = b.devicePath;
        }
        ASSERT_TRUE(pv_);
        std::error_code ec;
        std::filesystem::create_hard_link(ORV3T_EXE, Path("ORV3T"), ec);
        if (ec) std::filesystem::copy_file(ORV3T_EXE, Path("ORV3T"));
        std::filesystem::copy_file(ORV_SHIPPED_STAGE_INI, Path("Stage.ini"));
        // The set-up, written by the program's own classes.
        ScriptedUi ui;
        IUiServices* old = SetUi(&ui);
        {
            CSystem sys;
            auto ctlDev = CDevices::CreateDeviceObject("CPV520");
            auto unitDev = CDevices::CreateDeviceObject("CAV88");
            sys.Devices().AddDevice(ctlDev);
            sys.Devices().AddDevice(unitDev);
            auto* ctl = dynamic_cast<CPV520*>(ctlDev.get());
            ctl->SetPortNumber(5);
            ctl->SetCommParam(115200, 8, 1, "N", 0);
            for (int n = 1; n <= 2; ++n) {
                ctl->Axes(n)->SetStepPerPulse(0.001);
                ctl->Axes(n)->SetUnit("mm");
                ctl->Axes(n)->SetSpeedLevelData(5, 2000, 40000, 20);
            }
            sys.SetCurrentPlanByClassName("CPlanXYAD");
            auto* p = dynamic_cast<CPlanXYAD*>(sys.GetCurrentPlan().get());
            p->SetST(std::dynamic_pointer_cast<IStageController>(ctlDev));
            p->SetMT(std::dynamic_pointer_cast<IMeter>(unitDev));
            p->SetRange(0, (kSamples - 1) * 0.001);
            p->SetPitch(0, 0.001);
            p->SetRange(1, (kRows - 1) * 0.1);
            p->SetPitch(1, 0.1);
            p->SetMeasureSpeed(40);
            p->SetMeasureDir(1);
            p->SetDataFileName(Path("fly.ovd"));
            ASSERT_TRUE(sys.SaveToFile(Path("fly.orv"))) << sys.ErrMsg();
        }
        SetUi(old);
    }
    void TearDown() override {
        host_.Stop();
        server_.reset();
        SetComDevicePath(5, "");
        TempDirTest::TearDown();
    }

    sim::SimHost host_;
    std::vector<sim::BenchInstrument> bench_;
    std::shared_ptr<sim::SimUsbBench> usb_ = std::make_shared<sim::SimUsbBench>();
    std::unique_ptr<usb::UsbSocketServer> server_;
    std::shared_ptr<sim::SimPV120> pv_;
    std::string comPath_;
};

// A stop signal in the middle of a fly scan: the rows of every block written
// before it stay in the raw file, which gets its footer; the data file is not
// made; the stage stops and goes back to its start; and the re-output makes
// the data file of those rows afterwards.
TEST_F(FlyChildRun, SignalsKeepTheBlocksWrittenAndReturnTheStage) {
    const std::string raw = Path("~OrvRawData.ovd"), data = Path("fly.ovd");
    for (const auto& sig : kStopSignals) {
        SCOPED_TRACE(sig.said);
        std::filesystem::remove(raw);
        std::filesystem::remove(data);
        Child c = Spawn({"--run", Path("fly.orv")},
                        {"ORV_COM5=" + comPath_, "ORV_USB_SIM=" + server_->Path()}, Path("ORV3T"));
        ASSERT_GT(c.pid, 0);
        while (DataLineCount(raw) < kSamples && ::waitpid(c.pid, nullptr, WNOHANG) == 0)
            usleep(5000);
        ::kill(c.pid, sig.number);
        const std::string output = ReadUntil(c, "\x01");
        EXPECT_EQ(WaitFor(c), sig.exitCode) << output;
        EXPECT_NE(output.find(sig.said), std::string::npos) << output;
        EXPECT_NE(output.find(" rows, "), std::string::npos) << output;
        EXPECT_EQ(output.find("points"), std::string::npos) << output;
        const size_t lines = DataLineCount(raw);
        EXPECT_GE(lines, static_cast<size_t>(kSamples));
        EXPECT_LT(lines, static_cast<size_t>(kSamples) * kRows);
        EXPECT_EQ(lines % kSamples, 0u) << "whole blocks only";
        EXPECT_TRUE(HasFooter(raw));
        EXPECT_FALSE(std::filesystem::exists(data));
        EXPECT_EQ(pv_->Position(1), 0);
        EXPECT_EQ(pv_->Position(2), 0);

        // The re-output, in this process, from the program's folder.
        ScriptedUi ui;
        IUiServices* old = SetUi(&ui);
        usb::SetInProcessUsbPort(usb_);
        const std::string oldBase = gBasePath;
        gBasePath = dir_.string();
        {
            CSystem sys;
            ASSERT_TRUE(sys.LoadFromFile(Path("fly.orv"))) << sys.ErrMsg();
            auto* plan = dynamic_cast<CPlanXYAD*>(sys.GetCurrentPlan().get());
            ASSERT_TRUE(plan);
            std::string msg;
            auto* unit = dynamic_cast<CAV88*>(plan->Meters(Variant(int32_t{0})));
            ASSERT_TRUE(unit && unit->ConnectTest(msg)) << unit->ErrMsg();
            EXPECT_TRUE(plan->DataReOutput()) << plan->ErrMsg();
        }
        gBasePath = oldBase;
        usb::SetInProcessUsbPort(nullptr);
        SetUi(old);
        EXPECT_EQ(DataLineCount(data), lines);
        CDataFile back;
        ASSERT_TRUE(back.ReadHeader(data)) << back.ErrMsg();
        EXPECT_EQ(back.XPoint(), kSamples);
        EXPECT_EQ(static_cast<size_t>(back.YPoint()) * kSamples, lines);
    }
}

// A spreadsheet-instructed run by ORV3T as its own process, on the PV-120 and
// meter bench: an instruction book of 60 rows along X.
class InstructedChildRun : public HeadlessOnBench {
  protected:
    static constexpr int kRows = 60;
    void SetUp() override {
        HeadlessOnBench::SetUp();
        auto wb = xl::Application::Attach()->Workbooks().Add();
        auto ws = wb->Worksheets(1);
        ws->SetName("座標指示");
        ws->SetCell(1, 1, std::string("X"));
        ws->SetCell(1, 2, std::string("Y"));
        ws->SetCell(1, 3, std::string("計測"));
        for (int r = 0; r < kRows; ++r) {
            ws->SetCell(r + 2, 1, 0.01 * r);
            ws->SetCell(r + 2, 2, 0.0);
        }
        wb->SaveAs(Path("siji.xlsx"));
        wb->Close();
        ScriptedUi ui;
        IUiServices* old = SetUi(&ui);
        {
            CSystem sys;
            ASSERT_TRUE(sys.LoadFromFile(Path("bench.orv"))) << sys.ErrMsg();
            auto meter =
                std::dynamic_pointer_cast<IMeter>(sys.Devices().GetDevice(std::string("Dev2")));
            ASSERT_TRUE(meter);
            sys.SetCurrentPlanByClassName("CPlanExcel");
            auto* p = dynamic_cast<CPlanExcel*>(sys.GetCurrentPlan().get());
            p->MetersAdd(meter);
            p->SetAxesCount(2);
            ASSERT_TRUE(p->SetAxisTargetById(0, "Dev1->1"));
            ASSERT_TRUE(p->SetAxisTargetById(1, "Dev1->2"));
            p->SetSijiFileName(Path("siji.xlsx"));
            p->SetDataFileName(Path("named.ovd"));
            ASSERT_TRUE(sys.SaveToFile(Path("instructed.orv"))) << sys.ErrMsg();
        }
        SetUi(old);
    }
    // Rows of the result sheet that hold a reading (third column, from row 2).
    static int ResultRows(const std::string& book) {
        auto wb = xl::Application::Attach()->Workbooks().Open(book);
        if (!wb) return -1;
        auto ws = wb->Worksheets("測定結果");
        int n = 0;
        while (ws && !ws->GetText(n + 2, 3).empty())
            ++n;
        wb->Close();
        return n;
    }
};

// A stop signal in the middle of an instructed run: the rows measured before
// it stay in the data file (closed with its footer) and in the saved
// workbook, and the stage goes back to its start.
TEST_F(InstructedChildRun, SignalsKeepTheRowsMeasured) {
    // A book name of its own: the in-process runs before keep theirs open.
    const std::string data = Path("stopped.ovd"), book = Path("stopped.xlsx");
    for (const auto& sig : kStopSignals) {
        SCOPED_TRACE(sig.said);
        std::filesystem::remove(data);
        std::filesystem::remove(book);
        Child c = Spawn({"--run", Path("instructed.orv"), "--data", data, "--workbook", book},
                        {"ORV_COM5=" + ComPathOf(5), "ORV_COM6=" + ComPathOf(6)});
        ASSERT_GT(c.pid, 0);
        while (DataLineCount(data) < 3 && ::waitpid(c.pid, nullptr, WNOHANG) == 0)
            usleep(2000);
        ::kill(c.pid, sig.number);
        const std::string output = ReadUntil(c, "\x01");
        EXPECT_EQ(WaitFor(c), sig.exitCode) << output;
        EXPECT_NE(output.find(sig.said), std::string::npos) << output;
        const size_t lines = DataLineCount(data);
        EXPECT_GE(lines, 3u);
        EXPECT_LT(lines, static_cast<size_t>(kRows));
        EXPECT_TRUE(HasFooter(data));
        EXPECT_EQ(ResultRows(book), static_cast<int>(lines));
        EXPECT_EQ(pv_->Position(1), 0);
        EXPECT_EQ(pv_->Position(2), 0);
    }
}

}  // namespace

// ---- the NeXus file made from the data file after a completed run ----

Options NexusRun(const std::string& setup, const std::string& data, const std::string& nexus) {
    Options opt;
    opt.mode = Options::Mode::Run;
    opt.setup = setup;
    opt.data = data;
    opt.nexus = nexus;
    return opt;
}

TEST_F(HeadlessOnBench, NexusFileOfAGridReadsInH5py) {
    const std::string data = Path("run.ovd"), nexus = Path("run.nxs");
    std::ostringstream out, err;
    ASSERT_EQ(RunMeasurement(NexusRun(Path("bench.orv"), data, nexus), out, err), kExitOk)
        << err.str();
    EXPECT_NE(out.str().find("NeXus:     " + nexus + "\n"), std::string::npos) << out.str();
    ORV_EXPECT_H5PY_READS(nexus, data, "--classes", "CPV120,CMeterRS", "--setup",
                          Path("bench.orv"));
}

// The run stands, its data file is whole; only the NeXus file is missing,
// which the exit code and the message tell.
TEST_F(HeadlessOnBench, NexusThatCannotBeWrittenGetsItsOwnExitCode) {
    const std::string data = Path("run.ovd"), nexus = Path("no/such/folder/run.nxs");
    std::ostringstream out, err;
    EXPECT_EQ(RunMeasurement(NexusRun(Path("bench.orv"), data, nexus), out, err),
              kExitNexusNotSaved);
    EXPECT_EQ(DataLineCount(data), 25u);
    EXPECT_TRUE(HasFooter(data));
    EXPECT_NE(err.str().find("the NeXus file was not written: " + nexus), std::string::npos)
        << err.str();
    EXPECT_FALSE(std::filesystem::exists(Path("no")));
}

TEST_F(InstructedChildRun, NexusFileHoldsOneRowPerOutput) {
    const std::string data = Path("rows.ovd"), nexus = Path("rows.nxs");
    std::ostringstream out, err;
    ASSERT_EQ(RunMeasurement(NexusRun(Path("instructed.orv"), data, nexus), out, err), kExitOk)
        << err.str();
    EXPECT_EQ(DataLineCount(data), static_cast<size_t>(kRows));
    ORV_EXPECT_H5PY_READS(nexus, data, "--classes", "CPV120,CMeterRS");
}
