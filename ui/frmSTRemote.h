#pragma once
// "手動駆動": drives the two axes of one connected controller by hand: jog
// buttons that drive while held (four speeds per direction), block moves,
// return to coordinate 0, clearing the coordinate, home return of one axis or
// both, stop, the live position, and the drive keyboard. The work is done by
// the hand-drive helper (QtControlAxis); this window lays out its controls.
#include <QDialog>
#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orv {
class IStageController;
}

namespace orv::ui {

class QtControlAxis;

class frmSTRemote : public QDialog {
    Q_OBJECT
  public:
    explicit frmSTRemote(IStageController* controller, QWidget* parent = nullptr);
    ~frmSTRemote() override;

    IStageController* Controller() const { return mobjST_; }
    QtControlAxis* Drive() const { return drive_; }
    QComboBox* cmbControllers() const { return cmbControllers_; }
    // axis 0/1, speed index 0..3
    QToolButton* JogForward(int axis, int speed) const { return jogF_[axis][speed]; }
    QToolButton* JogBackward(int axis, int speed) const { return jogB_[axis][speed]; }
    QLabel* Position(int axis) const { return lblPosition_[axis]; }
    QLineEdit* BlockSize(int axis) const { return txtBlockSize_[axis]; }

    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void cmbControllers_Click(int index);
    void Bind();

    IStageController* mobjST_ = nullptr;
    QtControlAxis* drive_ = nullptr;
    QComboBox* cmbControllers_ = nullptr;
    std::array<std::array<QToolButton*, 4>, 2> jogF_{};
    std::array<std::array<QToolButton*, 4>, 2> jogB_{};
    std::array<QToolButton*, 2> blockF_{}, blockB_{}, home_{}, stop_{};
    std::array<QPushButton*, 2> clear_{}, zero_{};
    std::array<QLabel*, 2> lblPosition_{}, lblUnit_{};
    std::array<QLineEdit*, 2> txtBlockSize_{};
    QToolButton* homeAll_ = nullptr;
};

}  // namespace orv::ui
