// Hand drive in the desktop program: the drive buttons, keys and position
// timer of a window bound to a controller, the drive option window, and the
// pictures the windows use.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "CSystem.h"
#include "DesktopFakes.h"
#include "OrvIcons.h"
#include "QtControlAxis.h"
#include "UiServices.h"
#include "frmOptionAxesDrive.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Restores the four global direction tables for both axes: buttons "-" forward and "+" back, keys
// "+" forward and "-" back. Tests change these globals, so fixtures call this before use.
void ResetDirections() {
    DirectionButtonF = {"-", "-"};
    DirectionButtonB = {"+", "+"};
    DirectionKeyF = {"+", "+"};
    DirectionKeyB = {"-", "-"};
}

TEST(Pictures, EveryNamedPictureIsDrawn) {
    test::TestApp();
    // These 20 names plus Move{Left,Right,Up,Down}{1..4} give 36 pictures, each drawn at 32
    // pixels.
    QStringList keys = {"PC",      "AV880",      "PV120",    "PV520",         "PV320",
                        "MeterRS", "MeterDummy", "Measre",   "ConnectTest",   "ConnectOK",
                        "Remote",  "Home",       "Stop",     "MoveBlockLeft", "MoveBlockRight",
                        "Do",      "FileNew",    "FileOpen", "FileSave",      "Orvalis"};
    for (const char* dir : {"Left", "Right", "Up", "Down"})
        for (int n = 1; n <= 4; ++n)
            keys << QStringLiteral("Move%1%2").arg(dir).arg(n);
    for (const QString& key : keys) {
        const QImage img = PicturePixmap(key, 32).toImage();
        ASSERT_FALSE(img.isNull()) << key.toStdString();
        // Something is drawn: not every pixel transparent.
        bool drawn = false;
        for (int y = 0; y < img.height() && !drawn; ++y)
            for (int x = 0; x < img.width() && !drawn; ++x)
                drawn = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << key.toStdString();
    }
    // An unknown name has no picture, and Picture returns a null value.
    EXPECT_FALSE(HasPicture("NoSuchPicture"));
    EXPECT_TRUE(Picture("NoSuchPicture").isNull());
}

// A small drive window: per axis a jog button pair, a block button, a block
// size box and the position and unit labels.
class DriveWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        ResetDirections();
        previousUi_ = SetUi(&ui_);
        window_ = std::make_unique<QWidget>();
        auto* l = new QVBoxLayout(window_.get());
        for (int a = 0; a < 2; ++a) {
            pos_[a] = new QLabel(window_.get());
            unit_[a] = new QLabel(window_.get());
            box_[a] = new QLineEdit(window_.get());
            fwd_[a] = new QPushButton("F", window_.get());
            back_[a] = new QPushButton("B", window_.get());
            block_[a] = new QPushButton("K", window_.get());
            for (QWidget* w : std::initializer_list<QWidget*>{pos_[a], unit_[a], box_[a], fwd_[a],
                                                              back_[a], block_[a]})
                l->addWidget(w);
        }
        // The unit is set before Initiate, after which the unit label of axis 2 is expected to
        // read "deg".
        ctl_.AxisAt(1).unit = "deg";
        drive_ = std::make_unique<QtControlAxis>(window_.get());
        drive_->Initiate(&ctl_, pos_[0], pos_[1], unit_[0], unit_[1], box_[0], box_[1]);
        for (int a = 0; a < 2; ++a) {
            // The lambda reads the global table at each press rather than copying it, so a changed
            // table applies to the open window. Speed index 2 is passed for every jog button.
            drive_->BindJog(fwd_[a], a, 2,
                            [a] { return DirectionButtonF[static_cast<size_t>(a)]; });
            drive_->BindJog(back_[a], a, 2,
                            [a] { return DirectionButtonB[static_cast<size_t>(a)]; });
            // Block moves take the forward button table.
            drive_->BindBlockMove(block_[a], a,
                                  [a] { return DirectionButtonF[static_cast<size_t>(a)]; });
            drive_->BindBlockSize(box_[a], a);
        }
        drive_->SetKeyDirections([](int a) { return DirectionKeyF[static_cast<size_t>(a)]; },
                                 [](int a) { return DirectionKeyB[static_cast<size_t>(a)]; });
        window_->show();
    }
    // drive_ goes first, while the widgets it was given still exist.
    void TearDown() override {
        drive_.reset();
        window_.reset();
        SetUi(previousUi_);
    }
    // The event has empty text. Presses go to HandleKeyPress and every other type to
    // HandleKeyRelease, and the return value says whether it was handled.
    bool Key(QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool autoRepeat = false) {
        QKeyEvent e(type, key, mods, QString(), autoRepeat);
        return type == QEvent::KeyPress ? drive_->HandleKeyPress(&e) : drive_->HandleKeyRelease(&e);
    }
    test::FakeAxis& Ax(int a) { return ctl_.AxisAt(a); }

    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
    test::FakeController ctl_{"CPV520", "PV-520"};
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<QtControlAxis> drive_;
    QLabel* pos_[2]{};
    QLabel* unit_[2]{};
    QLineEdit* box_[2]{};
    QPushButton *fwd_[2]{}, *back_[2]{}, *block_[2]{};
};

