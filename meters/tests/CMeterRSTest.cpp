// The RS-232C meter against a scripted instrument: the exact command lines it
// sends and what it makes of the answers, on the virtual clock of the
// scripted port (a time-out costs no real time).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "CMeterRS.h"
#include "ClassTable.h"
#include "ExpectedProtocol.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "ModMsComm.h"
#include "Record.h"
#include "UiServices.h"

using namespace orv;
using orv::sim::Exchange;
using orv::sim::ExpectedProtocol;

namespace {

class MeterRS : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
    }
    void TearDown() override {
        gCancelRequested = false;
        SetUi(old_ == &ui_ ? nullptr : old_);
    }
    // A meter on COM1 with its port open (no traffic).
    std::unique_ptr<CMeterRS> OpenMeter() {
        auto m = std::make_unique<CMeterRS>();
        m->SetDataCommand("READ?");
        m->SetCommandReTryWait(0);
        EXPECT_TRUE(OpenComPort(m->COMObj(), 9600, "N", 8, 1, 0)) << gCommLastErrorText;
        return m;
    }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

TEST_F(MeterRS, NewMeterDefaults) {
    CMeterRS m;
    EXPECT_EQ(m.ClassName(), "CMeterRS");
    EXPECT_EQ(m.Name(), "RS232C計測器");
    EXPECT_EQ(m.DeviceType(), 1);
    EXPECT_EQ(m.ConnectType(), 0);
    EXPECT_TRUE(m.HaveDetailSetting());
    EXPECT_FALSE(m.HaveRemoteMode());
    EXPECT_EQ(m.Delimiter(), "\r\n");
    EXPECT_EQ(m.TimeOut(), 1);
    EXPECT_EQ(m.GetPortNumber(), 1);
    EXPECT_EQ(m.COMObj(), GetComPort(1));
    EXPECT_EQ(m.ConnectPort(), "COM1");
    EXPECT_EQ(m.COMSpeed(), 9600);
    EXPECT_EQ(m.Parity(), "N");
    EXPECT_EQ(m.Databit(), 8);
    EXPECT_EQ(m.Stopbit(), 1);
    EXPECT_EQ(m.Handshaking(), 0);
    EXPECT_EQ(m.DataCount(), 1);
    EXPECT_EQ(m.DataLineCount(), 1);
    EXPECT_EQ(m.CommandReTryWait(), 1000);
    EXPECT_EQ(m.HoleValue(), -1E+308);
    EXPECT_FALSE(m.Enabled());
    EXPECT_FALSE(m.IsDirty());
    // Testable once it has a data command to test with.
    EXPECT_FALSE(m.IsTestable());
    m.SetDataCommand("READ?");
    EXPECT_TRUE(m.IsTestable());
    EXPECT_TRUE(m.IsDirty());

    m.SetDataCount(4);
    m.SetDataLineCount(3);
    EXPECT_EQ(m.DataCount(), 12);
    EXPECT_EQ(m.DataCountPerLine(), 4);
}

TEST_F(MeterRS, PortNumberRules) {
    CMeterRS m;
    for (int32_t bad : {0, 9, -1}) {
        m.SetPortNumber(bad);
        EXPECT_EQ(m.GetPortNumber(), 1) << bad;
    }
    EXPECT_FALSE(m.IsDirty());
    m.SetPortNumber(3);
    EXPECT_EQ(m.GetPortNumber(), 3);
    EXPECT_EQ(m.COMObj(), GetComPort(3));
    EXPECT_TRUE(m.IsDirty());
    EXPECT_EQ(m.Disconnect(), true);
    EXPECT_EQ(m.GetPortNumber(), 0);
    EXPECT_EQ(m.ConnectPort(), "");
    EXPECT_EQ(m.COMObj(), nullptr);
    m.CheckConnection();
    EXPECT_EQ(m.GetPortNumber(), 0);
    EXPECT_FALSE(m.Enabled());
}

