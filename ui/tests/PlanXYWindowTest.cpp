// The index plan window on the simulated bench: a PV-120 and an RS-232C meter
// on pseudo-terminals. The grid is set up through the window's controls,
// started with F5, stopped half-way, refused when not ready, and the window
// asks before it closes with unsaved settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>

#include "../../plans/tests/ResultLines.h"
#include "Bench.h"
#include "CDevices.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "ModExcelDisplay.h"
#include "PlanClasses.h"
#include "PlanLivePlot.h"
#include "PlanWindows.h"
#include "Record.h"
#include "SerialBench.h"
#include "SimHost.h"
#include "SimPV120.h"
#include "TestApp.h"
#include "UiServices.h"
#include "Workbook.h"
#include "WorkbookWindow.h"
#include "frmCancel.h"
#include "frmMain.h"
#include "frmPlanXY.h"
#include "frmPlanXYDialogs.h"

using namespace orv;
using namespace orv::ui;
using orv::test::ReadLines;

namespace {

constexpr int32_t kStageCom = 5;
constexpr int32_t kMeterCom = 6;

class PlanXYWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
        std::string err;
        ASSERT_TRUE(serial_.Start(
            "pv120 baud=115200 latency_ms=1 com=5\n"
            "meterrs baud=115200 latency_ms=1 com=6 command=READ? prepare=INIT decimals=3 "
            "couple=5 spot_x=100 spot_y=-100 sigma=150 amplitude=1000 base=0 noise=0\n",
            err))
            << err;
        pv_ = serial_.Find<sim::SimPV120>();
        ASSERT_TRUE(pv_);
        sys_ = std::make_unique<CSystem>();
        auto ctlDev = test::AddBenchDevice(*sys_, "CPV120");
        auto meterDev = test::AddBenchDevice(*sys_, "CMeterRS");
        ctl_ = dynamic_cast<CPV120*>(ctlDev.get());
        test::SetUpBenchController(*ctl_, kStageCom, 2, 1000, 20000, 10);
        test::SetUpBenchMeter(*dynamic_cast<CMeterRS*>(meterDev.get()), kMeterCom, "INIT");
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());
        sys_->SetCurrentPlanByClassName("CPlanXY");
        plan_ = dynamic_cast<CPlanXY*>(sys_->GetCurrentPlan().get());
        ASSERT_NE(plan_, nullptr);

        dir_ = test::MakeTestFolder("orv-planwin");
        data_ = (dir_ / "grid.ovd").string();
        window_ = std::make_unique<frmPlanXY>();
        window_->SetObject(plan_);
        window_->Show(false);
    }
    void TearDown() override {
        window_.reset();
        sys_.reset();
        serial_.Stop();
        gCancelRequested = false;
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }
    void Type(QLineEdit* box, const QString& text) {
        box->setText(text);
        emit box->editingFinished();
    }
    // The 5 x 5 grid of 0.4 mm by 0.1 mm on both axes, with a data file,
    // set up as an operator does it.
    void SetUpGrid() {
        window_->cmbAxis(0)->setCurrentIndex(1);  // Dev1 axis 1
        window_->cmbAxis(1)->setCurrentIndex(2);  // Dev1 axis 2
        window_->cmbMT()->setCurrentIndex(0);
        for (int i = 0; i < 2; ++i) {
            Type(window_->txtRange(i), "0.4");
            Type(window_->txtPitch(i), "0.1");
        }
        EXPECT_FALSE(window_->cmdStart()->isEnabled());  // no output yet
        ui_.fileAnswers.push_back(data_);
        window_->findChild<QPushButton*>("cmdDataFileName")->click();
    }
    std::vector<std::string> DataLines() {
        const auto lines = ReadLines(data_);
        std::vector<std::string> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("\"X軸(", 0) != 0)
            ++i;
        for (++i; i < lines.size() && !lines[i].empty(); ++i)
            out.push_back(lines[i]);
        return out;
    }
    bool HasFooter() {
        const auto lines = ReadLines(data_);
        return lines.size() >= 4 && lines[lines.size() - 4].empty() &&
               lines.back().rfind("\"測定時間\",\"", 0) == 0;
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    test::SerialBench serial_;
    sim::SimHost& host_ = serial_.Host();
    std::shared_ptr<sim::SimPV120> pv_;
    std::unique_ptr<CSystem> sys_;
    CPV120* ctl_ = nullptr;
    CPlanXY* plan_ = nullptr;
    std::filesystem::path dir_;
    std::string data_;
    std::unique_ptr<frmPlanXY> window_;
};

