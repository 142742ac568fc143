/*
 * Mirrors the workbook engine in one main window. The engine reports each change through the
 * default listener to OnChange, which only records what has gone stale: a merged cell area per
 * worksheet, plus flags for structure, book list, active cell and window state. It then starts a
 * short single-shot timer, and Flush applies everything at once: it rebuilds the book list and
 * sheet tabs, refreshes the changed areas in each SheetModel, moves the views to the active cells
 * and shows or hides the window. syncing_ is raised while the window writes to the engine or to
 * its own widgets, so the signals this causes are not fed back.
 */
#include "WorkbookWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "Globals.h"
#include "UiServices.h"

namespace orv::ui {

namespace {

// Set by the first Install and cleared by that window's destructor; Instance returns it, and it is
// null before Install.
WorkbookWindow* gWindow = nullptr;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// An Rgb colour keeps its low 24 bits as 0xRRGGBB; any other kind goes through its palette index,
// and an index below 1 gives an invalid QColor, which the background role treats as no fill.
// Example: value 0x12FF8040 keeps 0xFF8040, giving red 255, green 128, blue 64.
QColor ColorOf(const xl::Color& c) {
    uint32_t rgb;
    if (c.kind == xl::Color::Rgb) {
        rgb = c.value & 0xFFFFFF;
    } else {
        int32_t idx = xl::ColorIndexOf(c);
        if (idx < 1) return {};
        rgb = xl::PaletteRgb(idx);
    }
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

// Only the 3-D surface and line galleries are named, and every other gallery reads "グラフなし". With
// series present, the text adds their count and the value formula of the first series, and of the
// last one when there is more than one.
std::string ChartSummary(const xl::Chart& ch) {
    std::string kind = ch.Gallery() == xl::xl3DSurface ? "3-D 等高線グラフ"
                       : ch.Gallery() == xl::xlLine    ? "折れ線グラフ"
                                                       : "グラフなし";
    std::string s = "グラフシート: " + kind;
    if (!ch.Series().empty()) {
        s += "\n系列 " + std::to_string(ch.Series().size()) + " 本";
        s += "\n値: " + ch.Series().front().values.Formula();
        if (ch.Series().size() > 1) s += " ～ " + ch.Series().back().values.Formula();
    }
    s += "\n\nグラフは「表計算ソフトで開く」で表示できます。";
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------

SheetModel::SheetModel(std::shared_ptr<xl::Worksheet> sheet, QObject* parent)
    : QAbstractTableModel(parent), sheet_(std::move(sheet)) {
    // The table reaches 20 rows and 4 columns past both the used area and the active cell, is at
    // least 50 by 12, and is capped at the engine's maximum. Example: a used area ending at row
    // 100, column 5 with the active cell at A1 gives 120 rows and 12 columns.
    xl::Area used;
    bool any = sheet_->IsAttached() && sheet_->Store().UsedArea(used);
    rows_ = std::max(any ? used.r2 + 20 : 0, 50);
    cols_ = std::max(any ? used.c2 + 4 : 0, 12);
    rows_ = std::max(rows_, sheet_->ActiveRow() + 20);
    cols_ = std::max(cols_, sheet_->ActiveColumn() + 4);
    rows_ = std::min(rows_, xl::kMaxRows);
    cols_ = std::min(cols_, xl::kMaxColumns);
}

int SheetModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : rows_;
}

int SheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !sheet_->IsAttached()) return {};
    // Engine rows and columns count from 1, model indexes from 0.
    const int32_t r = index.row() + 1, c = index.column() + 1;
    switch (role) {
        case Qt::DisplayRole:
            return Q(sheet_->GetText(r, c));
        case Qt::TextAlignmentRole: {
            const xl::CellFormat& f = sheet_->GetFormat(r, c);
            // Any vertical value other than top or center reads as bottom.
            Qt::Alignment v = f.align.vertical == "top"      ? Qt::AlignTop
                              : f.align.vertical == "center" ? Qt::AlignVCenter
                                                             : Qt::AlignBottom;
            Qt::Alignment h;
            if (f.align.horizontal == "center" || f.align.horizontal == "centerContinuous") {
                h = Qt::AlignHCenter;
            } else if (f.align.horizontal == "right") {
                h = Qt::AlignRight;
            } else if (f.align.horizontal == "left") {
                h = Qt::AlignLeft;
            } else {
                // With no horizontal alignment set, numbers align right and everything else aligns
                // left.
                const xl::CellRec* x = sheet_->Store().Find(r, c);
                h = x && x->kind == xl::CellKind::Number ? Qt::AlignRight : Qt::AlignLeft;
            }
            return QVariant::fromValue(h | v);
        }
        case Qt::BackgroundRole: {
            const xl::CellFormat& f = sheet_->GetFormat(r, c);
            // Fill index 0 gives no background.
            if (f.fill == 0) return {};
            const xl::Fill& fill = sheet_->Parent().Styles().GetFill(f.fill);
            if (fill.pattern == "none") return {};
            // A solid fill paints in its foreground colour; any other pattern is shown only in its
            // background colour.
            QColor col = ColorOf(fill.pattern == "solid" ? fill.fg : fill.bg);
            return col.isValid() ? QVariant(col) : QVariant();
        }
        default:
            return {};
    }
}

QVariant SheetModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Column headers are letters (section 0 gives the letters of column 1), and row headers are
    // 1-based numbers.
    if (o == Qt::Horizontal) return Q(xl::ColumnLetters(section + 1));
    return section + 1;
}

