/*
 * Draws a preview of a measurement grid in a widget. SetData stores the values, trims or pads them
 * to rows×cols, and finds the lowest and highest present value, which both drawing paths scale
 * against. paintEvent lays out a plot rectangle with room for labels and keeps a map's X:Y
 * proportions. It then hands off to PaintLine for one axis, or to PaintMap (with a colour scale)
 * for two, and draws the frame and X labels last. Missing decides which points are left out, and
 * ScaleColour turns 0..1 into the five-stop ramp that the map and its scale share.
 */
#include "ChartPreview.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace orv::chart::ui {

namespace {

// Five significant digits, switching to exponent form where 'g' calls for it, e.g. 1234567 gives
// "1.2346e+06".
QString Num(double v) {
    return QString::number(v, 'g', 5);
}

}  // namespace

ChartPreview::ChartPreview(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 240);
    // paintEvent fills the whole rect with the base colour first, so Qt need not clear the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool ChartPreview::Missing(double v) const {
    // The negated comparison also counts NaN as missing, since every comparison with NaN is false;
    // infinities fail it too.
    return v == hole_ || !(std::fabs(v) < 1E+300);
}

void ChartPreview::SetData(int axes, int rows, int cols, std::vector<double> values, double xPitch,
                           double yPitch, double hole) {
    axes_ = axes;
    // A one-axis file always has a single row, whatever rows says, so values_ is read as one row
    // of cols points.
    rows_ = axes == 1 ? 1 : rows;
    cols_ = cols;
    values_ = std::move(values);
    // Every row×col index the painters use is now in range; padded points hold 0 and count as
    // present unless hole is 0.
    values_.resize(size_t(rows_) * size_t(cols_));
    xPitch_ = xPitch;
    yPitch_ = yPitch;
    hole_ = hole;
    lo_ = 0;
    hi_ = 0;
    // lo_ and hi_ stay 0 when every point is missing. The first present value seeds both, so 0 is
    // not pulled into the range.
    bool any = false;
    for (double v : values_) {
        if (Missing(v)) continue;
        if (!any) lo_ = hi_ = v;
        lo_ = std::min(lo_, v);
        hi_ = std::max(hi_, v);
        any = true;
    }
    update();
}

void ChartPreview::SetUnits(const QString& xUnit, const QString& yUnit) {
    xUnit_ = xUnit;
    yUnit_ = yUnit;
    update();
}

void ChartPreview::Clear() {
    values_.clear();
    rows_ = cols_ = axes_ = 0;
    update();
}

QColor ChartPreview::ScaleColour(double t) {
    struct Stop {
        double t;
        int r, g, b;
    };
    static const Stop stops[] = {{0.0, 48, 18, 110},
                                 {0.25, 40, 90, 170},
                                 {0.5, 30, 150, 140},
                                 {0.75, 120, 200, 70},
                                 {1.0, 250, 230, 40}};
    // Linear blend between neighbouring stops: t = 0.6 lies in 0.5..0.75 with f = 0.4, giving
    // (30+90×0.4, 150+50×0.4, 140−70×0.4) = (66, 170, 112). The last return covers a t that
    // compares with no stop, such as NaN, which clamp passes through.
    t = std::clamp(t, 0.0, 1.0);
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (t <= stops[i].t) {
            const Stop& a = stops[i - 1];
            const Stop& b = stops[i];
            const double f = (t - a.t) / (b.t - a.t);
            return QColor(int(a.r + (b.r - a.r) * f), int(a.g + (b.g - a.g) * f),
                          int(a.b + (b.b - a.b) * f));
        }
    }
    return QColor(stops[4].r, stops[4].g, stops[4].b);
}

void ChartPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().text().color());
    if (values_.empty()) {
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("プレビューはありません"));
        return;
    }
    const QFontMetrics fm(font());
    // The left margin fits the widest label Num can produce, a negative five-digit exponent
    // number, plus 8 pixels of gap; the bottom margin holds two text lines, the X end labels and
    // the X title.
    const int left = fm.horizontalAdvance(QStringLiteral("-0.00000e+00")) + 8;
    const int bottom = fm.height() * 2 + 6;
    // Room for the colour bar and its tick labels is kept only for a map.
    const int scaleWidth =
        axes_ == 2 ? 60 + fm.horizontalAdvance(QStringLiteral("-0.00000e+00")) : 0;
    QRect plot(left, 8 + fm.height(), width() - left - 12 - scaleWidth,
               height() - 8 - fm.height() - bottom);
    // Too small a widget shows only the background.
    if (plot.width() < 20 || plot.height() < 20) return;
    // A map keeps the proportions of its X and Y ranges (within reason).
    if (axes_ == 2 && cols_ > 1 && rows_ > 1 && xPitch_ != 0 && yPitch_ != 0) {
        // E.g. 101 columns at pitch 0.5 and 21 rows at pitch 1 give 50/20 = 2.5, so a 300×200 plot
        // becomes 300×120.
        const double aspect = std::fabs((cols_ - 1) * xPitch_ / ((rows_ - 1) * yPitch_));
        // Ratios beyond 1:5 keep the full plot so a thin map stays visible.
        if (aspect > 0.2 && aspect < 5) {
            if (plot.width() > plot.height() * aspect)
                plot.setWidth(int(plot.height() * aspect));
            else
                plot.setHeight(int(plot.width() / aspect));
        }
    }
    if (axes_ == 1) {
        PaintLine(p, plot);
    } else {
        QRect scale(plot.right() + 16, plot.top(), 16, plot.height());
        PaintMap(p, plot, scale);
    }
    p.setPen(palette().text().color());
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    // X along the bottom, from 0 to its last position.
    const double xMax = (cols_ - 1) * xPitch_;
    p.drawText(QRect(plot.left() - 40, plot.bottom() + 2, 80, fm.height()), Qt::AlignHCenter,
               QStringLiteral("0"));
    p.drawText(QRect(plot.right() - 60, plot.bottom() + 2, 120, fm.height()), Qt::AlignHCenter,
               Num(xMax));
    p.drawText(QRect(plot.left(), plot.bottom() + 2 + fm.height(), plot.width(), fm.height()),
               Qt::AlignHCenter, XTitle());
}

