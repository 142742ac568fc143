/*
 * Draws the readings of a running plan in a small tool window, in one of three ways: a colour map
 * of grid cells, coloured dots at measured positions, or a line of readings. Begin, BeginScatter
 * or BeginSeries sets the mode and the extent and clears the old data. AddPoint, AddCell and
 * AddPendingBand then add samples, updating the value range (and, for dots, the position range) as
 * they go. Adding only marks the plot dirty: a 250 ms timer repaints at most four times a second,
 * and Flush stops the timer and paints at once.
 */
#include "PlanLivePlot.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "Record.h"

namespace orv::ui {

namespace {

// Blue (low) through green and yellow to red (high).
QColor Ramp(double t) {
    // The hue runs from 240° at t = 0 (blue) down to 0° at t = 1 (red); t = 0.5 gives 120°, green.
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromHsvF(static_cast<float>((1.0 - t) * 240.0 / 360.0), 0.85f, 0.95f);
}

}  // namespace

PlanLivePlot::PlanLivePlot(QWidget* parent) : QWidget(parent) {
    setObjectName("PlanLivePlot");
    setWindowTitle(QStringLiteral("計測値"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setMinimumSize(360, 300);
    timer_.setInterval(250);
    // Repaints only when something has changed since the last paint.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (dirty_) update();
    });
}

void PlanLivePlot::Start(Mode mode) {
    mode_ = mode;
    points_.clear();
    bands_.clear();
    // lo_ and hi_ are not reset here: with any_ false, the next valid sample overwrites both.
    any_ = false;
    anyPlace_ = false;
    dirty_ = true;
    timer_.start();
    update();
}

void PlanLivePlot::Begin(int32_t nx, int32_t ny, double rangeX, double rangeY, const QString& unitX,
                         const QString& unitY) {
    // Counts below 1 become 1, so nx_ - 1 is never negative and the divisions by nx_ never divide
    // by zero.
    nx_ = std::max<int32_t>(nx, 1);
    ny_ = std::max<int32_t>(ny, 1);
    rangeX_ = rangeX;
    rangeY_ = rangeY;
    unitX_ = unitX;
    unitY_ = unitY;
    Start(Mode::Grid);
    // A big grid would make the copy large: keep what draws, not more.
    points_.reserve(static_cast<size_t>(std::min<int64_t>(int64_t{nx_} * ny_, 1 << 20)));
}

void PlanLivePlot::BeginScatter(const QString& unitX, const QString& unitY) {
    nx_ = ny_ = 1;
    rangeX_ = rangeY_ = 0;
    unitX_ = unitX;
    unitY_ = unitY;
    Start(Mode::Scatter);
}

void PlanLivePlot::BeginSeries() {
    nx_ = ny_ = 1;
    rangeX_ = rangeY_ = 0;
    unitX_.clear();
    unitY_.clear();
    Start(Mode::Series);
}

void PlanLivePlot::Add(Sample p) {
    if (p.valid) {
        // The first valid sample sets both ends of the range. Invalid samples are still stored,
        // but they do not widen the range.
        if (!any_ || p.v < lo_) lo_ = p.v;
        if (!any_ || p.v > hi_) hi_ = p.v;
        any_ = true;
    }
    // Only dot mode tracks the position range; samples with non-finite positions are stored but
    // left out of it.
    if (mode_ == Mode::Scatter && std::isfinite(p.x) && std::isfinite(p.y)) {
        if (!anyPlace_ || p.x < minX_) minX_ = p.x;
        if (!anyPlace_ || p.x > maxX_) maxX_ = p.x;
        if (!anyPlace_ || p.y < minY_) minY_ = p.y;
        if (!anyPlace_ || p.y > maxY_) maxY_ = p.y;
        anyPlace_ = true;
    }
    points_.push_back(p);
    dirty_ = true;
}

void PlanLivePlot::AddPoint(const double* positions, int32_t count, const std::string& reading) {
    Sample p;
    // A missing coordinate counts as 0.
    p.x = count > 0 ? positions[0] : 0;
    p.y = count > 1 ? positions[1] : 0;
    if (mode_ == Mode::Series) {
        p.x = static_cast<double>(points_.size() + 1);  // the point number
        p.y = 0;
    }
    if (mode_ == Mode::Grid) {
        const double sx = rangeX_ > 0 ? rangeX_ : 1.0, sy = rangeY_ > 0 ? rangeY_ : 1.0;
        // Snaps a position to the nearest cell. With rangeX 10 and nx 11, x = 3.4 gives round(3.4)
        // = column 3; a position past the range clamps to the last column; a range of 0 or less is
        // taken as 1.
        p.col = static_cast<int32_t>(std::clamp(std::round(p.x / sx * (nx_ - 1)), 0.0, nx_ - 1.0));
        p.row = static_cast<int32_t>(std::clamp(std::round(p.y / sy * (ny_ - 1)), 0.0, ny_ - 1.0));
    }
    // Only the text before the first comma is read: "1.5,2.0" gives 1.5. With no comma, the whole
    // string is read.
    const std::string first = reading.substr(0, reading.find(','));
    double v = 0;
    // A reading that cannot be parsed, is not finite, or is 1e300 or more in size stays invalid
    // with v 0.
    if (ParseNumber(first, v) && std::isfinite(v) && std::fabs(v) < 1e300) {
        p.v = v;
        p.valid = true;
    }
    Add(p);
}

void PlanLivePlot::AddCell(int32_t col, int32_t row, double value, bool valid) {
    Sample p;
    p.col = std::clamp(col, 0, nx_ - 1);
    p.row = std::clamp(row, 0, ny_ - 1);
    // Turns a cell back into a position: column 5 of 11 with rangeX 10 gives x = 5; a single
    // column gives 0.
    p.x = nx_ > 1 ? rangeX_ * p.col / (nx_ - 1) : 0;
    p.y = ny_ > 1 ? rangeY_ * p.row / (ny_ - 1) : 0;
    p.valid = valid && std::isfinite(value) && std::fabs(value) < 1e300;
    p.v = p.valid ? value : 0;
    Add(p);
}

void PlanLivePlot::AddPendingBand(int32_t col0, int32_t row0, int32_t col1, int32_t row1) {
    Band b;
    // The corners may come in any order; they are put in order and clamped to the grid.
    b.col0 = std::clamp(std::min(col0, col1), 0, nx_ - 1);
    b.col1 = std::clamp(std::max(col0, col1), 0, nx_ - 1);
    b.row0 = std::clamp(std::min(row0, row1), 0, ny_ - 1);
    b.row1 = std::clamp(std::max(row0, row1), 0, ny_ - 1);
    bands_.push_back(b);
    dirty_ = true;
}

void PlanLivePlot::ShowBesideWaitBox() {
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(420, 360);
        // Puts the window 220 pixels right of the screen centre, with its top 180 pixels above the
        // centre.
        move(area.center().x() + 220, area.center().y() - 180);
    }
    show();
}

