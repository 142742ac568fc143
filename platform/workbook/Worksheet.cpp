// Worksheets, ranges and their formats.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "NumberFormat.h"
#include "Workbook.h"

namespace orv::xl {

namespace {

// Operations that visit every cell refuse ranges larger than this.
constexpr int64_t kMaxCellsPerOperation = 4'000'000;
// The limit is counted in code points through CodePoints, not in bytes, so a string of 32767
// three-byte characters is still accepted.
constexpr size_t kMaxTextChars = 32767;

// An area spanning every row counts as whole columns; an area covering the full sheet counts as
// both whole columns and whole rows, and callers test the two in that order.
bool WholeColumns(const Area& a) {
    return a.r1 == 1 && a.r2 == kMaxRows;
}
bool WholeRows(const Area& a) {
    return a.c1 == 1 && a.c2 == kMaxColumns;
}

// Rows and columns are 1-based and inclusive at both ends, so kMaxRows and kMaxColumns themselves
// are valid.
void CheckCell(int32_t r, int32_t c) {
    if (r < 1 || r > kMaxRows || c < 1 || c > kMaxColumns)
        throw OrvError(kErrXlObject, "セル (" + std::to_string(r) + ", " + std::to_string(c) +
                                         ") はシートの範囲外です。");
}

// Only the two corners are checked; r1 <= r2 and c1 <= c2 are not enforced here.
void CheckArea(const Area& a) {
    CheckCell(a.r1, a.c1);
    CheckCell(a.r2, a.c2);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" in two bytes counts
// as one.
size_t CodePoints(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Width of a text in the units of column widths: East Asian wide characters
// count two.
double DisplayWidth(std::string_view s) {
    // Newlines add nothing, so the widths of all lines of a multi-line text are summed rather than
    // the widest line being taken; for example "あA" gives 2 + 1 = 3.
    double w = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int len;
        // The lead byte alone decides the sequence length; any byte that is not ASCII, a 2-byte
        // lead or a 3-byte lead is treated as a 4-byte lead.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        // A sequence cut short by the end of the string keeps only the bits read so far, and i
        // still advances by the full length, which ends the loop.
        for (int k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += size_t(len);
        if (cp == '\n') continue;
        // Only these code-point ranges count as wide; everything else, including unassigned code
        // points, counts one unit.
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD) ||
                    (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x25A0 && cp <= 0x26FF) ||
                    (cp >= 0x3000 && cp <= 0x303F);
        w += wide ? 2 : 1;
    }
    return w;
}

// A plain number as typed: blanks, sign, digits, point, exponent.
bool ParsePlainNumber(std::string_view s, double& out) {
    // Only spaces and tabs are trimmed, so "  12 " parses as 12 while a field with a non-breaking
    // space stays text.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (s.empty()) return false;
    bool neg = false;
    if (s.front() == '+' || s.front() == '-') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    // Requiring a digit or a point right after the optional sign refuses "inf", "nan" and a second
    // sign such as "+-5", all of which from_chars would otherwise read or partly read.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.'))
        return false;
    double v;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole remaining text must be consumed, so "12abc" is text, and an exponent that
    // overflows to infinity is refused.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    out = neg ? -v : v;
    return true;
}

// Only tabs, carriage returns and line feeds force quoting; then the whole field is wrapped and
// every inner quote doubled, so a"b<LF>c becomes "a""b<LF>c". A field with a quote but none of
// those characters comes back unchanged.
std::string QuoteForClipboard(const std::string& t) {
    if (t.find_first_of("\t\r\n\"") == std::string::npos) return t;
    if (t.find_first_of("\t\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

// An Excel constant and its name in the file.
struct NamedConstant {
    int32_t constant;
    const char* name;
};

// Alignments; the empty name is the one the file leaves out.
const NamedConstant kHorizontal[] = {
    {xlGeneral, ""},
    {xlLeft, "left"},
    {xlCenter, "center"},
    {xlRight, "right"},
    {xlFill, "fill"},
    {xlJustify, "justify"},
    {xlCenterAcrossSelection, "centerContinuous"},
    {xlDistributed, "distributed"},
};
// Bottom is the value the file leaves out, so an empty vertical name reads back as xlBottom.
const NamedConstant kVertical[] = {
    {xlTop, "top"},         {xlCenter, "center"},           {xlBottom, ""},
    {xlJustify, "justify"}, {xlDistributed, "distributed"},
};

// Used by the setters: a constant missing from the table throws, with what naming the property in
// the message.
template <size_t N>
const char* NameOf(const NamedConstant (&table)[N], int32_t v, const char* what) {
    for (const NamedConstant& c : table)
        if (c.constant == v) return c.name;
    throw OrvError(kErrXlObject, std::string(what) + " " + std::to_string(v) + " は使えません。");
}

// A name the table does not know gives fallback.
template <size_t N>
int32_t ConstantOf(const NamedConstant (&table)[N], const std::string& name, int32_t fallback) {
    // The first matching entry wins, so in kHorizontal the empty name maps to xlGeneral.
    for (const NamedConstant& c : table)
        if (name == c.name) return c.constant;
    return fallback;
}

// Neither xlPatternNone nor xlPatternAutomatic appears here; SetPattern maps them to "none" and
// "solid" itself, and Pattern reads any unknown name, "none" included, as xlPatternNone.
const NamedConstant kPatterns[] = {
    {xlPatternSolid, "solid"},
    {xlPatternGray50, "mediumGray"},
    {xlPatternGray75, "darkGray"},
    {xlPatternGray25, "lightGray"},
    {xlPatternGray16, "gray125"},
    {xlPatternGray8, "gray0625"},
    {xlPatternHorizontal, "darkHorizontal"},
    {xlPatternVertical, "darkVertical"},
    {xlPatternDown, "darkDown"},
    {xlPatternUp, "darkUp"},
    {xlPatternChecker, "darkGrid"},
    {xlPatternSemiGray75, "darkTrellis"},
    {xlPatternLightHorizontal, "lightHorizontal"},
    {xlPatternLightVertical, "lightVertical"},
    {xlPatternLightDown, "lightDown"},
    {xlPatternLightUp, "lightUp"},
    {xlPatternGrid, "lightGrid"},
    {xlPatternCrissCross, "lightTrellis"},
};

// An indexed colour with index 64; the fill code uses it for a colour slot it does not set from
// the caller's value.
Color AutoColor() {
    Color c;
    c.kind = Color::Indexed;
    c.value = 64;
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Worksheet

xl::Range Worksheet::Cells(int32_t row, int32_t column) {
    // Checked here so a bad address throws the sheet's own message before a Range is built.
    CheckCell(row, column);
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()),
                     Area{row, column, row, column});
}

// Covers the full sheet, so it counts as both whole columns and whole rows everywhere below.
xl::Range Worksheet::Cells() {
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()),
                     Area{1, 1, kMaxRows, kMaxColumns});
}

xl::Range Worksheet::Range(const std::string& ref) {
    // Splits the reference on commas and parses each part as its own area, so "A1:B2,D4" gives two
    // areas; any part ParseAreaRef rejects fails the whole reference.
    std::vector<Area> areas;
    size_t start = 0;
    while (start <= ref.size()) {
        size_t comma = ref.find(',', start);
        std::string part =
            ref.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Area a;
        if (!ParseAreaRef(part, a))
            throw OrvError(kErrXlObject, "セル範囲 \"" + ref + "\" は使えません。");
        areas.push_back(a);
        // Leaving the loop here, and not through the loop condition, is what stops after the last
        // part.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()), std::move(areas));
}

xl::Range Worksheet::Range(const xl::Range& corner1, const xl::Range& corner2) {
    if (corner1.IsNothing() || corner2.IsNothing() || corner1.SheetPtr().get() != this ||
        corner2.SheetPtr().get() != this)
        throw OrvError(kErrXlObject, "別のシートのセルで範囲は作れません。");
    const Area& a = corner1.First();
    const Area& b = corner2.First();
    // Takes the bounding box of the two corners' first areas, in any order: B5 and D2 give rows
    // min(5,2)=2 to max(5,2)=5 and columns 2 to 4, i.e. B2:D5.
    Area r{std::min(a.r1, b.r1), std::min(a.c1, b.c1), std::max(a.r2, b.r2), std::max(a.c2, b.c2)};
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()), r);
}

xl::Range Worksheet::Columns(const std::string& letters) {
    // A single column such as "C" becomes "C:C"; the result must then parse to whole columns, so
    // cell addresses like "C1" are refused.
    std::string ref = letters.find(':') == std::string::npos ? letters + ":" + letters : letters;
    Area a;
    if (!ParseAreaRef(ref, a) || !WholeColumns(a))
        throw OrvError(kErrXlObject, "列 \"" + letters + "\" は使えません。");
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()), a);
}