TEST_F(PlanXYWindowTest, TheGridSetUpInTheWindowRunsWithF5AndWritesEveryPoint) {
    // Not ready: F5 does nothing, no run starts.
    QTest::keyClick(window_.get(), Qt::Key_F5);
    EXPECT_FALSE(ui_.lastWaitBox);
    EXPECT_FALSE(window_->cmdStart()->isEnabled());

    SetUpGrid();
    EXPECT_EQ(plan_->Axis(0), ctl_->Axes(1));
    EXPECT_EQ(plan_->Axis(1), ctl_->Axes(2));
    EXPECT_DOUBLE_EQ(plan_->Range(1), 0.4);
    EXPECT_DOUBLE_EQ(plan_->Pitch(0), 0.1);
    EXPECT_EQ(window_->lblPoint(0)->text(), "5");
    EXPECT_EQ(plan_->DataFileName(), data_);
    ASSERT_TRUE(window_->cmdStart()->isEnabled());
    // 25 points, each a move and a serial reading.
    EXPECT_GT(window_->EstimatedSeconds(), 0);
    EXPECT_TRUE(window_->lblEstimate()->text().contains("25"));

    QTest::keyClick(window_.get(), Qt::Key_F5);
    ASSERT_TRUE(ui_.lastWaitBox);
    EXPECT_TRUE(ui_.lastWaitBox->closed);
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;
    EXPECT_EQ(DataLines().size(), 25u);
    EXPECT_TRUE(HasFooter());
    EXPECT_TRUE(window_->isVisible());  // back after the run
    // The live plot got every point and draws them.
    ASSERT_NE(window_->Plot(), nullptr);
    EXPECT_EQ(window_->Plot()->PointCount(), 25);
    EXPECT_TRUE(window_->Plot()->isVisible());
    EXPECT_TRUE(WaitFor([&] { return window_->Plot()->Redraws() >= 1; }));
    EXPECT_EQ(pv_->Position(1), 0);
    EXPECT_EQ(pv_->Position(2), 0);
}

// The NeXus check box beside the outputs: ticked, it goes into the plan (and
// so into the set-up), and the run writes the .nxs beside the data file.
TEST_F(PlanXYWindowTest, TheNexusCheckBoxWritesTheFileBesideTheDataFile) {
    SetUpGrid();
    auto* box = window_->findChild<QCheckBox*>("chkNexus");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "NeXus (.nxs) も保存");
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(plan_->NexusOutput());
    QTest::keyClick(window_.get(), Qt::Key_F5);
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;
    EXPECT_EQ(DataLines().size(), 25u);
    EXPECT_GT(std::filesystem::file_size(dir_ / "grid.nxs"), 0u);
    EXPECT_EQ(plan_->LastNexusError(), "");
    box->click();
    EXPECT_FALSE(plan_->NexusOutput());
}

TEST_F(PlanXYWindowTest, ARunStoppedHalfWayKeepsWhatWasMeasuredAndSaysNothing) {
    SetUpGrid();
    ui_.onDoEvents = [this] {
        if (ui_.lastWaitBox && ui_.lastWaitBox->statuses.size() >= 7) gCancelRequested = true;
    };
    ASSERT_TRUE(window_->cmdStart_Click());
    ui_.onDoEvents = nullptr;
    EXPECT_TRUE(plan_->LastRunCancelled());
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_EQ(DataLines().size(), 7u);
    EXPECT_TRUE(HasFooter());
}

