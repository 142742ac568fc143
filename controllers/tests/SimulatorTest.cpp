// The simulated controllers as instruments: their answers, their motion in
// time and what they refuse. Lines are handed over directly, with the time
// they arrive, so nothing here waits.
#include <gtest/gtest.h>

#include "SimPV120.h"
#include "SimPV520.h"

using namespace orv::sim;

namespace {

// The instrument's answer to one line arriving at time t, or an empty string when it gives none.
std::string Ask(Instrument& s, const std::string& line, double t) {
    return s.OnLine(line, t).value_or("");
}

// Counter positions from the status answer at time t.
std::pair<long, long> Status(Instrument& s, double t, char* ready = nullptr) {
    // 27 characters plus CR LF: two 10-wide counters at offsets 0 and 11, and the ready letter at
    // offset 26 ('R' ready, 'B' busy); a short answer gives '?' instead of reading past its end.
    const std::string a = Ask(s, "Q:", t);
    EXPECT_EQ(a.size(), 29u) << a;
    if (ready) *ready = a.size() >= 27 ? a[26] : '?';
    return {std::stol(a.substr(0, 10)), std::stol(a.substr(11, 10))};
}

TEST(SimController, StatusAnswerHasTheFixedShape) {
    SimPV120 s;
    // Place takes the axis, its mechanical position and its counter value; the counter is what the
    // status answer reports.
    s.Place(1, 0, -1234567);
    EXPECT_EQ(Ask(s, "Q:", 0), "  -1234567,         0,K,K,R\r\n");
    EXPECT_EQ(Ask(s, "!:", 0), "R\r\n");
}

TEST(SimController, TrapezoidalMoveTakesItsTime) {
    // Default speed: start 1000, maximum 5000 pulses/s, 50 ms to accelerate:
    // 150 pulses to reach full speed and 150 to stop.
    SimPV120 s;
    Ask(s, "M:1+P5300", 10);
    Ask(s, "G:", 10);
    char ready = 0;
    // At 10.05 s the ramp is done: an average of 3000 pulses/s over 50 ms gives the 150 pulses,
    // and the axis still reports busy.
    EXPECT_EQ(Status(s, 10.05, &ready).first, 150);
    EXPECT_EQ(ready, 'B');
    EXPECT_EQ(Status(s, 10.6).first, 150 + 2750);
    // 5300 pulses are 150 up, 150 down and 5000 at full speed for 1 s, so the move ends at 11.1 s,
    // between these two queries.
    EXPECT_EQ(Ask(s, "!:", 11.09), "B\r\n");
    EXPECT_EQ(Ask(s, "!:", 11.101), "R\r\n");
    EXPECT_EQ(Status(s, 11.2).first, 5300);

    // Too short to reach full speed: up to 3000 pulses/s and down again, 50 ms.
    Ask(s, "D:2S1000F5000R50", 12);
    Ask(s, "M:2-P100", 12);
    Ask(s, "G:", 12);
    // Acceleration is (5000 - 1000) / 0.05 = 80000 pulses/s²; 50 pulses each way reach 3000
    // pulses/s in 25 ms, so the move ends at 12.05 s.
    EXPECT_EQ(Ask(s, "!:", 12.045), "B\r\n");
    EXPECT_EQ(Ask(s, "!:", 12.051), "R\r\n");
    EXPECT_EQ(Status(s, 12.08).second, -100);
}

TEST(SimController, BothAxesAbsoluteAndReset) {
    SimPV120 s;
    s.Place(2, 50, 20);
    Ask(s, "A:W+P100-P500", 0);
    Ask(s, "G:", 0);
    EXPECT_EQ(Status(s, 5), (std::pair<long, long>{100, -500}));
    // Axis 2 travels from counter 20 to -500, that is -520 pulses, moving its mechanical position
    // from 50 to -470.
    EXPECT_DOUBLE_EQ(s.MechanicalPosition(2), 50 - 520);
    Ask(s, "R:W", 5);
    EXPECT_EQ(Status(s, 5), (std::pair<long, long>{0, 0}));
}

TEST(SimController, StopsDecelerateOrHaltAtOnce) {
    SimPV120 s;
    Ask(s, "M:1+P9999999", 0);
    Ask(s, "M:2-P9999999", 0);
    Ask(s, "G:", 0);
    const long at1 = Status(s, 1.0).first;  // full speed by now
    // 150 pulses of ramp plus 0.95 s at 5000 pulses/s.
    EXPECT_EQ(at1, 150 + 4750);
    Ask(s, "L:1", 1.0);
    EXPECT_EQ(Ask(s, "!:", 1.04), "B\r\n");  // axis 1 braking, axis 2 running
    // L:E halts both axes at once and cuts axis 1's braking short, so its final count lies between
    // at1 and at1 + 150.
    Ask(s, "L:E", 1.04);
    EXPECT_EQ(Ask(s, "!:", 1.04), "R\r\n");
    const auto stopped = Status(s, 2.0);
    EXPECT_GT(stopped.first, at1);
    EXPECT_LE(stopped.first, at1 + 150);
    // Axis 2 ran at full speed until 1.04 s: 0.04 s at 5000 pulses/s adds 200 to 4900, in the
    // minus direction.
    EXPECT_EQ(stopped.second, -(150 + 4750 + 200));
}

TEST(SimController, RefusesWhatTheControllerWouldNot) {
    struct Row {
        const char* line;
        bool pv120;
        bool pv520;
    };
    const std::vector<Row> rows = {
        {"M:1+P5", true, true},
        {"m:1+P5", false, false},
        {"M:1+5", false, false},
        {"M:1+P05", false, false},
        {"M:3+P1", false, false},
        {"M:1+P12.5", false, false},
        {"M:W+P1", false, false},
        {"A:1+P1000000000", false, false},
        {"D:1S0F100R0", false, false},
        {"D:1S100F50R0", false, false},
        {"D:1S1F20000R1000", true, true},
        {"D:1S1F20001R0", false, true},
        {"D:1S1F500001R0", false, false},
        {"D:1S1F10R1001", false, false},
        {"S:110", true, false},
        {"S:13", false, false},
        {"H:1+", true, true},
        {"H:1-", false, true},
        {"H:W+", true, false},
        {"H:W-+", false, true},
        {"H:W+-+", false, false},
        {"C:11", true, true},
        {"C:12", false, false},
        {"L:3", false, false},
        {"O:255", false, true},
        {"O:256", false, false},
        {"T:P1P65535", false, true},
        {"T:P3P10", false, false},
        {"T:P1P0", false, false},
        {"F:M58D", false, false},
        {"X:", false, false},
    };
    // Fresh instruments for each row, so no earlier line's state or refusal counts; an empty
    // Rejected list means the line was accepted.
    for (const Row& r : rows) {
        SimPV120 a;
        SimPV520 b;
        Ask(a, r.line, 0);
        Ask(b, r.line, 0);
        EXPECT_EQ(a.Rejected().empty(), r.pv120) << r.line;
        EXPECT_EQ(b.Rejected().empty(), r.pv520) << r.line;
    }
}

TEST(SimController, NothingStartsOnAMovingAxis) {
    SimPV120 s;
    Ask(s, "M:1+P1000", 0);
    Ask(s, "G:", 0);
    // This line and the next two act on moving axis 1, so all three are refused.
    Ask(s, "M:1+P1000", 0.01);  // refused: axis 1 is moving
    Ask(s, "R:1", 0.01);
    Ask(s, "H:1", 0.01);
    EXPECT_EQ(s.Rejected().size(), 3u);
    Ask(s, "M:2+P10", 0.01);  // the other axis is free
    Ask(s, "G:", 0.01);
    EXPECT_EQ(s.Rejected().size(), 3u);
    EXPECT_EQ(Status(s, 5), (std::pair<long, long>{1000, 10}));
    // G: with no move prepared since the last start is refused as well.
    Ask(s, "G:", 5);  // nothing prepared
    EXPECT_EQ(s.Rejected().size(), 4u);
}

TEST(SimController, HomeReturnSetsTheOriginAfterTheOffset) {
    SimPV120 a;
    a.Place(1, 400, 123);
    // With no sign, H:1 searches in the minus direction; the PV120 ends with counter and
    // mechanical position both at 0.
    Ask(a, "H:1", 0);
    EXPECT_EQ(Ask(a, "!:", 0.01), "B\r\n");
    EXPECT_EQ(Status(a, 5).first, 0);
    EXPECT_DOUBLE_EQ(a.MechanicalPosition(1), 0);
    EXPECT_EQ(a.LastHomeSearch(1), -1);
    Ask(a, "H:W+", 5);
    EXPECT_EQ(a.LastHomeSearch(2), 1);

    SimPV520 b;
    b.SetSwitch(29, "150");  // ORG1(OFFSET)
    b.SetSwitch(26, "500");  // ORG1(S): kept as the speed afterwards
    b.Place(1, -1000, 0);
    Ask(b, "H:1", 0);
    EXPECT_EQ(Status(b, 5).first, 0);
    EXPECT_DOUBLE_EQ(b.MechanicalPosition(1), 150);
    EXPECT_EQ(b.Speed(1), (PvSimSpeed{500, 20000, 200}));
    Ask(b, "H:W-+", 5);
    EXPECT_EQ(Status(b, 10).first, 0);
    EXPECT_DOUBLE_EQ(b.MechanicalPosition(1), -150);  // reversed: offset the other way
    EXPECT_EQ(b.LastHomeSearch(1), 1);
    EXPECT_EQ(b.LastHomeSearch(2), -1);

    // A stopped home return sets no origin.
    b.Place(2, 5000, 77);
    Ask(b, "H:2", 20);
    // L:E halts the search before the origin is set, so the counter is not reset to 0.
    Ask(b, "L:E", 20.01);
    EXPECT_NE(Status(b, 21).second, 0);
}

TEST(SimController, MemorySwitchBlocks) {
    SimPV520 s;
    // F:MU answers with every switch value joined by commas and ended by a 0x1A byte instead of CR
    // LF.
    std::string block = Ask(s, "F:MU", 0);
    ASSERT_EQ(block.back(), '\x1a');
    block.pop_back();
    std::vector<std::string> values = SimPV520::FactorySwitches();
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i)
        joined += (i ? "," : "") + values[i];
    EXPECT_EQ(block, joined);

