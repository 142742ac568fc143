// The high-speed plan window on the simulated bench: a PV-520 over a
// pseudo-terminal whose trigger pulses make the simulated AV-880 sample. The
// scan is set up through the window's controls and started with F5; the
// checks before a start, the re-output and the option window act on the plan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "../../plans/tests/ResultLines.h"
#include "Bench.h"
#include "CAV88.h"
#include "CDataFile.h"
#include "CDevices.h"
#include "CPV520.h"
#include "CPlanXYAD.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "PlanClasses.h"
#include "PlanLivePlot.h"
#include "PlanWindows.h"
#include "Record.h"
#include "SimHost.h"
#include "SimUsb.h"
#include "TestApp.h"
#include "UiServices.h"
#include "UsbBenchFile.h"
#include "UsbLibraries.h"
#include "frmPlanXYAD.h"

using namespace orv;
using namespace orv::ui;
using orv::test::ReadLines;

namespace {

constexpr int32_t kStageCom = 5;

class PlanFlyWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        RegisterPlanClasses();
        std::string err;
        ASSERT_TRUE(
            sim::LoadBenchText("pv520 baud=115200 latency_ms=1 com=5\n", host_, bench_, err))
            << err;
        usb_ = std::make_shared<sim::SimUsbBench>();
        usb_->AddAV880(0);
        usb_->SetSignal([](double x, double y) { return x * 0.004 + y * 0.02; });
        sim::CoupleUsbBench(bench_, *usb_, false);
        usb::SetInProcessUsbPort(usb_);
        host_.Start();
        for (const auto& b : bench_)
            SetComDevicePath(b.com, b.devicePath);
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-flywin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        oldBase_ = gBasePath;
        gBasePath = dir_.string();  // the raw file of the runs lands here
        data_ = (dir_ / "fly.ovd").string();

        sys_ = std::make_unique<CSystem>();
        auto ctlDev = CDevices::CreateDeviceObject("CPV520");
        auto unitDev = CDevices::CreateDeviceObject("CAV88");
        sys_->Devices().AddDevice(ctlDev);
        sys_->Devices().AddDevice(unitDev);
        ctl_ = dynamic_cast<CPV520*>(ctlDev.get());
        ctl_->SetPortNumber(kStageCom);
        ctl_->SetCommParam(115200, 8, 1, "N", 0);
        ctl_->SetStopTimeOut(5);
        for (int n = 1; n <= 2; ++n) {
            IAxis* a = ctl_->Axes(n);
            a->SetStepPerPulse(0.001);
            a->SetUnit(n == 1 ? "mm" : "deg");
            a->SetSpeedLevelData(5, 2000, 40000, 20);
        }
        dynamic_cast<CAV88*>(unitDev.get())->SetDecimalPlace(0, 3);
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());
        sys_->SetCurrentPlanByClassName("CPlanXYAD");
        plan_ = dynamic_cast<CPlanXYAD*>(sys_->GetCurrentPlan().get());
        ASSERT_NE(plan_, nullptr);
        window_ = std::make_unique<frmPlanXYAD>();
        window_->SetObject(plan_);
        window_->Show(false);
    }
    void TearDown() override {
        window_.reset();
        sys_.reset();
        host_.Stop();
        usb::SetInProcessUsbPort(nullptr);
        SetComDevicePath(kStageCom, "");
        gCancelRequested = false;
        gBasePath = oldBase_;
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }
    void Type(QLineEdit* box, const QString& text) {
        box->setText(text);
        emit box->editingFinished();
    }
    // An 11 x 3 scan, X triggering, with its data file. Slowly (a pulse every
    // 20 ms): the simulated unit samples on the bench's thread, which a busy
    // machine may hold up for a few milliseconds.
    void SetUpScan() {
        window_->cmbST()->setCurrentIndex(0);
        window_->cmbMT()->setCurrentIndex(0);
        window_->cmbDriveType()->setCurrentIndex(0);
        Type(window_->txtRange(0), "0.2");
        Type(window_->txtPitch(0), "0.02");
        Type(window_->txtRange(1), "0.1");
        Type(window_->txtPitch(1), "0.05");
        Type(window_->txtMeasureSpeed(), "1");
        EXPECT_FALSE(window_->cmdFunction(0)->isEnabled());  // no data file yet
        ui_.fileAnswers.push_back(data_);
        window_->findChild<QPushButton*>("cmdDataFileName")->click();
    }
    // What the window said last, and the plan's reason (a run that failed).
    std::string Said() const {
        return (ui_.shown.empty() ? std::string("nothing shown") : ui_.shown.back().text) + " / " +
               plan_->ErrMsg();
    }
    std::vector<std::string> DataLines(const std::string& path) {
        const auto lines = ReadLines(path);
        std::vector<std::string> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].find("\"Data\"") == std::string::npos)
            ++i;
        for (++i; i < lines.size() && !lines[i].empty(); ++i)
            out.push_back(lines[i]);
        return out;
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    sim::SimHost host_;
    std::vector<sim::BenchInstrument> bench_;
    std::shared_ptr<sim::SimUsbBench> usb_;
    std::unique_ptr<CSystem> sys_;
    CPV520* ctl_ = nullptr;
    CPlanXYAD* plan_ = nullptr;
    std::filesystem::path dir_;
    std::string oldBase_, data_;
    std::unique_ptr<frmPlanXYAD> window_;
};

