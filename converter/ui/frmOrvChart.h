#pragma once
// OrvChart's one window: open a data file, see its header values and a
// preview of its chart, convert it to a workbook (with or without a chart),
// or convert the active workbook back to a data file.
#include <QMainWindow>
#include <memory>
#include <string>

#include "CChartData.h"

class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace orv::chart::ui {

class ChartPreview;

class frmOrvChart : public QMainWindow {
    Q_OBJECT
  public:
    // fileName: the data file named on the command line (may be empty).
    explicit frmOrvChart(const std::string& fileName = {}, QWidget* parent = nullptr);
    ~frmOrvChart() override;

    void ShowDataFileInfo(const std::string& name);
    void ClearDataFileInfo();
    bool IsBusy() const { return busy_; }
    const CChartData& Data() const { return *data_; }

    // Handlers (the buttons and menus call them; tests too).
    void cmdFileLoad_Click();
    void cmdConvert_Click(int index);
    void cmdQuit_Click();
    void mnuHelpVersion_Click();

  protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void LoadDataFile();
    std::string GetDataFileName();
    std::string GetSaveFileName();
    std::string InitialFolder() const;
    void UpdateConvertButton();
    void ConvertToExcel();
    void ConvertToOVD();
    // The busy overlay and timer around fn; errors show the common error box.
    template <class Fn>
    void RunBusy(const char* procedure, Fn fn);
    void BeginBusy();
    void EndBusy();
    void Timer1_Timer();
    void LoadPreview();
    template <class Fn>
    void Guard(const char* handler, Fn fn);

    std::unique_ptr<CChartData> data_;
    bool busy_ = false;
    QLabel* lblDataFileName_;
    QPushButton* cmdFileLoad_;
    QLabel *lblXRange_, *lblYRange_, *lblXPitch_, *lblYPitch_, *lblMeasureDate_;
    QPlainTextEdit* txtComment_;
    QRadioButton *optGraphOn_, *optGraphOFF_;
    QPushButton* cmdConvert_[2];
    QPushButton* cmdQuit_;
    QFrame* fraDoing_;
    QLabel* lblMessage_;
    QTimer* Timer1_;
    ChartPreview* picPreview_;
};

}  // namespace orv::chart::ui
