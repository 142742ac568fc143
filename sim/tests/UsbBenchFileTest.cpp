#include <gtest/gtest.h>

#include "SimPV520.h"
#include "UsbBenchFile.h"
#include "UsbCalls.h"

namespace orv::sim {
namespace {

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
    EXPECT_EQ(bench.Invoke("Tusboem8_Single_Sample", {3, 1}, out), 0);
    EXPECT_EQ(out[0], SimAV880::CountOf(1.5, 0));
    EXPECT_EQ(bench.Invoke("Tusbpmc_Device_Open", {0}, out), 0);
    EXPECT_EQ(bench.Invoke("Tusbpmc_Device_Open", {1}, out), usb::kSimNoUnit);
}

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

}  // namespace
}  // namespace orv::sim
