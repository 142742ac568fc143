// Writes a workbook as an .xlsx package. Sheet, shared-string and chart parts
// are generated while libzip compresses them, a row or a series at a time, so
// a large sheet never exists as one string or one XML tree.
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>

#include "NumberFormat.h"
#include "Workbook.h"
#include "XlsxCommon.h"
#include "XmlText.h"

namespace orv::xl {

namespace ooxml {

namespace {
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

const char* BuiltinNumberFormat(int32_t id) {
    for (const auto& f : kStable)
        if (f.id == id) return f.code;
    for (const auto& f : kLocal)
        if (f.id == id) return f.code;
    return nullptr;
}

int32_t BuiltinNumberFormatId(const std::string& code) {
    for (const auto& f : kStable)
        if (code == f.code) return f.id;
    return -1;
}

}  // namespace ooxml

namespace {

using namespace ooxml;

const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Produces a part piece by piece. Next appends the next piece to out and
// returns false once nothing is left.
class Generator {
  public:
    virtual ~Generator() = default;
    virtual void Reset() = 0;
    virtual bool Next(std::string& out) = 0;
};

class StringGenerator : public Generator {
  public:
    explicit StringGenerator(std::string s) : s_(std::move(s)) {}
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
    std::unique_ptr<Generator> gen;
    std::string buf;
    size_t pos = 0;
    bool ended = false;
    uint64_t size = 0;
    zip_error_t error;
    std::string failure;  // an exception from the generator, reported after zip_close
};

zip_int64_t GenCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<GenSource*>(ud);
    try {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                s->gen->Reset();
                s->buf.clear();
                s->pos = 0;
                s->ended = false;
                return 0;
            case ZIP_SOURCE_READ: {
                size_t done = 0;
                char* dst = static_cast<char*>(data);
                while (done < len) {
                    if (s->pos == s->buf.size()) {
                        if (s->ended) break;
                        s->buf.clear();
                        s->pos = 0;
                        if (!s->gen->Next(s->buf)) {
                            s->ended = true;
                            continue;
                        }
                    }
                    size_t n = std::min<size_t>(len - done, s->buf.size() - s->pos);
                    std::memcpy(dst + done, s->buf.data() + s->pos, n);
                    s->pos += n;
                    done += n;
                }
                return zip_int64_t(done);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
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
                delete s;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    } catch (const std::exception& e) {
        s->failure = e.what();
        zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Cells

void AppendNumber(std::string& out, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

void AppendInt(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

void AppendCellRef(std::string& out, int32_t row, int32_t col) {
    char buf[16];
    int n = 0;
    char tmp[4];
    int k = 0;
    for (int32_t c = col; c > 0; c = (c - 1) / 26)
        tmp[k++] = char('A' + (c - 1) % 26);
    while (k > 0)
        buf[n++] = tmp[--k];
    auto r = std::to_chars(buf + n, buf + sizeof buf, row);
    out.append(buf, size_t(r.ptr - buf));
}

struct WriteContext {
    Workbook* wb = nullptr;
    std::vector<int32_t> stringRemap;   // pool index -> shared string index
    std::vector<uint32_t> usedStrings;  // shared string order: pool indexes
    uint64_t stringRefs = 0;
};

class SheetGenerator : public Generator {
  public:
    SheetGenerator(const WriteContext& ctx, const Worksheet& ws, bool selected)
        : ctx_(ctx), ws_(ws), selected_(selected) {}

    void Reset() override {
        state_ = 0;
        row_ = 0;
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
            while (row_ < rows.size() && out.size() - start < 65536)
                Row(out, rows[row_++]);
            if (row_ >= rows.size()) state_ = 2;
            return true;
        }
        if (state_ == 2) {
            out +=
                "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
                "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
            state_ = 3;
            return true;
        }
        return false;
    }

  private:
    void Header(std::string& out) {
        out += kXmlDecl;
        out += "<worksheet xmlns=\"";
        out += kNsMain;
        out += "\" xmlns:r=\"";
        out += kNsRel;
        out += "\"><dimension ref=\"";
        Area used;
        out += ws_.Store().UsedArea(used) ? AreaAddress(used, false) : std::string("A1");
        out += "\"/><sheetViews><sheetView ";
        if (selected_) out += "tabSelected=\"1\" ";
        out += "workbookViewId=\"0\"><selection activeCell=\"";
        std::string active = CellAddress(ws_.ActiveRow(), ws_.ActiveColumn());
        out += active;
        out += "\" sqref=\"";
        out += active;
        out += "\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"13.5\"/>";
        const auto& cols = ws_.ColumnInfos();
        bool any = false;
        for (const auto& [c, ci] : cols) {
            if (ci.width <= 0 && !ci.hidden && ci.style == 0) continue;
            if (!any) out += "<cols>";
            any = true;
            out += "<col min=\"";
            AppendInt(out, c);
            out += "\" max=\"";
            AppendInt(out, c);
            out += "\" width=\"";
            AppendNumber(out, ci.width > 0 ? ci.width : 8.38);
            out += '"';
            if (ci.style) {
                out += " style=\"";
                AppendInt(out, ci.style);
                out += '"';
            }
            if (ci.hidden) out += " hidden=\"1\"";
            if (ci.customWidth && ci.width > 0) out += " customWidth=\"1\"";
            out += "/>";
        }
        if (any) out += "</cols>";
        out += "<sheetData>";
    }

    void Row(std::string& out, const RowRec& row) {
        if (row.cells.empty()) return;
        out += "<row r=\"";
        AppendInt(out, row.r);
        out += "\">";
        for (const CellRec& x : row.cells)
            Cell(out, row.r, x);
        out += "</row>";
    }

    void Cell(std::string& out, int32_t r, const CellRec& x) {
        const Formula* f = nullptr;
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
                out += f ? " t=\"str\">" : " t=\"s\">";
                break;
            case CellKind::Bool:
                out += " t=\"b\">";
                break;
            case CellKind::Error:
                out += " t=\"e\">";
                break;
        }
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
                AppendNumber(out, x.num);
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
                out += x.idx ? "<v>1</v>" : "<v>0</v>";
                break;
            case CellKind::Error:
                out += "<v>";
                out += ErrorTexts().at(x.idx);
                out += "</v>";
                break;
        }
        out += "</c>";
    }

    const WriteContext& ctx_;
    const Worksheet& ws_;
    bool selected_;
    int state_ = 0;
    size_t row_ = 0;
};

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
                const std::string& s = ctx_.wb->Strings().Get(ctx_.usedStrings[i_++]);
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
    out +=
        "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:t>";
    AppendXmlText(out, text);
    out += "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>";
}

void AppendVal(std::string& out, const char* tag, const std::string& v) {
    out += '<';
    out += tag;
    out += " val=\"";
    out += v;
    out += "\"/>";
}

class ChartGenerator : public Generator {
  public:
    explicit ChartGenerator(const Chart& ch) : ch_(ch) {}

