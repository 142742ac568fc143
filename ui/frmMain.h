#pragma once
// The main window: the registered instruments drawn as a picture (the PC,
// five instrument slots with their connector lines, the stages of each
// controller), adding, setting up, testing, operating and deleting devices,
// the plan choice with its summary, configuration files, and the tools.
#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace orv {
class IForm;
class IPlan;
}  // namespace orv

namespace orv::ui {

class DevicePicture;

// How the teaching command turns a new manual plan into a teaching plan (its
// ClassBehaviorMode 1). RegisterPlanWindows installs it with the manual
// plan's window; without it the command says that teaching is not available.
void SetTeachingModeSetter(std::function<bool(IPlan& plan)> setter);

class frmMain : public QMainWindow {
    Q_OBJECT
  public:
    // A helper program (OrvScribe, OrvChart): beside this program, or in its
    // own folder next to this program's (as a build tree has them). Empty
    // when neither exists.
    static std::string LocateProgram(const std::string& programFolder, const std::string& name);

    static constexpr int kSlots = 5;

    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The main window in use, or nullptr.
    static frmMain* Instance();

    // Tests every device and shows the result on the picture and the button.
    void ConnectTest();
    void RefreshDevicePicture();
    void RefreshPlanArea();
    // The main window comes back enabled and in its normal size (done when
    // the plan or teaching window is gone).
    void RestoreFromPlanWindow();

    int SelectedDeviceSlot() const { return selectedDeviceSlot_; }
    int SelectedStageLabel() const { return selectedStageLabel_; }
    // -1 without plan; CPlanManual 0, CPlanXY 1, CPlanXYAD 2, CPlanExcel 3.
    static int CurrentPlanIndex();

    // What one slot of the picture shows (for the window's own drawing and for tests).
    struct SlotView {
        bool pictureVisible = false;
        QString iconKey;
        bool linesVisible = false;
        bool enabled = false;  // connector lines blue
        bool stageLineVisible = false;
    };
    const SlotView& Slot(int i) const { return slots_[static_cast<size_t>(i)]; }
    QColor LineColor(int i) const;

    // The menu rules, run when a menu opens (also after every refresh, so that
    // shortcuts follow the same rules).
    void UpdateFileMenu();
    void UpdateDeviceMenu();
    void UpdatePlanMenu();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class DevicePicture;

    void BuildPicture(QWidget* area);
    void BuildSidePanel(QWidget* panel);
    void BuildMenus();
    void SelectSlot(int slot);
    void CloseStageList();
    bool CanUseHighSpeedPlan() const;
    void SetConnectButton(bool ok);
    void ColourLines();
    // After a connection test: names each device that failed, with its reason.
    void ReportFailedDevices();

    // Handlers (named as the operator's commands).
    void AddDeviceFromKind(int index);
    void ChoosePlanType(int index);
    void mnuFileNew_Click();
    void mnuFileOpen_Click();
    void mnuFileSave_Click();
    void mnuFileSaveAs_Click();
    void mnuDeviceSetting_Click();
    void mnuDeviceDelete_Click();
    void mnuDeviceTerminal_Click();
    void mnuDeviceRemote_Click();
    void mnuPlanMeasure_Click();
    void mnuToolTeaching_Click();
    void mnuToolOrvScribe_Click();
    void mnuToolOrvChart_Click();
    void mnuToolDriveOption_Click();
    void mnuToolSystemOption_Click();
    void mnuHelpVersion_Click();
    void lblStage_Click(int index);
    void lstStages_Click(int row);
    void imgDevice_MouseDown(int slot, bool rightButton);

    // Runs a handler body; an unexpected error shows the common error box
    // naming "frmMain" and the handler.
    template <class F>
    void Handle(const char* handler, F&& body);
    // A window of a later delivery may be missing: say so instead of nothing.
    void ShowMissingWindow(const QString& what);
    // Shows a modeless plan window and steps the main window aside.
    void ShowPlanWindow(std::unique_ptr<IForm> form, std::shared_ptr<IPlan> keepAlive);

    int selectedDeviceSlot_ = -1;
    int selectedStageLabel_ = -1;
    bool settingPlanOption_ = false;  // suppresses the plan option handler
    std::array<SlotView, kSlots> slots_{};

    DevicePicture* picDevices_ = nullptr;
    QLabel* lblConfigFileName_ = nullptr;
    QLabel* imgPC_ = nullptr;
    std::array<QToolButton*, kSlots> imgDevice_{};
    std::array<QLabel*, kSlots> lblDevice_{};
    std::array<QLabel*, kSlots> lblDevice2_{};
    std::array<QLabel*, 2 * kSlots> lblStage_{};
    QListWidget* lstStages_ = nullptr;
    QPushButton* cmdConnectTest_ = nullptr;
    QComboBox* cmbDevices_ = nullptr;
    std::array<QRadioButton*, 4> optPlanType_{};
    QPlainTextEdit* txtPlanInfo_ = nullptr;
    QToolButton* cmdMeasure_ = nullptr;
    QPushButton* cmdQuit_ = nullptr;

    QMenu* mnuFile_ = nullptr;
    QMenu* mnuDevice_ = nullptr;
    QMenu* mnuPlan_ = nullptr;
    QAction* mnuFileSave_ = nullptr;
    QAction* mnuFileSaveAs_ = nullptr;
    QAction* mnuDeviceSetting_ = nullptr;
    QAction* mnuDeviceDelete_ = nullptr;
    QAction* mnuDeviceTerminal_ = nullptr;
    QAction* mnuDeviceRemote_ = nullptr;
    QAction* mnuPlanMeasure_ = nullptr;
    std::array<QAction*, 4> mnuPlanType_{};

    // The open plan or teaching window (modeless) and the teaching plan it
    // edits. A window that is a widget deletes itself once it has closed
    // (planWidget_ follows it); any other form is held in planForm_.
    std::unique_ptr<IForm> planForm_;
    QPointer<QWidget> planWidget_;
    std::shared_ptr<IPlan> teachingPlan_;
};

}  // namespace orv::ui
