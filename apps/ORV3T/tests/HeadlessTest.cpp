/*
 * Tests for the headless side of ORV3T: how command-line arguments map to a mode and file names,
 * the progress and summary lines printed during and after a run, the stage catalogue shipped with
 * the program, and the text that describes a whole setup. The local Parse helper feeds string
 * lists to ParseArgs as a real argv would look. The last test builds a system of a controller, a
 * meter and an XY plan through the class registries and checks fragments of DescribeSetup's
 * output.
 */
#include <gtest/gtest.h>

#include <set>

#include "CPlanXY.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "ControllerClasses.h"
#include "Headless.h"
#include "MeterClasses.h"
#include "UiServices.h"

using namespace orv;
using namespace orv::headless;

namespace {

// The argv entries point into args, which is a copy local to this call, so they stay valid only
// while ParseArgs runs.
Options Parse(std::vector<std::string> args, bool& ok, std::string& err) {
    // A program name stands first, as it does in a real argv.
    std::vector<char*> argv{const_cast<char*>("ORV3T")};
    for (auto& a : args)
        argv.push_back(a.data());
    Options o;
    ok = ParseArgs(static_cast<int>(argv.size()), argv.data(), o, err);
    return o;
}

// --data and --workbook are accepted only with --run, in any order. A missing or empty file name,
// two modes at once, or an unknown option fails. Qt's "-platform offscreen" still gives Desktop.
TEST(HeadlessArgs, ModesAndFiles) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Options::Mode mode;
        std::string setup, data, workbook;
    } cases[] = {
        {{}, true, Options::Mode::Desktop, "", "", ""},
        {{"-platform", "offscreen"}, true, Options::Mode::Desktop, "", "", ""},
        {{"--help"}, true, Options::Mode::Help, "", "", ""},
        {{"--check", "a.orv"}, true, Options::Mode::Check, "a.orv", "", ""},
        {{"--run", "a.orv"}, true, Options::Mode::Run, "a.orv", "", ""},
        {{"--run", "a.orv", "--data", "d.ovd", "--workbook", "w.xlsx"},
         true,
         Options::Mode::Run,
         "a.orv",
         "d.ovd",
         "w.xlsx"},
        {{"--data", "d.ovd", "--run", "a.orv"}, true, Options::Mode::Run, "a.orv", "d.ovd", ""},
        {{"--run"}, false, {}, "", "", ""},
        {{"--run", ""}, false, {}, "", "", ""},
        {{"--run", "a.orv", "--check", "b.orv"}, false, {}, "", "", ""},
        {{"--data", "d.ovd"}, false, {}, "", "", ""},
        {{"--check", "a.orv", "--data", "d.ovd"}, false, {}, "", "", ""},
        {{"--run", "a.orv", "--bogus"}, false, {}, "", "", ""},
    };
    // A failing case only has to leave a non-empty reason; mode and files are compared only when
    // parsing succeeded.
    for (const auto& c : cases) {
        bool ok = false;
        std::string err;
        const Options o = Parse(c.args, ok, err);
        // The first argument labels a failure, so a failure can be traced to its case.
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(ok, c.ok) << name << " " << err;
        if (!ok) {
            EXPECT_FALSE(err.empty()) << name;
            continue;
        }
        EXPECT_EQ(o.mode, c.mode) << name;
        EXPECT_EQ(o.setup, c.setup);
        EXPECT_EQ(o.data, c.data);
        EXPECT_EQ(o.workbook, c.workbook);
    }
}

TEST(HeadlessProgress, RateAndTimeLeft) {
    EXPECT_EQ(ProgressText(0, 441, 0), "0 / 441 points  0.00 points/s  - left");
    // Timed from the first point: 10 points after it in 5 s.
    EXPECT_EQ(ProgressText(11, 41, 5), "11 / 41 points  2.00 points/s  0:00:15 left");
    EXPECT_EQ(ProgressText(41, 41, 20), "41 / 41 points  2.00 points/s  0:00:00 left");
    EXPECT_EQ(ProgressText(1, 7201, 0), "1 / 7201 points  0.00 points/s  - left");
    // 1 point after 1 s gives 1.00 points/s, and the 7199 points left take 7199 s, shown as
    // 1:59:59.
    EXPECT_EQ(ProgressText(2, 7201, 1), "2 / 7201 points  1.00 points/s  1:59:59 left");
}