    // The block arrives in front of the next command line.
    values[33] = "1234";
    joined.clear();
    for (size_t i = 0; i < values.size(); ++i)
        joined += (i ? "," : "") + values[i];
    Ask(s, "F:MD", 1);
    // After F:MD the text up to 0x1A is the block, and what follows it in the same line is handled
    // as the next command, here answered with R.
    EXPECT_EQ(Ask(s, joined + "\x1a" + "!:", 1), "R\r\n");
    EXPECT_EQ(s.Switches()[33], "1234");

    // Refused blocks leave the switches as they were.
    Ask(s, "F:MD", 2);
    // A block of three values and NOPE for the single switch of F:M4D are the two refusals counted
    // below.
    Ask(s, "1,2,3\x1a", 2);
    Ask(s, "F:M4D", 2);
    Ask(s, "NOPE\x1a", 2);
    EXPECT_EQ(s.Rejected().size(), 2u);
    EXPECT_EQ(s.Switches()[33], "1234");

    Ask(s, "F:M5D", 3);
    // F:M5D writes one switch, which lands at index 4 of Switches(); the I: after the 0x1A is
    // answered in the same call.
    EXPECT_EQ(Ask(s, "OFF\x1aI:", 3), "0\r\n");
    EXPECT_EQ(s.Switches()[4], "OFF");
    Ask(s, "F:MI", 4);
    EXPECT_EQ(s.Switches(), SimPV520::FactorySwitches());
}

