#pragma once
// "ターミナル画面": sends a typed line to any enabled device and shows what
// comes back. Serial devices answer through their port's receive
// notifications; the USB units return their answer from the send itself.
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace orv {
class IDevice;
}

namespace orv::ui {

class frmTerminal : public QDialog {
    Q_OBJECT
  public:
    // device: the entry to select first (mobjDevice); may be null.
    explicit frmTerminal(std::shared_ptr<IDevice> device, QWidget* parent = nullptr);
    ~frmTerminal() override;

    // The resource window's receive event of a port object (index 0..7).
    void OnCommReceive(int32_t portIndex);

    std::shared_ptr<IDevice> Device() const { return device_; }
    QComboBox* cmbDevices() const { return cmbDevices_; }
    QLineEdit* txtSend() const { return txtSend_; }
    QPlainTextEdit* txtReceive() const { return txtReceive_; }
    // The send step of Enter in the send box.
    void SendLine();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void cmbDevices_Click(int index);
    void Insert(const QString& text);
    void StopReceiveEvents();

    std::shared_ptr<IDevice> device_;
    QComboBox* cmbDevices_ = nullptr;
    QLineEdit* txtSend_ = nullptr;
    QPlainTextEdit* txtReceive_ = nullptr;
    QTimer poll_;
    std::set<int32_t> readPending_;
};

}  // namespace orv::ui
