#pragma once
// "通信項目の設定": the five serial line settings of a serial device, chosen
// from option groups. The caller hands its copy in and takes the values back
// only when the dialog was confirmed.
#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

class QRadioButton;

namespace orv::ui {

struct ComParams {
    int32_t speed = 9600;
    std::string parity = "N";
    int16_t databits = 8;
    double stopbits = 1;
    int32_t handshaking = 0;
    friend bool operator==(const ComParams&, const ComParams&) = default;
};

class frmComPort : public QDialog {
    Q_OBJECT
  public:
    explicit frmComPort(const ComParams& params, QWidget* parent = nullptr);

    bool Confirmed() const { return confirmed_; }
    bool IsChanged() const { return changed_; }
    // The selected options (fields without a selected option keep the values handed in).
    ComParams Params() const;
    // Group 0 speed, 1 parity, 2 data bits, 3 stop bits, 4 flow control.
    QRadioButton* Option(int group, int index) const;

    void done(int result) override;

    // Runs the dialog over parent; true when confirmed, with params updated.
    static bool Edit(ComParams& params, QWidget* parent);

  private:
    void cmdSave_Click();

    ComParams in_;
    std::array<std::array<QRadioButton*, 7>, 5> options_{};
    bool confirmed_ = false;
    bool changed_ = false;
    bool closing_ = false;
};

}  // namespace orv::ui
