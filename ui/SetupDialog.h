#pragma once
// What every device setup window shares: a changed flag set by the edits, a
// save step that checks the entries and writes them into the device, and the
// closing question when there are unsaved edits (Yes saves, No discards,
// Cancel stays). Also the small entry helpers of those windows.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "Forms.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orv::ui {

class SetupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SetupDialog(QWidget* parent = nullptr);

    bool IsChanged() const { return changed_; }
    // "設定(&S)": checks and writes; closes only when the entries were taken.
    void cmdSave_Click();
    void done(int result) override;

  protected:
    // Checks every entry (showing the first refusal) and writes the device.
    // False when an entry was refused; nothing was written then.
    virtual bool SaveToDevice() = 0;
    // The window name for the common error box.
    virtual QString FormName() const = 0;
    // The window closed and its entries were not taken (No, a refusal, or
    // nothing to save).
    virtual void ClosedWithoutSaving() {}

    void SetChanged(bool on = true) {
        if (!loading_) changed_ = on;
    }
    // While set, edits do not count as changes (the window fills its controls).
    bool loading_ = false;
    // The buttons "設定(&S)" (the save step) and "取消(&C)" (closing, with the
    // question), named cmdSave and cmdCancel.
    QPushButton* MakeSaveButton();
    QPushButton* MakeCancelButton();

  private:
    bool MayClose();
    bool changed_ = false;
    bool closing_ = false;
    bool saved_ = false;
};

// Shows a setup dialog modally over the active window, as IForm.
class DialogForm : public IForm {
  public:
    explicit DialogForm(std::unique_ptr<QDialog> dialog) : dialog_(std::move(dialog)) {}
    void Show(bool modal) override;
    QDialog* Dialog() const { return dialog_.get(); }

  private:
    std::unique_ptr<QDialog> dialog_;
};

// A numeric entry box: at most maxLength characters, keys filtered by the
// FilterKeyAscii mode (-1: no filter), all text selected when it gets the focus.
QLineEdit* MakeEntry(QWidget* parent, const char* name, int16_t keyMode, int maxLength);
// Selects all the text of the box whenever it gets the focus.
void SelectAllOnFocus(QLineEdit* edit);
// Shows a refusal with the warning icon and focuses the control; returns true.
bool RefuseEntry(QWidget* control, const std::string& message);
// A whole number in the text (after the mode checks passed), rounded half to
// even as the entry checks read it. False when it does not fit 64 bits.
bool EntryInteger(const QString& text, int64_t& value);
// 500000 -> "500,000".
QString GroupedNumber(int64_t v);
// The whole number of a box that passed its checks (0 when it holds none).
int32_t EntryValue(const QLineEdit* box);
// Refuses a whole number outside lo..hi with "<field>には lo～hi の値を入力してください。".
bool RefuseOutOfRange(QLineEdit* box, const QString& field, int64_t lo, int64_t hi);
// A label with a caption of the window's own (UTF-8).
QLabel* Caption(const char* text, QWidget* parent);
// A setting as the window shows it: up to 15 significant digits.
QString NumberText(double v);
// The eight serial ports "COM1".."COM8".
void FillSerialPorts(QComboBox* combo);
QString ToQ(const std::string& s);
std::string ToStd(const QString& s);

}  // namespace orv::ui