TEST_F(PlanXYWindowTest, AFailedRunShowsItsReasonAndLeavesTheMeasuredLines) {
    SetUpGrid();
    // The meter's line goes dead after a few points.
    ui_.onDoEvents = [this] {
        if (ui_.lastWaitBox && ui_.lastWaitBox->statuses.size() >= 4) {
            SetComDevicePath(kMeterCom, "");
            host_.Stop();
        }
    };
    ASSERT_TRUE(window_->cmdStart_Click());
    ui_.onDoEvents = nullptr;
    EXPECT_FALSE(plan_->LastRunCancelled());
    ASSERT_FALSE(ui_.shown.empty());
    EXPECT_EQ(ui_.shown.back().text, plan_->ErrMsg());
    EXPECT_EQ(ui_.shown.back().icon, MsgIcon::Warning);
    EXPECT_GE(DataLines().size(), 4u);
    EXPECT_LT(DataLines().size(), 25u);
}

TEST_F(PlanXYWindowTest, ARangeThatIsNoWholeNumberOfPitchesIsReplacedOnYes) {
    SetUpGrid();
    Type(window_->txtRange(0), "0.5");
    Type(window_->txtPitch(0), "0.3");
    ui_.answers.push_back(MsgResult::Yes);
    ui_.onDoEvents = [] { gCancelRequested = true; };  // the run itself is not the point
    window_->cmdStart_Click();
    ui_.onDoEvents = nullptr;
    ASSERT_FALSE(ui_.shown.empty());
    EXPECT_EQ(ui_.shown[0].text.rfind("測定範囲が測定ピッチで割り切れません。", 0), 0u);
    EXPECT_NE(ui_.shown[0].text.find("測定範囲：0.6"), std::string::npos) << ui_.shown[0].text;
    EXPECT_DOUBLE_EQ(plan_->Range(0), 0.6);
    EXPECT_EQ(window_->txtRange(0)->text(), "0.6");
    EXPECT_EQ(window_->lblPoint(0)->text(), "3");
}

TEST_F(PlanXYWindowTest, ARangeOffTheStepIsAskedAboutWhenItsBoxIsLeft) {
    SetUpGrid();
    ui_.answers.push_back(MsgResult::Yes);
    Type(window_->txtRange(0), "0.4005");
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text.rfind("X軸 の測定範囲： 0.4005\r\n", 0), 0u) << ui_.shown[0].text;
    EXPECT_DOUBLE_EQ(plan_->Range(0), 0.401);
    ui_.answers.push_back(MsgResult::No);
    Type(window_->txtPitch(1), "0.0505");
    EXPECT_DOUBLE_EQ(plan_->Pitch(1), 0.1);  // refused: the plan keeps its pitch
    EXPECT_EQ(window_->lblPoint(1)->text(), "");
}

// The question a box asks when it is left is the one ORV3T --run prints
// for the same value (the plan's start check), whatever way the number was
// typed, and Yes takes the value that check proposes.
TEST_F(PlanXYWindowTest, ALeftBoxAsksWhatTheStartCheckSaysForTheSameValue) {
    SetUpGrid();
    struct Case {
        const char* typed;
        double value;
    } cases[] = {
        {"0.4005", 0.4005}, {"0.40050", 0.4005}, {" 4.005e-1 ", 0.4005}, {"0.0015", 0.0015}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        plan_->SetRange(0, c.value);
        StartIssue issue;
        ASSERT_FALSE(plan_->CheckStart(issue));
        ASSERT_EQ(issue.kind, StartIssue::Kind::Question);
        plan_->SetRange(0, 0.4);
        ui_.shown.clear();
        ui_.answers = {MsgResult::Yes};
        Type(window_->txtRange(0), c.typed);
        ASSERT_EQ(ui_.shown.size(), 1u);
        EXPECT_EQ(ui_.shown[0].text, issue.text);
        EXPECT_EQ(window_->txtRange(0)->text().toStdString(), issue.proposal);
        double proposed = 0;
        ASSERT_TRUE(ParseNumber(issue.proposal, proposed));
        EXPECT_EQ(plan_->Range(0), proposed);  // the decimal value, as the box shows it
    }
}

