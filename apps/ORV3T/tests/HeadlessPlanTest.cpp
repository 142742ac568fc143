// A headless run of a plan on stand-in devices: the checks before the start,
// signals during the run, the workbook's own exit code, a run's memory.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CAV88.h"
#include "CPV520.h"
#include "CPlanExcel.h"
#include "CPlanManual.h"
#include "CPlanXY.h"
#include "CPlanXYAD.h"
#include "CSystem.h"
#include "FakeStage.h"
#include "Globals.h"
#include "Headless.h"
#include "PlanStart.h"
#include "Record.h"
#include "TempDir.h"
#include "UiServices.h"
#include "Workbook.h"

using namespace orv;
using namespace orv::headless;
using orv::test::FakeController;
using orv::test::FakeMeter;
using orv::test::TempDir;

namespace {

// An instruction book of one axis column and the row command column: rows
// at 1 and 2, the second with the given row command.
void MakeInstructionBook(const std::string& path, const std::string& command) {
    auto wb = xl::Application::Attach()->Workbooks().Add();
    auto ws = wb->Worksheets(1);
    ws->SetName("座標指示");
    ws->SetCell(1, 1, std::string("X"));
    ws->SetCell(1, 2, std::string("計測"));
    ws->SetCell(2, 1, 1.0);
    ws->SetCell(3, 1, 2.0);
    if (!command.empty()) ws->SetCell(3, 2, command);
    wb->SaveAs(path);
    wb->Close();
}

class HeadlessPlan : public ::testing::Test {
  protected:
    void SetUp() override {
        gCancelRequested = false;
        sys_ = std::make_unique<CSystem>();
        ctl_ = std::make_shared<FakeController>("");
        meter_ = std::make_shared<FakeMeter>("");
        sys_->Devices().AddDevice(ctl_);
        sys_->Devices().AddDevice(meter_);
        ctl_->axis1_.position_ = 700;
        ctl_->axis2_.position_ = -30;
        plan_.SetMT(meter_);
        plan_.SetAxis(0, std::shared_ptr<IAxis>(ctl_, &ctl_->axis1_));
        plan_.SetAxis(1, std::shared_ptr<IAxis>(ctl_, &ctl_->axis2_));
        plan_.SetRange(0, 2);
        plan_.SetPitch(0, 1);
        plan_.SetRange(1, 1);
        plan_.SetPitch(1, 1);
        data_ = dir_ / "run.ovd";
        std::filesystem::remove(data_);
        plan_.SetDataFileName(data_);
    }
    void TearDown() override {
        plan_.SetMT(nullptr);
        plan_.SetAxis(0, nullptr);
        plan_.SetAxis(1, nullptr);
        sys_.reset();
        gCancelRequested = false;
    }
    int Run(Options opt = {}) {
        opt.mode = Options::Mode::Run;
        std::ostringstream out, err;
        const int rc = RunPlan(*sys_, plan_, opt, out, err);
        out_ = out.str();
        err_ = err.str();
        return rc;
    }
    // Data lines: those that begin with a number.
    size_t DataLines() const {
        std::ifstream in(data_);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line))
            if (!line.empty() && (line[0] == '-' || (line[0] >= '0' && line[0] <= '9'))) ++n;
        return n;
    }
    bool HasFooter() const {
        const std::string text = ReadWholeFile(data_);
        return text.find("\r\n\r\n\"") != std::string::npos &&
               text.rfind("\r\n") == text.size() - 2;
    }
    void ExpectAtStart() const {
        EXPECT_EQ(ctl_->axis1_.position_, 700);
        EXPECT_EQ(ctl_->axis2_.position_, -30);
    }

    TempDir dir_;
    std::unique_ptr<CSystem> sys_;
    std::shared_ptr<FakeController> ctl_;
    std::shared_ptr<FakeMeter> meter_;
    CPlanXY plan_;
    std::string data_;
    std::string out_, err_;
};

TEST_F(HeadlessPlan, CompletedRunCountsTheGridsPoints) {
    plan_.SetRange(0, 2.5);  // asked about in the window; run as it is here
    StartIssue issue;
    ASSERT_FALSE(plan_.CheckStart(issue));
    issue.accept();
    EXPECT_EQ(Run(), kExitOk) << err_;
    EXPECT_NE(out_.find("completed: 6 / 6 points"), std::string::npos) << out_;
    EXPECT_EQ(DataLines(), 6u);
    ExpectAtStart();
}

