/*
 * Main window of the converter: it shows a chosen data file's header values and a preview, and
 * runs the two conversions. A file chosen by button, by menu or by the constructor's file name
 * goes through ShowDataFileInfo. That reads the header into data_, fills the labels and calls
 * LoadPreview; UpdateConvertButton then enables forward conversion only for a shown, convertible
 * file. Conversions run inside RunBusy, which shows a blinking overlay and sets busy_, so further
 * clicks and closing are refused until it ends. Each handler is wrapped in Guard, so exceptions
 * become an error message instead of reaching Qt.
 */
#include "frmOrvChart.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "CDataFile.h"
#include "CGraphCreator.h"
#include "COVDWriter.h"
#include "ChartPreview.h"
#include "ModChart.h"
#include "ModCommon.h"
#include "OsServices.h"
#include "Record.h"
#include "UiServices.h"
#include "WorkbookWindow.h"

namespace orv::chart::ui {

namespace {

const char* const kCaption = "OrvChart";
// Pairs of description and pattern separated by '|', as the Ui dialogs take them.
const char* const kFilter = "Orv ﾃﾞｰﾀﾌｧｲﾙ (*.ovd)|*.ovd|旧形式ﾃﾞｰﾀﾌｧｲﾙ (*.csv)|*.csv";
// The preview reads the whole grid; beyond this many points it is left out
// rather than holding the window up.
constexpr int64_t kPreviewPoints = 4'000'000;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A sunken, right-aligned panel used for read-only values.
QLabel* ValueLabel(const char* name) {
    auto* l = new QLabel;
    l->setObjectName(name);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(110);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// A default-constructed date gives empty text. A time of exactly 0:00:00 is taken as no time, and
// only the date is shown.
QString DateText(const DateTime& d) {
    if (d == DateTime{}) return {};
    char b[40];
    if (d.hour == 0 && d.minute == 0 && d.second == 0)
        std::snprintf(b, sizeof b, "%04d/%02d/%02d", d.year, d.month, d.day);
    else
        std::snprintf(b, sizeof b, "%04d/%02d/%02d %d:%02d:%02d", d.year, d.month, d.day, d.hour,
                      d.minute, d.second);
    return QString::fromLatin1(b);
}

}  // namespace

frmOrvChart::frmOrvChart(const std::string& fileName, QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmOrvChart");
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // data_ must exist before the constructor's ShowDataFileInfo and before any handler reads it.
    data_ = std::make_unique<CChartData>();

    auto* central = new QWidget;
    auto* outer = new QHBoxLayout(central);
    auto* left = new QVBoxLayout;
    outer->addLayout(left);

    auto* intro = new QLabel(QStringLiteral("はじめに変換対象のﾌｧｲﾙを指定してください。"));
    left->addWidget(intro);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("変換対象ﾌｧｲﾙ")));
    lblDataFileName_ = new QLabel;
    lblDataFileName_->setObjectName("lblDataFileName");
    lblDataFileName_->setWordWrap(true);
    lblDataFileName_->setFrameShape(QFrame::Panel);
    lblDataFileName_->setFrameShadow(QFrame::Sunken);
    lblDataFileName_->setMinimumSize(260, 40);
    fileRow->addWidget(lblDataFileName_, 1);
    cmdFileLoad_ = new QPushButton(QStringLiteral("..."));
    cmdFileLoad_->setObjectName("cmdFileLoad");
    cmdFileLoad_->setFixedWidth(32);
    fileRow->addWidget(cmdFileLoad_);
    left->addLayout(fileRow);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("X軸")), 0, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("Y軸")), 0, 2, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("測定範囲")), 1, 0);
    grid->addWidget(lblXRange_ = ValueLabel("lblXRange"), 1, 1);
    grid->addWidget(lblYRange_ = ValueLabel("lblYRange"), 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("測定ﾋﾟｯﾁ")), 2, 0);
    grid->addWidget(lblXPitch_ = ValueLabel("lblXPitch"), 2, 1);
    grid->addWidget(lblYPitch_ = ValueLabel("lblYPitch"), 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("測定日時")), 3, 0);
    grid->addWidget(lblMeasureDate_ = ValueLabel("lblMeasureDate"), 3, 1, 1, 2);
    lblMeasureDate_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(new QLabel(QStringLiteral("ｺﾒﾝﾄ")), 4, 0, Qt::AlignTop);
    txtComment_ = new QPlainTextEdit;
    txtComment_->setObjectName("txtComment");
    txtComment_->setReadOnly(true);
    txtComment_->setFixedHeight(64);
    grid->addWidget(txtComment_, 4, 1, 1, 2);
    left->addLayout(grid);

    auto* graphBox = new QGroupBox(QStringLiteral("ｸﾞﾗﾌ表示"));
    auto* graphRow = new QHBoxLayout(graphBox);
    optGraphOn_ = new QRadioButton(QStringLiteral("グラフ表示する"));
    optGraphOn_->setObjectName("optGraphOn");
    optGraphOFF_ = new QRadioButton(QStringLiteral("グラフ表示しない"));
    optGraphOFF_->setObjectName("optGraphOFF");
    // The choice is passed to the forward conversion as its graph flag.
    optGraphOn_->setChecked(true);
    graphRow->addWidget(optGraphOn_);
    graphRow->addWidget(optGraphOFF_);
    left->addWidget(graphBox);

    auto* buttons = new QHBoxLayout;
    // Index 0 converts forward and stays disabled until a convertible file is shown; index 1
    // converts back from a workbook and needs no file.
    cmdConvert_[1] = new QPushButton(QStringLiteral("逆変換(&C)"));
    cmdConvert_[1]->setObjectName("cmdConvert1");
    cmdConvert_[0] = new QPushButton(QStringLiteral("変換(&C)"));
    cmdConvert_[0]->setObjectName("cmdConvert0");
    cmdConvert_[0]->setEnabled(false);
    cmdQuit_ = new QPushButton(QStringLiteral("閉じる(&X)"));
    cmdQuit_->setObjectName("cmdQuit");
    buttons->addWidget(cmdConvert_[1]);
    buttons->addStretch();
    buttons->addWidget(cmdConvert_[0]);
    buttons->addWidget(cmdQuit_);
    left->addStretch();
    left->addLayout(buttons);

    picPreview_ = new ChartPreview;
    picPreview_->setObjectName("picPreview");
    picPreview_->setFixedSize(420, 320);
    outer->addWidget(picPreview_);
    setCentralWidget(central);

    // The busy overlay: out of sight until a conversion runs.
    fraDoing_ = new QFrame(this);
    fraDoing_->setObjectName("fraDoing");
    fraDoing_->setAutoFillBackground(true);
    QPalette pal = fraDoing_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    fraDoing_->setPalette(pal);
    lblMessage_ = new QLabel(QStringLiteral("変換中..."), fraDoing_);
    lblMessage_->setObjectName("lblMessage");
    QFont big = lblMessage_->font();
    big.setPointSize(28);
    big.setBold(true);
    lblMessage_->setFont(big);
    lblMessage_->setPalette(pal);
    lblMessage_->adjustSize();
    // Parked off-screen and hidden; BeginBusy gives it the window's rect.
    fraDoing_->setGeometry(-10000, -10000, 10, 10);
    fraDoing_->hide();
    Timer1_ = new QTimer(this);
    Timer1_->setObjectName("Timer1");
    Timer1_->setInterval(500);

    auto* file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    QAction* open = file->addAction(QStringLiteral("開く(&O)..."));
    open->setObjectName("mnuFileOpen");
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* close = file->addAction(QStringLiteral("閉じる(&X)"));
    close->setObjectName("mnuFileClose");
    auto* help = menuBar()->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    QAction* version = help->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    version->setObjectName("mnuHelpVersion");

    connect(cmdFileLoad_, &QPushButton::clicked, this, [this] { cmdFileLoad_Click(); });
    connect(open, &QAction::triggered, this, [this] { cmdFileLoad_Click(); });
    connect(close, &QAction::triggered, this, [this] { cmdQuit_Click(); });
    connect(version, &QAction::triggered, this, [this] { mnuHelpVersion_Click(); });
    connect(cmdConvert_[0], &QPushButton::clicked, this, [this] { cmdConvert_Click(0); });
    connect(cmdConvert_[1], &QPushButton::clicked, this, [this] { cmdConvert_Click(1); });
    connect(cmdQuit_, &QPushButton::clicked, this, [this] { cmdQuit_Click(); });
    connect(Timer1_, &QTimer::timeout, this, [this] { Timer1_Timer(); });

    // Fixed to sizeHint once every widget is in place, so this must follow the layout building.
    setFixedSize(sizeHint());
    if (const QScreen* s = QApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    // A file name handed in is shown only if the file exists.
    if (!fileName.empty() && FileExists(fileName)) {
        ShowDataFileInfo(fileName);
        UpdateConvertButton();
    }
}

