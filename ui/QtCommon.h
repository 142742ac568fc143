#pragma once
// The entry checks and combo helpers of the common services, applied to Qt
// controls: the refusal is shown with the warning icon and the focus moves to
// the refused control.
#include <QString>
#include <cstdint>

class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;

namespace orv::ui {

// Modes 0..2 check the text of a line edit, text edit or editable combo;
// mode 3 checks that a list or combo has a selection. True: refused.
bool CheckInputControl(QWidget* control, int16_t mode);
// Modes 0..2 on the text of one grid cell; on refusal that cell becomes the
// current cell before the grid takes the focus. True: refused.
bool CheckGridCellInput(QTableWidget* grid, int row, int column, int16_t mode);

// Selects the first entry whose text equals text. None: a drop-down list gets
// no selection, an editable combo an empty text.
void SelectComboByText(QComboBox* combo, const QString& text);
// Clears target and copies every entry of source (text and data) in order.
void CopyComboList(const QComboBox* source, QComboBox* target);

// Filters the typed characters of a numeric entry field through
// FilterKeyAscii(mode); editing keys and shortcuts pass.
void InstallKeyFilter(QLineEdit* edit, int16_t mode);

}  // namespace orv::ui