TEST_F(MeterRS, ConfigurationRecords) {
    CMeterRS m;
    m.SetKey("Dev3");
    m.SetName("電圧計");
    m.SetDelimiter("\r");
    m.SetTimeOut(5);
    m.SetPortNumber(4);
    m.SetCommParam(19200, 7, 2, "E", 2);
    m.SetDataCommand("MEAS?");
    m.SetPrepareCommand("*RST");
    m.SetDataCount(2);
    m.SetDataLineCount(3);
    m.SetEditData(true);
    m.SetEditDataStart(2);
    m.SetEditDataLength(6);
    m.SetCommandReTryCount(3);
    m.SetCommandReTryWait(250);
    m.SetDummyReadCount(1);
    m.SetCommandANK(true);
    RecordWriter out;
    ASSERT_TRUE(m.SaveToFile(out)) << m.ErrMsg();
    EXPECT_FALSE(m.IsDirty());
    const std::string text =
        "\"DeviceKey\",\"Dev3\"\r\n\"DeviceName\",\"電圧計\"\r\n\"Delimiter\",\"\r\"\r\n"
        "\"CommandTimeOut\",#00:00:05#\r\n\"COMPortNo\",4\r\n\"COMSpeed\",19200\r\n"
        "\"COMParity\",\"E\"\r\n\"COMDatabit\",7\r\n\"COMStopbit\",2\r\n\"COMHandshaking\",2\r\n"
        "\"DataCommand\",\"MEAS?\"\r\n\"PrepareCommand\",\"*RST\"\r\n\"DataCount\",2\r\n"
        "\"DataLineCount\",3\r\n\"EditData\",#TRUE#\r\n\"EditDataStart\",2\r\n"
        "\"EditDataLength\",6\r\n\"CommandReTryCount\",3\r\n\"CommandReTryWait\",250\r\n"
        "\"DummyReadCount\",1\r\n\"CommandANK\",#TRUE#\r\n\"[DeviceEnd]\",\"\"\r\n";
    EXPECT_EQ(out.Text(), text);

    // Read back, in another order, with an unknown key and what follows the block.
    CMeterRS back;
    RecordReader in("\"Unknown\",42\r\n" + text + "\"[DevicesEnd]\",\"\"\r\n");
    ASSERT_TRUE(back.LoadFromFile(in)) << back.ErrMsg();
    RecordWriter again;
    ASSERT_TRUE(back.SaveToFile(again));
    EXPECT_EQ(again.Text(), text);
    EXPECT_FALSE(back.IsDirty());
    std::string key;
    Field value;
    ASSERT_TRUE(in.ReadPair(key, value));
    EXPECT_EQ(key, "[DevicesEnd]");

    // A port number outside 1..8 leaves the new object's COM1.
    CMeterRS zero;
    RecordReader z("\"DeviceKey\",\"Dev1\"\r\n\"COMPortNo\",0\r\n\"[DeviceEnd]\",\"\"\r\n");
    ASSERT_TRUE(zero.LoadFromFile(z));
    EXPECT_EQ(zero.GetPortNumber(), 1);
    EXPECT_EQ(zero.Key(), "Dev1");

    // A block cut before its end marker fails to load.
    for (size_t cut = text.find("\r\n") + 2; cut < text.size(); cut = text.find("\r\n", cut) + 2) {
        CMeterRS part;
        RecordReader p(text.substr(0, cut));
        EXPECT_FALSE(part.LoadFromFile(p)) << text.substr(0, cut);
        EXPECT_EQ(part.ErrMsg().rfind("[CMeterRS_LoadFromFile] 62:", 0), 0u) << part.ErrMsg();
    }

    RecordReader bad("\"DataCount\",\"many\"\r\n\"[DeviceEnd]\",\"\"\r\n");
    EXPECT_FALSE(zero.LoadFromFile(bad));
    EXPECT_EQ(zero.ErrMsg().rfind("[CMeterRS_LoadFromFile] 13:", 0), 0u) << zero.ErrMsg();
}

