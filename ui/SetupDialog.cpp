/*
 * Provides the base dialog for setup windows and helpers for their entry fields. SetupDialog
 * coordinates saving and closing through changed_, saved_ and closing_. The save button saves and
 * accepts, while every other close goes through done, which asks about unsaved changes via
 * MayClose and afterwards calls ClosedWithoutSaving when nothing was saved. The free functions
 * build line edits with key filters and select-all on focus, parse and range-check numeric
 * entries, and format numbers for messages.
 */
#include "SetupDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "ModCommon.h"
#include "ModDevice.h"
#include "QtCommon.h"
#include "UiServices.h"

namespace orv::ui {

namespace {

const char* const kSaveQuestion = "設定内容が変更されています。保存しますか。";

class SelectAllFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Returns false so the line edit still receives the focus event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            // After the click that gave the focus has placed the caret.
            if (auto* e = qobject_cast<QLineEdit*>(watched))
                QTimer::singleShot(0, e, [e] { e->selectAll(); });
        }
        return false;
    }
};

}  // namespace

QString ToQ(const std::string& s) {
    return QString::fromStdString(s);
}

std::string ToStd(const QString& s) {
    return s.toStdString();
}

SetupDialog::SetupDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
}

void SetupDialog::cmdSave_Click() {
    try {
        // A false SaveToDevice keeps the dialog open with its changes still marked.
        if (!SaveToDevice()) return;
        changed_ = false;
        // closing_ is true only during accept, so done records the close as saved and skips the
        // save question.
        closing_ = true;
        accept();
        closing_ = false;
    } catch (const std::exception& e) {
        closing_ = false;
        ShowProgramError(ToStd(FormName()) + " cmdSave_Click", &e);
    }
}

QPushButton* SetupDialog::MakeSaveButton() {
    auto* b = new QPushButton(QStringLiteral("設定(&S)"), this);
    b->setObjectName("cmdSave");
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    return b;
}

QPushButton* SetupDialog::MakeCancelButton() {
    auto* b = new QPushButton(QStringLiteral("取消(&C)"), this);
    b->setObjectName("cmdCancel");
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, &QDialog::reject);
    return b;
}

bool SetupDialog::MayClose() {
    if (!changed_) return true;
    switch (Ui().MessageBox(kSaveQuestion, MsgButtons::YesNoCancel, MsgIcon::Question)) {
        case MsgResult::Yes:
            // Refused entries were named by the check; the window closes anyway.
            try {
                // saved_ records the outcome, so ClosedWithoutSaving runs afterwards if saving
                // failed or threw.
                saved_ = SaveToDevice();
            } catch (const std::exception& e) {
                ShowProgramError(ToStd(FormName()) + " Form_QueryUnload", &e);
            }
            changed_ = false;
            return true;
        case MsgResult::No:
            changed_ = false;
            return true;
        default:
            // Cancel, or a box closed without a button, keeps the dialog open.
            return false;
    }
}

void SetupDialog::done(int result) {
    // The close button, Esc and "取消(&C)" all come here.
    saved_ = closing_;
    // Returning here without calling QDialog::done leaves the dialog open.
    if (!closing_ && !MayClose()) return;
    QDialog::done(result);
    if (!saved_) ClosedWithoutSaving();
}

void DialogForm::Show(bool modal) {
    if (!dialog_) return;
    if (!dialog_->parentWidget()) {
        if (QWidget* owner = QApplication::activeWindow(); owner && owner != dialog_.get()) {
            // Passing the current flags keeps the dialog a separate window; setParent without them
            // would reset it to a child widget's flags.
            dialog_->setParent(owner, dialog_->windowFlags());
        }
    }
    if (modal) {
        dialog_->exec();
    } else {
        dialog_->show();
    }
}

void SelectAllOnFocus(QLineEdit* edit) {
    if (edit) edit->installEventFilter(new SelectAllFilter(edit));
}

QLineEdit* MakeEntry(QWidget* parent, const char* name, int16_t keyMode, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    if (maxLength > 0) e->setMaxLength(maxLength);
    if (keyMode >= 0) InstallKeyFilter(e, keyMode);
    SelectAllOnFocus(e);
    return e;
}

bool RefuseEntry(QWidget* control, const std::string& message) {
    Ui().MessageBox(message, MsgButtons::OK, MsgIcon::Warning);
    if (control) control->setFocus();
    return true;
}

bool EntryInteger(const QString& text, int64_t& value) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // The text is read as a double, so "1.5e3" gives 1500. Non-numbers, infinities and magnitudes
    // above 9e18 are refused, which keeps the cast within int64_t. "2.5" rounds to 2.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 9.0e18) return false;
    value = static_cast<int64_t>(std::nearbyint(v));  // to nearest, halves to even
    return true;
}

int32_t EntryValue(const QLineEdit* box) {
    int64_t v = 0;
    // 0 stands alike for a null box, unreadable text or a value outside int32_t.
    if (!box || !EntryInteger(box->text(), v) || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

QString GroupedNumber(int64_t v) {
    QString digits = QString::number(v < 0 ? -v : v);
    // Commas go in from the right every three digits: "1234567" gets one at 4, then at 1, giving
    // "1,234,567".
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return v < 0 ? "-" + digits : digits;
}

// Returns true, after the warning, when the text is unreadable or outside lo..hi; the message
// shows both limits with grouping.
bool RefuseOutOfRange(QLineEdit* box, const QString& field, int64_t lo, int64_t hi) {
    int64_t v = 0;
    if (EntryInteger(box->text(), v) && v >= lo && v <= hi) return false;
    return RefuseEntry(box, ToStd(field + QStringLiteral("には %1～%2 の値を入力してください。")
                                              .arg(GroupedNumber(lo), GroupedNumber(hi))));
}

QLabel* Caption(const char* text, QWidget* parent) {
    return new QLabel(QString::fromUtf8(text), parent);
}

QString NumberText(double v) {
    // Gives up to 15 significant digits in the shortest form, so 0.1 shows as "0.1" and 1e20 as
    // "1e+20".
    return QString::number(v, 'g', 15);
}

void FillSerialPorts(QComboBox* combo) {
    std::vector<std::string> ports;
    FillConnectPortCombo(ports, 0);
    combo->clear();
    for (const auto& p : ports)
        combo->addItem(ToQ(p));
}

}  // namespace orv::ui
