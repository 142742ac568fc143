/*
 * Fills and reads the modal choice lists for axes and meters. Each time the window is shown,
 * ChoiceListBase clears the list and lets the subclass's Fill add what the registry holds, minus
 * what mobjPlan already uses. It then enables the list and the add button only if rows exist, and
 * docks the window in the caller's bottom-right corner. Adding passes each selected row to the
 * subclass's Take and accepts. Every close, through done, drops mobjPlan and CallForm, so the
 * caller must set them again before each showing. Axis rows map to a parallel vector; meter rows
 * carry their device number as item data.
 */
#include "frmChoiceLists.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "CDevices.h"
#include "CSystem.h"
#include "IPlan.h"
#include "Interfaces.h"
#include "ModCommon.h"
#include "ModDevice.h"

namespace orv::ui {

namespace {

// The plan's axis IDs (or meter keys) as ";Dev2->1;Dev3->2;". An item is
// left out when its whole identifier is one of them: a plain substring test
// would hide Dev1->1 from a plan that holds Dev11->1.
bool Uses(const std::string& joined, const std::string& id) {
    // For example, with joined ";Dev11->1;" and id "Dev1->1", the search for ";Dev1->1;" finds
    // nothing, so Dev1->1 is still offered.
    return joined.find(";" + id + ";") != std::string::npos;
}

std::string PlanAxisIds(IPlan* plan) {
    // The leading ";" delimits the first ID on both sides; a null plan yields ";", which matches
    // no item.
    std::string ids = ";";
    if (!plan) return ids;
    // The plan's axes are counted from 1 and reached through Variant indices.
    for (int32_t i = 1; i <= plan->AxesCount(); ++i)
        if (IAxis* a = plan->Axes(Variant(i))) ids += a->AxisID() + ";";
    return ids;
}

std::string PlanMeterKeys(IPlan* plan) {
    std::string keys = ";";
    if (!plan) return keys;
    for (int32_t i = 1; i <= plan->MetersCount(); ++i)
        if (IMeter* m = plan->Meters(Variant(i))) keys += m->Key() + ";";
    return keys;
}

int32_t KeyNumber(const std::string& key) {
    try {
        // "Dev12" gives 12; a key without the prefix gives -1, and a non-numeric tail that makes
        // stoi throw is caught and also gives -1.
        return key.rfind("Dev", 0) == 0 ? std::stoi(key.substr(3)) : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

ChoiceListBase::ChoiceListBase(const char* objectName, const QString& caption,
                               const QString& heading, const char* listName, QWidget* parent)
    : QDialog(parent) {
    setObjectName(objectName);
    setWindowTitle(caption);
    // A fixed dialog without a control box.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    setModal(true);
    auto* label = new QLabel(heading, this);
    label->setObjectName("Label1");
    list_ = new QListWidget(this);
    list_->setObjectName(listName);
    // Extended selection lets one add take several rows.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setMinimumWidth(320);
    cmdAdd_ = new QPushButton(QStringLiteral("追加(&A)"), this);
    cmdAdd_->setObjectName("cmdFunction_0");
    cmdAdd_->setDefault(true);
    cmdClose_ = new QPushButton(QStringLiteral("閉じる(&X)"), this);
    cmdClose_->setObjectName("cmdFunction_1");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdAdd_);
    buttons->addWidget(cmdClose_);
    auto* main = new QVBoxLayout(this);
    main->addWidget(label);
    main->addWidget(list_, 1);
    main->addLayout(buttons);
    connect(cmdAdd_, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { cmdAdd_Click(); });
    connect(cmdClose_, &QPushButton::clicked, this, [this] { reject(); });
}

void ChoiceListBase::showEvent(QShowEvent* event) {
    try {
        list_->clear();
        Fill();
        // FinishFill must follow Fill, so an empty list disables both the list and the add button.
        FinishFill();
        // Bottom-right corner on the calling window's bottom-right corner.
        adjustSize();
        if (CallForm) {
            const QRect f = CallForm->frameGeometry();
            // QRect's right() and bottom() are one less than left + width, hence the + 1 to align
            // the outer edges exactly.
            move(f.right() - frameGeometry().width() + 1,
                 f.bottom() - frameGeometry().height() + 1);
        }
    } catch (const std::exception& e) {
        // A failure while filling is reported, and the window is still shown.
        ShowProgramError(objectName().toStdString() + " Form_Load", &e);
    }
    QDialog::showEvent(event);
}

void ChoiceListBase::FinishFill() {
    const bool any = list_->count() > 0;
    list_->setEnabled(any);
    cmdAdd_->setEnabled(any);
}

void ChoiceListBase::cmdAdd_Click() {
    try {
        // Rows are visited top to bottom, so the chosen items come out in list order.
        for (int row = 0; row < list_->count(); ++row)
            if (list_->item(row)->isSelected()) Take(row);
        accept();
    } catch (const std::exception& e) {
        ShowProgramError(objectName().toStdString() + " cmdFunction_Click", &e);
    }
}

void ChoiceListBase::done(int result) {
    // Cleared on every close, accepted or rejected, so a later showing never uses a stale plan or
    // caller.
    mobjPlan = nullptr;
    CallForm = nullptr;
    QDialog::done(result);
}

frmAxesList::frmAxesList(QWidget* parent)
    : ChoiceListBase("frmAxesList", QStringLiteral("軸一覧"),
                     QStringLiteral(" 軸名称 (親Object - 接続先)"), "lstAxes", parent) {}

void frmAxesList::Fill() {
    // offered_ stays parallel to the list: row n shows offered_[n], which Take relies on.
    offered_.clear();
    selected_.clear();
    CDevices* reg = gobjDevices();
    if (!reg) return;
    const std::string used = PlanAxisIds(mobjPlan);
    for (const auto& d : reg->GetDevicesCollection(kDeviceTypeController)) {
        auto* st = dynamic_cast<IStageController*>(d.get());
        if (!st) continue;
        // Controller axes are numbered from 1.
        for (int32_t n = 1; n <= st->AxesCount(); ++n) {
            IAxis* axis = st->Axes(n);
            if (!axis) continue;
            if (Uses(used, axis->AxisID())) continue;
            offered_.push_back(axis);
            list_->addItem(QString::fromStdString(AxisCaption(*axis)));
        }
    }
}

void frmAxesList::Take(int row) {
    // A row outside offered_ is ignored.
    if (row >= 0 && static_cast<size_t>(row) < offered_.size())
        selected_.push_back(offered_[static_cast<size_t>(row)]);
}

frmMetersList::frmMetersList(QWidget* parent)
    : ChoiceListBase("frmMetersList", QStringLiteral("計測器一覧"),
                     QStringLiteral(" 機器名称 - 接続先"), "lstDevices", parent) {}

void frmMetersList::Fill() {
    // Meters keep no parallel vector; each row's device number is stored in the item's UserRole
    // data.
    selected_.clear();
    CDevices* reg = gobjDevices();
    if (!reg) return;
    const std::string used = PlanMeterKeys(mobjPlan);
    for (const auto& d : reg->GetDevicesCollection(kDeviceTypeMeter)) {
        if (Uses(used, d->Key())) continue;
        auto* item = new QListWidgetItem(QString::fromStdString(DeviceCaption(*d)), list_);
        item->setData(Qt::UserRole, KeyNumber(d->Key()));
    }
}

void frmMetersList::Take(int row) {
    CDevices* reg = gobjDevices();
    if (!reg) return;
    // The device is looked up again by rebuilding its key from the stored number, e.g. 3 gives
    // "Dev3"; if the registry returns nothing, no device is added.
    const int number = list_->item(row)->data(Qt::UserRole).toInt();
    if (auto d = reg->GetDevice("Dev" + std::to_string(number))) selected_.push_back(d);
}

}  // namespace orv::ui
