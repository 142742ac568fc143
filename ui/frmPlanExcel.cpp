/*
 * Sets up an Excel-driven position measurement on a CPlanExcel plan: the instruction workbook,
 * which axis drives each of its columns, the meters, the outputs and the run. SetObject binds the
 * plan. Show builds the choosable axis targets before ShowSettings fills the controls, because
 * column captions are looked up among them. A column's target is picked through a floating list,
 * lstEdit_, placed over the grid cell. The choice is committed through SetColumnTarget on a click,
 * Enter, focus return or cell change, and dropped on Escape. cmdStart_Click checks the plan, then
 * measures while a live plot is fed through the plan's OnPoint callback.
 */
#include "frmPlanExcel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "CDevices.h"
#include "CPlanExcel.h"
#include "CSystem.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "ModPlan.h"
#include "OrvIcons.h"
#include "OsServices.h"
#include "PlanLivePlot.h"
#include "UiServices.h"
#include "frmChoiceLists.h"
#include "frmPlanXYDialogs.h"

namespace orv::ui {

namespace {

// Shown as the list's first entry; choosing it clears the column's target.
const char* const kNone = "なし";
// Twips as the grid's proportions give them, at 15 twips a pixel.
constexpr int kTitleColumn = 1200 / 15;
// The two rows get 20 and 33 pixels, each raised in BuildControls to the font height plus 6 when
// that is larger.
constexpr int kRowHeights[2] = {300 / 15, 500 / 15};

// "A", "B", .., "Z", "AA", ..
QString ColumnLetters(int n) {
    // The column index is zero-based: 0 gives "A" and 25 gives "Z". For 26, the loop starts at 27,
    // prepends 'A' for (27 - 1) % 26 = 0, then n becomes 1 and another 'A' is prepended, giving
    // "AA".
    QString s;
    for (++n; n > 0; n = (n - 1) / 26)
        s.prepend(QChar('A' + (n - 1) % 26));
    return s;
}

}  // namespace

frmPlanExcel::frmPlanExcel(QWidget* parent)
    : PlanWindowBase("frmPlanExcel", QStringLiteral("Excelポジション計測"), parent) {
    BuildControls();
    InstallKeyPreview();
}

frmPlanExcel::~frmPlanExcel() = default;

void frmPlanExcel::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    // ---- the instruction workbook and its columns ----
    auto* sijiBox = new QGroupBox(QStringLiteral("指示"), central);
    auto* s = new QGridLayout(sijiBox);
    auto* label0 = new QLabel(QStringLiteral("指示ファイル"), sijiBox);
    label0->setObjectName("Label1_0");
    lblSijiFileName_ = new QLabel(sijiBox);
    lblSijiFileName_->setObjectName("lblSijiFileName");
    lblSijiFileName_->setToolTip(QStringLiteral("Excel指示ファイル名"));
    lblSijiFileName_->setFrameShape(QFrame::Panel);
    lblSijiFileName_->setFrameShadow(QFrame::Sunken);
    lblSijiFileName_->setMinimumWidth(360);
    lblSijiFileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* cmdSiji = new QPushButton(QStringLiteral("..."), sijiBox);
    cmdSiji->setObjectName("cmdSijiFileName");
    cmdSiji->setFixedWidth(cmdSiji->fontMetrics().horizontalAdvance("....") + 16);
    connect(cmdSiji, &QPushButton::clicked, this,
            [this] { Handle(" cmdSijiFileName_Click", [&] { cmdSijiFileName_Click(); }); });
    chkMultiSheet_ = new QCheckBox(
        QStringLiteral("座標指示シート(座標指示で名前が始まるシート)すべてを処理する"), sijiBox);
    chkMultiSheet_->setObjectName("chkMultiSheet");
    connect(chkMultiSheet_, &QCheckBox::clicked, this, [this] {
        Handle(" chkMultiSheet_Click", [&] {
            // Nothing is written without a plan, or while ShowSettings is filling the controls.
            if (mobjPlan && !filling_) mobjPlan->SetMultiSheet(chkMultiSheet_->isChecked());
        });
    });
    auto* label1 =
        new QLabel(QStringLiteral(" Excel指示ファイルの列と駆動対象軸の対応表"), sijiBox);
    label1->setObjectName("Label1_1");
    // Two rows, the workbook column's heading and its target, plus column 0 for the row titles;
    // SetColumns rebuilds the columns.
    msgExcelCols_ = new QTableWidget(2, 1, sijiBox);
    msgExcelCols_->setObjectName("msgExcelCols");
    msgExcelCols_->horizontalHeader()->hide();
    msgExcelCols_->verticalHeader()->hide();
    // No cell is edited in place: targets are chosen through lstEdit_ or cleared with Delete, both
    // handled in eventFilter and OpenCellList.
    msgExcelCols_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    msgExcelCols_->setSelectionMode(QAbstractItemView::SingleSelection);
    msgExcelCols_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (int r = 0; r < 2; ++r)
        msgExcelCols_->setRowHeight(r, std::max(kRowHeights[r], fontMetrics().height() + 6));
    // The height fits both rows and a horizontal scroll bar, which appears once the columns grow
    // wider than the grid.
    msgExcelCols_->setFixedHeight(msgExcelCols_->rowHeight(0) + msgExcelCols_->rowHeight(1) +
                                  style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 6);
    msgExcelCols_->setMinimumWidth(520);
    // The filter catches the focus and key events of the grid and of the list; see eventFilter.
    msgExcelCols_->installEventFilter(this);
    connect(msgExcelCols_, &QTableWidget::cellDoubleClicked, this, [this](int, int column) {
        Handle(" msgExcelCols_DblClick", [&] { OpenCellList(column); });
    });
    connect(msgExcelCols_, &QTableWidget::currentCellChanged, this, [this] {
        // Leaving a cell while the list is up takes its choice.
        Handle(" msgExcelCols_LeaveCell", [&] {
            if (lstEdit_->isVisible()) CommitCellList();
        });
    });
    // The list is a child of the central widget rather than of the group box, so it can float over
    // the grid where OpenCellList places it.
    lstEdit_ = new QListWidget(central);
    lstEdit_->setObjectName("lstEdit");
    lstEdit_->hide();
    lstEdit_->installEventFilter(this);
    connect(lstEdit_, &QListWidget::itemClicked, this, [this] {
        Handle(" lstEdit_Click", [&] {
            CommitCellList();
            msgExcelCols_->setFocus();
        });
    });
    s->addWidget(label0, 0, 0);
    s->addWidget(lblSijiFileName_, 0, 1);
    s->addWidget(cmdSiji, 0, 2);
    s->addWidget(chkMultiSheet_, 1, 0, 1, 3);
    s->addWidget(label1, 2, 0, 1, 3);
    s->addWidget(msgExcelCols_, 3, 0, 1, 3);