TEST(SimController, TriggerPulsesPerPitchOfTravel) {
    SimPV520 s;
    Ask(s, "T:P1P100", 0);
    Ask(s, "M:1+P1000", 0);
    Ask(s, "M:2+P1000", 0);  // not the trigger axis
    Ask(s, "G:", 0);
    s.Tick(0.1);
    s.Tick(0.2);
    Ask(s, "!:", 5);
    // 1000 pulses of travel at pitch 100 on axis 1 give 10 pulses; axis 2's motion adds none.
    EXPECT_EQ(s.TriggerCount(), 10);
    Ask(s, "T:M", 5);
    // T:M adds one pulse on its own, without motion.
    EXPECT_EQ(s.TriggerCount(), 11);
    Ask(s, "T:S", 5);
    Ask(s, "M:1-P1000", 5);
    Ask(s, "G:", 5);
    Ask(s, "!:", 10);
    // After T:S the return move emits nothing and the trigger is disarmed.
    EXPECT_EQ(s.TriggerCount(), 11);
    EXPECT_FALSE(s.TriggerArmed());

    s.SetInputs(0x1A5);
    // 0x1A5 is 421; the I: answer carries only its low 8 bits, 0xA5 = 165.
    EXPECT_EQ(Ask(s, "I:", 10), "165\r\n");
    Ask(s, "O:9", 10);
    EXPECT_EQ(s.Outputs(), 9);
}

}  // namespace