void SheetModel::EnsureVisible(int32_t row, int32_t column) {
    // Only grows: it keeps 20 spare rows and 4 spare columns past the given 1-based cell, capped
    // at the maximum. The begin/end insert calls let attached views add the new rows without a
    // reset. Example: with 50 rows and row 45, it wants 65 and inserts rows 50..64.
    int wantRows = std::min(std::max(rows_, row + 20), xl::kMaxRows);
    int wantCols = std::min(std::max(cols_, column + 4), xl::kMaxColumns);
    if (wantRows > rows_) {
        beginInsertRows({}, rows_, wantRows - 1);
        rows_ = wantRows;
        endInsertRows();
    }
    if (wantCols > cols_) {
        beginInsertColumns({}, cols_, wantCols - 1);
        cols_ = wantCols;
        endInsertColumns();
    }
}

void SheetModel::Refresh(const xl::Area& changed) {
    xl::Area used;
    // The table grows to the used area first, so newly filled cells exist before they are
    // repainted.
    if (sheet_->IsAttached() && sheet_->Store().UsedArea(used)) EnsureVisible(used.r2, used.c2);
    // The area is clipped to the table and moved to 0-based indexes. Example: with 60 rows,
    // changed rows 55..80 repaint rows 54..59. An area starting at 0 or below is skipped.
    const int r1 = std::min(changed.r1, rows_) - 1, r2 = std::min(changed.r2, rows_) - 1;
    const int c1 = std::min(changed.c1, cols_) - 1, c2 = std::min(changed.c2, cols_) - 1;
    if (r1 >= 0 && c1 >= 0) emit dataChanged(index(r1, c1), index(r2, c2));
}

// ---------------------------------------------------------------------------