    // ---- meters ----
    auto* meterBox = new QGroupBox(QStringLiteral("計測器"), central);
    auto* m = new QGridLayout(meterBox);
    auto* label2 = new QLabel(QStringLiteral(" 使用する計測器 "), meterBox);
    label2->setObjectName("Label1_2");
    lstMTs_ = new QListWidget(meterBox);
    lstMTs_->setObjectName("lstMTs");
    lstMTs_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstMTs_->setFixedHeight(fontMetrics().height() * 4 + 10);
    cmdAdd_ = new QPushButton(QStringLiteral("追加"), meterBox);
    cmdAdd_->setObjectName("cmdMTs_0");
    cmdRemove_ = new QPushButton(QStringLiteral("削除"), meterBox);
    cmdRemove_->setObjectName("cmdMTs_1");
    cmdRemove_->setEnabled(false);
    connect(lstMTs_, &QListWidget::itemSelectionChanged, this,
            [this] { cmdRemove_->setEnabled(!lstMTs_->selectedItems().isEmpty()); });
    connect(cmdAdd_, &QPushButton::clicked, this, [this] {
        Handle(" cmdMTs_Click", [&] {
            if (!mobjPlan) return;
            // The meter dialog runs modally; whatever it returns goes through AddMeters, which
            // keeps only meters.
            frmMetersList dlg(this);
            dlg.mobjPlan = mobjPlan;
            dlg.CallForm = this;
            dlg.exec();
            AddMeters(dlg.SelectedDevices());
        });
    });
    connect(cmdRemove_, &QPushButton::clicked, this,
            [this] { Handle(" cmdMTs_Click", [&] { cmdMTsRemove_Click(); }); });
    auto* meterButtons = new QVBoxLayout;
    meterButtons->addWidget(cmdAdd_);
    meterButtons->addWidget(cmdRemove_);
    meterButtons->addStretch(1);
    m->addWidget(label2, 0, 0, Qt::AlignTop);
    m->addWidget(lstMTs_, 0, 1);
    m->addLayout(meterButtons, 0, 2);