    // A chart over more points than this carries only its cell references:
    // the programs that open it take the values from the sheet, and a cache
    // repeating the whole block (the categories once per series) would make
    // the file several times larger and slower to write. The cache is
    // optional in the format.
    static constexpr int64_t kMaxCachedPoints = 100'000;
    int64_t CachedPoints() {
        if (cachedPoints_ < 0) {
            cachedPoints_ = 0;
            for (const ChartSeries& s : ch_.Series())
                for (const CellSource* src : {&s.name, &s.categories, &s.values})
                    if (src->set) cachedPoints_ += src->area.Count();
        }
        return cachedPoints_;
    }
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
        if (ch_.HasTitle() && !ch_.TitleText().empty()) {
            AppendRichTitle(out, ch_.TitleText());
            out += "<c:autoTitleDeleted val=\"0\"/>";
        } else {
            out += "<c:autoTitleDeleted val=\"1\"/>";
        }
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
            out += "<c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>";
        }
    }

    // Values of a source as text: numbers when every filled cell is a number.
    bool Numeric(const CellSource& src) const {
        auto ws = src.sheet.lock();
        if (!ws || !ws->IsAttached()) return true;
        const Area& a = src.area;
        const CellStore& st = ws->Store();
        const auto& rows = st.Rows();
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
        return std::lower_bound(cells.begin(), cells.end(), c - 1,
                                [](const CellRec& x, int32_t v) { return int32_t(x.col) < v; });
    }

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
                    int64_t idx = int64_t(rows[i].r - a.r1) * a.Columns() + (c - a.c1);
                    out += "<c:pt idx=\"";
                    AppendInt(out, idx);
                    out += "\"><c:v>";
                    if (numeric) {
                        AppendNumber(out, x.num);
                    } else {
                        AppendXmlText(out, ws->GetText(rows[i].r, c));
                    }
                    out += "</c:v></c:pt>";
                }
            }
        }
        out += numeric ? "</c:numCache>" : "</c:strCache>";
    }

    void Ref(std::string& out, const char* tag, const CellSource& src, bool forceText = false) {
        bool numeric = !forceText && Numeric(src);
        out += '<';
        out += tag;
        out += '>';
        out += numeric ? "<c:numRef><c:f>" : "<c:strRef><c:f>";
        AppendXmlText(out, src.Formula());
        out += "</c:f>";
        if (CachedPoints() <= kMaxCachedPoints) Cache(out, src, numeric);
        out += numeric ? "</c:numRef>" : "</c:strRef>";
        out += "</";
        out += tag;
        out += '>';
    }

    void Series(std::string& out, size_t i, const ChartSeries& s) {
        out += "<c:ser><c:idx val=\"";
        AppendInt(out, int64_t(i));
        out += "\"/><c:order val=\"";
        AppendInt(out, int64_t(i));
        out += "\"/>";
        if (s.name.set) Ref(out, "c:tx", s.name, true);
        if (!Surface()) {
            // Lines only: the format the line chart is made with.
            if (ch_.Format() == 1)
                out += "<c:marker><c:symbol val=\"auto\"/></c:marker>";
            else
                out += "<c:marker><c:symbol val=\"none\"/></c:marker>";
        }
        if (s.categories.set) Ref(out, "c:cat", s.categories);
        if (s.values.set) Ref(out, "c:val", s.values);
        if (!Surface()) out += "<c:smooth val=\"0\"/>";
        out += "</c:ser>";
    }

    void AxisCommon(std::string& out, const Axis& ax, int id, const char* pos, int cross,
                    bool value) {
        out += "<c:axId val=\"";
        AppendInt(out, id);
        out += "\"/><c:scaling><c:orientation val=\"minMax\"/>";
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
        if (value) out += "<c:majorGridlines/>";
        if (ax.HasTitle() && !ax.TitleText().empty()) AppendRichTitle(out, ax.TitleText());
        if (value) out += "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>";
        out +=
            "<c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/>"
            "<c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"";
        AppendInt(out, cross);
        out += "\"/>";
    }

    // Where an axis meets the value axis: the value axis's crossing setting.
    void Crossing(std::string& out) {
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
    if (c.tint != 0) {
        out += " tint=\"";
        AppendNumber(out, c.tint);
        out += '"';
    }
    out += "/>";
}

