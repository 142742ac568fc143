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
    // One reading as drawn: its place (user units; for a grid also its cell)
    // and its value; valid is false for a text that is no number.
    struct Sample {
        double x = 0, y = 0, v = 0;
        int32_t col = 0, row = 0;
        bool valid = false;
    };

    explicit PlanLivePlot(QWidget* parent = nullptr);

    // A new run on a grid: its size in points (ny = 1 for one axis) and its
    // extent in user units, for the axis texts.
    void Begin(int32_t nx, int32_t ny, double rangeX, double rangeY, const QString& unitX,
               const QString& unitY);
    // A new run at places not known beforehand: with two position units the
    // points are drawn where they were measured, coloured by their value;
    // without, the values are drawn as a line against the point number.
    void BeginScatter(const QString& unitX, const QString& unitY);
    void BeginSeries();
    // One point: its position (user units from the grid origin) and the
    // meter's text; the first value of the text is drawn.
    void AddPoint(const double* positions, int32_t count, const std::string& reading);
    // One grid cell by its column and row (0 = first line of the grid).
    void AddCell(int32_t col, int32_t row, double value, bool valid = true);
    // Cells already measured whose values have not arrived yet (a fly scan
    // keeps them in the unit until its block ends): the cells from (col0,
    // row0) to (col1, row1), one row or column of the grid, drawn as a grey
    // band until their values cover it.
    struct Band {
        int32_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;
    };
    void AddPendingBand(int32_t col0, int32_t row0, int32_t col1, int32_t row1);
    const std::vector<Band>& PendingBands() const { return bands_; }
    // Shows the window beside the wait box, which opens in the middle of the
    // screen.
    void ShowBesideWaitBox();
    // Draws what came in since the last drawing now (the end of a run).
    void Flush();

    int32_t PointCount() const { return static_cast<int32_t>(points_.size()); }
    const std::vector<Sample>& Samples() const { return points_; }
    int32_t Redraws() const { return redraws_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    enum class Mode { Grid, Scatter, Series };
    void Start(Mode mode);
    void Add(Sample p);
    void PaintMap(QPainter& g, const QRect& area, double span);
    void PaintScatter(QPainter& g, const QRect& area, double span);
    void PaintScale(QPainter& g, const QRect& area);

    Mode mode_ = Mode::Grid;
    std::vector<Sample> points_;
    std::vector<Band> bands_;
    int32_t nx_ = 1, ny_ = 1;
    double rangeX_ = 0, rangeY_ = 0;
    double lo_ = 0, hi_ = 0;
    double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;  // scatter: where points fell
    bool any_ = false, anyPlace_ = false;
    bool dirty_ = false;
    int32_t redraws_ = 0;
    QString unitX_, unitY_;
    QTimer timer_;
};

}  // namespace orv::ui
