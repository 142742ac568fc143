// The manual plan's windows on the simulated bench (a PV-120 and an RS-232C
// meter on pseudo-terminals): measuring by hand writes one row per output at
// the stage's positions; a taught workbook is then measured by the
// spreadsheet-instructed plan at the taught positions; the operation window
// keeps itself open while an axis moves. On in-memory controllers: how many
// axes give how many tabs and panels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "../../plans/tests/ResultLines.h"
#include "AxisDrivePanel.h"
#include "Bench.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPlanExcel.h"
#include "CPlanManual.h"
#include "CSystem.h"
#include "ClassTable.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "DeviceWindows.h"
#include "FakeStage.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "ModExcelDisplay.h"
#include "ModPlan.h"
#include "PlanClasses.h"
#include "PlanWindows.h"
#include "QtControlAxis.h"
#include "SimHost.h"
#include "SimPV120.h"
#include "TestApp.h"
#include "UiServices.h"
#include "Workbook.h"
#include "frmChoiceLists.h"
#include "frmMain.h"
#include "frmPlanManual.h"
#include "frmPlanManulControl.h"
#include "frmSTRemote.h"

using namespace orv;
using namespace orv::ui;
using orv::test::ReadLines;

namespace {

// The COM numbers of the stage controller and the meter; they must match the com= values of the
// bench text in SetUp, because SetUp points each bench entry's COM number at its pseudo-terminal
// and the devices then open these port numbers.
constexpr int32_t kStageCom = 5;
constexpr int32_t kMeterCom = 6;

// Picks every entry of the choice window the next modal loop opens.
void ChooseEverythingInTheNextChoiceWindow() {
    // The zero-delay timer fires only once an event loop runs, which is inside the modal loop the
    // following click opens, so this is called just before that click; if no choice window is
    // modal by then, the callback returns and nothing is chosen.
    QTimer::singleShot(0, [] {
        auto* choice = qobject_cast<ChoiceListBase*>(QApplication::activeModalWidget());
        if (!choice) return;
        // Selecting all and then adding gives the plan every entry the window offers; called again
        // with nothing left to offer, the same two steps add nothing, as the lists test relies on.
        choice->List()->selectAll();
        choice->cmdAdd_Click();
    });
}

// Finds the first visible frmPlanManual among the top-level widgets, or null; used where the main
// window, not the fixture, opens the plan window.
frmPlanManual* VisiblePlanWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<frmPlanManual*>(w); p && p->isVisible()) return p;
    return nullptr;
}

class PlanManualWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Called before any widget is built, as every test in this document does first.
        TestApp();
        // Installs the scripted UI and keeps the previous services for TearDown; messages land in
        // ui_.shown and answers to questions and file dialogs are taken from ui_.answers and
        // ui_.fileAnswers.
        old_ = SetUi(&ui_);
        // Clears the cancel flag so a cancel left over from an earlier test cannot stop this one.
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
        RegisterPlanWindows();
        std::string err;
        // Two simulated instruments: the stage controller and a meter whose readings are tied to
        // the stage's position and have no noise, so readings differ between two stage positions
        // and nothing else makes them differ.
        ASSERT_TRUE(sim::LoadBenchText(
            "pv120 baud=115200 latency_ms=1 com=5\n"
            "meterrs baud=115200 latency_ms=1 com=6 command=READ? prepare=INIT decimals=3 "
            "couple=5 spot_x=100 spot_y=-100 sigma=150 amplitude=1000 base=0 noise=0\n",
            host_, bench_, err))
            << err;
        // The host is started before the COM numbers are mapped to the bench's device paths, and
        // the simulated PV-120 is kept so tests can read raw pulse positions.
        host_.Start();
        for (const auto& b : bench_) {
            SetComDevicePath(b.com, b.devicePath);
            if (auto pv = std::dynamic_pointer_cast<sim::SimPV120>(b.instrument)) pv_ = pv;
        }
        // Without the simulated PV-120 no stage position could be checked, so the test stops here.
        ASSERT_TRUE(pv_);
        sys_ = std::make_unique<CSystem>();
        // The controller is added first and the meter second; the instructed plan later names them
        // Dev1 and Dev2.
        auto ctlDev = CDevices::CreateDeviceObject("CPV120");
        auto meterDev = CDevices::CreateDeviceObject("CMeterRS");
        sys_->Devices().AddDevice(ctlDev);
        sys_->Devices().AddDevice(meterDev);
        ctl_ = dynamic_cast<CPV120*>(ctlDev.get());
        ctl_->SetPortNumber(kStageCom);
        ctl_->SetCommParam(115200, 8, 1, "N", 0);
        ctl_->SetStopTimeOut(5);
        // Both axes get 0.001 mm per pulse, the same factor Mm() uses, so a block move of 0.25 mm
        // is 250 pulses; speed levels 2 to 5 all get the same data.
        for (int n = 1; n <= 2; ++n) {
            IAxis* a = ctl_->Axes(n);
            a->SetStepPerPulse(0.001);
            a->SetUnit("mm");
            for (int level = 2; level <= 5; ++level)
                a->SetSpeedLevelData(level, 1000, 20000, 10);
        }
        meter_ = dynamic_cast<CMeterRS*>(meterDev.get());
        meter_->SetPortNumber(kMeterCom);
        meter_->SetCommParam(115200, 8, 1, "N", 0);
        meter_->SetDataCommand("READ?");
        meter_->SetPrepareCommand("INIT");
        // With no retry wait, a meter that fails to answer fails at once.
        meter_->SetCommandReTryWait(0);
        // Every device must pass its connection test; otherwise no window step below could reach
        // the bench.
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());
        // A directory per process and per test, so parallel runs and separate tests never share a
        // set-up, workbook or data file; TearDown removes it.
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-manualwin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Operation windows are top-level and not held by the fixture, so any left open are
        // deleted before the plan window, the plans and the system they use.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<frmPlanManulControl*>(w)) delete w;
        // Windows go before the teaching plan and the system; then the running spreadsheet
        // application is quit, the host stopped and both COM paths cleared so the next test starts
        // without stale device paths.
        window_.reset();
        teaching_.reset();
        sys_.reset();
        if (auto app = xl::Application::Running()) app->Quit();
        host_.Stop();
        SetComDevicePath(kStageCom, "");
        SetComDevicePath(kMeterCom, "");
        gCancelRequested = false;
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }
    // The window of a manual plan, its axes and (measuring) meter added
    // through the choice windows and a new workbook chosen, as an operator does.
    frmPlanManual& OpenWindow(CPlanManual* plan) {
        // Replacing window_ deletes any window an earlier call opened.
        window_ = std::make_unique<frmPlanManual>();
        window_->SetObject(plan);
        window_->Show(false);
        ChooseEverythingInTheNextChoiceWindow();
        window_->cmdAxes(0)->click();
        // A teaching plan gets no meter, since teaching needs none; a measuring plan gets every
        // offered meter.
        if (!plan->IsTeaching()) {
            ChooseEverythingInTheNextChoiceWindow();
            window_->cmdMTs(0)->click();
        }
        // Start stays disabled until a workbook is chosen, so a new book is taken here.
        window_->findChild<QPushButton*>("cmdExcelNewBook")->click();
        return *window_;
    }
    // Starts from the plan window (F5) and gives the operation window.
    frmPlanManulControl* Start(frmPlanManual& w) {
        // F5 on the plan window starts; ControlWindow() stays null when start is not possible.
        QTest::keyClick(&w, Qt::Key_F5);
        return w.ControlWindow();
    }
    // A block move of a panel by size, through its box and button.
    void BlockMove(frmPlanManulControl* c, int panel, const char* size, bool forward) {
        // The size is typed and confirmed with Return in its box, as an operator would, before the
        // direction's button is clicked: index 0 moves forward, index 1 back.
        AxisDrivePanel* p = c->Panel(panel);
        p->txtBlockMoveSize->setText(size);
        p->txtBlockMoveSize->setFocus();
        QTest::keyClick(p->txtBlockMoveSize, Qt::Key_Return);
        p->cmdBlockMove[forward ? 0 : 1]->click();
    }
    // Raw pulse position of axis 1 or 2 times the 0.001 mm per pulse set in SetUp; 250 pulses give
    // 0.25 mm.
    double Mm(int axis) { return pv_->Position(axis) * 0.001; }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    sim::SimHost host_;
    std::vector<sim::BenchInstrument> bench_;
    std::shared_ptr<sim::SimPV120> pv_;
    std::unique_ptr<CSystem> sys_;
    CPV120* ctl_ = nullptr;
    CMeterRS* meter_ = nullptr;
    std::filesystem::path dir_;
    std::unique_ptr<frmPlanManual> window_;
    // A plan made by a test outside the system; held here so it outlives the window, which
    // TearDown resets first.
    std::shared_ptr<CPlanManual> teaching_;
};

