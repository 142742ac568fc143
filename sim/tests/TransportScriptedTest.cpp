// The line exchange against a scripted port: the delimiter rules, time-outs,
// cancellation and the failures, without pseudo-terminals or real time.
#include <gtest/gtest.h>

#include <cerrno>

#include "ExpectedProtocol.h"
#include "Globals.h"
#include "LineChannel.h"
#include "ModMsComm.h"
#include "UiServices.h"

using namespace orv;
using orv::sim::ExpectedProtocol;

namespace {

// Swaps in a ScriptedUi and clears the cancel flag. No port is opened here: each test makes its
// own ExpectedProtocol for the port numbers it uses.
class ScriptedTransport : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
    }
    void TearDown() override {
        gCancelRequested = false;
        SetUi(old_ == &ui_ ? nullptr : old_);
    }
    // EXPECT rather than ASSERT, so a failed open still returns the port and the test goes on to
    // report what follows.
    ComPort* Open(int32_t n = 1) {
        ComPort* port = GetComPort(n);
        EXPECT_TRUE(OpenComPort(port, 9600, "N", 8, 1, 0)) << gCommLastErrorText;
        return port;
    }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

// pieces are the reads the port hands over, in order, after "Q" plus the delimiter. chunk picks
// ReceiveComChunk over ReceiveComLine. wantError is 0, or -1 for a time-out.
struct ReceiveCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string delimiter;
    bool chunk;
    std::string want;
    int32_t wantError;
};

class ReceiveRules : public ScriptedTransport, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveRules, JoinsPiecesAndAppliesTheDelimiter) {
    const ReceiveCase& c = GetParam();
    ExpectedProtocol proto(1);
    proto.ExpectSplit("Q" + c.delimiter, c.pieces);
    ComPort* port = Open();
    SendComText(port, "Q" + c.delimiter);
    ASSERT_EQ(gCommLastError, 0);
    // Time is read from the protocol's virtual clock, so the time-out cases cost no real second.
    const int64_t start = ExpectedProtocol::VirtualNowMs();
    const std::string got = c.chunk ? ReceiveComChunk(port, c.delimiter, TimeOfDay{1}, false)
                                    : ReceiveComLine(port, c.delimiter, TimeOfDay{1}, false);
    EXPECT_EQ(ExpectedProtocol::Visible(got), ExpectedProtocol::Visible(c.want));
    EXPECT_EQ(gCommLastError, c.wantError);
    const int64_t waited = ExpectedProtocol::VirtualNowMs() - start;
    if (c.wantError == -1) {
        // The full second, and never more than one poll slice past it.
        EXPECT_GE(waited, 1000);
        // A time-out may overshoot by at most one poll slice: the wait is checked only between
        // slices.
        EXPECT_LE(waited, 1000 + kCommPollSliceMs);
    } else {
        EXPECT_LT(waited, 1000);
    }
    EXPECT_EQ(proto.Problems(), "");
}