TEST_F(PlanFlyWindowTest, TheScanSetUpInTheWindowRunsWithF5AndWritesEverySample) {
    QTest::keyClick(window_.get(), Qt::Key_F5);  // not ready: nothing happens
    EXPECT_TRUE(ui_.shown.empty());
    SetUpScan();
    EXPECT_EQ(plan_->ST(), ctl_);
    EXPECT_DOUBLE_EQ(plan_->Pitch(0), 0.02);
    EXPECT_DOUBLE_EQ(plan_->MeasureSpeed(), 1);
    EXPECT_EQ(window_->lblPoint(0)->text(), "11");
    EXPECT_EQ(window_->lblMeasureSpeedUnit()->text(), "mm/秒");
    EXPECT_TRUE(window_->findChild<QToolButton*>("cmdReturnHEx")->isEnabled());
    ASSERT_TRUE(window_->cmdFunction(0)->isEnabled());
    EXPECT_FALSE(window_->cmdFunction(1)->isEnabled());

    QTest::keyClick(window_.get(), Qt::Key_F5);
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;
    ASSERT_TRUE(std::filesystem::exists(data_)) << Said();
    EXPECT_EQ(DataLines(data_).size(), 33u);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->cmdFunction(1)->isEnabled());  // the raw samples can be output again
    ASSERT_NE(window_->Plot(), nullptr);
    EXPECT_EQ(window_->Plot()->PointCount(), 33);

    // Re-output with another filter: the existing file is asked about first.
    window_->cmbFilterParam(1)->setCurrentIndex(1);  // average over 2
    EXPECT_EQ(plan_->FilterAverage(), 2);
    ui_.answers.push_back(MsgResult::No);
    EXPECT_FALSE(window_->cmdReOutput_Click());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text.rfind("測定結果ファイルは既に存在します。\r\n[ " + data_, 0), 0u);
    std::filesystem::remove(data_);
    EXPECT_TRUE(window_->cmdReOutput_Click());
    EXPECT_EQ(DataLines(data_).size(), 33u);
    EXPECT_TRUE(window_->isEnabled());
    // Without the raw samples nothing can be written, and the window says so.
    std::filesystem::remove(dir_ / "~OrvRawData.ovd");
    std::filesystem::remove(data_);
    ui_.shown.clear();
    EXPECT_FALSE(window_->cmdReOutput_Click());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(ui_.shown[0].text, plan_->ErrMsg());
    EXPECT_FALSE(ui_.shown[0].text.empty());
    EXPECT_TRUE(window_->isEnabled());
}

// The plot gets every sample of the scan as its block is downloaded, where
// the data file holds it: rows turned as the reversal flags ask, exchanged
// when Y triggers, backward rows the right way round.
// The NeXus check box goes into the plan, and shows what the plan holds.
TEST_F(PlanFlyWindowTest, TheNexusCheckBoxFollowsThePlan) {
    auto* box = window_->findChild<QCheckBox*>("chkNexus");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(plan_->NexusOutput());
    box->click();
    EXPECT_FALSE(plan_->NexusOutput());
    plan_->SetNexusOutput(true);
    window_->Show(false);  // shows the settings again
    EXPECT_TRUE(box->isChecked());
}