std::string StylesXml(const StyleTable& st, std::map<std::string, int32_t>& fmtIds) {
    std::string out = kXmlDecl;
    out += "<styleSheet xmlns=\"";
    out += kNsMain;
    out += "\">";
    // Number formats: custom codes get ids from 164 on.
    std::vector<std::pair<int32_t, std::string>> custom;
    int32_t next = 164;
    for (size_t i = 0; i < st.FormatCount(); ++i) {
        const std::string& code = st.Format(uint32_t(i)).numberFormat;
        if (fmtIds.count(code)) continue;
        int32_t id = BuiltinNumberFormatId(code);
        if (id < 0) {
            id = next++;
            custom.emplace_back(id, code);
        }
        fmtIds[code] = id;
    }
    if (!custom.empty()) {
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
        out += "<fill><patternFill patternType=\"";
        AppendXmlAttr(out, f.pattern);
        out += '"';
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
    out +=
        "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs>";
    out += "<cellXfs count=\"" + std::to_string(st.FormatCount()) + "\">";
    for (size_t i = 0; i < st.FormatCount(); ++i) {
        const CellFormat& f = st.Format(uint32_t(i));
        int32_t nid = fmtIds[f.numberFormat];
        out += "<xf numFmtId=\"" + std::to_string(nid) + "\" fontId=\"" + std::to_string(f.font) +
               "\" fillId=\"" + std::to_string(f.fill) + "\" borderId=\"" +
               std::to_string(f.border) + "\" xfId=\"0\"";
        if (nid) out += " applyNumberFormat=\"1\"";
        if (f.font) out += " applyFont=\"1\"";
        if (f.fill) out += " applyFill=\"1\"";
        if (f.border) out += " applyBorder=\"1\"";
        const Alignment& a = f.align;
        bool align = !a.horizontal.empty() || !a.vertical.empty() || a.textRotation || a.wrapText ||
                     a.indent || a.shrinkToFit;
        bool protect = !f.locked || f.hidden;
        if (align) out += " applyAlignment=\"1\"";
        if (protect) out += " applyProtection=\"1\"";
        if (!align && !protect) {
            out += "/>";
            continue;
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
    }
    out +=
        "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"標準\" xfId=\"0\" builtinId=\"0\"/>"
        "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
    return out;
}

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

std::string RelsXml(const std::vector<std::pair<std::string, std::string>>& rels) {
    std::string out = kXmlDecl;
    out += "<Relationships xmlns=\"";
    out += kNsPkgRel;
    out += "\">";
    for (size_t i = 0; i < rels.size(); ++i) {
        out += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + rels[i].first +
               "\" Target=\"" + rels[i].second + "\"/>";
    }
    out += "</Relationships>";
    return out;
}

class ZipWriter {
  public:
    explicit ZipWriter(const std::string& path) : path_(path) {
        int err = 0;
        z_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!z_) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw OrvError(kErrXlSave, "ブックを \"" + path + "\" に保存できません: " + msg);
        }
    }
    ~ZipWriter() {
        if (z_) zip_discard(z_);
    }

    void AddString(const std::string& name, std::string content) {
        Add(name, std::make_unique<StringGenerator>(std::move(content)));
    }

    void Add(const std::string& name, std::unique_ptr<Generator> gen) {
        // The dry run gives the size for the headers.
        uint64_t size = 0;
        std::string piece;
        gen->Reset();
        for (;;) {
            piece.clear();
            if (!gen->Next(piece)) break;
            size += piece.size();
        }
        auto* src = new GenSource;
        src->gen = std::move(gen);
        src->size = size;
        zip_error_init(&src->error);
        sources_.push_back(src);
        zip_source_t* zs = zip_source_function(z_, GenCallback, src);
        if (!zs) {
            sources_.pop_back();
            zip_error_fini(&src->error);
            delete src;
            Fail();
        }
        zip_int64_t idx = zip_file_add(z_, name.c_str(), zs, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(zs);
            Fail();
        }
        zip_set_file_compression(z_, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6);
    }

    void Close() {
        if (zip_close(z_) != 0) {
            std::string msg = zip_strerror(z_);
            for (GenSource* s : sources_)
                if (!s->failure.empty()) msg = s->failure;
            Fail(msg);
        }
        z_ = nullptr;
    }

  private:
    [[noreturn]] void Fail(std::string msg = {}) {
        if (msg.empty()) msg = zip_strerror(z_);
        throw OrvError(kErrXlSave, "ブックを \"" + path_ + "\" に保存できません: " + msg);
    }

    std::string path_;
    zip_t* z_ = nullptr;
    std::vector<GenSource*> sources_;  // owned by libzip once added
};

}  // namespace

