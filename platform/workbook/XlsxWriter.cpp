// Writes a workbook as an .xlsx package. Sheet, shared-string and chart parts
// are generated while libzip compresses them, a row or a series at a time, so
// a large sheet never exists as one string or one XML tree.
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <unordered_set>

#include "NumberFormat.h"
#include "StopSignals.h"
#include "Workbook.h"
#include "XlsxCommon.h"
#include "XmlText.h"

namespace orv::xl {

namespace ooxml {

namespace {
// Builds an .xlsx package from a Workbook by listing every part, then handing each to libzip as a
// callback source that pulls XML from a Generator piece by piece. WriteXlsx first maps the string
// pool to shared-string indexes in first-use order and marks date formats when the book counts
// from 1904. It then assembles the content types, workbook and relationship parts as strings while
// queuing SheetGenerator, ChartGenerator and theme parts. ZipWriter::Add runs each generator once
// to learn its size, and Close runs it again under compression, so every generator must give the
// same bytes after Reset. Parts, relationships and elements kept from a read file are interleaved
// with new ones through PartNames, RelIds and numbered element places.
struct BuiltinFmt {
    int32_t id;
    const char* code;
};
// The ids written for these codes read the same everywhere.
const BuiltinFmt kStable[] = {
    {0, "General"}, {1, "0"},          {2, "0.00"},      {3, "#,##0"},     {4, "#,##0.00"},
    {9, "0%"},      {10, "0.00%"},     {11, "0.00E+00"}, {20, "h:mm"},     {21, "h:mm:ss"},
    {45, "mm:ss"},  {46, "[h]:mm:ss"}, {47, "mmss.0"},   {48, "##0.0E+0"}, {49, "@"},
};
// Ids whose look depends on the installation: as a Japanese one shows them.
const BuiltinFmt kLocal[] = {
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "yyyy/m/d"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {22, "yyyy/m/d h:mm"},
    {27, "yyyy\"年\"m\"月\""},
    {28, "m\"月\"d\"日\""},
    {29, "m\"月\"d\"日\""},
    {30, "m/d/yy"},
    {31, "yyyy\"年\"m\"月\"d\"日\""},
    {32, "h\"時\"mm\"分\""},
    {33, "h\"時\"mm\"分\"ss\"秒\""},
    {34, "yyyy\"年\"m\"月\""},
    {35, "m\"月\"d\"日\""},
    {36, "yyyy\"年\"m\"月\""},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {50, "yyyy\"年\"m\"月\""},
    {51, "m\"月\"d\"日\""},
    {52, "yyyy\"年\"m\"月\""},
    {53, "m\"月\"d\"日\""},
    {54, "m\"月\"d\"日\""},
    {55, "yyyy\"年\"m\"月\""},
    {56, "m\"月\"d\"日\""},
    {57, "yyyy\"年\"m\"月\""},
    {58, "m\"月\"d\"日\""},
};
}  // namespace

// Looks an id up in the stable table first, then in the installation-dependent one; an id in
// neither, such as 5 or 164, gives nullptr.
const char* BuiltinNumberFormat(int32_t id) {
    for (const auto& f : kStable)
        if (f.id == id) return f.code;
    for (const auto& f : kLocal)
        if (f.id == id) return f.code;
    return nullptr;
}

// The reverse lookup searches only the stable table, so a code found only among the local ones,
// such as "yyyy/m/d", gives -1 and StylesXml writes it as a custom format with an id of 164 or
// more.
int32_t BuiltinNumberFormatId(const std::string& code) {
    for (const auto& f : kStable)
        if (code == f.code) return f.id;
    return -1;
}

}  // namespace ooxml

namespace {

using namespace ooxml;

// Prefix of every generated XML part, both the streamed ones and those built as strings.
const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Produces a part piece by piece. Next appends the next piece to out and
// returns false once nothing is left.
class Generator {
  public:
    virtual ~Generator() = default;
    // Returns the generator to its first piece; it is called before the dry run that measures the
    // part and again when libzip opens the source, and both runs must yield identical bytes or the
    // size written into the headers is wrong.
    virtual void Reset() = 0;
    virtual bool Next(std::string& out) = 0;
};

// A part already held whole: it yields its string as a single piece and then ends.
class StringGenerator : public Generator {
  public:
    explicit StringGenerator(std::string s) : s_(std::move(s)) {}
    // Only the done flag resets; the string is kept so the part can be produced again for the
    // second run.
    void Reset() override { done_ = false; }
    bool Next(std::string& out) override {
        if (done_) return false;
        out += s_;
        done_ = true;
        return true;
    }