TEST_F(PlanManualWindowTest, EachOutputWritesTheStagePositionsAndTheReadingAsOneRow) {
    sys_->SetCurrentPlanByClassName("CPlanManual");
    auto* plan = dynamic_cast<CPlanManual*>(sys_->GetCurrentPlan().get());
    ASSERT_NE(plan, nullptr);
    frmPlanManual& w = OpenWindow(plan);
    EXPECT_EQ(w.windowTitle(), "マニュアル・ポジション計測");
    EXPECT_EQ(w.lstAxes()->count(), 2);
    EXPECT_EQ(w.lstMTs()->count(), 1);
    EXPECT_EQ(plan->AxesCount(), 2);
    EXPECT_EQ(w.lblExcelFileName()->text(), "<新規ブック>");
    ASSERT_TRUE(w.cmdStart()->isEnabled());

    frmPlanManulControl* c = Start(w);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(c->windowTitle(), "マニュアル・ポジション操作画面");
    EXPECT_EQ(c->tbsAxesGroup()->count(), 1);

    // How many values one reading gives; each written row must hold exactly this many numbers
    // after the two axis columns.
    const int values = meter_->DataCount();
    // The first output is taken at home, so row 2 holds zero for both axes.
    c->cmdFetchData()->click();
    // Panel 0 drives axis 1 forward by 0.25 mm and panel 1 drives axis 2 back by 0.1 mm, that is
    // 250 and -100 pulses.
    BlockMove(c, 0, "0.25", true);
    BlockMove(c, 1, "0.1", false);
    ASSERT_NE(pv_->Position(1), 0);
    ASSERT_NE(pv_->Position(2), 0);
    c->cmdFetchData()->click();
    // Any message shown during the run counts as a failure.
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;

    xl::Worksheet* ws = plan->DataSheet();
    ASSERT_NE(ws, nullptr);
    // Row 1 holds the headings: the axis columns come first and the meter's values start in column
    // 3.
    EXPECT_EQ(ws->GetText(1, 1), "X軸(mm)");
    EXPECT_EQ(ws->GetText(1, 3), "Data1");
    EXPECT_EQ(ws->GetValue(2, 1), Variant(0.0));
    EXPECT_EQ(ws->GetValue(2, 2), Variant(0.0));
    EXPECT_EQ(ws->GetValue(3, 1), Variant(Mm(1)));
    EXPECT_EQ(ws->GetValue(3, 2), Variant(Mm(2)));
    // Columns 3 to 2 + values are numbers and the column after them is empty; with one value,
    // column 3 holds a number and column 4 is empty.
    for (int row = 2; row <= 3; ++row) {
        for (int v = 0; v < values; ++v)
            EXPECT_TRUE(std::holds_alternative<double>(ws->GetValue(row, 3 + v))) << row;
        EXPECT_TRUE(IsEmpty(ws->GetValue(row, 3 + values)));
    }
    // The readings follow the stage: the spot is elsewhere now.
    EXPECT_NE(ws->GetValue(2, 3), ws->GetValue(3, 3));
    // The cursor stands on the row after the last output: rows 2 and 3 were written, so A4.
    EXPECT_EQ(xl::Application::Running()->ActiveCell().Address(), "$A$4");

    // Closing the operation window brings the plan window back and drops its operation window.
    c->close();
    EXPECT_TRUE(WaitFor([&] { return w.isVisible() && !w.ControlWindow(); }));
}

