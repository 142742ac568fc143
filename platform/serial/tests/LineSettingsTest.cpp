// Line settings onto termios, and which settings a Linux port refuses.
#include <gtest/gtest.h>

#include <cerrno>

#include "ComPort.h"
#include "TermiosBackend.h"

using namespace orv;

namespace {

// One accepted setting and the termios result it must give: every bit in cflagSet must be set,
// every bit in cflagClear must be clear, and the IXON and IXOFF bits must equal iflagSet exactly.
struct Mapping {
    const char* name;
    LineSettings settings;
    speed_t speed;
    tcflag_t cflagSet;    // bits that must be set
    tcflag_t cflagClear;  // bits that must be clear
    tcflag_t iflagSet;
};

class Maps : public ::testing::TestWithParam<Mapping> {};

TEST_P(Maps, SettingsBecomeTermiosBits) {
    const Mapping& m = GetParam();
    termios t{};
    // err and text start non-zero and non-empty, so the checks below prove that success resets
    // both.
    int err = -1;
    std::string text = "x";
    ASSERT_TRUE(LineSettingsToTermios(m.settings, t, err, text)) << text;
    EXPECT_EQ(err, 0);
    // Input and output speed are both checked, since the conversion sets each with its own call.
    EXPECT_EQ(cfgetospeed(&t), m.speed);
    EXPECT_EQ(cfgetispeed(&t), m.speed);
    EXPECT_EQ(t.c_cflag & m.cflagSet, m.cflagSet);
    EXPECT_EQ(t.c_cflag & m.cflagClear, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), m.iflagSet);
    // Raw: no echo, no line editing, no CR/LF translation, reads never block.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// The names become the test names. OddOneAndHalf checks that 1.5 stop bits set CSTOPB, Mark and
// Space tell the two fixed parities apart by PARODD, and Both combines the two flow controls with
// 5 data bits.
INSTANTIATE_TEST_SUITE_P(
    Serial, Maps,
    ::testing::Values(
        Mapping{"Plain9600N81",
                {9600, 'N', 8, 1, 0},
                B9600,
                CS8 | CLOCAL | CREAD,
                PARENB | CSTOPB | CRTSCTS,
                0},
        Mapping{"Even7Two", {19200, 'E', 7, 2, 0}, B19200, CS7 | PARENB | CSTOPB, PARODD, 0},
        Mapping{"OddOneAndHalf",
                {4800, 'O', 8, 1.5, 0},
                B4800,
                CS8 | PARENB | PARODD | CSTOPB,
                CMSPAR,
                0},
        Mapping{"Mark", {2400, 'M', 8, 1, 0}, B2400, PARENB | PARODD | CMSPAR, 0, 0},
        Mapping{"Space", {1200, 'S', 8, 1, 0}, B1200, PARENB | CMSPAR, PARODD, 0},
        Mapping{"XonXoff", {115200, 'N', 8, 1, 1}, B115200, CS8, CRTSCTS, IXON | IXOFF},
        Mapping{"RtsCts", {38400, 'N', 8, 1, 2}, B38400, CS8 | CRTSCTS, 0, 0},
        Mapping{"Both", {57600, 'N', 5, 1, 3}, B57600, CS5 | CRTSCTS, 0, IXON | IXOFF}),
    [](const auto& info) { return std::string(info.param.name); });

// Each entry breaks one rule: a rate without a speed code, parity 'X', 4 and 9 data bits, 3 stop
// bits and handshaking 4. Each must fail with EINVAL and a non-empty reason.
TEST(Serial, SettingsLinuxCannotHaveAreRefusedWithAReason) {
    const LineSettings bad[] = {
        {14400, 'N', 8, 1, 0},  // no such speed code
        {9600, 'X', 8, 1, 0},  {9600, 'N', 4, 1, 0}, {9600, 'N', 9, 1, 0},
        {9600, 'N', 8, 3, 0},  {9600, 'N', 8, 1, 4},
    };
    for (const LineSettings& s : bad) {
        termios t{};
        int err = 0;
        std::string text;
        EXPECT_FALSE(LineSettingsToTermios(s, t, err, text)) << s.speed << s.parity;
        EXPECT_EQ(err, EINVAL);
        EXPECT_FALSE(text.empty());
    }
}

// Ports are numbered from 1: 0 and 9 give no object, and number 3 has index 2 and the default path
// /dev/ttyS2. The path setting replaces the default, ORV_COM3 in the environment overrides the
// setting, and an empty setting restores the default.
TEST(Serial, PortObjectsAndTheirDevicePaths) {
    EXPECT_EQ(GetComPort(0), nullptr);
    EXPECT_EQ(GetComPort(9), nullptr);
    ComPort* com3 = GetComPort(3);
    ASSERT_NE(com3, nullptr);
    EXPECT_EQ(com3->Index(), 2);
    EXPECT_EQ(com3, GetComPort(3));  // one object per number, shared
    EXPECT_EQ(com3->DevicePath(), "/dev/ttyS2");
    SetComDevicePath(3, "/dev/ttyUSB0");
    EXPECT_EQ(ComDevicePathSetting(3), "/dev/ttyUSB0");
    EXPECT_EQ(com3->DevicePath(), "/dev/ttyUSB0");
    ::setenv("ORV_COM3", "/dev/pts/9", 1);  // the environment wins over the setting
    EXPECT_EQ(com3->DevicePath(), "/dev/pts/9");
    ::unsetenv("ORV_COM3");
    SetComDevicePath(3, "");
    EXPECT_EQ(com3->DevicePath(), "/dev/ttyS2");
}

}  // namespace