TEST_F(MeterRS, CreatedByClassName) {
    RegisterMeterClasses();
    auto d = NewDeviceOfClass("CMeterRS");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ClassName(), "CMeterRS");
    EXPECT_NE(As<IMeter>(d.get()), nullptr);
    EXPECT_NE(As<IRS232CDevice>(d.get()), nullptr);
    IAxisExcel* x = As<IAxisExcel>(d.get());
    ASSERT_NE(x, nullptr);
    d->SetKey("Dev7");
    EXPECT_EQ(x->AxisID(), "Dev7->0");
    EXPECT_EQ(x->Key(), 0);
    EXPECT_EQ(x->Unit(), "");
    EXPECT_FALSE(x->HaveResult());
    EXPECT_EQ(x->GetPosition(), 0);
    EXPECT_TRUE(x->CommandIsFinshed());
    EXPECT_EQ(x->Parent(), d.get());
    RegisterDeviceClass("CMeterRS", nullptr);
}

struct ReadingCase {
    const char* name;
    std::function<void(CMeterRS&)> setup;
    std::vector<Exchange> script;
    std::string want;
};

void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << c.name;
}

Exchange Answer(const std::string& sent, const std::string& answer) {
    return {sent, {answer}};
}
Exchange Silent(const std::string& sent) {
    return {sent, {}};
}

class Readings : public MeterRS, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(Readings, SendsAndMakesTheReading) {
    const ReadingCase& c = GetParam();
    ExpectedProtocol proto(1);
    for (const auto& e : c.script)
        proto.Add(e);
    auto m = OpenMeter();
    if (c.setup) c.setup(*m);
    EXPECT_EQ(m->GetData(), c.want);
    // Nothing at all: the reading failed, and says why.
    EXPECT_EQ(m->ErrMsg(), c.want.empty() ? "機器から応答がありません。" : "");
    EXPECT_EQ(proto.Problems(), "");
}

const std::string R = "READ?\r\n";