void PlanLivePlot::Flush() {
    timer_.stop();
    dirty_ = true;
    // repaint paints at once, unlike the deferred update that the timer uses.
    repaint();
}

void PlanLivePlot::PaintScale(QPainter& g, const QRect& area) {
    // The scale bar is 14 pixels wide and sits 12 pixels right of the plot.
    const QRect bar(area.right() + 12, area.top(), 14, area.height());
    for (int y = 0; y < bar.height(); ++y) {
        // The top pixel row gets Ramp(1), red for hi_; the bottom row gets Ramp(0), blue for lo_.
        g.setPen(Ramp(1.0 - static_cast<double>(y) / std::max(1, bar.height() - 1)));
        g.drawLine(bar.left(), bar.top() + y, bar.right(), bar.top() + y);
    }
    g.setPen(palette().windowText().color());
    g.drawText(bar.right() + 3, bar.top() + 10, QString::number(hi_, 'g', 4));
    g.drawText(bar.right() + 3, bar.bottom(), QString::number(lo_, 'g', 4));
}

void PlanLivePlot::PaintMap(QPainter& g, const QRect& area, double span) {
    // One pixel a cell, scaled to the area: a large scan costs one pass over
    // its points, not a rectangle each. Very large grids share pixels.
    const int w = std::min(nx_, 1024), h = std::min(ny_, 1024);
    QImage map(w, h, QImage::Format_ARGB32);
    map.fill(Qt::transparent);
    // Measured, value still to come: grey under the values that follow.
    const QRgb pending = QColor(170, 170, 170).rgba();
    for (const Band& b : bands_) {
        // Column to pixel is col * w / nx, computed in 64 bits so the product cannot overflow.
        const int x0 = static_cast<int>(int64_t{b.col0} * w / nx_);
        const int x1 = static_cast<int>(int64_t{b.col1} * w / nx_);
        // Rows are flipped, so a band's top pixel comes from row1.
        const int y0 = h - 1 - static_cast<int>(int64_t{b.row1} * h / ny_);
        const int y1 = h - 1 - static_cast<int>(int64_t{b.row0} * h / ny_);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                map.setPixel(x, y, pending);
    }
    // Samples are painted in the order they came, so a later sample for the same pixel replaces an
    // earlier one.
    for (const Sample& p : points_) {
        const int px = static_cast<int>(int64_t{p.col} * w / nx_);
        const int py = h - 1 - static_cast<int>(int64_t{p.row} * h / ny_);  // row 0 at the bottom
        // A missing value leaves its cell empty, also where a band was.
        map.setPixel(px, py, p.valid ? Ramp((p.v - lo_) / span).rgba() : qRgba(0, 0, 0, 0));
    }
    // Sharp cell edges: scaled without smoothing.
    g.drawImage(area.topLeft(),
                map.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void PlanLivePlot::PaintScatter(QPainter& g, const QRect& area, double span) {
    // A range of zero width is taken as 1, so a single position is drawn at the inner left and
    // bottom edges.
    const double wx = maxX_ > minX_ ? maxX_ - minX_ : 1.0, wy = maxY_ > minY_ ? maxY_ - minY_ : 1.0;
    const QRectF inner = QRectF(area).adjusted(6, 6, -6, -6);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    for (const Sample& p : points_) {
        if (!p.valid || !std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        g.setBrush(Ramp((p.v - lo_) / span));
        // Positions are mapped into the area less a 6-pixel margin, with y increasing upward.
        g.drawEllipse(QPointF(inner.left() + (p.x - minX_) / wx * inner.width(),
                              inner.bottom() - (p.y - minY_) / wy * inner.height()),
                      4, 4);
    }
}

void PlanLivePlot::paintEvent(QPaintEvent*) {
    dirty_ = false;
    ++redraws_;
    QPainter g(this);
    g.fillRect(rect(), palette().window());
    // Colours are used for dots, or for a grid with more than one row; a one-row grid falls
    // through to the line along X.
    const bool colours = mode_ == Mode::Scatter || (mode_ == Mode::Grid && ny_ > 1);
    const int scaleW = colours ? 60 : 0;
    // The margins leave 48 pixels on the left for the side labels, 36 below for the bottom label,
    // and room for the scale on the right.
    const QRect area = rect().adjusted(48, 12, -12 - scaleW, -36);
    g.setPen(palette().windowText().color());
    g.drawRect(area.adjusted(0, 0, -1, -1));
    const QRect below(area.left(), area.bottom() + 4, area.width(), 20);
    auto num = [](double v) { return QString::fromStdString(FormatNumber(v)); };
    auto sideways = [&](const QString& text) {
        g.save();
        g.translate(14, area.center().y());
        g.rotate(-90);
        g.drawText(QRect(-area.height() / 2, -10, area.height(), 20), Qt::AlignCenter, text);
        g.restore();
    };
    if (mode_ == Mode::Grid) {
        g.drawText(below, Qt::AlignCenter,
                   QStringLiteral("X 0 .. %1 %2").arg(num(rangeX_), unitX_));
    } else if (mode_ == Mode::Series) {
        g.drawText(below, Qt::AlignCenter,
                   QStringLiteral("点 1 .. %1").arg(std::max<size_t>(points_.size(), 1)));
    } else if (anyPlace_) {
        g.drawText(below, Qt::AlignCenter,
                   QStringLiteral("%1 .. %2 %3").arg(num(minX_), num(maxX_), unitX_));
        sideways(QStringLiteral("%1 .. %2 %3").arg(num(minY_), num(maxY_), unitY_));
    }
    // The labels stay, but nothing more is drawn when there is no valid value and either there are
    // no bands or the plot is a line.
    if (!any_ && (bands_.empty() || !colours)) return;
    // When all values are equal, span is 1, so every value maps to 0, blue.
    const double span = hi_ > lo_ ? hi_ - lo_ : 1.0;
    if (colours) {
        g.save();
        g.setClipRect(area);
        if (mode_ == Mode::Grid)
            PaintMap(g, area, span);
        else
            PaintScatter(g, area, span);
        g.restore();
        PaintScale(g, area);
        if (mode_ == Mode::Grid) sideways(QStringLiteral("Y 0 .. %1 %2").arg(num(rangeY_), unitY_));
        return;
    }
    // One axis, or the point number: the readings as a line.
    const double x0 = mode_ == Mode::Series ? 1.0 : 0.0;
    const double sx = mode_ == Mode::Series ? std::max<double>(points_.size() - 1.0, 1.0)
                                            : (rangeX_ > 0 ? rangeX_ : 1.0);
    QPolygonF line;
    for (const Sample& p : points_)
        if (p.valid)
            line << QPointF(area.left() + (p.x - x0) / sx * area.width(),
                            area.bottom() - (p.v - lo_) / span * area.height());
    g.setClipRect(area);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 90, 200), 2));
    g.drawPolyline(line);
    // A polyline through a single point shows nothing, so that point is drawn as a dot.
    if (line.size() == 1) g.drawEllipse(line.front(), 3, 3);
    g.setClipping(false);
    g.setPen(palette().windowText().color());
    g.drawText(2, area.top() + 10, QString::number(hi_, 'g', 4));
    g.drawText(2, area.bottom(), QString::number(lo_, 'g', 4));
}

}  // namespace orv::ui