    // ---- outputs ----
    output_ = new PlanOutputFrame(central);
    connect(output_, &PlanOutputFrame::Changed, this, [this] { UpdateButtons(); });

    // ---- start, remote, back ----
    cmdStart_ = new QPushButton(Picture("Measre"), QStringLiteral("計測開始(&S)"), central);
    cmdStart_->setObjectName("cmdStart");
    cmdStart_->setIconSize(QSize(24, 24));
    cmdRemote_ = new QPushButton(Picture("Remote"), QString(), central);
    cmdRemote_->setObjectName("cmdRemote");
    cmdRemote_->setIconSize(QSize(24, 24));
    cmdExit_ = new QPushButton(QStringLiteral("戻る(&X)"), central);
    cmdExit_->setObjectName("cmdExit");
    for (QPushButton* b : {cmdStart_, cmdRemote_, cmdExit_})
        b->setMinimumHeight(40);
    connect(cmdStart_, &QPushButton::clicked, this,
            [this] { Handle(" cmdStart_Click", [&] { cmdStart_Click(); }); });
    connect(cmdRemote_, &QPushButton::clicked, this, [this] {
        Handle(" cmdRemote_Click", [&] {
            // The remote form belongs to the device of column 0's target; UpdateButtons enables
            // this button only when that target exists.
            IAxisExcel* target = mobjPlan ? mobjPlan->AxisTarget(0) : nullptr;
            IDevice* dev = target ? target->Parent() : nullptr;
            if (!dev) return;
            if (auto form = dev->CreateRemoteForm()) form->Show(true);
        });
    });
    connect(cmdExit_, &QPushButton::clicked, this, [this] { close(); });
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(cmdRemote_);
    startRow->addStretch(1);
    startRow->addWidget(cmdStart_);
    startRow->addWidget(cmdExit_);

    auto* body = new QVBoxLayout(central);
    body->addWidget(sijiBox);
    body->addWidget(meterBox);
    body->addWidget(output_);
    body->addLayout(startRow);
    // The fixed-size constraint on the window's own layout keeps the window at its size hint.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    BuildMenus(false, QStringLiteral("名前を付けて保存(&A)"));
}

void frmPlanExcel::SetObject(IObject* obj) {
    // Any object that is not a CPlanExcel leaves mobjPlan null, and the handlers that check it
    // then do nothing.
    mobjPlan = dynamic_cast<CPlanExcel*>(obj);
    if (!mobjPlan) return;
    output_->Bind(PlanOutputs::Of(mobjPlan));
    CPlanExcel* plan = mobjPlan;
    // The comment box reads and writes the plan through these two lambdas, which hold the plan
    // pointer itself.
    BindComment(
        output_->Comment(), [plan] { return plan->Comment(); },
        [plan](const std::string& text) { plan->SetComment(text); });
}

void frmPlanExcel::Show(bool /*modal*/) {
    Handle(" Form_Load", [&] {
        // Targets come first, because ShowSettings looks up each column's caption in targets_
        // through CaptionOf.
        BuildTargets();
        ShowSettings();
    });
    show();
    CenterOnScreen();
}