TEST_F(PlanFlyWindowTest, ThePlotShowsEverySampleWhereTheDataFileHoldsIt) {
    struct Case {
        int type, dir;
        bool revX, revY;
    };
    const Case cases[] = {{0, 0, false, false},
                          {0, 1, true, false},
                          {1, 0, false, true},
                          {1, 1, true, true},
                          {3, 0, true, true}};
    SetUpScan();
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << k.type << " dir " << k.dir << " rev " << k.revX << k.revY);
        std::filesystem::remove(data_);
        window_->cmbDriveType()->setCurrentIndex(k.type);
        Type(window_->txtRange(0), "0.2");
        Type(window_->txtPitch(0), "0.02");
        Type(window_->txtRange(1), "0.1");
        Type(window_->txtPitch(1), "0.05");
        plan_->SetMeasureDir(k.dir);
        plan_->SetDataReverse(0, k.revX);
        plan_->SetDataReverse(1, k.revY);
        ASSERT_TRUE(window_->cmdStart_Click()) << Said();
        for (const auto& s : ui_.shown)
            ADD_FAILURE() << "unexpected message: " << s.text;
        CDataFile file;
        DataGrid grid;
        ASSERT_TRUE(file.ReadData(data_, grid)) << Said();
        PlanLivePlot* plot = window_->Plot();
        ASSERT_NE(plot, nullptr);
        EXPECT_TRUE(plot->isVisible());
        ASSERT_EQ(plot->PointCount(), grid.rows * grid.cols);
        std::vector<int> seen(grid.values.size());
        for (const auto& p : plot->Samples()) {
            ASSERT_TRUE(p.row >= 0 && p.row < grid.rows && p.col >= 0 && p.col < grid.cols);
            ++seen[static_cast<size_t>(p.row * grid.cols + p.col)];
            EXPECT_TRUE(p.valid);
            EXPECT_NEAR(p.v, grid.at(p.row, p.col), 1e-9) << p.row << "," << p.col;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
    }
}

// The unit keeps a block's samples until the block ends; each row shows in
// the plot as soon as it is scanned, a band where its samples were taken
// (exchanged into a column when Y triggers), before any value arrives.
TEST_F(PlanFlyWindowTest, EveryScannedRowShowsInThePlotBeforeItsBlockArrives) {
    SetUpScan();
    for (const int type : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        std::filesystem::remove(data_);
        window_->cmbDriveType()->setCurrentIndex(type);
        plan_->SetMeasureDir(type);     // type 1 in both directions
        const int cols = 11, rows = 3;  // the data file's grid: X along its lines
        std::vector<int> covered;
        int valuesThen = -1;
        ui_.onDoEvents = [&] {
            PlanLivePlot* plot = window_->Plot();
            if (valuesThen >= 0 || !plot || !ui_.lastWaitBox || ui_.lastWaitBox->statuses.empty() ||
                ui_.lastWaitBox->statuses.back() != "データ取得中")
                return;
            // The download of the block begins: what does the plot show?
            valuesThen = plot->PointCount();
            covered.assign(cols * rows, 0);
            for (const auto& b : plot->PendingBands())
                for (int r = b.row0; r <= b.row1; ++r)
                    for (int c = b.col0; c <= b.col1; ++c)
                        ++covered[static_cast<size_t>(r * cols + c)];
        };
        ASSERT_TRUE(window_->cmdStart_Click()) << Said();
        ui_.onDoEvents = nullptr;
        ASSERT_EQ(valuesThen, 0) << "the values came before the download";
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), cols * rows)
            << "every cell in one band";
        EXPECT_EQ(window_->Plot()->PointCount(), cols * rows);
    }
}