// Line cases: a read ending in the delimiter ends the wait and loses only its last delimiter, so
// two answers give A\r\nB. A whole line followed by more in the same read is dropped, so the
// result is new. An empty delimiter returns the first read alone. On a time-out the partial text
// is kept with -1. Chunk cases return the text as it came, delimiters and all.
INSTANTIATE_TEST_SUITE_P(
    Transport, ReceiveRules,
    ::testing::Values(
        ReceiveCase{"Whole", {"OK\r\n"}, "\r\n", false, "OK", 0},
        ReceiveCase{"SplitDelimiter", {"O", "K\r", "\n"}, "\r\n", false, "OK", 0},
        ReceiveCase{"StaleLineDropped", {"old\r\nne", "w\r\n"}, "\r\n", false, "new", 0},
        ReceiveCase{"TwoAnswersInOneRead", {"A\r\nB\r\n"}, "\r\n", false, "A\r\nB", 0},
        ReceiveCase{"EmptyDelimiterTakesFirstRead", {"abc", "def"}, "", false, "abc", 0},
        ReceiveCase{"NeverAnswers", {}, "\r\n", false, "", -1},
        ReceiveCase{"PartialKeptOnTimeOut", {"par"}, "\r\n", false, "par", -1},
        ReceiveCase{"CrDelimiter", {"12.5\r"}, "\r", false, "12.5", 0},
        ReceiveCase{"ChunkStopsAtFirstDelimiter", {"L1\r\nL2"}, "\r\n", true, "L1\r\nL2", 0},
        ReceiveCase{"ChunkJoinsPieces", {"L1", "\r\nL2\r\n"}, "\r\n", true, "L1\r\nL2\r\n", 0},
        ReceiveCase{"ChunkTimeOutKeepsWhatCame", {"abc"}, "\r\n", true, "abc", -1},
        ReceiveCase{"ChunkEmptyDelimiter", {"x"}, "", true, "x", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The third pump sets the cancel in a 60 s wait. The text so far comes back with error 0, and the
// virtual clock shows under a second passed.
TEST_F(ScriptedTransport, CancelEndsTheWaitWithWhatCameAndNoError) {
    ExpectedProtocol proto(1);
    proto.ExpectSplit("Q\r\n", {"part"});
    ComPort* port = Open();
    SendComText(port, "Q\r\n");
    int pumps = 0;
    ui_.onDoEvents = [&] {
        if (++pumps == 3) gCancelRequested = true;  // the stop button, mid-wait
    };
    const std::string got = ReceiveComLine(port, "\r\n", TimeOfDay{60}, true);
    EXPECT_EQ(got, "part");
    EXPECT_EQ(gCommLastError, 0);
    EXPECT_EQ(pumps, 3);
    EXPECT_LT(ExpectedProtocol::VirtualNowMs(), 1000);
}

// The flag is set before the wait yet never looked at: the wait runs its full two seconds and ends
// with -1.
TEST_F(ScriptedTransport, CancelIsIgnoredWhenNotAllowed) {
    ExpectedProtocol proto(1);
    proto.ExpectNoAnswer("Q\r\n");
    ComPort* port = Open();
    SendComText(port, "Q\r\n");
    gCancelRequested = true;
    EXPECT_EQ(ReceiveComLine(port, "\r\n", TimeOfDay{2}, false), "");
    EXPECT_EQ(gCommLastError, -1);
    EXPECT_EQ(ui_.doEventsCount, 0);  // this wait holds the window events back
}

// The port hangs up after sending partial. The wait returns empty, dropping what came, with EIO
// long before five seconds, and the next send fails the same way.
TEST_F(ScriptedTransport, HangUpUnderTheWaitGivesErrnoAndEmptyResult) {
    ExpectedProtocol proto(1);
    proto.Add({"Q\r\n", {"partial"}, 0, true});
    ComPort* port = Open();
    SendComText(port, "Q\r\n");
    EXPECT_EQ(ReceiveComLine(port, "\r\n", TimeOfDay{5}, false), "");
    EXPECT_EQ(gCommLastError, EIO);
    EXPECT_LT(ExpectedProtocol::VirtualNowMs(), 5000);
    SendComText(port, "Q\r\n");
    EXPECT_EQ(gCommLastError, EIO);
    CloseComPort(port);  // a vanished port still closes
    EXPECT_EQ(gCommLastError, 0);
    EXPECT_FALSE(port->PortOpen());
}

// Closing a port that was never opened clears the error. Each later call then reports
// kCommErrPortNotOpen, a null port also gives an error, and nothing reaches the script.
TEST_F(ScriptedTransport, CallsOnAClosedPortReportAnError) {
    ExpectedProtocol proto(1);
    ComPort* port = GetComPort(1);
    CloseComPort(port);
    EXPECT_EQ(gCommLastError, 0);
    SendComText(port, "Q\r\n");
    EXPECT_EQ(gCommLastError, kCommErrPortNotOpen);
    EXPECT_EQ(ReceiveComLine(port, "\r\n", TimeOfDay{1}, false), "");
    EXPECT_EQ(gCommLastError, kCommErrPortNotOpen);
    ClearComBuffers(port);
    EXPECT_EQ(gCommLastError, kCommErrPortNotOpen);
    EXPECT_EQ(ReceiveComChunk(nullptr, "\r\n", TimeOfDay{1}, false), "");
    EXPECT_NE(gCommLastError, 0);
    EXPECT_EQ(proto.Written(), "");
}

// A reopen is a fresh open seen by the script: OpenCount is 2. The settings text shows parity e as
// E and 1.5 stop bits, and handshaking 2 reaches the script.
TEST_F(ScriptedTransport, ReopenTakesTheNewSettings) {
    ExpectedProtocol proto(2);
    ComPort* port = GetComPort(2);
    ASSERT_TRUE(OpenComPort(port, 9600, "N", 8, 1, 0));
    EXPECT_EQ(port->SettingsText(), "9600,N,8,1");
    ASSERT_TRUE(OpenComPort(port, 4800, "e", 7, 1.5, 2));
    EXPECT_EQ(gCommLastError, 0);
    EXPECT_EQ(port->SettingsText(), "4800,E,7,1.5");
    EXPECT_EQ(proto.OpenCount(), 2);
    EXPECT_EQ(proto.LastSettings().handshaking, 2);
    EXPECT_TRUE(port->PortOpen());
}

// A failed open leaves the errno and device path in the error text. A bad parity is EINVAL and an
// unscripted port number is ENOENT.
TEST_F(ScriptedTransport, FailedOpenLeavesTheReasonAndAClosedPort) {
    ExpectedProtocol proto(1);
    ComPort* port = GetComPort(1);
    proto.FailNextOpen(EBUSY);
    EXPECT_FALSE(OpenComPort(port, 9600, "N", 8, 1, 0));
    EXPECT_EQ(gCommLastError, EBUSY);
    EXPECT_NE(gCommLastErrorText.find(port->DevicePath()), std::string::npos);
    EXPECT_FALSE(port->PortOpen());
    // A parity the line cannot have is refused before the port is touched.
    EXPECT_FALSE(OpenComPort(port, 9600, "None", 8, 1, 0));
    EXPECT_EQ(gCommLastError, EINVAL);
    // A port number nobody scripted: the port is absent.
    EXPECT_FALSE(OpenComPort(GetComPort(5), 9600, "N", 8, 1, 0));
    EXPECT_EQ(gCommLastError, ENOENT);
}

// Inject puts the stale line on the port before any command; ClearComBuffers drops it, so the
// answer read is the fresh one.
TEST_F(ScriptedTransport, ClearDropsAStaleAnswerBeforeTheCommand) {
    ExpectedProtocol proto(1);
    proto.Inject("stale\r\n");
    proto.Expect("Q\r\n", "fresh\r\n");
    ComPort* port = Open();
    ClearComBuffers(port);
    EXPECT_EQ(gCommLastError, 0);
    SendComText(port, "Q\r\n");
    EXPECT_EQ(ReceiveComLine(port, "\r\n", TimeOfDay{1}, false), "fresh");
}

// A waiting answer alone does not notify: polling calls the listener only once the threshold is 1.
// The index passed for COM3 is 2. Threshold and listener are reset because both outlive the test.
TEST_F(ScriptedTransport, ReceiveNotificationsReachTheListenerOnlyWithAThreshold) {
    ExpectedProtocol proto(3);
    proto.Expect("Q\r\n", "A\r\n");
    ComPort* port = Open(3);
    std::vector<int32_t> heard;
    SetComReceiveListener([&](int32_t index) { heard.push_back(index); });
    SendComText(port, "Q\r\n");
    PollComReceiveEvents();
    EXPECT_TRUE(heard.empty());
    port->SetRThreshold(1);
    PollComReceiveEvents();
    EXPECT_EQ(heard, std::vector<int32_t>{2});
    port->SetRThreshold(0);
    SetComReceiveListener(nullptr);
}

// A port that takes the bytes at once (a pseudo-terminal, a USB adapter)
// still sends them at the baud rate: a long command at a low rate is on the
// wire longer than its answer's time-out, which runs, as the answer time
// does, from the command's last character.
TEST_F(ScriptedTransport, AnAnswerTimeOutRunsFromTheLastCharacterOfTheCommand) {
    ExpectedProtocol proto(1);
    // At 300 baud with 8 N 1, each character is 10 bits, so 30 characters a second: 42 characters
    // take 1400 ms. The answer at 1800 ms then falls 400 ms into a one-second time-out counted
    // from sentMs, while counted from the call it would be 1800 ms and time out.
    const std::string command(40, 'A');              // with CR LF 42 characters: 1.4 s at 300 baud
    proto.Expect(command + "\r\n", "OK\r\n", 1800);  // 0.4 s after its last character
    ComPort* port = GetComPort(1);
    ASSERT_TRUE(OpenComPort(port, 300, "N", 8, 1, 0));
    LineChannel line;
    line.SetPort(port);
    const int64_t start = ExpectedProtocol::VirtualNowMs();
    const LineAnswer a = line.Exchange(command, 1, TimeOfDay{1}, false);
    ASSERT_EQ(a.status, LineStatus::Ok);
    EXPECT_EQ(a.lines, std::vector<std::string>{"OK"});
    EXPECT_EQ(a.sentMs - start, 1400);
    EXPECT_EQ(a.answeredMs - a.sentMs, 400);
}

// Expect returns the protocol, so exchanges chain. Problems numbers them from 1 and lists a wrong
// send by what was expected and what was sent, then each exchange never sent.
TEST_F(ScriptedTransport, ProtocolReportsWrongAndMissingSends) {
    ExpectedProtocol proto(1);
    proto.Expect("VER\r\n", "1.0\r\n").Expect("GO\r\n", "").Expect("STOP\r\n", "");
    ComPort* port = Open();
    SendComText(port, "VER\r");
    SendComText(port, "\n");  // one line written in two calls still matches
    EXPECT_EQ(ReceiveComLine(port, "\r\n", TimeOfDay{1}, false), "1.0");
    SendComText(port, "go\r\n");
    EXPECT_EQ(proto.Problems(),
              "exchange 2: expected \"GO\\r\\n\", sent \"go\\r\\n\"\n"
              "exchange 3 never sent: \"STOP\\r\\n\"\n");
}

}  // namespace