INSTANTIATE_TEST_SUITE_P(
    MeterRS, Readings,
    ::testing::Values(
        ReadingCase{"OneLine", nullptr, {Answer(R, "+1.25E+00\r\n")}, "+1.25E+00"},
        ReadingCase{"OtherDelimiter",
                    [](CMeterRS& m) { m.SetDelimiter("\r"); },
                    {Answer("READ?\r", "7\r")},
                    "7"},
        // A silent instrument: the command goes out 1 + CommandReTryCount times.
        ReadingCase{"SilentResentTwice",
                    [](CMeterRS& m) { m.SetCommandReTryCount(2); },
                    {Silent(R), Silent(R), Silent(R)},
                    ""},
        ReadingCase{"DroppedAnswerResent",
                    [](CMeterRS& m) { m.SetCommandReTryCount(2); },
                    {Silent(R), Answer(R, "3.5\r\n")},
                    "3.5"},
        ReadingCase{"DummyReadsSingle",
                    [](CMeterRS& m) { m.SetDummyReadCount(2); },
                    {Answer(R, "1\r\n"), Answer(R, "2\r\n"), Answer(R, "3\r\n")},
                    "3"},
        ReadingCase{"DummyReadsMulti",
                    [](CMeterRS& m) {
                        m.SetDummyReadCount(2);
                        m.SetDataLineCount(2);
                    },
                    {Answer(R, "1\r\n2\r\n"), Answer(R, "3\r\n4\r\n"), Answer(R, "5\r\n6\r\n")},
                    "5,6"},
        ReadingCase{"ThreeLinesInOneBurst",
                    [](CMeterRS& m) { m.SetDataLineCount(3); },
                    {Answer(R, "1.0\r\n2.0\r\n3.0\r\n")},
                    "1.0,2.0,3.0"},
        ReadingCase{"ThreeLinesInPieces",
                    [](CMeterRS& m) { m.SetDataLineCount(3); },
                    {Exchange{R, {"1.0\r\n2", ".0\r\n", "3.0\r\n"}}},
                    "1.0,2.0,3.0"},
        ReadingCase{"TwoLinesThenSilent",
                    [](CMeterRS& m) { m.SetDataLineCount(3); },
                    {Answer(R, "1.0\r\n2.0\r\n")},
                    "1.0,2.0"},
        ReadingCase{
            "MultiLineNothingAtAll", [](CMeterRS& m) { m.SetDataLineCount(3); }, {Silent(R)}, ""},
        // No re-sends in multi-line readings.
        ReadingCase{"MultiLineNoResend",
                    [](CMeterRS& m) {
                        m.SetDataLineCount(2);
                        m.SetCommandReTryCount(3);
                    },
                    {Silent(R)},
                    ""},
        // A thrown-away reading never stands in for the one that counts.
        ReadingCase{"MultiLineDummyThenSilent",
                    [](CMeterRS& m) {
                        m.SetDummyReadCount(1);
                        m.SetDataLineCount(2);
                    },
                    {Answer(R, "1\r\n2\r\n"), Silent(R)},
                    ""},
        ReadingCase{"CutOneValue",
                    [](CMeterRS& m) {
                        m.SetEditData(true);
                        m.SetEditDataStart(2);
                        m.SetEditDataLength(6);
                    },
                    {Answer(R, "+1.2345E+00\r\n")},
                    "1.2345"},
        ReadingCase{"CutEachValue",
                    [](CMeterRS& m) {
                        m.SetEditData(true);
                        m.SetDataCount(2);
                        m.SetEditDataStart(2);
                        m.SetEditDataLength(3);
                    },
                    {Answer(R, "A12345,B67890\r\n")},
                    "123,678"},
        ReadingCase{"CutStartBeyondOneValue",
                    [](CMeterRS& m) {
                        m.SetEditData(true);
                        m.SetDataCount(3);
                        m.SetEditDataStart(3);
                        m.SetEditDataLength(3);
                    },
                    {Answer(R, "AB,CDEFG,HIJ\r\n")},
                    ",EFG,J"},
        ReadingCase{"CutEveryLine",
                    [](CMeterRS& m) {
                        m.SetEditData(true);
                        m.SetDataLineCount(2);
                        m.SetEditDataStart(1);
                        m.SetEditDataLength(2);
                    },
                    {Answer(R, "12345\r\n678\r\n")},
                    "12,67"}),
    [](const auto& info) { return std::string(info.param.name); });

// Readings in a row against a line that misbehaves: every reading is the
// answer to a command of its own call, or fails saying why; never an answer
// that belongs to another reading, never a line break inside a reading.
struct SequenceCase {
    const char* name;
    std::function<void(CMeterRS&)> setup;
    std::vector<Exchange> script;
    std::vector<std::string> want;  // per call: the reading, or "!" + the start of ErrMsg
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingSequences : public MeterRS, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ReadingSequences, EachReadingIsItsOwnAnswerOrAFailure) {
    const SequenceCase& c = GetParam();
    ExpectedProtocol proto(1);
    for (const auto& e : c.script)
        proto.Add(e);
    auto m = OpenMeter();
    if (c.setup) c.setup(*m);
    for (size_t i = 0; i < c.want.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i + 1));
        const std::string got = m->GetData();
        if (c.want[i].rfind("!", 0) == 0) {
            EXPECT_EQ(got, "");
            EXPECT_EQ(m->ErrMsg().rfind(c.want[i].substr(1), 0), 0u) << m->ErrMsg();
        } else {
            EXPECT_EQ(got, c.want[i]);
            EXPECT_EQ(m->ErrMsg(), "");
        }
        EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(proto.Problems(), "");
}

const std::string kNoAnswerText = "!機器から応答がありません。";
const std::string kTooMany = "!計測器から求めたより多くの行が届いたため";