// A scan of two blocks stopped between them: its first block is in the raw
// file, and the file menu makes the data file of those rows.
TEST_F(PlanFlyWindowTest, AStoppedScansRowsBecomeADataFileFromTheFileMenu) {
    SetUpScan();
    constexpr int kPerRow = 30000;  // two rows a block
    Type(window_->txtRange(0), "29.999");
    Type(window_->txtPitch(0), "0.001");
    Type(window_->txtRange(1), "0.15");
    Type(window_->txtMeasureSpeed(), "100");
    QMenu* file = window_->menuBar()->findChild<QMenu*>("mnuFile");
    ASSERT_NE(file, nullptr);
    QAction* reOutput = window_->mnuReOutput();
    ASSERT_NE(reOutput, nullptr);
    ASSERT_TRUE(file->actions().contains(reOutput));
    emit file->aboutToShow();
    EXPECT_FALSE(reOutput->isEnabled()) << "no run yet";

    ui_.onDoEvents = [this] {
        if (ui_.lastWaitBox && !ui_.lastWaitBox->statuses.empty() &&
            ui_.lastWaitBox->statuses.back() == "次の計測位置へ移動中")
            gCancelRequested = true;
    };
    ASSERT_TRUE(window_->cmdStart_Click()) << Said();
    ui_.onDoEvents = nullptr;
    ASSERT_TRUE(plan_->LastRunCancelled()) << Said();
    EXPECT_FALSE(std::filesystem::exists(data_));
    EXPECT_FALSE(window_->cmdFunction(1)->isEnabled());
    emit file->aboutToShow();
    ASSERT_TRUE(reOutput->isEnabled());
    reOutput->trigger();
    for (const auto& s : ui_.shown)
        ADD_FAILURE() << "unexpected message: " << s.text;
    EXPECT_EQ(DataLines(data_).size(), 2u * kPerRow);

    // Another grid: the raw file no longer fits it.
    Type(window_->txtPitch(1), "0.075");
    emit file->aboutToShow();
    EXPECT_FALSE(reOutput->isEnabled());
}

TEST_F(PlanFlyWindowTest, AStoppedScanSaysNothingAndLeavesTheLastDataFileAsItWas) {
    SetUpScan();
    ASSERT_TRUE(window_->cmdStart_Click());
    ASSERT_TRUE(std::filesystem::exists(data_)) << Said();
    ASSERT_EQ(DataLines(data_).size(), 33u);
    const std::string before = ReadWholeFile(data_);
    // Again, allowed to replace the file, and stopped during the scan.
    ui_.answers.push_back(MsgResult::Yes);
    ui_.onDoEvents = [this] {
        if (!ui_.lastWaitBox) return;
        for (const auto& s : ui_.lastWaitBox->statuses)
            if (s.rfind("計測中", 0) == 0) gCancelRequested = true;
    };
    ASSERT_TRUE(window_->cmdStart_Click());
    ui_.onDoEvents = nullptr;
    EXPECT_TRUE(plan_->LastRunCancelled());
    ASSERT_EQ(ui_.shown.size(), 1u);  // the overwrite question only
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Question);
    EXPECT_EQ(ReadWholeFile(data_), before);
    EXPECT_FALSE(window_->cmdFunction(1)->isEnabled());
    // Stopped before its only block was downloaded: nothing was measured,
    // and the plot does not pass the earlier run's file for this one.
    ASSERT_NE(window_->Plot(), nullptr);
    EXPECT_EQ(window_->Plot()->PointCount(), 0);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(PlanFlyWindowTest, TheDriveTypeEnablesItsAxesAndGivesTheSpeedItsUnit) {
    SetUpScan();
    struct Case {
        int type;
        bool x, y;
        const char* unit;
    };
    for (const Case c : {Case{0, true, true, "mm/秒"}, Case{1, true, true, "deg/秒"},
                         Case{2, true, false, "mm/秒"}, Case{3, false, true, "deg/秒"}}) {
        window_->cmbDriveType()->setCurrentIndex(c.type);
        EXPECT_EQ(plan_->DriveType(), c.type);
        EXPECT_EQ(window_->txtRange(0)->isEnabled(), c.x) << c.type;
        EXPECT_EQ(window_->txtPitch(0)->isEnabled(), c.x) << c.type;
        EXPECT_EQ(window_->findChild<QPushButton*>("cmdPositionToRange_0")->isEnabled(), c.x);
        EXPECT_EQ(window_->txtRange(1)->isEnabled(), c.y) << c.type;
        EXPECT_EQ(window_->txtPitch(1)->isEnabled(), c.y) << c.type;
        EXPECT_EQ(window_->lblMeasureSpeedUnit()->text().toStdString(), c.unit);
    }
    // "Y軸のみ使用": a bad X entry is not looked at, a bad Y one is.
    window_->cmbDriveType()->setCurrentIndex(3);
    window_->txtRange(0)->setText("x");
    window_->txtPitch(1)->setText("0");
    EXPECT_FALSE(window_->cmdStart_Click());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "0以外の数字を入力してください。");
}

