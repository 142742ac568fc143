#pragma once
// What the plan windows share: the file and option menus, the closing
// question, the keys (F5 starts when the start button is enabled, F6 goes
// back, Shift/Ctrl drive the axes wherever the focus is), the comment box,
// the hand-drive panels, the output frame (data file and result workbook)
// and running the plan with the window hidden.
#include <QGroupBox>
#include <QMainWindow>
#include <functional>
#include <string>

#include "Forms.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace orv {
class IAxis;
class IPlan;
}  // namespace orv

namespace orv::ui {

class AxisDrivePanel;
class QtControlAxis;

// The output settings of a plan that writes a data file and a workbook.
struct PlanOutputs {
    std::function<std::string()> dataFile, excelFile;
    std::function<void(const std::string&)> setDataFile, setExcelFile;
    std::function<int32_t()> displayMode;
    std::function<void(int32_t)> setDisplayMode;
    std::function<bool()> nexus;
    std::function<void(bool)> setNexus;

    template <class Plan>
    static PlanOutputs Of(Plan* p) {
        PlanOutputs o;
        o.dataFile = [p] { return p->DataFileName(); };
        o.excelFile = [p] { return p->ExcelFileName(); };
        o.setDataFile = [p](const std::string& v) { p->SetDataFileName(v); };
        o.setExcelFile = [p](const std::string& v) { p->SetExcelFileName(v); };
        o.displayMode = [p] { return p->ExcelDisplayMode(); };
        o.setDisplayMode = [p](int32_t v) { p->SetExcelDisplayMode(v); };
        o.nexus = [p] { return p->NexusOutput(); };
        o.setNexus = [p](bool v) { p->SetNexusOutput(v); };
        return o;
    }
};

// The check box of the NeXus file (.nxs) beside the data file, in every
// plan window that writes a data file.
QCheckBox* MakeNexusCheckBox(QWidget* parent);

// "ファイル保存", "Excel表示" with their paths and buttons, the NeXus file, and "備考：". A
// plan that writes only a workbook, and always one, shows the workbook's path
// and its two buttons alone.
class PlanOutputFrame : public QGroupBox {
    Q_OBJECT
  public:
    enum class Outputs { DataAndWorkbook, WorkbookOnly };
    explicit PlanOutputFrame(QWidget* parent, Outputs outputs = Outputs::DataAndWorkbook);
    void Bind(PlanOutputs outputs) { out_ = std::move(outputs); }
    // The controls follow the plan.
    void ShowSettings();
    QPlainTextEdit* Comment() const { return txtComment_; }
    QPushButton* cmdDataFileName() const { return cmdDataFileName_; }
    QLabel* lblExcelFileName() const { return lblExcelFileName_; }
    // Handlers (public for the window's error box and for tests).
    void chkDataToCsv_Click();
    void cmdDataFileName_Click();
    void chkDataToExcel_Click();
    void cmdExcelFileName_Click();
    void cmdExcelNewBook_Click();
    void cmdExcelDetail_Click();
    void chkNexus_Click();
    QCheckBox* chkNexus() const { return chkNexus_; }

  signals:
    // An output changed: the start button follows.
    void Changed();

  private:
    PlanOutputs out_;
    QCheckBox* chkDataToCsv_ = nullptr;
    QCheckBox* chkDataToExcel_ = nullptr;
    QCheckBox* chkNexus_ = nullptr;
    QLabel* lblDataFileName_ = nullptr;
    QLabel* lblExcelFileName_ = nullptr;
    QPushButton* cmdDataFileName_ = nullptr;
    QPushButton* cmdExcelDetail_ = nullptr;
    QPlainTextEdit* txtComment_ = nullptr;
};

class PlanWindowBase : public QMainWindow, public IForm {
    Q_OBJECT
  public:
    ~PlanWindowBase() override;

  protected:
    PlanWindowBase(const char* formName, const QString& caption, QWidget* parent);

