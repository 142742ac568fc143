/*
 * Converts between column numbers and letters, parses and prints cell and area addresses, and
 * moves the references inside a formula's text. TakeColumn and TakeRow each read one part, with an
 * optional '$', at a position. They serve both ParseCellRef and the whole-column and whole-row
 * forms in ParseAreaRef. ShiftFormula splits a formula into words, skips quoted and bracketed
 * text, and hands each word that looks like a cell or a range side to ShiftPart, which checks it
 * and writes it moved. Limits come from kMaxColumns and kMaxRows.
 */
#include "CellRef.h"

#include <algorithm>

#include "XlConstants.h"

namespace orv::xl {

// Letters count in base 26 with digits 1..26, so 1 is subtracted before each step. For example,
// 28: rem 1 gives 'B', column becomes 1, rem 0 gives 'A', so the result is "AB".
std::string ColumnLetters(int32_t column) {
    if (column < 1 || column > kMaxColumns) return {};
    std::string s;
    while (column > 0) {
        int32_t rem = (column - 1) % 26;
        s.insert(s.begin(), char('A' + rem));
        column = (column - 1) / 26;
    }
    return s;
}

// Case-insensitive, at most three letters, so the sum cannot overflow. For example, "ab" gives
// 1*26+2 = 28. A value above kMaxColumns gives 0.
int32_t ParseColumnLetters(std::string_view letters) {
    if (letters.empty() || letters.size() > 3) return 0;
    int32_t col = 0;
    for (char ch : letters) {
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z') return 0;
        col = col * 26 + (ch - 'A' + 1);
    }
    return col <= kMaxColumns ? col : 0;
}

namespace {

// Parses [$]letters into col; advances pos. Returns false when no letters.
bool TakeColumn(std::string_view s, size_t& pos, int32_t& col) {
    // A '$' is skipped, so callers cannot tell absolute from relative parts.
    if (pos < s.size() && s[pos] == '$') ++pos;
    size_t start = pos;
    while (pos < s.size() && ((s[pos] >= 'A' && s[pos] <= 'Z') || (s[pos] >= 'a' && s[pos] <= 'z')))
        ++pos;
    col = ParseColumnLetters(s.substr(start, pos - start));
    return col != 0;
}

// Returns as soon as the value passes kMaxRows, so a long run of digits cannot overflow. No
// digits, or a value of 0, fails.
bool TakeRow(std::string_view s, size_t& pos, int32_t& row) {
    if (pos < s.size() && s[pos] == '$') ++pos;
    size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        if (v > kMaxRows) return false;
        ++pos;
    }
    if (pos == start || v < 1) return false;
    row = int32_t(v);
    return true;
}

}  // namespace

bool ParseCellRef(std::string_view ref, int32_t& row, int32_t& column) {
    size_t pos = 0;
    if (!TakeColumn(ref, pos, column)) return false;
    if (!TakeRow(ref, pos, row)) return false;
    // Text after the row, such as "A1x", makes the reference invalid.
    return pos == ref.size();
}

// Without a colon both corners read the same text, so only a single cell is accepted. With a colon
// it tries two cells, then two column parts (rows 1..kMaxRows), then two row parts (columns
// 1..kMaxColumns). Corners are sorted, so "B3:A1" gives r1=1, c1=1, r2=3, c2=2.
bool ParseAreaRef(std::string_view ref, Area& area) {
    size_t colon = ref.find(':');
    std::string_view a = ref.substr(0, colon);
    std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
    if (a.empty() || b.empty()) return false;
    int32_t r1, c1, r2, c2;
    // The empty body keeps r1..c2 as parsed and falls through to the sorting below.
    if (ParseCellRef(a, r1, c1) && ParseCellRef(b, r2, c2)) {
    } else if (colon != std::string_view::npos) {
        size_t p = 0, q = 0;
        if (TakeColumn(a, p, c1) && p == a.size() && TakeColumn(b, q, c2) && q == b.size()) {
            r1 = 1;
            r2 = kMaxRows;
        } else {
            // The failed TakeColumn calls may have moved p and q, so both restart at 0.
            p = q = 0;
            if (!(TakeRow(a, p, r1) && p == a.size() && TakeRow(b, q, r2) && q == b.size()))
                return false;
            c1 = 1;
            c2 = kMaxColumns;
        }
    } else {
        return false;
    }
    area.r1 = std::min(r1, r2);
    area.r2 = std::max(r1, r2);
    area.c1 = std::min(c1, c2);
    area.c2 = std::max(c1, c2);
    return true;
}

std::string CellAddress(int32_t row, int32_t column, bool absolute) {
    std::string s;
    if (absolute) s += '$';
    s += ColumnLetters(column);
    if (absolute) s += '$';
    s += std::to_string(row);
    return s;
}

std::string AreaAddress(const Area& a, bool absolute) {
    std::string s = CellAddress(a.r1, a.c1, absolute);
    // An area of one cell prints as one address, without a colon.
    if (a.r1 != a.r2 || a.c1 != a.c2) {
        s += ':';
        s += CellAddress(a.r2, a.c2, absolute);
    }
    return s;
}

