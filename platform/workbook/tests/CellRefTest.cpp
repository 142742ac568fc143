/*
 * Checks column-letter conversion, area parsing, address writing and formula shifting against case
 * tables, and each failure message names its input.
 */
#include <gtest/gtest.h>

#include "CellRef.h"
#include "XlConstants.h"

namespace orv::xl {
namespace {

// Each pair is checked both ways. Columns 0 and 16385 are expected to write as "", bad letters are
// expected to parse as 0, and lowercase is expected to be accepted.
TEST(CellRef, ColumnLettersBothWays) {
    const std::pair<int32_t, const char*> cases[] = {
        {1, "A"},   {26, "Z"},   {27, "AA"},   {52, "AZ"},
        {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"},
    };
    for (auto [n, s] : cases) {
        EXPECT_EQ(ColumnLetters(n), s) << n;
        EXPECT_EQ(ParseColumnLetters(s), n) << s;
    }
    EXPECT_EQ(ColumnLetters(0), "");
    EXPECT_EQ(ColumnLetters(16385), "");
    for (const char* bad : {"", "XFE", "AAAA", "A1", "-"})
        EXPECT_EQ(ParseColumnLetters(bad), 0) << bad;
    EXPECT_EQ(ParseColumnLetters("xfd"), 16384);
}

TEST(CellRef, AreasAndTheirLimits) {
    struct Case {
        const char* ref;
        bool ok;
        Area a;
    };
    // From "A1:E1" → {1, 1, 1, 5}, the Area fields run first row, first column, last row, last
    // column. Corners given in any order are expected to be normalized, and whole columns and rows
    // are expected to span to kMaxRows or kMaxColumns.
    const Case cases[] = {
        {"A1", true, {1, 1, 1, 1}},
        {"$B$3", true, {3, 2, 3, 2}},
        {"A1:E1", true, {1, 1, 1, 5}},
        {"C5:A1", true, {1, 1, 5, 3}},  // corners in any order
        {"A:B", true, {1, 1, kMaxRows, 2}},
        {"$A:$A", true, {1, 1, kMaxRows, 1}},
        {"2:4", true, {2, 1, 4, kMaxColumns}},
        {"XFD1048576", true, {kMaxRows, kMaxColumns, kMaxRows, kMaxColumns}},
        {"XFE1", false, {}},
        {"A1048577", false, {}},
        {"A0", false, {}},
        {"A99999999999999999999", false, {}},
        {"A", false, {}},
        {"1", false, {}},
        {"A1:", false, {}},
        {"A1:B", false, {}},
        {"", false, {}},
        {"A1 ", false, {}},
    };
    for (const Case& c : cases) {
        Area a;
        // The parsed area is compared only when the parse is expected to succeed.
        EXPECT_EQ(ParseAreaRef(c.ref, a), c.ok) << c.ref;
        if (c.ok) {
            EXPECT_EQ(a, c.a) << c.ref;
        }
    }
}

TEST(CellRef, AddressesAreWrittenAbsoluteOrRelative) {
    // CellAddress is expected to be relative unless asked, and AreaAddress absolute unless passed
    // false.
    EXPECT_EQ(CellAddress(2, 28), "AB2");
    EXPECT_EQ(CellAddress(2, 28, true), "$AB$2");
    EXPECT_EQ(AreaAddress(Area{1, 1, 1, 1}), "$A$1");
    EXPECT_EQ(AreaAddress(Area{2, 1, 102, 2}), "$A$2:$B$102");
    EXPECT_EQ(AreaAddress(Area{2, 1, 102, 2}, false), "A2:B102");
}

}  // namespace
}  // namespace orv::xl

namespace orv::xl {
namespace {

TEST(CellRef, FormulasMoveLikeAFilledDownCopy) {
    struct Case {
        const char* formula;
        int32_t dr, dc;
        const char* moved;
    };
    // References move by dr rows and dc columns except parts pinned with '$'. Quoted strings,
    // sheet names, table columns and names past the last column stay unchanged, and a reference
    // moved off the sheet becomes #REF!.
    const Case cases[] = {
        {"A1*2", 3, 0, "A4*2"},
        {"SUM($A1:A$2)+$B$3", 1, 1, "SUM($A2:B$2)+$B$3"},
        {"'My Sheet'!B2+Sheet2!C3", 2, 0, "'My Sheet'!B4+Sheet2!C5"},
        {"\"A1\"&A1&'it''s A1'!A1", 1, 0, "\"A1\"&A2&'it''s A1'!A2"},
        {"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},
        {"SUM(A:A)+SUM(1:1)+SUM($C:D)+SUM($2:3)", 1, 1, "SUM(B:B)+SUM(2:2)+SUM($C:E)+SUM($2:4)"},
        {"Rate*A1+1.5E+3+TRUE", 1, 0, "Rate*A2+1.5E+3+TRUE"},
        {"Table1[Col A1]+A1", 1, 0, "Table1[Col A1]+A2"},
        {"A1+XFD1", 0, 1, "B1+#REF!"},
        {"A2-A1", -1, 0, "A1-#REF!"},
        {"ABCD1+A1", 1, 0, "ABCD1+A2"},  // ABCD is past the last column: a name
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShiftFormula(c.formula, c.dr, c.dc), c.moved) << c.formula;
}

}  // namespace
}  // namespace orv::xl