WorkbookWindow::WorkbookWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("ブック"));
    // A view beside the main window: closing the main window (which has asked
    // about unsaved workbooks) ends the program even while this one shows.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(900, 600);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    books_ = new QComboBox(central);
    tabs_ = new QTabWidget(central);
    // The sheet tabs sit along the bottom, below the table.
    tabs_->setTabPosition(QTabWidget::South);
    layout->addWidget(books_);
    layout->addWidget(tabs_, 1);
    setCentralWidget(central);

    QToolBar* bar = addToolBar(QStringLiteral("ブック"));
    save_ = bar->addAction(QStringLiteral("上書き保存(&S)"));
    saveAs_ = bar->addAction(QStringLiteral("名前を付けて保存(&A)..."));
    openExternal_ = bar->addAction(QStringLiteral("表計算ソフトで開く(&O)"));
    // These actions stay disabled until RebuildBooks finds an active workbook.
    connect(save_, &QAction::triggered, this, [this] { SaveCurrent(false); });
    connect(saveAs_, &QAction::triggered, this, [this] { SaveCurrent(true); });
    connect(openExternal_, &QAction::triggered, this, [this] { OpenExternally(); });

    // Picking a workbook or a tab activates it in the engine, as clicking
    // a spreadsheet window does.
    connect(books_, &QComboBox::activated, this, [this](int i) {
        // RebuildBooks refills the list under syncing_, so the refill does not activate a
        // workbook. The combo index is 0-based and the engine's collection 1-based, hence i + 1.
        // Flush runs at once so the tabs switch without waiting for the timer.
        if (syncing_) return;
        auto app = xl::Application::Running();
        if (!app || i < 0 || i >= app->Workbooks().Count()) return;
        app->Workbooks()(i + 1)->Activate();
        Flush();
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
        // RebuildSheets removes and adds tabs under syncing_, and the resulting currentChanged
        // signals are ignored. The tab index matches the AllSheets index because the tabs are
        // added in that order.
        if (syncing_ || i < 0) return;
        auto wb = shown_.lock();
        if (!wb || !wb->IsOpen() || i >= int(wb->AllSheets().size())) return;
        wb->AllSheets()[size_t(i)]->Activate();
    });

    // The first change starts the timer, and later ones do not restart it while it runs. A burst
    // of changes is therefore drawn once, 50 ms after its first change.
    flush_.setSingleShot(true);
    flush_.setInterval(50);
    connect(&flush_, &QTimer::timeout, this, &WorkbookWindow::Flush);
    // This replaces any earlier default listener. The destructor clears it, so the engine never
    // calls a deleted window.
    xl::Application::SetDefaultListener([this](const xl::Change& c) { OnChange(c); });
    // The window shows only when the engine is visible; a later Visible change reaches
    // ApplyWindowState.
    if (auto app = xl::Application::Running()) {
        if (app->Visible()) show();
    }
    // The first Flush builds the book list and tabs from whatever is already open.
    structureDirty_ = true;
    Flush();
}

WorkbookWindow::~WorkbookWindow() {
    xl::Application::SetDefaultListener(nullptr);
    if (gWindow == this) gWindow = nullptr;
}

WorkbookWindow* WorkbookWindow::Install() {
    // Made only once; later calls return the same window.
    if (!gWindow) gWindow = new WorkbookWindow();
    return gWindow;
}

WorkbookWindow* WorkbookWindow::Instance() {
    return gWindow;
}

void WorkbookWindow::OnChange(const xl::Change& c) {
    switch (c.kind) {
        case xl::Change::Cells: {
            // Changes to one sheet merge into a single bounding rectangle. Example: A1 (rows 1..1,
            // columns 1..1) then C5 (rows 5..5, columns 3..3) gives rows 1..5 and columns 1..3, so
            // the cells in between repaint too.
            auto it = dirty_.find(c.sheet);
            if (it == dirty_.end()) {
                dirty_.emplace(c.sheet, c.area);
            } else {
                xl::Area& a = it->second;
                a = xl::Area{std::min(a.r1, c.area.r1), std::min(a.c1, c.area.c1),
                             std::max(a.r2, c.area.r2), std::max(a.c2, c.area.c2)};
            }
            break;
        }
        case xl::Change::ActiveCell:
            activeDirty_ = true;
            break;
        case xl::Change::WindowState:
        case xl::Change::Visible:
            stateDirty_ = true;
            break;
        case xl::Change::Structure:
            structureDirty_ = true;
            break;
        case xl::Change::Saved:
            booksDirty_ = true;
            break;
    }
    // Runs write many cells in a row; the window catches up when events run.
    if (!flush_.isActive()) flush_.start();
}