TEST_F(PlanManualWindowTest, TaughtPositionsAreMeasuredThereByTheInstructedPlan) {
    // The teaching command of the main window gives the teaching window.
    {
        // The main window lives in this block only, so it and its teaching window are gone before
        // the test's own teaching plan is made.
        frmMain main;
        main.show();
        // The teaching command opens a plan window holding its own teaching plan, not the system's
        // current plan, and disables the main window while that window is open.
        main.findChild<QAction*>("mnuToolTeaching")->trigger();
        frmPlanManual* w = VisiblePlanWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "ティーチング");
        EXPECT_EQ(w->cmdStart()->text(), "ティーチング開始(&S)");
        EXPECT_FALSE(w->fraMeter()->isVisible());
        EXPECT_FALSE(main.isEnabled());
        ASSERT_NE(w->mobjPlan, nullptr);
        EXPECT_TRUE(w->mobjPlan->IsTeaching());
        EXPECT_NE(sys_->GetCurrentPlan().get(), w->mobjPlan);  // not the system's plan
        // Answers No to the closing question; the question itself is cleared from the shown
        // messages after the block.
        ui_.answers.push_back(MsgResult::No);
        w->close();
        EXPECT_TRUE(WaitFor([&] { return main.isEnabled(); }));
    }
    ui_.shown.clear();  // the closing question

    // This teaching plan is held in teaching_ so it outlives its window until TearDown.
    teaching_ = std::make_shared<CPlanManual>();
    teaching_->SetClassBehaviorMode(CPlanManual::kTeaching);
    frmPlanManual& w = OpenWindow(teaching_.get());
    // Axes and a workbook are enough to teach.
    ASSERT_TRUE(w.cmdStart()->isEnabled());
    frmPlanManulControl* c = Start(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->windowTitle(), "ティーチング操作画面");
    // Two taught rows: the first after axis 1 moves 0.2 mm, the second after axis 2 then moves
    // 0.15 mm; the positions in mm are kept to check against the instructed run.
    BlockMove(c, 0, "0.2", true);
    c->cmdFetchData()->click();
    const double x1 = Mm(1), y1 = Mm(2);
    BlockMove(c, 1, "0.15", true);
    c->cmdFetchData()->click();
    const double x2 = Mm(1), y2 = Mm(2);
    c->close();
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;

    xl::Worksheet* ws = teaching_->DataSheet();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->Name(), "座標指示");
    EXPECT_EQ(ws->GetText(1, 3), "計測");
    const std::string siji = (dir_ / "taught.xlsx").string();
    std::string err;
    // The taught book is saved as the instruction file CPlanExcel reads, and the running
    // application is quit before that plan reads it.
    ASSERT_TRUE(SaveLastResultBookAs(siji, err)) << err;
    if (auto app = xl::Application::Running()) app->Quit();

    // The stage goes home; the instructed plan drives back to each taught row.
    ASSERT_TRUE(ctl_->MoveA(0, 0)) << ctl_->ErrMsg();
    ASSERT_EQ(pv_->Position(1), 0);
    CPlanExcel excel;
    excel.SetSijiFileName(siji);
    std::vector<std::string> headings;
    // Three headings: the two axis columns and the measurement column the teaching sheet added.
    ASSERT_TRUE(CPlanExcel::ReadInstructionHeadings(siji, headings, err)) << err;
    ASSERT_EQ(headings.size(), 3u);
    excel.SetAxesCount(2);
    // Each axis is named by device and axis number, so Dev1->1 is the first axis of the controller
    // added first.
    ASSERT_TRUE(excel.SetAxisTargetById(0, "Dev1->1"));
    ASSERT_TRUE(excel.SetAxisTargetById(1, "Dev1->2"));
    excel.MetersAdd(RegistryMeter("Dev2"));
    // Without a return to the start the stage ends at the last taught row, which the last checks
    // read.
    excel.SetReturnToStartPosition(false);
    const std::string data = (dir_ / "taught.ovd").string();
    excel.SetDataFileName(data);
    ASSERT_TRUE(excel.Measure()) << excel.ErrMsg();
    EXPECT_EQ(excel.RowsDone(), 2);

    // Collects the data lines that follow the heading line starting with the X axis heading, up to
    // the first empty line.
    std::vector<std::string> rows;
    const auto lines = ReadLines(data);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("\"X軸(mm)\"", 0) == 0)
            for (size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j)
                rows.push_back(lines[j]);
    ASSERT_EQ(rows.size(), 2u);
    // rfind with position 0 is a prefix test: each row must begin with the taught x and y as
    // FormatNumber writes them, each followed by a comma.
    EXPECT_EQ(rows[0].rfind(FormatNumber(x1) + "," + FormatNumber(y1) + ",", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind(FormatNumber(x2) + "," + FormatNumber(y2) + ",", 0), 0u) << rows[1];
    // Something follows the two positions, so each row also holds a reading.
    EXPECT_GT(rows[1].size(), (FormatNumber(x2) + "," + FormatNumber(y2) + ",").size());
    EXPECT_DOUBLE_EQ(Mm(1), x2);  // the stage stands at the last taught row
    EXPECT_DOUBLE_EQ(Mm(2), y2);
}

