// The wait box and the Qt operator services, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "Globals.h"
#include "QtUiServices.h"
#include "TestApp.h"
#include "frmCancel.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Each test gets a freshly shown wait box; the global cancel flag is cleared before and after so
// one test's click cannot reach the next.
class WaitBox : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        gCancelRequested = false;
        box_ = std::make_unique<frmCancel>();
        box_->Show();
    }
    void TearDown() override {
        box_->Close();
        gCancelRequested = false;
    }
    std::unique_ptr<frmCancel> box_;
};

TEST_F(WaitBox, StartsWithOnlyTheStopButton) {
    EXPECT_EQ(box_->windowTitle(), QString::fromUtf8("計測中"));
    EXPECT_TRUE(box_->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(box_->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(box_->windowType(), Qt::Tool);  // no task bar entry
    EXPECT_EQ(box_->cmdCancel->text(), QString::fromUtf8("計測中止(&E)"));
    EXPECT_FALSE(box_->cmdOK->isVisible());
    EXPECT_FALSE(box_->lblWaitTime->isVisible());
    EXPECT_EQ(box_->lblWaitTime->text(), QString::fromUtf8("0秒"));
    // With no message or countdown the box keeps its initial height.
    EXPECT_EQ(box_->height(), box_->InitialHeight());
    // The message label lies below the visible area until a message shows.
    EXPECT_GE(box_->lblMessage->y(), box_->height());
    const int centre = box_->cmdCancel->geometry().center().x();
    // The lone stop button sits centred, within one pixel.
    EXPECT_NEAR(centre, box_->width() / 2, 1);
}

TEST_F(WaitBox, StatusAndProgress) {
    box_->SetStatus("3 / 10");
    box_->SetProgress(3, 10);
    EXPECT_EQ(box_->lblStatus->text(), QString("3 / 10"));
    EXPECT_EQ(box_->prgStatus->value(), 3);
    EXPECT_EQ(box_->prgStatus->maximum(), 10);
}

TEST_F(WaitBox, ButtonsSetTheirFlags) {
    // The stop button sets the global gCancelRequested flag, not a flag of the box.
    box_->cmdCancel->click();
    EXPECT_TRUE(gCancelRequested);
    box_->ShowMessage("check the stage");
    // Showing a message clears the answer, so flgReturn stays false until OK is clicked.
    EXPECT_FALSE(box_->flgReturn());
    box_->cmdOK->click();
    EXPECT_TRUE(box_->flgReturn());
    box_->ShowWaitTime(5);  // a new question clears the answer
    EXPECT_FALSE(box_->flgReturn());
}

TEST_F(WaitBox, MessageGrowsOnceAndHideShrinksOnce) {
    const int h0 = box_->height();
    box_->ShowMessage("one");
    const int h1 = box_->height();
    EXPECT_GT(h1, h0);
    EXPECT_GE(h1, box_->lblMessage->geometry().bottom());  // the message is inside the window
    EXPECT_EQ(box_->cmdOK->text(), QString::fromUtf8("&OK"));
    EXPECT_TRUE(box_->cmdOK->isVisible());
    // While a message shows, OK stands to the left of the stop button.
    EXPECT_GT(box_->cmdCancel->x(), box_->cmdOK->x());
    EXPECT_TRUE(box_->lblMessage->text().startsWith("one"));
    box_->ShowMessageOnly("two");
    // Replacing the text keeps height h1, so the box grows only once however many messages follow.
    EXPECT_EQ(box_->height(), h1);
    EXPECT_TRUE(box_->lblMessage->text().startsWith("two"));
    box_->HideMessage();
    EXPECT_EQ(box_->height(), h0);
    // A second HideMessage leaves h0 unchanged; shrinking is not applied twice.
    box_->HideMessage();
    EXPECT_EQ(box_->height(), h0);
    EXPECT_FALSE(box_->cmdOK->isVisible());
    EXPECT_TRUE(box_->lblMessage->text().isEmpty());
    // With OK hidden again, the stop button returns to the centre.
    EXPECT_NEAR(box_->cmdCancel->geometry().center().x(), box_->width() / 2, 1);
}

TEST_F(WaitBox, WaitTimeCountsDown) {
    box_->ShowWaitTime(10);
    EXPECT_EQ(box_->cmdOK->text(), QString::fromUtf8("継続(&C)"));
    EXPECT_TRUE(box_->lblWaitTime->isVisible());
    EXPECT_EQ(box_->lblWaitTime->text(), QString::fromUtf8("10秒"));
    EXPECT_TRUE(box_->lblMessage->text().startsWith(QString::fromUtf8("待機中...")));
    // RefreshWaitTime only rewrites the seconds label.
    box_->RefreshWaitTime(9);
    EXPECT_EQ(box_->lblWaitTime->text(), QString::fromUtf8("9秒"));
    box_->HideMessage();
    EXPECT_FALSE(box_->lblWaitTime->isVisible());
    // HideMessage also hides the countdown and restores the initial height.
    EXPECT_EQ(box_->height(), box_->InitialHeight());
}

TEST_F(WaitBox, EscapeAndWindowCloseDoNotEndTheRun) {
    static_cast<QDialog*>(box_.get())->reject();  // what Escape does
    box_->close();
    // Both paths leave the box showing; TearDown ends it through Close.
    EXPECT_TRUE(box_->isVisible());
}

TEST(QtUi, FileFiltersBecomeQtNameFilters) {
    const struct {
        const char* filter;
        QStringList want;
    } cases[] = {
        {"計測データ (*.ovd)|*.ovd", {QString::fromUtf8("計測データ (*.ovd)")}},
        {"Book|*.xlsx;*.xls|All (*.*)|*.*", {"Book (*.xlsx *.xls)", "All (*)"}},
        {"", {}},
        {"dangling|", {"dangling ()"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtNameFilters(c.filter), c.want) << c.filter;
}

TEST(QtUi, MessageBoxAnswersWithTheButtonPressed) {
    // QtUiServices shows real message boxes, so the application must exist first.
    TestApp();
    QtUiServices ui;
    const struct {
        MsgButtons buttons;
        QMessageBox::StandardButton press;  // NoButton: Escape
        MsgResult want;
    } cases[] = {
        {MsgButtons::OK, QMessageBox::Ok, MsgResult::OK},
        {MsgButtons::OKCancel, QMessageBox::Cancel, MsgResult::Cancel},
        {MsgButtons::YesNo, QMessageBox::No, MsgResult::No},
        {MsgButtons::YesNoCancel, QMessageBox::Yes, MsgResult::Yes},
        {MsgButtons::YesNoCancel, QMessageBox::NoButton, MsgResult::Cancel},
        {MsgButtons::YesNo, QMessageBox::NoButton, MsgResult::No},
    };
    for (const auto& c : cases) {
        QMessageBox::Icon seen = QMessageBox::NoIcon;
        // The zero-delay timer fires inside the event loop the modal box runs, so the box is the
        // active modal widget when the callback looks; it records the icon, then presses the
        // button or rejects.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = box->icon();
            if (c.press == QMessageBox::NoButton) {
                // Escape answers Cancel where Cancel is offered and No for YesNo, as the last two
                // cases check.
                box->reject();  // Escape / window close
            } else {
                box->button(c.press)->click();
            }
        });
        EXPECT_EQ(ui.MessageBox("question", c.buttons, MsgIcon::Warning), c.want);
        EXPECT_EQ(seen, QMessageBox::Warning);
    }
}

}  // namespace
