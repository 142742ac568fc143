#include "CellRef.h"

#include <algorithm>

#include "XlConstants.h"

namespace orv::xl {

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
    if (pos < s.size() && s[pos] == '$') ++pos;
    size_t start = pos;
    while (pos < s.size() && ((s[pos] >= 'A' && s[pos] <= 'Z') || (s[pos] >= 'a' && s[pos] <= 'z')))
        ++pos;
    col = ParseColumnLetters(s.substr(start, pos - start));
    return col != 0;
}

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
    return pos == ref.size();
}

bool ParseAreaRef(std::string_view ref, Area& area) {
    size_t colon = ref.find(':');
    std::string_view a = ref.substr(0, colon);
    std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
    if (a.empty() || b.empty()) return false;
    int32_t r1, c1, r2, c2;
    if (ParseCellRef(a, r1, c1) && ParseCellRef(b, r2, c2)) {
    } else if (colon != std::string_view::npos) {
        size_t p = 0, q = 0;
        if (TakeColumn(a, p, c1) && p == a.size() && TakeColumn(b, q, c2) && q == b.size()) {
            r1 = 1;
            r2 = kMaxRows;
        } else {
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
    if (a.r1 != a.r2 || a.c1 != a.c2) {
        s += ':';
        s += CellAddress(a.r2, a.c2, absolute);
    }
    return s;
}

}  // namespace orv::xl