namespace {

// '.', '$', '\\' and bytes of 0x80 or above count as word characters, so names built from them and
// non-ASCII names stay one word and are not split into references.
bool IsWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == '\\' || (unsigned char)c >= 0x80;
}

// One part of a reference ("$A", "B", "$3", "4", "A1", "$B$2"), moved; false
// when the word is no such part.
bool ShiftPart(std::string_view w, int32_t dr, int32_t dc, bool colOk, bool rowOk,
               std::string& out) {
    size_t i = 0;
    bool colAbs = false, rowAbs = false;
    if (i < w.size() && w[i] == '$') colAbs = true, ++i;
    size_t l0 = i;
    while (i < w.size() && ((w[i] >= 'A' && w[i] <= 'Z') || (w[i] >= 'a' && w[i] <= 'z')))
        ++i;
    std::string_view letters = w.substr(l0, i - l0);
    // A word without letters has its leading '$' in front of the digits, so that flag belongs to
    // the row.
    if (letters.empty()) rowAbs = colAbs, colAbs = false;
    if (!letters.empty() && i < w.size() && w[i] == '$') rowAbs = true, ++i;
    size_t d0 = i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9')
        ++i;
    std::string_view digits = w.substr(d0, i - d0);
    if (i != w.size() || (letters.empty() && digits.empty())) return false;
    if (!letters.empty() && !colOk) return false;
    if (!digits.empty() && !rowOk) return false;
    // A bare row number with a leading zero, such as "01", is not taken as a row.
    if (letters.empty() && digits.front() == '0') return false;
    int32_t col = 0, row = 0;
    if (!letters.empty() && (col = ParseColumnLetters(letters)) == 0) return false;
    if (!digits.empty()) {
        // More than seven digits is refused before stoi, which could otherwise overflow.
        if (digits.size() > 7) return false;
        row = std::stoi(std::string(digits));
        if (row < 1 || row > kMaxRows) return false;
    }
    if (!letters.empty() && !colAbs) col += dc;
    if (!digits.empty() && !rowAbs) row += dr;
    if ((!letters.empty() && (col < 1 || col > kMaxColumns)) ||
        (!digits.empty() && (row < 1 || row > kMaxRows))) {
        // A relative part moved off the sheet, for example A1 with dc = -1 giving column 0, is
        // written as #REF! and still counts as handled.
        out += "#REF!";
        return true;
    }
    if (!letters.empty()) {
        if (colAbs) out += '$';
        out += ColumnLetters(col);
    }
    if (!digits.empty()) {
        if (rowAbs) out += '$';
        out += std::to_string(row);
    }
    return true;
}

}  // namespace

std::string ShiftFormula(std::string_view f, int32_t dr, int32_t dc) {
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {  // a text or a quoted sheet name, '' or "" inside
            size_t j = i + 1;
            for (; j < f.size(); ++j) {
                if (f[j] != c) continue;
                // A doubled quote is part of the text, so both characters are skipped.
                if (j + 1 < f.size() && f[j + 1] == c) {
                    ++j;
                    continue;
                }
                break;
            }
            // An unterminated quote copies everything to the end.
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {  // a structured reference or an external book: as it is
            size_t j = f.find(']', i);
            // Without a ']' the rest of the formula is copied.
            j = j == std::string_view::npos ? f.size() : j + 1;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!IsWordChar(c)) {
            out += c;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < f.size() && IsWordChar(f[j]))
            ++j;
        std::string_view w = f.substr(i, j - i);
        const char next = j < f.size() ? f[j] : '\0';
        const char prev = i > 0 ? f[i - 1] : '\0';
        // A ':' next to the word marks it as one side of a range.
        const bool range = next == ':' || prev == ':';
        bool done = false;
        // Words followed by '(' (a function), '!' (a sheet name) or '[' are never moved.
        if (next != '(' && next != '!' && next != '[') {
            // A cell ("A1"), or a side of a whole-column ("A:B") or whole-row
            // ("1:3") range; a lone number or name is neither.
            bool hasLetter = false, hasDigit = false;
            for (char x : w) {
                hasLetter |= (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z');
                hasDigit |= x >= '0' && x <= '9';
            }
            // For example, "A1" with dr=1 becomes "A2". In "SUM(1:3)" with dr=2, "1" and "3" are
            // range sides with digits only, so they become "3" and "5", while SUM is left alone.
            if (hasLetter && hasDigit)
                done = ShiftPart(w, dr, dc, true, true, out);
            else if (range && hasLetter)
                done = ShiftPart(w, dr, dc, true, false, out);
            else if (range && hasDigit)
                done = ShiftPart(w, dr, dc, false, true, out);
        }
        // Words that ShiftPart refuses, such as names and plain numbers, are copied unchanged.
        if (!done) out.append(w);
        i = j;
    }
    return out;
}

}  // namespace orv::xl
