// The spreadsheet-instructed plan window on the simulated bench: a PV-120 and
// an RS-232C meter on pseudo-terminals, a second PV-120 that is only
// registered, two dummy meters. The instruction workbook is chosen through the
// window, its columns bound through the pop-up list, and the run started with
// F5.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <sstream>

#include "../../plans/tests/ResultLines.h"
#include "Bench.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPlanExcel.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "ModDevice.h"
#include "ModExcelDisplay.h"
#include "PlanClasses.h"
#include "PlanLivePlot.h"
#include "PlanWindows.h"
#include "SimHost.h"
#include "TestApp.h"
#include "UiServices.h"
#include "Workbook.h"
#include "frmPlanExcel.h"

using namespace orv;
using namespace orv::ui;
using orv::test::ReadLines;

namespace {

// Both numbers match the com= values in the bench text loaded by SetUp.
constexpr int32_t kStageCom = 5;
constexpr int32_t kMeterCom = 6;

// Makes the Variant from std::string, so workbook cells given through S hold text.
Variant S(const char* s) {
    return std::string(s);
}

class PlanExcelWindowTest : public ::testing::Test {
  protected:
    // Order matters here. Classes are registered before CreateDeviceObject looks them up by name.
    // The host starts before SetComDevicePath maps each COM number to its simulated device path,
    // and only then are devices created and connected.
    void SetUp() override {
        TestApp();
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
        std::string err;
        // The baud rate and the meter's READ?/INIT commands match what SetUp later gives Dev1 and
        // Dev2. With noise=0 the simulated readings do not vary at random.
        ASSERT_TRUE(sim::LoadBenchText(
            "pv120 baud=115200 latency_ms=1 com=5\n"
            "meterrs baud=115200 latency_ms=1 com=6 command=READ? prepare=INIT decimals=3 "
            "couple=5 spot_x=100 spot_y=-100 sigma=150 amplitude=1000 base=0 noise=0\n",
            host_, bench_, err))
            << err;
        host_.Start();
        for (const auto& b : bench_)
            SetComDevicePath(b.com, b.devicePath);
        sys_ = std::make_unique<CSystem>();
        // Dev1 stage, Dev2 meter, Dev3 a second stage, Dev4 and Dev5 dummy meters.
        for (const char* cls : {"CPV120", "CMeterRS", "CPV120", "CMeterDummy", "CMeterDummy"})
            sys_->Devices().AddDevice(CDevices::CreateDeviceObject(cls));
        ctl_ = dynamic_cast<CPV120*>(sys_->Devices().GetDevice("Dev1").get());
        ctl_->SetPortNumber(kStageCom);
        ctl_->SetCommParam(115200, 8, 1, "N", 0);
        ctl_->SetStopTimeOut(2);
        // Axes 1 and 2 at 0.001 per pulse in mm. These are the two axes a book's X and Y columns
        // are bound to.
        for (int n = 1; n <= 2; ++n) {
            IAxis* a = ctl_->Axes(n);
            a->SetStepPerPulse(0.001);
            a->SetUnit("mm");
            a->SetSpeedLevelData(5, 1000, 20000, 10);
        }
        auto* m = dynamic_cast<CMeterRS*>(sys_->Devices().GetDevice("Dev2").get());
        m->SetPortNumber(kMeterCom);
        m->SetCommParam(115200, 8, 1, "N", 0);
        m->SetDataCommand("READ?");
        m->SetPrepareCommand("INIT");
        // A retry wait of 0 keeps failed meter commands from slowing the runs.
        m->SetCommandReTryWait(0);
        // Only Dev1, Dev2, Dev4 and Dev5 are connect-tested; Dev3 is never connected.
        for (const char* key : {"Dev1", "Dev2", "Dev4", "Dev5"}) {
            std::string msg;
            ASSERT_TRUE(sys_->Devices().GetDevice(key)->ConnectTest(msg)) << key << " " << msg;
        }
        sys_->SetCurrentPlanByClassName("CPlanExcel");
        plan_ = dynamic_cast<CPlanExcel*>(sys_->GetCurrentPlan().get());
        ASSERT_NE(plan_, nullptr);

        // The directory is named by process id and test name, so tests and processes in parallel
        // never share a data file or book. TearDown removes it.
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-excelwin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        data_ = (dir_ / "run.ovd").string();
        siji_ = (dir_ / "siji.xlsx").string();
        window_ = std::make_unique<frmPlanExcel>();
        window_->SetObject(plan_);
        window_->Show(false);
    }
    // The window goes before the system because it holds plan_, which sys_ owns. The host stops
    // only once no device uses it, then the COM paths, the cancel flag and the UI services are put
    // back.
    void TearDown() override {
        window_.reset();
        sys_.reset();
        host_.Stop();
        SetComDevicePath(kStageCom, "");
        SetComDevicePath(kMeterCom, "");
        gCancelRequested = false;
        SetUi(old_);
        // Quits a spreadsheet application left running by the test, so the next test's Attach
        // starts fresh.
        if (auto app = xl::Application::Running()) app->Quit();
        std::filesystem::remove_all(dir_);
    }
    // A workbook of one sheet with these cells from A1.
    void Book(const std::string& sheet, const std::vector<std::vector<Variant>>& rows) {
        // Cells are written from A1: rows[r][c] lands at row r+1, column c+1, so rows[1][0] is A2.
        // The book is saved over siji_ and closed, and the window then opens it from disk.
        auto wb = xl::Application::Attach()->Workbooks().Add();
        auto ws = wb->Worksheets(1);
        ws->SetName(sheet);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                ws->SetCell(int32_t(r) + 1, int32_t(c) + 1, rows[r][c]);
        wb->SaveAs(siji_);
        wb->Close();
    }
    // Five points of the spot, X and Y columns and a row command column.
    void ChooseBook() {
        // The header row names three columns, but no point row fills the third, so each of the
        // five rows is a plain move and a measurement.
        Book("座標指示", {{S("X"), S("Y"), S("指示")},
                          {0.0, 0.0},
                          {0.1, -0.1},
                          {0.2, -0.1},
                          {0.1, 0.0},
                          {0.0, -0.2}});
        // The queued path is what the scripted file dialog returns when cmdSijiFileName is
        // clicked.
        ui_.fileAnswers.push_back(siji_);
        window_->findChild<QPushButton*>("cmdSijiFileName")->click();
    }
    // The book, the RS meter and both outputs, as an operator sets them up.
    void SetUpRun() {
        // Start stays disabled until the data file is chosen, as the check after adding the meter
        // shows.
        ChooseBook();
        window_->AddMeters({sys_->Devices().GetDevice("Dev2")});
        EXPECT_FALSE(window_->cmdStart()->isEnabled());  // no output yet
        ui_.fileAnswers.push_back(data_);
        window_->findChild<QPushButton*>("cmdDataFileName")->click();
        window_->findChild<QPushButton*>("cmdExcelNewBook")->click();
    }
    // Skips to the line that starts with the quoted "[測定データ]" marker. Data starts two lines later
    // and runs to the first empty line. A marker at index 10 gives data from index 12; with no
    // marker, i ends past the end and nothing is returned.
    std::vector<std::string> DataLines() {
        const auto lines = ReadLines(data_);
        std::vector<std::string> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("\"[測定データ]\"", 0) != 0)
            ++i;
        for (i += 2; i < lines.size() && !lines[i].empty(); ++i)
            out.push_back(lines[i]);
        return out;
    }
    // The plot holds one point for every line of the data file, in order:
    // at its two positions, or (fewer positions) at its line number, with
    // the first reading as its value.
    void ExpectPlotHoldsTheFile(int positions) {
        ASSERT_NE(window_->Plot(), nullptr);
        const auto lines = DataLines();
        const auto& points = window_->Plot()->Samples();
        // One plot point for each data line, in the same order, so the i-th point is checked
        // against the i-th line.
        ASSERT_EQ(points.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            std::vector<double> f;
            std::stringstream ss(lines[i]);
            // Each line is split at commas into numbers. With positions 2, "0.1,-0.1,523" gives x
            // 0.1, y -0.1 and v 523; with positions 1, x is the line number i+1.
            for (std::string item; std::getline(ss, item, ',');)
                f.push_back(std::stod(item));
            // There must be more fields than positions so that f[positions], the first reading,
            // exists.
            ASSERT_GT(f.size(), static_cast<size_t>(positions));
            EXPECT_TRUE(points[i].valid);
            EXPECT_DOUBLE_EQ(points[i].v, f[static_cast<size_t>(positions)]);
            if (positions == 2) {
                EXPECT_DOUBLE_EQ(points[i].x, f[0]);
                EXPECT_DOUBLE_EQ(points[i].y, f[1]);
            } else {
                EXPECT_DOUBLE_EQ(points[i].x, static_cast<double>(i + 1));
            }
        }
    }
    QString Cell(int row, int column) {
        QTableWidgetItem* item = window_->msgExcelCols()->item(row, column);
        return item ? item->text() : QString("<none>");
    }

