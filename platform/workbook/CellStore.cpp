/*
 * Implements the sparse cell store and the shared text pool. Rows sit in a vector sorted by row
 * number, and each row's cells sit in a vector sorted by their 0-based col, so a lookup is two
 * binary searches. LowerRow and FindInRow check the last element first, so work near the end of
 * the sheet, the usual case while filling in order, skips the search. Touch and AppendInOrder add
 * cells and Erase removes them; each keeps cellCount_ in step, and Erase drops a row once its last
 * cell is gone.
 */
#include "CellStore.h"

#include <algorithm>

namespace orv::xl {

// A cell's Error idx is a position in this list, and ErrorIndex looks it up; for example "#REF!"
// is 3. Reordering the list would change what stored error cells mean.
const std::vector<std::string>& ErrorTexts() {
    static const std::vector<std::string> texts = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                   "#NAME?", "#NUM!",   "#N/A",    "#GETTING_DATA"};
    return texts;
}

int32_t ErrorIndex(std::string_view text) {
    const auto& t = ErrorTexts();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == text) return int32_t(i);
    return -1;
}

// The same text always gets the same index, and a new text gets the next one. items_ points at the
// map's own keys, which stay at fixed addresses through rehashing, so Get keeps working as the
// pool grows. bytes_ counts each distinct text once.
uint32_t StringPool::Intern(std::string_view s) {
    auto it = index_.find(std::string(s));
    if (it != index_.end()) return it->second;
    auto [pos, ok] = index_.emplace(std::string(s), uint32_t(items_.size()));
    (void)ok;
    items_.push_back(&pos->first);
    bytes_ += s.size();
    return pos->second;
}

size_t CellStore::LowerRow(int32_t r) const {
    // A row beyond the last one needs no binary search.
    if (!rows_.empty() && rows_.back().r < r) return rows_.size();
    return size_t(std::lower_bound(rows_.begin(), rows_.end(), r,
                                   [](const RowRec& row, int32_t v) { return row.r < v; }) -
                  rows_.begin());
}

const RowRec* CellStore::FindRow(int32_t r) const {
    size_t i = LowerRow(r);
    return (i < rows_.size() && rows_[i].r == r) ? &rows_[i] : nullptr;
}

namespace {

template <class V>
auto FindInRow(V& cells, int32_t c) -> decltype(cells.data()) {
    // The 1-based column c is stored as a 0-based col, so column 1 is col 0.
    uint16_t col = uint16_t(c - 1);
    if (cells.empty()) return nullptr;
    if (cells.back().col == col) return &cells.back();
    if (cells.back().col < col) return nullptr;
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const CellRec& x, uint16_t v) { return x.col < v; });
    return (it != cells.end() && it->col == col) ? &*it : nullptr;
}

}  // namespace

const CellRec* CellStore::Find(int32_t r, int32_t c) const {
    const RowRec* row = FindRow(r);
    return row ? FindInRow(row->cells, c) : nullptr;
}

CellRec* CellStore::Find(int32_t r, int32_t c) {
    // The mutable overload reuses the const lookup, so both search the same way.
    return const_cast<CellRec*>(static_cast<const CellStore*>(this)->Find(r, c));
}

// Creates the row at its sorted place if needed, then the cell. A later insert into the same row
// can move the returned reference.
CellRec& CellStore::Touch(int32_t r, int32_t c) {
    size_t i = LowerRow(r);
    if (i == rows_.size() || rows_[i].r != r) {
        RowRec row;
        row.r = r;
        rows_.insert(rows_.begin() + std::ptrdiff_t(i), std::move(row));
    }
    auto& cells = rows_[i].cells;
    uint16_t col = uint16_t(c - 1);
    // Appending past the last column keeps the row sorted without a search.
    if (cells.empty() || cells.back().col < col) {
        cells.emplace_back();
        cells.back().col = col;
        ++cellCount_;
        return cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const CellRec& x, uint16_t v) { return x.col < v; });
    if (it != cells.end() && it->col == col) return *it;
    it = cells.insert(it, CellRec{});
    it->col = col;
    ++cellCount_;
    return *it;
}

// Only the last row, or a new row after it, can take cells. An earlier row, or a column not past
// the row's last cell, gives nullptr and changes nothing.
CellRec* CellStore::AppendInOrder(int32_t r, int32_t c) {
    if (rows_.empty() || rows_.back().r < r) {
        rows_.emplace_back();
        rows_.back().r = r;
    } else if (rows_.back().r != r) {
        return nullptr;
    }
    auto& cells = rows_.back().cells;
    uint16_t col = uint16_t(c - 1);
    if (!cells.empty() && cells.back().col >= col) return nullptr;
    cells.emplace_back();
    cells.back().col = col;
    ++cellCount_;
    return &cells.back();
}

void CellStore::Erase(int32_t r, int32_t c) {
    size_t i = LowerRow(r);
    if (i == rows_.size() || rows_[i].r != r) return;
    auto& cells = rows_[i].cells;
    uint16_t col = uint16_t(c - 1);
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const CellRec& x, uint16_t v) { return x.col < v; });
    if (it == cells.end() || it->col != col) return;
    cells.erase(it);
    --cellCount_;
    // Removing the emptied row keeps FindRow and the scans from meeting rows without cells.
    if (cells.empty()) rows_.erase(rows_.begin() + std::ptrdiff_t(i));
}

bool CellStore::HasValue(int32_t r, int32_t c) const {
    const CellRec* x = Find(r, c);
    // A cell that exists but is Empty, for example one holding only a style, has no value.
    return x && x->kind != CellKind::Empty;
}

bool CellStore::AnyValueInRow(int32_t r, int32_t c1, int32_t c2) const {
    const RowRec* row = FindRow(r);
    if (!row || c1 > c2) return false;
    auto it = std::lower_bound(row->cells.begin(), row->cells.end(), uint16_t(c1 - 1),
                               [](const CellRec& x, uint16_t v) { return x.col < v; });
    // Columns c1..c2 are inclusive; the comparison uses c2 - 1 because col is 0-based.
    for (; it != row->cells.end() && it->col <= c2 - 1; ++it)
        if (it->kind != CellKind::Empty) return true;
    return false;
}

bool CellStore::AnyValueInColumn(int32_t c, int32_t r1, int32_t r2) const {
    // Only rows that exist between r1 and r2 are visited; missing rows hold nothing.
    for (size_t i = LowerRow(r1); i < rows_.size() && rows_[i].r <= r2; ++i) {
        const CellRec* x = FindInRow(rows_[i].cells, c);
        if (x && x->kind != CellKind::Empty) return true;
    }
    return false;
}

// Every stored cell counts, Empty ones included. Rows are sorted, so the first row gives r1 and
// the last gives r2, while the columns take the smallest front and the largest back. For example,
// row 2 with cells B..D and row 5 with cell A give A2:D5.
bool CellStore::UsedArea(Area& a) const {
    bool any = false;
    for (const RowRec& row : rows_) {
        if (row.cells.empty()) continue;
        int32_t c1 = row.cells.front().col + 1, c2 = row.cells.back().col + 1;
        if (!any) {
            a = Area{row.r, c1, row.r, c2};
            any = true;
        } else {
            a.r2 = row.r;
            a.c1 = std::min(a.c1, c1);
            a.c2 = std::max(a.c2, c2);
        }
    }
    return any;
}

}  // namespace orv::xl