// Across these tests, the speed level equals the index plus 2: index 0 gives 2, 2 gives 4, and 3
// gives 5.
TEST_F(DriveWindowTest, HeldJogButtonDrivesAndThePositionLabelFollows) {
    EXPECT_EQ(unit_[0]->text(), "mm");
    EXPECT_EQ(unit_[1]->text(), "deg");
    EXPECT_EQ(box_[0]->text(), "1");  // 1000 pulses of 0.001 mm
    std::string connect;
    // Button drives run after ConnectTest has enabled the controller.
    ctl_.ConnectTest(connect);

    QTest::mousePress(fwd_[0], Qt::LeftButton);
    // With the default tables a forward button drives in the negative direction.
    EXPECT_EQ(Ax(0).calls, (std::vector<std::string>{"MoveStart -"}));
    EXPECT_EQ(Ax(0).level, 4);  // speed index 2
    EXPECT_TRUE(drive_->Timer().isActive());
    // The timer polls the position every 200 ms while the button is held.
    EXPECT_EQ(drive_->Timer().interval(), 200);

    Ax(0).position = -1234;  // the axis moves while the button is held
    // WaitFor runs until the timer rewrites the label: -1234 × 0.001 shows "-1.234".
    ASSERT_TRUE(WaitFor([&] { return pos_[0]->text() == "-1.234"; }));
    QTest::mouseRelease(fwd_[0], Qt::LeftButton);
    EXPECT_EQ(Ax(0).calls.back(), "DriveStop");
    EXPECT_FALSE(drive_->Timer().isActive());

    // A changed table applies to the open window at the next press.
    DirectionButtonB[1] = "-";
    // mouseClick presses and releases, so MoveStart is the first call and DriveStop follows.
    QTest::mouseClick(back_[1], Qt::LeftButton);
    EXPECT_EQ(Ax(1).calls.front(), "MoveStart -");
}

// 0.0025 / 0.001 = 2.5 pulses, which becomes 2. The box then shows 2 × 0.001 = 0.002.
TEST_F(DriveWindowTest, BlockSizeIsTakenWhenTheBoxIsLeft) {
    box_[0]->setText("0.0025");
    // The focus-out is sent directly, so no real keyboard focus is needed.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box_[0], &leave);
    EXPECT_EQ(box_[0]->text(), "0.002");  // 2.5 pulses: halves go to the even neighbour
    EXPECT_EQ(Ax(0).block, 2);

    box_[1]->setText("x");
    // Return also commits the box. "x" is rejected and the axis's 1000 pulses come back as 1.
    QTest::keyClick(box_[1], Qt::Key_Return);
    EXPECT_EQ(box_[1]->text(), "1");  // not a number: the axis's size comes back

    std::string connect;
    ctl_.ConnectTest(connect);
    // The label updates at once after a block move, without waiting for the timer: 0 - 2 pulses
    // shows "-0.002".
    QTest::mouseClick(block_[0], Qt::LeftButton);
    EXPECT_EQ(Ax(0).calls.back(), "MoveBlock -");
    EXPECT_EQ(pos_[0]->text(), "-0.002");
}