void frmPlanExcel::BuildTargets() {
    // Rebuilt from the device registry each time the window is shown, so the list matches the
    // registry at that moment.
    targets_.clear();
    idOfCaption_.clear();
    auto add = [this](std::string caption, const std::string& id) {
        // The list is keyed by caption: a second target of the same caption
        // (two meters of one model keep the same name) gets its key added, so
        // that each stays choosable.
        if (idOfCaption_.count(caption)) caption += " [" + id.substr(0, id.find("->")) + "]";
        // The suffix is the id up to its first "->", or the whole id when it has none; for a
        // device added by the second loop, that is its Key().
        idOfCaption_[caption] = id;
        targets_.push_back({caption, id});
    };
    if (CDevices* reg = gobjDevices()) {
        // Each axis of each stage controller becomes a target, captioned by the axis name and the
        // device name with its port; its id is the axis's AxisID.
        for (const auto& d : reg->GetDevicesCollection(kDeviceTypeController)) {
            auto* st = dynamic_cast<IStageController*>(d.get());
            if (!st) continue;
            for (int32_t n = 1; n <= st->AxesCount(); ++n)
                if (IAxis* a = st->Axes(n))
                    add(a->Name() + "_" + DeviceNameWithPort(*d), a->AxisID());
        }
        // Any registry device that is an IAxisExcel is itself a target, with the id Key() followed
        // by "->0".
        for (const auto& d : *reg)
            if (As<IAxisExcel>(d.get())) add(DeviceNameWithPort(*d), d->Key() + "->0");
    }
    // The list always starts with the no-target entry, followed by the captions in targets_ order.
    lstEdit_->clear();
    lstEdit_->addItem(QString::fromUtf8(kNone));
    for (const Target& t : targets_)
        lstEdit_->addItem(QString::fromStdString(t.caption));
}

std::vector<std::string> frmPlanExcel::TargetCaptions() const {
    std::vector<std::string> out;
    for (const Target& t : targets_)
        out.push_back(t.caption);
    return out;
}

// column is zero-based in the plan. A target not found among targets_ is shown by its raw AxisID
// rather than left blank.
QString frmPlanExcel::CaptionOf(int column) const {
    IAxisExcel* target = mobjPlan ? mobjPlan->AxisTarget(column) : nullptr;
    if (!target) return {};
    for (const Target& t : targets_)
        if (t.axisId == target->AxisID()) return QString::fromStdString(t.caption);
    return QString::fromStdString(target->AxisID());
}

void frmPlanExcel::SetColumns(int count) {
    // clearContents deletes every item, so the titles and empty cells are recreated below. count
    // is the number of workbook columns; column 0 holds the titles.
    msgExcelCols_->clearContents();
    msgExcelCols_->setColumnCount(count + 1);
    const char* titles[2] = {"指示列 ", "対応機器"};
    for (int r = 0; r < 2; ++r) {
        auto* item = new QTableWidgetItem(QString::fromUtf8(titles[r]));
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(palette().button());
        msgExcelCols_->setItem(r, 0, item);
    }
    for (int c = 1; c <= count; ++c)
        for (int r = 0; r < 2; ++r) {
            auto* item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // The heading row takes the button background; only the target row keeps the normal
            // one.
            if (r == 0) item->setBackground(palette().button());
            msgExcelCols_->setItem(r, c, item);
        }
    FitColumnWidths();
}

