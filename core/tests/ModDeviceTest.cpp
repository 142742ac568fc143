/*
 * Tests the device helpers that turn settings into operator texts. It covers the serial settings
 * summary, delimiter names in both directions, device type names, the port choices for a
 * connection kind, list membership, and the captions built from a controller on a Bench. Each
 * table case goes through its helper, and the exact text that comes back is compared.
 */
#include <gtest/gtest.h>

#include "ModDevice.h"
#include "RegistryFakes.h"

using namespace orv;
using namespace orv::test;

namespace {

// Parity "N", "O" and "E" each get their own text, while "M" drops the whole parity part from the
// second line. Handshaking 0 to 3 name the flow control, and 4 leaves nothing after the last CR
// LF. Stop bits of 1.5 print with their fraction.
TEST(ModDevice, ConnectionDetailText) {
    struct Case {
        int32_t speed;
        const char* parity;
        int16_t databits;
        double stopbits;
        int32_t handshaking;
        const char* text;
    } cases[] = {
        {9600, "N", 8, 1, 2,
         "通信速度 9600bps\r\nﾊﾟﾘﾃｨ なし ; ﾃﾞｰﾀﾋﾞｯﾄ 8 ; ｽﾄｯﾌﾟﾋﾞｯﾄ 1\r\nﾌﾛｰ制御 RTS/CTS"},
        {19200, "O", 7, 1.5, 0,
         "通信速度 19200bps\r\nﾊﾟﾘﾃｨ 奇数 ; ﾃﾞｰﾀﾋﾞｯﾄ 7 ; ｽﾄｯﾌﾟﾋﾞｯﾄ 1.5\r\nﾌﾛｰ制御 なし"},
        {4800, "E", 8, 2, 1,
         "通信速度 4800bps\r\nﾊﾟﾘﾃｨ 偶数 ; ﾃﾞｰﾀﾋﾞｯﾄ 8 ; ｽﾄｯﾌﾟﾋﾞｯﾄ 2\r\nﾌﾛｰ制御 XonXoff"},
        {38400, "M", 8, 1, 3,
         "通信速度 38400bps\r\nﾃﾞｰﾀﾋﾞｯﾄ 8 ; ｽﾄｯﾌﾟﾋﾞｯﾄ 1\r\nﾌﾛｰ制御 RTS/CTS + XOn/XOff"},
        {9600, "N", 8, 1, 4, "通信速度 9600bps\r\nﾊﾟﾘﾃｨ なし ; ﾃﾞｰﾀﾋﾞｯﾄ 8 ; ｽﾄｯﾌﾟﾋﾞｯﾄ 1\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComSettingsText(c.speed, c.parity, c.databits, c.stopbits, c.handshaking),
                  c.text);
}

// Names match case-sensitively, so "cr" gives no delimiter. An empty delimiter maps to the none
// text, but an unknown one such as "\n\r" or ";" maps to an empty text.
TEST(ModDevice, DelimiterTexts) {
    const std::pair<const char*, const char*> fromText[] = {
        {"CR+LF", "\r\n"}, {"CR", "\r"}, {"LF", "\n"}, {"なし", ""}, {"cr", ""}, {"", ""}};
    for (const auto& [text, delim] : fromText)
        EXPECT_EQ(DelimiterFromText(text), delim) << text;
    const std::pair<const char*, const char*> toText[] = {
        {"\r\n", "CR+LF"}, {"\r", "CR"}, {"\n", "LF"}, {"", "なし"}, {"\n\r", ""}, {";", ""}};
    for (const auto& [delim, text] : toText)
        EXPECT_EQ(DelimiterToText(delim), text) << text;
}

TEST(ModDevice, TypeNamesPortListsAndCaptions) {
    EXPECT_EQ(DeviceTypeName(1), "計測器");
    EXPECT_EQ(DeviceTypeName(2), "ポジショナ・コントローラ");
    EXPECT_EQ(DeviceTypeName(0), "");

    // Seeded with "stale" to show the list is cleared before it is filled. Serial gives COM1 to
    // COM8, USB gives USB_ID 0 to 15, and kind 1 leaves the list empty.
    std::vector<std::string> combo{"stale"};
    FillConnectPortCombo(combo, kConnectSerial);
    ASSERT_EQ(combo.size(), 8u);
    EXPECT_EQ(combo.front(), "COM1");
    EXPECT_EQ(combo.back(), "COM8");
    FillConnectPortCombo(combo, kConnectUsb);
    ASSERT_EQ(combo.size(), 16u);
    EXPECT_EQ(combo.front(), "USB_ID: 0");
    EXPECT_EQ(combo.back(), "USB_ID: 15");
    FillConnectPortCombo(combo, 1);
    EXPECT_TRUE(combo.empty());

    EXPECT_TRUE(IsInList("b", {"a", "b"}));
    EXPECT_FALSE(IsInList("c", {"a", "b"}));
    EXPECT_FALSE(IsInList("", {}));

    // The caption joins the set name and its port text. The name-with-port form puts the port
    // number in parentheses, and the axis caption wraps the device caption after the axis label.
    Bench bench;
    EchoController controller("CPV520", &bench);
    controller.SetName("PV-520");
    EXPECT_EQ(DeviceCaption(controller), "PV-520 - COM1");
    EXPECT_EQ(DeviceNameWithPort(controller), "PV-520(1)");
    EXPECT_EQ(AxisCaption(controller.axis2), "Y軸(PV-520 - COM1)");
}

}  // namespace
