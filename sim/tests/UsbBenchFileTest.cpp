/*
 * Checks how USB bench text loads into a SimUsbBench: the unit number each line gets, that
 * settings show up through the bench's Invoke calls, and that a bad line is refused with its line
 * number and leaves units empty. Further tests couple a simulated PV-520 serial controller to the
 * bench, so its trigger lines fill the AV-880's samples even for commands stamped in the past.
 * When ORVSIM_PATH is defined, orvsim serves the example bench over a Unix socket reached through
 * MakeSocketUsbPort. Each test builds its own bench, and out is sized for the values a call writes
 * back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SimPV520.h"
#include "UsbBenchFile.h"
#include "UsbCalls.h"
#include "UsbSocket.h"

namespace orv::sim {
namespace {

// Five lines give four units: the pv120 line adds none, so units[1] and units[2] are the two av880
// lines. A line without unit= gets 0.
TEST(UsbBenchFile, UnitsTakeTheirNumbersAndSettings) {
    SimUsbBench bench;
    std::vector<UsbBenchUnit> units;
    std::string err;
    ASSERT_TRUE(
        LoadUsbBenchText("pv120 com=1\n"
                         "pv320 x_minus=-100 x_start=50   # comment\n"
                         "av880 unit=3 ch2_volts=1.5\n"
                         "av880\n"
                         "dv660 input=0x81\n",
                         bench, units, err))
        << err;
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[1].kind, "av880");
    EXPECT_EQ(units[1].unit, 3);
    EXPECT_EQ(units[2].unit, 0);
    std::vector<int64_t> out(1);
    EXPECT_EQ(bench.Invoke("Tusbdif_Device_Open", {0}, out), 0);
    EXPECT_EQ(bench.Invoke("Tusbdif_HighByte_Read", {0}, out), 0);
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(bench.Invoke("Tusboem8_Device_Open", {3}, out), 0);
    // Here the call asks for channel 1 of unit 3 and reads the value set as ch2_volts, so channels
    // count from 0 in the call and from 1 in the setting.
    EXPECT_EQ(bench.Invoke("Tusboem8_Single_Sample", {3, 1}, out), 0);
    EXPECT_EQ(out[0], SimAV880::CountOf(1.5, 0));
    EXPECT_EQ(bench.Invoke("Tusbpmc_Device_Open", {0}, out), 0);
    // Only unit 0 of the pv320 exists, so unit 1 answers kSimNoUnit.
    EXPECT_EQ(bench.Invoke("Tusbpmc_Device_Open", {1}, out), usb::kSimNoUnit);
}

// Units must lie in 0..15 and be unique per kind. input must fit a byte, sigma=0 is refused, and a
// pv320 with x_minus above x_plus is refused. Blank lines count toward the line number.
TEST(UsbBenchFile, BadLinesSayWhereAndAddNothing) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"pv320 unit=16\n", "line 1: unit must be 0..15"},
        {"dv660 unit=0\n\ndv660 unit=0\n", "line 3: dv660 unit 0 is taken twice"},
        {"av880 ch9_volts=1\n", "line 1: bad or unknown setting 'ch9_volts=1'"},
        {"pv320 x_minus=10 x_plus=5\n", "line 1: pv320: the start must lie"},
        {"dv660 input=256\n", "line 1: bad or unknown setting 'input=256'"},
        {"av880 sigma=0\n", "line 1: bad or unknown setting 'sigma=0'"},
        {"pv320 speed\n", "line 1: 'speed' is not key=value"},
    };
    for (const auto& k : cases) {
        SimUsbBench bench;
        std::vector<UsbBenchUnit> units;
        std::string err;
        EXPECT_FALSE(LoadUsbBenchText(k.text, bench, units, err)) << k.text;
        EXPECT_EQ(err.rfind(k.why, 0), 0u) << err;
        EXPECT_TRUE(units.empty());
    }
}

}  // namespace
}  // namespace orv::sim

namespace orv::sim {
namespace {

// After two T:M lines from the PV-520, at times 0 and 0.1, the status reads 1 and the first value
// read is the count for the 2.5 V set on ch1.
TEST(UsbBenchFile, APV520TriggerPulseSamplesTheBenchsAV880) {
    SimUsbBench bench;
    std::vector<UsbBenchUnit> units;
    std::string err;
    ASSERT_TRUE(LoadUsbBenchText("av880 ch1_volts=2.5\n", bench, units, err)) << err;
    std::vector<BenchInstrument> serial(1);
    auto pv520 = std::make_shared<SimPV520>();
    serial[0].instrument = pv520;
    CoupleUsbBench(serial, bench, false);
    std::vector<int64_t> none, one(1);
    ASSERT_EQ(bench.Invoke("Tusboem8_Device_Open", {0}, none), 0);
    std::vector<int64_t> pattern{0, 1, 0};
    for (int i = 1; i < 16; ++i)
        pattern.push_back(i);
    pattern.insert(pattern.end(), {3, 0});
    ASSERT_EQ(bench.Invoke("Tusboem8_Set_Pattern", pattern, none), 0);
    ASSERT_EQ(bench.Invoke("Tusboem8_Start_Adc", {0, 3, 10, 10, 1}, none), 0);
    pv520->OnLine("T:M", 0.0);
    pv520->OnLine("T:M", 0.1);
    ASSERT_EQ(bench.Invoke("Tusboem8_Get_Status", {0}, one), 0);
    EXPECT_EQ(one[0], 1);
    std::vector<int64_t> data(2);
    ASSERT_EQ(bench.Invoke("Tusboem8_Get_Datas", {0, 2}, data), 0);
    EXPECT_EQ(data[0], SimAV880::CountOf(2.5, 0));
}

// The serial host's thread that serves the PV-520 may run late or not at
// all (a starved machine): the controller has counted its pulses on the
// travel anyway, so the AV-880 holds every sample, each at its own point,
// as soon as it is asked. Here nothing serves the controller after it read
// its lines: the moves were started in the past and are long over.
TEST(UsbBenchFile, APV520sPulsesReachTheAV880WhenItsSimulatorDoesNotRun) {
    // Two moves over the same 200 steps: forward from 0 and back from 200.
    struct Case {
        const char* move;
        double from, dir;
    };
    const Case cases[] = {{"M:1+P200", 0, +1}, {"M:1-P200", 200, -1}};
    SimUsbBench bench;
    std::vector<UsbBenchUnit> units;
    std::string err;
    ASSERT_TRUE(LoadUsbBenchText("av880\n", bench, units, err)) << err;
    // The signal is 0.01 per step of position, so sample i is expected at from plus dir times 20
    // times i. For the reverse case, sample 3 expects the count for (200 - 60) * 0.01 = 1.4.
    bench.SetSignal([](double x, double) { return x * 0.01; });
    std::vector<BenchInstrument> serial(1);
    auto pv520 = std::make_shared<SimPV520>();
    serial[0].instrument = pv520;
    CoupleUsbBench(serial, bench, false);
    std::vector<int64_t> none, one(1);
    ASSERT_EQ(bench.Invoke("Tusboem8_Device_Open", {0}, none), 0);
    std::vector<int64_t> pattern{0, 1, 0};
    for (int i = 1; i < 16; ++i)
        pattern.push_back(i);
    pattern.insert(pattern.end(), {11, 0});
    ASSERT_EQ(bench.Invoke("Tusboem8_Set_Pattern", pattern, none), 0);
    // Every line is stamped 100 s in the past, so each move is long over when the status is read.
    double t = SimHost::Now() - 100;
    pv520->OnLine("D:1S1000F5000R20", t);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.move);
        ASSERT_EQ(bench.Invoke("Tusboem8_Start_Adc", {0, 11, 10, 10, 1}, none), 0);
        for (const char* line : {"T:M", "T:P1P20", k.move, "G:"})
            pv520->OnLine(line, t);
        t += 10;  // the row takes well under a second
        ASSERT_EQ(bench.Invoke("Tusboem8_Get_Status", {0}, one), 0);
        EXPECT_EQ(one[0], 0) << "samples missing";
        std::vector<int64_t> data(11);
        ASSERT_EQ(bench.Invoke("Tusboem8_Get_Datas", {0, 11}, data), 0);
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_EQ(data[i], SimAV880::CountOf((k.from + k.dir * 20.0 * i) * 0.01, 0))
                << "sample " << i;
        // The AD conversion is stopped and T:S sent before the next case starts its own.
        ASSERT_EQ(bench.Invoke("Tusboem8_Stop_Adc", {0}, none), 0);
        pv520->OnLine("T:S", t);
    }
}

}  // namespace
}  // namespace orv::sim

#ifdef ORVSIM_PATH
namespace orv::sim {
namespace {

// The example bench in a second process, reached over its socket as ORV3T
// reaches it.
TEST(UsbOrvsim, ServesTheExampleBenchsUnitsOverItsSocket) {
    // orvsim prints one line for each unit of the example bench, and exactly three lines are read.
    char dir[] = "/tmp/orvsim_usbXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string socket = std::string(dir) + "/usb.sock";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(ORVSIM_PATH, "orvsim", ORV_EXAMPLES "/usb/bench.txt", "--usb-socket",
                socket.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char c;
    int lines = 0;
    while (lines < 3 && ::read(out[0], &c, 1) == 1) {
        text += c;
        lines += c == '\n';
    }
    ::close(out[0]);
    EXPECT_EQ(text, "USB pv320 unit 0 " + socket + "\nUSB av880 unit 0 " + socket +
                        "\nUSB dv660 unit 0 " + socket + "\n");
    auto port = usb::MakeSocketUsbPort(socket);
    std::vector<int64_t> none, one(1);
    // The socket listens before the lines are printed.
    EXPECT_EQ(port->Invoke("Tusbdif_Device_Open", {0}, none), 0);
    EXPECT_EQ(port->Invoke("Tusbdif_HighByte_Read", {0}, one), 0);
    EXPECT_EQ(one[0], 0x0F);
    EXPECT_EQ(port->Invoke("Tusbpmc_Device_Open", {0}, none), 0);
    EXPECT_EQ(port->Invoke("Tusbpmc_Set_Limitmode", {0, 0, 639}, none), 0);
    EXPECT_EQ(port->Invoke("Tusbpmc_Start_Control", {0, 0, -1, 1, 200}, none), 0);
    // Up to 2000 polls 5 ms apart, about ten seconds, until the limit status no longer has bit
    // 0x1000.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(port->Invoke("Tusbpmc_Get_LimitStatus", {0, 0}, one), 0);
        if ((one[0] & 0x1000) == 0) break;
        ::usleep(5000);
    }
    EXPECT_EQ(port->Invoke("Tusbpmc_Get_AddrCounter", {0, 0}, one), 0);
    // The address counter must end at -200 after the controlled move.
    EXPECT_EQ(one[0], -200);
    EXPECT_EQ(port->Invoke("Tusboem8_Device_Open", {1}, none), usb::kSimNoUnit);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGINT must end orvsim with an ordinary exit code of 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(port->Invoke("Tusbdif_HighByte_Read", {0}, one), 0);  // gone: an error, no hang
    ::rmdir(dir);
}

}  // namespace
}  // namespace orv::sim
#endif
