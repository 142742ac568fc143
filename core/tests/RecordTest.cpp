#include <gtest/gtest.h>

#include "Cp932.h"
#include "Error.h"
#include "Record.h"

using namespace orv;

TEST(FormatNumber, FifteenDigitsAndExponents) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},          {1, "1"},          {1.5, "1.5"},          {-2.25, "-2.25"},
        {0.1 * 3, "0.3"},  {1e308, "1E+308"}, {-1e308, "-1E+308"},   {0.0001, "0.0001"},
        {0.00001, "1E-05"}, {1.5e-7, "1.5E-07"}, {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},   {2.0 / 3.0, "0.666666666666667"}, {100, "100"}, {-0.0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v), c.text) << c.v;
}

TEST(RecordReader, FieldsSpreadOverLinesAndQuotedLineBreaks) {
    RecordReader r("\"a\",1\r\n\"b\r\nc,d\",  -2.5E+3 \r\n\"t\",#TRUE#\r\n\"x\"\r\n#00:01:05#\r\n");
    std::string key;
    Field v;
    ASSERT_TRUE(r.ReadPair(key, v));
    EXPECT_EQ(key, "a");
    EXPECT_EQ(v.AsInt32(), 1);
    ASSERT_TRUE(r.ReadPair(key, v));
    EXPECT_EQ(key, "b\r\nc,d");
    EXPECT_DOUBLE_EQ(v.AsDouble(), -2500);
    ASSERT_TRUE(r.ReadPair(key, v));
    EXPECT_TRUE(v.AsBool());
    ASSERT_TRUE(r.ReadPair(key, v));
    EXPECT_EQ(key, "x");
    EXPECT_EQ(v.AsTime().seconds, 65);
    EXPECT_FALSE(r.ReadPair(key, v));
}

TEST(RecordReader, BadInputThrowsOrvError) {
    const char* bad[] = {"\"unterminated,1\r\n", "\"k\",#nonsense#\r\n", "\"k\",#12:00\r\n"};
    for (const char* text : bad) {
        RecordReader r(text);
        std::string key;
        Field v;
        EXPECT_THROW(r.ReadPair(key, v), OrvError) << text;
    }
    RecordReader lone("\"k\"\r\n");
    std::string key;
    Field v;
    EXPECT_THROW(lone.ReadPair(key, v), OrvError);
    RecordReader nonNumeric("\"k\",abc\r\n");
    ASSERT_TRUE(nonNumeric.ReadPair(key, v));
    EXPECT_THROW(v.AsInt32(), OrvError);
}

TEST(Cp932, RoundTripsTheCharactersShiftJisLoses) {
    const std::string text = "～－①髙㎜∥\\~ダミー計測器ｽﾄｯﾌﾟﾋﾞｯﾄ";
    const std::string bytes = Utf8ToCp932(text);
    EXPECT_EQ(Cp932ToUtf8(bytes), text);
    EXPECT_NE(bytes.find('\\'), std::string::npos);
    EXPECT_THROW(Cp932ToUtf8("\x81"), OrvError);
}