frmOrvChart::~frmOrvChart() = default;

template <class Fn>
void frmOrvChart::Guard(const char* handler, Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ShowProgramError(std::string(kCaption) + "  " + handler, &e);
    } catch (...) {
        ShowProgramError(std::string(kCaption) + "  " + handler, nullptr);
    }
}

std::string frmOrvChart::InitialFolder() const {
    // The folder of the shown file comes first, then data_'s file, then the program's folder.
    const std::string shown = lblDataFileName_->text().toStdString();
    if (!shown.empty()) return FolderOfPath(shown);
    if (!data_->FileName().empty()) return FolderOfPath(data_->FileName());
    return ProgramFolder();
}

std::string frmOrvChart::GetDataFileName() {
    FileDialogSpec spec;
    spec.title = "ﾃﾞｰﾀﾌｧｲﾙを開く";
    spec.filter = kFilter;
    spec.initialDir = InitialFolder();
    spec.mustExist = true;
    // Callers treat an empty result as a cancelled dialog.
    return Ui().OpenFileDialog(spec);
}

std::string frmOrvChart::GetSaveFileName() {
    FileDialogSpec spec;
    spec.title = "保存ﾌｧｲﾙ名の指定";
    spec.filter = "Orv ﾃﾞｰﾀﾌｧｲﾙ (*.ovd)|*.ovd";
    spec.defaultExt = "ovd";
    spec.initialDir = InitialFolder();
    spec.confirmOverwrite = true;
    return Ui().SaveFileDialog(spec);
}