TEST_F(DriveWindowTest, DriveKeysNeedShiftOrCtrlAndStopOnRelease) {
    const auto shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    // Without Shift or Ctrl, the key is not handled and nothing reaches the axis.
    EXPECT_FALSE(Key(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier));
    EXPECT_TRUE(Ax(0).calls.empty());

    // Shift+3 chooses speed index 2 (the key arrives as "#"), Shift+Q jogs axis 1 forward.
    EXPECT_TRUE(Key(QEvent::KeyPress, Qt::Key_NumberSign, shift));
    EXPECT_EQ(drive_->KeySpeedIndex(), 2);
    EXPECT_TRUE(Key(QEvent::KeyPress, Qt::Key_Q, shift));
    EXPECT_EQ(Ax(0).calls, (std::vector<std::string>{"MoveStart +"}));
    EXPECT_EQ(Ax(0).level, 4);
    // Repeats of the held key change nothing; another key waits its turn.
    EXPECT_TRUE(Key(QEvent::KeyRelease, Qt::Key_Q, shift, true));
    EXPECT_TRUE(Key(QEvent::KeyPress, Qt::Key_Q, shift, true));
    // W is reported handled but starts nothing while Q is held.
    EXPECT_TRUE(Key(QEvent::KeyPress, Qt::Key_W, shift));
    EXPECT_EQ(Ax(0).calls.size(), 1u);
    EXPECT_TRUE(Key(QEvent::KeyRelease, Qt::Key_Q, shift));
    EXPECT_EQ(Ax(0).calls.back(), "DriveStop");

    // Shift keys drive axis 0 and Ctrl keys axis 1. Level is reset to 0 before each key, so an
    // expected value shows that key set the speed itself.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int axis;
        const char* call;
        int level;  // -1: unchanged
    } cases[] = {
        {Qt::Key_F1, ctrl, 1, "MoveStart +", 5},  // F1: forward key, speed index 3
        {Qt::Key_F5, ctrl, 1, "MoveStart -", 2},  // F5: backward key, speed index 0
        {Qt::Key_K, shift, 0, "MoveBlock +", 5},    {Qt::Key_L, ctrl, 1, "MoveBlock -", 5},
        {Qt::Key_H, shift, 0, "ReturnH", -1},       {Qt::Key_R, ctrl, 1, "MoveA 0", 5},
        {Qt::Key_Z, shift, 0, "ResetPosition", -1},
    };
    for (const auto& c : cases) {
        auto& axis = Ax(c.axis);
        axis.calls.clear();
        axis.level = 0;
        EXPECT_TRUE(Key(QEvent::KeyPress, c.key, c.mods)) << c.call;
        ASSERT_FALSE(axis.calls.empty()) << c.call;
        EXPECT_EQ(axis.calls.front(), c.call);
        if (c.level >= 0) {
            EXPECT_EQ(axis.level, c.level) << c.call;
        }
        // After release, no axis may stay busy: jog keys are stopped, and the other calls never
        // set busy.
        Key(QEvent::KeyRelease, c.key, c.mods);
        EXPECT_FALSE(axis.busy) << c.call;
    }
}

// Saving writes the global tables, so they are reset after each test as well as before.
class DriveOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        ResetDirections();
        previousUi_ = SetUi(&ui_);
    }
    void TearDown() override {
        ResetDirections();
        SetUi(previousUi_);
    }
    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
};

TEST_F(DriveOptionTest, PairsShowTheTablesAndSaveThemBack) {
    frmOptionAxesDrive dlg;
    EXPECT_EQ(dlg.windowTitle(), "駆動オプション");
    // Default buttons drive "-" forward: index 1 pressed; default keys "+": index 0.
    for (int p = 0; p < 4; ++p) {
        const bool keys = p >= 2;
        // Pairs 0 and 1 are the buttons of axes 1 and 2, and pairs 2 and 3 the keys.
        EXPECT_EQ(dlg.PairButton(p, keys ? 0 : 1)->isChecked(), true) << p;
        EXPECT_EQ(dlg.PairButton(p, 0)->text(), keys ? "+" : "-") << p;
        EXPECT_EQ(dlg.PairButton(p, 1)->text(), keys ? "-" : "+") << p;
    }
    EXPECT_FALSE(dlg.IsChanged());

    dlg.show();
    QTest::mouseClick(dlg.PairButton(0, 0), Qt::LeftButton);  // buttons of axis 1: "+" forward
    QTest::mouseClick(dlg.PairButton(3, 1), Qt::LeftButton);  // keys of axis 2: "-" forward
    EXPECT_TRUE(dlg.IsChanged());
    EXPECT_EQ(dlg.PairButton(0, 0)->text(), "+");
    // Save closes the dialog as accepted without a message. Each backward entry becomes the
    // opposite of its forward one.
    QTest::mouseClick(dlg.findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_EQ(DirectionButtonF, (std::array<std::string, 2>{"+", "-"}));
    EXPECT_EQ(DirectionButtonB, (std::array<std::string, 2>{"-", "+"}));
    EXPECT_EQ(DirectionKeyF, (std::array<std::string, 2>{"+", "-"}));
    EXPECT_EQ(DirectionKeyB, (std::array<std::string, 2>{"-", "+"}));
}

TEST_F(DriveOptionTest, LeavingAChangedWindowAsksFirst) {
    frmOptionAxesDrive dlg;
    dlg.show();
    QTest::mouseClick(dlg.PairButton(1, 0), Qt::LeftButton);
    auto* cancel = dlg.findChild<QPushButton*>("cmdCancel");

    // The answer list is replaced, not appended, so exactly one answer is queued for each attempt.
    ui_.answers = {MsgResult::Cancel};
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "変更内容は保存されていません。保存せずに処理を進めますか？");
    EXPECT_TRUE(dlg.isVisible());

    ui_.answers = {MsgResult::Cancel};
    // Closing the window asks the same question, and Cancel keeps it open.
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());

    ui_.answers = {MsgResult::OK};
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    // Each of the three attempts showed one message.
    EXPECT_EQ(ui_.shown.size(), 3u);
    // Pair 1 was changed but never saved, so the table keeps its default.
    EXPECT_EQ(DirectionButtonF[1], "-");  // nothing stored
}

}  // namespace