void ChartPreview::PaintLine(QPainter& p, const QRect& plot) {
    // Flat data uses a span of 1 to avoid dividing by zero; its points then sit on the bottom
    // edge.
    const double span = hi_ > lo_ ? hi_ - lo_ : 1;
    const QFontMetrics fm(font());
    p.drawText(QRect(0, plot.top() - fm.height() / 2, plot.left() - 4, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, Num(hi_));
    p.drawText(QRect(0, plot.bottom() - fm.height() / 2, plot.left() - 4, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, Num(lo_));
    p.save();
    // Clipping one pixel inside keeps the line off the frame drawn afterwards.
    p.setClipRect(plot.adjusted(1, 1, -1, -1));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 90, 180), 1.5));
    auto px = [&](int i) {
        // A single point is placed mid-plot.
        return plot.left() + (cols_ > 1 ? double(i) / (cols_ - 1) : 0.5) * plot.width();
    };
    auto py = [&](double v) { return plot.bottom() - (v - lo_) / span * plot.height(); };
    // Many points per pixel: each pixel column shows its lowest and highest.
    QPainterPath path;
    bool open = false;
    const int columns = std::max(1, plot.width());
    // Dense means more than two points per pixel column; then each pass of the loop takes one
    // column's worth of points as a bucket.
    const bool dense = cols_ > 2 * columns;
    int i = 0;
    while (i < cols_) {
        // The bucket ends where the next pixel column starts: with 10000 points over 400 columns,
        // i = 0 gives end = 1×10000/400 = 25, then i = 25 (px offset 1) gives end = 50.
        int end = dense ? std::min(cols_, int((int64_t(px(i) - plot.left()) + 1) * cols_ / columns))
                        : i + 1;
        // Guarantees the loop advances by at least one point.
        end = std::max(end, i + 1);
        double lo = 0, hi = 0;
        bool any = false;
        for (int k = i; k < end; ++k) {
            const double v = values_[size_t(k)];
            if (Missing(v)) continue;
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
        if (!any) {
            open = false;  // a gap where readings are missing
        } else {
            const double x = px(i);
            // A new stroke starts at whichever extreme the bucket's first point equals.
            if (!open) path.moveTo(x, py(values_[size_t(i)] == lo ? lo : hi));
            path.lineTo(x, py(lo));
            // A vertical stroke spans the column's whole range.
            if (hi != lo) path.lineTo(x, py(hi));
            open = true;
        }
        i = end;
    }
    p.drawPath(path);
    p.restore();
}

void ChartPreview::PaintMap(QPainter& p, const QRect& plot, const QRect& scale) {
    const double span = hi_ > lo_ ? hi_ - lo_ : 1;
    // One image pixel per point, Y upwards, scaled to the plot.
    QImage img(cols_, rows_, QImage::Format_RGB32);
    for (int y = 0; y < rows_; ++y) {
        // Row y goes to scan line rows−1−y, so row 0 ends up at the bottom and Y rises upwards.
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(rows_ - 1 - y));
        for (int x = 0; x < cols_; ++x) {
            const double v = values_[size_t(y) * size_t(cols_) + size_t(x)];
            line[x] = Missing(v) ? qRgb(200, 200, 200) : ScaleColour((v - lo_) / span).rgb();
        }
    }
    // drawImage stretches the rows×cols image to fill the plot.
    p.drawImage(plot, img);
    const QFontMetrics fm(font());
    const double yMax = (rows_ - 1) * yPitch_;
    p.setPen(palette().text().color());
    p.drawText(QRect(0, plot.top() - fm.height() / 2, plot.left() - 4, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, Num(yMax));
    p.drawText(QRect(0, plot.bottom() - fm.height() / 2, plot.left() - 4, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    p.save();
    // The Y title is drawn rotated at x = 12, centred on the plot's height.
    p.translate(12, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-60, -fm.height(), 120, fm.height()), Qt::AlignCenter, YTitle());
    p.restore();
    // The colour scale: the lowest value at the bottom, the highest on top.
    QLinearGradient g(scale.bottomLeft(), scale.topLeft());
    for (int k = 0; k <= 8; ++k)
        g.setColorAt(k / 8.0, ScaleColour(k / 8.0));
    p.fillRect(scale, g);
    p.drawRect(scale);
    const int tx = scale.right() + 4;
    for (int k = 0; k <= 4; ++k) {
        // Ticks at quarters: lo 10 and hi 30 give 10, 15, 20, 25, 30; flat data labels all five
        // with lo_.
        const double v = lo_ + span * k / 4.0;
        const int y = scale.bottom() - scale.height() * k / 4;
        p.drawLine(scale.right(), y, scale.right() + 3, y);
        p.drawText(QRect(tx, y - fm.height() / 2, width() - tx, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, Num(hi_ > lo_ ? v : lo_));
    }
    p.drawText(QRect(scale.left() - 4, scale.top() - fm.height() - 4, 80, fm.height()),
               Qt::AlignLeft, QStringLiteral("Z [um]"));
}

}  // namespace orv::chart::ui