TEST_F(PlanManualWindowTest, TheOperationWindowStaysOpenWhileAnAxisMoves) {
    sys_->SetCurrentPlanByClassName("CPlanManual");
    auto* plan = dynamic_cast<CPlanManual*>(sys_->GetCurrentPlan().get());
    frmPlanManual& w = OpenWindow(plan);
    // The window deletes itself once it really closes, so a QPointer turns null then instead of
    // dangling.
    QPointer<frmPlanManulControl> c = Start(w);
    ASSERT_TRUE(c);

    // Shift with Q jogs panel 0 while held.
    QTest::keyPress(c->Panel(0)->cmdStop, Qt::Key_Q, Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([&] { return pv_->Busy(); }));
    // Both the close call and Escape come while the axis moves; the window must stay open and the
    // plan window hidden.
    c->close();
    QTest::keyClick(c.data(), Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->isVisible());
    EXPECT_FALSE(w.isVisible());
    // Releasing the key ends the jog: axis 1 has moved and axis 2 has not.
    QTest::keyRelease(c->Panel(0)->cmdStop, Qt::Key_Q, Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([&] { return !pv_->Busy(); }));
    EXPECT_NE(pv_->Position(1), 0);
    EXPECT_EQ(pv_->Position(2), 0);
    // Keys without Shift or Ctrl drive nothing.
    QTest::keyPress(c.data(), Qt::Key_Q);
    QApplication::processEvents();
    EXPECT_FALSE(pv_->Busy());
    QTest::keyRelease(c.data(), Qt::Key_Q);

    c->cmdFetchData()->click();
    // The first output of this run fills row 2 with the position axis 1 reached by the jog.
    EXPECT_EQ(plan->DataSheet()->GetValue(2, 1), Variant(Mm(1)));
    c->close();
    // With the stage idle, closing succeeds: the window is deleted and the plan window shown
    // again.
    EXPECT_TRUE(WaitFor([&] { return c.isNull(); }));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(PlanManualWindowTest, AnOutputThatFailsIsSaidAndWritesNothing) {
    sys_->SetCurrentPlanByClassName("CPlanManual");
    auto* plan = dynamic_cast<CPlanManual*>(sys_->GetCurrentPlan().get());
    frmPlanManual& w = OpenWindow(plan);
    frmPlanManulControl* c = Start(w);
    ASSERT_NE(c, nullptr);
    // The meter's line goes dead.
    SetComDevicePath(kMeterCom, "");
    host_.Stop();
    // A failed output returns false and shows exactly one warning whose text is the plan's error
    // message, prefixed with the tag of the plan's fetch; row 2 stays empty, so nothing was
    // written.
    EXPECT_FALSE(c->cmdFetchData_Click());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, plan->ErrMsg());
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(plan->ErrMsg().rfind("[CPlanManual_FetchData] ", 0), 0u) << plan->ErrMsg();
    EXPECT_TRUE(IsEmpty(plan->DataSheet()->GetValue(2, 1)));
}

// The file menu follows the set-up as in the other plan windows: 上書き保存
// only once the set-up has a file; the closing question saves on Yes, closes
// on No and keeps the window on Cancel, whichever way the window is closed.
TEST_F(PlanManualWindowTest, TheFileMenuAndTheClosingQuestionFollowTheSetUp) {
    sys_->SetCurrentPlanByClassName("CPlanManual");
    auto* plan = dynamic_cast<CPlanManual*>(sys_->GetCurrentPlan().get());
    ASSERT_NE(plan, nullptr);
    OpenWindow(plan);
    // Opening the window with its choices marks the set-up as changed, and it has no file yet.
    ASSERT_TRUE(sys_->IsDirty());
    ASSERT_TRUE(sys_->CurrentFile().empty());
    auto* file = window_->menuBar()->findChild<QMenu*>("mnuFile");
    ASSERT_NE(file, nullptr);
    auto* save = window_->findChild<QAction*>("mnuFileSave");
    auto* saveAs = window_->findChild<QAction*>("mnuFileSaveAs");
    // The menu's items are updated when it is about to show, so the signal is emitted by hand
    // before each check.
    emit file->aboutToShow();
    EXPECT_FALSE(save->isEnabled());  // no file yet: only 名前を付けて保存
    EXPECT_TRUE(saveAs->isEnabled());
    EXPECT_FALSE(window_->findChild<QMenu*>("mnuOption")->menuAction()->isVisible());

    const std::string setup = (dir_ / "manual.orv").string();
    // The scripted file dialog answers with this path when Save As asks.
    ui_.fileAnswers = {setup};
    saveAs->trigger();
    ASSERT_EQ(sys_->CurrentFile(), setup);
    EXPECT_FALSE(sys_->IsDirty());
    emit file->aboutToShow();
    EXPECT_TRUE(save->isEnabled());

    struct Case {
        const char* closer;
        MsgResult answer;
        bool closes;
    };
    // The cases run in order: the two Cancel cases keep the window, after that each case closes it
    // and the loop builds a new one first, so every closer meets both a kept and a closed window.
    const Case cases[] = {
        {"F6", MsgResult::Cancel, false},       {"menu", MsgResult::Cancel, false},
        {"close button", MsgResult::Yes, true}, {"F6", MsgResult::No, true},
        {"menu", MsgResult::Yes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.closer) + " answered " +
                     std::to_string(static_cast<int>(c.answer)));
        if (!window_->isVisible()) {
            window_ = std::make_unique<frmPlanManual>();
            window_->SetObject(plan);
            window_->Show(false);
        }
        // An unsaved change the file on disk does not hold.
        const std::string book = (dir_ / (std::string(c.closer) + ".xlsx")).string();
        // A new workbook name per closer marks the set-up as changed and lets a Yes case find that
        // name in the saved file.
        plan->SetExcelFileName(book);
        ASSERT_TRUE(sys_->IsDirty());
        ui_.shown.clear();
        ui_.answers = {c.answer};
        const std::string closer = c.closer;
        if (closer == "F6") {
            QTest::keyClick(window_->lstAxes(), Qt::Key_F6);
        } else if (closer == "menu") {
            window_->findChild<QAction*>("mnuFileClose")->trigger();
        } else {
            window_->close();
        }
        ASSERT_EQ(ui_.shown.size(), 1u);
        EXPECT_EQ(ui_.shown[0].text, "設定内容が変更されています。保存しますか。");
        EXPECT_EQ(window_->isVisible(), !c.closes);
        // Only Yes saves, so the set-up stays changed after No and Cancel.
        EXPECT_EQ(sys_->IsDirty(), c.answer != MsgResult::Yes);
        if (c.answer == MsgResult::Yes) {
            // The set-up's file now holds the change.
            std::ifstream in(setup, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            EXPECT_NE(text.find(std::string(c.closer) + ".xlsx"), std::string::npos);
        }
    }
}