namespace {

// The controller counts its pulses on the travel itself: however often or
// seldom the simulator is brought up to date (a busy machine runs it late
// and at odd moments), every row gives the same pulses at the same points.
TEST(SimController, TriggerPulsesDoNotDependOnWhenTheSimulatorRuns) {
    struct Case {
        const char* what;
        int pitch, travel;
        const char* speed;
        double firstTick;  // seconds after the start
        double tickEvery;  // 0: one late tick only
        double jitter;     // added to every other tick
    };
    const Case cases[] = {
        {"a tick every 10 ms", 7, 700, "D:1S1000F7000R30", 0.01, 0.01, 0},
        {"irregular ticks", 7, 700, "D:1S1000F7000R30", 0.003, 0.0071, 0.0043},
        {"many odd ticks", 7, 700, "D:1S1000F7000R30", 0.0001, 0.000317, 0.000113},
        {"one tick long after the end", 7, 700, "D:1S1000F7000R30", 10, 0, 0},
        {"the first tick in the middle", 7, 700, "D:1S1000F7000R30", 0.06, 10, 0},
        {"every pulse, fast, odd ticks", 1, 32767, "D:1S2000F40000R20", 0.0013, 0.0097, 0.0031},
        {"every pulse, fast, late ticks", 1, 32767, "D:1S2000F40000R20", 0.17, 0.31, 0.29},
        {"every 3, odd speed", 3, 30000, "D:1S1234F37777R17", 0.0007, 0.0033, 0.0011},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SimPV520 s;
        std::vector<double> at;
        s.SetTriggerPositionListener([&](double x, double) { at.push_back(x); });
        Ask(s, k.speed, 0);
        const std::string pitch = "T:P1P" + std::to_string(k.pitch);
        const std::string travel = std::to_string(k.travel);
        // One pulse at the start from T:M plus one per pitch of travel: 700 / 7 + 1 = 101, 32767 /
        // 1 + 1 = 32768, 30000 / 3 + 1 = 10001.
        const size_t pulses = static_cast<size_t>(k.travel / k.pitch + 1);
        // Four rows on the same instrument alternate direction, 0 to travel and back, each
        // starting 100 s after the last so the previous move is long over.
        for (int row = 0; row < 4; ++row) {
            const double t0 = row * 100.0;
            const bool back = row % 2 == 1;
            at.clear();
            Ask(s, "T:M", t0);
            Ask(s, pitch, t0);
            Ask(s, (back ? "M:1-P" : "M:1+P") + travel, t0);
            Ask(s, "G:", t0);
            double t = t0 + k.firstTick;
            // Ticks run from firstTick until 50 s after the start; with tickEvery 0 there is one
            // tick only, and jitter lengthens every odd-numbered step.
            for (int i = 0; t < t0 + 50; ++i) {
                s.Tick(t);
                if (k.tickEvery == 0) break;
                t += k.tickEvery + (i % 2 ? k.jitter : 0);
            }
            // This query brings the simulator past the end of the move before T:S stops the
            // trigger.
            Ask(s, "!:", t0 + 60);
            Ask(s, "T:S", t0 + 60);
            ASSERT_EQ(at.size(), pulses) << "row " << row;
            for (size_t i = 0; i < at.size(); ++i) {
                const double from = back ? k.travel : 0;
                const double want = from + (back ? -1.0 : 1.0) * k.pitch * static_cast<double>(i);
                // Compared exactly: every pulse must fall on a whole multiple of the pitch from
                // the row's starting point, whatever the tick pattern.
                ASSERT_EQ(at[i], want) << "row " << row << " pulse " << i;
            }
        }
        // The counter accumulates over all four rows.
        EXPECT_EQ(s.TriggerCount(), static_cast<int64_t>(4 * pulses));
    }
}

}  // namespace
