#pragma once
// The desktop's view of the workbook engine: the open workbooks live, one
// tab per sheet, the active cell followed as the programs move it, the
// window minimised and restored with the engine's window state. Save, Save
// as, and "open in the desktop's spreadsheet program". Closing the window
// only hides it; the workbooks stay open until the program ends, and
// ConfirmSaveAll asks about every unsaved one before that.
#include <QAbstractTableModel>
#include <QMainWindow>
#include <QTimer>
#include <map>
#include <memory>

#include "Workbook.h"

class QAction;
class QComboBox;
class QTabWidget;
class QTableView;

namespace orv::ui {

// One worksheet as a table; grows with the filled area.
class SheetModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit SheetModel(std::shared_ptr<xl::Worksheet> sheet, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // Takes in changed cells (and a grown sheet); a row or column beyond the
    // table makes it larger.
    void Refresh(const xl::Area& changed);
    void EnsureVisible(int32_t row, int32_t column);
    const std::shared_ptr<xl::Worksheet>& Sheet() const { return sheet_; }

  private:
    std::shared_ptr<xl::Worksheet> sheet_;
    int rows_ = 0, cols_ = 0;
};

class WorkbookWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit WorkbookWindow(QWidget* parent = nullptr);
    ~WorkbookWindow() override;

    // The program's one window, made on first call; it follows every engine
    // instance from then on.
    static WorkbookWindow* Install();
    static WorkbookWindow* Instance();
    // Asks about every open workbook with unsaved changes whether to save
    // it. False when the operator cancelled, or a save failed: the program
    // should then stay open.
    static bool ConfirmSaveAll();
    // Saves a workbook, asking for a file when it has none yet (or always
    // with askPath). False when cancelled or failed (the reason was shown).
    static bool SaveBook(xl::Workbook& wb, bool askPath);

    // Applies the changes reported so far (normally on a short timer).
    void Flush();
    // For tests and the menu.
    QTabWidget* SheetTabs() const { return tabs_; }
    QComboBox* BookList() const { return books_; }
    QTableView* ViewOf(const xl::Worksheet* ws) const;
    std::shared_ptr<xl::Workbook> ShownBook() const { return shown_.lock(); }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    void OnChange(const xl::Change& c);
    void RebuildBooks();
    void RebuildSheets();
    void FollowActiveCell();
    void ApplyWindowState();
    void SaveCurrent(bool askPath);
    void OpenExternally();

    QComboBox* books_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QAction* save_ = nullptr;
    QAction* saveAs_ = nullptr;
    QAction* openExternal_ = nullptr;
    QTimer flush_;
    std::weak_ptr<xl::Workbook> shown_;
    std::map<const xl::Worksheet*, xl::Area> dirty_;
    bool structureDirty_ = true, booksDirty_ = false, activeDirty_ = false, stateDirty_ = false;
    bool syncing_ = false;
};

}  // namespace orv::ui