    // Runs body, showing an unexpected error in the common error box named
    // after the window and the handler (" cmdStart_Click").
    void Handle(const char* handler, const std::function<void()>& body);
    // "ファイル(&F)" and "オプション(&O)"; the option entry calls mnuOption_Click.
    void BuildMenus(bool saveShortcut, const QString& saveAsText);
    virtual void mnuOption_Click() = 0;
    // The button F5 presses, and what it does.
    virtual QPushButton* StartButton() const = 0;
    virtual void Start() = 0;
    // The drive helper whose keys the window handles (nullptr: none).
    virtual QtControlAxis* DriveKeys() const { return nullptr; }
    // Closing is refused while this holds (an axis moves).
    virtual bool RefuseClose() const { return false; }
    // The window goes: drop the drive control and what belongs to a run.
    virtual void Unload() {}
    // After the controls are built: every child passes its keys to the window.
    void InstallKeyPreview();
    void CenterOnScreen();
    // The comment box: a changed text is stored when the box loses the focus.
    void BindComment(QPlainTextEdit* box, std::function<std::string()> get,
                     std::function<void(const std::string&)> set);

    // The plan's start checks, asked through Ui() as ORV3T --run refuses
    // them: true when the run may start. A Yes that took a proposal calls
    // refresh (the boxes show it); a stop puts the focus on focusOf(field).
    bool ConfirmStart(IPlan& plan, const std::function<QWidget*(const std::string&)>& focusOf,
                      const std::function<void()>& refresh);

    // The run: the window hides, the plan measures, the window comes back; a
    // failure that was not a stop is shown as a warning. Returns Measure's result.
    bool RunHidden(IPlan& plan, const std::function<bool()>& measure);

    static QToolButton* ImageButton(QWidget* parent, const QString& name, const QString& picture);
    // Binds panel i (0 = X, 1 = Y) to axis i of the drive helper with the
    // window's key directions.
    static void BindDrivePanel(QtControlAxis& drive, AxisDrivePanel& panel, int i);
    // A panel without an axis: its labels and size box emptied.
    static void ClearDrivePanel(AxisDrivePanel& panel);

    // The range, pitch and points of slot i (0 = X, 1 = Y) and its "<<".
    struct GridSlot {
        QLineEdit* txtRange = nullptr;
        QLineEdit* txtPitch = nullptr;
        QLabel* lblPoint = nullptr;
        QPushButton* cmdPositionToRange = nullptr;
    };
    GridSlot MakeGridSlot(QWidget* parent, int i);
    // A range or pitch box of slot (0 X, 1 Y) that was left: a number that
    // is a whole number of the axis's pulses, or becomes one on Yes
    // (ConfirmPulseBox, the question beginning with the slot and what), goes
    // to store. True also when there is nothing to check (no axis, no
    // number); false when refused, with the slot's point label emptied.
    static bool CheckPulseBox(IAxis* axis, int slot, QLineEdit* box, QLabel* points,
                              const char* what, const std::function<void(double)>& store);
    // The point label: range / pitch + 1, empty while either is no number or
    // the pitch is 0.
    static void ShowPoints(const GridSlot& slot);
    // "<<": a numeric position without its sign goes into the range box.
    // False when the position label holds no number.
    static bool TakePositionAsRange(const QLabel* position, QLineEdit* range);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QAction* mnuSave_ = nullptr;
    QAction* mnuSaveAs_ = nullptr;

  private:
    void mnuFile_Open();
    std::string formName_;
    QPlainTextEdit* comment_ = nullptr;
    std::function<std::string()> getComment_;
    std::function<void(const std::string&)> setComment_;
};

// Helpers of the plan windows.
// The labels of grid slot 0 and 1: "X軸 ", "Y軸 ".
extern const char* const kSlotLabel[2];
bool TextNumber(const QString& text, double& v);
QString NumText(double v);
// The number after "Dev" in a device key (-1 for another key).
int32_t DeviceKeyNumber(const std::string& key);
// The value typed in a range, pitch or offset box must be a whole number of
// the axis's pulses: otherwise the question (prefix, the value, why: the text
// the plan's start check gives) and Yes puts the proposed value into the box
// and v. False when refused (No
// focuses the box) or when the value cannot be checked; nothing is shown then.
bool ConfirmPulseBox(IAxis* axis, QLineEdit* box, const std::string& prefix, double& v);
// Why a plan may not start, as the operator is told: the plan's reason, and
// the connection test to run when nothing (or a device the plan uses) is
// connected. Empty when there is nothing to say.
std::string NotReadyText(const std::string& reason);
// The start button of a plan window follows whether the plan may start; when
// it may not, why (NotReadyText) is the button's tool tip and the window's
// status line.
void ShowStartState(QMainWindow& window, QPushButton* start, bool ready,
                    const std::string& reason = {});
// "0:01:05" for 65 seconds.
QString DurationText(double seconds);

}  // namespace orv::ui