xl::Range Worksheet::Columns(int32_t column) {
    CheckCell(1, column);
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()),
                     Area{1, column, kMaxRows, column});
}

xl::Range Worksheet::Rows(int32_t row) {
    CheckCell(row, 1);
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()),
                     Area{row, 1, row, kMaxColumns});
}

xl::Range Worksheet::UsedRange() {
    Area a;
    // A sheet with no used area reports A1, so the result is never Nothing.
    if (!store_.UsedArea(a)) a = Area{1, 1, 1, 1};
    return xl::Range(std::static_pointer_cast<Worksheet>(shared_from_this()), a);
}

void Worksheet::PasteText(const xl::Range& at, const std::string& text) {
    if (at.IsNothing() || at.SheetPtr().get() != this)
        throw OrvError(kErrXlObject, "貼り付け先がこのシートにありません。");
    // Parent() is called only for its check; its result is unused.
    Parent();
    const int32_t r0 = at.Row(), c0 = at.Column();
    int32_t r = r0, c = c0, maxC = c0;
    size_t i = 0;
    const size_t n = text.size();
    bool any = false;
    // Fields are split on tab, and rows on CR, LF or CRLF. For "1\tx\r\n\t2\n" pasted at B3, B3
    // gets 1, C3 "x", B4 is cleared, C4 gets 2, and B3:C4 is notified once.
    while (i < n) {
        size_t j = i;
        while (j < n && text[j] != '\t' && text[j] != '\r' && text[j] != '\n')
            ++j;
        std::string_view field(text.data() + i, j - i);
        // The bound is checked before each write, so on overflow the cells already written stay
        // written.
        if (r > kMaxRows || c > kMaxColumns)
            throw OrvError(kErrXlObject, "貼り付けるデータがシートに収まりません。");
        double num;
        // An empty field clears the target cell rather than leaving it as it was.
        if (field.empty()) {
            PutValue(r, c, Empty{});
        } else if (ParsePlainNumber(field, num)) {
            PutValue(r, c, num);
        } else {
            PutValue(r, c, std::string(field));
        }
        any = true;
        maxC = std::max(maxC, c);
        if (j >= n) break;
        if (text[j] == '\t') {
            ++c;
            i = j + 1;
        } else {
            // CRLF is consumed as one break; a lone CR also ends a row.
            if (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n') ++j;
            i = j + 1;
            if (i >= n) break;  // a final line break adds no row
            ++r;
            c = c0;
        }
    }
    // Cells are written through PutValue, which does not notify, so one notification covers
    // everything; empty text notifies nothing.
    if (any) NotifyCells(Area{r0, c0, r, maxC});
}

void Worksheet::NotifyCells(const Area& a) const {
    // Notifications go out only while the workbook has an application and is open, so edits made
    // while loading stay silent.
    if (!book_) return;
    if (book_->app_ && book_->open_) book_->app_->Notify({Change::Cells, book_, this, a});
}

Variant Worksheet::GetValue(int32_t row, int32_t column) const {
    const CellRec* x = store_.Find(row, column);
    if (!x) return Empty{};
    // Bool cells keep their value in idx, and error and string cells keep an index into the error
    // texts or the shared string table; only Number cells use num.
    switch (x->kind) {
        case CellKind::Empty:
            return Empty{};
        case CellKind::Bool:
            return x->idx != 0;
        case CellKind::Error:
            // at() throws std::out_of_range if idx is beyond the error texts.
            return ErrorTexts().at(x->idx);
        case CellKind::String:
            return Parent().Strings().Get(x->idx);
        case CellKind::Number:
            break;
    }
    // A number is returned as a date or time only when its cell's number format classifies that
    // way; "General" skips the classification.
    const std::string& code = Parent().Styles().Format(x->style).numberFormat;
    if (code == "General") return x->num;
    FormatKind k = ClassifyFormat(code);
    if (k == FormatKind::Date || k == FormatKind::DateTime ||
        (k == FormatKind::Time && (x->num < 0 || x->num >= 1))) {
        DateTime d;
        if (DateTimeFromSerial(x->num, d)) return d;
    } else if (k == FormatKind::Time) {
        // Rounds to the nearest second; 0.5 gives 43200, and a value just under 1 rounds to 86400,
        // which is clamped to 86399 so it stays within the day.
        int32_t secs = int32_t(std::floor(x->num * 86400.0 + 0.5));
        if (secs >= 86400) secs = 86399;
        return TimeOfDay{secs};
    }
    return x->num;
}

std::string Worksheet::GetText(int32_t row, int32_t column) const {
    const CellRec* x = store_.Find(row, column);
    if (!x) return {};
    switch (x->kind) {
        case CellKind::Empty:
            return {};
        case CellKind::Bool:
            return x->idx ? "TRUE" : "FALSE";
        case CellKind::Error:
            return ErrorTexts().at(x->idx);
        case CellKind::String:
            return Parent().Strings().Get(x->idx);
        case CellKind::Number:
            break;
    }
    const std::string& code = Parent().Styles().Format(x->style).numberFormat;
    // Text is produced from the number and its format code; string, bool and error cells ignore
    // the format.
    if (code == "General") return FormatGeneral(x->num);
    return FormatNumberText(x->num, code);
}

uint32_t Worksheet::ColumnStyle(int32_t column) const {
    // cols_ is kept sorted by column (ColumnAt inserts in order), which this binary search relies
    // on; a column without an entry has style 0.
    auto it = std::lower_bound(cols_.begin(), cols_.end(), column,
                               [](const auto& p, int32_t v) { return p.first < v; });
    return (it != cols_.end() && it->first == column) ? it->second.style : 0;
}

const CellFormat& Worksheet::GetFormat(int32_t row, int32_t column) const {
    const CellRec* x = store_.Find(row, column);
    // A cell without a record takes its column's format, so formatting a column shows on cells
    // never written.
    return Parent().Styles().Format(x ? x->style : ColumnStyle(column));
}

const Formula* Worksheet::GetFormula(int32_t row, int32_t column) const {
    const CellRec* x = store_.Find(row, column);
    // Both the cell flag and an entry in formulas_ are required; either alone gives no formula.
    if (!x || !(x->flags & kCellHasFormula)) return nullptr;
    auto it = formulas_.find(CellKey(row, column));
    return it == formulas_.end() ? nullptr : &it->second;
}

void Worksheet::DropFormula(int32_t row, int32_t column) {
    auto it = formulas_.find(CellKey(row, column));
    if (it == formulas_.end()) return;
    // Moved out before erasing, since the iterator and the map entry are gone afterwards.
    const Formula master = std::move(it->second);
    formulas_.erase(it);
    // The first cell of a filled-down formula holds the text for the whole
    // block; the others only point at it. They get their own text before it goes.
    if (master.type != "shared" || master.text.empty() || master.si.empty()) return;
    Area block;
    if (!ParseAreaRef(master.ref, block)) return;
    for (auto& [key, f] : formulas_) {
        if (f.type != "shared" || f.si != master.si || !f.text.empty()) continue;
        // Decodes the key as the row above bit 16 and the column in the low 16 bits; this must
        // stay in step with CellKey.
        const int32_t r = int32_t(key >> 16), c = int32_t(key & 0xFFFF);
        if (!block.Contains(r, c)) continue;
        // The member's own text is the master's text shifted by the member's offset from the
        // master cell, and clearing type, ref and si makes it a standalone formula.
        f.text = ShiftFormula(master.text, r - row, c - column);
        f.type.clear();
        f.ref.clear();
        f.si.clear();
    }
}

void Worksheet::SetCell(int32_t row, int32_t column, const Variant& v) {
    PutValue(row, column, v);
    NotifyCells(Area{row, column, row, column});
}

void Worksheet::PutValue(int32_t row, int32_t column, const Variant& v) {
    Workbook& wb = Parent();
    CheckCell(row, column);
    // An empty string clears the cell exactly like Empty.
    const bool empty =
        IsEmpty(v) || (std::holds_alternative<std::string>(v) && std::get<std::string>(v).empty());
    if (empty) {
        CellRec* x = store_.Find(row, column);
        if (!x) return;
        // Dropped first so a shared master hands its text to the other cells before the record
        // changes.
        if (x->flags & kCellHasFormula) DropFormula(row, column);
        // A cell with a format keeps an Empty record so the format survives; a cell with style 0
        // is removed outright.
        if (x->style == 0) {
            store_.Erase(row, column);
        } else {
            x->kind = CellKind::Empty;
            x->flags = 0;
            x->num = 0;
        }
        Touched();
        return;
    }
    // Validate before touching the cell, so a refused value changes nothing.
    double num = 0;
    uint32_t idx = 0;
    CellKind kind = CellKind::Number;
    const char* autoFormat = nullptr;
    // An int32_t is stored as a Number like a double; only doubles can be non-finite and refused.
    if (auto* b = std::get_if<bool>(&v)) {
        kind = CellKind::Bool;
        idx = *b ? 1 : 0;
    } else if (auto* i = std::get_if<int32_t>(&v)) {
        num = *i;
    } else if (auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) throw OrvError(kErrOverflow, "セルに入れられない数値です。");
        num = *d;
    } else if (auto* s = std::get_if<std::string>(&v)) {
        if (CodePoints(*s) > kMaxTextChars)
            throw OrvError(kErrXlObject, "セルの文字列は 32767 文字までです。");
        kind = CellKind::String;
        // The string is interned before the cell is touched, so a string refused for length never
        // reaches the string table.
        idx = wb.Strings().Intern(*s);
    } else if (auto* dt = std::get_if<DateTime>(&v)) {
        num = SerialFromDateTime(*dt);
        // Any non-zero hour, minute or second gives the date-and-time format; midnight gives a
        // date-only format.
        autoFormat = (dt->hour | dt->minute | dt->second) ? "yyyy/m/d h:mm" : "yyyy/m/d";
    } else if (auto* t = std::get_if<TimeOfDay>(&v)) {
        num = SerialFromTime(*t);
        autoFormat = "h:mm:ss";
    }
    const int64_t before = store_.CellCount();
    CellRec& x = store_.Touch(row, column);
    // A grown cell count means Touch created the record, and only a new record takes the column
    // style; an existing record keeps its own.
    if (store_.CellCount() != before && !cols_.empty())
        x.style = ColumnStyle(column);  // a new cell takes its column's format
    if (x.flags & kCellHasFormula) {
        DropFormula(row, column);
        x.flags = 0;
    }
    x.kind = kind;
    // Number cells use num and the other kinds use idx; the field not written keeps whatever value
    // it held before.
    if (kind == CellKind::Number) {
        x.num = num;
    } else {
        x.idx = idx;
    }
    // The date or time format is applied only while the cell shows "General", so a date written
    // into a cell already formatted keeps that format.
    if (autoFormat && wb.Styles().Format(x.style).numberFormat == "General") {
        x.style = wb.Styles().Derive(x.style, [&](CellFormat& f) { f.numberFormat = autoFormat; });
    }
    Touched();
}

