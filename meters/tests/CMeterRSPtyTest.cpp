// The RS-232C meter against its simulator over a pseudo-terminal: real line
// timing, real time-outs, the faults of the line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CMeterRS.h"
#include "ComPort.h"
#include "Globals.h"
#include "OsServices.h"
#include "SimHost.h"
#include "SimMeterRS.h"
#include "UiServices.h"

using namespace orv;
using namespace orv::sim;

namespace {

constexpr int32_t kCom = 7;

class MeterRSOnPty : public ::testing::Test {
  protected:
    void Start(SimMeterRSConfig config) {
        old_ = SetUi(&ui_);
        gCancelRequested = false;
        config.latencyMs = 1;
        sim_ = std::make_shared<SimMeterRS>(config);
        // Readings count up from 1: which exchange gave the reading is visible.
        sim_->SetValueSource([this](int, double) { return ++drawn_; });
        path_ = AddSimMeterRS(host_, sim_, 9600);
        host_.Start();
        SetComDevicePath(kCom, path_);
        meter_.SetPortNumber(kCom);
        meter_.SetDataCommand(config.dataCommand);
        meter_.SetDelimiter(config.delimiter);
        meter_.SetDataCount(config.valuesPerLine);
        meter_.SetDataLineCount(config.linesPerReading);
        meter_.SetCommandReTryWait(0);
        std::string message;
        ASSERT_TRUE(meter_.ConnectTest(message)) << meter_.ErrMsg();
        ASSERT_FALSE(message.empty());
        host_.WithLock([&] { seenAtStart_ = sim_->DataCommandsSeen(); });
    }
    void TearDown() override {
        meter_.Disconnect();
        SetComDevicePath(kCom, "");
        gCancelRequested = false;
        if (old_) SetUi(old_ == &ui_ ? nullptr : old_);
    }
    int64_t CommandsSinceStart() {
        int64_t n = 0;
        host_.WithLock([&] { n = sim_->DataCommandsSeen() - seenAtStart_; });
        return n;
    }
    void WithFaults(const std::function<void(Faults&)>& fn) {
        host_.WithLock([&] { fn(host_.FaultsOf(path_)); });
    }
    std::string Value(double v) const { return sim_->FormatValue(v); }

    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    SimHost host_;
    std::shared_ptr<SimMeterRS> sim_;
    std::string path_;
    CMeterRS meter_;
    int64_t seenAtStart_ = 0;
    double drawn_ = 0;
};

TEST_F(MeterRSOnPty, SingleLineReadingsAndDummyReads) {
    Start({});
    EXPECT_EQ(meter_.GetData(), Value(2));  // the connection test took the first
    meter_.SetDummyReadCount(2);
    EXPECT_EQ(meter_.GetData(), Value(5));  // three exchanges, the third counts
    EXPECT_EQ(CommandsSinceStart(), 4);
}

TEST_F(MeterRSOnPty, MultiLineReadings) {
    SimMeterRSConfig c;
    c.valuesPerLine = 2;
    c.linesPerReading = 3;
    c.delimiter = "\r";
    Start(c);
    std::string want;
    for (int v = 7; v <= 12; ++v)
        want += (want.empty() ? "" : ",") + Value(v);
    WithFaults([](Faults& f) { f.splitAnswer = 1; });  // pieces are joined
    EXPECT_EQ(meter_.GetData(), want);
    EXPECT_EQ(meter_.DataCount(), 6);

    // A reading that stops after two of its lines: what came is the reading.
    host_.WithLock([&] { sim_->ShortenReadings(1, 2); });
    EXPECT_EQ(meter_.GetData(), Value(13) + "," + Value(14) + "," + Value(15) + "," + Value(16));
    EXPECT_EQ(CommandsSinceStart(), 2);
}

TEST_F(MeterRSOnPty, ResendAfterDroppedAnswer) {
    Start({});
    meter_.SetCommandReTryCount(2);
    WithFaults([](Faults& f) { f.noAnswer = 1; });
    EXPECT_EQ(meter_.GetData(), Value(3));  // the dropped answer drew 2
    EXPECT_EQ(CommandsSinceStart(), 2);
}

TEST_F(MeterRSOnPty, SilentInstrumentTimesOut) {
    Start({});
    meter_.SetCommandReTryCount(1);
    WithFaults([](Faults& f) { f.noAnswer = 2; });
    EXPECT_EQ(meter_.GetData(), "");
    EXPECT_EQ(meter_.ErrMsg(), "機器から応答がありません。");  // the plan must know
    EXPECT_EQ(CommandsSinceStart(), 2);
    EXPECT_EQ(meter_.GetData(), Value(4));  // and the line is usable afterwards
}

TEST_F(MeterRSOnPty, CutsEachValue) {
    SimMeterRSConfig c;
    c.valuesPerLine = 2;
    c.decimals = 4;
    Start(c);
    meter_.SetEditData(true);
    meter_.SetEditDataStart(2);
    meter_.SetEditDataLength(6);
    EXPECT_EQ(meter_.GetData(), "3.0000,4.0000");
}

// Faults of the line around one reading in a row of readings, a pause apart
// as the stage moves between points. The value of an answer is the number of
// the data command it answers, so a reading is at its own point when its
// value is one of the commands its own call sent. Every reading is that, or
// the reading with the fault or the one after it fails with a reason; the
// readings after that are whole again.
TEST_F(MeterRSOnPty, EveryReadingAnswersItsOwnCommand) {
    struct Case {
        const char* name;
        std::function<void(Faults&)> fault;
        int32_t retries;
    } cases[] = {
        {"late answer after the time-out and the re-send",
         [](Faults& f) {
             f.lateAnswer = 1;
             f.lateMs = 1500;
         },
         1},
        {"late answer without re-send",
         [](Faults& f) {
             f.lateAnswer = 1;
             f.lateMs = 1500;
         },
         0},
        {"two answers in one read after a re-send", [](Faults& f) { f.twoAnswers = 1; }, 1},
        {"stale line just before the answer", [](Faults& f) { f.staleLine = 1; }, 0},
        {"extra line just after the answer", [](Faults& f) { f.extraLine = 1; }, 0},
        {"empty line, then the answer", [](Faults& f) { f.emptyLine = 1; }, 0},
        {"unasked line between two readings", [](Faults& f) { f.inject = "+7.77770E+00\r\n"; }, 0},
    };
    Start({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter_.SetCommandReTryCount(c.retries);
        for (int i = 0; i < 5; ++i) {
            if (i == 1) WithFaults(c.fault);
            if (i > 0) SleepMs(50);
            const int64_t before = CommandsSinceStart() + seenAtStart_;
            const std::string got = meter_.GetData();
            const int64_t after = CommandsSinceStart() + seenAtStart_;
            if (got.empty()) {
                EXPECT_NE(meter_.ErrMsg(), "") << "reading " << i;
                EXPECT_TRUE(i == 1 || i == 2) << "reading " << i << ": " << meter_.ErrMsg();
                continue;
            }
            const double v = std::strtod(got.c_str(), nullptr);
            EXPECT_GT(v, static_cast<double>(before)) << "reading " << i << ": " << got;
            EXPECT_LE(v, static_cast<double>(after)) << "reading " << i << ": " << got;
            EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
        }
        // Let a held-back or late line pass before the next case.
        SleepMs(100);
    }
}

// A two-line reading whose answer comes after the time-out: that reading
// fails, and the next one does not start with the late lines.
TEST_F(MeterRSOnPty, LateMultiLineAnswerIsNotTheNextReading) {
    SimMeterRSConfig c;
    c.linesPerReading = 2;
    Start(c);
    for (int i = 0; i < 4; ++i) {
        if (i == 1)
            WithFaults([](Faults& f) {
                f.lateAnswer = 1;
                f.lateMs = 1300;
            });
        const double before = drawn_;
        const std::string got = meter_.GetData();
        if (got.empty()) {
            EXPECT_EQ(i, 1) << meter_.ErrMsg();
            EXPECT_EQ(meter_.ErrMsg(), "機器から応答がありません。");
            continue;
        }
        // Both values were drawn by this call's own command.
        const double first = std::strtod(got.c_str(), nullptr);
        EXPECT_EQ(got, Value(first) + "," + Value(first + 1));
        EXPECT_GT(first, before) << got;
    }
}

TEST_F(MeterRSOnPty, VanishedInstrumentIsAnError) {
    Start({});
    WithFaults([](Faults& f) { f.hangUp = true; });
    EXPECT_EQ(meter_.GetData(), "");
    EXPECT_EQ(meter_.ErrMsg().rfind("[CMeterRS_GetData] ", 0), 0u) << meter_.ErrMsg();
}

}  // namespace