void WorkbookWindow::Flush() {
    // The timer stops first, so a Flush called directly (after an activation or a save) does not
    // run a second time when the timer fires.
    flush_.stop();
    // A structure rebuild also refills the book list, so booksDirty_ clears with it. The new views
    // must then be moved to the active cells.
    if (structureDirty_) {
        structureDirty_ = false;
        booksDirty_ = false;
        RebuildBooks();
        RebuildSheets();
        activeDirty_ = true;
    } else if (booksDirty_) {
        booksDirty_ = false;
        RebuildBooks();
    }
    // Keys are raw sheet pointers matched against each tab's model. An area whose sheet has no tab
    // is simply dropped by the clear below.
    for (auto& [sheet, area] : dirty_) {
        for (int i = 0; i < tabs_->count(); ++i) {
            auto* view = qobject_cast<QTableView*>(tabs_->widget(i));
            auto* model = view ? qobject_cast<SheetModel*>(view->model()) : nullptr;
            if (model && model->Sheet().get() == sheet) model->Refresh(area);
        }
    }
    dirty_.clear();
    if (activeDirty_) {
        activeDirty_ = false;
        FollowActiveCell();
    }
    if (stateDirty_) {
        stateDirty_ = false;
        ApplyWindowState();
    }
}

void WorkbookWindow::RebuildBooks() {
    // Clearing and refilling the combo emits signals; syncing_ makes the handlers ignore them.
    syncing_ = true;
    books_->clear();
    auto app = xl::Application::Running();
    std::shared_ptr<xl::Workbook> active = app ? app->ActiveWorkbook() : nullptr;
    if (app) {
        int i = 0;
        for (auto& wb : app->Workbooks().Items()) {
            QString label = Q(wb->FullName());
            // " *" marks a workbook with unsaved changes.
            if (!wb->Saved()) label += QStringLiteral(" *");
            books_->addItem(label);
            if (wb == active) books_->setCurrentIndex(i);
            ++i;
        }
    }
    const bool any = active != nullptr;
    save_->setEnabled(any);
    saveAs_->setEnabled(any);
    openExternal_->setEnabled(any);
    setWindowTitle(any ? Q(active->Name()) + QStringLiteral(" - ブック")
                       : QStringLiteral("ブック"));
    syncing_ = false;
}

void WorkbookWindow::RebuildSheets() {
    syncing_ = true;
    auto app = xl::Application::Running();
    auto wb = app ? app->ActiveWorkbook() : nullptr;
    // Keep the views when the shown workbook keeps its sheets (a rename or
    // a save), so scrolling and selection survive.
    bool same = wb && wb == shown_.lock() && tabs_->count() == int(wb->AllSheets().size());
    if (same) {
        for (int i = 0; i < tabs_->count() && same; ++i) {
            auto* view = qobject_cast<QTableView*>(tabs_->widget(i));
            auto* model = view ? qobject_cast<SheetModel*>(view->model()) : nullptr;
            const xl::Sheet* s = wb->AllSheets()[size_t(i)].get();
            same = model ? model->Sheet().get() == s : s->Type() == xl::xlChart;
        }
    }
    if (!same) {
        // Each old view is deleted with deleteLater, so it is destroyed only when control returns
        // to the event loop.
        while (tabs_->count() > 0) {
            QWidget* w = tabs_->widget(0);
            tabs_->removeTab(0);
            w->deleteLater();
        }
        shown_ = wb;
        if (wb) {
            for (auto& sheet : wb->AllSheets()) {
                // Every sheet that is not a worksheet is shown as a chart summary.
                if (auto ws = std::dynamic_pointer_cast<xl::Worksheet>(sheet)) {
                    auto* view = new QTableView(tabs_);
                    auto* model = new SheetModel(ws, view);
                    view->setModel(model);
                    view->horizontalHeader()->setDefaultSectionSize(72);
                    view->verticalHeader()->setDefaultSectionSize(20);
                    // Stored widths are converted to pixels as width * 8.5 + 5 (width 10 gives 90
                    // px), only for columns that are inside the table.
                    for (const auto& [col, ci] : ws->ColumnInfos())
                        if (ci.width > 0 && col <= model->columnCount())
                            view->setColumnWidth(col - 1, int(ci.width * 8.5 + 5));
                    // The operator's click moves the active cell, as in a spreadsheet.
                    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                            [this, ws](const QModelIndex& cur) {
                                // The signal is ignored while the window moves the cursor itself
                                // (FollowActiveCell, rebuilds), so only the operator's moves reach
                                // the engine. The lambda holds the worksheet, and IsAttached skips
                                // a sheet that has left its workbook.
                                if (syncing_ || !cur.isValid() || !ws->IsAttached()) return;
                                syncing_ = true;
                                ws->SetActiveCell(cur.row() + 1, cur.column() + 1);
                                syncing_ = false;
                            });
                    tabs_->addTab(view, Q(ws->Name()));
                } else {
                    auto* label =
                        new QLabel(Q(ChartSummary(static_cast<xl::Chart&>(*sheet))), tabs_);
                    label->setAlignment(Qt::AlignCenter);
                    tabs_->addTab(label, Q(sheet->Name()));
                }
            }
        }
    } else {
        // Same sheets in the same order: only their names may have changed.
        for (int i = 0; i < tabs_->count(); ++i)
            tabs_->setTabText(i, Q(wb->AllSheets()[size_t(i)]->Name()));
    }
    // The engine's active sheet becomes the current tab under syncing_, so the tab handler does
    // not activate it back.
    if (wb) {
        auto active = wb->ActiveSheet();
        for (int i = 0; i < int(wb->AllSheets().size()); ++i)
            if (wb->AllSheets()[size_t(i)] == active) tabs_->setCurrentIndex(i);
    }
    syncing_ = false;
}

