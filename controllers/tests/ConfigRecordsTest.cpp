// The controllers' records in the configuration file, their fixed values and
// their registration by class name.
#include <gtest/gtest.h>

#include "CPV120.h"
#include "CPV520.h"
#include "ClassTable.h"
#include "ComPort.h"
#include "ControllerClasses.h"
#include "Record.h"

using namespace orv;

namespace {

// Builds the text one axis block is expected to have: six speed levels as AxisSlow, AxisFast and
// AxisRate lines, then the reverse flag, pitch, unit, the division count only when one is given, a
// block size of 1000, the stage ID only when one is given, and the end marker. Passing nullptr for
// division or stage leaves that line out, which is how the PV-520 blocks below are built.
std::string AxisBlock(const char* reverse, const char* spp, const char* unit, const char* division,
                      const char* stage) {
    std::string s = "\"[AxisBegin]\",\"\"\r\n";
    // Rows are levels 0 to 5 in order, the table an axis writes when nothing has changed it. The
    // order matters: a reader fills levels in the order the AxisSlow lines come.
    const char* levels[6][3] = {{"2000", "20000", "200"}, {"1000", "1000", "0"},
                                {"1000", "1000", "0"},    {"1000", "5000", "50"},
                                {"2000", "10000", "100"}, {"2000", "20000", "150"}};
    for (auto& l : levels)
        s += std::string("\"AxisSlow\",") + l[0] + "\r\n\"AxisFast\"," + l[1] +
             "\r\n\"AxisRate\"," + l[2] + "\r\n";
    s += std::string("\"AxisReverseOrigin\",") + reverse + "\r\n";
    s += std::string("\"AxisStepPerPulse\",") + spp + "\r\n";
    s += std::string("\"AxisUnit\",\"") + unit + "\"\r\n";
    if (division) s += std::string("\"AxisDivisionCount\",") + division + "\r\n";
    s += "\"AxisBlockMoveSize\",1000\r\n";
    if (stage) s += std::string("\"AxisStageID\",\"") + stage + "\"\r\n";
    return s + "\"[AxisEnd]\",\"\"\r\n";
}

// Moves each device-level setting off its default (time-out 1 s, stop time-out 60 s, port 1, 9600
// bps 8 N 1, handshaking 2, as checked further down), so that every record in a written block
// shows the changed value. Axis 1 gets reverse, pitch and unit changed, and axis 2 only its stage
// ID.
template <class C>
void Customise(C& c) {
    c.SetKey("Dev3");
    c.SetDelimiter("\r");
    c.SetTimeOut(3);
    c.SetStopTimeOut(90);
    c.SetPortNumber(3);
    // The written head shows the argument order: 19200 bps, 7 data bits, 2 stop bits, parity "E"
    // and handshaking 0.
    c.SetCommParam(19200, 7, 2, "E", 0);
    c.Axis(1)->SetReverseOrigin(true);
    c.Axis(1)->SetStepPerPulse(0.5);
    c.Axis(1)->SetUnit("mm");
    c.Axis(2)->SetStageID("XY-200");
}

// The time-out is written as a time: 3 s becomes #00:00:03#. The stop time-out goes in the tail
// after the axis blocks, where 90 s becomes #00:01:30#.
const char* kDeviceHead =
    "\"DeviceKey\",\"Dev3\"\r\n"
    "\"Delimiter\",\"\r\"\r\n"
    "\"CommandTimeOut\",#00:00:03#\r\n"
    "\"COMPortNo\",3\r\n"
    "\"COMSpeed\",19200\r\n"
    "\"COMParity\",\"E\"\r\n"
    "\"COMDatabit\",7\r\n"
    "\"COMStopbit\",2\r\n"
    "\"COMHandshaking\",0\r\n";
const char* kDeviceTail =
    "\"AxisStopTimeOut\",#00:01:30#\r\n"
    "\"[DeviceEnd]\",\"\"\r\n";

// Saves into a fresh writer and returns its text even when the save fails; the failure only shows
// as a test failure.
template <class C>
std::string Written(C& c) {
    RecordWriter w;
    EXPECT_TRUE(c.SaveToFile(w)) << c.ErrMsg();
    return w.Text();
}

TEST(ControllerRecords, Pv120BlockInItsExactOrder) {
    CPV120 c;
    Customise(c);
    // Axis 1 keeps its division count of 10 and axis 2 gets 2. Axis 2 also keeps its pitch of 1
    // and unit μm.
    c.Axis(2)->SetDivisionCount(2);
    ASSERT_TRUE(c.IsDirty());
    const std::string want = std::string(kDeviceHead) +
                             AxisBlock("#TRUE#", "0.5", "mm", "10", nullptr) +
                             AxisBlock("#FALSE#", "1", "μm", "2", "XY-200") + kDeviceTail;
    EXPECT_EQ(Written(c), want);
    // A successful save clears the dirty mark.
    EXPECT_FALSE(c.IsDirty());
}

TEST(ControllerRecords, Pv520BlockIsThePv120BlockWithoutDivisionCounts) {
    CPV520 c;
    Customise(c);
    const std::string want = std::string(kDeviceHead) +
                             AxisBlock("#TRUE#", "0.5", "mm", nullptr, nullptr) +
                             AxisBlock("#FALSE#", "1", "μm", nullptr, "XY-200") + kDeviceTail;
    EXPECT_EQ(Written(c), want);

    CPV120 same;
    Customise(same);
    std::string pv120 = Written(same);
    // 24 is the length of "AxisDivisionCount",10 with its quotes and CRLF (19 + 1 + 2 + 2).
    // Neither axis changes its division, so the loop removes both axes' lines.
    for (size_t p; (p = pv120.find("\"AxisDivisionCount\",10\r\n")) != std::string::npos;)
        pv120.erase(p, 24);
    EXPECT_EQ(Written(c), pv120);
}

// Writes, reads into a fresh object, writes again and compares the two texts. The trailing "after"
// record shows the reader stops at [DeviceEnd] and leaves the next pair unread.
template <class C>
void RoundTrip() {
    C a;
    Customise(a);
    a.Axis(2)->SetSpeedLevelData(4, 1234, 5678, 90);
    a.Axis(1)->SetBlockMoveSize(250);
    const std::string text = Written(a);
    C b;
    RecordReader in(text + "\"after\",1\r\n");
    ASSERT_TRUE(b.LoadFromFile(in)) << b.ErrMsg();
    EXPECT_EQ(Written(b), text);
    EXPECT_FALSE(b.IsDirty());
    EXPECT_EQ(b.Name(), a.Name());
    EXPECT_EQ(b.GetPortNumber(), 3);
    // Loading the port number binds the shared port object of COM3, not a private one.
    EXPECT_EQ(b.COMObj(), GetComPort(3));
    EXPECT_EQ(b.Axis(2)->SpeedSlow(4), 1234);
    EXPECT_EQ(b.Axis(1)->BlockMoveSize(), 250);
    // The reader stops after the block.
    std::string key;
    Field value;
    ASSERT_TRUE(in.ReadPair(key, value));
    EXPECT_EQ(key, "after");
}

TEST(ControllerRecords, BlocksReadBackEqual) {
    RoundTrip<CPV120>();
    RoundTrip<CPV520>();
}

TEST(ControllerRecords, ReadingSkipsWhatItDoesNotKnow) {
    // Seven AxisSlow lines: the seventh is skipped; an old division line and
    // unknown keys are skipped by the PV-520; records may come in any order.
    std::string axis1 = "\"[AxisBegin]\",\"\"\r\n";
    for (int i = 0; i < 7; ++i)
        axis1 += "\"AxisSlow\"," + std::to_string(100 + i) + "\r\n";
    axis1 += "\"AxisDivisionCount\",2\r\n\"Colour\",\"red\"\r\n\"AxisUnit\",\"deg\"\r\n";
    axis1 += "\"[AxisEnd]\",\"\"\r\n";
    // The stop time-out comes before the axis, and only one axis block is given, so it fills axis
    // 1 and axis 2 keeps its table.
    const std::string text =
        "\"AxisStopTimeOut\",#00:00:05#\r\n" + axis1 +
        "\"Unknown\",#TRUE#\r\n\"DeviceKey\",\"Dev7\"\r\n\"[DeviceEnd]\",\"\"\r\n";
    CPV520 c;
    RecordReader in(text);
    ASSERT_TRUE(c.LoadFromFile(in)) << c.ErrMsg();
    EXPECT_EQ(c.Key(), "Dev7");
    EXPECT_EQ(c.StopTimeOut(), 5);
    // The seven AxisSlow values 100 to 106 fill levels 0 to 5 with 100 to 105, and 106 is dropped.
    EXPECT_EQ(c.Axis(1)->SpeedSlow(5), 105);
    EXPECT_EQ(c.Axis(1)->SpeedSlow(0), 100);
    EXPECT_EQ(c.Axis(1)->Unit(), "deg");
    EXPECT_EQ(c.Axis(1)->GetDivisionCount(), 0);
    EXPECT_EQ(c.Axis(2)->SpeedSlow(5), 2000);  // untouched

    CPV120 d;
    RecordReader in2(text);
    ASSERT_TRUE(d.LoadFromFile(in2));
    EXPECT_EQ(d.Axis(1)->GetDivisionCount(), 2);
}

// Each failure message starts with a tag naming the reader and a number. A value that is not a
// number gives 13 both at device level (CPV120_ReadObject) and inside an axis block
// (CPV120J_ReadObject).
TEST(ControllerRecords, FailuresCarryTheirTags) {
    struct Row {
        const char* text;
        const char* prefix;
    };
    const std::string axis = "\"[AxisBegin]\",\"\"\r\n\"[AxisEnd]\",\"\"\r\n";
    const std::vector<Row> rows = {
        {"\"COMSpeed\",\"fast\"\r\n", "[CPV120_ReadObject] 13:"},
        {"\"[AxisBegin]\",\"\"\r\n\"AxisStepPerPulse\",\"x\"\r\n", "[CPV120J_ReadObject] 13:"},
    };
    for (const Row& r : rows) {
        CPV120 c;
        RecordReader in(r.text);
        EXPECT_FALSE(c.LoadFromFile(in));
        EXPECT_EQ(c.ErrMsg().rfind(r.prefix, 0), 0u) << c.ErrMsg();
    }
    CPV120 three;
    // Three axis blocks on a two-axis controller give 9 from the device reader.
    RecordReader in(axis + axis + axis);
    EXPECT_FALSE(three.LoadFromFile(in));
    EXPECT_EQ(three.ErrMsg().rfind("[CPV120_ReadObject] 9:", 0), 0u) << three.ErrMsg();

    // A unit that cannot be written fails the save with the axis's message.
    CPV520 q;
    // A quote in the unit cannot be written. The controller's message is the axis's message, tag
    // included.
    q.Axis(2)->SetUnit("a\"b");
    RecordWriter w;
    EXPECT_FALSE(q.SaveToFile(w));
    EXPECT_EQ(q.ErrMsg().rfind("[CPV520J_WriteObject] ", 0), 0u) << q.ErrMsg();
    EXPECT_EQ(q.ErrMsg(), q.Axis(2)->ErrMsg());
}

// A block cut at a line boundary before its end marker (a file that was
// truncated) fails to load instead of loading half its settings.
TEST(ControllerRecords, BlockWithoutItsEndMarkerFailsToLoad) {
    CPV120 whole;
    Customise(whole);
    const std::string text = Written(whole);
    std::vector<size_t> cuts;  // every line end before the last line
    // Collects every line end except the final one, so each prefix is a whole number of lines but
    // lacks [DeviceEnd].
    for (size_t at = text.find("\r\n"); at + 2 < text.size(); at = text.find("\r\n", at + 2))
        cuts.push_back(at + 2);
    ASSERT_GT(cuts.size(), 10u);
    for (size_t cut : cuts) {
        SCOPED_TRACE(text.substr(0, cut));
        CPV120 c;
        RecordReader in(text.substr(0, cut));
        EXPECT_FALSE(c.LoadFromFile(in));
        // A cut inside an axis block fails with 62 from the axis reader, and a cut elsewhere fails
        // with 62 from the device reader.
        const bool inAxis = c.ErrMsg().rfind("[CPV120J_ReadObject] 62:", 0) == 0;
        EXPECT_TRUE(inAxis || c.ErrMsg().rfind("[CPV120_ReadObject] 62:", 0) == 0) << c.ErrMsg();
    }
    CPV520 p;
    // The head alone, with no axis blocks and no end marker, also gives 62 at device level.
    RecordReader in{std::string(kDeviceHead)};
    EXPECT_FALSE(p.LoadFromFile(in));
    EXPECT_EQ(p.ErrMsg().rfind("[CPV520_ReadObject] 62:", 0), 0u) << p.ErrMsg();
}

// Each row starts from a fresh, clean controller. Port 9 is refused and leaves the port and the
// mark as they were. A new block size is written in the axis block but does not mark the
// controller dirty.
TEST(ControllerRecords, DirtyFlags) {
    struct Row {
        const char* name;
        std::function<void(CPV120&)> change;
        bool dirty;
    };
    const std::vector<Row> rows = {
        {"delimiter", [](CPV120& c) { c.SetDelimiter("\n"); }, true},
        {"time-out", [](CPV120& c) { c.SetTimeOut(2); }, true},
        {"stop time-out", [](CPV120& c) { c.SetStopTimeOut(2); }, true},
        {"line settings", [](CPV120& c) { c.SetCommParam(9600, 8, 1, "N", 0); }, true},
        {"port", [](CPV120& c) { c.SetPortNumber(2); }, true},
        {"port out of range", [](CPV120& c) { c.SetPortNumber(9); }, false},
        {"axis pitch", [](CPV120& c) { c.Axis(1)->SetStepPerPulse(2); }, true},
        {"axis speed table", [](CPV120& c) { c.Axis(2)->SetSpeedLevelData(0, 1, 1, 1); }, true},
        {"axis division", [](CPV120& c) { c.Axis(2)->SetDivisionCount(1); }, true},
        {"axis stage", [](CPV120& c) { c.Axis(2)->SetStageID("A"); }, true},
        {"block size", [](CPV120& c) { c.Axis(1)->SetBlockMoveSize(5); }, false},
    };
    for (const Row& r : rows) {
        CPV120 c;
        ASSERT_FALSE(c.IsDirty());
        r.change(c);
        EXPECT_EQ(c.IsDirty(), r.dirty) << r.name;
    }
}

TEST(ControllerFixedValues, BothModels) {
    // Needed before NewDeviceOfClass can make a device from its class name.
    RegisterControllerClasses();
    for (const char* cls : {"CPV120", "CPV520"}) {
        SCOPED_TRACE(cls);
        std::shared_ptr<IDevice> d = NewDeviceOfClass(cls);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ClassName(), cls);
        EXPECT_EQ(d->Name(), std::string(cls) == "CPV120" ? "PV-120" : "PV-520");
        EXPECT_EQ(d->DeviceType(), 2);
        EXPECT_EQ(d->ConnectType(), 0);
        EXPECT_TRUE(d->HaveDetailSetting());
        EXPECT_TRUE(d->HaveRemoteMode());
        EXPECT_TRUE(d->IsTestable());
        EXPECT_FALSE(d->Enabled());
        EXPECT_EQ(d->ConnectPort(), "COM1");
        EXPECT_EQ(d->ConnectInfo(),
                  "通信速度 9600bps\r\nﾊﾟﾘﾃｨ なし ; ﾃﾞｰﾀﾋﾞｯﾄ 8 ; ｽﾄｯﾌﾟﾋﾞｯﾄ 1\r\nﾌﾛｰ制御 RTS/CTS");
        auto* rs = As<IRS232CDevice>(d.get());
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(rs->TimeOut(), 1);
        EXPECT_EQ(rs->Handshaking(), 2);
        auto* st = As<IStageController>(d.get());
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->AxesCount(), 2);
        EXPECT_EQ(st->StopTimeOut(), 60);
        EXPECT_EQ(st->Axes(3), nullptr);
        // The axis ID joins the device key and the axis number: "Dev2->2".
        d->SetKey("Dev2");
        EXPECT_EQ(st->Axes(1)->Name(), "X軸");
        EXPECT_EQ(st->Axes(2)->Name(), "Y軸");
        EXPECT_EQ(st->Axes(2)->AxisID(), "Dev2->2");
        EXPECT_EQ(st->Axes(1)->Parent(), st);
        EXPECT_EQ(st->Axes(1)->Unit(), "μm");
        EXPECT_EQ(As<IAxisTrigger>(st->Axes(1)) != nullptr, std::string(cls) == "CPV520");
        EXPECT_EQ(As<IIODevice>(d.get()) != nullptr, std::string(cls) == "CPV520");
        EXPECT_EQ(As<IAxisExcel>(d.get()) != nullptr, std::string(cls) == "CPV520");

        // Both 0 and 9 are refused, so the port stays 1. Disconnect then sets it to 0, which
        // empties ConnectPort and makes the device untestable.
        d->SetPortNumber(0);
        d->SetPortNumber(9);
        EXPECT_EQ(d->GetPortNumber(), 1);
        EXPECT_TRUE(d->Disconnect());
        EXPECT_EQ(d->GetPortNumber(), 0);
        EXPECT_EQ(d->ConnectPort(), "");
        EXPECT_FALSE(d->IsTestable());
        std::string message;
        EXPECT_FALSE(d->ConnectTest(message));  // no port: no message
        EXPECT_EQ(message, "");

        // Released axes are no longer handed out; the ones kept answer safely.
        IAxis* kept = st->Axes(1);
        // The pointer taken before the release is used after it: the axis object goes on living
        // with no parent, refuses moves and reports position 0.
        d->ClearChildObject();
        EXPECT_EQ(st->Axes(1), nullptr);
        EXPECT_EQ(kept->Parent(), nullptr);
        EXPECT_FALSE(kept->Move(10));
        EXPECT_EQ(kept->GetPosition(), 0);
    }
}

}  // namespace
