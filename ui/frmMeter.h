#pragma once
// "汎用計測器の詳細設定": the setup window of the generic RS-232C meter. The
// standard view holds the connection, the commands and the shape of a
// reading; the detail view adds the dummy reads and the command re-sending.
#include <QString>
#include <vector>

#include "SetupDialog.h"
#include "frmComPort.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orv {
class CMeterRS;
}

namespace orv::ui {

class frmMeter : public SetupDialog {
    Q_OBJECT
  public:
    explicit frmMeter(CMeterRS* device, QWidget* parent = nullptr);

    bool IsDetailView() const;
    // "詳細(&D)" / "標準(&D)".
    void cmdDetail_Click();
    const ComParams& Serial() const { return serial_; }

  protected:
    bool SaveToDevice() override;
    QString FormName() const override { return QStringLiteral("frmMeter"); }

  private:
    void Build();
    void Load();
    void ShowComInfo();
    void UpdateCutBoxes();
    void SetDetailView(bool on);

    CMeterRS* device_;
    ComParams serial_;

    QComboBox* cmbPort_ = nullptr;
    QLabel* lblComInfo_ = nullptr;
    QComboBox* cmbDelimiter_ = nullptr;
    QLineEdit* txtTimeOut_ = nullptr;
    QCheckBox* chkCommandANK_ = nullptr;
    QLineEdit* txtDataCommand_ = nullptr;
    QLineEdit* txtPrepareCommand_ = nullptr;
    QLineEdit* txtDataLineCount_ = nullptr;
    QLineEdit* txtDataCount_ = nullptr;
    QRadioButton* optEditData_[2] = {nullptr, nullptr};
    QLineEdit* txtEditDataStart_ = nullptr;
    QLineEdit* txtEditDataLength_ = nullptr;
    std::vector<QWidget*> detail_;  // the rows of the detail view
    QLineEdit* txtDummyReadCount_ = nullptr;
    QLineEdit* txtReTryCount_ = nullptr;
    QLineEdit* txtReTryWait_ = nullptr;
    QPushButton* cmdDetail_ = nullptr;
};

}  // namespace orv::ui
