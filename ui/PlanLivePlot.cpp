#include "PlanLivePlot.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Record.h"

namespace orv::ui {

namespace {

// Blue (low) through green and yellow to red (high).
QColor Ramp(double t) {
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
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (dirty_) update();
    });
}

void PlanLivePlot::Begin(int32_t nx, int32_t ny, double rangeX, double rangeY, const QString& unitX,
                         const QString& unitY) {
    points_.clear();
    nx_ = std::max<int32_t>(nx, 1);
    ny_ = std::max<int32_t>(ny, 1);
    rangeX_ = rangeX;
    rangeY_ = rangeY;
    unitX_ = unitX;
    unitY_ = unitY;
    any_ = false;
    dirty_ = true;
    // A big grid would make the copy large: keep what draws, not more.
    points_.reserve(static_cast<size_t>(std::min<int64_t>(int64_t{nx_} * ny_, 1 << 20)));
    timer_.start();
    update();
}

void PlanLivePlot::AddPoint(const double* positions, int32_t count, const std::string& reading) {
    Point p;
    p.x = count > 0 ? positions[0] : 0;
    p.y = count > 1 ? positions[1] : 0;
    const std::string first = reading.substr(0, reading.find(','));
    double v = 0;
    if (ParseNumber(first, v) && std::isfinite(v) && std::fabs(v) < 1e300) {
        p.v = v;
        p.valid = true;
        if (!any_ || v < lo_) lo_ = v;
        if (!any_ || v > hi_) hi_ = v;
        any_ = true;
    }
    points_.push_back(p);
    dirty_ = true;
}

void PlanLivePlot::Flush() {
    timer_.stop();
    dirty_ = true;
    repaint();
}

void PlanLivePlot::paintEvent(QPaintEvent*) {
    dirty_ = false;
    ++redraws_;
    QPainter g(this);
    g.fillRect(rect(), palette().window());
    const int scaleW = ny_ > 1 ? 60 : 0;
    const QRect area = rect().adjusted(48, 12, -12 - scaleW, -36);
    g.setPen(palette().windowText().color());
    g.drawRect(area.adjusted(0, 0, -1, -1));
    g.drawText(
        QRect(area.left(), area.bottom() + 4, area.width(), 20), Qt::AlignCenter,
        QStringLiteral("X 0 .. %1 %2").arg(QString::fromStdString(FormatNumber(rangeX_)), unitX_));
    if (!any_) return;
    const double span = hi_ > lo_ ? hi_ - lo_ : 1.0;
    const double sx = rangeX_ > 0 ? rangeX_ : 1.0;
    if (ny_ > 1) {
        const double sy = rangeY_ > 0 ? rangeY_ : 1.0;
        const double cw = static_cast<double>(area.width()) / nx_;
        const double ch = static_cast<double>(area.height()) / ny_;
        g.save();
        g.setClipRect(area);
        for (const Point& p : points_) {
            if (!p.valid) continue;
            const double col = std::round(p.x / sx * (nx_ - 1));
            const double row = std::round(p.y / sy * (ny_ - 1));
            const QRectF cell(area.left() + col * cw, area.bottom() + 1 - (row + 1) * ch, cw + 0.5,
                              ch + 0.5);
            g.fillRect(cell, Ramp((p.v - lo_) / span));
        }
        g.restore();
        // The colour scale with its ends.
        const QRect bar(area.right() + 12, area.top(), 14, area.height());
        for (int y = 0; y < bar.height(); ++y) {
            g.setPen(Ramp(1.0 - static_cast<double>(y) / std::max(1, bar.height() - 1)));
            g.drawLine(bar.left(), bar.top() + y, bar.right(), bar.top() + y);
        }
        g.setPen(palette().windowText().color());
        g.drawText(bar.right() + 3, bar.top() + 10, QString::number(hi_, 'g', 4));
        g.drawText(bar.right() + 3, bar.bottom(), QString::number(lo_, 'g', 4));
        g.save();
        g.translate(14, area.center().y());
        g.rotate(-90);
        g.drawText(QRect(-area.height() / 2, -10, area.height(), 20), Qt::AlignCenter,
                   QStringLiteral("Y 0 .. %1 %2")
                       .arg(QString::fromStdString(FormatNumber(rangeY_)), unitY_));
        g.restore();
        return;
    }
    // One axis: the readings along X.
    QPolygonF line;
    for (const Point& p : points_)
        if (p.valid)
            line << QPointF(area.left() + p.x / sx * area.width(),
                            area.bottom() - (p.v - lo_) / span * area.height());
    g.setClipRect(area);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 90, 200), 2));
    g.drawPolyline(line);
    g.setClipping(false);
    g.setPen(palette().windowText().color());
    g.drawText(2, area.top() + 10, QString::number(hi_, 'g', 4));
    g.drawText(2, area.bottom(), QString::number(lo_, 'g', 4));
}

}  // namespace orv::ui
