/*
 * Builds the system option dialog from two identical file-name rows and one check box, fills them
 * from gobjSystem, and lets each row's buttons rewrite only that row's label. Nothing reaches the
 * system object until SaveToDevice copies both label texts and the check box state into it. The
 * label text itself is the value that is saved, so an empty label saves an empty file name.
 */
#include "frmOptionSystem.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "CSystem.h"
#include "ModCommon.h"
#include "ModMain.h"

namespace orv::ui {

frmOptionSystem::frmOptionSystem(QWidget* parent) : SetupDialog(parent) {
    setObjectName("frmOptionSystem");
    setWindowTitle(QStringLiteral("システム・オプション"));
    auto* grid = new QVBoxLayout;
    const QString headings[2] = {QStringLiteral(" 新規作成時に使用する設定ファイル名"),
                                 QStringLiteral(" 起動時に読み込む既定の設定ファイル名")};
    // Row 0 edits the template file name and row 1 the start-up file name; SaveToDevice reads the
    // labels by these same indices.
    for (int i = 0; i < 2; ++i) {
        const size_t k = static_cast<size_t>(i);
        auto* heading = new QLabel(headings[i], this);
        heading->setObjectName(QStringLiteral("Label1_%1").arg(i));
        lblFile_[k] = new QLabel(this);
        lblFile_[k]->setObjectName(QStringLiteral("lblConfigFileName_%1").arg(i));
        lblFile_[k]->setFrameShape(QFrame::Panel);
        lblFile_[k]->setFrameShadow(QFrame::Sunken);
        lblFile_[k]->setMinimumWidth(380);
        lblFile_[k]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* pick = new QPushButton(QStringLiteral("..."), this);
        pick->setObjectName(QStringLiteral("cmdFileName_%1").arg(i));
        QFont bold = pick->font();
        bold.setBold(true);
        pick->setFont(bold);
        pick->setFixedWidth(pick->fontMetrics().horizontalAdvance("....") + 16);
        // Without auto-default, these row buttons cannot take Enter away from the default save
        // button.
        pick->setAutoDefault(false);
        auto* clear = new QPushButton(QStringLiteral("ファイル名を消去する"), this);
        clear->setObjectName(QStringLiteral("cmdClearFileName_%1").arg(i));
        clear->setAutoDefault(false);
        auto* current = new QPushButton(QStringLiteral("現在の設定ファイルを使用する"), this);
        current->setObjectName(QStringLiteral("cmdCurrentToDefault_%1").arg(i));
        current->setAutoDefault(false);
        auto* row = new QHBoxLayout;
        row->addWidget(lblFile_[k], 1);
        row->addWidget(pick);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(clear);
        actions->addWidget(current);
        grid->addWidget(heading);
        grid->addLayout(row);
        grid->addLayout(actions);
        grid->addSpacing(6);
        // i is captured by value, so each row's three buttons act on their own label.
        connect(pick, &QPushButton::clicked, this, [this, i] { cmdFileName_Click(i); });
        connect(clear, &QPushButton::clicked, this, [this, i] { cmdClearFileName_Click(i); });
        connect(current, &QPushButton::clicked, this, [this, i] { cmdCurrentToDefault_Click(i); });
    }
    chkConnectTest_ =
        new QCheckBox(QStringLiteral("設定ファイル読み込み時に接続テストを行う"), this);
    chkConnectTest_->setObjectName("chkConnectTestInLoading");
    grid->addWidget(chkConnectTest_);
    // clicked is raised only by the user, not by the setChecked in the fill below.
    connect(chkConnectTest_, &QCheckBox::clicked, this, [this] { SetChanged(); });

    auto* save = new QPushButton(QStringLiteral("設定(&S)"), this);
    save->setObjectName("cmdSave");
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    cancel->setObjectName("cmdCancel");
    connect(save, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    // loading_ is raised only around the initial fill. With no system object the labels stay empty
    // and the box stays unchecked.
    loading_ = true;
    if (gobjSystem) {
        lblFile_[0]->setText(QString::fromStdString(gobjSystem->TemplateConfigFileName()));
        lblFile_[1]->setText(QString::fromStdString(gobjSystem->DefaultConfigFileName()));
        chkConnectTest_->setChecked(gobjSystem->ConnectTestInLoading());
    }
    loading_ = false;
}

void frmOptionSystem::cmdFileName_Click(int i) {
    try {
        const std::string name = GetConfigFileName(ConfigDialogMode::Select);
        // An empty name is taken as a cancelled choice: the label keeps its text and nothing is
        // marked changed.
        if (name.empty()) return;
        lblFile_[static_cast<size_t>(i)]->setText(QString::fromStdString(name));
        SetChanged();
    } catch (const std::exception& e) {
        ShowProgramError("frmOptionSystem cmdFileName_Click", &e);
    }
}

void frmOptionSystem::cmdClearFileName_Click(int i) {
    // An empty label is later saved as an empty file name.
    lblFile_[static_cast<size_t>(i)]->clear();
    SetChanged();
}

void frmOptionSystem::cmdCurrentToDefault_Click(int i) {
    lblFile_[static_cast<size_t>(i)]->setText(
        gobjSystem ? QString::fromStdString(gobjSystem->CurrentFile()) : QString());
    SetChanged();
}

// Copies both labels and the check box into the system object without comparing them first. It
// answers true in every case, also when there is no system object.
bool frmOptionSystem::SaveToDevice() {
    if (!gobjSystem) return true;
    gobjSystem->SetTemplateConfigFileName(lblFile_[0]->text().toStdString());
    gobjSystem->SetDefaultConfigFileName(lblFile_[1]->text().toStdString());
    gobjSystem->SetConnectTestInLoading(chkConnectTest_->isChecked());
    return true;
}

}  // namespace orv::ui
