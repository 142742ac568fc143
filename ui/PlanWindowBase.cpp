/*
 * Shared helpers and behaviour for the plan windows. Free functions parse and format numbers,
 * check pulse boxes, pick a device number from a key and compose the not-ready text shown on the
 * start button and status line. PlanOutputFrame writes each click through the PlanOutputs
 * callbacks given to Bind and emits Changed; ShowSettings copies the plan's values back into the
 * controls. PlanWindowBase builds the menus and sends every handler through Handle, which turns
 * exceptions into the common error box. It routes the children's function and Shift/Ctrl keys to
 * the window, stores the comment when its box loses focus, and hides itself while a plan runs.
 */
#include "PlanWindowBase.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <cmath>
#include <exception>

#include "AxisDrivePanel.h"
#include "CDevices.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "Globals.h"
#include "IPlan.h"
#include "ModCommon.h"
#include "ModMain.h"
#include "ModPlan.h"
#include "OrvIcons.h"
#include "PlanStart.h"
#include "QtControlAxis.h"
#include "QtUiServices.h"
#include "Record.h"
#include "SetupDialog.h"
#include "UiServices.h"
#include "frmPlanXYDialogs.h"

namespace orv::ui {

namespace {
const char* const kConnectFirst = "接続テストを行ってください。";
const char* const kNotConnected = "接続されていません。";
}  // namespace

const char* const kSlotLabel[2] = {"X軸 ", "Y軸 "};

// The reason is replaced when no device is enabled, and extended when it ends with the
// not-connected text; otherwise it is returned as given, so an empty reason with a device enabled
// gives an empty text.
std::string NotReadyText(const std::string& reason) {
    bool anyConnected = false;
    // A missing registry and null entries both count as nothing connected.
    if (CDevices* reg = gobjDevices())
        for (const auto& dev : *reg)
            anyConnected = anyConnected || (dev && dev->Enabled());
    if (!anyConnected) return std::string("接続されている機器がありません。") + kConnectFirst;
    const std::string tail = kNotConnected;
    // The size check comes first: without it the unsigned subtraction would wrap and compare would
    // throw. The suffix is compared byte for byte on the UTF-8 text.
    if (reason.size() >= tail.size() &&
        reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
        return reason + kConnectFirst;
    return reason;
}

// The callback writes a proposed value into both the box and v, so a Taken answer returns true
// with v already replaced. Any answer other than the three listed gives false without moving the
// focus.
bool ConfirmPulseBox(IAxis* axis, QLineEdit* box, const std::string& prefix, double& v) {
    switch (AskPulseValue(axis, v, prefix, [&](double proposed) {
        box->setText(NumText(proposed));
        v = proposed;
    })) {
        case PulseAnswer::Whole:
        case PulseAnswer::Taken:
            return true;
        case PulseAnswer::Declined:
            box->setFocus();
            return false;
        default:
            return false;
    }
}

// Surrounding blanks are ignored, and NaN or infinity counts as no number.
bool TextNumber(const QString& text, double& v) {
    const std::string t = text.trimmed().toStdString();
    return !t.empty() && ParseNumber(t, v) && std::isfinite(v);
}

QString NumText(double v) {
    return QString::fromStdString(FormatNumber(v));
}

// rfind at position 0 tests for the prefix. stoi reads leading digits, skipping blanks and a sign,
// so "Dev12x" gives 12 and "Dev-3" gives -3. "Dev" alone or "Devx" throws invalid_argument, too
// many digits throws out_of_range; both give -1.
int32_t DeviceKeyNumber(const std::string& key) {
    try {
        return key.rfind("Dev", 0) == 0 ? std::stoi(key.substr(3)) : -1;
    } catch (...) {
        return -1;
    }
}

// Rounds to the nearest second first, so 3725.4 becomes 3725 and gives "1:02:05". Hours are
// neither padded nor wrapped at 24.
QString DurationText(double seconds) {
    const auto s = static_cast<int64_t>(std::llround(seconds));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

// When ready, or when NotReadyText has nothing to say, the tool tip and the status message are
// both cleared.
void ShowStartState(QMainWindow& window, QPushButton* start, bool ready,
                    const std::string& reason) {
    start->setEnabled(ready);
    const QString why = ready ? QString() : QString::fromStdString(NotReadyText(reason));
    start->setToolTip(why);
    if (why.isEmpty()) {
        window.statusBar()->clearMessage();
    } else {
        window.statusBar()->showMessage(why);
    }
}

// ---- drive panels ----

QToolButton* PlanWindowBase::ImageButton(QWidget* parent, const QString& name,
                                         const QString& picture) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(Picture(picture));
    b->setIconSize(QSize(24, 24));
    b->setFocusPolicy(Qt::NoFocus);  // the drive keys stay with the window
    return b;
}

// The panel gets the same index for both of its slots. The direction tables are read only when the
// helper asks for an axis's keys.
void PlanWindowBase::BindDrivePanel(QtControlAxis& drive, AxisDrivePanel& panel, int i) {
    panel.Bind(drive, i, i);
    drive.SetKeyDirections([](int a) { return DirectionKeyF[static_cast<size_t>(a)]; },
                           [](int a) { return DirectionKeyB[static_cast<size_t>(a)]; });
}

void PlanWindowBase::ClearDrivePanel(AxisDrivePanel& panel) {
    panel.lblPosition->clear();
    panel.lblUnit->clear();
    panel.txtBlockMoveSize->clear();
}

// The entry names tell only slot 0 from any other slot. The boxes are sized for eleven digits plus
// 12 pixels of padding, so they do not follow the layout.
PlanWindowBase::GridSlot PlanWindowBase::MakeGridSlot(QWidget* parent, int i) {
    GridSlot s;
    s.txtRange = MakeEntry(parent, i == 0 ? "txtRange_0" : "txtRange_1", 2, 0);
    s.txtPitch = MakeEntry(parent, i == 0 ? "txtPitch_0" : "txtPitch_1", 2, 0);
    for (QLineEdit* e : {s.txtRange, s.txtPitch}) {
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(fontMetrics().horizontalAdvance('0') * 11 + 12);
    }
    s.lblPoint = new QLabel(parent);
    s.lblPoint->setObjectName(QStringLiteral("lblPoint_%1").arg(i));
    s.lblPoint->setFrameShape(QFrame::Panel);
    s.lblPoint->setFrameShadow(QFrame::Sunken);
    s.lblPoint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    s.lblPoint->setMinimumWidth(fontMetrics().horizontalAdvance('0') * 8);
    s.cmdPositionToRange = new QPushButton(QStringLiteral("<<"), parent);
    s.cmdPositionToRange->setObjectName(QStringLiteral("cmdPositionToRange_%1").arg(i));
    s.cmdPositionToRange->setToolTip(QStringLiteral("座標を取得します。"));
    s.cmdPositionToRange->setFixedWidth(fontMetrics().horizontalAdvance("<<<") + 16);
    return s;
}

// With no axis or no number the box counts as fine and store is not called. Otherwise store
// receives v after any proposal accepted in the question has replaced it.
bool PlanWindowBase::CheckPulseBox(IAxis* axis, int slot, QLineEdit* box, QLabel* points,
                                   const char* what, const std::function<void(double)>& store) {
    double v = 0;
    if (!axis || !TextNumber(box->text(), v)) return true;
    if (!ConfirmPulseBox(axis, box, std::string(kSlotLabel[slot == 0 ? 0 : 1]) + what, v)) {
        // A refused value stays in the box, so a point count derived from it is not left showing.
        points->clear();
        return false;
    }
    store(v);
    return true;
}

// Example: range 10 and pitch 2 show 6; range 10 and pitch 3 show 4.333..., because the result is
// not rounded.
void PlanWindowBase::ShowPoints(const GridSlot& slot) {
    double range = 0, pitch = 0;
    if (!TextNumber(slot.txtRange->text(), range) || !TextNumber(slot.txtPitch->text(), pitch) ||
        pitch == 0) {
        slot.lblPoint->clear();
        return;
    }
    slot.lblPoint->setText(NumText(range / pitch + 1));
}

// The number is checked before the sign is stripped. The trimmed text is kept as written rather
// than reformatted, so "-12.50" becomes "12.50". Only one leading minus is removed.
bool PlanWindowBase::TakePositionAsRange(const QLabel* position, QLineEdit* range) {
    double v = 0;
    QString text = position->text().trimmed();
    if (!TextNumber(text, v)) return false;
    if (text.startsWith('-')) text.remove(0, 1);
    range->setText(text);
    return true;
}

// ---- the output frame ----

QCheckBox* MakeNexusCheckBox(QWidget* parent) {
    auto* c = new QCheckBox(QStringLiteral("NeXus (.nxs) も保存"), parent);
    c->setObjectName("chkNexus");
    c->setToolTip(QStringLiteral(
        "計測が終わってデータファイルを閉じたあと、同じ名前の .nxs (NeXus/HDF5) も保存します。"));
    return c;
}

// Rows 0 to 4 hold the data file, the workbook path, the book buttons, NeXus and the comment;
// columns 1 to 4 carry the paths.
PlanOutputFrame::PlanOutputFrame(QWidget* parent, Outputs outputs)
    : QGroupBox(QStringLiteral("出力先"), parent) {
    setObjectName("fraOutput");
    auto* o = new QGridLayout(this);
    // The path labels are read-only, but their text can be selected for copying.
    auto pathLabel = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setMinimumWidth(300);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    chkDataToCsv_ = new QCheckBox(QStringLiteral("ファイル保存"), this);
    chkDataToCsv_->setObjectName("chkDataToCsv");
    lblDataFileName_ = pathLabel("lblDataFileName");
    cmdDataFileName_ = new QPushButton(QStringLiteral("..."), this);
    cmdDataFileName_->setObjectName("cmdDataFileName");
    cmdDataFileName_->setFixedWidth(cmdDataFileName_->fontMetrics().horizontalAdvance("....") + 16);
    o->addWidget(chkDataToCsv_, 0, 0);
    o->addWidget(lblDataFileName_, 0, 1, 1, 3);
    o->addWidget(cmdDataFileName_, 0, 4);
    chkDataToExcel_ = new QCheckBox(QStringLiteral("Excel表示"), this);
    chkDataToExcel_->setObjectName("chkDataToExcel");
    lblExcelFileName_ = pathLabel("lblExcelFileName");
    o->addWidget(chkDataToExcel_, 1, 0);
    o->addWidget(lblExcelFileName_, 1, 1, 1, 4);
    auto* newBook = new QPushButton(QStringLiteral("新規ブック(&N)"), this);
    newBook->setObjectName("cmdExcelNewBook");
    auto* oldBook = new QPushButton(QStringLiteral("既存ブック(&B)"), this);
    oldBook->setObjectName("cmdExcelFileName");
    cmdExcelDetail_ = new QPushButton(QStringLiteral("詳細設定(&D)"), this);
    cmdExcelDetail_->setObjectName("cmdExcelDetail");
    // Stays disabled until a workbook or the new-book marker is chosen; ShowSettings and the
    // workbook handlers switch it.
    cmdExcelDetail_->setEnabled(false);
    auto* bookRow = new QHBoxLayout;
    bookRow->addStretch(1);
    bookRow->addWidget(newBook);
    bookRow->addWidget(oldBook);
    bookRow->addWidget(cmdExcelDetail_);
    o->addLayout(bookRow, 2, 1, 1, 4);
    chkNexus_ = MakeNexusCheckBox(this);
    o->addWidget(chkNexus_, 3, 1, 1, 4);
    auto* lblComment = new QLabel(QStringLiteral("備考："), this);
    lblComment->setObjectName("lblDataOutput");
    txtComment_ = new QPlainTextEdit(this);
    txtComment_->setObjectName("txtComment");
    txtComment_->setFixedHeight(fontMetrics().height() * 3 + 12);
    o->addWidget(lblComment, 4, 0, Qt::AlignTop);
    o->addWidget(txtComment_, 4, 1, 1, 4);
    // The hidden controls still exist and stay connected, so the handlers and ShowSettings run
    // unchanged on them.
    if (outputs == Outputs::WorkbookOnly)
        for (QWidget* w : std::initializer_list<QWidget*>{
                 chkDataToCsv_, lblDataFileName_, cmdDataFileName_, chkDataToExcel_,
                 cmdExcelDetail_, chkNexus_, lblComment, txtComment_})
            w->hide();
    // The window's handler wrapper is reached through the window itself.
    auto wrap = [this](const char* name, void (PlanOutputFrame::*f)()) {
        // The error box is named from the top-level window's objectName, which PlanWindowBase sets
        // to its form name, so these messages match those from Handle.
        return [this, name, f] {
            try {
                (this->*f)();
            } catch (const std::exception& e) {
                ShowProgramError(window()->objectName().toStdString() + name, &e);
            } catch (...) {
                ShowProgramError(window()->objectName().toStdString() + name, nullptr);
            }
        };
    };
    // clicked fires only on user action, not on setChecked, so setting the check state in
    // ShowSettings or in a handler does not re-enter these handlers.
    connect(chkDataToCsv_, &QCheckBox::clicked, this,
            wrap(" chkDataToCsv_Click", &PlanOutputFrame::chkDataToCsv_Click));
    connect(cmdDataFileName_, &QPushButton::clicked, this,
            wrap(" cmdDataFileName_Click", &PlanOutputFrame::cmdDataFileName_Click));
    connect(chkDataToExcel_, &QCheckBox::clicked, this,
            wrap(" chkDataToExcel_Click", &PlanOutputFrame::chkDataToExcel_Click));
    connect(oldBook, &QPushButton::clicked, this,
            wrap(" cmdExcelFileName_Click", &PlanOutputFrame::cmdExcelFileName_Click));
    connect(newBook, &QPushButton::clicked, this,
            wrap(" cmdExcelNewBook_Click", &PlanOutputFrame::cmdExcelNewBook_Click));
    connect(cmdExcelDetail_, &QPushButton::clicked, this,
            wrap(" cmdExcelDetail_Click", &PlanOutputFrame::cmdExcelDetail_Click));
    connect(chkNexus_, &QCheckBox::clicked, this,
            wrap(" chkNexus_Click", &PlanOutputFrame::chkNexus_Click));
}

// Returns before touching anything until Bind has given a dataFile callback. Each check box
// follows whether its path is non-empty, and NeXus is unchecked when no getter is bound.
void PlanOutputFrame::ShowSettings() {
    if (!out_.dataFile) return;
    const std::string data = out_.dataFile(), book = out_.excelFile();
    lblDataFileName_->setText(QString::fromStdString(data));
    chkDataToCsv_->setChecked(!data.empty());
    lblExcelFileName_->setText(QString::fromStdString(book));
    chkDataToExcel_->setChecked(!book.empty());
    cmdExcelDetail_->setEnabled(!book.empty());
    chkNexus_->setChecked(out_.nexus && out_.nexus());
}

void PlanOutputFrame::chkNexus_Click() {
    if (!out_.setNexus) return;
    out_.setNexus(chkNexus_->isChecked());
    emit Changed();
}

// By the time clicked arrives the box already shows its new state. Unchecking clears the path.
// Checking with no path opens the file choice, and a cancelled choice unchecks the box again.
// Changed is emitted in every case that gets past the guard.
void PlanOutputFrame::chkDataToCsv_Click() {
    if (!out_.dataFile) return;
    if (!chkDataToCsv_->isChecked()) {
        out_.setDataFile("");
        lblDataFileName_->clear();
    } else if (out_.dataFile().empty()) {
        cmdDataFileName_Click();
        chkDataToCsv_->setChecked(!out_.dataFile().empty());
    }
    emit Changed();
}

// A cancelled choice returns an empty name and leaves path and box untouched, but Changed is still
// emitted.
void PlanOutputFrame::cmdDataFileName_Click() {
    if (!out_.dataFile) return;
    const std::string name = GetDataFileName(out_.dataFile());
    if (!name.empty()) {
        out_.setDataFile(name);
        lblDataFileName_->setText(QString::fromStdString(name));
        chkDataToCsv_->setChecked(true);
    }
    emit Changed();
}

// Follows the same rules as the data-file box, and also switches the detail button along with the
// path.
void PlanOutputFrame::chkDataToExcel_Click() {
    if (!out_.excelFile) return;
    if (!chkDataToExcel_->isChecked()) {
        out_.setExcelFile("");
        lblExcelFileName_->clear();
        cmdExcelDetail_->setEnabled(false);
    } else if (out_.excelFile().empty()) {
        cmdExcelFileName_Click();
        chkDataToExcel_->setChecked(!out_.excelFile().empty());
    }
    emit Changed();
}

void PlanOutputFrame::cmdExcelFileName_Click() {
    if (!out_.excelFile) return;
    const std::string name = GetExcelFileName(out_.excelFile());
    if (!name.empty()) {
        out_.setExcelFile(name);
        lblExcelFileName_->setText(QString::fromStdString(name));
        chkDataToExcel_->setChecked(true);
        cmdExcelDetail_->setEnabled(true);
    }
    emit Changed();
}

// The marker is stored as the workbook path, so ShowSettings later checks the box and enables the
// detail button for it.
void PlanOutputFrame::cmdExcelNewBook_Click() {
    if (!out_.excelFile) return;
    out_.setExcelFile(kNewBookMarker);
    lblExcelFileName_->setText(QString::fromStdString(kNewBookMarker));
    chkDataToExcel_->setChecked(true);
    cmdExcelDetail_->setEnabled(true);
    emit Changed();
}

// The result of exec is not checked: whatever mode the dialog holds afterwards is stored if it
// differs. No Changed is emitted because the start state does not depend on it.
void PlanOutputFrame::cmdExcelDetail_Click() {
    if (!out_.displayMode) return;
    frmPlanExcelDetail dlg(out_.displayMode(), window());
    dlg.exec();
    if (dlg.mExcelDisplayMode != out_.displayMode()) out_.setDisplayMode(dlg.mExcelDisplayMode);
}

// ---- the window ----

PlanWindowBase::PlanWindowBase(const char* formName, const QString& caption, QWidget* parent)
    : QMainWindow(parent), formName_(formName) {
    // The objectName is the form name that PlanOutputFrame reads through window(). The flags give
    // a fixed-size window with only a title and a close button.
    setObjectName(formName);
    setWindowTitle(caption);
    setWindowIcon(Picture("Orvalis"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    KeepFromMinimising(this);
}

PlanWindowBase::~PlanWindowBase() = default;

// The handler text starts with a space, so the box title reads as the form name and the handler.
// Exceptions never leave a Qt slot through here.
void PlanWindowBase::Handle(const char* handler, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        ShowProgramError(formName_ + handler, &e);
    } catch (...) {
        ShowProgramError(formName_ + handler, nullptr);
    }
}

// The file menu's enabled states are worked out again every time it opens. The close entry goes
// through close(), so closeEvent's checks still apply.
void PlanWindowBase::BuildMenus(bool saveShortcut, const QString& saveAsText) {
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    file->setObjectName("mnuFile");
    mnuSave_ = file->addAction(QStringLiteral("上書き保存(&S)"));
    mnuSave_->setObjectName("mnuFileSave");
    if (saveShortcut) mnuSave_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuSaveAs_ = file->addAction(saveAsText);
    mnuSaveAs_->setObjectName("mnuFileSaveAs");
    file->addSeparator();
    QAction* closeAction = file->addAction(QStringLiteral("閉じる(&X)"));
    closeAction->setObjectName("mnuFileClose");
    connect(file, &QMenu::aboutToShow, this,
            [this] { Handle(" mnuFile_Click", [&] { mnuFile_Open(); }); });
    connect(mnuSave_, &QAction::triggered, this,
            [this] { Handle(" mnuFileSave_Click", [&] { SaveSetup(false); }); });
    connect(mnuSaveAs_, &QAction::triggered, this,
            [this] { Handle(" mnuFileSaveAs_Click", [&] { SaveSetup(true); }); });
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    QMenu* option = menuBar()->addMenu(QStringLiteral("オプション(&O)"));
    option->setObjectName("mnuOption");
    QAction* measureOption = option->addAction(QStringLiteral("計測オプション(&M)..."));
    measureOption->setObjectName("mnuOptionMeasure");
    connect(measureOption, &QAction::triggered, this,
            [this] { Handle(" mnuOptionMeasure_Click", [&] { mnuOption_Click(); }); });
}

// Save needs a current file name. Save As also opens for unsaved changes. Without gobjSystem both
// are disabled.
void PlanWindowBase::mnuFile_Open() {
    const bool named = gobjSystem && !gobjSystem->CurrentFile().empty();
    mnuSave_->setEnabled(named);
    mnuSaveAs_->setEnabled(named || (gobjSystem && gobjSystem->IsDirty()));
}

// Only children that exist at this call are covered; widgets created later pass no keys to the
// window.
void PlanWindowBase::InstallKeyPreview() {
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

// Uses the window's current size without its frame, so it should follow the final layout.
void PlanWindowBase::CenterOnScreen() {
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

// The box's focus-out is caught in eventFilter by comparing the watched object against comment_.
void PlanWindowBase::BindComment(QPlainTextEdit* box, std::function<std::string()> get,
                                 std::function<void(const std::string&)> set) {
    comment_ = box;
    getComment_ = std::move(get);
    setComment_ = std::move(set);
    box->installEventFilter(this);
}

// When ResolveStart refuses, it names the offending field in stop. A null focusOf, or a field with
// no widget, leaves the focus where it is.
bool PlanWindowBase::ConfirmStart(IPlan& plan,
                                  const std::function<QWidget*(const std::string&)>& focusOf,
                                  const std::function<void()>& refresh) {
    StartAnswers answers;
    answers.accepted = refresh;
    StartIssue stop;
    if (ResolveStart(plan, answers, stop)) return true;
    if (QWidget* w = focusOf ? focusOf(stop.field) : nullptr) w->setFocus();
    return false;
}

// The window comes back even when measure throws, and the exception is then passed on. A cancelled
// run fails silently, without the warning.
bool PlanWindowBase::RunHidden(IPlan& plan, const std::function<bool()>& measure) {
    hide();
    bool ok = false;
    try {
        ok = measure();
    } catch (...) {
        show();
        throw;
    }
    show();
    if (!ok && !plan.LastRunCancelled())
        Ui().MessageBox(plan.ErrMsg(), MsgButtons::OK, MsgIcon::Warning);
    return ok;
}

// RefuseClose is asked before the save question. A std::exception during either step is shown and
// the window still closes; other exceptions are not caught here.
void PlanWindowBase::closeEvent(QCloseEvent* event) {
    try {
        if (RefuseClose()) {
            event->ignore();
            return;
        }
        // Yes saves (settings that could not be written keep their window),
        // No closes, Cancel stays.
        if (!ConfirmSaveChanges()) {
            event->ignore();
            return;
        }
    } catch (const std::exception& e) {
        ShowProgramError(formName_ + " Form_QueryUnload", &e);
    }
    Unload();
    event->accept();
}

// F5 and F6, or any key held with Shift or Ctrl, pressed in a child goes straight to the window's
// handlers. It is swallowed only when they accept it; other keys reach the child as usual.
bool PlanWindowBase::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool fkey = key->key() == Qt::Key_F5 || key->key() == Qt::Key_F6;
        if (fkey || (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
            if (event->type() == QEvent::KeyPress) {
                keyPressEvent(key);
            } else {
                keyReleaseEvent(key);
            }
            if (key->isAccepted()) return true;
        }
    }
    // The text is stored only when it differs from the plan's, so leaving the box unchanged calls
    // no setter.
    if (watched == comment_ && comment_ && event->type() == QEvent::FocusOut && getComment_) {
        Handle(" txtComment_LostFocus", [&] {
            const std::string text = comment_->toPlainText().toStdString();
            if (text != getComment_()) setComment_(text);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

// Plain F5 is accepted even while the start button is disabled, so it never reaches the child. F5
// or F6 with Shift or Ctrl falls through to the drive keys.
void PlanWindowBase::keyPressEvent(QKeyEvent* event) {
    try {
        const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        if (plain && event->key() == Qt::Key_F5) {
            event->accept();
            if (StartButton() && StartButton()->isEnabled())
                Handle(" cmdStart_Click", [&] { Start(); });
            return;
        }
        if (plain && event->key() == Qt::Key_F6) {
            event->accept();
            close();
            return;
        }
        if (QtControlAxis* drive = DriveKeys(); drive && drive->HandleKeyPress(event)) {
            event->accept();
            return;
        }
        // Unhandled keys are marked ignored before the base handler runs, so they can still
        // propagate. After an error the base handler is skipped.
        event->ignore();
    } catch (const std::exception& e) {
        ShowProgramError(formName_ + " Form_KeyDown", &e);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Releases go only to the drive helper, so a held drive key can be stopped from any child.
void PlanWindowBase::keyReleaseEvent(QKeyEvent* event) {
    try {
        if (QtControlAxis* drive = DriveKeys(); drive && drive->HandleKeyRelease(event)) {
            event->accept();
            return;
        }
        event->ignore();
    } catch (const std::exception& e) {
        ShowProgramError(formName_ + " Form_KeyUp", &e);
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}

}  // namespace orv::ui
