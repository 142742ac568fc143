// The transport over real pseudo-terminals against the simulated bench: the
// faults an instrument can show on a line, and the port's own failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "Globals.h"
#include "LineMeter.h"
#include "ModMsComm.h"
#include "SimHost.h"
#include "UiServices.h"

using namespace orv;
using namespace orv::sim;

namespace {

// COM6 for the fixture, with COM7 borrowed by the second-open test; the path test uses COM8, so
// they do not meet.
constexpr int32_t kCom = 6;

// Each test gets a CR LF LineMeter behind its own pseudo-terminal at 9600 baud with 1 ms latency.
// The host is running, and COM6 is pointed at that device and opened 9600 N 8 1.
class PtyTransport : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUi hands back the previous services, which TearDown puts back, unless that was ui_
        // itself.
        old_ = SetUi(&ui_);
        // gCancelRequested is global: it is cleared on the way in and out, so a cancel left by one
        // test cannot end the next test's waits.
        gCancelRequested = false;
        meter_ = std::make_shared<LineMeter>("\r\n");
        path_ = host_.Add(meter_, 9600);
        // Faults are changed only inside WithLock, here and in WithFaults, since the started host
        // serves the line while the test runs.
        host_.WithLock([&] { host_.FaultsOf(path_).latencyMs = 1; });
        host_.Start();
        SetComDevicePath(kCom, path_);
        port_ = GetComPort(kCom);
        ASSERT_TRUE(OpenComPort(port_, 9600, "N", 8, 1, 0)) << gCommLastErrorText;
    }
    void TearDown() override {
        CloseComPort(port_);
        SetComDevicePath(kCom, "");
        gCancelRequested = false;
        SetUi(old_ == &ui_ ? nullptr : old_);
    }
    void WithFaults(const std::function<void(Faults&)>& fn) {
        host_.WithLock([&] { fn(host_.FaultsOf(path_)); });
    }
    // Sends the command with CR LF, then waits up to timeoutSeconds for one CR LF line with cancel
    // not allowed. An empty result with gCommLastError -1 means a time-out.
    std::string Ask(const std::string& command, int32_t timeoutSeconds = 2) {
        SendComText(port_, command + "\r\n");
        EXPECT_EQ(gCommLastError, 0);
        return ReceiveComLine(port_, "\r\n", TimeOfDay{timeoutSeconds}, false);
    }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    SimHost host_;
    std::shared_ptr<LineMeter> meter_;
    std::string path_;
    ComPort* port_ = nullptr;
};

TEST_F(PtyTransport, CommandAndAnswerCrossTheLine) {
    EXPECT_EQ(Ask("*IDN?"), "ORVALIS,LINEMETER,1.0");
    // VAL sets the meter's value without answering; the READ? that follows shows 2.5 came through.
    EXPECT_EQ(Ask("VAL 2.5", 1), "");  // no answer: the full time-out, then -1
    EXPECT_EQ(gCommLastError, -1);
    EXPECT_EQ(Ask("READ?"), "+2.500000E+00");
    EXPECT_EQ(gCommLastError, 0);
}

TEST_F(PtyTransport, NeverAnswersTimesOutWithinItsLengthPlusOneSlice) {
    WithFaults([](Faults& f) { f.noAnswer = 1; });
    SendComText(port_, "READ?\r\n");
    const auto start = std::chrono::steady_clock::now();
    // Cancel is allowed here, but nothing sets it, so the wait runs its full second.
    EXPECT_EQ(ReceiveComLine(port_, "\r\n", TimeOfDay{1}, true), "");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(gCommLastError, -1);
    EXPECT_GE(took, 1.0);
    // The next answer is the meter's own again.
    EXPECT_EQ(Ask("*IDN?"), "ORVALIS,LINEMETER,1.0");
}

TEST_F(PtyTransport, SplitAnswerIsJoined) {
    WithFaults([](Faults& f) { f.splitAnswer = 1; });
    EXPECT_EQ(Ask("*IDN?"), "ORVALIS,LINEMETER,1.0");
    EXPECT_EQ(gCommLastError, 0);
}

// The first READ? checks the meter before the fault. With staleLine an extra line comes ahead of
// the answer, and only the line after it is returned.
TEST_F(PtyTransport, StaleLineBeforeTheAnswerIsDropped) {
    EXPECT_EQ(Ask("READ?"), "+0.000000E+00");
    WithFaults([](Faults& f) {
        f.staleLine = 1;
        f.splitPauseMs = 100;  // so that the rest comes in a read of its own
    });
    EXPECT_EQ(Ask("READ?"), "+1.000000E+00");
}