void frmOrvChart::cmdFileLoad_Click() {
    Guard("cmdFileLoad_Click", [this] { LoadDataFile(); });
}

void frmOrvChart::LoadDataFile() {
    const std::string name = GetDataFileName();
    if (name.empty()) return;
    ShowDataFileInfo(name);
    UpdateConvertButton();
}

void frmOrvChart::ShowDataFileInfo(const std::string& name) {
    // Restore puts the cursor back on every exit from this method, including exceptions.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    if (data_->GetHeaderInfo(name)) {
        lblXRange_->setText(Q(FormatNumber(data_->XRange)));
        lblXPitch_->setText(Q(FormatNumber(data_->XPitch)));
        if (data_->AxesCount == 2) {
            lblYRange_->setText(Q(FormatNumber(data_->YRange)));
            lblYPitch_->setText(Q(FormatNumber(data_->YPitch)));
        } else {
            lblYRange_->clear();
            lblYPitch_->clear();
        }
        lblMeasureDate_->setText(DateText(data_->MeasureDate));
        txtComment_->setPlainText(Q(data_->Comment));
        // A file that can't be converted is still shown, with a notice; UpdateConvertButton keeps
        // forward conversion disabled for it.
        if (!data_->IsConvertable())
            Ui().MessageBox(data_->NotConvertableText(), MsgButtons::OK, MsgIcon::Information);
        lblDataFileName_->setText(Q(name));
        LoadPreview();
    } else {
        // The wait cursor is lifted for the message box and set again, so the count stays paired
        // with Restore.
        QApplication::restoreOverrideCursor();
        Ui().MessageBox(gReadErrorText, MsgButtons::OK, MsgIcon::Critical);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ClearDataFileInfo();
    }
}

void frmOrvChart::LoadPreview() {
    // Cleared first, so each early return leaves an empty preview rather than the previous file's.
    picPreview_->Clear();
    if (!data_->IsConvertable() || !data_->GridFitsFile()) return;
    // The product is taken in 64 bits; e.g. 3000×2000 = 6,000,000 points exceeds the limit and
    // skips the preview.
    if (int64_t(data_->XPoint) * data_->YPoint > kPreviewPoints) return;
    DataGrid grid;
    data_->ReadData(grid);
    // A partly read grid shows no preview.
    if (!data_->GridComplete()) return;
    picPreview_->SetUnits(QString::fromStdString(data_->XUnit),
                          QString::fromStdString(data_->YUnit));
    picPreview_->SetData(data_->AxesCount, grid.rows, grid.cols, std::move(grid.values),
                         data_->XPitch, data_->YPitch, data_->HoleValue);
}

void frmOrvChart::ClearDataFileInfo() {
    for (QLabel* l :
         {lblDataFileName_, lblXRange_, lblYRange_, lblXPitch_, lblYPitch_, lblMeasureDate_})
        l->clear();
    txtComment_->clear();
    picPreview_->Clear();
}

void frmOrvChart::UpdateConvertButton() {
    cmdConvert_[0]->setEnabled(!lblDataFileName_->text().isEmpty() && data_->IsConvertable());
}

