#pragma once
// The readings of a run as they arrive, in a small window beside the wait
// box: a colour map with its colour scale for a grid on two axes, a line for
// one axis. Points are copied in as they come; drawing happens at most four
// times a second from that copy, so a fast run is not slowed by it.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::ui {

class PlanLivePlot : public QWidget {
    Q_OBJECT
  public:
    explicit PlanLivePlot(QWidget* parent = nullptr);

    // A new run: the grid size in points (ny = 1 for one axis) and its
    // extent in user units, for the axis texts.
    void Begin(int32_t nx, int32_t ny, double rangeX, double rangeY, const QString& unitX,
               const QString& unitY);
    // One point: its position within the grid (user units from the grid
    // origin) and the meter's text; the first value of the text is drawn.
    void AddPoint(const double* positions, int32_t count, const std::string& reading);
    // Draws what came in since the last drawing now (the end of a run).
    void Flush();

    int32_t PointCount() const { return static_cast<int32_t>(points_.size()); }
    int32_t Redraws() const { return redraws_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Point {
        double x = 0, y = 0, v = 0;
        bool valid = false;
    };
    std::vector<Point> points_;
    int32_t nx_ = 1, ny_ = 1;
    double rangeX_ = 0, rangeY_ = 0;
    double lo_ = 0, hi_ = 0;
    bool any_ = false;
    bool dirty_ = false;
    int32_t redraws_ = 0;
    QString unitX_, unitY_;
    QTimer timer_;
};

}  // namespace orv::ui
