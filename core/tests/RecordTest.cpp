/*
 * Tests the record text format. It covers number text, reading key and value pairs from CR LF
 * text, the errors for malformed input, the CP932 conversion, the writer's round trip of every
 * value kind, and its refusal of double quotes.
 */
#include <gtest/gtest.h>

#include "Cp932.h"
#include "Error.h"
#include "Record.h"

using namespace orv;

// At most 15 significant digits are written. E notation is used below 1e-4 and from 1e15, with a
// sign and at least two exponent digits, as in "1E-05". 0.1 * 3 prints "0.3" because 15 digits
// hide its error, and -0 prints "0".
TEST(FormatNumber, FifteenDigitsAndExponents) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1 * 3, "0.3"},
        {1e308, "1E+308"},
        {-1e308, "-1E+308"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {1.5e-7, "1.5E-07"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {2.0 / 3.0, "0.666666666666667"},
        {100, "100"},
        {-0.0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumber(c.v), c.text) << c.v;
}

// A quoted key may hold CR LF and commas. Blanks around an unquoted number are dropped. #TRUE#
// reads as a bool, and a value on the line after its key ("x") still pairs with it. #00:01:05#
// gives 65 seconds.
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
    // An unclosed quote, unknown text between marks, and an unclosed # each throw while reading.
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
    // Text that is not a number reads as a field, and only the conversion to int32 throws.
    RecordReader nonNumeric("\"k\",abc\r\n");
    ASSERT_TRUE(nonNumeric.ReadPair(key, v));
    EXPECT_THROW(v.AsInt32(), OrvError);
}

// These characters must survive UTF-8 to CP932 and back, and the backslash stays a single byte. An
// incomplete byte sequence throws OrvError.
TEST(Cp932, RoundTripsTheCharactersShiftJisLoses) {
    const std::string text = "～－①髙㎜∥\\~ダミー計測器ｽﾄｯﾌﾟﾋﾞｯﾄ";
    const std::string bytes = Utf8ToCp932(text);
    EXPECT_EQ(Cp932ToUtf8(bytes), text);
    EXPECT_NE(bytes.find('\\'), std::string::npos);
    EXPECT_THROW(Cp932ToUtf8("\x81"), OrvError);
}

TEST(RecordReader, AnEmptyValueEndsAtTheLineEnd) {
    // Written as "k", followed by CR LF; the next record must not slide into its place.
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;  // key, value as text
    } cases[] = {
        {"\"k\",\r\n\"n\",1\r\n", {{"k", ""}, {"n", "1"}}},
        {"\"k\",\n\"n\",1\n", {{"k", ""}, {"n", "1"}}},
        {"\"k\",  \r\n\"n\",\"x\"\r\n", {{"k", ""}, {"n", "x"}}},
        {"\"k\",", {{"k", ""}}},
        {"\"a\",1\r\n\r\n\"b\",2\r\n", {{"a", "1"}, {"b", "2"}}},  // blank line between records
    };
    // A blank line between records is skipped, and a trailing "k", at the end of the text still
    // yields an empty value.
    for (const auto& c : cases) {
        RecordReader r(c.text);
        std::string key;
        Field v;
        for (const auto& [k, value] : c.pairs) {
            ASSERT_TRUE(r.ReadPair(key, v)) << c.text;
            EXPECT_EQ(key, k) << c.text;
            EXPECT_EQ(v.AsString(), value) << c.text;
        }
        EXPECT_FALSE(r.ReadPair(key, v)) << c.text;
    }
    RecordReader r("\"k\",\r\n");
    std::string key;
    Field v;
    ASSERT_TRUE(r.ReadPair(key, v));
    // An empty value is its own kind, not an empty string.
    EXPECT_EQ(v.kind(), Field::Kind::Empty);
}

// An int32 reads back as the double -42.0. The Empty value and the empty string stay distinct
// kinds after the round trip.
TEST(RecordWriter, EveryValueKindReadsBackAsWritten) {
    RecordWriter w;
    w.Write("s", std::string("ダミー\r\n2行目,続き"));
    w.Write("i", int32_t{-42});
    w.Write("d", 1e308);
    w.Write("b", true);
    w.Write("t", TimeOfDay{3661});
    w.Write("dt", DateTime{2024, 1, 2, 3, 4, 5});
    w.Write("e", Empty{});
    w.Write("z", std::string());
    RecordReader r(w.Text());
    std::vector<Variant> got;
    std::string key;
    Field v;
    while (r.ReadPair(key, v))
        got.push_back(v.AsVariant());
    const std::vector<Variant> expected{
        std::string("ダミー\r\n2行目,続き"), -42.0,   1e308,        true, TimeOfDay{3661},
        DateTime{2024, 1, 2, 3, 4, 5},       Empty{}, std::string()};
    EXPECT_EQ(got, expected);
}

// A double quote is refused in a value and in a key alike. FormatField reports the error number
// kErrInvalidCall.
TEST(RecordWriter, RefusesAStringWithADoubleQuote) {
    RecordWriter w;
    EXPECT_THROW(w.Write("name", std::string("a\"b")), OrvError);
    EXPECT_THROW(w.Write("na\"me", std::string("ab")), OrvError);
    try {
        FormatField(std::string("\""));
        ADD_FAILURE() << "no error";
    } catch (const OrvError& e) {
        EXPECT_EQ(e.number(), kErrInvalidCall);
    }
}