TEST_F(PlanXYWindowTest, NoXAxisDisablesItsEntriesAndItsPanel) {
    SetUpGrid();
    window_->cmbAxis(0)->setCurrentIndex(0);  // "なし"
    EXPECT_EQ(plan_->Axis(0), nullptr);
    EXPECT_FALSE(window_->txtRange(0)->isEnabled());
    EXPECT_FALSE(window_->txtPitch(0)->isEnabled());
    EXPECT_FALSE(window_->findChild<QPushButton*>("cmdPositionToRange_0")->isEnabled());
    EXPECT_FALSE(window_->findChild<QWidget*>("cmdMoveF_0")->isEnabled());
    EXPECT_EQ(window_->lblPosition(0)->text(), "");
    EXPECT_FALSE(window_->cmdStart()->isEnabled());
}

TEST_F(PlanXYWindowTest, ThePositionBecomesTheRangeWithoutItsSign) {
    SetUpGrid();
    window_->lblPosition(0)->setText("-0.2");
    window_->findChild<QPushButton*>("cmdPositionToRange_0")->click();
    EXPECT_EQ(window_->txtRange(0)->text(), "0.2");
    EXPECT_DOUBLE_EQ(plan_->Range(0), 0.2);
}

TEST_F(PlanXYWindowTest, ClosingWithUnsavedSettingsAsksAndCancelKeepsTheWindow) {
    SetUpGrid();
    ASSERT_TRUE(sys_->IsDirty());
    ui_.answers.push_back(MsgResult::Cancel);
    window_->close();
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "設定内容が変更されています。保存しますか。");
    EXPECT_TRUE(window_->isVisible());
    ui_.answers.push_back(MsgResult::No);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
}

// The estimate shown before a start counts every move by its length, from
// the axis's speed table and the line timed at the connection test: on the
// bench it comes within a quarter of the time the run then takes. The moves
// are slow here (ramps of 0.1 s up to 500 pulses/s: about 0.5 s for a pitch,
// 0.9 s for a row back), so the run's time is the stage's, not the machine's,
// and a fixed figure per move misses it by half.
TEST_F(PlanXYWindowTest, TheEstimateComesNearTheTimeTheRunTakes) {
    for (int32_t n = 1; n <= 2; ++n)
        ctl_->Axes(n)->SetSpeedLevelData(5, 100, 500, 100);
    SetUpGrid();
    plan_->SetRange(0, 0.4);
    plan_->SetPitch(0, 0.2);  // 3 points a row
    plan_->SetRange(1, 0.2);
    plan_->SetPitch(1, 0.2);  // 2 rows
    window_->Show(false);
    ASSERT_TRUE(window_->cmdStart()->isEnabled());
    const double estimate = window_->EstimatedSeconds();
    ASSERT_GT(estimate, 0);
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(window_->cmdStart_Click());
    const double measured = took.elapsed() / 1000.0;
    for (const auto& m : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << m.text;
    EXPECT_EQ(DataLines().size(), 6u);
    // A busy machine only lengthens the run: the estimate may not pass the run's time by more
    // than a quarter, and only a gross shortfall is judged the other way.
    EXPECT_LE(estimate, 1.25 * measured) << "estimated " << estimate << " s";
    EXPECT_LE(measured, 3 * estimate) << "estimated " << estimate << " s";
}

// 計測 stays greyed out until the plan may start, and says why (tool tip and
// status line): before any connection test that one is wanted, then what the
// plan still lacks.
TEST_F(PlanXYWindowTest, TheStartButtonSaysWhyItIsGreyedOut) {
    SetUpGrid();
    auto meter = sys_->Devices().GetDevice("Dev2");
    ASSERT_TRUE(meter);
    const std::string connectFirst = "接続テストを行ってください。";
    struct Case {
        const char* what;
        bool output, controller, meter;  // a data file named; devices connected
        std::string says;                // empty: it may start
    };
    // Each case takes away one more thing from the one before.
    const Case cases[] = {
        {"ready", true, true, true, ""},
        {"no output", false, true, true,
         "Csvﾌｧｲﾙ保存かExcel表示か、いずれか一つは指定が必要です。"},
        {"meter not connected", true, true, false,
         "計測器 " + meter->Name() + " が接続されていません。" + connectFirst},
        {"nothing connected", true, false, false,
         "接続されている機器がありません。" + connectFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan_->SetDataFileName(c.output ? data_ : "");
        if (!c.meter) meter->Disconnect();
        if (!c.controller) ctl_->Disconnect();
        window_->Show(false);  // the window reads the plan and the devices again
        EXPECT_EQ(window_->cmdStart()->isEnabled(), c.says.empty());
        EXPECT_EQ(window_->cmdStart()->toolTip().toStdString(), c.says);
        EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), c.says);
    }
}

