// Chart sheets: a line chart or a 3-D surface chart over a range of cells.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Workbook.h"

namespace orv::xl {

// Builds a sheet-qualified reference from the live sheet's current name when the weak pointer
// still resolves to an attached sheet, and from the stored sheetName otherwise. The name is always
// single-quoted with each apostrophe doubled, so Q1's gives 'Q1''s'! followed by the area address.
std::string CellSource::Formula() const {
    std::string name = sheetName;
    if (auto ws = sheet.lock(); ws && ws->IsAttached()) name = ws->Name();
    std::string q = "'";
    for (char c : name) {
        if (c == '\'') q += '\'';
        q += c;
    }
    q += "'!";
    return q + AreaAddress(area, true);
}

Chart::Chart() : cat_(this, xlCategory), val_(this, xlValue), ser_(this, xlSeriesAxis) {}

// Category and value axes exist on every chart. The series axis is returned only for a 3-D surface
// chart, so it throws on a line chart, as does any other type number.
Axis& Chart::Axes(int32_t type) {
    switch (type) {
        case xlCategory:
            return cat_;
        case xlValue:
            return val_;
        case xlSeriesAxis:
            if (gallery_ == xl3DSurface) return ser_;
            break;
    }
    throw OrvError(kErrXlObject, "このグラフに軸 " + std::to_string(type) + " はありません。");
}

// Shares the lookup and its throwing rules with the non-const overload, which only returns a
// member and changes nothing.
const Axis& Chart::Axes(int32_t type) const {
    return const_cast<Chart*>(this)->Axes(type);
}

// Only line and 3-D surface charts are accepted. Every accepted call, even one with the current
// type, empties keptXml and keptRelsXml before storing the type and format.
void Chart::SetGallery(int32_t g, int32_t format) {
    if (g != xlLine && g != xl3DSurface)
        throw OrvError(kErrXlObject, "グラフの種類 " + std::to_string(g) + " は使えません。");
    keptXml.clear();
    keptRelsXml.clear();
    gallery_ = g;
    format_ = format;
}

// Validates every argument before anything changes, then sets the type and rebuilds all series
// from the source. The legend, titles and axes are applied last, and Touched() runs once at the
// end.
void Chart::ChartWizard(const xl::Range& source, int32_t gallery, int32_t format, int32_t plotBy,
                        int32_t categoryLabels, int32_t seriesLabels, bool hasLegend,
                        const std::string& title, const std::string& categoryTitle,
                        const std::string& valueTitle, const std::string& extraTitle) {
    Parent();
    if (source.IsNothing()) throw OrvError(kErrXlObject, "グラフの元データがありません。");
    Worksheet& ws = source.Parent();
    if (plotBy != xlColumns && plotBy != xlRows)
        throw OrvError(kErrXlObject, "系列の方向 " + std::to_string(plotBy) + " は使えません。");
    if (categoryLabels < 0 || categoryLabels > 1 || seriesLabels < 0 || seriesLabels > 1)
        throw OrvError(kErrXlObject, "見出しの行数・列数は 0 か 1 にしてください。");
    SetGallery(gallery, format);
    // Lines of the source: columns (or rows) of all its areas, which must
    // share the same span the other way.
    const bool byCols = plotBy == xlColumns;
    std::vector<int32_t> lines;
    int32_t lo = 0, hi = 0;
    for (size_t i = 0; i < source.Areas().size(); ++i) {
        const Area& a = source.Areas()[i];
        int32_t alo = byCols ? a.r1 : a.c1, ahi = byCols ? a.r2 : a.c2;
        if (i == 0) {
            lo = alo;
            hi = ahi;
        } else if (alo != lo || ahi != hi) {
            throw OrvError(kErrXlObject, "グラフの元データの範囲がそろっていません。");
        }
        for (int32_t k = byCols ? a.c1 : a.r1; k <= (byCols ? a.c2 : a.r2); ++k)
            lines.push_back(k);
    }
    // Sorting and dropping duplicates makes overlapping areas such as A1:B5 and B1:C5 give columns
    // 1, 2 and 3 once each, in sheet order whatever the area order.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    if (int64_t(lines.size()) > 4096) throw OrvError(kErrXlLimit, "グラフの系列が多すぎます。");
    // At least one line must remain after the category line, and at least one cell after the name
    // cell. A single column with categoryLabels 1 therefore throws.
    if (int32_t(lines.size()) <= categoryLabels || hi - lo + 1 <= seriesLabels)
        throw OrvError(kErrXlObject, "グラフにするデータがありません。");
    auto ws_ptr = source.SheetPtr();
    // Builds a one-line source in the chosen direction. By columns it covers rows from..to of
    // column line; by rows it covers columns from..to of row line.
    auto src = [&](int32_t line, int32_t from, int32_t to) {
        CellSource s;
        s.sheet = ws_ptr;
        s.sheetName = ws.Name();
        s.area = byCols ? Area{from, line, to, line} : Area{line, from, line, to};
        s.set = true;
        return s;
    };
    const int32_t first = lo + seriesLabels;
    series_.clear();
    for (size_t i = size_t(categoryLabels); i < lines.size(); ++i) {
        ChartSeries s;
        if (seriesLabels) s.name = src(lines[i], lo, lo);
        if (categoryLabels) s.categories = src(lines[0], first, hi);
        s.values = src(lines[i], first, hi);
        series_.push_back(s);
    }
    hasLegend_ = hasLegend;
    SetTitleText(title);
    // The three axes are replaced by newly constructed ones before the new titles are set. The
    // series-axis title is applied only to a 3-D surface chart.
    cat_ = Axis(this, xlCategory);
    val_ = Axis(this, xlValue);
    ser_ = Axis(this, xlSeriesAxis);
    if (!categoryTitle.empty()) cat_.SetTitleText(categoryTitle);
    if (!valueTitle.empty()) val_.SetTitleText(valueTitle);
    if (!extraTitle.empty() && gallery == xl3DSurface) ser_.SetTitleText(extraTitle);
    Touched();
}

void Chart::SetDepthPercent(int32_t v) {
    if (v < 20 || v > 2000) throw OrvError(kErrXlObject, "奥行きの割合は 20 から 2000 までです。");
    depthPercent_ = v;
    Touched();
}

void Chart::SetHeightPercent(int32_t v) {
    if (v < 5 || v > 500) throw OrvError(kErrXlObject, "高さの割合は 5 から 500 までです。");
    heightPercent_ = v;
    Touched();
}

// Returns the smallest and largest Number cells across all series value areas. Series whose sheet
// is gone or detached are skipped and non-numeric cells are ignored. A false result means no
// number was found, leaving lo at +infinity and hi at -infinity.
bool Chart::ValueBounds(double& lo, double& hi) const {
    bool any = false;
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (const ChartSeries& s : series_) {
        auto ws = s.values.sheet.lock();
        if (!ws || !ws->IsAttached()) continue;
        const Area& a = s.values.area;
        const CellStore& st = ws->Store();
        const auto& rows = st.Rows();
        // Starts at the index LowerRow returns for r1 and walks stored rows while their number
        // stays within r2.
        for (size_t i = st.LowerRow(a.r1); i < rows.size() && rows[i].r <= a.r2; ++i) {
            // A series is one column of a wide block: search the row, do not walk it.
            const auto& cells = rows[i].cells;
            // Stored columns are compared as col against c1 - 1 and col + 1 against c2, so they
            // count from zero while the area counts from one. The binary search needs each row's
            // cells sorted by column.
            auto it =
                std::lower_bound(cells.begin(), cells.end(), a.c1 - 1,
                                 [](const CellRec& x, int32_t v) { return int32_t(x.col) < v; });
            for (; it != cells.end() && it->col + 1 <= a.c2; ++it) {
                const CellRec& x = *it;
                if (x.kind != CellKind::Number) continue;
                lo = std::min(lo, x.num);
                hi = std::max(hi, x.num);
                any = true;
            }
        }
    }
    return any;
}

// Empty data gives 0..1. Otherwise zero may be pulled onto the axis, and a step of 1, 2, 5 or 10
// times a power of ten is chosen for about five intervals. The bounds are then padded by 5% of the
// range and snapped outward to that step.
void Chart::AutoScale(double& lo, double& hi) const {
    double a, b;
    if (!ValueBounds(a, b)) {
        lo = 0;
        hi = 1;
        return;
    }
    // Zero is kept on the axis when the data do not spread far from it.
    bool zeroLo = a >= 0 && (b - a) > b / 6.0;
    bool zeroHi = b <= 0 && (b - a) > -a / 6.0;
    // A single repeated value has no spread. Zero alone gives 0..1; any other value anchors the
    // axis at zero on its side, so all 5 gives range 5, step 1 and an axis of 0..6.
    if (a == b) {
        if (a == 0) {
            lo = 0;
            hi = 1;
            return;
        }
        zeroLo = a > 0;
        zeroHi = a < 0;
    }
    if (zeroLo) a = 0;
    if (zeroHi) b = 0;
    double range = b - a;
    // A range that overflows to infinity, from data spanning nearly the whole double range,
    // returns the bounds unrounded.
    if (!(range > 0) || !std::isfinite(range)) {
        lo = a;
        hi = b;
        return;
    }
    // For example, data 100..102 keep zero off because a spread of 2 is not above 17. That gives
    // raw 0.4, mag 0.1, norm 4 and step 0.5, so hi is ceil(204.2)*0.5 = 102.5 and lo is
    // floor(199.8)*0.5 = 99.5. Data 3..8 pull zero in instead: range 8, step 2, axis 0..10.
    double raw = range / 5.0;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double norm = raw / mag;
    double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * mag;
    hi = zeroHi ? 0 : std::ceil((b + 0.05 * range) / step) * step;
    lo = zeroLo ? 0 : std::floor((a - 0.05 * range) / step) * step;
    // Padding must not push all-positive data below zero or all-negative data above it.
    if (a >= 0 && lo < 0) lo = 0;
    if (b <= 0 && hi > 0) hi = 0;
}

// Only the value axis scales automatically; on other axes an unfixed minimum returns the stored
// min_. Each automatic call rescans the data through AutoScale.
double Axis::MinimumScale() const {
    if (minFixed_ || type_ != xlValue) return min_;
    double lo, hi;
    chart_->AutoScale(lo, hi);
    return lo;
}

double Axis::MaximumScale() const {
    if (maxFixed_ || type_ != xlValue) return max_;
    double lo, hi;
    chart_->AutoScale(lo, hi);
    return hi;
}

// Infinite or NaN input throws. Once a value is set, MinimumScale returns it instead of
// recalculating.
void Axis::SetMinimumScale(double v) {
    if (!std::isfinite(v)) throw OrvError(kErrXlObject, "軸の最小値が正しくありません。");
    min_ = v;
    minFixed_ = true;
}

void Axis::SetMaximumScale(double v) {
    if (!std::isfinite(v)) throw OrvError(kErrXlObject, "軸の最大値が正しくありません。");
    max_ = v;
    maxFixed_ = true;
}

void Axis::SetCrosses(int32_t v) {
    if (v != xlAxisCrossesAutomatic && v != xlAxisCrossesCustom && v != xlAxisCrossesMaximum &&
        v != xlAxisCrossesMinimum)
        throw OrvError(kErrXlObject, "軸の交点 " + std::to_string(v) + " は使えません。");
    crosses_ = v;
}

}  // namespace orv::xl
