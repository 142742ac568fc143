// The simulated meter itself: its answers, its values and its bench line.
#include <gtest/gtest.h>

#include <cmath>

#include "Bench.h"
#include "SimMeterRS.h"
#include "SimPV120.h"

using namespace orv::sim;

namespace {

// Drives SimMeterRS through OnLine, which returns the reply text or nullopt for a command it does
// not answer. The tests check its configured number format and counters, its seeded readings, a
// Gaussian value source that follows a stage position, and the parsing of its bench line,
// including texts that must be refused.
TEST(SimMeterRS, AnswersItsCommands) {
    SimMeterRSConfig c;
    c.valuesPerLine = 2;
    c.linesPerReading = 2;
    c.decimals = 2;
    SimMeterRS m(c);
    // The source returns index + 0.5, so two lines of two values give 0.5, 1.5, 2.5 and 3.5 in the
    // expected reply, each with two decimals in exponent form.
    m.SetValueSource([](int index, double) { return index + 0.5; });
    EXPECT_EQ(m.OnLine("READ?", 0), "+5.00E-01,+1.50E+00\r\n+2.50E+00,+3.50E+00\r\n");
    EXPECT_EQ(m.OnLine("INIT", 0), "OK\r\n");
    EXPECT_EQ(m.OnLine("read?", 0), std::nullopt);  // commands are case sensitive
    m.ShortenReadings(1, 1);
    EXPECT_EQ(m.OnLine("READ?", 0), "+5.00E-01,+1.50E+00\r\n");
    // Both READ? calls count as data commands and INIT counts as the prepare command; the
    // lowercase line counts as neither.
    EXPECT_EQ(m.DataCommandsSeen(), 2);
    EXPECT_EQ(m.PrepareCommandsSeen(), 1);

    // With answerOthers set, a command the meter does not know gets "OK" instead of nullopt.
    c.answerOthers = true;
    SimMeterRS ack(c);
    EXPECT_EQ(ack.OnLine("RANGE 2", 0), "OK\r\n");
}

TEST(SimMeterRS, SeededReadingsRepeat) {
    // Two default meters give the same first reading, and a meter's second reading differs from
    // its first.
    SimMeterRS a, b;
    const auto first = a.OnLine("READ?", 0);
    EXPECT_EQ(first, b.OnLine("READ?", 0));
    EXPECT_NE(first, a.OnLine("READ?", 0));
}

TEST(SimMeterRS, GaussianSpotFollowsTheStage) {
    double x = 0, y = 0;
    SpotShape s;
    s.cx = 100;
    s.cy = -50;
    s.sigma = 10;
    s.amplitude = 4;
    s.base = 1;
    // The lambda captures x and y by reference, so each call of the source reads the stage
    // position as it stands at that moment.
    auto source = GaussianSpot([&] { return std::make_pair(x, y); }, s);
    x = 100, y = -50;
    // At the centre the value is base 1 plus amplitude 4, which is 5.
    EXPECT_DOUBLE_EQ(source(0, 0), 5);
    x = 110;  // one sigma away
    EXPECT_DOUBLE_EQ(source(0, 0), 1 + 4 * std::exp(-0.5));
    x = 1000;
    // At 90 sigmas from the centre the exponential term vanishes and only the base is left.
    EXPECT_NEAR(source(0, 0), 1, 1e-12);
}

TEST(SimMeterRS, BenchLineCouplesToAController) {
    SimHost host;
    std::vector<BenchInstrument> bench;
    std::string err;
    // "delimiter=CR" must become "\r", and the empty "prepare=" must clear the prepare command.
    // With the stage at the spot's centre and no base given, every value is the amplitude 2.
    ASSERT_TRUE(
        LoadBenchText("pv120 com=2\n"
                      "meterrs com=3 couple=2 spot_x=0 spot_y=0 sigma=5 amplitude=2 "
                      "values=3 lines=2 decimals=3 delimiter=CR prepare=\n",
                      host, bench, err))
        << err;
    ASSERT_EQ(bench.size(), 2u);
    auto meter = std::dynamic_pointer_cast<SimMeterRS>(bench[1].instrument);
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->Config().delimiter, "\r");
    EXPECT_EQ(meter->Config().prepareCommand, "");
    // The stage stands at the origin, the spot's centre.
    EXPECT_EQ(meter->OnLine("READ?", 0),
              "+2.000E+00,+2.000E+00,+2.000E+00\r+2.000E+00,+2.000E+00,+2.000E+00\r");

    // These texts couple to a controller that is absent, ask for zero values, give a sigma that is
    // not a number, give an empty command or use an unknown key. Each must fail and leave the
    // bench empty, even when a pv120 line before it parsed.
    const char* bad[] = {"meterrs couple=5\n", "pv120 com=2\nmeterrs values=0\n",
                         "meterrs sigma=wide\n", "meterrs command=\n", "meterrs colour=red\n"};
    for (const char* text : bad) {
        SimHost h;
        std::vector<BenchInstrument> b;
        EXPECT_FALSE(LoadBenchText(text, h, b, err)) << text;
        EXPECT_TRUE(b.empty());
    }
}

}  // namespace
