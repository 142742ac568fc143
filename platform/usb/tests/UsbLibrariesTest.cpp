/*
 * Tests the library loader, the settings that choose a library, the simulated call tables and the
 * socket transport. The loader tests open FAKE_DIF_LIBRARY and FAKE_DIF_LIBRARY_LACKING, two
 * builds of one library that differ only in whether Tusbdif_LowByte_Write is present. The table
 * tests send calls through EchoPort via SetInProcessUsbPort and set it back to nullptr afterwards,
 * because that port is shared by later tests. The socket tests run a UsbSocketServer on a
 * temporary path.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "UsbLibraries.h"
#include "UsbSocket.h"

namespace orv::usb {
namespace {

// The library opens only unit 3 (status 0; others get 7). HighByte_Read returns the complement of
// the last LowByte_Write, so 0x5A ^ 0xFF gives the 0xA5 checked below.
TEST(UsbLoader, LoadsEveryCallOfALibraryAndCallsThrough) {
    std::string why;
    const TusbDif* t = LoadTusbDifLibrary(FAKE_DIF_LIBRARY, why);
    ASSERT_NE(t, nullptr) << why;
    EXPECT_EQ(t->Device_Open(3), 0);
    EXPECT_EQ(t->Device_Open(4), 7);
    EXPECT_EQ(t->LowByte_Write(3, 0x5A), 0);
    uint8_t in = 0;
    EXPECT_EQ(t->HighByte_Read(3, &in), 0);
    EXPECT_EQ(in, 0xA5);
    // A second load of the same file gives the same table.
    EXPECT_EQ(LoadTusbDifLibrary(FAKE_DIF_LIBRARY, why), t);
}

// Each failure's reason must name what was missing: the file path, or the first symbol that could
// not be found.
TEST(UsbLoader, MissingFileOrSymbolGivesTheLoadersReason) {
    std::string why;
    EXPECT_EQ(LoadTusbDifLibrary("/nonexistent/libtusbdif.so", why), nullptr);
    EXPECT_NE(why.find("/nonexistent/libtusbdif.so"), std::string::npos) << why;
    why.clear();
    EXPECT_EQ(LoadTusbDifLibrary(FAKE_DIF_LIBRARY_LACKING, why), nullptr);
    EXPECT_NE(why.find("Tusbdif_LowByte_Write"), std::string::npos) << why;
    // A library lacking every KRONPMC call is no KRONPMC.
    why.clear();
    EXPECT_EQ(LoadKronPmcLibrary(FAKE_DIF_LIBRARY, why), nullptr);
    EXPECT_NE(why.find("Tusbpmc_Device_Open"), std::string::npos) << why;
}

TEST(UsbLoader, SettingsChooseTheLibraryAndUnsetOnesSaySo) {
    // Clears every place a library can come from (the in-process port, the environment variable
    // and both settings), so TusbDifCalls has none and must name the TusbDifLibrary key in why.
    SetInProcessUsbPort(nullptr);
    unsetenv(kSimSocketEnv);
    SetUsbSetting(kSimSocketKey, "");
    SetUsbSetting(kTusbDifKey, "");
    std::string why;
    EXPECT_EQ(TusbDifCalls(why), nullptr);
    EXPECT_NE(why.find("TusbDifLibrary"), std::string::npos) << why;
    ASSERT_TRUE(SetUsbSetting(kTusbDifKey, FAKE_DIF_LIBRARY));
    EXPECT_NE(TusbDifCalls(why), nullptr) << why;
    const auto saved = UsbSettings();
    // The keys set to empty are not listed, so only the library setting remains.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "TusbDifLibrary");
    EXPECT_FALSE(SetUsbSetting("COM1Device", "x"));
    // Resets the setting so later tests start with it unset.
    SetUsbSetting(kTusbDifKey, "");
}

// A port that records what reaches it and answers from a script.
struct EchoPort : UsbPort {
    std::string lastName;
    std::vector<int64_t> lastIn;
    // Out slots get 100, 101, … by position, and only Tusbpmc_Trig_Out returns status 9. This lets
    // the tests tell that out values and statuses pass through unchanged.
    int32_t Invoke(const std::string& name, const std::vector<int64_t>& in,
                   std::vector<int64_t>& out) override {
        lastName = name;
        lastIn = in;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = 100 + static_cast<int64_t>(i);
        return name == "Tusbpmc_Trig_Out" ? 9 : 0;
    }
};

TEST(UsbSimTables, MarshalInValuesAndOutArgumentsThroughThePort) {
    auto port = std::make_shared<EchoPort>();
    SetInProcessUsbPort(port);
    std::string why;
    const KronPmc* pmc = KronPmcCalls(why);
    ASSERT_NE(pmc, nullptr);
    // In values reach the port in argument order, negative ones included.
    EXPECT_EQ(pmc->Start_Control(2, 1, -1, 1, 16777215), 0);
    EXPECT_EQ(port->lastName, "Tusbpmc_Start_Control");
    EXPECT_EQ(port->lastIn, (std::vector<int64_t>{2, 1, -1, 1, 16777215}));
    U16 s = 0, c = 0, r = 0, g = 0;
    // The four pointer outs are filled from the port's out slots in order, so they read 100 to
    // 103.
    EXPECT_EQ(pmc->Get_PmcStatus(2, 0, &s, &c, &r, &g), 0);
    EXPECT_EQ((std::vector<int>{s, c, r, g}), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(pmc->Trig_Out(2), 9);

    const TusbOem8* oem = TusbOem8Calls(why);
    ASSERT_NE(oem, nullptr);
    U32 pattern[16];
    for (int i = 0; i < 16; ++i)
        pattern[i] = i;
    pattern[0] = 3 + 16 * 2;
    EXPECT_EQ(oem->Set_Pattern(1, 1, pattern, 500, 0), 0);
    // That is 20 in values: two leading arguments, the 16 pattern words flattened, then 500 and 0.
    // So pattern[0], 35, lands at index 2 and 500 at index 18.
    ASSERT_EQ(port->lastIn.size(), 20u);
    EXPECT_EQ(port->lastIn[2], 35);
    EXPECT_EQ(port->lastIn[18], 500);
    // Starting from all-ones values shows that each of the four slots really was written.
    std::vector<U32> data(4, -1);
    EXPECT_EQ(oem->Get_Datas(1, 4, data.data()), 0);
    EXPECT_EQ(data, (std::vector<U32>{100, 101, 102, 103}));
    SetInProcessUsbPort(nullptr);
}

TEST(UsbSocket, CallsCrossTheSocketAndAGoneServerIsAnErrorNotAHang) {
    auto port = std::make_shared<EchoPort>();
    const std::string path =
        ::testing::TempDir() + "usb-test-" + std::to_string(getpid()) + ".sock";
    auto server = std::make_unique<UsbSocketServer>(port, path);
    std::string err;
    ASSERT_TRUE(server->Start(err)) << err;
    auto client = MakeSocketUsbPort(path);
    std::vector<int64_t> out(2);
    EXPECT_EQ(client->Invoke("Tusboem8_Single_Sample", {0, 7}, out), 0);
    EXPECT_EQ(out, (std::vector<int64_t>{100, 101}));
    EXPECT_EQ(port->lastIn, (std::vector<int64_t>{0, 7}));
    EXPECT_EQ(client->Invoke("Tusbpmc_Trig_Out", {0}, out), 9);
    // Destroying the server stops it and removes its socket file. The client's old connection then
    // fails and reconnecting is refused, so the call returns kNoLibrary instead of waiting.
    server.reset();
    EXPECT_EQ(client->Invoke("Tusbpmc_Trig_Out", {0}, out), kNoLibrary);
}

TEST(UsbSocket, MalformedRequestsAreRefused) {
    std::string name;
    std::vector<int64_t> in;
    size_t n = 0;
    EXPECT_TRUE(ParseUsbRequest("Tusbpmc_Get_AddrCounter 0 1 #1", name, in, n));
    EXPECT_EQ(n, 1u);
    EXPECT_FALSE(ParseUsbRequest("Tusbpmc_Get_AddrCounter 0 x #1", name, in, n));
    // No '#' word means no out count, so the line is refused.
    EXPECT_FALSE(ParseUsbRequest("Tusbpmc_Get_AddrCounter 0 1", name, in, n));
    // The count is above kMaxLine / 2.
    EXPECT_FALSE(ParseUsbRequest("Tusbpmc_Get_AddrCounter #99999999999", name, in, n));
    // An empty line has no name.
    EXPECT_FALSE(ParseUsbRequest("", name, in, n));
}

}  // namespace
}  // namespace orv::usb