    // Every message, answer, file choice and wait box goes through ui_ while SetUp has it
    // installed; old_ is restored in TearDown.
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    sim::SimHost host_;
    std::vector<sim::BenchInstrument> bench_;
    std::unique_ptr<CSystem> sys_;
    // ctl_ and plan_ point into objects owned by sys_ and are only valid while sys_ lives.
    CPV120* ctl_ = nullptr;
    CPlanExcel* plan_ = nullptr;
    std::filesystem::path dir_;
    std::string data_, siji_;
    std::unique_ptr<frmPlanExcel> window_;
};

TEST_F(PlanExcelWindowTest, TheBookSetUpInTheWindowRunsWithF5IntoTheFileAndTheWorkbook) {
    QTest::keyClick(window_.get(), Qt::Key_F5);  // not ready: nothing happens
    // Before setup, F5 opens no wait box, so no run started.
    EXPECT_FALSE(ui_.lastWaitBox);
    EXPECT_FALSE(window_->msgExcelCols()->isEnabled());
    SetUpRun();
    ASSERT_TRUE(window_->cmdStart()->isEnabled());
    EXPECT_TRUE(window_->cmdRemote()->isEnabled());
    QTest::keyClick(window_.get(), Qt::Key_F5);
    ASSERT_TRUE(ui_.lastWaitBox);
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 5u);
    // rfind at position 0 is a prefix test: the second line begins with the book's second point.
    EXPECT_EQ(lines[1].rfind("0.1,-0.1,", 0), 0u) << lines[1];
    auto book = LastResultBook();
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->FindWorksheet("測定結果"));
    EXPECT_TRUE(window_->isVisible());
    // Again: the existing data file is asked about, and No keeps it.
    ui_.answers.push_back(MsgResult::No);
    // Starting again finds the data file from the first run. The queued No keeps it, and the click
    // reports no run.
    EXPECT_FALSE(window_->cmdStart_Click());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "測定結果ファイルは既に存在します。\r\n[ " + data_ +
                                     " ]\r\n上書きしてよろしいですか？");
}