void Worksheet::SetActiveCell(int32_t row, int32_t column) {
    CheckCell(row, column);
    activeRow_ = row;
    activeCol_ = column;
    // The active cell is recorded even while notifications are off; only the notification depends
    // on the book being open.
    if (book_ && book_->app_ && book_->open_)
        book_->app_->Notify({Change::ActiveCell, book_, this, Area{row, column, row, column}});
}

ColumnInfo& Worksheet::ColumnAt(int32_t column) {
    auto it = std::lower_bound(cols_.begin(), cols_.end(), column,
                               [](const auto& p, int32_t c) { return p.first < c; });
    // Inserting at the lower_bound position keeps cols_ sorted, the order ColumnStyle and
    // ColumnWidthOf search by.
    if (it == cols_.end() || it->first != column) it = cols_.insert(it, {column, ColumnInfo{}});
    return it->second;
}

double Worksheet::ColumnWidthOf(int32_t column) const {
    auto it = std::lower_bound(cols_.begin(), cols_.end(), column,
                               [](const auto& p, int32_t c) { return p.first < c; });
    // A width of 0 or less reads as the 8.38 default; AutoFit stores 0 for columns without text,
    // so those read back as the default.
    if (it != cols_.end() && it->first == column && it->second.width > 0) return it->second.width;
    return 8.38;
}

void Worksheet::SetColumnWidthOf(int32_t column, double width) {
    CheckCell(1, column);
    // Written as a negated range test so that NaN is refused too.
    if (!(width >= 0 && width <= 255))
        throw OrvError(kErrXlObject, "列の幅は 0 から 255 までです。");
    ColumnInfo& ci = ColumnAt(column);
    ci.width = width;
    ci.customWidth = true;
    Touched();
    // The notification covers the whole column, since every cell in it is redrawn.
    NotifyCells(Area{1, column, kMaxRows, column});
}

// ---------------------------------------------------------------------------
// Range

Range::Range(std::shared_ptr<Worksheet> sheet, Area area) : sheet_(std::move(sheet)) {
    // A Range is never built outside the sheet; Cells, Offset and Resize rely on this to refuse
    // results past the edges.
    CheckArea(area);
    areas_.push_back(area);
}

Range::Range(std::shared_ptr<Worksheet> sheet, std::vector<Area> areas)
    : sheet_(std::move(sheet)), areas_(std::move(areas)) {
    // Every Range has at least one area, so First() always has an area to return.
    if (areas_.empty()) throw OrvError(kErrXlObject, "空の範囲は作れません。");
    for (const Area& a : areas_)
        CheckArea(a);
}

Worksheet& Range::Ws() const {
    if (!sheet_) throw OrvError(kErrNoObject, "範囲が設定されていません。");
    // A closed workbook makes Parent throw, so every Range operation starting with Ws() fails once
    // the workbook is closed.
    sheet_->Parent();  // throws when the workbook was closed
    return *sheet_;
}

Worksheet& Range::Parent() const {
    return Ws();
}

