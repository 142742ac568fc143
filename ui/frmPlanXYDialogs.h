#pragma once
// The two small dialogs of the index plan window: "計測オプション" (the start
// offsets) and "Excel表示の詳細設定" (what the workbook does during a run; the
// instructed plan's window opens it as well).
#include <array>
#include <cstdint>

#include "SetupDialog.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace orv {
class CPlanXY;
}

namespace orv::ui {

// "設定(&S)" (default) and "取消(&C)" at the right, as the option dialogs end.
QHBoxLayout* SaveCancelRow(SetupDialog* dialog);

class frmPlanXYOption : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmPlanXYOption(CPlanXY* plan, QWidget* parent = nullptr);
    QLineEdit* txtOffset(int i) const { return txtOffset_[static_cast<size_t>(i)]; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmPlanXYOption"); }

  private:
    CPlanXY* mobjPlan_ = nullptr;
    std::array<QLineEdit*, 2> txtOffset_{};
    std::array<QLabel*, 2> lblOffset_{};
};

class frmPlanExcelDetail : public SetupDialog {
    Q_OBJECT
  public:
    // The mode the dialog opens with; after "設定(&S)" the chosen one.
    explicit frmPlanExcelDetail(int32_t mode, QWidget* parent = nullptr);
    int32_t mExcelDisplayMode = 0;
    QRadioButton* optExcelDisplay(int i) const { return opt_[static_cast<size_t>(i)]; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmPlanExcelDetail"); }

  private:
    std::array<QRadioButton*, 3> opt_{};
};

}  // namespace orv::ui