  private:
    std::string s_;
    bool done_ = false;
};

// The libzip source over a generator. The size is measured by one dry run
// first, so that the archive carries plain (not ZIP64) headers.
struct GenSource {
    // The generator owned by this source; it lives until libzip sends ZIP_SOURCE_FREE.
    std::unique_ptr<Generator> gen;
    // The current piece and the read offset into it; READ copies from buf[pos] and asks for a new
    // piece once pos reaches the end.
    std::string buf;
    size_t pos = 0;
    // Set once Next has returned false, so further reads return 0 bytes, which libzip takes as the
    // end of the data.
    bool ended = false;
    // Uncompressed byte count from the dry run in ZipWriter::Add, reported by STAT.
    uint64_t size = 0;
    // Error state libzip reads back through ZIP_SOURCE_ERROR; initialised in Add and finalised on
    // FREE.
    zip_error_t error;
    std::string failure;  // an exception from the generator, reported after zip_close
};

// Dispatches libzip's source commands for one GenSource: OPEN rewinds the generator, READ drains
// pieces into libzip's buffer, STAT reports the measured size and the current time, FREE destroys
// the GenSource itself. Any std::exception becomes a -1 return with ZIP_ER_INTERNAL and its text
// saved in failure.
zip_int64_t GenCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<GenSource*>(ud);
    try {
        switch (cmd) {
            // OPEN can come more than once; resetting the generator and dropping the buffered
            // piece makes each opening start at byte 0.
            case ZIP_SOURCE_OPEN:
                s->gen->Reset();
                s->buf.clear();
                s->pos = 0;
                s->ended = false;
                return 0;
            case ZIP_SOURCE_READ: {
                size_t done = 0;
                char* dst = static_cast<char*>(data);
                // Fills up to len bytes across piece boundaries: with len 8 and pieces of 5 and 6
                // bytes, 5 come from the first piece and 3 from the second, and the other 3 stay
                // in buf for the next READ.
                while (done < len) {
                    if (s->pos == s->buf.size()) {
                        if (s->ended) break;
                        s->buf.clear();
                        s->pos = 0;
                        // Checked once per piece, so a stop request is seen between pieces of a
                        // large part; a std::exception it throws is caught below.
                        StopSignals::Check();
                        if (!s->gen->Next(s->buf)) {
                            s->ended = true;
                            // continue goes back to the loop test, where the empty buffer and the
                            // ended flag end the read with what has been copied so far.
                            continue;
                        }
                    }
                    size_t n = std::min<size_t>(len - done, s->buf.size() - s->pos);
                    std::memcpy(dst + done, s->buf.data() + s->pos, n);
                    s->pos += n;
                    done += n;
                }
                // A short count, and 0 after the last byte, tells libzip the data is over.
                return zip_int64_t(done);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                // ZIP_SOURCE_GET_ARGS checks len against the stat struct and sets the error when
                // it is too small.
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
                if (!st) return -1;
                zip_stat_init(st);
                st->size = s->size;
                st->mtime = std::time(nullptr);
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&s->error, data, len);
            case ZIP_SOURCE_FREE:
                zip_error_fini(&s->error);
                // After FREE the GenSource and its generator are gone; libzip owns the object from
                // zip_source_function on.
                delete s;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                // Advertises exactly the commands handled above; any other arrives at default and
                // fails with ZIP_ER_OPNOTSUPP.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    } catch (const std::exception& e) {
        // The text is kept because libzip would only report an internal error; ZipWriter::Close
        // puts it in the thrown error.
        s->failure = e.what();
        zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Cells

void AppendNumber(std::string& out, double v) {
    // std::to_chars without a format writes the shortest text that reads back as the same double,
    // such as 0.1 as "0.1"; 32 bytes hold any such form.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

void AppendInt(std::string& out, int64_t v) {
    // 24 bytes hold the longest int64: a minus sign and 19 digits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

// Writes an A1 reference from a 1-based column and row, the column as a bijective base-26 number
// built in reverse. For column 28: (28-1)%26 gives B, then c becomes 1 and gives A, so the letters
// are AB and row 5 yields AB5.
void AppendCellRef(std::string& out, int32_t row, int32_t col) {
    char buf[16];
    int n = 0;
    char tmp[4];
    int k = 0;
    for (int32_t c = col; c > 0; c = (c - 1) / 26)
        tmp[k++] = char('A' + (c - 1) % 26);
    // The letters come out least significant first, so they are copied back in reverse.
    while (k > 0)
        buf[n++] = tmp[--k];
    auto r = std::to_chars(buf + n, buf + sizeof buf, row);
    out.append(buf, size_t(r.ptr - buf));
}

// State shared by all generators of one save; the generators hold a reference to it, so it must
// stay alive until ZipWriter::Close has run them.
struct WriteContext {
    // Supplies the string pool read by the shared-strings and sheet generators.
    Workbook* wb = nullptr;
    std::vector<int32_t> stringRemap;   // pool index -> shared string index
    std::vector<uint32_t> usedStrings;  // shared string order: pool indexes
    // Total number of constant string cells, written as the sst count; uniqueCount is
    // usedStrings.size().
    uint64_t stringRefs = 0;
    // A workbook counting dates from 1904: the formats that show dates, whose
    // numbers go back to that count.
    std::vector<bool> dateFormat1904;
};

// Streams one worksheet part through a small state machine: 0 writes the root and everything up to
// <sheetData>, 1 writes rows in pieces of about 64 KB, 2 writes rows that only carry kept
// attributes and closes the sheet with its kept trailing elements, 3 ends. Elements kept from the
// read file are put back by their place numbers between those written here.
class SheetGenerator : public Generator {
  public:
    SheetGenerator(const WriteContext& ctx, const Worksheet& ws, bool selected)
        : ctx_(ctx), ws_(ws), selected_(selected) {}

    // The row cursors are cleared too, since the dry run and the compressed run both walk the same
    // rows.
    void Reset() override {
        state_ = 0;
        row_ = 0;
        keptRow_ = 0;
    }

    bool Next(std::string& out) override {
        const auto& rows = ws_.Store().Rows();
        if (state_ == 0) {
            Header(out);
            state_ = 1;
            return true;
        }
        if (state_ == 1) {
            // A few rows per piece keeps the pieces near 64 KB.
            size_t start = out.size();
            // The size test comes before each row, so a piece can pass 64 KB by one row; a row is
            // never split.
            while (row_ < rows.size() && out.size() - start < 65536)
                Row(out, rows[row_++]);
            // When the last row goes out in this piece, state 2 follows on the next call; a sheet
            // with no rows still gets one empty piece here.
            if (row_ >= rows.size()) state_ = 2;
            return true;
        }
        if (state_ == 2) {
            // Rows that hold no cell but a height or another setting.
            if (kept_)
                for (; keptRow_ < kept_->rowAttrs.size(); ++keptRow_)
                    KeptRowOnly(out, kept_->rowAttrs[keptRow_]);
            // Kept rows past the last stored row were written just above; Row has already written
            // the earlier ones as it met them.
            out += "</sheetData>";
            // kSheetData + 1 skips a kept sheetData itself; everything placed after it and before
            // the margins goes here.
            Kept(out, kSheetData + 1, kPageMargins);
            // A default pageMargins is written only when no kept element holds that place; a kept
            // one goes out with the next call.
            if (!HasKept(kPageMargins))
                out +=
                    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
                    "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
            // Place 20 and everything after, in read order; 1 << 30 only serves as an upper bound
            // above any place.
            Kept(out, kPageMargins, 1 << 30);
            out += "</worksheet>";
            state_ = 3;
            return true;
        }
        return false;
    }

  private:
    // Places in the element order of a worksheet (as the reader numbers them).
    static constexpr int32_t kDimension = 1, kSheetViews = 2, kSheetFormatPr = 3, kCols = 4,
                             kSheetData = 5, kPageMargins = 20;

    // Kept elements with a place in [from, to), in the order they were read.
    void Kept(std::string& out, int32_t from, int32_t to) const {
        if (!kept_) return;
        // A linear scan in read order, so elements sharing a place keep their original order.
        for (const auto& [place, xml] : kept_->elements)
            if (place >= from && place < to) out += xml;
    }
    bool HasKept(int32_t place) const {
        if (!kept_) return false;
        for (const auto& e : kept_->elements)
            if (e.first == place) return true;
        return false;
    }

    // Writes a self-closed row holding only the kept attribute text; that text follows the closing
    // quote directly, so it must be empty or start with a space.
    void KeptRowOnly(std::string& out, const std::pair<int32_t, uint32_t>& r) const {
        out += "<row r=\"";
        AppendInt(out, r.first);
        out += '"';
        out += kept_->rowAttrTexts[r.second];
        out += "/>";
    }

    // The kept sheet views with this sheet's selection state and active cell.
    bool KeptViews(std::string& out) const {
        // False sends Header to its default view; that happens without kept views and when they
        // fail to parse.
        if (!kept_ || kept_->sheetViews.empty()) return false;
        pugi::xml_document doc;
        if (!doc.load_buffer(kept_->sheetViews.data(), kept_->sheetViews.size(),
                             pugi::parse_default))
            return false;
        // The first element child of sheetViews is the view that gets the selection state; any
        // others are written unchanged.
        pugi::xml_node view = doc.document_element().first_child();
        while (view && view.type() != pugi::node_element)
            view = view.next_sibling();
        if (!view) return false;
        pugi::xml_attribute sel = view.attribute("tabSelected");
        // The tab flag follows this save's active sheet, not the read file's: set to 1 when
        // selected, removed otherwise.
        if (selected_) {
            if (!sel) sel = view.prepend_attribute("tabSelected");
            sel.set_value("1");
        } else if (sel) {
            view.remove_attribute(sel);
        }
        // The active cell sits in the selection of the active pane.
        std::string pane = view.child("pane").attribute("activePane").value();
        // A pane element without activePane counts as bottomRight; with no pane element the
        // selection to match is topLeft.
        if (view.child("pane") && pane.empty()) pane = "bottomRight";
        pugi::xml_node target;
        // A selection without a pane attribute counts as topLeft; when several match, the last one
        // wins.
        for (pugi::xml_node s : view.children("selection")) {
            std::string p = s.attribute("pane") ? s.attribute("pane").value() : "topLeft";
            if (p == (pane.empty() ? "topLeft" : pane)) target = s;
        }
        // With no matching selection a new one is appended, naming the pane only when there is
        // one.
        if (!target) {
            target = view.append_child("selection");
            if (!pane.empty()) target.append_attribute("pane").set_value(pane.c_str());
        }
        std::string active = CellAddress(ws_.ActiveRow(), ws_.ActiveColumn());
        // The reference is rewritten only when it changed, so an unchanged multi-cell sqref
        // survives; on change, sqref collapses to the active cell and activeCellId, which indexed
        // into the old sqref, is dropped.
        if (std::string_view(target.attribute("activeCell").value()) != active) {
            for (const char* a : {"activeCell", "sqref"}) {
                pugi::xml_attribute x = target.attribute(a);
                if (!x) x = target.append_attribute(a);
                x.set_value(active.c_str());
            }
            target.remove_attribute("activeCellId");
        }
        // Appends pugixml's output straight to the piece; format_raw adds no indentation or
        // newlines.
        struct Writer : pugi::xml_writer {
            std::string* out;
            void write(const void* data, size_t size) override {
                out->append(static_cast<const char*>(data), size);
            }
        } w;
        w.out = &out;
        // Prints the root element only, not the document, so no XML declaration lands inside the
        // worksheet.
        doc.document_element().print(w, "", pugi::format_raw, pugi::encoding_utf8);
        return true;
    }

    // Writes everything before the first row, slotting kept elements in by place around dimension,
    // sheetViews, sheetFormatPr and cols.
    void Header(std::string& out) {
        out += kXmlDecl;
        out += "<worksheet xmlns=\"";
        out += kNsMain;
        out += "\" xmlns:r=\"";
        out += kNsRel;
        out += '"';
        // Kept root attributes follow the two namespace declarations; like row attributes, the
        // text must be empty or start with a space.
        if (kept_) out += kept_->rootAttrs;
        out += '>';
        Kept(out, 0, kDimension);
        out += "<dimension ref=\"";
        Area used;
        // A sheet without a used area gets the reference A1.
        out += ws_.Store().UsedArea(used) ? AreaAddress(used, false) : std::string("A1");
        out += "\"/>";
        Kept(out, kDimension, kSheetViews);
        // Default view when none is kept: the tab flag if selected, and the active cell as both
        // activeCell and sqref.
        if (!KeptViews(out)) {
            out += "<sheetViews><sheetView ";
            if (selected_) out += "tabSelected=\"1\" ";
            out += "workbookViewId=\"0\"><selection activeCell=\"";
            std::string active = CellAddress(ws_.ActiveRow(), ws_.ActiveColumn());
            out += active;
            out += "\" sqref=\"";
            out += active;
            out += "\"/></sheetView></sheetViews>";
        }
        Kept(out, kSheetViews, kSheetFormatPr);
        // The default row height is written only when the read file had no sheetFormatPr.
        if (!HasKept(kSheetFormatPr)) out += "<sheetFormatPr defaultRowHeight=\"13.5\"/>";
        Kept(out, kSheetFormatPr, kCols);
        const auto& cols = ws_.ColumnInfos();
        bool any = false;
        for (const auto& [c, ci] : cols) {
            // A column is written only for a width, a hidden flag or a style, each as its own min
            // = max element.
            if (ci.width <= 0 && !ci.hidden && ci.style == 0) continue;
            if (!any) out += "<cols>";
            any = true;
            out += "<col min=\"";
            AppendInt(out, c);
            out += "\" max=\"";
            AppendInt(out, c);
            out += "\" width=\"";
            // A hidden or styled column without a width gets 8.38.
            AppendNumber(out, ci.width > 0 ? ci.width : 8.38);
            out += '"';
            if (ci.style) {
                out += " style=\"";
                AppendInt(out, ci.style);
                out += '"';
            }
            if (ci.hidden) out += " hidden=\"1\"";
            // customWidth goes only with a stored positive width.
            if (ci.customWidth && ci.width > 0) out += " customWidth=\"1\"";
            out += "/>";
        }
        if (any) out += "</cols>";
        Kept(out, kCols, kSheetData);
        out += "<sheetData>";
    }

    void Row(std::string& out, const RowRec& row) {
        // Kept row attributes pair a row number with an index into rowAttrTexts.
        const std::pair<int32_t, uint32_t>* keptAttrs = nullptr;
        if (kept_) {
            const auto& ra = kept_->rowAttrs;
            // Both lists go in ascending row order: kept-only rows before this one come out first,
            // and a kept entry for this very row is taken and its cursor moved on. With kept rows
            // 2, 5, 9 and stored rows 5, 7, row 2 comes out bare, row 5 gets its attributes, and 9
            // is left for state 2.
            while (keptRow_ < ra.size() && ra[keptRow_].first < row.r)
                KeptRowOnly(out, ra[keptRow_++]);
            if (keptRow_ < ra.size() && ra[keptRow_].first == row.r) keptAttrs = &ra[keptRow_++];
        }
        // A stored row with no cells is written only if it has kept attributes.
        if (row.cells.empty()) {
            if (keptAttrs) KeptRowOnly(out, *keptAttrs);
            return;
        }
        const std::string* attrs = keptAttrs ? &kept_->rowAttrTexts[keptAttrs->second] : nullptr;
        out += "<row r=\"";
        AppendInt(out, row.r);
        out += '"';
        if (attrs) out += *attrs;
        out += '>';
        for (const CellRec& x : row.cells)
            Cell(out, row.r, x);
        out += "</row>";
    }

    // Writes one <c>: reference, style, cm, type, then the formula and the cached value. The
    // record's col is 0-based, hence col + 1 for the reference and the formula key.
    void Cell(std::string& out, int32_t r, const CellRec& x) {
        const Formula* f = nullptr;
        // The flag alone is not enough: without an entry in Formulas the cell is written as a
        // plain value.
        if (x.flags & kCellHasFormula) {
            auto it = ws_.Formulas().find(Worksheet::CellKey(r, x.col + 1));
            if (it != ws_.Formulas().end()) f = &it->second;
        }
        out += "<c r=\"";
        AppendCellRef(out, r, x.col + 1);
        out += '"';
        if (x.style) {
            out += " s=\"";
            AppendInt(out, x.style);
            out += '"';
        }
        if (f && !f->cm.empty()) {
            out += " cm=\"";
            AppendXmlAttr(out, f->cm);
            out += '"';
        }
        // Only the type attribute is chosen here; the value follows the formula. An empty cell
        // without a formula closes at once, as <c r="A1"/>.
        switch (x.kind) {
            case CellKind::Empty:
                if (!f) {
                    out += "/>";
                    return;
                }
                out += '>';
                break;
            case CellKind::Number:
                out += '>';
                break;
            case CellKind::String:
                // A formula's string result is written inline as t="str"; a constant points into
                // the shared strings as t="s".
                out += f ? " t=\"str\">" : " t=\"s\">";
                break;
            case CellKind::Bool:
                out += " t=\"b\">";
                break;
            case CellKind::Error:
                out += " t=\"e\">";
                break;
        }
        // Formula attributes and text are copied as stored, escaped; an empty text gives a
        // self-closed <f/>.
        if (f) {
            out += "<f";
            if (!f->type.empty()) {
                out += " t=\"";
                AppendXmlAttr(out, f->type);
                out += '"';
            }
            if (!f->ref.empty()) {
                out += " ref=\"";
                AppendXmlAttr(out, f->ref);
                out += '"';
            }
            if (!f->si.empty()) {
                out += " si=\"";
                AppendXmlAttr(out, f->si);
                out += '"';
            }
            if (f->text.empty()) {
                out += "/>";
            } else {
                out += '>';
                AppendXmlText(out, f->text);
                out += "</f>";
            }
        }
        switch (x.kind) {
            case CellKind::Empty:
                break;
            case CellKind::Number:
                out += "<v>";
                // In a 1904 workbook the serial of a cell whose style is marked in dateFormat1904
                // is shifted back by kDays1900To1904. Styles past the vector's end keep the number
                // as stored, as does every style in a 1900 book, where the vector is empty.
                AppendNumber(out,
                             x.style < ctx_.dateFormat1904.size() && ctx_.dateFormat1904[x.style]
                                 ? x.num - kDays1900To1904
                                 : x.num);
                out += "</v>";
                break;
            case CellKind::String:
                out += "<v>";
                if (f)
                    AppendXmlText(out, ctx_.wb->Strings().Get(x.idx));
                else
                    AppendInt(out, ctx_.stringRemap[x.idx]);
                out += "</v>";
                break;
            case CellKind::Bool:
                // Any nonzero idx is true.
                out += x.idx ? "<v>1</v>" : "<v>0</v>";
                break;
            case CellKind::Error:
                out += "<v>";
                // at throws std::out_of_range for an index outside ErrorTexts; in the compressed
                // run GenCallback turns that into a failed save.
                out += ErrorTexts().at(x.idx);
                out += "</v>";
                break;
        }
        out += "</c>";
    }

    // ctx_ and ws_ are references; both must outlive the generator, which runs during
    // ZipWriter::Close.
    const WriteContext& ctx_;
    const Worksheet& ws_;
    // Initialised from ws_, which is declared before it, so the order of these members matters.
    const KeptSheetXml* kept_ = ws_.Kept();
    bool selected_;
    int state_ = 0;
    size_t row_ = 0;
    size_t keptRow_ = 0;
};

// Streams sharedStrings.xml: the sst root with its counts, the strings in usedStrings order in
// pieces of about 64 KB, then the closing tag. A string's position in usedStrings is the index
// sheets write, so this order must match stringRemap.
class SharedStringsGenerator : public Generator {
  public:
    explicit SharedStringsGenerator(const WriteContext& ctx) : ctx_(ctx) {}
    void Reset() override {
        state_ = 0;
        i_ = 0;
    }
    bool Next(std::string& out) override {
        if (state_ == 0) {
            out += kXmlDecl;
            out += "<sst xmlns=\"";
            out += kNsMain;
            out += "\" count=\"";
            // count is the number of referring cells, uniqueCount the number of entries; three
            // cells using two distinct strings give 3 and 2.
            AppendInt(out, int64_t(ctx_.stringRefs));
            out += "\" uniqueCount=\"";
            AppendInt(out, int64_t(ctx_.usedStrings.size()));
            out += "\">";
            state_ = 1;
            return true;
        }
        if (state_ == 1) {
            size_t start = out.size();
            while (i_ < ctx_.usedStrings.size() && out.size() - start < 65536) {
                const uint32_t idx = ctx_.usedStrings[i_++];
                // Pool entries read as rich text keep their whole <si> element as read.
                const auto& rich = ctx_.wb->Kept().richStrings;
                if (auto it = rich.find(idx); it != rich.end()) {
                    out += it->second;
                    continue;
                }
                const std::string& s = ctx_.wb->Strings().Get(idx);
                // xml:space="preserve" is added only when NeedsPreserve says the text needs it.
                out += NeedsPreserve(s) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
                AppendXmlText(out, s);
                out += "</t></si>";
            }
            if (i_ >= ctx_.usedStrings.size()) state_ = 2;
            return true;
        }
        if (state_ == 2) {
            out += "</sst>";
            state_ = 3;
            return true;
        }
        return false;
    }

  private:
    const WriteContext& ctx_;
    int state_ = 0;
    size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// Charts

void AppendRichTitle(std::string& out, const std::string& text) {
    // Writes the title as one rich-text paragraph with a single escaped run and default
    // properties.
    out +=
        "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>";
    AppendXmlText(out, text);
    out += "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>";
}

// The value is not escaped; callers pass only numbers and fixed tokens.
void AppendVal(std::string& out, const char* tag, const std::string& v) {
    out += '<';
    out += tag;
    out += " val=\"";
    out += v;
    out += "\"/>";
}

// Series colours in turn: the theme's accents, then darker ones.
constexpr const char* kSeriesColours[] = {"4F81BD", "C0504D", "9BBB59", "8064A2", "4BACC6",
                                          "F79646", "2C4D75", "772C2A", "5F7530", "4D3B62"};

// Streams a chart part: a header with the title, the 3-D view for surfaces and the opening of the
// plot type, then one piece per series, then the closing with axes, legend and display options.
// Line charts and 3-D surface charts are the two kinds written; Surface() chooses between them at
// each step.
class ChartGenerator : public Generator {
  public:
    explicit ChartGenerator(const Chart& ch) : ch_(ch) {}

    // A chart over more points than this carries only its cell references:
    // the programs that open it take the values from the sheet, and a cache
    // repeating the whole block (the categories once per series) would make
    // the file several times larger and slower to write. The cache is
    // optional in the format.
    static constexpr int64_t kMaxCachedPoints = 100'000;
    // Counts once, and keeps, the cells of every set name, category and value range over all
    // series; 4 series over 30,000 rows with categories and values count 240,000 plus the names,
    // so no range carries a cache.
    int64_t CachedPoints() {
        if (cachedPoints_ < 0) {
            cachedPoints_ = 0;
            for (const ChartSeries& s : ch_.Series())
                for (const CellSource* src : {&s.name, &s.categories, &s.values})
                    if (src->set) cachedPoints_ += src->area.Count();
        }
        return cachedPoints_;
    }
    // cachedPoints_ is not reset, since the chart does not change between the two runs.
    void Reset() override {
        state_ = 0;
        ser_ = 0;
    }
    bool Next(std::string& out) override {
        if (state_ == 0) {
            Header(out);
            state_ = 1;
            return true;
        }
        if (state_ == 1) {
            // Each series is its own piece, so a series with a large cache is produced in one go.
            if (ser_ < ch_.Series().size()) {
                Series(out, ser_, ch_.Series()[ser_]);
                ++ser_;
                return true;
            }
            Footer(out);
            state_ = 2;
            return true;
        }
        return false;
    }

  private:
    // Everything that is not a 3-D surface is written as a line chart.
    bool Surface() const { return ch_.Gallery() == xl3DSurface; }

    void Header(std::string& out) {
        out += kXmlDecl;
        out += "<c:chartSpace xmlns:c=\"";
        out += kNsChart;
        out += "\" xmlns:a=\"";
        out += kNsDrawing;
        out += "\" xmlns:r=\"";
        out += kNsRel;
        out += "\"><c:roundedCorners val=\"0\"/><c:chart>";
        // A title flag with empty text counts as no title, and autoTitleDeleted then says 1.
        if (ch_.HasTitle() && !ch_.TitleText().empty()) {
            AppendRichTitle(out, ch_.TitleText());
            out += "<c:autoTitleDeleted val=\"0\"/>";
        } else {
            out += "<c:autoTitleDeleted val=\"1\"/>";
        }
        // Surfaces get a 3-D view with fixed rotation and perspective; hPercent is written only
        // when it differs from 100, depthPercent always.
        if (Surface()) {
            out += "<c:view3D><c:rotX val=\"15\"/>";
            if (ch_.HeightPercent() != 100)
                AppendVal(out, "c:hPercent", std::to_string(ch_.HeightPercent()));
            out += "<c:rotY val=\"20\"/>";
            AppendVal(out, "c:depthPercent", std::to_string(ch_.DepthPercent()));
            out += "<c:rAngAx val=\"0\"/><c:perspective val=\"30\"/></c:view3D>";
        }
        out += "<c:plotArea><c:layout/>";
        if (Surface()) {
            out += "<c:surface3DChart><c:wireframe val=\"0\"/>";
        } else {
            // The chart-type element stays open here; Footer closes it after the series.
            out += "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>";
        }
    }

    // Values of a source as text: numbers when every filled cell is a number.
    bool Numeric(const CellSource& src) const {
        // A sheet that is gone or detached counts as numeric, and its cache then carries only the
        // point count.
        auto ws = src.sheet.lock();
        if (!ws || !ws->IsAttached()) return true;
        const Area& a = src.area;
        const CellStore& st = ws->Store();
        const auto& rows = st.Rows();
        // Starts at the first stored row at or below r1 through LowerRow and stops past r2,
        // visiting only stored rows and, in each, only columns c1 to c2. Empty cells keep a range
        // numeric; any string, bool or error does not.
        for (size_t i = st.LowerRow(a.r1); i < rows.size() && rows[i].r <= a.r2; ++i) {
            const auto& cells = rows[i].cells;
            for (auto it = FirstAtOrAfter(cells, a.c1); it != cells.end() && it->col + 1 <= a.c2;
                 ++it)
                if (it->kind != CellKind::Number && it->kind != CellKind::Empty) return false;
        }
        return true;
    }

    // The first cell of a row at or right of column c (1-based): a series is
    // one column of a wide block, so each row is searched, not walked.
    static std::vector<CellRec>::const_iterator FirstAtOrAfter(const std::vector<CellRec>& cells,
                                                               int32_t c) {
        // CellRec.col is 0-based while c is 1-based, hence the comparison with c - 1; lower_bound
        // needs the cells sorted by col.
        return std::lower_bound(cells.begin(), cells.end(), c - 1,
                                [](const CellRec& x, int32_t v) { return int32_t(x.col) < v; });
    }

    // Writes the cached points of a range: ptCount is the whole area's cell count, while only
    // filled cells get a <c:pt>, its idx counted row by row across the area.
    void Cache(std::string& out, const CellSource& src, bool numeric) {
        auto ws = src.sheet.lock();
        const Area& a = src.area;
        out += numeric ? "<c:numCache><c:formatCode>General</c:formatCode>" : "<c:strCache>";
        out += "<c:ptCount val=\"";
        AppendInt(out, a.Count());
        out += "\"/>";
        if (ws && ws->IsAttached()) {
            const CellStore& st = ws->Store();
            const auto& rows = st.Rows();
            for (size_t i = st.LowerRow(a.r1); i < rows.size() && rows[i].r <= a.r2; ++i) {
                const auto& cells = rows[i].cells;
                for (auto it = FirstAtOrAfter(cells, a.c1); it != cells.end(); ++it) {
                    const CellRec& x = *it;
                    int32_t c = x.col + 1;
                    if (c > a.c2) break;
                    if (x.kind == CellKind::Empty) continue;
                    // Row-major index inside the area: for B2:D3 (3 columns), the cell D3 has idx
                    // (3-2)*3 + (4-2) = 5.
                    int64_t idx = int64_t(rows[i].r - a.r1) * a.Columns() + (c - a.c1);
                    out += "<c:pt idx=\"";
                    AppendInt(out, idx);
                    out += "\"><c:v>";
                    if (numeric) {
                        AppendNumber(out, x.num);
                    } else {
                        // Text points are taken from GetText for the cell, not from its stored
                        // value.
                        AppendXmlText(out, ws->GetText(rows[i].r, c));
                    }
                    out += "</c:v></c:pt>";
                }
            }
        }
        out += numeric ? "</c:numCache>" : "</c:strCache>";
    }

    // Writes a reference element (c:tx, c:cat or c:val) with the range's formula and, when the
    // whole chart is small enough, its cache. forceText makes it a strRef without looking at the
    // cells.
    void Ref(std::string& out, const char* tag, const CellSource& src, bool forceText = false) {
        bool numeric = !forceText && Numeric(src);
        out += '<';
        out += tag;
        out += '>';
        out += numeric ? "<c:numRef><c:f>" : "<c:strRef><c:f>";
        AppendXmlText(out, src.Formula());
        out += "</c:f>";
        // The limit applies to the whole chart, so either every range carries a cache or none
        // does.
        if (CachedPoints() <= kMaxCachedPoints) Cache(out, src, numeric);
        out += numeric ? "</c:numRef>" : "</c:strRef>";
        out += "</";
        out += tag;
        out += '>';
    }

    // One <c:ser>: idx and order both equal the position in the chart, then name, look, markers,
    // categories and values in that order.
    void Series(std::string& out, size_t i, const ChartSeries& s) {
        out += "<c:ser><c:idx val=\"";
        AppendInt(out, int64_t(i));
        out += "\"/><c:order val=\"";
        AppendInt(out, int64_t(i));
        out += "\"/>";
        // The name is always a string reference, even over a numeric cell.
        if (s.name.set) Ref(out, "c:tx", s.name, true);
        // Every series says how it is drawn: a reader that does not take
        // the look from the theme would draw nothing.
        const char* colour = kSeriesColours[i % std::size(kSeriesColours)];
        // Surfaces get a solid fill with a thin dark grey edge; lines get a rounded stroke of
        // 22225 EMU in the series colour.
        if (Surface()) {
            out += "<c:spPr><a:solidFill><a:srgbClr val=\"";
            out += colour;
            out +=
                "\"/></a:solidFill><a:ln w=\"3175\"><a:solidFill><a:srgbClr val=\"404040\"/>"
                "</a:solidFill></a:ln></c:spPr>";
        } else {
            out += "<c:spPr><a:ln w=\"22225\" cap=\"rnd\"><a:solidFill><a:srgbClr val=\"";
            out += colour;
            out += "\"/></a:solidFill><a:round/></a:ln></c:spPr>";
        }
        if (!Surface()) {
            // Lines only: the format the line chart is made with.
            if (ch_.Format() == 1)
                out += "<c:marker><c:symbol val=\"auto\"/></c:marker>";
            else
                out += "<c:marker><c:symbol val=\"none\"/></c:marker>";
        }
        if (s.categories.set) Ref(out, "c:cat", s.categories);
        if (s.values.set) Ref(out, "c:val", s.values);
        // smooth is written for line series only.
        if (!Surface()) out += "<c:smooth val=\"0\"/>";
        out += "</c:ser>";
    }

    // Writes what all axes share: id, scaling, position, gridlines, title, number format, ticks,
    // line and the id of the crossing axis. value marks the value axis, the only one given manual
    // bounds, major gridlines and a number format.
    void AxisCommon(std::string& out, const Axis& ax, int id, const char* pos, int cross,
                    bool value) {
        out += "<c:axId val=\"";
        AppendInt(out, id);
        out += "\"/><c:scaling><c:orientation val=\"minMax\"/>";
        // Each bound is written only when it is not automatic.
        if (value && !ax.MaximumScaleIsAuto()) {
            out += "<c:max val=\"";
            AppendNumber(out, ax.MaximumScale());
            out += "\"/>";
        }
        if (value && !ax.MinimumScaleIsAuto()) {
            out += "<c:min val=\"";
            AppendNumber(out, ax.MinimumScale());
            out += "\"/>";
        }
        out += "</c:scaling><c:delete val=\"0\"/>";
        AppendVal(out, "c:axPos", pos);
        if (value)
            out +=
                "<c:majorGridlines><c:spPr><a:ln w=\"9525\"><a:solidFill><a:srgbClr "
                "val=\"BFBFBF\"/></a:solidFill></a:ln></c:spPr></c:majorGridlines>";
        if (ax.HasTitle() && !ax.TitleText().empty()) AppendRichTitle(out, ax.TitleText());
        if (value) out += "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>";
        out +=
            "<c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/>"
            "<c:tickLblPos val=\"nextTo\"/><c:spPr><a:ln w=\"9525\"><a:solidFill><a:srgbClr "
            "val=\"808080\"/></a:solidFill></a:ln></c:spPr><c:crossAx val=\"";
        AppendInt(out, cross);
        out += "\"/>";
    }

    // Where an axis meets the value axis: the value axis's crossing setting.
    void Crossing(std::string& out) {
        // The category and series axes take their crossing from the value axis's setting; any
        // value not listed falls back to autoZero.
        const Axis& val = ch_.Axes(xlValue);
        switch (val.Crosses()) {
            case xlAxisCrossesCustom:
                out += "<c:crossesAt val=\"";
                AppendNumber(out, val.CrossesAt());
                out += "\"/>";
                break;
            case xlAxisCrossesMaximum:
                out += "<c:crosses val=\"max\"/>";
                break;
            case xlAxisCrossesMinimum:
                out += "<c:crosses val=\"min\"/>";
                break;
            default:
                out += "<c:crosses val=\"autoZero\"/>";
        }
    }

    // Closes the chart-type element with the axis ids it uses, then writes the axes with fixed
    // ids: 1001 category at the bottom, 1002 value at the left, and for surfaces 1003 series.
    // Category and series axes cross 1002; the value axis crosses 1001.
    void Footer(std::string& out) {
        if (Surface()) {
            out +=
                "<c:bandFmts/><c:axId val=\"1001\"/><c:axId val=\"1002\"/><c:axId val=\"1003\"/>"
                "</c:surface3DChart>";
        } else {
            out +=
                "<c:marker val=\"1\"/><c:axId val=\"1001\"/><c:axId val=\"1002\"/></c:lineChart>";
        }
        out += "<c:catAx>";
        AxisCommon(out, ch_.Axes(xlCategory), 1001, "b", 1002, false);
        Crossing(out);
        out +=
            "<c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/>"
            "<c:noMultiLvlLbl val=\"0\"/></c:catAx><c:valAx>";
        AxisCommon(out, ch_.Axes(xlValue), 1002, "l", 1001, true);
        // The value axis always crosses at autoZero; crossBetween is midCat for surfaces and
        // between for lines.
        out += "<c:crosses val=\"autoZero\"/><c:crossBetween val=\"";
        out += Surface() ? "midCat" : "between";
        out += "\"/></c:valAx>";
        if (Surface()) {
            out += "<c:serAx>";
            AxisCommon(out, ch_.Axes(xlSeriesAxis), 1003, "b", 1002, false);
            Crossing(out);
            out += "</c:serAx>";
        }
        out += "</c:plotArea>";
        // A legend at the right is written only when the chart has one; blank cells show as gaps.
        if (ch_.HasLegend())
            out += "<c:legend><c:legendPos val=\"r\"/><c:overlay val=\"0\"/></c:legend>";
        out += "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>";
    }

    const Chart& ch_;
    int state_ = 0;
    size_t ser_ = 0;
    int64_t cachedPoints_ = -1;
};

// ---------------------------------------------------------------------------
// Small parts

void AppendColorElem(std::string& out, const char* tag, const Color& c) {
    // A colour of kind None writes nothing, so callers can pass optional colours without checking.
    if (c.kind == Color::None) return;
    out += '<';
    out += tag;
    char buf[64];
    switch (c.kind) {
        case Color::Auto:
            out += " auto=\"1\"";
            break;
        case Color::Indexed:
            std::snprintf(buf, sizeof buf, " indexed=\"%u\"", c.value);
            out += buf;
            break;
        case Color::Rgb:
            // RGB as eight uppercase hex digits: 0xFF0000 becomes 00FF0000.
            std::snprintf(buf, sizeof buf, " rgb=\"%08X\"", c.value);
            out += buf;
            break;
        case Color::Theme:
            std::snprintf(buf, sizeof buf, " theme=\"%u\"", c.value);
            out += buf;
            break;
        case Color::None:
            break;
    }
    // tint is written only when nonzero.
    if (c.tint != 0) {
        out += " tint=\"";
        AppendNumber(out, c.tint);
        out += '"';
    }
    out += "/>";
}

// Builds styles.xml whole. It assigns numFmt ids to every format code of the cell formats and
// named style bases, recording them in fmtIds for the xf entries, writes fonts, fills and borders
// by index, then the style bases, cell formats and cell styles, and finally the kept differential
// formats, table styles, colours and extensions or empty defaults.
std::string StylesXml(const StyleTable& st, const KeptPackage& kept,
                      std::map<std::string, int32_t>& fmtIds) {
    std::string out = kXmlDecl;
    out += "<styleSheet xmlns=\"";
    out += kNsMain;
    out += '"';
    out += kept.stylesRootAttrs;
    out += '>';
    // Number formats: custom codes get ids from 164 on.
    std::vector<std::pair<int32_t, std::string>> custom;
    int32_t next = 164;
    const size_t formats = st.FormatCount();
    // Cell formats first, then named bases: a code seen for the first time gets its builtin id or
    // the next custom one. Codes General, 0.0, 0.0, yyyy/m/d give 0, 164, the same 164, then 165.
    for (size_t i = 0; i < formats + st.namedBases.size(); ++i) {
        const std::string& code = i < formats ? st.Format(uint32_t(i)).numberFormat
                                              : st.namedBases[i - formats].numberFormat;
        if (fmtIds.count(code)) continue;
        int32_t id = BuiltinNumberFormatId(code);
        if (id < 0) {
            id = next++;
            custom.emplace_back(id, code);
        }
        fmtIds[code] = id;
    }
    if (!custom.empty()) {
        // numFmts is written only when some code is custom.
        out += "<numFmts count=\"" + std::to_string(custom.size()) + "\">";
        for (auto& [id, code] : custom) {
            out += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"";
            AppendXmlAttr(out, code);
            out += "\"/>";
        }
        out += "</numFmts>";
    }
    out += "<fonts count=\"" + std::to_string(st.FontCount()) + "\">";
    for (size_t i = 0; i < st.FontCount(); ++i) {
        const Font& f = st.GetFont(uint32_t(i));
        out += "<font>";
        if (f.bold) out += "<b/>";
        if (f.italic) out += "<i/>";
        if (f.strike) out += "<strike/>";
        if (f.outline) out += "<outline/>";
        if (f.shadow) out += "<shadow/>";
        // String-valued font settings are written as read, escaped.
        if (!f.underline.empty()) {
            out += "<u val=\"";
            AppendXmlAttr(out, f.underline);
            out += "\"/>";
        }
        if (!f.vertAlign.empty()) {
            out += "<vertAlign val=\"";
            AppendXmlAttr(out, f.vertAlign);
            out += "\"/>";
        }
        out += "<sz val=\"";
        AppendNumber(out, f.size);
        out += "\"/>";
        AppendColorElem(out, "color", f.color);
        out += "<name val=\"";
        AppendXmlAttr(out, f.name);
        out += "\"/>";
        // family and charset are left out when 0.
        if (f.family) out += "<family val=\"" + std::to_string(f.family) + "\"/>";
        if (f.charset) out += "<charset val=\"" + std::to_string(f.charset) + "\"/>";
        if (!f.scheme.empty()) {
            out += "<scheme val=\"";
            AppendXmlAttr(out, f.scheme);
            out += "\"/>";
        }
        out += "</font>";
    }
    out += "</fonts><fills count=\"" + std::to_string(st.FillCount()) + "\">";
    for (size_t i = 0; i < st.FillCount(); ++i) {
        const Fill& f = st.GetFill(uint32_t(i));
        // A gradient fill is stored as its inner XML and written inside <fill> as is.
        if (!f.gradient.empty()) {
            out += "<fill>" + f.gradient + "</fill>";
            continue;
        }
        out += "<fill><patternFill patternType=\"";
        AppendXmlAttr(out, f.pattern);
        out += '"';
        // Without colours the patternFill closes itself.
        if (f.fg.kind == Color::None && f.bg.kind == Color::None) {
            out += "/></fill>";
            continue;
        }
        out += '>';
        AppendColorElem(out, "fgColor", f.fg);
        AppendColorElem(out, "bgColor", f.bg);
        out += "</patternFill></fill>";
    }
    out += "</fills><borders count=\"" + std::to_string(st.BorderCount()) + "\">";
    for (size_t i = 0; i < st.BorderCount(); ++i) {
        const Border& b = st.GetBorder(uint32_t(i));
        out += "<border";
        if (b.diagonalUp) out += " diagonalUp=\"1\"";
        if (b.diagonalDown) out += " diagonalDown=\"1\"";
        out += '>';
        // A side without a style is written empty, as <left/>; a styled side with no colour or an
        // automatic one gets indexed colour 64.
        auto side = [&](const char* tag, const BorderSide& s) {
            out += '<';
            out += tag;
            if (s.style.empty()) {
                out += "/>";
                return;
            }
            out += " style=\"";
            AppendXmlAttr(out, s.style);
            out += "\">";
            Color c = s.color;
            if (c.kind == Color::None || c.kind == Color::Auto) c = Color{Color::Indexed, 64, 0};
            AppendColorElem(out, "color", c);
            out += "</";
            out += tag;
            out += '>';
        };
        side("left", b.left);
        side("right", b.right);
        side("top", b.top);
        side("bottom", b.bottom);
        side("diagonal", b.diagonal);
        out += "</border>";
    }
    // One format; xfId: the named style it is based on (none for a style's own).
    auto xf = [&](const CellFormat& f, const uint32_t* xfId) {
        // fmtIds holds every code met in the loop above, so this lookup finds an id; id 0 is
        // General.
        int32_t nid = fmtIds[f.numberFormat];
        out += "<xf numFmtId=\"" + std::to_string(nid) + "\" fontId=\"" + std::to_string(f.font) +
               "\" fillId=\"" + std::to_string(f.fill) + "\" borderId=\"" +
               std::to_string(f.border) + '"';
        if (xfId) out += " xfId=\"" + std::to_string(*xfId) + '"';
        // The apply flags follow nonzero indexes: number format, font, fill and border 0 count as
        // not applied.
        if (nid) out += " applyNumberFormat=\"1\"";
        if (f.font) out += " applyFont=\"1\"";
        if (f.fill) out += " applyFill=\"1\"";
        if (f.border) out += " applyBorder=\"1\"";
        const Alignment& a = f.align;
        // Alignment is written when any field is set; protection when the format is unlocked or
        // hidden.
        bool align = !a.horizontal.empty() || !a.vertical.empty() || a.textRotation || a.wrapText ||
                     a.indent || a.shrinkToFit;
        bool protect = !f.locked || f.hidden;
        if (align) out += " applyAlignment=\"1\"";
        if (protect) out += " applyProtection=\"1\"";
        // With neither, the xf closes itself.
        if (!align && !protect) {
            out += "/>";
            return;
        }
        out += '>';
        if (align) {
            out += "<alignment";
            if (!a.horizontal.empty()) out += " horizontal=\"" + a.horizontal + "\"";
            if (!a.vertical.empty()) out += " vertical=\"" + a.vertical + "\"";
            if (a.textRotation) out += " textRotation=\"" + std::to_string(a.textRotation) + "\"";
            if (a.wrapText) out += " wrapText=\"1\"";
            if (a.indent) out += " indent=\"" + std::to_string(a.indent) + "\"";
            if (a.shrinkToFit) out += " shrinkToFit=\"1\"";
            out += "/>";
        }
        if (protect) {
            out += "<protection";
            if (!f.locked) out += " locked=\"0\"";
            if (f.hidden) out += " hidden=\"1\"";
            out += "/>";
        }
        out += "</xf>";
    };
    // Named style bases, when the book has any, become cellStyleXfs with their namedStylesXml;
    // otherwise one plain base xf and a single cell style pointing at it are written.
    const bool named = !st.namedBases.empty();
    out += "</borders><cellStyleXfs count=\"" + std::to_string(named ? st.namedBases.size() : 1) +
           "\">";
    if (named) {
        for (const CellFormat& f : st.namedBases)
            xf(f, nullptr);
    } else {
        out += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
    }
    out += "</cellStyleXfs><cellXfs count=\"" + std::to_string(st.FormatCount()) + "\">";
    for (size_t i = 0; i < st.FormatCount(); ++i) {
        const CellFormat& f = st.Format(uint32_t(i));
        // An xfId pointing past the named bases falls back to 0.
        const uint32_t xfId = f.xfId < st.namedBases.size() ? f.xfId : 0;
        xf(f, &xfId);
    }
    out += "</cellXfs>";
    out += named ? st.namedStylesXml
                 : "<cellStyles count=\"1\"><cellStyle name=\"標準\" xfId=\"0\" builtinId=\"0\"/>"
                   "</cellStyles>";
    // Kept as read: differential formats (0), table styles (1), colours (2), extensions (3).
    auto keptOf = [&](int32_t place) {
        bool any = false;
        for (const auto& [p, xml] : kept.styleElements)
            if (p == place) {
                out += xml;
                any = true;
            }
        return any;
    };
    // Kept elements at places 0 to 3 go back in that order; differential formats and table styles
    // get empty lists when none were kept, colours and extensions nothing.
    if (!keptOf(0)) out += "<dxfs count=\"0\"/>";
    if (!keptOf(1)) out += "<tableStyles count=\"0\"/>";
    keptOf(2);
    keptOf(3);
    out += "</styleSheet>";
    return out;
}

// The Office theme: the colours and line and fill styles charts draw with
// where a series does not give its own (LibreOffice draws nothing without it).
std::string ThemeXml() {
    // Builds a fixed theme part; only its name and relationship depend on the workbook.
    std::string out = kXmlDecl;
    out += "<a:theme xmlns:a=\"";
    out += kNsDrawing;
    out += "\" name=\"Office Theme\"><a:themeElements><a:clrScheme name=\"Office\">";
    out +=
        "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
        "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>";
    // The six accent colours equal the first six entries of kSeriesColours, so series and theme
    // agree.
    const char* colours[][2] = {{"dk2", "1F497D"},     {"lt2", "EEECE1"},     {"accent1", "4F81BD"},
                                {"accent2", "C0504D"}, {"accent3", "9BBB59"}, {"accent4", "8064A2"},
                                {"accent5", "4BACC6"}, {"accent6", "F79646"}, {"hlink", "0000FF"},
                                {"folHlink", "800080"}};
    for (auto& c : colours) {
        out += "<a:";
        out += c[0];
        out += "><a:srgbClr val=\"";
        out += c[1];
        out += "\"/></a:";
        out += c[0];
        out += '>';
    }
    out += "</a:clrScheme><a:fontScheme name=\"Office\">";
    for (const char* f : {"majorFont", "minorFont"}) {
        out += "<a:";
        out += f;
        out += "><a:latin typeface=\"";
        // f[1] tells the two apart: 'a' in majorFont picks Cambria, 'i' in minorFont Calibri.
        out += f[1] == 'a' ? "Cambria" : "Calibri";
        out +=
            "\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/><a:font script=\"Jpan\" typeface=\"ＭＳ "
            "Ｐゴシック\"/></a:";
        out += f;
        out += '>';
    }
    // Three fill, line and background styles and three empty effect styles, each in terms of
    // phClr.
    out +=
        "</a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>"
        "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
        "<a:solidFill><a:schemeClr val=\"phClr\"><a:tint "
        "val=\"50000\"/></a:schemeClr></a:solidFill>"
        "<a:solidFill><a:schemeClr val=\"phClr\"><a:shade "
        "val=\"80000\"/></a:schemeClr></a:solidFill>"
        "</a:fillStyleLst><a:lnStyleLst>"
        "<a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr "
        "val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>"
        "<a:ln w=\"25400\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr "
        "val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>"
        "<a:ln w=\"38100\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr "
        "val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>"
        "</a:lnStyleLst><a:effectStyleLst>"
        "<a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle>"
        "<a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>"
        "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
        "<a:solidFill><a:schemeClr val=\"phClr\"><a:tint "
        "val=\"95000\"/></a:schemeClr></a:solidFill>"
        "<a:solidFill><a:schemeClr val=\"phClr\"><a:shade "
        "val=\"90000\"/></a:schemeClr></a:solidFill>"
        "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/>"
        "<a:extraClrSchemeLst/></a:theme>";
    return out;
}

// A chart sheet only hosts a drawing; rId1 here must match the relationship WriteXlsx writes in
// this sheet's own .rels part.
std::string ChartsheetXml(bool selected) {
    std::string out = kXmlDecl;
    out += "<chartsheet xmlns=\"";
    out += kNsMain;
    out += "\" xmlns:r=\"";
    out += kNsRel;
    out += "\"><sheetPr/><sheetViews><sheetView ";
    if (selected) out += "tabSelected=\"1\" ";
    out +=
        "zoomScale=\"100\" workbookViewId=\"0\" zoomToFit=\"1\"/></sheetViews>"
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/><drawing r:id=\"rId1\"/></chartsheet>";
    return out;
}

// One absolute anchor of fixed size whose graphic frame points at rId1, the chart named in the
// drawing's .rels.
std::string DrawingXml() {
    std::string out = kXmlDecl;
    out += "<xdr:wsDr xmlns:xdr=\"";
    out += kNsSsDrawing;
    out += "\" xmlns:a=\"";
    out += kNsDrawing;
    out +=
        "\"><xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"9309100\" cy=\"6072188\"/>"
        "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" name=\"Chart 1\"/>"
        "<xdr:cNvGraphicFramePr><a:graphicFrameLocks noGrp=\"1\"/></xdr:cNvGraphicFramePr>"
        "</xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
        "</xdr:xfrm><a:graphic><a:graphicData uri=\"";
    out += kNsChart;
    out += "\"><c:chart xmlns:c=\"";
    out += kNsChart;
    out += "\" xmlns:r=\"";
    out += kNsRel;
    out +=
        "\" r:id=\"rId1\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/>"
        "</xdr:absoluteAnchor></xdr:wsDr>";
    return out;
}

// Owns the zip_t for one save. Parts are added in order with their sizes measured up front, all
// compression happens in Close, and if anything throws before Close the destructor discards the
// archive unwritten.
class ZipWriter {
  public:
    explicit ZipWriter(const std::string& path) : path_(path) {
        int err = 0;
        // ZIP_TRUNCATE starts from an empty archive even when the path exists.
        z_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!z_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            // A failure to open turns libzip's code into its message and throws kErrXlSave with
            // the path.
            throw OrvError(kErrXlSave, "ブックを \"" + path + "\" に保存できません: " + msg);
        }
    }
    ~ZipWriter() {
        if (z_) zip_discard(z_);
    }

    void AddString(const std::string& name, std::string content) {
        Add(name, std::make_unique<StringGenerator>(std::move(content)));
    }

    // Runs the generator once only to count its bytes, then registers a source that runs it again
    // when libzip writes, so a part is never held whole in memory.
    void Add(const std::string& name, std::unique_ptr<Generator> gen) {
        // The dry run gives the size for the headers.
        uint64_t size = 0;
        std::string piece;
        gen->Reset();
        for (;;) {
            piece.clear();
            StopSignals::Check();
            if (!gen->Next(piece)) break;
            size += piece.size();
        }
        // After zip_source_function succeeds, libzip frees this through ZIP_SOURCE_FREE; sources_
        // keeps the pointer for the error text in Close.
        auto* src = new GenSource;
        src->gen = std::move(gen);
        src->size = size;
        zip_error_init(&src->error);
        sources_.push_back(src);
        zip_source_t* zs = zip_source_function(z_, GenCallback, src);
        // Source creation failed, so libzip does not own src yet and it is freed here.
        if (!zs) {
            sources_.pop_back();
            zip_error_fini(&src->error);
            delete src;
            Fail();
        }
        zip_int64_t idx = zip_file_add(z_, name.c_str(), zs, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // zip_file_add did not take the source, so it is released here.
            zip_source_free(zs);
            Fail();
        }
        // Deflate at level 6 for every part.
        zip_set_file_compression(z_, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6);
    }

    void Close() {
        // zip_close reads every source and writes the archive; the generators' second runs and any
        // of their exceptions happen inside it.
        if (zip_close(z_) != 0) {
            StopSignals::Check();  // libzip has removed its work file
            std::string msg = zip_strerror(z_);
            // A generator's own message replaces libzip's; the last such message wins.
            for (GenSource* s : sources_)
                if (!s->failure.empty()) msg = s->failure;
            Fail(msg);
        }
        // Closed, so the destructor must not discard it.
        z_ = nullptr;
    }

  private:
    // With no message, libzip's current error text for the archive is used.
    [[noreturn]] void Fail(std::string msg = {}) {
        if (msg.empty()) msg = zip_strerror(z_);
        throw OrvError(kErrXlSave, "ブックを \"" + path_ + "\" に保存できません: " + msg);
    }

    std::string path_;
    zip_t* z_ = nullptr;
    std::vector<GenSource*> sources_;  // owned by libzip once added
};

}  // namespace

// Names and ids of the parts written anew, chosen around those kept from the
// file the workbook was read from.
class PartNames {
  public:
    // Every name in the kept package is taken, compared in lower case, so new names never collide
    // with kept parts, even by case.
    explicit PartNames(const KeptPackage& kept) {
        for (const auto& p : kept.parts)
            taken_.insert(Lower(p.name));
    }
    // stem + the first free number + tail ("xl/charts/chart" 3 ".xml").
    std::string Next(const std::string& stem, const std::string& tail) {
        // The counter per stem persists, so the next call continues from the last number: with
        // sheet1.xml and Sheet2.xml kept, the first new sheet is sheet3.xml and the next
        // sheet4.xml.
        for (int32_t& k = counters_[stem];;) {
            std::string name = stem + std::to_string(++k) + tail;
            if (taken_.insert(Lower(name)).second) return name;
        }
    }
    // ASCII lower case only; other bytes stay as they are.
    static std::string Lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }

  private:
    std::unordered_set<std::string> taken_;
    std::map<std::string, int32_t> counters_;
};

// Relationship ids: the kept ones stay, new ones take free numbers.
class RelIds {
  public:
    // Kept relationship ids are reserved so new ones skip them.
    explicit RelIds(const std::vector<KeptRel>& kept) {
        for (const auto& r : kept)
            taken_.insert(r.id);
    }
    // With rId1 and rId3 kept, successive calls give rId2, rId4, rId5.
    std::string Next() {
        for (;;) {
            std::string id = "rId" + std::to_string(++n_);
            if (taken_.insert(id).second) return id;
        }
    }

  private:
    std::unordered_set<std::string> taken_;
    int32_t n_ = 0;
};

// A relationship created in this save; RelsPart writes its fields unescaped, so they hold fixed
// types and generated targets only.
struct NewRel {
    std::string id, type, target;
};

// A relationships part: new relationships and kept ones (a kept target is
// written as read when the part it hangs from keeps its folder, else from
// the package root).
std::string RelsPart(const std::vector<NewRel>& rels, const std::vector<KeptRel>& kept = {},
                     bool sameFolder = true) {
    std::string out = kXmlDecl;
    out += "<Relationships xmlns=\"";
    out += kNsPkgRel;
    out += "\">";
    // New relationships come first, then kept ones.
    for (const auto& r : rels)
        out += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target +
               "\"/>";
    for (const auto& r : kept) {
        out += "<Relationship Id=\"";
        AppendXmlAttr(out, r.id);
        out += "\" Type=\"";
        AppendXmlAttr(out, r.type);
        out += "\" Target=\"";
        // When the owning part changed folder, a kept internal target is made absolute: a target
        // a/b.xml is written /a/b.xml. External targets always stay as read.
        AppendXmlAttr(out, r.external || sameFolder ? r.rawTarget : "/" + r.target);
        out += '"';
        if (r.external) out += " TargetMode=\"External\"";
        out += "/>";
    }
    out += "</Relationships>";
    return out;
}

// Folder of a part name with its trailing slash: xl/worksheets/sheet1.xml gives xl/worksheets/,
// and a name without a slash gives an empty string.
std::string DirOf(const std::string& part) {
    size_t slash = part.find_last_of('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Saves wb to path. It prepares the shared context, builds content types and the workbook part
// while creating a part, relationship and content type per sheet, then adds the fixed parts, the
// generated parts, shared strings and the kept parts to the archive and closes it.
void WriteXlsx(Workbook& wb, const std::string& path) {
    const KeptPackage& kept = wb.Kept();
    PartNames names(kept);
    WriteContext ctx;
    ctx.wb = &wb;
    // Date formats are classified only for a 1904 book; otherwise the vector stays empty and no
    // value is shifted.
    if (kept.date1904) {
        ctx.dateFormat1904.resize(wb.Styles().FormatCount());
        for (size_t i = 0; i < ctx.dateFormat1904.size(); ++i) {
            const FormatKind k = ClassifyFormat(wb.Styles().Format(uint32_t(i)).numberFormat);
            ctx.dateFormat1904[i] =
                k == FormatKind::Date || k == FormatKind::DateTime || k == FormatKind::Time;
        }
    }
    // Shared strings in order of first use, unused pool entries left out.
    ctx.stringRemap.assign(wb.Strings().Size(), -1);
    // Walks worksheets, rows and cells in order, so shared strings are numbered by first use;
    // formula results are written inline and take no entry. Constant cells using pool entries 7,
    // 2, 7 give remap 7 to 0 and 2 to 1, usedStrings [7, 2] and stringRefs 3.
    for (const auto& sh : wb.AllSheets()) {
        if (sh->Type() != xlWorksheet) continue;
        const auto& ws = static_cast<const Worksheet&>(*sh);
        for (const RowRec& row : ws.Store().Rows()) {
            for (const CellRec& x : row.cells) {
                if (x.kind != CellKind::String || (x.flags & kCellHasFormula)) continue;
                int32_t& m = ctx.stringRemap[x.idx];
                if (m < 0) {
                    m = int32_t(ctx.usedStrings.size());
                    ctx.usedStrings.push_back(x.idx);
                }
                ++ctx.stringRefs;
            }
        }
    }

    // Parts in package order: content types and relationships first.
    std::vector<std::pair<std::string, std::unique_ptr<Generator>>> parts;
    auto addString = [&](const std::string& name, std::string content) {
        parts.emplace_back(name, std::make_unique<StringGenerator>(std::move(content)));
    };
    // Content types: the rels and xml defaults, then kept defaults, then overrides; more overrides
    // are added as sheets and the theme get names, and the part is closed only after that.
    std::string types = kXmlDecl;
    types +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
        "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const auto& [ext, type] : kept.defaults) {
        types += "<Default Extension=\"";
        AppendXmlAttr(types, ext);
        types += "\" ContentType=\"";
        AppendXmlAttr(types, type);
        types += "\"/>";
    }
    auto override = [&](const std::string& name, const std::string& type) {
        types += "<Override PartName=\"/";
        AppendXmlAttr(types, name);
        types += "\" ContentType=\"";
        AppendXmlAttr(types, type);
        types += "\"/>";
    };
    // The workbook keeps the content type it was read with, if any.
    override("xl/workbook.xml",
             kept.bookContentType.empty()
                 ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
                 : kept.bookContentType);
    override("xl/styles.xml",
             "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    override("xl/sharedStrings.xml",
             "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
    // Kept parts that have a content type keep their override.
    for (const auto& p : kept.parts)
        if (!p.contentType.empty()) override(p.name, p.contentType);

    // Workbook children as (place, xml): kept ones copied first, new ones appended, then a stable
    // sort by place, so at an equal place a kept element precedes a new one.
    std::vector<std::pair<int32_t, std::string>> bookElements(kept.bookElements);
    std::string views =
        "<bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"16000\" "
        "windowHeight=\"10000\"";
    auto active = wb.ActiveSheet();
    int32_t activeIdx = 0;
    // The active sheet's position; 0 when it is first or not found, and activeTab is omitted for
    // 0.
    for (size_t i = 0; i < wb.AllSheets().size(); ++i)
        if (wb.AllSheets()[i] == active) activeIdx = int32_t(i);
    if (activeIdx) views += " activeTab=\"" + std::to_string(activeIdx) + "\"";
    if (wb.WindowState() == xlMinimized) views += " minimized=\"1\"";
    views += "/></bookViews>";
    // workbookPr goes at place 2, with date1904 when needed and any kept attributes.
    bookElements.emplace_back(2, std::string("<workbookPr") +
                                     (kept.date1904 ? " date1904=\"1\"" : "") +
                                     kept.workbookPrAttrs + "/>");
    bookElements.emplace_back(4, views);

    RelIds bookIds(kept.bookRels);
    std::vector<NewRel> bookRels;
    std::string sheetsXml = "<sheets>";
    int32_t nCh = 0;
    bool anyFormula = false;
    for (size_t i = 0; i < wb.AllSheets().size(); ++i) {
        const auto& sh = wb.AllSheets()[i];
        bool selected = int32_t(i) == activeIdx;
        // Every sheet gets a relationship id whatever its kind; kept book relationship ids are
        // skipped.
        std::string target, id = bookIds.Next();
        if (sh->Type() == xlWorksheet) {
            const auto& ws = static_cast<const Worksheet&>(*sh);
            // Any worksheet with formulas makes the book recalculate on load, below.
            anyFormula = anyFormula || !ws.Formulas().empty();
            std::string part = names.Next("xl/worksheets/sheet", ".xml");
            // Targets are relative to xl/, where the workbook part is written: substr(3) drops
            // "xl/".
            target = part.substr(3);
            bookRels.push_back({id, kRelWorksheet, target});
            override(part,
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
            parts.emplace_back(part, std::make_unique<SheetGenerator>(ctx, ws, selected));
            // A worksheet's kept relationships get a .rels beside the new part; their targets stay
            // relative only if the sheet keeps its folder.
            if (const KeptSheetXml* k = ws.Kept(); k && !k->rels.empty()) {
                std::string base = part.substr(part.find_last_of('/') + 1);
                addString(DirOf(part) + "_rels/" + base + ".rels",
                          RelsPart({}, k->rels, DirOf(k->part) == DirOf(part)));
            }
        } else {
            const auto& ch = static_cast<const Chart&>(*sh);
            ++nCh;
            std::string part = names.Next("xl/chartsheets/sheet", ".xml");
            std::string drawing = names.Next("xl/drawings/drawing", ".xml");
            std::string chart = names.Next("xl/charts/chart", ".xml");
            target = part.substr(3);
            bookRels.push_back({id, kRelChartsheet, target});
            override(part,
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml");
            override(drawing, "application/vnd.openxmlformats-officedocument.drawing+xml");
            override(chart, "application/vnd.openxmlformats-officedocument.drawingml.chart+xml");
            // The .rels of a part: xl/charts/chart1.xml gives xl/charts/_rels/chart1.xml.rels.
            auto relsOf = [](const std::string& p) {
                return DirOf(p) + "_rels/" + p.substr(p.find_last_of('/') + 1) + ".rels";
            };
            addString(part, ChartsheetXml(selected));
            addString(relsOf(part),
                      RelsPart({{"rId1", kRelDrawing, "../drawings/" + drawing.substr(12)}}));
            addString(drawing, DrawingXml());
            addString(relsOf(drawing),
                      RelsPart({{"rId1", kRelChart, "../charts/" + chart.substr(10)}}));
            if (!ch.keptXml.empty()) {
                // Charts are written in the folder they are read from, so the
                // relationships' targets hold.
                addString(chart, ch.keptXml);
                if (!ch.keptRelsXml.empty()) addString(relsOf(chart), ch.keptRelsXml);
            } else if (ch.Gallery() != 0) {
                // A chart set up in this session streams through ChartGenerator.
                parts.emplace_back(chart, std::make_unique<ChartGenerator>(ch));
            } else {
                // A chart sheet that was never given a chart: an empty line chart.
                Chart empty;
                // Gallery 0 means no chart was set: a line chart with format 2 and no series is
                // generated here at once into a string.
                empty.SetGallery(xlLine, 2);
                ChartGenerator g(empty);
                std::string xml;
                // Starts from state 0 without Reset and loops until Next returns false.
                while (g.Next(xml)) {
                }
                addString(chart, xml);
            }
        }
        sheetsXml += "<sheet name=\"";
        AppendXmlAttr(sheetsXml, sh->Name());
        // sheetId is the 1-based position; kept sheet attributes follow and must start with a
        // space.
        sheetsXml += "\" sheetId=\"" + std::to_string(i + 1) + "\"" + sh->keptSheetAttrs +
                     " r:id=\"" + id + "\"/>";
    }
    sheetsXml += "</sheets>";
    bookElements.emplace_back(5, sheetsXml);
    // Defined names; one local to a sheet follows the sheet, or goes with it.
    std::string definedNames;
    // Global names are kept as read. A local name is dropped when its sheet is gone, detached, in
    // another workbook, or its XML fails to parse; otherwise localSheetId becomes the sheet's
    // current 0-based index, so the name follows a moved sheet.
    for (const auto& n : kept.names) {
        if (!n.local) {
            definedNames += n.xml;
            continue;
        }
        auto sheet = n.sheet.lock();
        if (!sheet || !sheet->IsAttached() || &sheet->Parent() != &wb) continue;
        pugi::xml_document doc;
        if (!doc.load_buffer(n.xml.data(), n.xml.size())) continue;
        doc.document_element().attribute("localSheetId").set_value(sheet->Index() - 1);
        struct Writer : pugi::xml_writer {
            std::string* out;
            void write(const void* data, size_t size) override {
                out->append(static_cast<const char*>(data), size);
            }
        } w;
        w.out = &definedNames;
        doc.document_element().print(w, "", pugi::format_raw, pugi::encoding_utf8);
    }
    if (!definedNames.empty())
        bookElements.emplace_back(8, "<definedNames>" + definedNames + "</definedNames>");
    // Formulas kept from an opened file are recalculated when the file is next opened.
    if (anyFormula) bookElements.emplace_back(9, "<calcPr fullCalcOnLoad=\"1\"/>");
    // Places written here: 2 workbookPr, 4 bookViews, 5 sheets, 8 definedNames, 9 calcPr.
    std::stable_sort(bookElements.begin(), bookElements.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string book = kXmlDecl;
    book += "<workbook xmlns=\"";
    book += kNsMain;
    book += "\" xmlns:r=\"";
    book += kNsRel;
    book += '"';
    book += kept.bookRootAttrs;
    book += '>';
    for (const auto& e : bookElements)
        book += e.second;
    book += "</workbook>";

    // Styles and shared strings take ids after all sheet ids.
    bookRels.push_back({bookIds.Next(), kRelStyles, "styles.xml"});
    bookRels.push_back({bookIds.Next(), kRelSharedStrings, "sharedStrings.xml"});
    // Charts draw their lines and fills from the theme: one is always there.
    bool hasTheme = false;
    // A kept theme relationship keeps its theme part; otherwise a theme is generated under a free
    // name.
    for (const auto& r : kept.bookRels)
        hasTheme = hasTheme || r.type == kRelTheme;
    if (!hasTheme) {
        std::string theme = names.Next("xl/theme/theme", ".xml");
        bookRels.push_back({bookIds.Next(), kRelTheme, theme.substr(3)});
        override(theme, "application/vnd.openxmlformats-officedocument.theme+xml");
        addString(theme, ThemeXml());
    }
    types += "</Types>";

    RelIds packageIds(kept.packageRels);
    std::map<std::string, int32_t> fmtIds;
    // From here on, anything thrown leaves the archive to ZipWriter's destructor.
    ZipWriter z(path);
    // Entries go in this order: content types, root relationships, workbook, its relationships,
    // styles, then sheets, chart parts and theme, shared strings, and kept parts.
    z.AddString("[Content_Types].xml", types);
    z.AddString(
        "_rels/.rels",
        RelsPart({{packageIds.Next(), kRelOfficeDocument, "xl/workbook.xml"}}, kept.packageRels));
    z.AddString("xl/workbook.xml", book);
    z.AddString("xl/_rels/workbook.xml.rels",
                RelsPart(bookRels, kept.bookRels, DirOf(kept.bookPart) == "xl/"));
    // fmtIds is filled here for StylesXml's own use; nothing later reads it.
    z.AddString("xl/styles.xml", StylesXml(wb.Styles(), kept, fmtIds));
    for (auto& [name, gen] : parts)
        z.Add(name, std::move(gen));
    // Shared strings are the last new part; ctx must stay valid until Close below, which holds
    // since it is a local of this function.
    z.Add("xl/sharedStrings.xml", std::make_unique<SharedStringsGenerator>(ctx));
    // Kept parts are copied as stored.
    for (const auto& p : kept.parts)
        z.AddString(p.name, p.data);
    // Every streamed generator runs its second pass here.
    z.Close();
}

}  // namespace orv::xl
