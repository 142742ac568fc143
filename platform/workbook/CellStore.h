#pragma once
// Compact cell storage of one worksheet: rows sorted by number, each with its
// cells sorted by column, 16 bytes a cell. Texts live once per workbook in a
// string pool and cells hold their index, so a million numbers cost 16 MB.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CellRef.h"

namespace orv::xl {

enum class CellKind : uint8_t { Empty, Number, String, Bool, Error };

struct CellRec {
    union {
        double num;    // Number
        uint32_t idx;  // String: pool index; Error: error code index; Bool: 0/1
    };
    uint32_t style = 0;
    uint16_t col = 0;  // 0-based
    CellKind kind = CellKind::Empty;
    uint8_t flags = 0;
    CellRec() : num(0) {}
};
static_assert(sizeof(CellRec) == 16, "cells are meant to stay 16 bytes");

inline constexpr uint8_t kCellHasFormula = 1;

struct RowRec {
    int32_t r = 0;
    std::vector<CellRec> cells;
};

// Error texts a cell can hold (#N/A and friends), by CellRec::idx.
const std::vector<std::string>& ErrorTexts();
// Index of an error text, or -1.
int32_t ErrorIndex(std::string_view text);

class StringPool {
  public:
    uint32_t Intern(std::string_view s);
    const std::string& Get(uint32_t i) const { return *items_.at(i); }
    size_t Size() const { return items_.size(); }
    size_t Bytes() const { return bytes_; }

  private:
    std::unordered_map<std::string, uint32_t> index_;
    std::vector<const std::string*> items_;
    size_t bytes_ = 0;
};

class CellStore {
  public:
    const CellRec* Find(int32_t r, int32_t c) const;
    CellRec* Find(int32_t r, int32_t c);
    // The cell, created empty when missing.
    CellRec& Touch(int32_t r, int32_t c);
    void Erase(int32_t r, int32_t c);

    const std::vector<RowRec>& Rows() const { return rows_; }
    std::vector<RowRec>& Rows() { return rows_; }
    const RowRec* FindRow(int32_t r) const;
    // Index of the first row with number >= r.
    size_t LowerRow(int32_t r) const;

    // True when a cell with a value lies in row r between columns c1 and c2.
    bool AnyValueInRow(int32_t r, int32_t c1, int32_t c2) const;
    // True when a cell with a value lies in column c between rows r1 and r2.
    bool AnyValueInColumn(int32_t c, int32_t r1, int32_t r2) const;
    bool HasValue(int32_t r, int32_t c) const;

    int64_t CellCount() const { return cellCount_; }
    // Bounds of the cells that hold a value or a format; false when none.
    bool UsedArea(Area& a) const;

    // Appends a cell at the end while reading a file: rows and columns must
    // ascend. Returns nullptr when (r, c) does not come after the last cell.
    CellRec* AppendInOrder(int32_t r, int32_t c);

  private:
    std::vector<RowRec> rows_;
    int64_t cellCount_ = 0;
};

}  // namespace orv::xl