// With nobody to answer, what the plan window would ask or refuse stops the
// start, with its text and the value the window would propose; no device is
// touched and no file written.
TEST_F(HeadlessPlan, SetUpsTheWindowWouldQuestionAreRefused) {
    struct Case {
        const char* name;
        std::function<void(CPlanXY&)> arm;
        const char* text;
        const char* proposal;
    } cases[] = {
        {"range not whole pitches",
         [](CPlanXY& p) {
             p.SetRange(0, 1);
             p.SetPitch(0, 0.3);
         },
         "測定範囲が測定ピッチで割り切れません。", "X軸 測定範囲 0.9"},
        {"pitch not whole pulses",
         [](CPlanXY& p) {
             p.SetRange(0, 0.003);
             p.SetPitch(0, 0.0015);
         },
         "X軸 の測定ﾋﾟｯﾁ： 0.0015", "0.002"},
        {"offset not whole pulses", [](CPlanXY& p) { p.SetOffset(1, -0.0005); },
         "Y軸 のオフセット値： -0.0005", "0"},
        {"range below pitch", [](CPlanXY& p) { p.SetRange(1, 0.5); },
         "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arm(plan_);
        EXPECT_EQ(Run(), kExitRefused) << err_;
        EXPECT_NE(err_.find(c.text), std::string::npos) << err_;
        if (c.proposal) {
            EXPECT_NE(err_.find(std::string("would propose: ") + c.proposal), std::string::npos)
                << err_;
        }
        EXPECT_EQ(meter_->getDataCalls_, 0);
        EXPECT_FALSE(std::filesystem::exists(data_));
        EXPECT_EQ(err_.find("connecting"), std::string::npos);
        TearDown();
    }
}

TEST_F(HeadlessPlan, ExistingDataFileIsReplacedOnlyWhenAllowed) {
    std::ofstream(data_) << "earlier run";
    EXPECT_EQ(Run(), kExitRefused);
    EXPECT_NE(err_.find("測定結果ファイルは既に存在します。"), std::string::npos) << err_;
    EXPECT_NE(err_.find("--overwrite"), std::string::npos) << err_;
    EXPECT_EQ(ReadWholeFile(data_), "earlier run");

    Options opt;
    opt.overwrite = true;
    EXPECT_EQ(Run(opt), kExitOk) << err_;
    EXPECT_EQ(DataLines(), 6u);
}

// The instructed plan goes through the same checks: an earlier run's data
// file is kept without --overwrite, and a row that would wait for an OK that
// nobody can give is refused before the start, naming its cell. Nothing is
// connected or moved.
TEST_F(HeadlessPlan, InstructedSetUpsTheWindowWouldQuestionAreRefused) {
    struct Case {
        const char* name;
        const char* command;  // the row command of the second row
        bool earlierFile;
        const char* said;
    } cases[] = {
        {"existing data file", "", true, "測定結果ファイルは既に存在します。"},
        {"a row waiting for OK", "W1,MSG(\"OK?\")", false, "指示シート「座標指示」の 3 行 B 列"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeInstructionBook(dir_ / "siji.xlsx", c.command);
        std::filesystem::remove(data_);
        if (c.earlierFile) std::ofstream(data_) << "earlier run";

        CPlanExcel plan;
        plan.MetersAdd(meter_);
        plan.SetAxesCount(1);
        plan.SetSijiFileName(dir_ / "siji.xlsx");
        plan.SetDataFileName(data_);
        Options opt;
        opt.mode = Options::Mode::Run;
        std::ostringstream out, err;
        EXPECT_EQ(RunPlan(*sys_, plan, opt, out, err), kExitRefused) << err.str();
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("connecting"), std::string::npos) << err.str();
        if (c.earlierFile) {
            EXPECT_EQ(ReadWholeFile(data_), "earlier run");
        }
        EXPECT_EQ(meter_->getDataCalls_, 0);
    }
    if (auto app = xl::Application::Running()) app->Quit();
}

// Each plan's set-up that its window would question goes through the one
// frame of start checks: the window asks with the plan's text (Yes takes the
// proposal), ORV3T --run refuses with the same text and the value the window
// would propose (exit 4), before anything is connected. What needs an
// operator while it runs is no question for the window and a refusal without
// one.
TEST_F(HeadlessPlan, EveryPlanIsQuestionedInTheWindowAndRefusedInRunAlike) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<IPlan>()> make;
        const char* text;      // the finding's text (its start)
        const char* proposal;  // what --run says the window would propose
        bool windowAsks;
    };
    const std::string book = dir_ / "siji.xlsx";
    const Case cases[] = {
        {"index plan: a range of 2.5 pitches",
         [&] {
             auto p = std::make_unique<CPlanXY>();
             p->SetMT(meter_);
             p->SetAxis(0, std::shared_ptr<IAxis>(ctl_, &ctl_->axis1_));
             p->SetRange(0, 2.5);
             p->SetPitch(0, 1);
             return p;
         },
         "測定範囲が測定ピッチで割り切れません。", "X軸 測定範囲 2", true},
        {"fly scan: a trigger pitch of 80.5 pulses",
         [] {
             auto st = std::make_shared<CPV520>();
             auto p = std::make_unique<CPlanXYAD>();
             p->SetST(st);
             p->SetMT(std::make_shared<CAV88>());
             p->SetDriveType(2);
             st->Axes(1)->SetStepPerPulse(0.001);
             p->SetRange(0, 0.162);
             p->SetPitch(0, 0.0805);
             p->SetMeasureSpeed(10);
             p->SetDataFileName("fly.ovd");
             return p;
         },
         "X軸 の測定ﾋﾟｯﾁ： 0.0805", "0.081", true},
        {"instructed plan: a row waiting for OK",
         [&] {
             MakeInstructionBook(book, "MSG(\"OK?\")");
             auto p = std::make_unique<CPlanExcel>();
             p->MetersAdd(meter_);
             p->SetAxesCount(1);
             p->SetSijiFileName(book);
             p->SetDataFileName(data_);
             return p;
         },
         "次の行の MSG は操作者が OK を押すまで待ちます。", "", false},
        {"manual plan: rows taken on the operator's word",
         [&] {
             auto p = std::make_unique<CPlanManual>();
             p->MetersAdd(meter_);
             p->AxesAdd(std::shared_ptr<IAxis>(ctl_, &ctl_->axis1_));
             p->SetExcelFileName("<新規ブック>");
             return p;
         },
         "マニュアル・ポジション計測は操作者が行ごとに取り込みを指示します。", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ORV3T --run.
        auto runPlan = c.make();
        Options opt;
        opt.mode = Options::Mode::Run;
        std::ostringstream out, err;
        EXPECT_EQ(RunPlan(*sys_, *runPlan, opt, out, err), kExitRefused) << err.str();
        EXPECT_NE(err.str().find(std::string("refused before the start:\n    ") + c.text),
                  std::string::npos)
            << err.str();
        if (*c.proposal) {
            EXPECT_NE(err.str().find(std::string("would propose: ") + c.proposal),
                      std::string::npos)
                << err.str();
        }
        EXPECT_EQ(err.str().find("connecting"), std::string::npos) << err.str();
        EXPECT_EQ(meter_->getDataCalls_, 0);

        // The window: the operator answers Yes.
        ScriptedUi window;
        IUiServices* old = SetUi(&window);
        window.answers = {MsgResult::Yes};
        auto windowPlan = c.make();
        StartIssue stop;
        EXPECT_TRUE(ResolveStart(*windowPlan, {}, stop)) << stop.text;
        ASSERT_EQ(window.shown.size(), c.windowAsks ? 1u : 0u);
        if (c.windowAsks) {
            EXPECT_EQ(window.shown[0].text.rfind(c.text, 0), 0u) << window.shown[0].text;
        }
        SetUi(old);
    }
    if (auto app = xl::Application::Running()) app->Quit();
}

