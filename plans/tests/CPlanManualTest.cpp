/*
 * Tests the operator-driven plan, which writes one row at the active cell each time FetchData is
 * called. In teaching mode it writes only the axis positions, under an instruction-sheet header on
 * "座標指示". In measuring mode it writes the positions and then every value of one meter reading, on
 * "測定結果". The fixture registers a fake controller and a fake meter in a CSystem registry, and
 * Plan() builds a fresh plan from their registry keys. OpenDataSheet must come before FetchData.
 * The tests also cover failed outputs, readiness, unique lists and the plan records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CPlanManual.h"
#include "CSystem.h"
#include "FakeStage.h"
#include "Globals.h"
#include "ModExcelDisplay.h"
#include "ModPlan.h"
#include "Record.h"
#include "UiServices.h"
#include "Workbook.h"

using namespace orv;
using orv::test::CallLog;
using orv::test::FakeController;
using orv::test::FakeMeter;

namespace {

// A registry with a controller Dev1 (X at 1.5 mm, Y at -0.25 mm) and a meter
// Dev2 that gives three values.
class PlanManualTest : public ::testing::Test {
  protected:
    // The registry names devices in the order they are added. The positions 1500 and -250 pulses
    // read as 1.5 and -0.25 mm, and the reading has three comma-separated fields.
    void SetUp() override {
        old_ = SetUi(&ui_);
        sys_ = std::make_unique<CSystem>();
        ctl_ = std::make_shared<FakeController>("", &log_);
        meter_ = std::make_shared<FakeMeter>("", &log_);
        ASSERT_EQ(sys_->Devices().AddDevice(ctl_), "Dev1");
        ASSERT_EQ(sys_->Devices().AddDevice(meter_), "Dev2");
        ctl_->axis1_.position_ = 1500;
        ctl_->axis2_.position_ = -250;
        meter_->dataCount_ = 3;
        meter_->reading = [] { return std::string("+1.25E+00,-7,OVER"); };
    }
    // The plan is destroyed first, while the devices it terminates still exist; the application is
    // quit before the registry is released.
    void TearDown() override {
        plan_.reset();
        if (auto app = xl::Application::Running()) app->Quit();
        sys_.reset();
        SetUi(old_);
    }
    // X and Y of Dev1, a new workbook; measuring with the meter unless teaching.
    CPlanManual& Plan(bool teaching) {
        // Replacing plan_ destroys any earlier plan, which ends that plan's meters.
        plan_ = std::make_unique<CPlanManual>();
        if (teaching) plan_->SetClassBehaviorMode(CPlanManual::kTeaching);
        EXPECT_TRUE(plan_->AxesAdd(RegistryAxis("Dev1->1")));
        EXPECT_TRUE(plan_->AxesAdd(RegistryAxis("Dev1->2")));
        if (!teaching) {
            EXPECT_TRUE(plan_->MetersAdd(RegistryMeter("Dev2")));
        }
        plan_->SetExcelFileName(kNewBookMarker);
        return *plan_;
    }
    std::string ActiveAddress() { return xl::Application::Running()->ActiveCell().Address(); }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    CallLog log_;
    std::unique_ptr<CSystem> sys_;
    std::shared_ptr<FakeController> ctl_;
    std::shared_ptr<FakeMeter> meter_;
    std::unique_ptr<CPlanManual> plan_;
};

// In teaching mode no meter is prepared. The sheet is the instruction header with an empty command
// column, ready for the instructed plan.
TEST_F(PlanManualTest, TeachingWritesTheInstructionHeaderAndOnePositionRowPerOutput) {
    CPlanManual& p = Plan(true);
    ASSERT_TRUE(p.OpenDataSheet()) << p.ErrMsg();
    xl::Worksheet* ws = p.DataSheet();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->Name(), "座標指示");
    EXPECT_EQ(ws->GetText(1, 1), "X軸(mm)");
    EXPECT_EQ(ws->GetText(1, 2), "Y軸(mm)");
    EXPECT_EQ(ws->GetText(1, 3), "計測");
    EXPECT_EQ(ws->Range("C1").Interior().ColorIndex(), 40);
    EXPECT_EQ(ActiveAddress(), "$A$2");

    // Each output writes the current positions at the active cell and moves one row down.
    ASSERT_TRUE(p.FetchData()) << p.ErrMsg();
    ctl_->axis1_.position_ = 2000;
    ctl_->axis2_.position_ = 0;
    ASSERT_TRUE(p.FetchData()) << p.ErrMsg();
    EXPECT_EQ(ws->GetValue(2, 1), Variant(1.5));
    EXPECT_EQ(ws->GetValue(2, 2), Variant(-0.25));
    EXPECT_EQ(ws->GetValue(3, 1), Variant(2.0));
    EXPECT_EQ(ws->GetValue(3, 2), Variant(0.0));
    // The command column stays empty: the instructed plan measures there.
    EXPECT_TRUE(IsEmpty(ws->GetValue(2, 3)));
    EXPECT_TRUE(IsEmpty(ws->GetValue(3, 3)));
    EXPECT_EQ(ActiveAddress(), "$A$4");
    // No meter was touched.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "M:GetData"), 0);
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "M:Prepare"), 0);
}

// The header gets one "Data" column for each of the meter's three values, and opening the sheet
// prepares the meter once.
TEST_F(PlanManualTest, MeasuringWritesThePositionsThenEveryValueOfTheReading) {
    CPlanManual& p = Plan(false);
    ASSERT_TRUE(p.OpenDataSheet()) << p.ErrMsg();
    xl::Worksheet* ws = p.DataSheet();
    EXPECT_EQ(ws->Name(), "測定結果");
    const char* header[] = {"X軸(mm)", "Y軸(mm)", "Data1", "Data2", "Data3"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(ws->GetText(1, c + 1), header[c]);
    EXPECT_TRUE(IsEmpty(ws->GetValue(1, 6)));
    EXPECT_EQ(log_, (CallLog{"M:Prepare"}));

    ASSERT_TRUE(p.FetchData()) << p.ErrMsg();
    EXPECT_EQ(ws->GetValue(2, 1), Variant(1.5));
    EXPECT_EQ(ws->GetValue(2, 2), Variant(-0.25));
    // "+1.25E+00" and "-7" become numbers, while "OVER" stays as text.
    EXPECT_EQ(ws->GetValue(2, 3), Variant(1.25));
    EXPECT_EQ(ws->GetValue(2, 4), Variant(-7.0));
    EXPECT_EQ(ws->GetValue(2, 5), Variant(std::string("OVER")));
    EXPECT_TRUE(IsEmpty(ws->GetValue(2, 6)));
    EXPECT_EQ(ActiveAddress(), "$A$3");

    // The meters stay prepared until the plan ends them, once.
    plan_.reset();
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "M:Terminate"), 1);
}

// The row starts at the operator's cell: X in C7, Y in D7, and the three values in E7 to G7.
TEST_F(PlanManualTest, TheRowGoesWhereTheOperatorPutTheActiveCell) {
    CPlanManual& p = Plan(false);
    ASSERT_TRUE(p.OpenDataSheet()) << p.ErrMsg();
    xl::Worksheet* ws = p.DataSheet();
    ws->Range("C7").Activate();
    ASSERT_TRUE(p.FetchData()) << p.ErrMsg();
    EXPECT_EQ(ws->GetValue(7, 3), Variant(1.5));
    EXPECT_EQ(ws->GetValue(7, 7), Variant(std::string("OVER")));
    EXPECT_TRUE(IsEmpty(ws->GetValue(2, 1)));
    EXPECT_EQ(ActiveAddress(), "$C$8");
}

// A failed output writes nothing and leaves the active cell: the operator
// can press again at the same place.
TEST_F(PlanManualTest, AFailedReadingOrPositionWritesNothing) {
    // Each case spoils one source after the sheet is open, so the failure happens inside
    // FetchData.
    struct Case {
        const char* what;
        void (*spoil)(FakeController&, FakeMeter&);
        const char* says;
    } cases[] = {
        {"position", [](FakeController& c, FakeMeter&) { c.positionOk_ = false; },
         "の現在位置を読めません"},
        {"meter",
         [](FakeController&, FakeMeter& m) {
             m.errMsg_ = "[CMeterRS_GetData] 1002:no answer";
             m.reading = [] { return std::string(); };
         },
         "から測定値を受け取れません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPlanManual& p = Plan(false);
        // The devices are shared between cases, so both are reset before each case is spoiled.
        ctl_->positionOk_ = true;
        meter_->errMsg_.clear();
        meter_->reading = [] { return std::string("1,2,3"); };
        ASSERT_TRUE(p.OpenDataSheet()) << p.ErrMsg();
        c.spoil(*ctl_, *meter_);
        EXPECT_FALSE(p.FetchData());
        EXPECT_EQ(p.ErrMsg().rfind("[CPlanManual_FetchData] ", 0), 0u) << p.ErrMsg();
        EXPECT_NE(p.ErrMsg().find(c.says), std::string::npos) << p.ErrMsg();
        for (int col = 1; col <= 5; ++col)
            EXPECT_TRUE(IsEmpty(p.DataSheet()->GetValue(2, col)));
        EXPECT_EQ(ActiveAddress(), "$A$2");
    }
    ctl_->positionOk_ = true;
}

// An empty workbook name makes OpenDataSheet fail with one message to the operator, and FetchData
// fails without a sheet.
TEST_F(PlanManualTest, WithoutAWorkbookNameTheSheetIsNotOpenedAndTheOperatorIsTold) {
    CPlanManual& p = Plan(false);
    p.SetExcelFileName("");
    EXPECT_FALSE(p.OpenDataSheet());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "Csvﾌｧｲﾙ保存かExcel表示か、いずれか一つは指定が必要です。");
    EXPECT_EQ(p.DataSheet(), nullptr);
    EXPECT_FALSE(p.FetchData());
}

// Measuring needs an axis, a meter, a workbook and both devices enabled; teaching ignores the
// meter and its state.
TEST_F(PlanManualTest, IsReadyFollowsTheModeTheListsAndTheConnections) {
    struct Case {
        const char* what;
        bool teaching, withAxis, withMeter, workbook, ctlOn, meterOn, ready;
    } cases[] = {
        {"measuring, all set", false, true, true, true, true, true, true},
        {"no meter", false, true, false, true, true, true, false},
        {"meter off", false, true, true, true, true, false, false},
        {"no axis", false, false, true, true, true, true, false},
        {"controller off", false, true, true, true, false, true, false},
        {"no workbook", false, true, true, false, true, true, false},
        {"teaching without meter", true, true, false, true, true, true, true},
        {"teaching, meter off", true, true, true, true, true, false, true},
        {"teaching, no axis", true, false, false, true, true, true, false},
        {"teaching, no workbook", true, true, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        CPlanManual p;
        if (c.teaching) p.SetClassBehaviorMode(CPlanManual::kTeaching);
        if (c.withAxis) p.AxesAdd(RegistryAxis("Dev1->2"));
        if (c.withMeter) p.MetersAdd(RegistryMeter("Dev2"));
        if (c.workbook) p.SetExcelFileName(kNewBookMarker);
        // The enabled flags are set on the shared devices in every case, so no case inherits the
        // previous one's.
        ctl_->enabled_ = c.ctlOn;
        meter_->enabled_ = c.meterOn;
        EXPECT_EQ(p.IsReady(), c.ready) << c.what;
    }
}

// A second add of the same key is refused. Axes answers to a 1-based int or double and to a key,
// and gives null for 0, 3 or Empty.
TEST_F(PlanManualTest, ListsTakeEachKeyOnceAndAnswerByPositionOrKey) {
    CPlanManual p;
    p.SetClassBehaviorMode(CPlanManual::kTeaching);
    EXPECT_FALSE(p.IsDirty());  // the mode is no setting
    ASSERT_TRUE(p.AxesAdd(RegistryAxis("Dev1->2")));
    ASSERT_TRUE(p.AxesAdd(RegistryAxis("Dev1->1")));
    EXPECT_FALSE(p.AxesAdd(RegistryAxis("Dev1->2")));
    EXPECT_EQ(p.AxesCount(), 2);
    EXPECT_EQ(p.Axes(1), &ctl_->axis2_);
    EXPECT_EQ(p.Axes(2.0), &ctl_->axis1_);
    EXPECT_EQ(p.Axes(std::string("Dev1->1")), &ctl_->axis1_);
    EXPECT_EQ(p.Axes(3), nullptr);
    EXPECT_EQ(p.Axes(0), nullptr);
    EXPECT_EQ(p.Axes(Variant()), nullptr);
    // Removing position 1 moves the remaining axis up to position 1.
    p.AxesRemove(1);
    EXPECT_EQ(p.Axes(1), &ctl_->axis1_);
    ASSERT_TRUE(p.MetersAdd(RegistryMeter("Dev2")));
    EXPECT_FALSE(p.MetersAdd(RegistryMeter("Dev2")));
    EXPECT_EQ(p.Meters(std::string("Dev2")), meter_.get());
    EXPECT_EQ(p.PlanInfo(),
              "●使用軸\r\nX軸\r\n●計測器\r\nテスト計測器 - COM1\r\n●出力先\r\n[Excel] ");
}

TEST_F(PlanManualTest, RecordsInOrderAndBackAgainKeepingUnknownKeysSkippingUnknownDevices) {
    CPlanManual& p = Plan(false);
    RecordWriter w;
    ASSERT_TRUE(p.SaveToFile(w));
    EXPECT_FALSE(p.IsDirty());
    const std::string want =
        "\"PlanMTsCount\",1\r\n"
        "\"PlanMT\",\"Dev2\"\r\n"
        "\"PlanAxis\",\"Dev1->1\"\r\n"
        "\"PlanAxis\",\"Dev1->2\"\r\n"
        "\"PlanExcelFileName\",\"<新規ブック>\"\r\n"
        "\"[PlanEnd]\",\"\"\r\n";
    EXPECT_EQ(w.Text(), want);

    CPlanManual q;
    // The stored count of 7 is not used: only the keys that the registry knows (Dev2, Dev1->1,
    // Dev1->2) are taken, while Dev9 and Dev8->1 are dropped.
    RecordReader r(
        "\"PlanMTsCount\",7\r\n\"PlanMT\",\"Dev2\"\r\n\"PlanMT\",\"Dev9\"\r\n"
        "\"PlanAxis\",\"Dev1->1\"\r\n\"PlanFuture\",3\r\n\"PlanAxis\",\"Dev8->1\"\r\n"
        "\"PlanAxis\",\"Dev1->2\"\r\n\"PlanExcelFileName\",\"<新規ブック>\"\r\n"
        "\"[PlanEnd]\",\"\"\r\n\"Next\",1\r\n");
    ASSERT_TRUE(q.LoadFromFile(r)) << q.ErrMsg();
    EXPECT_FALSE(q.IsDirty());
    EXPECT_EQ(q.MetersCount(), 1);
    EXPECT_EQ(q.AxesCount(), 2);
    RecordWriter w2;
    ASSERT_TRUE(q.SaveToFile(w2));
    // A record of a newer installation is kept and written back, at the end
    // of the block.
    std::string kept = want;
    // The unknown record "PlanFuture" is written back just before the end marker.
    kept.insert(kept.find("\"[PlanEnd]\""), "\"PlanFuture\",3\r\n");
    EXPECT_EQ(w2.Text(), kept);
    std::string key;
    Field v;
    // The load stops at "[PlanEnd]", so the next record is still there for the reader.
    ASSERT_TRUE(r.ReadPair(key, v));
    EXPECT_EQ(key, "Next");

    // A block cut short fails the load rather than run with half a set-up.
    CPlanManual cut;
    // A block with no end marker fails the load.
    RecordReader shortText("\"PlanMT\",\"Dev2\"\r\n\"PlanAxis\",\"Dev1->1\"\r\n");
    EXPECT_FALSE(cut.LoadFromFile(shortText));
    EXPECT_EQ(cut.ErrMsg().rfind("[CPlanManual_LoadFromFile] ", 0), 0u) << cut.ErrMsg();

    // Deleting the controller drops both axes and marks the plan changed.
    q.ClearDeviceReference("Dev1");
    EXPECT_EQ(q.AxesCount(), 0);
    EXPECT_EQ(q.MetersCount(), 1);
    EXPECT_TRUE(q.IsDirty());
}

}  // namespace