// A fly scan speaks of rows and samples, while it runs and after it; the
// other plans of their points (or their own unit).
TEST(HeadlessProgress, FlyScanInRowsAndSamples) {
    // sinceFirst feeds the running progress line, while wall, rate and cpu feed only the summary.
    struct Times {
        double sinceFirst, wall, rate, cpu;
    };
    struct Case {
        RunProgress p;
        int32_t perRow;
        Times t;
        const char* progress;
        const char* summary;
    } cases[] = {
        {{0, 5050},
         101,
         {0, 0, 0, 0},
         "row 1 / 50  0 / 5050 samples  0 samples/s  - left",
         "0 / 50 rows, 0 / 5050 samples in 0:00:00 (0 samples/s), CPU 0.00 s"},
        {{1213, 5050},
         101,
         {12.12, 13, 100, 0.25},
         "row 13 / 50  1213 / 5050 samples  100 samples/s  0:00:38 left",
         "12 / 50 rows, 1213 / 5050 samples in 0:00:13 (100 samples/s), CPU 0.25 s"},
        {{5050, 5050},
         101,
         {50.49, 52, 100, 1.5},
         "row 50 / 50  5050 / 5050 samples  100 samples/s  0:00:00 left",
         "50 / 50 rows, 5050 / 5050 samples in 0:00:52 (100 samples/s), CPU 1.50 s"},
        // One axis: one row.
        {{11, 11},
         11,
         {1, 2, 10, 0},
         "row 1 / 1  11 / 11 samples  10 samples/s  0:00:00 left",
         "1 / 1 rows, 11 / 11 samples in 0:00:02 (10 samples/s), CPU 0.00 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(FlyProgressText(c.p, c.perRow, c.t.sinceFirst), c.progress);
        const std::string summary = FlySummaryText(c.p, c.perRow, c.t.wall, c.t.rate, c.t.cpu);
        EXPECT_EQ(summary, c.summary);
        // Fly-scan texts never fall back to the word "point".
        EXPECT_EQ(summary.find("point"), std::string::npos);
    }
    // The generic summary keeps two decimals for the rate and takes its unit from the caller; 61 s
    // shows as 0:01:01.
    EXPECT_EQ(SummaryText(25, 25, "points", 3, 8, 0.1),
              "25 / 25 points in 0:00:03 (8.00 points/s), CPU 0.10 s");
    EXPECT_EQ(SummaryText(3, 10, "rows", 61, 0.05, 0),
              "3 / 10 rows in 0:01:01 (0.05 rows/s), CPU 0.00 s");
}

// The catalogue shipped next to the program: every section reads, and every
// stage model is one the controllers accept.
TEST(ShippedStageCatalogue, ReadsWholeAndHoldsUsableModels) {
    auto lists = ReadStageCatalogue(ORV_SHIPPED_STAGE_INI);
    ASSERT_EQ(lists.size(), 2u);
    std::set<std::string> classes;
    for (const auto& l : lists) {
        classes.insert(l->Class());
        ASSERT_GE(l->Count(), 3);
        std::set<std::string> ids;
        // Entries are checked from index 1, and Count() >= 3 guarantees at least two are checked
        // per list.
        for (int32_t i = 1; i < l->Count(); ++i) {
            const StageEntry& e = l->Entry(i);
            SCOPED_TRACE(e.StageID);
            EXPECT_TRUE(ids.insert(e.StageID).second) << "duplicate id";
            EXPECT_FALSE(e.ShortName.empty());
            EXPECT_FALSE(e.Name.empty());
            EXPECT_GT(e.StepPerPulse, 0);
            EXPECT_FALSE(e.Unit.empty());
            EXPECT_TRUE(e.AxesCount == 1 || e.AxesCount == 2);
            // Each speed triple must satisfy 1 <= s[0] <= s[1] <= 20000 and 0 <= s[2] <= 1000.
            for (const auto& s : e.Speeds) {
                EXPECT_GE(s[0], 1);
                EXPECT_LE(s[0], s[1]);
                EXPECT_LE(s[1], 20000);
                EXPECT_GE(s[2], 0);
                EXPECT_LE(s[2], 1000);
            }
        }
    }
    EXPECT_EQ(classes, (std::set<std::string>{"CPV120", "CPV520"}));
}

TEST(HeadlessCheck, DescribesDevicesAxesAndPlan) {
    // The registries must be filled before devices and plans can be created by class name.
    RegisterControllerClasses();
    RegisterMeterClasses();
    RegisterPlanClasses();
    ScriptedUi ui;
    // The scripted UI is installed for the whole inner scope and the previous one is put back
    // after sys is destroyed.
    IUiServices* old = SetUi(&ui);
    {
        CSystem sys;
        auto ctl = CDevices::CreateDeviceObject("CPV120");
        auto meter = CDevices::CreateDeviceObject("CMeterDummy");
        ASSERT_TRUE(ctl && meter);
        sys.Devices().AddDevice(ctl);
        sys.Devices().AddDevice(meter);
        auto* st = As<IStageController>(ctl.get());
        st->Axes(1)->SetStageID("OVL-50");
        st->Axes(1)->SetStepPerPulse(0.002);
        sys.SetCurrentPlanByClassName("CPlanXY");
        auto* plan = dynamic_cast<CPlanXY*>(sys.GetCurrentPlan().get());
        ASSERT_TRUE(plan);
        plan->SetMT(std::dynamic_pointer_cast<IMeter>(meter));
        // The aliasing shared_ptr shares ctl's ownership while pointing at the axis, so the axis
        // lives as long as its controller.
        plan->SetAxis(0, std::shared_ptr<IAxis>(ctl, st->Axes(1)));
        plan->SetRange(0, 4);
        plan->SetPitch(0, 0.5);

        const std::string text = DescribeSetup(sys);
        // Devices are named Dev1, Dev2 in the order they were added, and an axis is referred to as
        // device->axis number.
        EXPECT_NE(text.find("devices: 2\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Dev1  CPV120  \""), std::string::npos) << text;
        EXPECT_NE(text.find("  port COM1\n    通信速度 9600bps\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    axis Dev1->1  \""), std::string::npos) << text;
        EXPECT_NE(text.find("stage OVL-50"), std::string::npos) << text;
        EXPECT_NE(text.find("travel per pulse 0.002"), std::string::npos) << text;
        // A device without a port shows "-" in its place.
        EXPECT_NE(text.find("Dev2  CMeterDummy  \"ダミー計測器\"  port -\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("plan: CPlanXY (インデックス・ポジション計測)\n    ●使用軸\n"),
                  std::string::npos)
            << text;
        // The range of 4 and pitch of 0.5 set above appear in μm.
        EXPECT_NE(text.find("       範囲:4μm  ﾋﾟｯﾁ:0.5μm\n"), std::string::npos) << text;
    }
    SetUi(old);
}

}  // namespace