// File names in a set-up count from the set-up's folder, whatever the
// working directory: the data file of a run, and an instruction workbook.
TEST_F(HeadlessPlan, NamesInTheSetUpCountFromItsFolder) {
    const std::string folder = dir_ / "setups";
    std::filesystem::create_directories(folder + "/out");
    ASSERT_EQ(gobjSystem, sys_.get());
    ASSERT_TRUE(sys_->SaveToFile(folder + "/run.orv")) << sys_->ErrMsg();
    plan_.SetDataFileName("out/run.ovd");
    EXPECT_EQ(Run(), kExitOk) << err_;
    EXPECT_TRUE(std::filesystem::exists(folder + "/out/run.ovd"));
    EXPECT_FALSE(std::filesystem::exists("out/run.ovd"));
    EXPECT_NE(out_.find("data file: " + folder + "/out/run.ovd"), std::string::npos) << out_;

    // The instructed plan finds its book beside the set-up, and the earlier
    // data file there.
    MakeInstructionBook(folder + "/siji.xlsx", "");
    CPlanExcel instructed;
    instructed.MetersAdd(meter_);
    instructed.SetAxesCount(1);
    instructed.SetSijiFileName("siji.xlsx");
    instructed.SetDataFileName("out/run.ovd");
    Options opt;
    opt.mode = Options::Mode::Run;
    std::ostringstream out, err;
    EXPECT_EQ(RunPlan(*sys_, instructed, opt, out, err), kExitRefused) << err.str();
    EXPECT_NE(
        err.str().find("測定結果ファイルは既に存在します。\n    [ " + folder + "/out/run.ovd ]"),
        std::string::npos)
        << err.str();
    if (auto app = xl::Application::Running()) app->Quit();
}

