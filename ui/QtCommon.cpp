/*
 * Applies the common entry checks to Qt controls and adds small combo box helpers.
 * CheckInputControl and CheckGridCellInput take the text or selection from the widget and hand it
 * to CheckInputText, CheckListSelection or CheckGridCellText. They pass the resulting InputRefusal
 * to Refuse, which shows its message and moves the focus. KeyFilter, installed by
 * InstallKeyFilter, lets FilterKeyAscii decide for each typed character whether it reaches the
 * line edit.
 */
#include "QtCommon.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextEdit>

#include "ModCommon.h"

namespace orv::ui {

namespace {

// Returns r.refused, so callers can return it directly as their refused result; the warning and
// the focus change happen only on refusal.
bool Refuse(const InputRefusal& r, QWidget* focus) {
    if (!r.refused) return false;
    Ui().MessageBox(r.message, MsgButtons::OK, MsgIcon::Warning);
    if (focus) focus->setFocus();
    return true;
}

// Returns false for widget types that carry no text here, such as a list, which makes
// CheckInputControl accept them.
bool TextOf(QWidget* control, QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(control)) {
        text = e->text();
    } else if (auto* t = qobject_cast<QTextEdit*>(control)) {
        text = t->toPlainText();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(control)) {
        text = p->toPlainText();
    } else if (auto* c = qobject_cast<QComboBox*>(control)) {
        text = c->currentText();
    } else {
        return false;
    }
    return true;
}

// Widgets other than combos and lists count as having a selection.
bool HasSelection(QWidget* control) {
    if (auto* c = qobject_cast<QComboBox*>(control)) return c->currentIndex() >= 0;
    if (auto* l = qobject_cast<QListWidget*>(control)) return !l->selectedItems().isEmpty();
    return true;
}

class KeyFilter : public QObject {
  public:
    KeyFilter(QObject* parent, int16_t mode) : QObject(parent), mode_(mode) {}

  protected:
    // Returning true swallows the key. A printable character is passed as its ASCII code, while
    // any non-ASCII character gets code 0 and is swallowed without asking FilterKeyAscii.
    // Backspace is passed as 8, and a zero result from FilterKeyAscii refuses the key.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;  // shortcuts (copy, paste, menu keys)
        if (key->key() == Qt::Key_Backspace) return FilterKeyAscii(mode_, 8) == 0;
        const QString text = key->text();
        if (text.isEmpty() || !text[0].isPrint()) return false;  // editing keys
        const char16_t c = text[0].unicode();
        const int16_t code = c < 0x80 ? static_cast<int16_t>(c) : 0;
        return code == 0 || FilterKeyAscii(mode_, code) == 0;
    }

  private:
    int16_t mode_;
};

}  // namespace

bool CheckInputControl(QWidget* control, int16_t mode) {
    if (control == nullptr) return false;
    if (mode == 3) return Refuse(CheckListSelection(HasSelection(control), mode), control);
    QString text;
    if (!TextOf(control, text)) return false;
    return Refuse(CheckInputText(text.toStdString(), mode), control);
}

bool CheckGridCellInput(QTableWidget* grid, int row, int column, int16_t mode) {
    if (grid == nullptr) return false;
    // An empty or never-filled cell has no item and is checked as empty text.
    const QTableWidgetItem* item = grid->item(row, column);
    const std::string text = item ? item->text().toStdString() : std::string();
    const InputRefusal r = CheckGridCellText(text, mode);
    if (r.refused) grid->setCurrentCell(row, column);
    return Refuse(r, grid);
}

void SelectComboByText(QComboBox* combo, const QString& text) {
    if (combo == nullptr) return;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == text) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->setCurrentIndex(-1);
    if (combo->isEditable()) combo->setEditText(QString());
}

void CopyComboList(const QComboBox* source, QComboBox* target) {
    if (source == nullptr || target == nullptr) return;
    target->clear();
    for (int i = 0; i < source->count(); ++i)
        target->addItem(source->itemText(i), source->itemData(i));
}

void InstallKeyFilter(QLineEdit* edit, int16_t mode) {
    if (edit) edit->installEventFilter(new KeyFilter(edit, mode));
}

}  // namespace orv::ui