INSTANTIATE_TEST_SUITE_P(MeterRS, ReadingSequences,
                         ::testing::Values(
                             // The answer to the first reading comes after its time-out: it is
                             // awaited and dropped before the second reading asks.
                             SequenceCase{"LateAnswerAfterFailedReading",
                                          nullptr,
                                          {Exchange{R, {"1\r\n"}, 1500}, Answer(R, "2\r\n")},
                                          {kNoAnswerText, "2"}},
                             // Late after the time-out: the re-send goes out once the late
                             // answer is in (it is passed over), and the reading is the
                             // re-send's own answer.
                             SequenceCase{"LateAnswerAfterResend",
                                          [](CMeterRS& m) { m.SetCommandReTryCount(1); },
                                          {Exchange{R, {"1\r\n"}, 1500},
                                           Exchange{R, {"2\r\n"}, 600}, Answer(R, "3\r\n")},
                                          {"2", "3"}},
                             // The answer stops without its line end: a cut-off line is no
                             // reading.
                             SequenceCase{"CutOffAnswerIsNoReading",
                                          nullptr,
                                          {Answer(R, "+0.8075")},
                                          {"!計測器の応答が行の区切りの前で時間切れ"}},
                             // Both answers in one read after a re-send: one reading, the newer.
                             SequenceCase{"TwoAnswersInOneReadAfterResend",
                                          [](CMeterRS& m) { m.SetCommandReTryCount(1); },
                                          {Silent(R), Answer(R, "1\r\n2\r\n"), Answer(R, "3\r\n")},
                                          {"2", "3"}},
                             // Two lines for one command: which one is the reading cannot be told.
                             SequenceCase{"StaleLineInTheSameReadAsTheAnswer",
                                          nullptr,
                                          {Answer(R, "9\r\n5\r\n"), Answer(R, "6\r\n")},
                                          {kTooMany, "6"}},
                             // A line nobody asked for waits on the port at the next reading: it
                             // may have come before the answer the last reading took, so the
                             // reading fails (the last one in doubt) rather than go on one line
                             // behind; then all is well.
                             SequenceCase{"ExtraLineAfterTheAnswer",
                                          nullptr,
                                          {Exchange{R, {"5\r\n", "9\r\n"}}, Answer(R, "6\r\n")},
                                          {"5", "!前の測定値の後に計測器から求めていない行", "6"}},
                             SequenceCase{"EmptyLineBeforeTheAnswer",
                                          nullptr,
                                          {Exchange{R, {"\r\n", "5\r\n"}}, Answer(R, "6\r\n")},
                                          {"5", "6"}},
                             // LF alone ends a line where CR LF is set: two lines for one
                             // command; a lone LF before an answer is an empty line.
                             SequenceCase{"LineBreakInsideTheAnswer",
                                          nullptr,
                                          {Answer(R, "1\n2\r\n"), Answer(R, "\n3\r\n")},
                                          {kTooMany, "3"}},
                             // With LF set, a CR inside the line breaks it.
                             SequenceCase{
                                 "CarriageReturnInsideTheAnswer",
                                 [](CMeterRS& m) { m.SetDelimiter("\n"); },
                                 {Exchange{"READ?\n", {"1\r2\n"}}, Exchange{"READ?\n", {"3\r\n"}}},
                                 {"!計測器の応答に行の区切り以外の改行文字", "3"}},
                             SequenceCase{"MultiLineWithALineTooMany",
                                          [](CMeterRS& m) { m.SetDataLineCount(2); },
                                          {Answer(R, "1\r\n2\r\n3\r\n"), Answer(R, "4\r\n5\r\n")},
                                          {kTooMany, "4,5"}},
                             // A stored time-out of 0 waits up to one second, as it always did.
                             SequenceCase{"TimeOutZeroWaitsUpToOneSecond",
                                          [](CMeterRS& m) { m.SetTimeOut(0); },
                                          {Exchange{R, {"5\r\n"}, 800}},
                                          {"5"}},
                             // The instrument's Shift_JIS text becomes the program's text; bytes
                             // that are not Shift_JIS stay as they are.
                             SequenceCase{"ShiftJisAnswer",
                                          nullptr,
                                          {Answer(R, "1.23\x82\x6C\x82\x75\r\n"),
                                           Answer(R, "20\xB0\r\n"), Answer(R, "7\xFF\r\n")},
                                          {"1.23ＭＶ", "20ｰ", "7\xFF"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Half a line waits on the port when a reading asks: the rest of it, which
// comes after the command, is no answer.
// What the terminal left on the port before a series is dropped by Prepare:
// the first reading of the series is not in doubt.
TEST_F(MeterRS, PrepareStartsTheSeriesAfresh) {
    ExpectedProtocol proto(1);
    auto m = OpenMeter();
    proto.Inject("terminal answer\r\n");
    m->Prepare();
    proto.Expect(R, "5\r\n");
    EXPECT_EQ(m->GetData(), "5") << m->ErrMsg();
    EXPECT_EQ(proto.Problems(), "");
}

TEST_F(MeterRS, EndOfALineDroppedHalfWayIsNoAnswer) {
    ExpectedProtocol proto(1);
    auto m = OpenMeter();
    proto.Inject("12.");
    EXPECT_EQ(m->GetData(), "");
    EXPECT_EQ(m->ErrMsg().rfind("計測器から求めていない行が届きました。", 0), 0u) << m->ErrMsg();
    proto.Inject("34\r\n");
    proto.Expect(R, "56\r\n");
    EXPECT_EQ(m->GetData(), "56");
    EXPECT_EQ(proto.Problems(), "");
}

TEST_F(MeterRS, ReadingErrorsAreTagged) {
    {
        ExpectedProtocol proto(1);
        proto.Expect(R, "+1.0\r\n");
        auto m = OpenMeter();
        m->SetEditData(true);  // a window that starts at character 0
        EXPECT_EQ(m->GetData(), "");
        EXPECT_EQ(m->ErrMsg().rfind("[CMeterRS_GetData] 5:", 0), 0u) << m->ErrMsg();
    }
    CMeterRS closed;
    closed.SetDataCommand("READ?");
    EXPECT_EQ(closed.GetData(), "");
    EXPECT_EQ(closed.ErrMsg().rfind("[CMeterRS_GetData] 8018:", 0), 0u) << closed.ErrMsg();
}

TEST_F(MeterRS, CancelEndsTheReading) {
    ExpectedProtocol proto(1);
    proto.Add(Exchange{R, {"1.0\r\n", "2.0\r\n"}, 0});
    auto m = OpenMeter();
    m->SetDataLineCount(2);
    m->SetDummyReadCount(3);
    // The stop button is pressed while the reading waits for its second line.
    ui_.onDoEvents = [] { gCancelRequested = true; };
    EXPECT_EQ(m->GetData(), "");    // a cancelled multi-line reading is empty
    EXPECT_EQ(proto.Written(), R);  // and no further exchange
}

TEST_F(MeterRS, PrepareTerminateAndInstructions) {
    ExpectedProtocol proto(1);
    auto m = OpenMeter();
    m->Prepare();  // no preparation command: nothing is sent
    m->SetPrepareCommand("INIT");
    m->SetCommandReTryCount(5);
    proto.ExpectNoAnswer("INIT\r\n");  // its time-out is ignored, and never re-sent
    m->Prepare();

    // Terminate drops what waits in the input, so the next reading is fresh.
    proto.Inject("stale\r\n");
    m->Terminate();
    proto.Expect(R, "9\r\n");
    EXPECT_EQ(m->GetData(), "9");

    IAxisExcel* x = m->AxisExcel();
    x->DoCommand(std::string(), nullptr);  // nothing sent
    // Without CommandANK an instruction does not wait for an answer.
    proto.ExpectNoAnswer("RANGE 2\r\n");
    const int64_t before = ExpectedProtocol::VirtualNowMs();
    EXPECT_TRUE(IsEmpty(x->DoCommand(std::string("RANGE 2"), nullptr)));
    EXPECT_LT(ExpectedProtocol::VirtualNowMs() - before, 1000);
    // With it, the answer line is read and dropped; numbers go as their text.
    m->SetCommandANK(true);
    proto.Expect("2.5\r\n", "OK\r\n");
    x->DoCommand(2.5, nullptr);
    proto.Expect(R, "10\r\n");
    EXPECT_EQ(m->GetData(), "10");
    EXPECT_EQ(proto.Problems(), "");
}

// The connection test says when the meter ends its answers otherwise than
// the set-up says: read all the same where CR LF is set, no answer where CR
// alone is set.
TEST_F(MeterRS, ConnectTestNamesTheLineEndItReceives) {
    const struct {
        const char* name;
        std::string delimiter;
        std::string answer;
        bool passes;
        const char* note;  // part of the note, or "" for none
    } cases[] = {
        {"LF for CR LF", "\r\n", "+0.5\n", true, "LF です。設定の区切り (CR+LF)"},
        {"CR for CR LF", "\r\n", "+0.5\r", true, "CR です。設定の区切り (CR+LF)"},
        {"LF for CR", "\r", "+0.5\n", false, "LF です。設定の区切り (CR)"},
        {"as set", "\r\n", "+0.5\r\n", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectedProtocol proto(1);
        CMeterRS m;
        m.SetDataCommand("READ?");
        m.SetDelimiter(c.delimiter);
        proto.Expect("READ?" + c.delimiter, c.answer);
        std::string message;
        EXPECT_EQ(m.ConnectTest(message), c.passes) << m.ErrMsg();
        if (c.passes) {
            EXPECT_EQ(message, "+0.5");
        }
        if (*c.note) {
            EXPECT_NE(m.DelimiterNote().find(c.note), std::string::npos) << m.DelimiterNote();
            if (!c.passes) {
                EXPECT_NE(m.ErrMsg().find(c.note), std::string::npos) << m.ErrMsg();
            }
        } else {
            EXPECT_EQ(m.DelimiterNote(), "");
        }
    }
}

TEST_F(MeterRS, ConnectTest) {
    ExpectedProtocol proto(1);
    CMeterRS m;
    std::string message = "x";
    EXPECT_FALSE(m.ConnectTest(message));  // no data command: nothing to test with
    EXPECT_EQ(proto.OpenCount(), 0);

    m.SetDataCommand("READ?");
    m.SetCommandReTryWait(0);
    m.SetCommParam(19200, 8, 1, "N", 0);
    proto.FailNextOpen(EBUSY);
    EXPECT_FALSE(m.ConnectTest(message));
    EXPECT_FALSE(m.Enabled());
    EXPECT_EQ(m.ErrMsg().rfind("COMポートのOPENに失敗しました。", 0), 0u) << m.ErrMsg();

    proto.Inject("old\r\n");  // discarded by the test before it asks
    proto.Expect(R, "+0.5\r\n");
    EXPECT_TRUE(m.ConnectTest(message));
    EXPECT_EQ(message, "+0.5");
    EXPECT_TRUE(m.Enabled());
    EXPECT_EQ(proto.LastSettings().speed, 19200);

    proto.ExpectNoAnswer(R);
    EXPECT_FALSE(m.ConnectTest(message));
    EXPECT_EQ(message, "");
    EXPECT_FALSE(m.Enabled());
    EXPECT_EQ(m.ErrMsg(), "機器から応答がありません。");

    // Changing the line settings or the time-out needs a new test.
    proto.Expect(R, "1\r\n");
    ASSERT_TRUE(m.ConnectTest(message));
    m.SetTimeOut(2);
    EXPECT_FALSE(m.Enabled());
    EXPECT_EQ(proto.Problems(), "");
}

TEST_F(MeterRS, TerminalCommandGoesAsTyped) {
    ExpectedProtocol proto(1);
    auto m = OpenMeter();
    m->COMObj()->SetRThreshold(0);
    proto.ExpectNoAnswer("read? ch1\r\n");
    EXPECT_EQ(m->SendCommand("read? ch1"), "");
    EXPECT_EQ(m->COMObj()->RThreshold(), 1);
    m->COMObj()->SetRThreshold(0);
    EXPECT_EQ(proto.Problems(), "");
}

}  // namespace