void WriteXlsx(Workbook& wb, const std::string& path) {
    WriteContext ctx;
    ctx.wb = &wb;
    // Shared strings in order of first use, unused pool entries left out.
    ctx.stringRemap.assign(wb.Strings().Size(), -1);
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
    std::string types = kXmlDecl;
    types +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
        "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd."
        "openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-"
        "officedocument.spreadsheetml.styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
        "sharedStrings+xml\"/>";
    std::string book = kXmlDecl;
    book += "<workbook xmlns=\"";
    book += kNsMain;
    book += "\" xmlns:r=\"";
    book += kNsRel;
    book +=
        "\"><workbookPr/><bookViews><workbookView xWindow=\"0\" yWindow=\"0\" "
        "windowWidth=\"16000\" windowHeight=\"10000\"";
    auto active = wb.ActiveSheet();
    int32_t activeIdx = 0;
    for (size_t i = 0; i < wb.AllSheets().size(); ++i)
        if (wb.AllSheets()[i] == active) activeIdx = int32_t(i);
    if (activeIdx) book += " activeTab=\"" + std::to_string(activeIdx) + "\"";
    if (wb.WindowState() == xlMinimized) book += " minimized=\"1\"";
    book += "/></bookViews><sheets>";

    std::vector<std::pair<std::string, std::string>> bookRels;
    int32_t nWs = 0, nCh = 0;
    bool anyFormula = false;
    for (size_t i = 0; i < wb.AllSheets().size(); ++i) {
        const auto& sh = wb.AllSheets()[i];
        bool selected = int32_t(i) == activeIdx;
        std::string target;
        if (sh->Type() == xlWorksheet) {
            const auto& ws = static_cast<const Worksheet&>(*sh);
            anyFormula = anyFormula || !ws.Formulas().empty();
            target = "worksheets/sheet" + std::to_string(++nWs) + ".xml";
            bookRels.emplace_back(kRelWorksheet, target);
            types += "<Override PartName=\"/xl/" + target +
                     "\" ContentType=\"application/vnd.openxmlformats-officedocument."
                     "spreadsheetml.worksheet+xml\"/>";
            parts.emplace_back("xl/" + target, std::make_unique<SheetGenerator>(ctx, ws, selected));
        } else {
            const auto& ch = static_cast<const Chart&>(*sh);
            std::string n = std::to_string(++nCh);
            target = "chartsheets/sheet" + n + ".xml";
            bookRels.emplace_back(kRelChartsheet, target);
            types += "<Override PartName=\"/xl/" + target +
                     "\" ContentType=\"application/vnd.openxmlformats-officedocument."
                     "spreadsheetml.chartsheet+xml\"/><Override PartName=\"/xl/drawings/drawing" +
                     n +
                     ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                     "drawing+xml\"/><Override PartName=\"/xl/charts/chart" +
                     n +
                     ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                     "drawingml.chart+xml\"/>";
            addString("xl/" + target, ChartsheetXml(selected));
            addString("xl/chartsheets/_rels/sheet" + n + ".xml.rels",
                      RelsXml({{kRelDrawing, "../drawings/drawing" + n + ".xml"}}));
            addString("xl/drawings/drawing" + n + ".xml", DrawingXml());
            addString("xl/drawings/_rels/drawing" + n + ".xml.rels",
                      RelsXml({{kRelChart, "../charts/chart" + n + ".xml"}}));
            if (ch.Gallery() != 0) {
                parts.emplace_back("xl/charts/chart" + n + ".xml",
                                   std::make_unique<ChartGenerator>(ch));
            } else {
                // A chart sheet that was never given a chart: an empty line chart.
                Chart empty;
                empty.SetGallery(xlLine, 2);
                ChartGenerator g(empty);
                std::string xml;
                while (g.Next(xml)) {
                }
                addString("xl/charts/chart" + n + ".xml", xml);
            }
        }
        book += "<sheet name=\"";
        AppendXmlAttr(book, sh->Name());
        book += "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) +
                "\"/>";
    }
    book += "</sheets>";
    // Formulas kept from an opened file are recalculated when the file is next opened.
    if (anyFormula) book += "<calcPr fullCalcOnLoad=\"1\"/>";
    book += "</workbook>";
    bookRels.emplace_back(kRelStyles, "styles.xml");
    bookRels.emplace_back(kRelSharedStrings, "sharedStrings.xml");
    types += "</Types>";

    std::map<std::string, int32_t> fmtIds;
    ZipWriter z(path);
    z.AddString("[Content_Types].xml", types);
    z.AddString("_rels/.rels", RelsXml({{kRelOfficeDocument, "xl/workbook.xml"}}));
    z.AddString("xl/workbook.xml", book);
    z.AddString("xl/_rels/workbook.xml.rels", RelsXml(bookRels));
    z.AddString("xl/styles.xml", StylesXml(wb.Styles(), fmtIds));
    for (auto& [name, gen] : parts)
        z.Add(name, std::move(gen));
    z.Add("xl/sharedStrings.xml", std::make_unique<SharedStringsGenerator>(ctx));
    z.Close();
}

}  // namespace orv::xl