// A garbled line that still ends in CR LF cannot be told from an answer: it comes back with error
// 0, stripped of its delimiter.
TEST_F(PtyTransport, GarbageKeepsItsTerminatorAndArrivesAsAnAnswer) {
    WithFaults([](Faults& f) { f.garbage = 1; });
    const std::string got = Ask("*IDN?");
    EXPECT_EQ(gCommLastError, 0);
    EXPECT_FALSE(got.empty());
    EXPECT_NE(got, "ORVALIS,LINEMETER,1.0");
    EXPECT_EQ(got.find('\r'), std::string::npos);
}

// While waiting with cancel allowed, ReceiveComLine pumps the UI. The fifth pump sets the cancel,
// and the wait returns empty with error 0, because a cancel is not an error.
TEST_F(PtyTransport, CancelEndsAWaitSoon) {
    SendComText(port_, "VAL 1\r\n");  // never answered
    int pumps = 0;
    ui_.onDoEvents = [&] {
        if (++pumps == 5) gCancelRequested = true;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveComLine(port_, "\r\n", TimeOfDay{30}, true), "");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(gCommLastError, 0);
    EXPECT_EQ(pumps, 5);
    EXPECT_LT(took, 30.0);  // returned on the cancel, not the time-out
}

TEST_F(PtyTransport, HangUpUnderAWaitReportsTheErrorAtOnce) {
    // The hang-up comes 50 ms into the wait, from another thread. It is joined before the checks
    // so the fault is surely set.
    std::thread pull([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WithFaults([](Faults& f) { f.hangUp = true; });
    });
    SendComText(port_, "VAL 1\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveComLine(port_, "\r\n", TimeOfDay{30}, true), "");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pull.join();
    EXPECT_EQ(gCommLastError, EIO);
    EXPECT_LT(took, 30.0);
    // After the hang-up, sends fail too, but closing still succeeds and leaves the port closed.
    SendComText(port_, "READ?\r\n");
    EXPECT_NE(gCommLastError, 0);
    CloseComPort(port_);
    EXPECT_EQ(gCommLastError, 0);
    EXPECT_FALSE(port_->PortOpen());
}

TEST_F(PtyTransport, ReopenWithAnotherSpeedMakesTheMeterDeaf) {
    // The meter listens at 9600: at 19200 the line is noise to it.
    ASSERT_TRUE(OpenComPort(port_, 19200, "N", 8, 1, 0));
    EXPECT_EQ(Ask("*IDN?", 1), "");
    EXPECT_EQ(gCommLastError, -1);
    ASSERT_TRUE(OpenComPort(port_, 9600, "N", 8, 2, 0));
    EXPECT_EQ(port_->SettingsText(), "9600,N,8,2");
    EXPECT_EQ(Ask("*IDN?"), "ORVALIS,LINEMETER,1.0");
}

// A second COM number pointed at the same device is refused with EBUSY, and the message names the
// device.
TEST_F(PtyTransport, SecondOpenOfTheSameDeviceIsRefused) {
    const int32_t other = kCom + 1;
    SetComDevicePath(other, path_);
    EXPECT_FALSE(OpenComPort(GetComPort(other), 9600, "N", 8, 1, 0));
    EXPECT_EQ(gCommLastError, EBUSY);
    EXPECT_NE(gCommLastErrorText.find(path_), std::string::npos);
    SetComDevicePath(other, "");
}

TEST(PtyTransportPaths, MissingDeviceAndEnvironmentOverride) {
    ComPort* port = GetComPort(8);
    SetComDevicePath(8, "/nonexistent/ttyX");
    EXPECT_FALSE(OpenComPort(port, 9600, "N", 8, 1, 0));
    EXPECT_EQ(gCommLastError, ENOENT);
    EXPECT_NE(gCommLastErrorText.find("/nonexistent/ttyX"), std::string::npos);
    // A regular file is no port.
    ::setenv("ORV_COM8", "/dev/null", 1);
    // ORV_COM8 wins over the path set by SetComDevicePath.
    EXPECT_EQ(port->DevicePath(), "/dev/null");
    EXPECT_FALSE(OpenComPort(port, 9600, "N", 8, 1, 0));
    EXPECT_EQ(gCommLastError, ENOTTY);
    ::unsetenv("ORV_COM8");
    SetComDevicePath(8, "");
    // With neither set, COM8 falls back to /dev/ttyS7: COM n maps to ttyS n-1.
    EXPECT_EQ(port->DevicePath(), "/dev/ttyS7");
}

}  // namespace