void frmPlanExcel::FitColumnWidths() {
    const int columns = msgExcelCols_->columnCount();
    // From 7 columns on, that is from 6 workbook columns, each column takes the default width and
    // the grid scrolls.
    if (columns >= 7) {
        for (int c = 0; c < columns; ++c)
            msgExcelCols_->setColumnWidth(c,
                                          msgExcelCols_->horizontalHeader()->defaultSectionSize());
        return;
    }
    // Before the grid is laid out its viewport can be narrow, so a width of 100 or less falls back
    // to the minimum width.
    const int width = msgExcelCols_->viewport()->width() > 100 ? msgExcelCols_->viewport()->width()
                                                               : msgExcelCols_->minimumWidth();
    msgExcelCols_->setColumnWidth(0, kTitleColumn);
    // At the minimum width of 520, 2 workbook columns (3 in all) get (520 - 80 - 33) / 3 = 135
    // pixels each, and 4 (5 in all) get (520 - 80 - 13) / 4 = 106. No column goes under 40.
    const int others = columns > 3 ? (width - kTitleColumn - 200 / 15) / (columns - 1)
                                   : (width - kTitleColumn - 500 / 15) / 3;
    for (int c = 1; c < columns; ++c)
        msgExcelCols_->setColumnWidth(c, std::max(others, 40));
}

void frmPlanExcel::ShowSettings() {
    if (!mobjPlan) return;
    try {
        filling_ = true;
        lblSijiFileName_->setText(QString::fromStdString(mobjPlan->SijiFileName()));
        // Without a workbook, the grid shows only its titles and is disabled, so no cell list can
        // open.
        const bool book = !mobjPlan->SijiFileName().empty();
        msgExcelCols_->setEnabled(book);
        if (book) {
            SetColumns(mobjPlan->AxesCount());
            for (int c = 1; c <= mobjPlan->AxesCount(); ++c) {
                // Columns shown from a stored plan are named by letter, "A列", "B列" and so on,
                // while a freshly chosen workbook shows its headings instead (see
                // cmdSijiFileName_Click).
                msgExcelCols_->item(0, c)->setText(ColumnLetters(c - 1) + "列");
                msgExcelCols_->item(1, c)->setText(CaptionOf(c - 1));
            }
        } else {
            SetColumns(0);
        }
        chkMultiSheet_->setChecked(mobjPlan->MultiSheet());
        lstMTs_->clear();
        // Meters are numbered from 1 in the plan; an entry that is not an IDevice is left out of
        // the list.
        for (int32_t i = 1; i <= mobjPlan->MetersCount(); ++i)
            if (auto* dev = dynamic_cast<IDevice*>(mobjPlan->Meters(Variant(i))))
                lstMTs_->addItem(QString::fromStdString(DeviceCaption(*dev)));
        cmdRemove_->setEnabled(false);
        output_->ShowSettings();
        output_->Comment()->setPlainText(QString::fromStdString(mobjPlan->Comment()));
        filling_ = false;
        UpdateButtons();
    } catch (const std::exception& e) {
        filling_ = false;
        ShowProgramError("frmPlanExcel ShowSettings", &e);
    }
}

void frmPlanExcel::UpdateButtons() {
    std::string reason;
    // CheckReady fills in the reason the start is refused, and ShowStartState is given it along
    // with the state.
    const bool ready = mobjPlan && mobjPlan->CheckReady(reason);
    ShowStartState(*this, cmdStart_, ready, reason);
    cmdRemote_->setEnabled(mobjPlan && mobjPlan->AxisTarget(0) != nullptr);
}

bool frmPlanExcel::cmdSijiFileName_Click() {
    if (!mobjPlan) return false;
    // An empty path means no file was chosen, and the plan keeps its workbook.
    const std::string path = GetSijiFileName(mobjPlan->SijiFileName());
    if (path.empty()) return false;
    std::vector<std::string> headings;
    std::string err;
    const bool ok = CPlanExcel::ReadInstructionHeadings(path, headings, err);
    // A workbook whose headings cannot be read is not just refused: it is dropped from the plan
    // altogether, and the grid is disabled.
    if (!ok) {
        Ui().MessageBox(err, MsgButtons::OK, MsgIcon::Warning);
        mobjPlan->SetSijiFileName("");
        lblSijiFileName_->clear();
        msgExcelCols_->setEnabled(false);
        UpdateButtons();
        return false;
    }
    // The number of axis columns is one less than the number of headings read; the first n
    // headings title them.
    const int n = static_cast<int>(headings.size()) - 1;
    mobjPlan->SetAxesCount(n);
    SetColumns(n);
    for (int c = 1; c <= n; ++c)
        msgExcelCols_->item(0, c)->setText(
            QString::fromStdString(headings[static_cast<size_t>(c) - 1]));
    // Each new column gets the target at the same position in targets_, as far as both lists
    // reach. A column whose SetAxisTargetById fails keeps an empty cell.
    const int bound = std::min<int>(n, static_cast<int>(targets_.size()));
    for (int c = 1; c <= bound; ++c) {
        const Target& t = targets_[static_cast<size_t>(c - 1)];
        if (mobjPlan->SetAxisTargetById(c - 1, t.axisId))
            msgExcelCols_->item(1, c)->setText(QString::fromStdString(t.caption));
    }
    // The file name is stored only after the columns are set.
    mobjPlan->SetSijiFileName(path);
    lblSijiFileName_->setText(QString::fromStdString(path));
    msgExcelCols_->setEnabled(true);
    UpdateButtons();
    return true;
}