TEST_F(PlanManualWindowTest, TheRemoteButtonOpensTheHandDriveOfTheFirstAxisController) {
    // Device windows are registered so the remote button can build the hand-drive window.
    RegisterDeviceWindows();
    sys_->SetCurrentPlanByClassName("CPlanManual");
    auto* plan = dynamic_cast<CPlanManual*>(sys_->GetCurrentPlan().get());
    frmPlanManual& w = OpenWindow(plan);
    IStageController* shown = nullptr;
    // The timer runs inside the modal loop of the remote window, notes which controller it drives
    // and rejects it to end the loop.
    QTimer::singleShot(0, [&] {
        if (auto* remote = qobject_cast<frmSTRemote*>(QApplication::activeModalWidget())) {
            shown = remote->Controller();
            remote->reject();
        }
    });
    w.cmdRemote()->click();
    // The plan's first axis belongs to the PV-120 added in SetUp, so that controller is the one
    // shown.
    EXPECT_EQ(shown, ctl_);
}

TEST_F(PlanManualWindowTest, TheMainWindowSwitchesThroughTheFourPlansAndOpensTheManualWindow) {
    frmMain main;
    main.show();
    auto* info = main.findChild<QPlainTextEdit*>("txtPlanInfo");
    auto* measure = main.findChild<QToolButton*>("cmdMeasure");
    ASSERT_NE(info, nullptr);
    // The radio buttons are indexed in this order of plan classes.
    const char* classes[] = {"CPlanManual", "CPlanXY", "CPlanXYAD", "CPlanExcel"};
    for (int i = 0; i < 4; ++i) {
        auto* opt = main.findChild<QRadioButton*>(QStringLiteral("optPlanType_%1").arg(i));
        // A disabled radio button cannot be clicked, so its plan is set by class name and the plan
        // area refreshed instead.
        if (opt->isEnabled()) {
            QTest::mouseClick(opt, Qt::LeftButton);
        } else {
            // The high-speed plan wants a trigger controller and meter this
            // bench has not: its class is made all the same.
            sys_->SetCurrentPlanByClassName(classes[i]);
            main.RefreshPlanArea();
        }
        ASSERT_TRUE(sys_->GetCurrentPlan()) << classes[i];
        EXPECT_EQ(sys_->GetCurrentPlan()->ClassName(), classes[i]);
        QString want = QString::fromStdString(sys_->GetCurrentPlan()->PlanInfo());
        // The plan text uses CR LF line ends while the text box holds LF, so the expected text is
        // converted before comparing.
        want.replace("\r\n", "\n");
        EXPECT_FALSE(want.isEmpty());
        EXPECT_EQ(info->toPlainText(), want) << classes[i];
        EXPECT_TRUE(measure->isEnabled()) << classes[i];
        if (i == 0) continue;  // the manual window is looked at below
        // 計測 opens the plan's own window in place of the main window.
        const char* windows[] = {"", "frmPlanXY", "frmPlanXYAD", "frmPlanExcel"};
        measure->click();
        QWidget* opened = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == windows[i]) opened = top;
        ASSERT_NE(opened, nullptr) << classes[i];
        EXPECT_FALSE(main.isEnabled());
        // No answers the closing question, and the answers are cleared afterwards so an unused
        // answer cannot reach the next plan.
        ui_.answers.push_back(MsgResult::No);
        opened->close();
        ui_.answers.clear();
        EXPECT_TRUE(WaitFor([&] { return main.isEnabled(); })) << classes[i];
    }
    QTest::mouseClick(main.findChild<QRadioButton*>("optPlanType_0"), Qt::LeftButton);
    // The manual plan's information with no axes, meters or output chosen yet.
    EXPECT_EQ(info->toPlainText().toStdString(), "●使用軸\n●計測器\n●出力先\n[Excel] ");
    measure->click();
    frmPlanManual* w = VisiblePlanWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->mobjPlan, sys_->GetCurrentPlan().get());
    EXPECT_FALSE(main.isEnabled());
    ui_.answers.push_back(MsgResult::No);
    w->close();
    EXPECT_TRUE(WaitFor([&] { return main.isEnabled(); }));
}

}  // namespace