QTableView* WorkbookWindow::ViewOf(const xl::Worksheet* ws) const {
    for (int i = 0; i < tabs_->count(); ++i) {
        auto* view = qobject_cast<QTableView*>(tabs_->widget(i));
        auto* model = view ? qobject_cast<SheetModel*>(view->model()) : nullptr;
        if (model && model->Sheet().get() == ws) return view;
    }
    return nullptr;
}

void WorkbookWindow::FollowActiveCell() {
    // Every worksheet view is moved, not only the current tab. The model grows first so the active
    // cell's index exists. The comparison leaves a view alone when its cursor is already there, so
    // its scroll position is kept.
    if (syncing_) return;
    auto wb = shown_.lock();
    if (!wb || !wb->IsOpen()) return;
    syncing_ = true;
    for (auto& sheet : wb->AllSheets()) {
        auto ws = std::dynamic_pointer_cast<xl::Worksheet>(sheet);
        QTableView* view = ws ? ViewOf(ws.get()) : nullptr;
        if (!view) continue;
        // ViewOf only returns views whose model is a SheetModel.
        auto* model = static_cast<SheetModel*>(view->model());
        model->EnsureVisible(ws->ActiveRow(), ws->ActiveColumn());
        QModelIndex idx = model->index(ws->ActiveRow() - 1, ws->ActiveColumn() - 1);
        if (view->currentIndex() != idx) {
            view->setCurrentIndex(idx);
            view->scrollTo(idx);
        }
    }
    syncing_ = false;
}

void WorkbookWindow::ApplyWindowState() {
    auto app = xl::Application::Running();
    // A hidden or missing engine hides the window. The show calls run under syncing_, so
    // changeEvent does not write the state back.
    if (!app || !app->Visible()) {
        hide();
        return;
    }
    syncing_ = true;
    switch (app->WindowState()) {
        case xl::xlMinimized:
            showMinimized();
            break;
        case xl::xlMaximized:
            showMaximized();
            break;
        default:
            showNormal();
            break;
    }
    syncing_ = false;
}

void WorkbookWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Only window-state changes made outside ApplyWindowState are passed on. The engine is written
    // only when its state differs.
    if (e->type() != QEvent::WindowStateChange || syncing_) return;
    // The operator minimised or restored the window by hand: the engine's
    // window state says so too.
    auto app = xl::Application::Running();
    if (!app) return;
    int32_t state = isMinimized()   ? xl::xlMinimized
                    : isMaximized() ? xl::xlMaximized
                                    : xl::xlNormal;
    if (state != app->WindowState()) {
        syncing_ = true;
        app->SetWindowState(state);
        syncing_ = false;
    }
}