// Every measured row reaches the plot while the run goes: a scatter at the
// two positions, or a line against the row number for one position column,
// also where the instructions go back and where a row measures a time series.
TEST_F(PlanExcelWindowTest, ThePlotGetsEveryMeasuredRowAtItsPlace) {
    struct Case {
        const char* name;
        std::vector<std::vector<Variant>> rows;
        int positions;
        size_t points;
    };
    // In the second case only X is given, and it goes back from 0.2 to 0.0. The row with a command
    // yields two data lines, so four rows give five points.
    const Case cases[] = {
        {"two positions",
         {{S("X"), S("Y"), S("指示")}, {0.0, 0.0}, {0.1, -0.1}, {0.0, -0.2}, {0.1, -0.1}},
         2,
         4},
        {"one position, going back, a time series",
         {{S("X"), S("指示")}, {0.2}, {0.0}, {0.1, S("MW0.2/0.1")}, {0.0}},
         1,
         5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The file is removed first, so a case's run is not stopped by the overwrite question.
        std::filesystem::remove(data_);
        Book("座標指示", k.rows);
        ui_.fileAnswers.push_back(siji_);
        window_->findChild<QPushButton*>("cmdSijiFileName")->click();
        // The meter list keeps its entries across cases, so the meter is added only once.
        if (window_->lstMTs()->count() == 0)
            window_->AddMeters({sys_->Devices().GetDevice("Dev2")});
        // The data file is set on the plan directly, without the file dialog.
        plan_->SetDataFileName(data_);
        ASSERT_TRUE(window_->cmdStart_Click());
        for (const auto& m : ui_.shown)
            ADD_FAILURE() << "unexpected message: " << m.text;
        ASSERT_EQ(DataLines().size(), k.points);
        ExpectPlotHoldsTheFile(k.positions);
        EXPECT_TRUE(window_->Plot()->isVisible());
    }
}

TEST_F(PlanExcelWindowTest, ARunStoppedHalfWayKeepsTheRowsMeasuredSoFar) {
    SetUpRun();
    // Runs on each event pump of the run and asks for a stop once two rows are done, so the stop
    // lands mid-run.
    ui_.onDoEvents = [this] {
        if (plan_->RowsDone() >= 2) gCancelRequested = true;
    };
    ASSERT_TRUE(window_->cmdStart_Click());
    ui_.onDoEvents = nullptr;
    EXPECT_TRUE(plan_->LastRunCancelled());
    EXPECT_TRUE(ui_.shown.empty());
    const auto lines = DataLines();
    EXPECT_GE(lines.size(), 2u);
    EXPECT_LT(lines.size(), 5u);
    const auto all = ReadLines(data_);
    ASSERT_FALSE(all.empty());
    // Even a cancelled run closes the file with its "測定時間" line last.
    EXPECT_EQ(all.back().rfind("\"測定時間\"", 0), 0u);
    ExpectPlotHoldsTheFile(2);  // what was measured, no more
}

TEST_F(PlanExcelWindowTest, HeadingsXYAndACommandBindTheFirstTwoAxesOfTheFirstController) {
    // The four axes, then every device that takes instructions itself; the
    // second dummy meter, named as the first, is told apart by its key.
    auto* dummy = sys_->Devices().GetDevice("Dev4").get();
    const std::vector<std::string> captions = window_->TargetCaptions();
    // Seven captions: two axes for each of the two controllers, then Dev2, Dev4 and Dev5. Index 2
    // is the first axis of Dev3.
    ASSERT_EQ(captions.size(), 7u);
    EXPECT_EQ(captions[2],
              ctl_->Axes(1)->Name() + "_" + DeviceNameWithPort(*sys_->Devices().GetDevice("Dev3")));
    EXPECT_EQ(captions[4], DeviceNameWithPort(*sys_->Devices().GetDevice("Dev2")));
    EXPECT_EQ(captions[5], DeviceNameWithPort(*dummy));
    // Dev5's caption is Dev4's with " [Dev5]" appended, since both names read the same.
    EXPECT_EQ(captions[6], DeviceNameWithPort(*dummy) + " [Dev5]");
    ChooseBook();
    EXPECT_EQ(plan_->SijiFileName(), siji_);
    EXPECT_EQ(plan_->AxesCount(), 2);
    EXPECT_EQ(plan_->AxisTarget(0)->AxisID(), "Dev1->1");
    EXPECT_EQ(plan_->AxisTarget(1)->AxisID(), "Dev1->2");
    // Column 0 holds the row labels; columns 1 and 2 are X and Y. Row 0 is the heading row and row
    // 1 the target row.
    ASSERT_EQ(window_->msgExcelCols()->columnCount(), 3);
    EXPECT_EQ(Cell(0, 0), "指示列 ");
    EXPECT_EQ(Cell(1, 0), "対応機器");
    EXPECT_EQ(Cell(0, 1), "X");
    EXPECT_EQ(Cell(0, 2), "Y");
    EXPECT_EQ(Cell(1, 1).toStdString(), ctl_->Axes(1)->Name() + "_" + DeviceNameWithPort(*ctl_));
    EXPECT_TRUE(window_->msgExcelCols()->isEnabled());
    // Shown again from the plan, the headings read as column letters.
    window_->ShowSettings();
    EXPECT_EQ(Cell(0, 1), "A列");
    EXPECT_EQ(Cell(0, 2), "B列");
    EXPECT_EQ(Cell(1, 2).toStdString(), ctl_->Axes(2)->Name() + "_" + DeviceNameWithPort(*ctl_));
}

TEST_F(PlanExcelWindowTest, ABookWithoutAnInstructionSheetIsRefusedAndClearsThePlansBook) {
    ChooseBook();
    ASSERT_EQ(plan_->SijiFileName(), siji_);
    // The same path is overwritten with a book whose only sheet has another name.
    Book("Sheet1", {{S("X"), S("Y")}, {1.0, 2.0}});
    ui_.fileAnswers.push_back(siji_);
    EXPECT_FALSE(window_->cmdSijiFileName_Click());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, siji_ + " には[座標指示]ｼｰﾄがありません。");
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
    // A refused book clears the one chosen before, both in the plan and in the label.
    EXPECT_EQ(plan_->SijiFileName(), "");
    EXPECT_EQ(window_->lblSijiFileName()->text(), "");
    EXPECT_FALSE(window_->msgExcelCols()->isEnabled());
}