int64_t Range::Count() const {
    // Overlapping areas are counted once per area, so "A1,A1" counts 2.
    int64_t n = 0;
    for (const Area& a : areas_)
        n += a.Count();
    return n;
}

std::string Range::Address() const {
    std::string s;
    for (const Area& a : areas_) {
        if (!s.empty()) s += ',';
        // Whole columns are written as "$A:$C" and whole rows as "$2:$5"; the full sheet takes the
        // column form.
        if (WholeColumns(a)) {
            s += "$" + ColumnLetters(a.c1) + ":$" + ColumnLetters(a.c2);
        } else if (WholeRows(a)) {
            s += "$" + std::to_string(a.r1) + ":$" + std::to_string(a.r2);
        } else {
            s += AreaAddress(a, true);
        }
    }
    return s;
}

Range Range::Cells(int32_t row, int32_t column) const {
    Ws();
    // Offsets are 1-based from the top-left of the first area and not limited to it: Cells(2, 3)
    // on B2 is row 2+2-1=3, column 2+3-1=4, i.e. D3.
    int32_t r = First().r1 + row - 1, c = First().c1 + column - 1;
    return Range(sheet_, Area{r, c, r, c});
}

Range Range::Offset(int32_t rows, int32_t columns) const {
    Ws();
    std::vector<Area> out;
    // Every area moves by the same amount; if any one leaves the sheet, the constructor throws and
    // no Range is returned.
    for (Area a : areas_) {
        a.r1 += rows;
        a.r2 += rows;
        a.c1 += columns;
        a.c2 += columns;
        out.push_back(a);
    }
    return Range(sheet_, std::move(out));
}

Range Range::Resize(int32_t rows, int32_t columns) const {
    Ws();
    if (rows < 1 || columns < 1) throw OrvError(kErrXlObject, "範囲の大きさが正しくありません。");
    // Only the first area is resized; the others are dropped, and the top-left corner stays put.
    Area a = First();
    a.r2 = a.r1 + rows - 1;
    a.c2 = a.c1 + columns - 1;
    return Range(sheet_, a);
}

Range Range::CurrentRegion() const {
    const CellStore& st = Ws().Store();
    Area a{Row(), Column(), Row(), Column()};
    // The box grows in rounds until one adds nothing, since widening in one direction can bring
    // new neighbours into reach in another.
    for (bool changed = true; changed;) {
        changed = false;
        // The row scan is one column wider on each side than the box, so values touching only at a
        // corner join the region.
        int32_t C1 = std::max(1, a.c1 - 1), C2 = std::min(kMaxColumns, a.c2 + 1);
        while (a.r1 > 1 && st.AnyValueInRow(a.r1 - 1, C1, C2)) {
            --a.r1;
            changed = true;
        }
        while (a.r2 < kMaxRows && st.AnyValueInRow(a.r2 + 1, C1, C2)) {
            ++a.r2;
            changed = true;
        }
        int32_t R1 = std::max(1, a.r1 - 1), R2 = std::min(kMaxRows, a.r2 + 1);
        while (a.c1 > 1 && st.AnyValueInColumn(a.c1 - 1, R1, R2)) {
            --a.c1;
            changed = true;
        }
        while (a.c2 < kMaxColumns && st.AnyValueInColumn(a.c2 + 1, R1, R2)) {
            ++a.c2;
            changed = true;
        }
    }
    return Range(sheet_, a);
}

Range Range::End(int32_t direction) const {
    const CellStore& st = Ws().Store();
    int32_t r = Row(), c = Column();
    int32_t dr = 0, dc = 0;
    switch (direction) {
        case xlDown:
            dr = 1;
            break;
        case xlUp:
            dr = -1;
            break;
        case xlToRight:
            dc = 1;
            break;
        case xlToLeft:
            dc = -1;
            break;
        default:
            throw OrvError(kErrXlObject,
                           "End の方向 " + std::to_string(direction) + " は使えません。");
    }
    auto inside = [&](int32_t rr, int32_t cc) {
        return rr >= 1 && rr <= kMaxRows && cc >= 1 && cc <= kMaxColumns;
    };
    // At the sheet edge in the requested direction, the start cell itself is returned.
    if (!inside(r + dr, c + dc)) return Range(sheet_, Area{r, c, r, c});
    // When both the start and the next cell are filled, the walk runs to the last filled cell of
    // that run; otherwise it jumps to the next filled cell, or to the sheet's edge when there is
    // none.
    if (st.HasValue(r, c) && st.HasValue(r + dr, c + dc)) {
        while (inside(r + dr, c + dc) && st.HasValue(r + dr, c + dc)) {
            r += dr;
            c += dc;
        }
        return Range(sheet_, Area{r, c, r, c});
    }
    // Jump to the next filled cell, or to the sheet's edge.
    if (dr > 0) {
        const auto& rows = st.Rows();
        // Only stored rows are visited; LowerRow(r + 1) is taken as the first stored row at or
        // below r + 1, so empty gaps cost nothing.
        for (size_t i = st.LowerRow(r + 1); i < rows.size(); ++i)
            if (st.HasValue(rows[i].r, c)) return Range(sheet_, Area{rows[i].r, c, rows[i].r, c});
        return Range(sheet_, Area{kMaxRows, c, kMaxRows, c});
    }
    if (dr < 0) {
        const auto& rows = st.Rows();
        // Walks backwards from the last stored row above r, using the same row list as the
        // downward search.
        for (size_t i = st.LowerRow(r); i-- > 0;)
            if (st.HasValue(rows[i].r, c)) return Range(sheet_, Area{rows[i].r, c, rows[i].r, c});
        return Range(sheet_, Area{1, c, 1, c});
    }
    const RowRec* row = st.FindRow(r);
    if (dc > 0) {
        // CellRec::col is 0-based, hence the + 1 to compare with sheet columns; here any record
        // not marked Empty counts as filled.
        if (row)
            for (const CellRec& x : row->cells)
                if (x.col + 1 > c && x.kind != CellKind::Empty)
                    return Range(sheet_, Area{r, x.col + 1, r, x.col + 1});
        return Range(sheet_, Area{r, kMaxColumns, r, kMaxColumns});
    }
    if (row)
        for (auto it = row->cells.rbegin(); it != row->cells.rend(); ++it)
            if (it->col + 1 < c && it->kind != CellKind::Empty)
                return Range(sheet_, Area{r, it->col + 1, r, it->col + 1});
    return Range(sheet_, Area{r, 1, r, 1});
}

Range Range::EndOfFilledColumn() const {
    const CellStore& st = Ws().Store();
    int32_t r = Row(), c = Column();
    // Stops at the last filled cell below the start, or at the start itself when the cell below is
    // empty.
    while (r < kMaxRows && st.HasValue(r + 1, c))
        ++r;
    return Range(sheet_, Area{r, c, r, c});
}

Range Range::EntireColumn() const {
    Ws();
    std::vector<Area> out;
    for (const Area& a : areas_)
        out.push_back(Area{1, a.c1, kMaxRows, a.c2});
    return Range(sheet_, std::move(out));
}

Range Range::EntireRow() const {
    Ws();
    std::vector<Area> out;
    for (const Area& a : areas_)
        out.push_back(Area{a.r1, 1, a.r2, kMaxColumns});
    return Range(sheet_, std::move(out));
}

void Range::ForEachCell(const std::function<void(int32_t, int32_t)>& fn) const {
    // The limit is checked on the total of all areas before any cell is visited, so an oversized
    // range changes nothing.
    if (Count() > kMaxCellsPerOperation)
        throw OrvError(kErrXlLimit, "範囲 " + Address() + " は大きすぎます。");
    for (const Area& a : areas_)
        for (int32_t r = a.r1; r <= a.r2; ++r)
            for (int32_t c = a.c1; c <= a.c2; ++c)
                fn(r, c);
}