void WorkbookWindow::closeEvent(QCloseEvent* e) {
    // Closing the view hides it; the workbooks stay open for the program.
    e->accept();
    if (auto app = xl::Application::Running()) {
        syncing_ = true;
        app->SetVisible(false);
        syncing_ = false;
    }
}

bool WorkbookWindow::SaveBook(xl::Workbook& wb, bool askPath) {
    std::string path = wb.FullName();
    // A full name with no '/' has no folder yet, so the operator is asked for a file. The start
    // folder is the workbook's own folder, else its save folder, else gBasePath.
    if (askPath || path.find('/') == std::string::npos) {
        FileDialogSpec spec;
        spec.title = "名前を付けて保存";
        spec.filter = "Excel ブック (*.xlsx)|*.xlsx";
        spec.defaultExt = "xlsx";
        spec.initialDir = !wb.Path().empty()         ? wb.Path()
                          : !wb.SaveFolder().empty() ? wb.SaveFolder()
                                                     : gBasePath;
        spec.fileName = wb.Name();
        spec.confirmOverwrite = true;
        path = Ui().SaveFileDialog(spec);
        if (path.empty()) return false;
        // ".xlsx" is added only when the part after the last '/' has no dot: "/data/run1" becomes
        // "/data/run1.xlsx", while "/data/run1.old" stays as it is.
        if (path.find('.',
                      path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/')) ==
            std::string::npos)
            path += ".xlsx";
    }
    // A SaveAs error is shown to the operator and reported as false rather than thrown further.
    try {
        wb.SaveAs(path);
        return true;
    } catch (const std::exception& e) {
        Ui().MessageBox(e.what(), MsgButtons::OK, MsgIcon::Critical, "ブックの保存");
        return false;
    }
}

bool WorkbookWindow::ConfirmSaveAll() {
    auto app = xl::Application::Running();
    if (!app) return true;
    for (auto& wb : app->Workbooks().Items()) {
        // Saved workbooks and host-managed ones are skipped without a question. No leaves the
        // workbook unsaved and goes on. Cancel, or a Yes whose save fails or is cancelled, stops
        // at once and leaves the later workbooks unasked.
        if (wb->Saved() || wb->HostManaged()) continue;
        MsgResult r = Ui().MessageBox("ブック \"" + wb->Name() +
                                          "\" の変更を保存しますか？\r\n"
                                          "保存しないと、このブックの内容は失われます。",
                                      MsgButtons::YesNoCancel, MsgIcon::Question, "ブックの保存");
        if (r == MsgResult::Cancel) return false;
        if (r == MsgResult::Yes && !SaveBook(*wb, false)) return false;
    }
    return true;
}

void WorkbookWindow::SaveCurrent(bool askPath) {
    auto app = xl::Application::Running();
    auto wb = app ? app->ActiveWorkbook() : nullptr;
    if (wb) SaveBook(*wb, askPath);
    // Flush applies the Saved change at once, so the " *" mark and the title update without
    // waiting for the timer.
    Flush();
}

void WorkbookWindow::OpenExternally() {
    auto app = xl::Application::Running();
    auto wb = app ? app->ActiveWorkbook() : nullptr;
    if (!wb) return;
    // The spreadsheet program opens the file on disk, so an unsaved or never-saved workbook is
    // first saved, after an OK.
    if (!wb->Saved() || wb->FullName().find('/') == std::string::npos) {
        MsgResult r =
            Ui().MessageBox("表計算ソフトで開く前に、ブックを保存します。", MsgButtons::OKCancel,
                            MsgIcon::Information, "表計算ソフトで開く");
        if (r != MsgResult::OK || !SaveBook(*wb, false)) return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(wb->FullName()))))
        Ui().MessageBox("表計算ソフトを起動できませんでした。\r\n" + wb->FullName(), MsgButtons::OK,
                        MsgIcon::Warning, "表計算ソフトで開く");
}

}  // namespace orv::ui