void frmPlanExcel::OpenCellList(int column) {
    // Column 0 holds the titles, and a disabled grid means there is no workbook.
    if (column < 1 || column >= msgExcelCols_->columnCount() || !msgExcelCols_->isEnabled()) return;
    editColumn_ = column;
    msgExcelCols_->setCurrentCell(1, column);
    const QRect cell = msgExcelCols_->visualRect(msgExcelCols_->model()->index(1, column));
    // The cell's corner is mapped into the central widget, the list's parent, so the list covers
    // the target cell.
    const QPoint at = msgExcelCols_->viewport()->mapTo(centralWidget(), cell.topLeft());
    // At most eight rows show at once; a longer list scrolls.
    const int rows = std::min(lstEdit_->count(), 8);
    lstEdit_->setGeometry(at.x(), at.y(), std::max(cell.width() - 8 / 15, 120),
                          lstEdit_->sizeHintForRow(0) * rows + 6);
    const QList<QListWidgetItem*> same =
        lstEdit_->findItems(msgExcelCols_->item(1, column)->text(), Qt::MatchExactly);
    // The current target is preselected. The no-target entry is used instead when the cell's
    // caption is not in the list, for example an unlisted AxisID shown by CaptionOf.
    lstEdit_->setCurrentItem(same.isEmpty() ? lstEdit_->item(0) : same.first());
    lstEdit_->raise();
    lstEdit_->show();
    lstEdit_->setFocus();
}

void frmPlanExcel::CommitCellList() {
    if (editColumn_ < 1 || !lstEdit_->isVisible()) return;
    const int column = editColumn_;
    // editColumn_ is reset and the list hidden before SetColumnTarget runs, so any focus or cell
    // change that follows finds nothing left to commit.
    editColumn_ = -1;
    lstEdit_->hide();
    QListWidgetItem* chosen = lstEdit_->currentItem();
    SetColumnTarget(column, chosen ? chosen->text() : QString());
}

void frmPlanExcel::SetColumnTarget(int column, const QString& caption) {
    if (!mobjPlan || column < 1 || column >= msgExcelCols_->columnCount()) return;
    const std::string text = caption.toStdString();
    auto it = idOfCaption_.find(text);
    // An empty caption, the no-target entry or any caption missing from idOfCaption_ clears the
    // column in both the grid and the plan.
    if (text.empty() || text == kNone || it == idOfCaption_.end()) {
        msgExcelCols_->item(1, column)->setText(QString());
        mobjPlan->SetAxisTarget(column - 1, nullptr, nullptr);
    } else {
        msgExcelCols_->item(1, column)->setText(caption);
        mobjPlan->SetAxisTargetById(column - 1, it->second);
    }
    UpdateButtons();
}

