#pragma once
// "システム・オプション": the configuration files used for a new set-up and at
// start, and whether loading a configuration file runs the connection test.
// The values go into the system object; orv.ini receives them at program end.
#include <array>

#include "SetupDialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orv::ui {

class frmOptionSystem : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmOptionSystem(QWidget* parent = nullptr);

    // Index 0: the template of a new set-up; 1: the file loaded at start.
    QLabel* lblConfigFileName(int i) const { return lblFile_[static_cast<size_t>(i)]; }
    QCheckBox* chkConnectTestInLoading() const { return chkConnectTest_; }

    void cmdFileName_Click(int i);
    void cmdClearFileName_Click(int i);
    void cmdCurrentToDefault_Click(int i);

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmOptionSystem"); }

  private:
    std::array<QLabel*, 2> lblFile_{};
    QCheckBox* chkConnectTest_ = nullptr;
};

}  // namespace orv::ui