Variant Range::Value() const {
    // Only one cell, the one at Row() and Column(), is read, whatever the range's size.
    return Ws().GetValue(Row(), Column());
}

void Range::SetValue(const Variant& v) {
    Worksheet& ws = Ws();
    // Every cell gets the same value, so a value PutValue refuses is refused at the first cell,
    // before anything changes.
    ForEachCell([&](int32_t r, int32_t c) { ws.PutValue(r, c, v); });
    for (const Area& a : areas_)
        ws.NotifyCells(a);
}

std::string Range::Text() const {
    return Ws().GetText(Row(), Column());
}

bool Range::HasFormula() const {
    return Ws().GetFormula(Row(), Column()) != nullptr;
}

void Range::ClearContents() {
    Worksheet& ws = Ws();
    // Visits stored cells only, so whole columns are cheap.
    for (const Area& a : areas_) {
        // Hits are collected first because PutValue may erase records from the row being iterated.
        auto& rows = ws.Store().Rows();
        std::vector<std::pair<int32_t, int32_t>> hit;
        for (size_t i = ws.Store().LowerRow(a.r1); i < rows.size() && rows[i].r <= a.r2; ++i)
            for (const CellRec& x : rows[i].cells)
                if (x.col + 1 >= a.c1 && x.col + 1 <= a.c2) hit.emplace_back(rows[i].r, x.col + 1);
        for (auto [r, c] : hit)
            ws.PutValue(r, c, Empty{});
        ws.NotifyCells(a);
    }
}

CellFormat Range::Format() const {
    return Ws().GetFormat(Row(), Column());
}

void Range::EditFormats(const std::function<void(CellFormat&)>& edit) const {
    Worksheet& ws = Ws();
    StyleTable& st = ws.Parent().Styles();
    // Maps an old style id to its derived id, so each distinct style is derived once; 10,000 cells
    // sharing one style call Derive once.
    std::unordered_map<uint32_t, uint32_t> memo;
    auto derive = [&](uint32_t s) {
        auto it = memo.find(s);
        if (it != memo.end()) return it->second;
        uint32_t n = st.Derive(s, edit);
        memo.emplace(s, n);
        return n;
    };
    for (const Area& a : areas_) {
        if (WholeColumns(a) || WholeRows(a)) {
            if (WholeColumns(a)) {
                // Column styles are derived for at most 1024 columns; the full sheet skips column
                // styles and only edits stored cells.
                if (a.Columns() > 1024 && !WholeRows(a))
                    throw OrvError(kErrXlLimit, "範囲 " + Address() + " は大きすぎます。");
                if (!WholeRows(a))
                    for (int32_t c = a.c1; c <= a.c2; ++c) {
                        ColumnInfo& ci = ws.ColumnAt(c);
                        ci.style = derive(ci.style);
                    }
            }
            // Cells that exist take the format; empty ones follow their column.
            for (RowRec& row : ws.Store().Rows()) {
                if (row.r < a.r1 || row.r > a.r2) continue;
                for (CellRec& x : row.cells)
                    if (x.col + 1 >= a.c1 && x.col + 1 <= a.c2) x.style = derive(x.style);
            }
        } else {
            if (a.Count() > kMaxCellsPerOperation)
                throw OrvError(kErrXlLimit, "範囲 " + Address() + " は大きすぎます。");
            for (int32_t r = a.r1; r <= a.r2; ++r)
                for (int32_t c = a.c1; c <= a.c2; ++c) {
                    CellRec* x = ws.Store().Find(r, c);
                    // A missing cell is treated as having its column style; a record is created
                    // only when the derived style is not 0.
                    uint32_t n = derive(x ? x->style : ws.ColumnStyle(c));
                    if (!x) {
                        if (n == 0) continue;
                        x = &ws.Store().Touch(r, c);
                    }
                    x->style = n;
                }
        }
        ws.NotifyCells(a);
    }
    // A single MarkChanged follows all areas; each area is notified on its own.
    ws.Parent().MarkChanged();
}

std::string Range::NumberFormat() const {
    return Format().numberFormat;
}

void Range::SetNumberFormat(const std::string& code) {
    // An empty code means "General"; the 255 limit is in bytes.
    std::string c = code.empty() ? "General" : code;
    if (c.size() > 255) throw OrvError(kErrXlObject, "表示形式が長すぎます。");
    EditFormats([&](CellFormat& f) { f.numberFormat = c; });
}

int32_t Range::HorizontalAlignment() const {
    // Names the table does not know, like the empty name, read as xlGeneral.
    return ConstantOf(kHorizontal, Format().align.horizontal, xlGeneral);
}

void Range::SetHorizontalAlignment(int32_t v) {
    std::string name = NameOf(kHorizontal, v, "横位置");
    EditFormats([&](CellFormat& f) { f.align.horizontal = name; });
}

int32_t Range::VerticalAlignment() const {
    // Unknown names read as xlBottom, like the empty name.
    return ConstantOf(kVertical, Format().align.vertical, xlBottom);
}

void Range::SetVerticalAlignment(int32_t v) {
    std::string name = NameOf(kVertical, v, "縦位置");
    EditFormats([&](CellFormat& f) { f.align.vertical = name; });
}

bool Range::WrapText() const {
    return Format().align.wrapText;
}

void Range::SetWrapText(bool v) {
    EditFormats([&](CellFormat& f) { f.align.wrapText = v; });
}

int32_t Range::Orientation() const {
    int32_t t = Format().align.textRotation;
    if (t == 0) return xlHorizontal;
    if (t == 255) return xlVertical;
    if (t == 90) return xlUpward;
    if (t == 180) return xlDownward;
    // Rotations 91 to 180 are stored as 90 plus the downward angle, so 135 reads back as 90 - 135
    // = -45.
    return t <= 90 ? t : 90 - t;
}

void Range::SetOrientation(int32_t v) {
    int32_t t;
    if (v == xlHorizontal)
        t = 0;
    else if (v == xlVertical)
        t = 255;
    else if (v == xlUpward)
        t = 90;
    else if (v == xlDownward)
        t = 180;
    else if (v >= 0 && v <= 90)
        t = v;
    else if (v < 0 && v >= -90)
        t = 90 - v;
    else
        throw OrvError(kErrXlObject, "文字の向き " + std::to_string(v) + " は使えません。");
    EditFormats([&](CellFormat& f) { f.align.textRotation = t; });
}

bool Range::AddIndent() const {
    return Format().align.addIndent;
}

void Range::SetAddIndent(bool v) {
    EditFormats([&](CellFormat& f) { f.align.addIndent = v; });
}

int32_t Range::IndentLevel() const {
    return Format().align.indent;
}

void Range::SetIndentLevel(int32_t v) {
    if (v < 0 || v > 250) throw OrvError(kErrXlObject, "インデントは 0 から 250 までです。");
    EditFormats([&](CellFormat& f) { f.align.indent = v; });
}

Interior Range::Interior() const {
    // The Interior works on this range, so its getters read the first cell and its setters go
    // through EditFormats.
    return xl::Interior(*this);
}

