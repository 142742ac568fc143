#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NumberText.h"
#include "Record.h"

namespace orv {
namespace {

std::string Fast(double v) {
    std::string s;
    AppendNumber(s, v);
    return s;
}

// The fast writer must agree with the record syntax's own formatting to the
// last character, or files written by a rewrite would differ from the rest.
TEST(NumberText, AppendNumberMatchesFormatNumber) {
    const double table[] = {0,
                            1,
                            -1,
                            0.5,
                            1.5,
                            10,
                            100000,
                            0.1,
                            0.0001,
                            1E-05,
                            -3E-05,
                            1E+15,
                            1E+14,
                            999999999999999,
                            1E+308,
                            -1E+308,
                            2.5E-308,
                            1.0 / 3,
                            2.0 / 3,
                            1998 * 0.1,
                            0.3,
                            123456789012345678.0,
                            9.99999999999999949e14,
                            0.1 + 0.2,
                            5e-324,
                            1.7976931348623157e308};
    for (double v : table)
        EXPECT_EQ(Fast(v), FormatNumber(v)) << v;

    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        double v;
        if (i % 3 == 2) {
            // 17 significant digits: many sit right at a rounding tie of the 15th.
            const std::string text =
                std::to_string(rng() % 90000000000000000ULL + 10000000000000000ULL) + "E" +
                std::to_string(static_cast<int>(rng() % 40) - 30);
            v = std::strtod(text.c_str(), nullptr);
        } else if (i % 3 == 1) {
            const uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
        } else {
            // Decimal-looking values as positions and readings are.
            v = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) /
                std::pow(10.0, static_cast<int>(rng() % 12));
        }
        const std::string text = Fast(v);
        ASSERT_EQ(text, FormatNumber(v)) << std::hexfloat << v;
        // Reading the text back gives what strtod gives.
        double back = 0;
        ASSERT_TRUE(ParseNumberText(text, back)) << text;
        ASSERT_EQ(back, std::strtod(text.c_str(), nullptr)) << text;
    }
}

// The plain form's fast rounding: every decade edge, both sides of it, and
// values whose 16th digit is a 5 (a near-tie of the 15th), in the range where
// numbers are written without an exponent and just outside it.
TEST(NumberText, AppendNumberMatchesFormatNumberAtEdgesAndTies) {
    std::vector<double> values;
    for (int e = -7; e <= 17; ++e) {
        const double p = std::strtod(("1E" + std::to_string(e)).c_str(), nullptr);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), p * (1 - 4e-16),
                         p * (1 + 4e-16), p * 9.999999999999995, p * 9.9999999999999949,
                         p * 9.99999999999999, p * 5, p * 1.5, p * 0.999999999999999})
            values.push_back(v);
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // 16 digits ending in 5, or 15 digits, placed anywhere from 1E-06 to 1E+16.
        const bool tie = i % 2 == 0;
        const uint64_t digits = tie ? (rng() % 900000000000000ULL + 100000000000000ULL) * 10 + 5
                                    : rng() % 900000000000000ULL + 100000000000000ULL;
        const int exp = static_cast<int>(rng() % 23) - (tie ? 22 : 21);
        values.push_back(
            std::strtod((std::to_string(digits) + "E" + std::to_string(exp)).c_str(), nullptr));
    }
    for (double v : values) {
        for (double s : {v, -v}) {
            char buf[kMaxNumberText];
            const std::string written(buf, WriteNumber(buf, s));
            ASSERT_EQ(written, FormatNumber(s)) << std::hexfloat << s;
            ASSERT_EQ(Fast(s), written);
        }
    }
}

TEST(NumberText, ParseAcceptsTheNumberForms) {
    struct Case {
        const char* text;
        double value;
    };
    const Case ok[] = {{"1", 1},           {"-2.5", -2.5},     {"+3", 3},
                       {".5", 0.5},        {"-.25", -0.25},    {"5.", 5},
                       {"  7  ", 7},       {"1E+308", 1E+308}, {"-1E+308", -1E+308},
                       {"1.5e-3", 0.0015}, {"2D3", 2000},      {"2d-1", 0.2},
                       {"1e-400", 0},      {"\t4", 4}};
    for (const auto& c : ok) {
        double v = -99;
        EXPECT_TRUE(ParseNumberText(c.text, v)) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    const char* bad[] = {"",  " ",   "abc", "1,2",  "1 2",   "--1",   "1e", "1e+",    ".",
                         "+", "inf", "nan", "0x10", "1e400", "1.2.3", "１", "1E+308x"};
    for (const char* t : bad) {
        double v = -99;
        EXPECT_FALSE(ParseNumberText(t, v)) << t;
        EXPECT_EQ(v, -99) << t;
    }
}

// The fast reader takes exactly the texts the record syntax takes, with the
// same values.
TEST(NumberText, ParseAgreesWithTheRecordSyntax) {
    std::mt19937 rng(3);
    const std::string alphabet = "0123456789012345678901234567890.+-eEdD x";
    for (int i = 0; i < 300000; ++i) {
        std::string t(rng() % (i % 2 ? 8 : 24), ' ');
        for (char& c : t)
            c = alphabet[rng() % alphabet.size()];
        double fast = 0, reference = 0;
        const bool a = ParseNumberText(t, fast), b = ParseNumber(t, reference);
        ASSERT_EQ(a, b) << '"' << t << '"';
        if (a) {
            ASSERT_EQ(fast, reference) << '"' << t << '"';
        }
    }
}

}  // namespace
}  // namespace orv
