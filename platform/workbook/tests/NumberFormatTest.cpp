/*
 * Tests the number-format functions: conversion between calendar dates and day serials in both
 * directions, the text a value shows under a format code, the General format's fifteen significant
 * digits, and how a code is sorted into a kind. The serial is a day count whose fraction is the
 * time of day, and every formatting case depends on that count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "NumberFormat.h"

namespace orv::xl {
namespace {

TEST(NumberFormat, SerialsMatchTheSpreadsheetCalendar) {
    // Serial 0 is 1899-12-30, so 2000-01-01 is 36526. A time adds its share of 86400 seconds:
    // 10:20:30 is 37230 s, about 0.4309 of a day.
    const std::pair<DateTime, double> cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 0},
        {{1900, 3, 1, 0, 0, 0}, 61},
        {{2000, 1, 1, 0, 0, 0}, 36526},
        {{2024, 2, 29, 12, 0, 0}, 45351.5},
        {{2024, 3, 5, 10, 20, 30}, 45356 + (10 * 3600 + 20 * 60 + 30) / 86400.0},
    };
    // Each case is checked both ways, so any drift in the round trip from date to serial and back
    // fails here.
    for (auto& [d, serial] : cases) {
        EXPECT_DOUBLE_EQ(SerialFromDateTime(d), serial);
        DateTime back;
        ASSERT_TRUE(DateTimeFromSerial(serial, back));
        EXPECT_EQ(back, d);
    }
    // A time just under midnight rounds to the next day, not to second 86400.
    DateTime d;
    // 0.9999999 of a day is 86399.99 s. That rounds to 86400, which has to carry into the next
    // day, and 45000 is 2023-03-15.
    ASSERT_TRUE(DateTimeFromSerial(45000.9999999, d));
    EXPECT_EQ(d, (DateTime{2023, 3, 16, 0, 0, 0}));
    // A serial far out of range and a NaN each make the conversion report failure instead of
    // filling d.
    EXPECT_FALSE(DateTimeFromSerial(1e300, d));
    EXPECT_FALSE(DateTimeFromSerial(NAN, d));
}

TEST(NumberFormat, ShownTextOfTheFormatsInUse) {
    // One instant serves every date and time code, so m must read as month or as minute from what
    // is around it.
    const double t = SerialFromDateTime({2024, 3, 5, 9, 5, 3});
    struct Case {
        double v;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {t, "yyyy/m/d", "2024/3/5"},
        {t, "h:m:s", "9:5:3"},
        {t, "yyyy/mm/dd hh:mm:ss", "2024/03/05 09:05:03"},
        {t, "yyyy/m/d h:mm", "2024/3/5 9:05"},
        {t, "h:mm AM/PM", "9:05 AM"},
        {t, "[$-411]yyyy\"年\"m\"月\"d\"日\"", "2024年3月5日"},
        {1.5, "h:m:s", "12:0:0"},  // days beyond one wrap the hour
        {1.5, "[h]:mm:ss", "36:00:00"},
        {0.0034722222, "h:m:s", "0:5:0"},
        {1234.5678, "0.00", "1234.57"},
        {1234.5678, "#,##0.0", "1,234.6"},
        {-1234.5, "#,##0", "-1,235"},
        {-0.001, "0.00", "0.00"},  // no minus for a value shown as zero
        {0.25, "0%", "25%"},
        {12345, "0.00E+00", "1.23E+04"},
        {3, "0.0\" mm\"", "3.0 mm"},
        {5, "0;(0)", "5"},
        {-5, "0;(0)", "(5)"},
        {42, "@", "42"},
        {42, "General", "42"},
    };
    // The code is streamed into each failure so the failing case can be named.
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumberText(c.v, c.code), c.text) << c.code;
}

TEST(NumberFormat, GeneralKeepsFifteenDigits) {
    // Fifteen significant digits hide the binary error of 0.1+0.2. Under them, 123456789012345
    // stays fixed while 1e15 turns to exponent form, and 0.0001 stays fixed while 0.00001 does
    // not.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1.5e-7, "1.5E-07"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {-1e308, "-1E+308"},
    };
    for (auto [v, s] : cases)
        EXPECT_EQ(FormatGeneral(v), s) << v;
}

TEST(NumberFormat, KindsDecideWhatAValueReadsAs) {
    // Quoted text is skipped. An m after h or before s counts as minutes, so mm:ss is a Time and
    // not a Date.
    EXPECT_EQ(ClassifyFormat("General"), FormatKind::General);
    EXPECT_EQ(ClassifyFormat("yyyy/m/d"), FormatKind::Date);
    EXPECT_EQ(ClassifyFormat("h:m:s"), FormatKind::Time);
    EXPECT_EQ(ClassifyFormat("mm:ss"), FormatKind::Time);  // m next to s is minutes
    EXPECT_EQ(ClassifyFormat("yyyy/m/d h:mm"), FormatKind::DateTime);
    EXPECT_EQ(ClassifyFormat("0.00"), FormatKind::Number);
    EXPECT_EQ(ClassifyFormat("\"d\"0"), FormatKind::Number);  // quoted letters are text
    EXPECT_EQ(ClassifyFormat("@"), FormatKind::Text);
}

}  // namespace
}  // namespace orv::xl
