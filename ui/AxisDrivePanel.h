#pragma once
// The hand-drive panel of one axis, as the plan windows show it: the live
// position with its unit, stop and home return, the block move with its size
// box, clearing the coordinate and returning to 0, and four jog speeds per
// direction (the slowest next to the middle). A horizontal panel jogs with
// left/right pictures, a vertical one with up/down pictures.
//
// Panel p names its controls as the windows' tests and key handling expect:
// lblPosition_p, lblUnit_p, cmdReset_p, cmdReturnR_p, cmdReturnH_p, cmdStop_p,
// txtBlockMoveSize_p, cmdBlockMove_(2p) and _(2p+1), cmdMoveF_(4p+s),
// cmdMoveB_(4p+s).
#include <QGroupBox>
#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orv::ui {

class QtControlAxis;

class AxisDrivePanel : public QGroupBox {
    Q_OBJECT
  public:
    AxisDrivePanel(int index, bool vertical, const QString& title, QWidget* parent);

    // Binds the buttons and the size box to axis `axis` of the drive helper;
    // the directions come from entry `entry` (0 or 1) of the button tables,
    // asked for when a button acts.
    void Bind(QtControlAxis& drive, int axis, int entry);
    // Every control of the panel on or off.
    void SetControlsEnabled(bool on);

    QLabel* lblPosition = nullptr;
    QLabel* lblUnit = nullptr;
    QLineEdit* txtBlockMoveSize = nullptr;
    QPushButton* cmdReset = nullptr;
    QPushButton* cmdReturnR = nullptr;
    QToolButton* cmdReturnH = nullptr;
    QToolButton* cmdStop = nullptr;
    std::array<QToolButton*, 2> cmdBlockMove{};  // forward, backward
    std::array<QToolButton*, 4> cmdMoveF{}, cmdMoveB{};
};

}  // namespace orv::ui