BorderRef Range::Borders(int32_t index) const {
    switch (index) {
        case xlDiagonalDown:
        case xlDiagonalUp:
        case xlEdgeLeft:
        case xlEdgeTop:
        case xlEdgeBottom:
        case xlEdgeRight:
        case xlInsideVertical:
        case xlInsideHorizontal:
        case xlLeft:
        case xlRight:
        case xlTop:
        case xlBottom:
            // xlLeft, xlRight, xlTop and xlBottom set that side on every cell; the xlEdge and
            // xlInside forms depend on where a cell sits in each area (see BorderRef::Apply).
            return BorderRef(*this, index);
    }
    throw OrvError(kErrXlObject, "罫線の位置 " + std::to_string(index) + " は使えません。");
}

void Range::AutoFit() {
    Worksheet& ws = Ws();
    for (const Area& a : areas_) {
        // At most 1024 columns are fitted unless the area is whole rows, which is cut back to the
        // used area's last column.
        if (a.Columns() > 1024 && !WholeRows(a))
            throw OrvError(kErrXlLimit, "範囲 " + Address() + " は大きすぎます。");
        int32_t c2 = a.c2;
        if (WholeRows(a)) {
            Area used;
            // With nothing stored, a whole-row area is skipped and no column is changed.
            if (!ws.Store().UsedArea(used)) continue;
            c2 = std::min(c2, used.c2);
        }
        std::vector<double> widest(size_t(c2 - a.c1 + 1), 0);
        const auto& rows = ws.Store().Rows();
        for (size_t i = ws.Store().LowerRow(a.r1); i < rows.size() && rows[i].r <= a.r2; ++i) {
            for (const CellRec& x : rows[i].cells) {
                int32_t c = x.col + 1;
                if (c < a.c1 || c > c2 || x.kind == CellKind::Empty) continue;
                // Only stored, non-Empty cells count, and widths are measured on the displayed
                // text, so a number's format affects the width.
                double w = DisplayWidth(ws.GetText(rows[i].r, c));
                double& slot = widest[size_t(c - a.c1)];
                slot = std::max(slot, w);
            }
        }
        for (int32_t c = a.c1; c <= c2; ++c) {
            double w = widest[size_t(c - a.c1)];
            ColumnInfo& ci = ws.ColumnAt(c);
            // A column without text gets width 0 and no custom flag, which ColumnWidthOf reads as
            // the default width.
            if (w <= 0) {
                ci.width = 0;
                ci.customWidth = false;
            } else {
                // A little room for the cell margins, as the sheet leaves it.
                ci.width = std::min(255.0, std::ceil((w + 0.75) * 8.0) / 8.0);
                ci.customWidth = true;
            }
        }
        ws.NotifyCells(Area{1, a.c1, kMaxRows, c2});
    }
    ws.Parent().MarkChanged();
}

double Range::ColumnWidth() const {
    return Ws().ColumnWidthOf(Column());
}

void Range::SetColumnWidth(double width) {
    Worksheet& ws = Ws();
    for (const Area& a : areas_)
        for (int32_t c = a.c1; c <= a.c2; ++c)
            ws.SetColumnWidthOf(c, width);
}

void Range::Activate() {
    Worksheet& ws = Ws();
    ws.Activate();
    // The active cell is the top-left cell at Row() and Column(), whatever the range's size.
    ws.SetActiveCell(Row(), Column());
}

void Range::AutoFill(const Range& destination, int32_t type) {
    Worksheet& ws = Ws();
    if (destination.IsNothing() || destination.SheetPtr() != sheet_)
        throw OrvError(kErrXlObject, "オートフィルの範囲が正しくありません。");
    const Area& s = First();
    const Area& d = destination.First();
    // The destination must share the source's top-left and extend it down with the same columns,
    // or right with the same rows; a destination equal to the source counts as down and writes
    // nothing.
    bool down = d.r1 == s.r1 && d.c1 == s.c1 && d.c2 == s.c2 && d.r2 >= s.r2;
    bool right = d.r1 == s.r1 && d.c1 == s.c1 && d.r2 == s.r2 && d.c2 >= s.c2;
    if (!down && !right) throw OrvError(kErrXlObject, "オートフィルの範囲が正しくありません。");
    if (type != xlFillDefault && type != xlFillSeries && type != xlFillCopy)
        throw OrvError(kErrXlObject,
                       "オートフィルの種類 " + std::to_string(type) + " は使えません。");
    if (d.Count() > kMaxCellsPerOperation)
        throw OrvError(kErrXlLimit, "範囲 " + destination.Address() + " は大きすぎます。");
    // Each source column (filling down) or row (filling right) is one line, filled from its own
    // seeds independently of the others.
    const int32_t lines = down ? s.Columns() : s.Rows();
    const int32_t seeds = down ? s.Rows() : s.Columns();
    const int32_t total = down ? d.Rows() : d.Columns();
    for (int32_t line = 0; line < lines; ++line) {
        auto at = [&](int32_t k) {
            return down ? std::pair<int32_t, int32_t>{s.r1 + k, s.c1 + line}
                        : std::pair<int32_t, int32_t>{s.r1 + line, s.c1 + k};
        };
        std::vector<double> y;
        bool numeric = true;
        for (int32_t k = 0; k < seeds; ++k) {
            auto [r, c] = at(k);
            const CellRec* x = ws.Store().Find(r, c);
            if (x && x->kind == CellKind::Number)
                y.push_back(x->num);
            else
                numeric = false;
        }
        // A series needs every seed to be a Number cell; the default fill counts up only with two
        // or more seeds and copies a single seed, while xlFillSeries counts up from one seed too.
        bool series = numeric && (type == xlFillSeries || (type == xlFillDefault && seeds >= 2));
        // Least-squares line through the seeds (exact for two).
        double a = 0, b = 0;
        if (series) {
            if (seeds == 1) {
                // A single seed steps by 1: 5 fills 6, 7, 8 for k = 1, 2, 3.
                a = y[0];
                b = 1;
            } else {
                double n = seeds, sx = 0, sy = 0, sxx = 0, sxy = 0;
                for (int32_t k = 0; k < seeds; ++k) {
                    sx += k;
                    sy += y[size_t(k)];
                    sxx += double(k) * k;
                    sxy += k * y[size_t(k)];
                }
                // For seeds 1, 2, 4 at k = 0, 1, 2: n=3, sx=3, sy=7, sxx=5, sxy=10, so b =
                // (30-21)/(15-9) = 1.5 and a = (7-4.5)/3 ≈ 0.833, and the next cell gets a + 3b ≈
                // 5.333.
                b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
                a = (sy - b * sx) / n;
                if (seeds == 2) {
                    // Two seeds use their exact difference: 2 and 5 give b = 3, then 8 and 11.
                    a = y[0];
                    b = y[1] - y[0];
                }
            }
        }
        for (int32_t k = seeds; k < total; ++k) {
            auto [r, c] = at(k);
            // Copying cycles through the seeds: "x" and "y" in A1:A2 filled to A5 give x, y, x.
            auto [sr, sc] = at(k % seeds);
            if (series) {
                ws.PutValue(r, c, a + b * k);
            } else {
                ws.PutValue(r, c, ws.GetValue(sr, sc));
            }
            const CellRec* src = ws.Store().Find(sr, sc);
            // The seed's style is copied after the value, so a date seed's number format carries
            // over to the new numbers; a seed with style 0 leaves the target's style as it is.
            if (src && src->style) ws.Store().Touch(r, c).style = src->style;
        }
    }
    ws.NotifyCells(d);
}