void frmPlanExcel::AddMeters(const std::vector<std::shared_ptr<IDevice>>& devices) {
    if (!mobjPlan) return;
    for (const auto& d : devices) {
        auto meter = std::dynamic_pointer_cast<IMeter>(d);
        if (!meter) continue;
        // A row is added only when the plan's count grows. This keeps the list in step with the
        // plan's 1-based meter indices, which cmdMTsRemove_Click relies on.
        const int32_t before = mobjPlan->MetersCount();
        mobjPlan->MetersAdd(meter);
        if (mobjPlan->MetersCount() > before)
            lstMTs_->addItem(QString::fromStdString(DeviceCaption(*d)));
    }
    UpdateButtons();
}

void frmPlanExcel::cmdMTsRemove_Click() {
    if (!mobjPlan) return;
    // Runs from the last row down, so removing a row does not shift the indices of selected rows
    // still to come. Row r is the plan's meter r + 1.
    for (int row = lstMTs_->count() - 1; row >= 0; --row) {
        if (!lstMTs_->item(row)->isSelected()) continue;
        mobjPlan->MetersRemove(Variant(static_cast<int32_t>(row + 1)));
        delete lstMTs_->takeItem(row);
    }
    cmdRemove_->setEnabled(lstMTs_->count() > 0);
    UpdateButtons();
}

bool frmPlanExcel::cmdStart_Click() {
    if (!mobjPlan || !mobjPlan->IsReady()) return false;
    // The plan's checks, the same that ORV3T --run makes: the whole
    // instruction workbook, then the data file.
    auto focusOf = [this](const std::string& field) -> QWidget* {
        // Only the "dataFile" field maps to a control, the output frame's data-file button; any
        // other field gives no widget.
        return field == "dataFile" ? output_->cmdDataFileName() : nullptr;
    };
    // A refused confirmation starts nothing and returns false.
    if (!ConfirmStart(*mobjPlan, focusOf, [] {})) return false;
    RunHidden(*mobjPlan, [this] {
        StartPlot();
        // Unhook's destructor clears OnPoint when the run leaves this lambda, whether by return or
        // by exception, so the plan stops calling into the plot after the run.
        struct Unhook {
            CPlanExcel* plan;
            ~Unhook() { plan->OnPoint = nullptr; }
        } unhook{mobjPlan};
        const bool ok = mobjPlan->Measure();
        plot_->Flush();  // after a stop or a failure: what was measured
        return ok;
    });
    return true;
}

void frmPlanExcel::StartPlot() {
    if (!plot_) plot_ = std::make_unique<PlanLivePlot>();
    // The rows may visit places in any order and any number of times. With
    // two position columns the readings are drawn where they were taken,
    // coloured by the first value, which shows the map whatever the order.
    // With fewer, a line against the position would fold back on itself
    // wherever the instructions go back, so the readings are drawn against
    // the point number, as the run went.
    int32_t placed = 0;
    // placed counts the leading axis targets, from column 0, that have a result, and stops at the
    // first that has none. Only when columns 0 and 1 both qualify is a scatter drawn.
    while (placed < 2) {
        IAxisExcel* t = mobjPlan->AxisTarget(placed);
        if (!t || !t->HaveResult()) break;
        ++placed;
    }
    if (placed == 2)
        plot_->BeginScatter(QString::fromStdString(mobjPlan->AxisTarget(0)->Unit()),
                            QString::fromStdString(mobjPlan->AxisTarget(1)->Unit()));
    else
        plot_->BeginSeries();
    plot_->ShowBesideWaitBox();
    // The callback holds the raw plot pointer. plot_ is owned by the window and kept across runs,
    // and Unhook clears the callback when a run ends.
    PlanLivePlot* plot = plot_.get();
    mobjPlan->OnPoint = [plot](const double* positions, int32_t n, const std::string& reading) {
        plot->AddPoint(positions, n, reading);
    };
}

void frmPlanExcel::mnuOption_Click() {
    if (!mobjPlan) return;
    // The option dialog edits the plan directly; its SaveToDevice writes only what changed.
    frmPlanExcelOption dlg(mobjPlan, this);
    dlg.exec();
}

void frmPlanExcel::Unload() {
    // Hides the floating list and drops any column being edited, so an open list is not committed
    // later.
    lstEdit_->hide();
    if (plot_) plot_->hide();
    editColumn_ = -1;
}

