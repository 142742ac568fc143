#pragma once
// The drive option window: which direction each drive button pair and drive
// key pair of the hand-drive windows moves an axis. Each pair is one choice;
// the pressed button of a pair always reads "+". The choice goes into the
// system's direction tables (kept in orv.ini).
#include <QDialog>

class QPushButton;
class QGroupBox;
class QLabel;

namespace orv::ui {

class frmOptionAxesDrive : public QDialog {
    Q_OBJECT
  public:
    explicit frmOptionAxesDrive(QWidget* parent = nullptr);

    bool IsChanged() const { return changed_; }
    // The four pairs in the order optButtonAxes1, optButtonAxes2, optKeyAxes1, optKeyAxes2.
    QPushButton* PairButton(int pair, int index) const { return pairs_[pair].button[index]; }

    void done(int result) override;

  private:
    struct Pair {
        QPushButton* button[2] = {nullptr, nullptr};
    };
    void Press(int pair, int index);
    void cmdSave_Click();
    void LoadFromTables();
    void closeEvent(QCloseEvent* event) override;
    bool MayLeave();

    Pair pairs_[4];
    bool changed_ = false;
    bool saving_ = false;
};

}  // namespace orv::ui
