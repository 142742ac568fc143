/*
 * Builds the single OrvScribe window and drives the writing of an instruction workbook from it.
 * The constructor lays out four groups: the X and Y range and pitch boxes, kMaxSpots rows of spot
 * X/Y boxes, the start/centre mode with the one-sheet-per-spot option, and a status line with two
 * buttons. The window filters focus events on every number box, so leaving a range or pitch box
 * recomputes that axis's point count through CalcPoint. Button 0 calls CreateInstructionFile,
 * which validates Texts() into a layout and writes it through a progress callback that pumps
 * events and stops once stop_ is set. While running_ is true, button 0 means stop and closeEvent
 * refuses to close.
 */
#include "frmOrvScribe.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "ModCommon.h"
#include "QtCommon.h"
#include "UiServices.h"
#include "WorkbookWindow.h"

namespace orv::scribe {

namespace {

// Every caption literal in this file is UTF-8, so all of them pass through here to decode the
// Japanese text correctly.
QString Q(const char* s) {
    return QString::fromUtf8(s);
}

// Range, pitch and spot boxes are made here. Installing the window as their event filter is what
// makes eventFilter see their focus changes. The txtPoint boxes are built separately and never get
// the filter.
QLineEdit* NumberBox(QWidget* parent, QObject* filter) {
    auto* e = new QLineEdit(parent);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setFixedWidth(96);
    ui::InstallKeyFilter(e, 0);
    e->installEventFilter(filter);
    return e;
}

}  // namespace

frmOrvScribe::frmOrvScribe(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmOrvScribe");
    setWindowTitle(Q(kCaption));
    // Keeps the minimise and close buttons but drops maximise. Together with setFixedSize at the
    // end of the constructor, the window cannot change size.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint |
                    Qt::WindowCloseButtonHint) &
                   ~Qt::WindowMaximizeButtonHint);

    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);

    // Range and pitch.
    auto* frame0 = new QGroupBox(Q("測定範囲／測定ピッチの指定"), central);
    auto* g0 = new QGridLayout(frame0);
    g0->addWidget(new QLabel(Q("測定範囲 "), frame0), 0, 1, Qt::AlignCenter);
    g0->addWidget(new QLabel(Q("測定ﾋﾟｯﾁ "), frame0), 0, 2, Qt::AlignCenter);
    g0->addWidget(new QLabel(Q("点数"), frame0), 0, 3, Qt::AlignCenter);
    // a is 0 for X and 1 for Y. Each axis takes grid row a+1 because row 0 holds the column
    // headings. Columns 1 to 3 are range, pitch and point count.
    for (int a = 0; a < 2; ++a) {
        const size_t i = static_cast<size_t>(a);
        g0->addWidget(new QLabel(Q(a == 0 ? "X軸 " : "Y軸 "), frame0), a + 1, 0);
        txtRange[i] = NumberBox(frame0, this);
        txtRange[i]->setObjectName(QString("txtRange%1").arg(a));
        txtPitch[i] = NumberBox(frame0, this);
        txtPitch[i]->setObjectName(QString("txtPitch%1").arg(a));
        txtPoint[i] = new QLineEdit(frame0);
        txtPoint[i]->setObjectName(QString("txtPoint%1").arg(a));
        // The point boxes are filled only by CalcPoint. They cannot take focus, so they never
        // trigger the filter or become a target of FocusField.
        txtPoint[i]->setReadOnly(true);
        txtPoint[i]->setFocusPolicy(Qt::NoFocus);
        txtPoint[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        txtPoint[i]->setFixedWidth(96);
        g0->addWidget(txtRange[i], a + 1, 1);
        g0->addWidget(txtPitch[i], a + 1, 2);
        g0->addWidget(txtPoint[i], a + 1, 3);
    }
    // The subtotal sits in row 3, under the two axis rows, in the point column.
    g0->addWidget(new QLabel(Q("小計"), frame0), 3, 2, Qt::AlignRight);
    lblRangePoints = new QLabel(frame0);
    lblRangePoints->setObjectName("lblRangePoints");
    lblRangePoints->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblRangePoints->setFrameShape(QFrame::StyledPanel);
    g0->addWidget(lblRangePoints, 3, 3);
    top->addWidget(frame0);

    // Spots and their mode.
    auto* middle = new QHBoxLayout;
    auto* frame1 = new QGroupBox(Q("測定箇所の位置を指定"), central);
    auto* g1 = new QGridLayout(frame1);
    for (int a = 0; a < 2; ++a) {
        lblStartPointTitle[static_cast<size_t>(a)] = new QLabel(frame1);
        g1->addWidget(lblStartPointTitle[static_cast<size_t>(a)], 0, a + 1, Qt::AlignCenter);
    }
    // There is one row per spot, labelled from 1. The row-0 headings above the X and Y columns are
    // the lblStartPointTitle labels, whose text comes from UpdateTitles.
    for (int r = 0; r < kMaxSpots; ++r) {
        const size_t i = static_cast<size_t>(r);
        g1->addWidget(new QLabel(QString::number(r + 1), frame1), r + 1, 0);
        txtStartPointX[i] = NumberBox(frame1, this);
        txtStartPointX[i]->setObjectName(QString("txtStartPointX%1").arg(r));
        txtStartPointY[i] = NumberBox(frame1, this);
        txtStartPointY[i]->setObjectName(QString("txtStartPointY%1").arg(r));
        g1->addWidget(txtStartPointX[i], r + 1, 1);
        g1->addWidget(txtStartPointY[i], r + 1, 2);
    }
    middle->addWidget(frame1);

    auto* right = new QVBoxLayout;
    auto* frame2 = new QGroupBox(Q("測定箇所の指定方法"), central);
    auto* v2 = new QVBoxLayout(frame2);
    optStartPoint[0] = new QRadioButton(Q("起点座標"), frame2);
    optStartPoint[1] = new QRadioButton(Q("中心座標"), frame2);
    // toggled fires for the button turned off as well as the one turned on. UpdateTitles reads the
    // current checked state, so the titles come out the same either way.
    for (auto* o : optStartPoint) {
        v2->addWidget(o);
        connect(o, &QRadioButton::toggled, this, [this] { UpdateTitles(); });
    }
    right->addWidget(frame2);
    chkMultiSheets = new QCheckBox(Q("測定箇所ごとにシートを作成する"), central);
    right->addWidget(chkMultiSheets);
    auto* picture1 = new QLabel(central);
    picture1->setObjectName("Picture1");
    picture1->setWordWrap(true);
    picture1->setAutoFillBackground(true);
    picture1->setStyleSheet("QLabel#Picture1 { background: #808080; color: white; padding: 6px; }");
    picture1->setText(
        Q("このプログラムはステージの移動範囲内に複数の同じ範囲／ピッチの測定箇所がある場合、各々"
          "の測定箇所の起点位置もしくは中心位置を座標入力するだけでEXCEL指示フィルを作成できます"
          "。") +
        "\n\n" + Q("測定箇所の位置および測定開始は機械原点からを推奨します。"));
    picture1->setFixedWidth(260);
    right->addWidget(picture1);
    right->addStretch();
    middle->addLayout(right);
    top->addLayout(middle);

    // Status and buttons.
    lblStatus = new QLabel(central);
    lblStatus->setObjectName("lblStatus");
    prgStatus = new QProgressBar(central);
    prgStatus->setObjectName("prgStatus");
    prgStatus->setTextVisible(false);
    // A range of 0..1 at value 0 shows an empty bar at rest. SetRunning(false) restores exactly
    // this state.
    prgStatus->setRange(0, 1);
    prgStatus->setValue(0);
    top->addWidget(lblStatus);
    top->addWidget(prgStatus);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdFunction[0] = new QPushButton(Q("変換開始(&S)"), central);
    cmdFunction[1] = new QPushButton(Q("閉じる(&X)"), central);
    for (int i = 0; i < 2; ++i) {
        cmdFunction[static_cast<size_t>(i)]->setObjectName(QString("cmdFunction%1").arg(i));
        buttons->addWidget(cmdFunction[static_cast<size_t>(i)]);
        // i is captured by value, so each button passes its own index: 0 starts or stops a run, 1
        // closes.
        connect(cmdFunction[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { cmdFunction_Click(i); });
    }
    top->addLayout(buttons);
    setCentralWidget(central);

    auto* file = menuBar()->addMenu(Q("ﾌｧｲﾙ(&F)"));
    file->addAction(Q("閉じる(&X)"), this, [this] { close(); });
    auto* help = menuBar()->addMenu(Q("ﾍﾙﾌﾟ(&H)"));
    help->addAction(Q("ﾊﾞｰｼﾞｮﾝ情報"), this, [this] { ShowVersion(); });

    // Load: centre points, one sheet per spot.
    optStartPoint[1]->setChecked(true);
    chkMultiSheets->setChecked(true);
    UpdateTitles();

    // The layout decides the size once, and it is then frozen. The window is centred on the
    // primary screen's available area; centring is skipped when no screen is reported.
    adjustSize();
    setFixedSize(sizeHint());
    if (QScreen* s = QApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

frmOrvScribe::~frmOrvScribe() = default;

// Copies the raw box texts without parsing them. centre is true when the second radio button is
// checked. Checking and rounding happen later, in ValidateInputs.
ScribeTexts frmOrvScribe::Texts() const {
    ScribeTexts t;
    for (size_t a = 0; a < 2; ++a) {
        t.range[a] = txtRange[a]->text().toStdString();
        t.pitch[a] = txtPitch[a]->text().toStdString();
    }
    for (size_t r = 0; r < kMaxSpots; ++r) {
        t.spotX[r] = txtStartPointX[r]->text().toStdString();
        t.spotY[r] = txtStartPointY[r]->text().toStdString();
    }
    t.centre = optStartPoint[1]->isChecked();
    t.multiSheets = chkMultiSheets->isChecked();
    return t;
}

// An empty count text from PointCountText (pitch "0" in the tests) also clears the subtotal.
// Otherwise the subtotal is taken from both point boxes as they currently read, so an axis not yet
// computed contributes its empty text. In the tests, range 10 with pitch 4 shows "3.5", and with Y
// at 4 and 2 the subtotal reads "10.5".
void frmOrvScribe::CalcPoint(int axis) {
    const size_t a = static_cast<size_t>(axis);
    const std::string points =
        PointCountText(txtRange[a]->text().toStdString(), txtPitch[a]->text().toStdString());
    txtPoint[a]->setText(QString::fromStdString(points));
    lblRangePoints->setText(
        points.empty() ? QString()
                       : QString::fromStdString(SubtotalText(txtPoint[0]->text().toStdString(),
                                                             txtPoint[1]->text().toStdString())));
}

bool frmOrvScribe::eventFilter(QObject* watched, QEvent* e) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && e->type() == QEvent::FocusIn) {
        // After the click that brought the focus, which would place the cursor.
        QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    } else if (edit && e->type() == QEvent::FocusOut) {
        // Only range and pitch boxes recompute. Spot boxes share the filter just for the
        // select-all.
        for (int a = 0; a < 2; ++a)
            if (edit == txtRange[static_cast<size_t>(a)] ||
                edit == txtPitch[static_cast<size_t>(a)])
                CalcPoint(a);
    }
    // The event is always passed on to the base class, so the filter observes focus changes
    // without consuming them.
    return QMainWindow::eventFilter(watched, e);
}

void frmOrvScribe::UpdateTitles() {
    const bool centre = optStartPoint[1]->isChecked();
    lblStartPointTitle[0]->setText(Q(centre ? "X軸中心座標" : "X軸起点座標"));
    lblStartPointTitle[1]->setText(Q(centre ? "Y軸中心座標" : "Y軸起点座標"));
}

// Exceptions are reported through ShowProgramError instead of leaving a slot called from Qt's
// event loop.
void frmOrvScribe::cmdFunction_Click(int index) {
    try {
        if (index == 0) {
            // This click can only arrive while writing because the progress callback pumps events.
            // Setting stop_ makes that callback return false.
            if (running_) {
                stop_ = true;
            } else {
                CreateInstructionFile();
            }
        } else {
            close();
        }
    } catch (const std::exception& e) {
        ShowProgramError("frmOrvScribe cmdFunction_Click", &e);
    }
}

// at() throws for an index past the array, and that exception reaches the catch in
// cmdFunction_Click. A None reference leaves the focus where it is.
void frmOrvScribe::FocusField(const FieldRef& f) {
    QLineEdit* e = nullptr;
    const size_t i = static_cast<size_t>(f.index);
    switch (f.kind) {
        case FieldRef::Range:
            e = txtRange.at(i);
            break;
        case FieldRef::Pitch:
            e = txtPitch.at(i);
            break;
        case FieldRef::SpotX:
            e = txtStartPointX.at(i);
            break;
        case FieldRef::SpotY:
            e = txtStartPointY.at(i);
            break;
        case FieldRef::None:
            break;
    }
    if (e) e->setFocus();
}

void frmOrvScribe::SetRunning(bool on) {
    running_ = on;
    cmdFunction[0]->setText(Q(on ? "中止(&C)" : "変換開始(&S)"));
    // The close button is disabled during a run. Closing through the menu or title bar is held
    // back by closeEvent.
    cmdFunction[1]->setEnabled(!on);
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        lblStatus->clear();
        prgStatus->setRange(0, 1);
        prgStatus->setValue(0);
        // Pops every override cursor, not just one, so no wait cursor is left behind however many
        // were pushed.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

void frmOrvScribe::CreateInstructionFile() {
    ScribeTexts texts = Texts();
    ScribeLayout layout;
    FieldRef focus;
    // ValidateInputs can rewrite texts, such as a range the operator agreed to round. It fills
    // layout on success and focus on refusal.
    const bool ok = ValidateInputs(texts, layout, focus);
    // A range the operator agreed to round is shown as used.
    for (size_t a = 0; a < 2; ++a) {
        // This runs before ok is checked, so even a refused run shows the rounded range. In
        // RoundingQuestionAndStop, "11" with a Yes answer becomes "10", with 3 points.
        if (txtRange[a]->text().toStdString() != texts.range[a]) {
            txtRange[a]->setText(QString::fromStdString(texts.range[a]));
            CalcPoint(static_cast<int>(a));
        }
    }
    if (!ok) {
        FocusField(focus);
        return;
    }
    stop_ = false;
    SetRunning(true);
    const int64_t total = layout.Total();
    // With points, the bar runs from 1 to total, for example 1..18. With none, it runs 0..1, so
    // setValue always stays within range.
    prgStatus->setRange(total > 0 ? 1 : 0, static_cast<int>(std::max<int64_t>(total, 1)));
    std::shared_ptr<xl::Application> app;
    try {
        app = xl::Application::Attach();
        // A missing application is turned into an exception so that it reaches the same catch,
        // which restores the buttons and cursor.
        if (!app) throw OrvError(kErrNoObject, "表計算エンジンを使えません。");
        auto wb = app->Workbooks().Add();
        // A weak reference, so the window does not keep the workbook alive. LastBook() returns
        // null once the workbook is gone.
        lastBook_ = wb;
        // The application stays hidden while cells are written. It is shown again on both the
        // normal and the exception path.
        app->SetVisible(false);
        // Called as writing proceeds. A positive done updates the status text and bar. Every call
        // pumps events so clicks and close requests are handled, and the return of !stop_ tells
        // the writer whether to go on.
        WriteInstructionBook(*wb, layout, [&](int64_t done, int64_t all) {
            if (done > 0) {
                lblStatus->setText(QString::fromStdString(StatusText(done, all)));
                prgStatus->setValue(static_cast<int>(done));
            }
            Ui().DoEvents();
            return !stop_;
        });
        app->SetVisible(true);
        SetRunning(false);
    } catch (const std::exception& e) {
        if (app) app->SetVisible(true);
        SetRunning(false);
        ShowProgramError(std::string(kCaption) + "  CreateInstructionFile", &e);
    }
}

void frmOrvScribe::ShowVersion() {
    // The version number is assembled from the build's major, minor and patch macros.
    const std::string text =
        std::string(kCaption) + "\r\n\r\n" + "ﾊﾞｰｼﾞｮﾝ " + std::to_string(ORV_VERSION_MAJOR) + "." +
        std::to_string(ORV_VERSION_MINOR) + "." + std::to_string(ORV_VERSION_PATCH);
    Ui().MessageBox(text, MsgButtons::OK, MsgIcon::Information, "ﾊﾞｰｼﾞｮﾝ情報");
}

void frmOrvScribe::closeEvent(QCloseEvent* e) {
    // Closing while writing would pull the workbook from under the loop.
    if (running_) {
        // A close during a run only requests a stop. The operator must close again once writing
        // has ended.
        stop_ = true;
        e->ignore();
        return;
    }
    // The written workbooks live in the workbook window until saved there.
    if (!ui::WorkbookWindow::ConfirmSaveAll()) {
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
    // An explicit quit is needed because main turns off quitting on the last window closed.
    QApplication::quit();
}

}  // namespace orv::scribe
