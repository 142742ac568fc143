// The spreadsheet-instructed plan against the simulated bench over
// pseudo-terminals, with the real drivers: PV-120 and PV-520 axis columns, the
// PV-520's own column with its I/O words, an RS-232C meter column, and a
// workbook written by OrvScribe whose readings land at the spots' positions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "Bench.h"
#include "CMeterRS.h"
#include "CPV120.h"
#include "CPV520.h"
#include "CPVU32.h"
#include "CPlanExcel.h"
#include "CSystem.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Globals.h"
#include "InstructionBook.h"
#include "MeterClasses.h"
#include "ModExcelDisplay.h"
#include "Record.h"
#include "ResultLines.h"
#include "SerialBench.h"
#include "SimHost.h"
#include "SimMeterRS.h"
#include "SimPV120.h"
#include "SimPV520.h"
#include "UiServices.h"
#include "UsbTranscript.h"

using namespace orv;
using orv::test::ReadLines;

namespace {

// The port numbers must match com=5 and com=6 in the bench script that Start loads.
constexpr int32_t kStageCom = 5;
constexpr int32_t kMeterCom = 6;

// Each test calls Start with its controller model, so the bench comes up in the test body rather
// than in SetUp. The meter simulator is coupled to the stage port. Its reading is a Gaussian spot
// whose parameters match Spot below, which lets a reading be checked against the stage position
// where it was taken.
class PlanExcelOnBench : public ::testing::Test {
  protected:
    // model: "pv120" or "pv520".
    void Start(const std::string& model) {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        RegisterControllerClasses();
        RegisterMeterClasses();
        std::string err;
        ASSERT_TRUE(serial_.Start(
            model + " baud=115200 latency_ms=1 com=5\n"
                    "meterrs baud=115200 latency_ms=1 com=6 command=READ? prepare=INIT "
                    "decimals=3 couple=5 spot_x=250 spot_y=-300 sigma=150 amplitude=1000 base=0 "
                    "noise=0\n",
            err))
            << err;
        // pv_ is found as SimPV120 for either model. The PV-520 test casts the same pointer to
        // SimPV520.
        pv_ = serial_.Find<sim::SimPV120>();
        meter_ = serial_.Find<sim::SimMeterRS>();
        ASSERT_TRUE(pv_ && meter_);
        sys_ = std::make_unique<CSystem>();
        // Devices are named by the order they are added, Dev1 the controller and Dev2 the meter.
        // The column ids such as "Dev1->2" and "Dev2->0" rely on that order.
        ctlDev_ = test::AddBenchDevice(*sys_, model == "pv120" ? "CPV120" : "CPV520");
        meterDev_ = test::AddBenchDevice(*sys_, "CMeterRS");
        ASSERT_TRUE(ctlDev_ && meterDev_);
        auto* ctl = dynamic_cast<pv::PvController*>(ctlDev_.get());
        test::SetUpBenchController(*ctl, kStageCom, 5, 1000, 20000, 10);
        auto* m = dynamic_cast<CMeterRS*>(meterDev_.get());
        test::SetUpBenchMeter(*m, kMeterCom, "INIT");
        m->SetCommandANK(true);  // the simulated meter acknowledges raw commands
        ASSERT_TRUE(sys_->Devices().ConnectTestAllDevices());
        // The start position (300, -200) pulses is what each test checks the stage returns to
        // after the run.
        ASSERT_TRUE(ctl->MoveA(300, -200));

        dir_ = test::MakeTestFolder("orv-excelbench");
        plan_ = std::make_unique<CPlanExcel>();
        plan_->MetersAdd(std::dynamic_pointer_cast<IMeter>(meterDev_));
        plan_->SetDataFileName((dir_ / "run.ovd").string());
        plan_->SetSijiFileName((dir_ / "siji.xlsx").string());
    }
    // The plan goes before the devices it refers to. old_ is tested because a test that never
    // reached Start leaves it null. remove_all takes an error code so a missing or empty folder
    // does not throw.
    void TearDown() override {
        plan_.reset();
        sys_.reset();
        ctlDev_.reset();
        meterDev_.reset();
        serial_.Stop();
        gCancelRequested = false;
        if (old_) SetUi(old_);
        if (auto app = xl::Application::Running()) app->Quit();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The column index is the position in ids; the axis count is set first so every index exists
    // when it is bound.
    void Columns(const std::vector<std::string>& ids) {
        plan_->SetAxesCount(static_cast<int32_t>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_TRUE(plan_->SetAxisTargetById(static_cast<int32_t>(i), ids[i])) << ids[i];
    }
    // Cells are 1-based, and the book is saved under the name Start gave the plan as its
    // instruction file.
    void Book(const std::vector<std::vector<Variant>>& rows) {
        auto wb = xl::Application::Attach()->Workbooks().Add();
        auto ws = wb->Worksheets(1);
        ws->SetName("座標指示");
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                ws->SetCell(int32_t(r) + 1, int32_t(c) + 1, rows[r][c]);
        wb->SaveAs((dir_ / "siji.xlsx").string());
        wb->Close();
    }
    // Skips to the "[測定データ]" marker line, then past it and the line after it, and collects up to
    // the first blank line. With no marker, i passes the end and the result is empty.
    std::vector<std::string> DataLines() {
        const auto lines = ReadLines((dir_ / "run.ovd").string());
        std::vector<std::string> out;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("\"[測定データ]\"", 0) != 0)
            ++i;
        for (i += 2; i < lines.size() && !lines[i].empty(); ++i)
            out.push_back(lines[i]);
        return out;
    }
    // The fields before the reading must be prefix; the reading (the meter
    // writes it as +1.000E+03) is returned as a number.
    static double ReadingAfter(const std::string& line, const std::string& prefix) {
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        double v = -1;
        // std::min keeps substr from throwing when the line is shorter than the prefix; such a
        // line then fails to parse.
        EXPECT_TRUE(ParseNumber(line.substr(std::min(prefix.size(), line.size())), v)) << line;
        return v;
    }
    // Mirrors the meter's spot: peak 1000 at (250, -300) pulses, sigma 150. At (0, 100), dx = -250
    // and dy = 400, the exponent is -222500 / 45000, about -4.94, so the reading is about 7.1.
    static double Spot(double xPulses, double yPulses) {
        const double dx = xPulses - 250, dy = yPulses + 300;
        return 1000 * std::exp(-(dx * dx + dy * dy) / (2 * 150.0 * 150.0));
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    test::SerialBench serial_;
    std::shared_ptr<sim::SimPV120> pv_;
    std::shared_ptr<sim::SimMeterRS> meter_;
    std::unique_ptr<CSystem> sys_;
    std::shared_ptr<IDevice> ctlDev_, meterDev_;
    std::unique_ptr<CPlanExcel> plan_;
    std::filesystem::path dir_;
};

// Makes each literal a std::string Variant for the workbook cells.
Variant S(const char* s) {
    return std::string(s);
}

// The first row names the columns. 0.25, -0.3 mm is the spot's centre, so the reading there is
// exactly 1000. The RH row's data line shows X at 0. The SKIP row moves the stage but takes no
// reading.
TEST_F(PlanExcelOnBench, Pv120ColumnsAndAMeterColumn) {
    Start("pv120");
    Columns({"Dev1->1", "Dev1->2", "Dev2->0"});
    Book({{S("X"), S("Y"), S("計測器"), S("計測")},
          {0.25, -0.3, S("INIT"), Variant()},
          {S("RH"), 0.1, Variant(), Variant()},
          {0.5, S("h"), Variant(), S("SKIP")}});
    // Taken before the run so the expected count is relative to what Connect already sent.
    const int64_t prepares = meter_->PrepareCommandsSeen();
    ASSERT_TRUE(plan_->IsReady());
    ASSERT_TRUE(plan_->Measure()) << plan_->ErrMsg();
    // Prepare at the start, and the meter column's raw INIT.
    EXPECT_EQ(meter_->PrepareCommandsSeen(), prepares + 2);
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 2u);  // the SKIP row was driven but not read
    EXPECT_EQ(ReadingAfter(lines[0], "0.25,-0.3,,"), 1000);
    EXPECT_NEAR(ReadingAfter(lines[1], "0,0.1,,"), Spot(0, 100), 1.0);
    // Back where it started.
    EXPECT_EQ(pv_->Position(1), 300);
    EXPECT_EQ(pv_->Position(2), -200);

    // The plan's records name the same targets again.
    RecordWriter out;
    // Saving and loading the records must give back the same three column targets in order.
    ASSERT_TRUE(plan_->SaveToFile(out));
    CPlanExcel back;
    RecordReader in(out.Text());
    ASSERT_TRUE(back.LoadFromFile(in));
    ASSERT_EQ(back.AxesCount(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(back.AxisTarget(i), plan_->AxisTarget(i)) << i;
}

// The inputs are set to 3, the value the second row's "?3" word names. The outputs end at 6 from
// the last O word. The IO and meter columns leave two empty fields after the positions.
TEST_F(PlanExcelOnBench, Pv520AxesAndItsIoColumn) {
    Start("pv520");
    auto pv520 = std::dynamic_pointer_cast<sim::SimPV520>(pv_);
    ASSERT_TRUE(pv520);
    pv520->SetInputs(3);
    Columns({"Dev1->1", "Dev1->2", "Dev1->0", "Dev2->0"});
    Book({{S("X"), S("Y"), S("IO"), S("計測器"), S("計測")},
          {0.1, 0.2, S("O5"), Variant()},
          {0.25, -0.3, S("?3,O6"), Variant()}});
    ASSERT_TRUE(plan_->Measure()) << plan_->ErrMsg();
    EXPECT_EQ(pv520->Outputs(), 6);
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(ReadingAfter(lines[0], "0.1,0.2,,,"), Spot(100, 200), 1.0);
    EXPECT_EQ(ReadingAfter(lines[1], "0.25,-0.3,,,"), 1000);
    EXPECT_EQ(pv_->Position(1), 300);
}

// With synchronous start the cells hold pulses, yet the data file records millimetres: 250, -300
// is written as 0.25,-0.3.
TEST_F(PlanExcelOnBench, SynchronousStartOnPv120) {
    Start("pv120");
    Columns({"Dev1->1", "Dev1->2"});
    plan_->SetSyncDriveStart(true);
    // The command list takes pulse counts.
    Book({{S("X"), S("Y"), S("計測")}, {250.0, -300.0}, {S("RH"), 100.0}});
    ASSERT_TRUE(plan_->Measure()) << plan_->ErrMsg();
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ReadingAfter(lines[0], "0.25,-0.3,"), 1000);
    EXPECT_NEAR(ReadingAfter(lines[1], "0,0.1,"), Spot(0, 100), 1.0);
    EXPECT_EQ(pv_->Position(1), 300);
    EXPECT_EQ(pv_->Position(2), -200);
}

// The board is added third, so it is Dev3. At 0.001 mm per pulse its column is given in mm while
// the PV-120 columns stay in pulses.
TEST_F(PlanExcelOnBench, SynchronousStartOfPv320AndPv120AxesInOneRow) {
    Start("pv120");
    sim::UsbBenchScope usb;
    auto board = usb.bench->AddPV320(0);
    auto dev = CDevices::CreateDeviceObject("CPVU32");
    ASSERT_TRUE(dev);
    sys_->Devices().AddDevice(dev);
    auto* pv320 = dynamic_cast<CPVU32*>(dev.get());
    pv320->Axis(1)->SetStepPerPulse(0.001);
    pv320->Axis(1)->SetUnit("mm");
    std::string msg;
    ASSERT_TRUE(pv320->ConnectTest(msg)) << msg;
    Columns({"Dev1->1", "Dev1->2", "Dev3->1"});
    plan_->SetSyncDriveStart(true);
    // The PV-120's command list takes pulse counts, the PV-320 its unit.
    Book({{S("X"), S("Y"), S("Z"), S("計測")}, {250.0, -300.0, 0.4}, {S("RH"), 100.0, -0.2}});
    ASSERT_TRUE(plan_->Measure()) << plan_->ErrMsg();
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ReadingAfter(lines[0], "0.25,-0.3,0.4,"), 1000);
    EXPECT_NEAR(ReadingAfter(lines[1], "0,0.1,-0.2,"), Spot(0, 100), 1.0);
    // All back where they started.
    usb.bench->Advance();
    EXPECT_EQ(board->Position(0), 0);
    EXPECT_EQ(pv_->Position(1), 300);
    EXPECT_EQ(pv_->Position(2), -200);
    // Disconnected here, while the local USB bench scope still exists; sys_ keeps the device alive
    // until TearDown.
    dev->Disconnect();
}

// Each spot gets 3 x 3 points at 0.1 mm spacing, centred on its start. For i = 4, spot 0, k = 4: x
// = 0.15 + 0.1 = 0.25 and y = -0.4 + 0.1 = -0.3, the centre. Spot is given the rounded pulse
// positions. With multiple sheets, each start gets its own result sheet.
TEST_F(PlanExcelOnBench, OrvScribeWorkbookEndToEnd) {
    Start("pv120");
    Columns({"Dev1->1", "Dev1->2"});
    // Two spots, 3 x 3 points each, around (0.25, -0.3) mm and (-0.5, 0.5) mm.
    std::vector<std::string> args = {
        "OrvScribe", "--x",     "0.2,0.1",  "--y",      "0.2,0.1", "--start",
        "0.25,-0.3", "--start", "-0.5,0.5", "--centre", "-o",      (dir_ / "siji.xlsx").string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::ostringstream o, e;
    ASSERT_EQ(scribe::RunCommandLine(int(argv.size()), argv.data(), o, e), 0) << e.str();
    plan_->SetMultiSheet(true);
    plan_->SetExcelFileName(kNewBookMarker);
    ASSERT_TRUE(plan_->Measure()) << plan_->ErrMsg();
    EXPECT_EQ(plan_->RowsTotal(), 18);
    const auto lines = DataLines();
    ASSERT_EQ(lines.size(), 18u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t spot = i / 9, k = i % 9;
        const double x = (spot == 0 ? 0.15 : -0.6) + 0.1 * double(k % 3);
        const double y = (spot == 0 ? -0.4 : 0.4) + 0.1 * double(k / 3);
        const std::string want = FormatNumber(x) + "," + FormatNumber(y) + ",";
        EXPECT_NEAR(ReadingAfter(lines[i], want), Spot(std::round(x * 1000), std::round(y * 1000)),
                    1.0)
            << i;
    }
    // The spot's centre is the brightest point of the first sheet.
    EXPECT_EQ(ReadingAfter(lines[4], "0.25,-0.3,"), 1000);
    // A second result sheet must exist, and the first sheet's cell at row 6, column 3 must hold
    // the centre's reading of 1000.
    auto book = LastResultBook();
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->FindWorksheet("測定結果2"));
    EXPECT_EQ(book->FindWorksheet("測定結果1")->GetValue(6, 3), Variant(1000.0));
}

}  // namespace