TEST_F(PlanFlyWindowTest, TheChecksBeforeAStartStopAtTheFirstLimitWithItsMessage) {
    SetUpScan();
    window_->cmbDriveType()->setCurrentIndex(2);  // X only
    struct Case {
        const char* range;
        const char* pitch;
        const char* speed;
        std::string message;  // the beginning of the one warning
    };
    const Case cases[] = {
        // 50,001 samples pass the count; the speed is the first refusal.
        {"100", "0.002", "130000", "最大速度は125000μm/sまでです。"},
        {"200", "0.002", "4", "第1軸の最大点数は 65,535 までです。"},
        {"140", "70", "4",
         "第1軸の測定ピッチが大き過ぎます。第1軸の最大測定ピッチは 65,535パルスです。\r\n"
         "現在の1パルスあたり駆動量で 65.535までです。"},
        {"0.01", "0.02", "4", "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。"},
        {"0.2", "0.02", "0", "0以外の数字を入力してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range + std::string(" / ") + c.pitch + " @ " + c.speed);
        ui_.shown.clear();
        Type(window_->txtRange(0), c.range);
        Type(window_->txtPitch(0), c.pitch);
        window_->txtMeasureSpeed()->setText(c.speed);
        EXPECT_FALSE(window_->cmdStart_Click());
        ASSERT_EQ(ui_.shown.size(), 1u);
        EXPECT_EQ(ui_.shown[0].text, c.message);
        EXPECT_FALSE(ui_.lastWaitBox);  // no run started
    }
}

TEST_F(PlanFlyWindowTest, ARangeThatIsNoWholeNumberOfPitchesIsReplacedOnYes) {
    SetUpScan();
    Type(window_->txtRange(0), "0.21");
    ui_.answers.push_back(MsgResult::Yes);
    ui_.onDoEvents = [] { gCancelRequested = true; };  // the run itself is not the point
    window_->cmdStart_Click();
    ui_.onDoEvents = nullptr;
    ASSERT_FALSE(ui_.shown.empty());
    EXPECT_EQ(ui_.shown[0].text,
              "測定範囲が測定ピッチで割り切れません。\r\n\r\n推奨値に置き換えますか？\r\n"
              "[推奨値]\r\n測定範囲：0.2\r\n測定ﾋﾟｯﾁ：0.02");
    EXPECT_DOUBLE_EQ(plan_->Range(0), 0.2);
    EXPECT_EQ(window_->txtRange(0)->text(), "0.2");
}

TEST_F(PlanFlyWindowTest, ClosingWithUnsavedSettingsAsksAndCancelKeepsTheWindow) {
    SetUpScan();
    ASSERT_TRUE(sys_->IsDirty());
    ui_.answers.push_back(MsgResult::Cancel);
    QTest::keyClick(window_.get(), Qt::Key_F6);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "設定内容が変更されています。保存しますか。");
    EXPECT_TRUE(window_->isVisible());
    ui_.answers.push_back(MsgResult::No);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(PlanFlyWindowTest, TheOptionWindowStoresOffsetsDirectionAndReversal) {
    SetUpScan();
    frmPlanXYADOption dlg(plan_, window_.get());
    dlg.show();
    EXPECT_TRUE(dlg.optMeasureDir(0)->isChecked());
    EXPECT_EQ(dlg.findChild<QLabel*>("lblUnit_1")->text(), "deg");
    dlg.txtOffset(0)->setText("-0.2");
    dlg.txtOffset(1)->setText("0.0005");  // half a pulse: asked, No keeps the dialog
    dlg.optMeasureDir(1)->click();
    dlg.chkDataReverse(0)->click();
    ui_.answers.push_back(MsgResult::No);
    dlg.findChild<QPushButton*>("cmdSave")->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(plan_->MeasureDir(), 0);
    dlg.txtOffset(1)->setText("0.1");
    dlg.findChild<QPushButton*>("cmdSave")->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_DOUBLE_EQ(plan_->Offset(0), -0.2);
    EXPECT_DOUBLE_EQ(plan_->Offset(1), 0.1);
    EXPECT_EQ(plan_->MeasureDir(), 1);
    EXPECT_TRUE(plan_->DataReverse(0));
}

TEST_F(PlanFlyWindowTest, TheMainWindowOpensTheHighSpeedWindowForItsPlan) {
    window_.reset();
    RegisterPlanWindows();
    auto form = sys_->CreateCurrentPlanForm();
    auto* w = dynamic_cast<frmPlanXYAD*>(form.get());
    ASSERT_NE(w, nullptr);
    w->Show(false);
    EXPECT_EQ(w->mobjPlan, plan_);
    EXPECT_EQ(w->windowTitle(), "高速インデックス・ポジション計測");
    ui_.answers.push_back(MsgResult::No);
    w->close();
}

}  // namespace