// Neither the wait box nor a plan window has a minimise control; minimised
// all the same (by a window manager's key or a task bar), each comes
// straight back, so that 計測中止 stays within reach during a run.
TEST_F(PlanXYWindowTest, TheWaitBoxAndThePlanWindowDoNotStayMinimised) {
    frmCancel box;
    box.show();
    for (QWidget* w : {static_cast<QWidget*>(&box), static_cast<QWidget*>(window_.get())}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        w->showMinimized();
        EXPECT_TRUE(WaitFor([&] { return !w->isMinimized(); }, 2000));
        EXPECT_TRUE(w->isVisible());
    }
}

// The result workbook of a run is saved, when asked for, beside the run's
// data file, not in the program's base folder.
TEST_F(PlanXYWindowTest, TheResultWorkbookIsSavedBesideTheDataFile) {
    ASSERT_NE(std::filesystem::path(gBasePath), dir_);
    SetUpGrid();
    plan_->SetExcelFileName(kNewBookMarker);
    ASSERT_TRUE(window_->cmdStart_Click());
    auto app = xl::Application::Running();
    ASSERT_TRUE(app);
    auto books = app->Workbooks().Items();
    ASSERT_FALSE(books.empty());
    auto book = books.back();
    EXPECT_FALSE(book->Saved());
    ui_.fileAnswers = {""};  // the dialog is only looked at
    EXPECT_FALSE(WorkbookWindow::SaveBook(*book, false));
    ASSERT_FALSE(ui_.dialogs.empty());
    EXPECT_EQ(ui_.dialogs.back().initialDir, dir_.string());
    app->Quit();
}

// Answers from its queue like ScriptedUi, but lets the window events run
// first, as the modal loop of a real question box does while it is open.
class ModalUi : public ScriptedUi {
  public:
    MsgResult MessageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                         const std::string& caption) override {
        QApplication::processEvents();
        return ScriptedUi::MessageBox(text, buttons, icon, caption);
    }
};