namespace {

// Panels and tabs by the number of axes, on in-memory controllers.
TEST(PlanManualControl, TabsAndPanelsFollowTheNumberOfAxes) {
    TestApp();
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    {
        CSystem sys;
        std::vector<std::shared_ptr<test::FakeController>> ctls;
        // Five controllers give up to ten axes; axis n is Dev(n/2+1)->(n%2+1), so n = 4 is
        // Dev3->1.
        for (int i = 0; i < 5; ++i) {
            ctls.push_back(std::make_shared<test::FakeController>(""));
            sys.Devices().AddDevice(ctls.back());
        }
        // Per axis count: the number of tabs, whether the second pair of panels and its label
        // show, the group after choosing the last tab, which of the four panels can drive, and the
        // first pair's label where it is checked.
        struct Case {
            int axes;
            int tabs;
            bool secondPairShown;
            int group;
            std::array<bool, 4> enabled;
            const char* pairLabel0;
        } cases[] = {
            {1, 1, false, 1, {true, false, false, false}, "横軸：X軸(PV-120 - COM1)\n縦軸："},
            {4, 1, true, 1, {true, true, true, true}, nullptr},
            {6,
             2,
             true,
             2,
             {true, true, false, false},
             "横軸：X軸(PV-120 - COM1)\n縦軸：Y軸(PV-120 - COM1)"},
            {9, 2, true, 2, {true, true, true, true}, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.axes);
            CPlanManual plan;
            for (int n = 0; n < c.axes; ++n)
                plan.AxesAdd(RegistryAxis("Dev" + std::to_string(n / 2 + 1) + "->" +
                                          std::to_string(n % 2 + 1)));
            ASSERT_EQ(plan.AxesCount(), c.axes);
            QPointer<frmPlanManulControl> w = new frmPlanManulControl(&plan, nullptr);
            w->show();
            EXPECT_EQ(w->tbsAxesGroup()->count(), c.tabs);
            EXPECT_EQ(w->Panel(2)->isVisible(), c.secondPairShown);
            EXPECT_EQ(w->lblAxisNames(1)->isVisible(), c.secondPairShown);
            // For two-group cases the second tab is chosen, so the panel checks apply to axes 5 to
            // 8; with six axes only panels 0 and 1 have an axis there.
            if (c.group == 2) w->tbsAxesGroup()->setCurrentIndex(1);
            EXPECT_EQ(w->Group(), c.group);
            for (int p = 0; p < 4; ++p) {
                EXPECT_EQ(w->Panel(p)->cmdMoveF[0]->isEnabled(), c.enabled[size_t(p)]) << p;
                EXPECT_EQ(w->Panel(p)->cmdStop->isEnabled(), c.enabled[size_t(p)]) << p;
            }
            if (c.pairLabel0) {
                EXPECT_EQ(w->lblAxisNames(0)->text().toStdString(), c.pairLabel0);
            }
            // The ninth axis has no panel: the second group ends at the eighth.
            if (c.axes == 9) {
                // Axes() counts from 1: the fourth panel of the second group drives the plan's
                // eighth axis, and the ninth has no panel.
                EXPECT_EQ(w->Drive()->Control().Axis(3), plan.Axes(8));
            }
            w->close();
            // The window deletes itself once closed, which turns the QPointer null.
            EXPECT_TRUE(WaitFor([&] { return w.isNull(); }));
        }
    }
    SetUi(old);
}

// The output writes every axis of the plan, also those without a panel.
TEST(PlanManualControl, NineAxesAreAllWrittenByTheOutputButton) {
    TestApp();
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    {
        CSystem sys;
        std::vector<std::shared_ptr<test::FakeController>> ctls;
        for (int i = 0; i < 5; ++i) {
            ctls.push_back(std::make_shared<test::FakeController>(""));
            // Axis k of the plan, counting from 0, stands at 1000 × (k + 1) pulses; Dev3's first
            // axis, k = 4, is at 5000 and is expected as 5 in column 5.
            ctls.back()->axis1_.position_ = 1000 * (2 * i + 1);
            ctls.back()->axis2_.position_ = 1000 * (2 * i + 2);
            sys.Devices().AddDevice(ctls.back());
        }
        CPlanManual plan;
        plan.SetClassBehaviorMode(CPlanManual::kTeaching);
        for (int n = 0; n < 9; ++n)
            plan.AxesAdd(
                RegistryAxis("Dev" + std::to_string(n / 2 + 1) + "->" + std::to_string(n % 2 + 1)));
        // Without a plan window, the new-book marker and an explicit OpenDataSheet give the plan
        // the sheet the output writes into.
        plan.SetExcelFileName(kNewBookMarker);
        ASSERT_TRUE(plan.OpenDataSheet()) << plan.ErrMsg();
        QPointer<frmPlanManulControl> w = new frmPlanManulControl(&plan, nullptr);
        w->show();
        EXPECT_TRUE(w->cmdFetchData_Click());
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(plan.DataSheet()->GetValue(2, k + 1), Variant(double(k + 1))) << k;
        // The measurement heading follows the nine axis columns, in column 10.
        EXPECT_EQ(plan.DataSheet()->GetText(1, 10), "計測");
        w->close();
        EXPECT_TRUE(WaitFor([&] { return w.isNull(); }));
        // The plan is ended and the spreadsheet application quit before the system leaves scope.
        plan.Terminate();
        if (auto app = xl::Application::Running()) app->Quit();
    }
    SetUi(old);
}

}  // namespace