std::string Range::CopyText() const {
    Worksheet& ws = Ws();
    Area a = First();
    // Whole rows or columns are cut back to the used area's bottom-right corner; only the first
    // area is copied.
    if (WholeColumns(a) || WholeRows(a)) {
        Area used;
        if (!ws.Store().UsedArea(used)) return {};
        a.r2 = std::min(a.r2, used.r2);
        a.c2 = std::min(a.c2, used.c2);
        if (a.r2 < a.r1 || a.c2 < a.c1) return {};
    }
    if (a.Count() > kMaxCellsPerOperation)
        throw OrvError(kErrXlLimit, "範囲 " + Address() + " は大きすぎます。");
    std::string out;
    for (int32_t r = a.r1; r <= a.r2; ++r) {
        for (int32_t c = a.c1; c <= a.c2; ++c) {
            // Cells are joined by tabs and every row ends in CRLF, the shape PasteText reads back.
            if (c > a.c1) out += '\t';
            out += QuoteForClipboard(ws.GetText(r, c));
        }
        out += "\r\n";
    }
    return out;
}

Range Union(const Range& a, const Range& b) {
    if (a.IsNothing() || b.IsNothing() || a.SheetPtr() != b.SheetPtr())
        throw OrvError(kErrXlObject, "別のシートの範囲は結合できません。");
    // Areas are appended as they are, with no merging, so overlaps and duplicates stay.
    std::vector<Area> areas = a.Areas();
    areas.insert(areas.end(), b.Areas().begin(), b.Areas().end());
    return Range(a.SheetPtr(), std::move(areas));
}

// ---------------------------------------------------------------------------
// Interior

int32_t Interior::ColorIndex() const {
    CellFormat f = r_.Format();
    const Fill& fill = r_.Ws().Parent().Styles().GetFill(f.fill);
    if (fill.pattern == "none") return xlColorIndexNone;
    // A solid fill keeps the cell colour in its foreground, and a patterned fill keeps it in the
    // background.
    return ColorIndexOf(fill.pattern == "solid" ? fill.fg : fill.bg);
}

void Interior::SetColorIndex(int32_t v) {
    // Only 1 to 56, xlColorIndexNone and xlColorIndexAutomatic pass; any other value throws before
    // any cell is touched.
    if (v != xlColorIndexNone && v != xlColorIndexAutomatic && (v < 1 || v > 56))
        throw OrvError(kErrXlObject, "色番号 " + std::to_string(v) + " は使えません。");
    StyleTable& st = r_.Ws().Parent().Styles();
    r_.EditFormats([&](CellFormat& f) {
        Fill fill = st.GetFill(f.fill);
        if (v == xlColorIndexNone) {
            fill = Fill{};
        } else if (fill.pattern == "none") {
            fill.pattern = "solid";
            fill.fg = ColorFromIndex(v);
            fill.bg = AutoColor();
        } else if (fill.pattern == "solid") {
            fill.fg = ColorFromIndex(v);
        } else {
            fill.bg = ColorFromIndex(v);
        }
        f.fill = st.AddFill(fill);
    });
}

int32_t Interior::Pattern() const {
    CellFormat f = r_.Format();
    const Fill& fill = r_.Ws().Parent().Styles().GetFill(f.fill);
    return ConstantOf(kPatterns, fill.pattern, xlPatternNone);
}

void Interior::SetPattern(int32_t v) {
    const char* name = nullptr;
    if (v == xlPatternNone) name = "none";
    // xlPatternAutomatic is stored as a solid fill; constants from kPatterns are mapped by the
    // loop below.
    if (v == xlPatternAutomatic) name = "solid";
    for (const NamedConstant& p : kPatterns)
        if (p.constant == v) name = p.name;
    if (!name) throw OrvError(kErrXlObject, "模様 " + std::to_string(v) + " は使えません。");
    StyleTable& st = r_.Ws().Parent().Styles();
    std::string pattern = name;
    r_.EditFormats([&](CellFormat& f) {
        Fill fill = st.GetFill(f.fill);
        if (pattern == "none") {
            fill = Fill{};
        } else {
            bool wasSolid = fill.pattern == "solid";
            bool nowSolid = pattern == "solid";
            // A cell that had no fill gets AutoColor in both colour slots, so the new pattern
            // starts without a set colour.
            if (fill.pattern == "none") {
                fill.fg = AutoColor();
                fill.bg = AutoColor();
            } else if (wasSolid != nowSolid) {
                // The cell colour sits in the foreground of a solid fill and
                // in the background of a patterned one.
                std::swap(fill.fg, fill.bg);
            }
            fill.pattern = pattern;
        }
        f.fill = st.AddFill(fill);
    });
}

int32_t Interior::PatternColorIndex() const {
    CellFormat f = r_.Format();
    const Fill& fill = r_.Ws().Parent().Styles().GetFill(f.fill);
    if (fill.pattern == "none") return xlColorIndexAutomatic;
    // The pattern colour is the slot that does not hold the cell colour: background for solid,
    // foreground for patterned.
    const Color& c = fill.pattern == "solid" ? fill.bg : fill.fg;
    if (c.kind == Color::None) return xlColorIndexAutomatic;
    return ColorIndexOf(c);
}

void Interior::SetPatternColorIndex(int32_t v) {
    if (v != xlColorIndexAutomatic && v != xlColorIndexNone && (v < 1 || v > 56))
        throw OrvError(kErrXlObject, "色番号 " + std::to_string(v) + " は使えません。");
    StyleTable& st = r_.Ws().Parent().Styles();
    // xlColorIndexNone is stored as AutoColor rather than clearing the fill.
    Color c = v == xlColorIndexNone ? AutoColor() : ColorFromIndex(v);
    r_.EditFormats([&](CellFormat& f) {
        Fill fill = st.GetFill(f.fill);
        // Cells without a fill are left as they are; a pattern colour needs a pattern first.
        if (fill.pattern == "none") return;
        (fill.pattern == "solid" ? fill.bg : fill.fg) = c;
        f.fill = st.AddFill(fill);
    });
}

// ---------------------------------------------------------------------------
// Borders

namespace {

enum Side { kLeft, kRight, kTop, kBottom, kDiagonal };

// The final return is reached only for a value outside the enum.
BorderSide& SideOf(Border& b, Side s) {
    switch (s) {
        case kLeft:
            return b.left;
        case kRight:
            return b.right;
        case kTop:
            return b.top;
        case kBottom:
            return b.bottom;
        case kDiagonal:
            return b.diagonal;
    }
    return b.left;
}

// Combines a weight and a line style into the file's style name: (xlMedium, xlDash) gives
// "mediumDashed", (xlThin, xlDot) gives "dotted", (xlHairline, xlContinuous) gives "hair"; a
// double line ignores the weight.
std::string StyleName(int32_t weight, int32_t lineStyle) {
    if (lineStyle == xlLineStyleNone) return "";
    if (lineStyle == xlDouble) return "double";
    if (lineStyle == xlDash)
        return weight == xlMedium || weight == xlThick ? "mediumDashed" : "dashed";
    if (lineStyle == xlDot) return weight == xlHairline ? "hair" : "dotted";
    switch (weight) {
        case xlHairline:
            return "hair";
        case xlMedium:
            return "medium";
        case xlThick:
            return "thick";
        default:
            return "thin";
    }
}

int32_t WeightOf(const std::string& s) {
    if (s == "hair") return xlHairline;
    if (s == "medium" || s == "mediumDashed" || s == "mediumDashDot" || s == "mediumDashDotDot" ||
        s == "slantDashDot")
        return xlMedium;
    // A double line reads back as thick, and slantDashDot as medium.
    if (s == "thick" || s == "double") return xlThick;
    return xlThin;
}

int32_t LineStyleOf(const std::string& s) {
    if (s.empty()) return xlLineStyleNone;
    if (s == "dashed" || s == "mediumDashed") return xlDash;
    // "hair" reads back as xlDot, and StyleName(xlHairline, xlDot) gives "hair" again.
    if (s == "dotted" || s == "hair") return xlDot;
    if (s == "double") return xlDouble;
    // Every other non-empty name, such as "dashDot", reads as continuous.
    return xlContinuous;
}

}  // namespace