// The main window steps aside for the plan window and comes back, enabled
// and in its normal size, once the plan window is gone: whatever closed it,
// with the closing question answered 保存 or いいえ. After キャンセル the plan
// window stays and the main window stays aside.
TEST_F(PlanXYWindowTest, TheMainWindowComesBackWhenThePlanWindowIsGone) {
    window_.reset();
    RegisterPlanWindows();
    ModalUi modal;
    SetUi(&modal);
    frmMain main;
    main.show();
    const std::string setup = (dir_ / "saved.orv").string();
    struct Case {
        const char* closer;
        std::vector<MsgResult> answers;  // Cancel first: a second close answers No
    };
    const Case cases[] = {
        {"close button", {MsgResult::No}},
        {"close button", {MsgResult::Yes}},
        {"close button", {MsgResult::Cancel, MsgResult::No}},
        {"F6", {MsgResult::No}},
        {"F6", {MsgResult::Cancel, MsgResult::Yes}},
        {"menu", {MsgResult::Yes}},
        {"menu", {MsgResult::Cancel, MsgResult::No}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.closer) + " answered " +
                     std::to_string(static_cast<int>(c.answers.back())) + " after " +
                     std::to_string(c.answers.size() - 1) + " cancel");
        plan_->SetComment(c.closer);  // unsaved: the window asks before it closes
        main.findChild<QToolButton*>("cmdMeasure")->click();
        QPointer<frmPlanXY> planWindow;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<frmPlanXY*>(w); p && p->isVisible()) planWindow = p;
        ASSERT_NE(planWindow, nullptr);
        EXPECT_EQ(planWindow->mobjPlan, plan_);
        EXPECT_FALSE(main.isEnabled());
        EXPECT_TRUE(main.isMinimized());
        for (const MsgResult answer : c.answers) {
            modal.answers = {answer};
            modal.shown.clear();
            if (answer == MsgResult::Yes) modal.fileAnswers = {setup};
            const std::string closer = c.closer;
            if (closer == "F6") {
                QTest::keyClick(planWindow, Qt::Key_F6);
            } else if (closer == "menu") {
                planWindow->findChild<QAction*>("mnuFileClose")->trigger();
            } else {
                planWindow->close();
            }
            ASSERT_EQ(modal.shown.size(), 1u);
            EXPECT_EQ(modal.shown[0].text, "設定内容が変更されています。保存しますか。");
            if (answer == MsgResult::Cancel) {
                QTest::qWait(50);
                EXPECT_TRUE(planWindow && planWindow->isVisible());
                EXPECT_FALSE(main.isEnabled());
            }
        }
        EXPECT_TRUE(WaitFor([&] { return main.isEnabled() && !planWindow; }, 3000));
        EXPECT_FALSE(main.isMinimized());
        EXPECT_TRUE(main.isVisible());
        if (c.answers.back() == MsgResult::Yes) {
            EXPECT_EQ(sys_->CurrentFile(), setup);
            EXPECT_FALSE(sys_->IsDirty());
        }
    }
    SetUi(&ui_);
}

TEST_F(PlanXYWindowTest, OffsetsAndDisplayModeDialogsStoreIntoThePlan) {
    SetUpGrid();
    {
        frmPlanXYOption dlg(plan_, window_.get());
        dlg.show();
        dlg.txtOffset(0)->setText("-0.2");
        dlg.txtOffset(1)->setText("0.1");
        dlg.findChild<QPushButton*>("cmdSave")->click();
        EXPECT_DOUBLE_EQ(plan_->Offset(0), -0.2);
        EXPECT_DOUBLE_EQ(plan_->Offset(1), 0.1);
    }
    {
        frmPlanExcelDetail dlg(0, window_.get());
        dlg.show();
        dlg.optExcelDisplay(2)->click();
        dlg.findChild<QPushButton*>("cmdSave")->click();
        EXPECT_EQ(dlg.mExcelDisplayMode, 2);
    }
}

}  // namespace

namespace {

TEST(WaitBoxTimeLeft, FollowsTheTimeThePointsSoFarTook) {
    struct Case {
        int64_t elapsedMs;
        int32_t value, max;
        const char* text;
    };
    for (const Case c : {Case{10000, 0, 25, ""}, Case{10000, 5, 25, "残り 約 0:00:40"},
                         Case{3600000, 1, 3, "残り 約 2:00:00"}, Case{5000, 25, 25, ""},
                         Case{1000, 1, 100000, "残り 約 27:46:39"}})
        EXPECT_EQ(TimeLeftText(c.elapsedMs, c.value, c.max).toStdString(), c.text)
            << c.value << "/" << c.max;
}

}  // namespace