// Every stop signal stops the run as the stop button does (back to the
// start, the footer written), each with its own exit code.
TEST_F(HeadlessPlan, StopSignalsEachWithItsExitCode) {
    struct Case {
        int sig;
        int rc;
        const char* name;
    } cases[] = {{SIGINT, kExitCancelled, "Ctrl+C"},
                 {SIGTERM, kExitTerminated, "SIGTERM"},
                 {SIGHUP, kExitHangUp, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        meter_->reading = [this, sig = c.sig] {
            if (meter_->getDataCalls_ == 3) ::raise(sig);
            return std::string("1");
        };
        EXPECT_EQ(Run(), c.rc) << err_;
        EXPECT_NE(err_.find(std::string("stopped by ") + c.name), std::string::npos) << err_;
        EXPECT_NE(err_.find("the stage is back at its start"), std::string::npos) << err_;
        EXPECT_EQ(DataLines(), 2u);  // the point read while stopping is not written
        EXPECT_TRUE(HasFooter());
        ExpectAtStart();
        TearDown();
    }
}

// A second Ctrl+C while the stage goes back gives the return up and says so.
TEST_F(HeadlessPlan, SecondStopDuringTheReturnIsReported) {
    bool stopped = false, second = false;
    meter_->reading = [&] {
        if (meter_->getDataCalls_ == 2) {
            ::raise(SIGINT);
            stopped = true;
        }
        return std::string("1");
    };
    ctl_->axis1_.beforeMove = [&] {
        if (stopped && !second) {  // the first move after the stop is the return
            second = true;
            ::raise(SIGINT);
            ctl_->axis1_.failMoveAt_ = 1;  // the controller's wait gives up on it
        }
    };
    EXPECT_EQ(Run(), kExitCancelled) << err_;
    EXPECT_NE(err_.find("the return to the start was given up"), std::string::npos) << err_;
    EXPECT_TRUE(HasFooter());
}

TEST_F(HeadlessPlan, WorkbookThatCannotBeSavedHasItsOwnExitCode) {
    Options opt;
    opt.workbook = dir_ / "no-such-folder/result.xlsx";
    EXPECT_EQ(Run(opt), kExitWorkbookNotSaved) << err_;
    EXPECT_NE(err_.find("the workbook was not saved"), std::string::npos) << err_;
    EXPECT_EQ(DataLines(), 6u);
    EXPECT_TRUE(HasFooter());
}

// Nothing is kept per point: a long run's memory does not grow with it.
TEST_F(HeadlessPlan, MemoryStaysFlatOverALongRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif
    plan_.SetAxis(1, nullptr);
    plan_.SetRange(0, 60);
    plan_.SetPitch(0, 0.001);  // 60001 points
    size_t early = 0, late = 0;
    meter_->reading = [&] {
        if (meter_->getDataCalls_ == 1000) early = mallinfo2().uordblks;
        if (meter_->getDataCalls_ == 60000) late = mallinfo2().uordblks;
        return std::string("1");
    };
    ASSERT_EQ(Run(), kExitOk) << err_;
    ASSERT_GT(early, 0u);
    EXPECT_LT(late, early + 512 * 1024) << "grew by " << (late - early) << " bytes";
}

}  // namespace