TEST_F(PlanExcelWindowTest, ThePopUpListSetsAndEmptiesAColumnsTarget) {
    ChooseBook();
    QTableWidget* grid = window_->msgExcelCols();
    QListWidget* list = window_->lstEdit();
    // Item 0 of the list means no target, so item k+1 stands for TargetCaptions()[k].
    EXPECT_EQ(list->item(0)->text(), "なし");
    // A typed character opens the list over the cell and is not typed.
    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid, Qt::Key_Q);
    ASSERT_TRUE(list->isVisible());
    // Opening the list leaves the cell's target unchanged, still the first caption.
    EXPECT_EQ(Cell(1, 1).toStdString(), window_->TargetCaptions()[0]);
    // "なし" and Enter: the column has no target.
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(plan_->AxisTarget(0), nullptr);
    EXPECT_EQ(Cell(1, 1), "");
    EXPECT_FALSE(window_->cmdRemote()->isEnabled());  // column A has no target
    // A click takes the third target (the second controller's first axis).
    window_->OpenCellList(1);
    // Item 3 is caption index 2, the first axis of Dev3, by the one-place shift after "なし".
    QListWidgetItem* third = list->item(3);
    list->setCurrentItem(third);
    emit list->itemClicked(third);
    EXPECT_EQ(plan_->AxisTarget(0)->AxisID(), "Dev3->1");
    EXPECT_EQ(Cell(1, 1), third->text());
    // Esc leaves the column as it was; Delete empties it.
    window_->OpenCellList(2);
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(plan_->AxisTarget(1)->AxisID(), "Dev1->2");
    grid->setCurrentCell(1, 2);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(plan_->AxisTarget(1), nullptr);
    EXPECT_EQ(Cell(1, 2), "");
}