namespace {

// The demo a new user starts with ./setup.sh demo --desktop: its set-up and
// bench, measured from the index plan window (stopped after a few points).
TEST(DemoFromThePlanWindow, TheExampleSetUpStartsFromTheWindowAndWritesItsDataFile) {
    TestApp();
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    RegisterControllerClasses();
    RegisterMeterClasses();
    RegisterPlanClasses();
    RegisterPlanWindows();  // also when this test runs alone
    const std::string bench = ReadWholeFile(std::string(ORV_DEMO_DIR) + "/bench.txt");
    sim::SimHost host;
    std::vector<sim::BenchInstrument> instruments;
    std::string err;
    ASSERT_TRUE(sim::LoadBenchText(bench, host, instruments, err)) << err;
    host.Start();
    for (const auto& b : instruments)
        SetComDevicePath(b.com, b.devicePath);
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-planwin-demo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The set-up's bare data file name lands beside the set-up, whatever the
    // working directory.
    std::filesystem::copy_file(std::string(ORV_DEMO_DIR) + "/demo.orv", dir / "demo.orv",
                               std::filesystem::copy_options::overwrite_existing);
    {
        CSystem sys;
        ASSERT_TRUE(sys.LoadFromFile((dir / "demo.orv").string())) << sys.ErrMsg();
        ASSERT_TRUE(sys.Devices().ConnectTestAllDevices());
        auto form = sys.CreateCurrentPlanForm();
        auto* window = dynamic_cast<frmPlanXY*>(form.get());
        ASSERT_NE(window, nullptr);
        window->Show(false);
        EXPECT_TRUE(window->cmdStart()->isEnabled());
        EXPECT_EQ(window->lblPoint(0)->text(), "21");
        ui.onDoEvents = [&ui] {
            if (ui.lastWaitBox && ui.lastWaitBox->statuses.size() >= 3) gCancelRequested = true;
        };
        QTest::keyClick(window, Qt::Key_F5);
        ui.onDoEvents = nullptr;
        for (const auto& s : ui.shown)
            ADD_FAILURE() << "unexpected message: " << s.text;
        const auto lines = ReadLines((dir / "demo.ovd").string());
        EXPECT_GT(lines.size(), 10u);
        EXPECT_EQ(lines.back().rfind("\"測定時間\"", 0), 0u);
        ui.answers.push_back(MsgResult::No);
        window->close();
        EXPECT_FALSE(window->isVisible());
        sys.Devices().GetDevice("Dev1")->Disconnect();
        sys.Devices().GetDevice("Dev2")->Disconnect();
    }
    host.Stop();
    for (const auto& b : instruments)
        SetComDevicePath(b.com, "");
    gCancelRequested = false;
    SetUi(old);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(LivePlot, PointsAreOnlyCopiedInAndDrawnLaterInOneGo) {
    TestApp();
    PlanLivePlot plot;
    plot.show();
    plot.Begin(40, 25, 3.9, 2.4, "mm", "mm");
    QApplication::processEvents();
    const int32_t before = plot.Redraws();
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            const double pos[2] = {0.1 * x, 0.1 * y};
            plot.AddPoint(pos, 2, x == 3 ? "ERR" : "+1.5E+00," + std::to_string(x * y));
        }
    EXPECT_EQ(plot.PointCount(), 1000);  // an unreadable value still counts as a point
    EXPECT_EQ(plot.Redraws(), before);   // nothing was drawn per point
    plot.Flush();
    EXPECT_EQ(plot.Redraws(), before + 1);  // one drawing for all of them
}

// Where the drawing puts a low and a high reading: the first grid row and the
// smallest positions at the bottom left, in the colour scale's blue, the
// last ones at the top right in its red, for a grid given by cells and for
// points at measured places.
TEST(LivePlot, LowReadingsAreBlueAtTheBottomLeftAndHighOnesRedAtTheTopRight) {
    TestApp();
    PlanLivePlot plot;
    plot.resize(420, 360);
    // The plot area is 300 x 312 from (48, 12); the points keep 6 from its edges.
    struct Case {
        const char* name;
        std::function<void()> fill;
        QPoint low, high, empty;
    };
    const Case cases[] = {
        {"cells",
         [&] {
             plot.Begin(2, 2, 1, 1, "mm", "mm");
             plot.AddCell(0, 0, -3);
             plot.AddCell(1, 1, 5);
             plot.AddCell(1, 0, 99, false);  // no reading: stays empty
         },
         {48 + 75, 12 + 234},
         {48 + 225, 12 + 78},
         {48 + 225, 12 + 234}},
        {"scatter",
         [&] {
             plot.BeginScatter("mm", "mm");
             const double a[2] = {10, -4}, b[2] = {12, -1};
             plot.AddPoint(a, 2, "-3");
             plot.AddPoint(b, 2, "5");
         },
         {54, 318},
         {342, 18},
         {198, 168}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.fill();
        plot.Flush();
        const QImage img = plot.grab().toImage();
        const QColor low = img.pixelColor(k.low), high = img.pixelColor(k.high);
        EXPECT_NEAR(low.hsvHue(), 240, 2) << low.name().toStdString();
        EXPECT_NEAR(high.hsvHue(), 0, 2) << high.name().toStdString();
        EXPECT_GT(high.saturation(), 150);
        EXPECT_EQ(img.pixelColor(k.empty), plot.palette().window().color());
    }
}

}  // namespace

namespace {

// A meter whose answer comes 250 ms after its command: the connection test
// times its reading, and the estimate of a run counts that time per point
// instead of the standard figure.
TEST(RunEstimate, TakesTheReadingTimeTheConnectionTestMeasured) {
    TestApp();
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    RegisterControllerClasses();
    RegisterMeterClasses();
    RegisterPlanClasses();
    sim::SimHost host;
    std::vector<sim::BenchInstrument> bench;
    std::string err;
    ASSERT_TRUE(sim::LoadBenchText("meterrs baud=115200 latency_ms=250 com=6 command=READ?\n", host,
                                   bench, err))
        << err;
    host.Start();
    SetComDevicePath(6, bench[0].devicePath);
    {
        CSystem sys;
        auto ctl = CDevices::CreateDeviceObject("CPV120");
        auto slow = CDevices::CreateDeviceObject("CMeterRS");
        auto untested = CDevices::CreateDeviceObject("CMeterRS");
        auto dummy = CDevices::CreateDeviceObject("CMeterDummy");
        for (const auto& d : {ctl, slow, untested, dummy})
            sys.Devices().AddDevice(d);
        auto* m = dynamic_cast<CMeterRS*>(slow.get());
        m->SetPortNumber(6);
        m->SetCommParam(115200, 8, 1, "N", 0);
        m->SetDataCommand("READ?");
        std::string msg;
        ASSERT_TRUE(slow->ConnectTest(msg)) << slow->ErrMsg();
        ASSERT_TRUE(dummy->ConnectTest(msg));
        EXPECT_GE(dynamic_cast<CMeterRS*>(slow.get())->ReadingSeconds(), 0.25);

        CPlanXY plan;
        auto* st = dynamic_cast<IStageController*>(ctl.get());
        st->Axes(1)->SetStepPerPulse(0.001);
        plan.SetAxis(0, std::shared_ptr<IAxis>(ctl, st->Axes(1)));
        plan.SetRange(0, 0.9);
        plan.SetPitch(0, 0.1);  // 10 points, 10 moves with the way back
        struct Case {
            std::shared_ptr<IDevice> meter;
            bool measured;
            double minReading, maxReading;
        };
        for (const Case& c : {Case{slow, true, 0.25, 1e9}, Case{untested, false, 0.2, 0.2},
                              Case{dummy, true, 0, 0}}) {
            SCOPED_TRACE(c.meter->Key());
            plan.SetMT(std::dynamic_pointer_cast<IMeter>(c.meter));
            const RunEstimate e = EstimateIndexRun(plan);
            EXPECT_EQ(e.points, 10);
            EXPECT_EQ(e.readingMeasured, c.measured);
            EXPECT_GE(e.readingSeconds, c.minReading);
            EXPECT_LE(e.readingSeconds, c.maxReading);
            // The readings are the estimate's share beside the moves.
            // Its controller was never tested: each move counts a standard figure.
            EXPECT_FALSE(e.movesTimed);
            EXPECT_DOUBLE_EQ(e.seconds - e.points * e.readingSeconds, e.moves * 0.3);
        }
        // The file of the set-up does not carry the time.
        RecordWriter out;
        ASSERT_TRUE(sys.Devices().SaveToFile(out));
        EXPECT_EQ(out.Text().find("Reading"), std::string::npos);
        slow->Disconnect();
    }
    host.Stop();
    SetComDevicePath(6, "");
    SetUi(old);
}

}  // namespace
