#pragma once
// "A1"-style cell references: column letters, cells, areas, whole columns and
// rows, with or without "$".
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::xl {

// A rectangle of cells, 1-based and inclusive.
struct Area {
    int32_t r1 = 1, c1 = 1, r2 = 1, c2 = 1;
    int32_t Rows() const { return r2 - r1 + 1; }
    int32_t Columns() const { return c2 - c1 + 1; }
    int64_t Count() const { return int64_t(Rows()) * Columns(); }
    bool Contains(int32_t r, int32_t c) const { return r >= r1 && r <= r2 && c >= c1 && c <= c2; }
    friend bool operator==(const Area&, const Area&) = default;
};

// "A" for 1, "XFD" for 16384; empty outside 1..16384.
std::string ColumnLetters(int32_t column);
// 1..16384, or 0 when the text is not a column within the sheet.
int32_t ParseColumnLetters(std::string_view letters);
// "A1" or "$A$1"; false when malformed or outside the sheet.
bool ParseCellRef(std::string_view ref, int32_t& row, int32_t& column);
// "A1", "A1:B3", "A:B" (whole columns), "3:5" (whole rows); corners in any
// order. False when malformed or outside the sheet.
bool ParseAreaRef(std::string_view ref, Area& area);
std::string CellAddress(int32_t row, int32_t column, bool absolute = false);
// "$A$1" for one cell, "$A$1:$B$3" otherwise.
std::string AreaAddress(const Area& a, bool absolute = true);

// A formula as it reads from a cell dr rows and dc columns away, the way a
// filled-down formula is repeated: relative references move, "$" ones stay;
// texts, sheet names, function and defined names are left alone. A reference
// moved off the sheet becomes #REF!.
std::string ShiftFormula(std::string_view formula, int32_t dr, int32_t dc);

}  // namespace orv::xl