bool frmPlanExcel::eventFilter(QObject* watched, QEvent* event) {
    // Focus coming back to the grid while the list is up commits the list's choice; the Enter
    // handling below relies on this.
    if (watched == msgExcelCols_ && event->type() == QEvent::FocusIn && lstEdit_->isVisible()) {
        Handle(" msgExcelCols_GotFocus", [&] { CommitCellList(); });
    }
    if (watched == msgExcelCols_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        const int column = msgExcelCols_->currentColumn();
        if (plain && key->key() == Qt::Key_Delete && column >= 1) {
            Handle(" msgExcelCols_KeyDown", [&] { SetColumnTarget(column, QString()); });
            // Delete clears the current column's target, and the key is consumed.
            return true;
        }
        // Any character opens the list; the character itself is not typed.
        if (plain && !key->text().isEmpty() && key->text().at(0).isPrint() && column >= 1) {
            Handle(" msgExcelCols_KeyPress", [&] { OpenCellList(column); });
            return true;
        }
    }
    if (watched == lstEdit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            msgExcelCols_->setFocus();  // its focus takes the choice
            // Commits here only if the focus change did not already do so, for example when no
            // FocusIn reached the filter.
            if (lstEdit_->isVisible()) CommitCellList();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // Escape drops the list without changing the column's target.
            lstEdit_->hide();
            editColumn_ = -1;
            msgExcelCols_->setFocus();
            return true;
        }
    }
    // Other events, and keys not handled above, go on to the base class.
    return PlanWindowBase::eventFilter(watched, event);
}

// ---- 計測オプション ----

frmPlanExcelOption::frmPlanExcelOption(CPlanExcel* plan, QWidget* parent)
    : SetupDialog(parent), mobjPlan_(plan) {
    setObjectName("frmPlanExcelOption");
    setWindowTitle(QStringLiteral("計測オプション"));
    // loading_ stays raised for the whole construction, including setting the controls from the
    // plan.
    loading_ = true;
    chk_ = new QCheckBox(QStringLiteral("計測終了時に計測開始位置に戻る"), this);
    chk_->setObjectName("chkReturnToStartPosition");
    auto* frame = new QGroupBox(QStringLiteral("駆動軸の動作"), this);
    auto* f = new QVBoxLayout(frame);
    const QString texts[2] = {QStringLiteral("軸ごとに順次、駆動開始する"),
                              QStringLiteral("同期して駆動開始する")};
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        opt_[k] = new QRadioButton(texts[i], frame);
        opt_[k]->setObjectName(QStringLiteral("optSyncDriveStart_%1").arg(i));
        f->addWidget(opt_[k]);
        // clicked, unlike toggled, is raised only by the user, not by the setChecked below.
        connect(opt_[k], &QRadioButton::clicked, this, [this] { SetChanged(); });
    }
    if (plan) {
        chk_->setChecked(plan->ReturnToStartPosition());
        // Button 1 means a synchronous drive start; SaveToDevice reads it back the same way.
        opt_[plan->SyncDriveStart() ? 1 : 0]->setChecked(true);
    }
    connect(chk_, &QCheckBox::clicked, this, [this] { SetChanged(); });
    QHBoxLayout* buttons = SaveCancelRow(this);
    auto* main = new QVBoxLayout(this);
    main->addWidget(chk_);
    main->addWidget(frame);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);
    loading_ = false;
}

bool frmPlanExcelOption::SaveToDevice() {
    // Without a plan the dialog saves nothing but still succeeds.
    if (!mobjPlan_) return true;
    // Each option is written only when it differs from the plan's value.
    if (chk_->isChecked() != mobjPlan_->ReturnToStartPosition())
        mobjPlan_->SetReturnToStartPosition(chk_->isChecked());
    if (opt_[1]->isChecked() != mobjPlan_->SyncDriveStart())
        mobjPlan_->SetSyncDriveStart(opt_[1]->isChecked());
    return true;
}

}  // namespace orv::ui