TEST_F(PlanExcelWindowTest, RemovingTwoOfThreeMetersLeavesTheThirdAndKeepsRemoveEnabled) {
    // Three meters are added, one Dev2 and two dummies.
    window_->AddMeters({sys_->Devices().GetDevice("Dev2"), sys_->Devices().GetDevice("Dev4"),
                        sys_->Devices().GetDevice("Dev5")});
    QListWidget* list = window_->lstMTs();
    ASSERT_EQ(list->count(), 3);
    EXPECT_FALSE(window_->cmdMTs(1)->isEnabled());  // nothing selected
    // Rows 0 and 2, Dev2 and Dev5, are removed together, leaving Dev4.
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    ASSERT_TRUE(window_->cmdMTs(1)->isEnabled());
    window_->cmdMTs(1)->click();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(),
              DeviceCaption(*sys_->Devices().GetDevice("Dev4")));
    ASSERT_EQ(plan_->MetersCount(), 1);
    // Meters are indexed from 1, so meter 1 is the one left.
    EXPECT_EQ(plan_->Meters(Variant(int32_t{1}))->Key(), "Dev4");
    EXPECT_TRUE(window_->cmdMTs(1)->isEnabled());
}

TEST_F(PlanExcelWindowTest, ClosingWithUnsavedSettingsAsksAndCancelKeepsTheWindow) {
    ChooseBook();
    ASSERT_TRUE(sys_->IsDirty());
    // Cancel answers the save question that F6 brings up, so the window stays open.
    ui_.answers.push_back(MsgResult::Cancel);
    QTest::keyClick(window_.get(), Qt::Key_F6);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "設定内容が変更されています。保存しますか。");
    EXPECT_TRUE(window_->isVisible());
    // No lets the close go ahead without saving.
    ui_.answers.push_back(MsgResult::No);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(PlanExcelWindowTest, TheOptionDialogStoresReturnAndSynchronousStart) {
    // The dialog should open showing these values: return on, synchronous start off (option 0).
    // Each click then flips one.
    plan_->SetReturnToStartPosition(true);
    plan_->SetSyncDriveStart(false);
    frmPlanExcelOption dlg(plan_, window_.get());
    dlg.show();
    EXPECT_TRUE(dlg.chkReturnToStartPosition()->isChecked());
    EXPECT_TRUE(dlg.optSyncDriveStart(0)->isChecked());
    dlg.chkReturnToStartPosition()->click();
    dlg.optSyncDriveStart(1)->click();
    dlg.findChild<QPushButton*>("cmdSave")->click();
    EXPECT_FALSE(plan_->ReturnToStartPosition());
    EXPECT_TRUE(plan_->SyncDriveStart());
}

TEST_F(PlanExcelWindowTest, TheMainWindowOpensTheInstructedWindowForItsPlan) {
    // The fixture's window is dropped first, so the only window is the one the system creates.
    window_.reset();
    RegisterPlanWindows();
    auto form = sys_->CreateCurrentPlanForm();
    auto* w = dynamic_cast<frmPlanExcel*>(form.get());
    ASSERT_NE(w, nullptr);
    w->Show(false);
    EXPECT_EQ(w->mobjPlan, plan_);
    EXPECT_EQ(w->windowTitle(), "Excelポジション計測");
    // No is queued in case closing asks about unsaved settings.
    ui_.answers.push_back(MsgResult::No);
    w->close();
}

}  // namespace