namespace {

TEST(PlanManualWindow, TheListsOfferEachAxisOnceAndEmptyListsDisableTheirButtons) {
    TestApp();
    ScriptedUi ui;
    IUiServices* old = SetUi(&ui);
    {
        CSystem sys;
        // One controller with two axes, so the axis choice offers exactly two entries.
        sys.Devices().AddDevice(std::make_shared<test::FakeController>(""));
        CPlanManual plan;
        plan.SetClassBehaviorMode(CPlanManual::kTeaching);
        frmPlanManual w;
        w.SetObject(&plan);
        w.Show(false);
        // With no axes, remote and remove are disabled.
        EXPECT_FALSE(w.cmdRemote()->isEnabled());
        EXPECT_FALSE(w.cmdAxes(1)->isEnabled());
        ChooseEverythingInTheNextChoiceWindow();
        w.cmdAxes(0)->click();
        ASSERT_EQ(w.lstAxes()->count(), 2);
        // Asked again, the choice window has nothing left to offer.
        ChooseEverythingInTheNextChoiceWindow();
        w.cmdAxes(0)->click();
        EXPECT_EQ(w.lstAxes()->count(), 2);
        EXPECT_EQ(plan.AxesCount(), 2);
        EXPECT_FALSE(w.cmdStart()->isEnabled());  // no workbook yet
        w.findChild<QPushButton*>("cmdExcelNewBook")->click();
        EXPECT_TRUE(w.cmdStart()->isEnabled());  // teaching wants no meter
        EXPECT_TRUE(w.cmdRemote()->isEnabled());

        // Removing the first selected axis leaves only the Y axis, which is then the plan's first
        // axis.
        w.lstAxes()->item(0)->setSelected(true);
        EXPECT_TRUE(w.cmdAxes(1)->isEnabled());
        w.cmdAxes(1)->click();
        ASSERT_EQ(plan.AxesCount(), 1);
        EXPECT_EQ(plan.Axes(1)->Name(), "Y軸");
        w.lstAxes()->selectAll();
        w.cmdAxes(1)->click();
        EXPECT_EQ(w.lstAxes()->count(), 0);
        EXPECT_EQ(plan.AxesCount(), 0);
        EXPECT_FALSE(w.cmdRemote()->isEnabled());
        EXPECT_FALSE(w.cmdAxes(1)->isEnabled());
        EXPECT_FALSE(w.cmdStart()->isEnabled());
        // F5 without a start does nothing; F6 goes back.
        QTest::keyClick(w.lstAxes(), Qt::Key_F5);
        EXPECT_EQ(w.ControlWindow(), nullptr);
        ui.answers.push_back(MsgResult::No);
        QTest::keyClick(w.lstAxes(), Qt::Key_F6);
        EXPECT_FALSE(w.isVisible());
    }
    SetUi(old);
}

}  // namespace