void BorderRef::Apply(const std::function<void(BorderSide&)>& edit) const {
    Worksheet& ws = r_.Ws();
    StyleTable& st = ws.Parent().Styles();
    for (const Area& a : r_.Areas()) {
        // The limit is checked for each area separately, and the same limit as
        // kMaxCellsPerOperation is written out as a literal.
        if (a.Count() > 4'000'000)
            throw OrvError(kErrXlLimit, "範囲 " + r_.Address() + " は大きすぎます。");
        for (int32_t r = a.r1; r <= a.r2; ++r) {
            for (int32_t c = a.c1; c <= a.c2; ++c) {
                std::vector<Side> sides;
                switch (index_) {
                    case xlLeft:
                        sides = {kLeft};
                        break;
                    case xlRight:
                        sides = {kRight};
                        break;
                    case xlTop:
                        sides = {kTop};
                        break;
                    case xlBottom:
                        sides = {kBottom};
                        break;
                    case xlDiagonalDown:
                    case xlDiagonalUp:
                        sides = {kDiagonal};
                        break;
                    case xlEdgeLeft:
                        if (c == a.c1) sides = {kLeft};
                        break;
                    case xlEdgeRight:
                        if (c == a.c2) sides = {kRight};
                        break;
                    case xlEdgeTop:
                        if (r == a.r1) sides = {kTop};
                        break;
                    case xlEdgeBottom:
                        if (r == a.r2) sides = {kBottom};
                        break;
                    // Each cell gets the sides it shares with a neighbour in the area: in three
                    // columns, the first cell gets right, the middle one left and right, and the
                    // last one left.
                    case xlInsideVertical:
                        if (c > a.c1) sides.push_back(kLeft);
                        if (c < a.c2) sides.push_back(kRight);
                        break;
                    case xlInsideHorizontal:
                        if (r > a.r1) sides.push_back(kTop);
                        if (r < a.r2) sides.push_back(kBottom);
                        break;
                }
                if (sides.empty()) continue;
                // Touch creates a record for each cell that gets a side; one left with style 0 and
                // no value is removed again below.
                CellRec& x = ws.Store().Touch(r, c);
                CellFormat f = st.Format(x.style);
                Border b = st.GetBorder(f.border);
                for (Side s : sides)
                    edit(SideOf(b, s));
                // Both diagonal directions share the one diagonal side; the direction flag is on
                // whenever that side has a style after the edit.
                if (index_ == xlDiagonalDown) b.diagonalDown = !b.diagonal.style.empty();
                if (index_ == xlDiagonalUp) b.diagonalUp = !b.diagonal.style.empty();
                f.border = st.AddBorder(b);
                x.style = st.AddFormat(f);
                if (x.style == 0 && x.kind == CellKind::Empty) ws.Store().Erase(r, c);
            }
        }
        ws.NotifyCells(a);
    }
    ws.Parent().MarkChanged();
}

BorderSide BorderRef::Probe() const {
    Worksheet& ws = r_.Ws();
    const Area& a = r_.First();
    int32_t r = a.r1, c = a.c1;
    Side side = kLeft;
    // Reads a single cell: the edge forms use the area's outer row or column (right edge at r1,
    // c2; bottom edge at r2, c1), and the inside forms read the right or bottom side of the
    // top-left cell.
    switch (index_) {
        case xlLeft:
        case xlEdgeLeft:
            side = kLeft;
            break;
        case xlRight:
            side = kRight;
            break;
        case xlEdgeRight:
            side = kRight;
            c = a.c2;
            break;
        case xlTop:
        case xlEdgeTop:
            side = kTop;
            break;
        case xlBottom:
            side = kBottom;
            break;
        case xlEdgeBottom:
            side = kBottom;
            r = a.r2;
            break;
        case xlInsideVertical:
            side = kRight;
            break;
        case xlInsideHorizontal:
            side = kBottom;
            break;
        default:
            side = kDiagonal;
            break;
    }
    // Goes through GetFormat, so a cell without a record reports its column's borders.
    Border b = ws.Parent().Styles().GetBorder(ws.GetFormat(r, c).border);
    return SideOf(b, side);
}

int32_t BorderRef::Weight() const {
    return WeightOf(Probe().style);
}

void BorderRef::SetWeight(int32_t v) {
    if (v != xlHairline && v != xlThin && v != xlMedium && v != xlThick)
        throw OrvError(kErrXlObject, "罫線の太さ " + std::to_string(v) + " は使えません。");
    Apply([&](BorderSide& s) {
        // Keeps the side's line style and changes only its weight, starting from continuous when
        // the side had none: a dashed side set to xlMedium becomes "mediumDashed".
        s.style = StyleName(v, s.style.empty() ? xlContinuous : LineStyleOf(s.style));
    });
}

int32_t BorderRef::ColorIndex() const {
    BorderSide s = Probe();
    // A side without a style reports xlColorIndexNone even if a colour is stored.
    if (s.style.empty()) return xlColorIndexNone;
    if (s.color.kind == Color::None) return xlColorIndexAutomatic;
    return ColorIndexOf(s.color);
}

void BorderRef::SetColorIndex(int32_t v) {
    if (v != xlColorIndexAutomatic && v != xlColorIndexNone && (v < 1 || v > 56))
        throw OrvError(kErrXlObject, "色番号 " + std::to_string(v) + " は使えません。");
    Apply([&](BorderSide& s) {
        if (v == xlColorIndexNone) {
            // xlColorIndexNone clears the whole side, style included.
            s = BorderSide{};
            return;
        }
        // Giving a colour to a side without a line also gives it a thin line, so the colour shows.
        if (s.style.empty()) s.style = "thin";
        s.color = v == xlColorIndexAutomatic ? Color{Color::Auto, 0, 0} : ColorFromIndex(v);
    });
}

int32_t BorderRef::LineStyle() const {
    return LineStyleOf(Probe().style);
}

void BorderRef::SetLineStyle(int32_t v) {
    if (v != xlContinuous && v != xlDash && v != xlDot && v != xlDouble && v != xlLineStyleNone)
        throw OrvError(kErrXlObject, "罫線の種類 " + std::to_string(v) + " は使えません。");
    Apply([&](BorderSide& s) {
        // Keeps the side's weight, or thin when it had none; xlDot and xlDouble then replace the
        // weight with their own names, as in StyleName.
        int32_t w = s.style.empty() ? xlThin : WeightOf(s.style);
        s.style = StyleName(w, v);
        // Removing the line also drops its colour, so a later style starts without one.
        if (s.style.empty()) s.color = Color{};
    });
}

}  // namespace orv::xl

namespace orv::xl {

KeptSheetXml& Worksheet::KeepXml() {
    // Created on the first call; later calls return the same object.
    if (!kept_) kept_ = std::make_unique<KeptSheetXml>();
    return *kept_;
}

const std::string* KeptSheetXml::RowAttrs(int32_t row) const {
    // rowAttrs is searched as a list sorted by row whose entries index into rowAttrTexts; a row
    // without an entry gives nullptr.
    auto it = std::lower_bound(rowAttrs.begin(), rowAttrs.end(), row,
                               [](const auto& p, int32_t r) { return p.first < r; });
    if (it == rowAttrs.end() || it->first != row) return nullptr;
    return &rowAttrTexts[it->second];
}

}  // namespace orv::xl
