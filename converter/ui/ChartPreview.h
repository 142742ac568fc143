#pragma once
// The data as the chart will show it, before anything is converted: a line
// plot of the values over X for one axis, a colour map over X and Y with its
// colour scale for two. Drawn with QPainter alone.
#include <QWidget>
#include <vector>

namespace orv::chart::ui {

class ChartPreview : public QWidget {
    Q_OBJECT
  public:
    explicit ChartPreview(QWidget* parent = nullptr);

    // values: rows Y (0..rows-1) of cols X values each. Points equal to
    // hole (or beyond +-1E+300) are missing and left out.
    void SetData(int axes, int rows, int cols, std::vector<double> values, double xPitch,
                 double yPitch, double hole);
    void Clear();
    // The units of the file's positions ("mm"); the axes are titled with
    // them, "X [mm]", or "X" alone for a file that names none.
    void SetUnits(const QString& xUnit, const QString& yUnit);
    QString XTitle() const { return Titled("X", xUnit_); }
    QString YTitle() const { return Titled("Y", yUnit_); }
    bool HasData() const { return !values_.empty(); }
    // The smallest and largest value shown (the colour scale's ends).
    double Low() const { return lo_; }
    double High() const { return hi_; }

    // Colour of t in 0..1 on the map's scale (dark blue, teal, green, yellow).
    static QColor ScaleColour(double t);

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    static QString Titled(const char* axis, const QString& unit) {
        return unit.isEmpty() ? QString::fromLatin1(axis)
                              : QString::fromLatin1(axis) + QStringLiteral(" [") + unit + ']';
    }
    bool Missing(double v) const;
    void PaintLine(QPainter& p, const QRect& plot);
    void PaintMap(QPainter& p, const QRect& plot, const QRect& scale);

    int axes_ = 0, rows_ = 0, cols_ = 0;
    std::vector<double> values_;
    double xPitch_ = 0, yPitch_ = 0, hole_ = 0;
    double lo_ = 0, hi_ = 0;
    QString xUnit_, yUnit_;
};

}  // namespace orv::chart::ui