void frmOrvChart::cmdConvert_Click(int index) {
    Guard("cmdConvert_Click", [&] {
        // A conversion already running makes further clicks do nothing.
        if (busy_) return;
        if (index == 0)
            ConvertToExcel();
        else
            ConvertToOVD();
    });
}

void frmOrvChart::BeginBusy() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The overlay covers the whole window; resizeEvent keeps it that way while busy.
    fraDoing_->setGeometry(rect());
    lblMessage_->move((width() - lblMessage_->width()) / 2, (height() - lblMessage_->height()) / 2);
    lblMessage_->show();
    fraDoing_->show();
    fraDoing_->raise();
    Timer1_->start();
    busy_ = true;
    // Painting now shows the overlay before the conversion, which runs on this thread, holds up
    // the event loop.
    repaint();
}

void frmOrvChart::EndBusy() {
    Timer1_->stop();
    busy_ = false;
    fraDoing_->hide();
    fraDoing_->setGeometry(-10000, -10000, 10, 10);
    // Pops every override cursor, including any the conversion left pushed.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void frmOrvChart::Timer1_Timer() {
    // Toggling every 500 ms makes the message blink.
    lblMessage_->setVisible(!lblMessage_->isVisible());
    repaint();
}

template <class Fn>
void frmOrvChart::RunBusy(const char* procedure, Fn fn) {
    BeginBusy();
    try {
        fn();
        // EndBusy runs on success and on a std::exception, so the overlay is gone before the error
        // box appears.
        EndBusy();
    } catch (const std::exception& e) {
        EndBusy();
        ShowProgramError(procedure, &e);
    }
    // ConvertToExcel clears the file label, so forward conversion is disabled again until a file
    // is chosen.
    UpdateConvertButton();
}

void frmOrvChart::ConvertToExcel() {
    RunBusy("ConvertToExcel", [this] {
        CGraphCreator creator;
        creator.DataConvert(*data_, optGraphOn_->isChecked());
        Timer1_->stop();
        // A finished conversion clears the shown file; the next one needs a file chosen again.
        ClearDataFileInfo();
    });
}

void frmOrvChart::ConvertToOVD() {
    // With no workbook open here yet, the workbook to convert back is asked
    // for first.
    auto app = GetSpreadsheetApp();
    // The workbook prompt appears only when a spreadsheet application exists and has no active
    // workbook.
    if (app && !app->ActiveWorkbook()) {
        FileDialogSpec spec;
        spec.title = "逆変換するﾌﾞｯｸを開く";
        spec.filter = "Excel ﾌﾞｯｸ (*.xlsx)|*.xlsx";
        spec.initialDir = InitialFolder();
        spec.mustExist = true;
        const std::string book = Ui().OpenFileDialog(spec);
        if (book.empty()) return;
        try {
            app->Workbooks().Open(book);
        } catch (const std::exception& e) {
            // A failed open is reported and nothing is converted; busy state is never entered.
            Ui().MessageBox(e.what(), MsgButtons::OK, MsgIcon::Critical);
            return;
        }
    }
    const std::string name = GetSaveFileName();
    if (name.empty()) return;
    RunBusy("ConvertToOVD", [&] {
        COVDWriter writer;
        writer.DataConvert(name);
    });
}

void frmOrvChart::cmdQuit_Click() {
    Guard("cmdQuit_Click", [this] { close(); });
}

void frmOrvChart::mnuHelpVersion_Click() {
    Guard("mnuHelpVersion_Click", [this] {
        const std::string text =
            std::string(kCaption) + "\r\n\r\nﾊﾞｰｼﾞｮﾝ " + std::to_string(ORV_VERSION_MAJOR) + "." +
            std::to_string(ORV_VERSION_MINOR) + "." + std::to_string(ORV_VERSION_PATCH);
        Ui().MessageBox(text, MsgButtons::OK, MsgIcon::Information, "ﾊﾞｰｼﾞｮﾝ情報");
    });
}

void frmOrvChart::closeEvent(QCloseEvent* e) {
    // Closing is refused while a conversion is running.
    if (busy_) {
        e->ignore();
        return;
    }
    // The program ends with this window; workbooks made here and not saved
    // yet are asked about first.
    if (!orv::ui::WorkbookWindow::ConfirmSaveAll()) {
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
    // Once the close is accepted, the workbook window is hidden too.
    if (auto* w = orv::ui::WorkbookWindow::Instance()) w->hide();
}

void frmOrvChart::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (busy_) fraDoing_->setGeometry(rect());
}

}  // namespace orv::chart::ui
