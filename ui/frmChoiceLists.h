#pragma once
// The axis and meter choice windows ("軸一覧", "計測器一覧"): a plan window
// shows one modally to add axes or meters to its plan. What the plan already
// uses is not offered; the caller reads the chosen items after the window has
// closed (empty when the operator closed without adding).
#include <QDialog>
#include <memory>
#include <vector>

class QListWidget;
class QPushButton;

namespace orv {
class IAxis;
class IDevice;
class IPlan;
}  // namespace orv

namespace orv::ui {

class ChoiceListBase : public QDialog {
    Q_OBJECT
  public:
    // Public members the caller sets before showing.
    IPlan* mobjPlan = nullptr;
    QWidget* CallForm = nullptr;

    QListWidget* List() const { return list_; }
    // "追加(&A)" (also a double click): the selected lines, in list order.
    void cmdAdd_Click();

  protected:
    ChoiceListBase(const char* objectName, const QString& caption, const QString& heading,
                   const char* listName, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    // Fills the list with what may still be added (called when shown).
    virtual void Fill() = 0;
    virtual void Take(int row) = 0;
    void FinishFill();

    QListWidget* list_ = nullptr;
    QPushButton* cmdAdd_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
};

class frmAxesList : public ChoiceListBase {
    Q_OBJECT
  public:
    explicit frmAxesList(QWidget* parent = nullptr);
    // The chosen axes; they stay owned by their controllers in the registry.
    const std::vector<IAxis*>& SelectedAxes() const { return selected_; }

  protected:
    void Fill() override;
    void Take(int row) override;

  private:
    std::vector<IAxis*> offered_;
    std::vector<IAxis*> selected_;
};

class frmMetersList : public ChoiceListBase {
    Q_OBJECT
  public:
    explicit frmMetersList(QWidget* parent = nullptr);
    const std::vector<std::shared_ptr<IDevice>>& SelectedDevices() const { return selected_; }

  protected:
    void Fill() override;
    void Take(int row) override;

  private:
    std::vector<std::shared_ptr<IDevice>> selected_;
};

}  // namespace orv::ui
