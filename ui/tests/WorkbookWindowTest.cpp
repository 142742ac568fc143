// The workbook window on the offscreen platform: it follows the engine's
// workbooks, sheets, cells, active cell and window state, passes the
// operator's clicks back, and asks before unsaved workbooks are lost.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <filesystem>

#include "CSystem.h"
#include "TestApp.h"
#include "UiServices.h"
#include "WorkbookWindow.h"
#include "frmMain.h"

using namespace orv;
using namespace orv::ui;

namespace {

class WbWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        if (auto a = xl::Application::Running()) a->Quit();
        SetUi(&ui);
        window = std::make_unique<WorkbookWindow>();
        app = xl::Application::Attach();
    }
    void TearDown() override {
        if (auto a = xl::Application::Running()) a->Quit();
        window.reset();
        SetUi(nullptr);
        std::filesystem::remove_all(dir);
    }
    QString CellText(const xl::Worksheet& ws, int r, int c) {
        QTableView* v = window->ViewOf(&ws);
        return v ? v->model()->data(v->model()->index(r - 1, c - 1)).toString()
                 : QString("(no view)");
    }
    ScriptedUi ui;
    std::unique_ptr<WorkbookWindow> window;
    std::shared_ptr<xl::Application> app;
    std::string dir = (std::filesystem::temp_directory_path() / "orv-wbwin").string();
};

TEST_F(WbWindow, ShowsTheActiveWorkbookWithATabPerSheet) {
    auto wb = app->Workbooks().Add();
    auto result = wb->Worksheets().Add();
    result->SetName("測定結果");
    auto ch = wb->Charts().Add(nullptr, wb->AllSheets().back().get());
    window->Flush();
    ASSERT_EQ(window->SheetTabs()->count(), 3);
    EXPECT_EQ(window->SheetTabs()->tabText(0), QString::fromUtf8("測定結果"));
    EXPECT_EQ(window->SheetTabs()->tabText(1), QString("Sheet1"));
    EXPECT_EQ(window->SheetTabs()->tabText(2), QString("Chart1"));
    EXPECT_EQ(window->SheetTabs()->currentIndex(), 2);  // the new chart sheet is active
    EXPECT_EQ(window->BookList()->count(), 1);
    result->SetName("測定結果1");
    window->Flush();
    EXPECT_EQ(window->SheetTabs()->tabText(0), QString::fromUtf8("測定結果1"));
    // A second workbook takes the view; picking the first in the list brings it back.
    auto other = app->Workbooks().Add();
    window->Flush();
    EXPECT_EQ(window->ShownBook(), other);
    EXPECT_EQ(window->SheetTabs()->count(), 1);
    window->BookList()->setCurrentIndex(0);
    emit window->BookList()->activated(0);
    EXPECT_EQ(app->ActiveWorkbook(), wb);
    EXPECT_EQ(window->SheetTabs()->count(), 3);
}

TEST_F(WbWindow, CellsAppearAsTheyAreWritten) {
    auto wb = app->Workbooks().Add();
    auto ws = wb->Worksheets(1);
    window->Flush();
    ws->Range("A1").SetValue(std::string("X(mm)"));
    ws->Range("A1").Interior().SetColorIndex(40);
    ws->Range("B1").SetNumberFormat("yyyy/m/d");
    ws->Range("B1").SetValue(DateTime{2024, 3, 5, 0, 0, 0});
    ws->Cells(500, 3).SetValue(1.25);  // beyond the first screen: the table grows
    window->Flush();
    EXPECT_EQ(CellText(*ws, 1, 1), QString("X(mm)"));
    EXPECT_EQ(CellText(*ws, 1, 2), QString("2024/3/5"));
    EXPECT_EQ(CellText(*ws, 500, 3), QString("1.25"));
    QTableView* v = window->ViewOf(ws.get());
    QColor bg = v->model()->data(v->model()->index(0, 0), Qt::BackgroundRole).value<QColor>();
    EXPECT_EQ(bg, QColor(0xFF, 0xCC, 0x99));
}

TEST_F(WbWindow, ActiveCellIsFollowedAndClicksMoveIt) {
    auto wb = app->Workbooks().Add();
    auto ws = wb->Worksheets(1);
    ws->Range("A2").Activate();
    window->Flush();
    QTableView* v = window->ViewOf(ws.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->currentIndex().row(), 1);
    // Mode 0 of a run: each point moves the active cell one row down.
    for (int i = 0; i < 300; ++i)
        app->ActiveCell().Offset(1, 0).Activate();
    window->Flush();
    EXPECT_EQ(v->currentIndex().row(), 301);
    EXPECT_EQ(v->currentIndex().column(), 0);
    // The operator clicks elsewhere: the next output goes there.
    v->setCurrentIndex(v->model()->index(9, 3));
    EXPECT_EQ(app->ActiveCell().Address(), "$D$10");
}

TEST_F(WbWindow, FollowsVisibilityAndWindowState) {
    app->Workbooks().Add();
    window->Flush();
    EXPECT_FALSE(window->isVisible());
    app->SetVisible(true);
    window->Flush();
    EXPECT_TRUE(window->isVisible());
    // Mode 2 of a run: minimised during the run, its state given back at the end.
    int32_t saved = app->WindowState();
    app->SetWindowState(xl::xlMinimized);
    window->Flush();
    EXPECT_TRUE(window->isMinimized());
    app->SetWindowState(saved);
    window->Flush();
    EXPECT_FALSE(window->isMinimized());
    // Closing the window hides it; the workbooks stay open.
    window->close();
    EXPECT_FALSE(app->Visible());
    EXPECT_EQ(app->Workbooks().Count(), 1);
}

TEST_F(WbWindow, FollowsANewInstanceAfterQuit) {
    app->Workbooks().Add();
    app->Quit();
    window->Flush();
    EXPECT_EQ(window->SheetTabs()->count(), 0);
    app = xl::Application::Attach();
    app->Workbooks().Add();
    window->Flush();
    EXPECT_EQ(window->SheetTabs()->count(), 1);
}

TEST_F(WbWindow, UnsavedWorkbooksAreAskedAbout) {
    std::filesystem::create_directories(dir);
    auto wb = app->Workbooks().Add();
    EXPECT_TRUE(WorkbookWindow::ConfirmSaveAll());  // nothing changed: no question
    EXPECT_TRUE(ui.shown.empty());
    wb->Worksheets(1)->Range("A1").SetValue(1.0);
    ui.answers = {MsgResult::Cancel};
    EXPECT_FALSE(WorkbookWindow::ConfirmSaveAll());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].text.find("Book1"), std::string::npos);
    EXPECT_EQ(ui.shown[0].buttons, MsgButtons::YesNoCancel);
    ui.answers = {MsgResult::No};
    EXPECT_TRUE(WorkbookWindow::ConfirmSaveAll());
    // Yes with a file chosen: saved there (the extension added).
    ui.answers = {MsgResult::Yes};
    ui.fileAnswers = {dir + "/result"};
    EXPECT_TRUE(WorkbookWindow::ConfirmSaveAll());
    EXPECT_TRUE(std::filesystem::exists(dir + "/result.xlsx"));
    EXPECT_TRUE(wb->Saved());
    // Yes, then the file dialog cancelled: the program stays open.
    wb->Worksheets(1)->Range("A2").SetValue(2.0);
    ui.answers = {MsgResult::Yes};
    EXPECT_TRUE(WorkbookWindow::SaveBook(*wb, false));  // it has a file now: no dialog
    wb->Worksheets(1)->Range("A3").SetValue(3.0);
    ui.answers = {MsgResult::Yes};
    ui.fileAnswers = {""};
    EXPECT_FALSE(WorkbookWindow::SaveBook(*wb, true));
    EXPECT_FALSE(wb->Saved());
}

// Quitting from the main window with an unsaved result workbook on show asks
// about the workbook once; then the program ends, the workbook window
// notwithstanding.
TEST_F(WbWindow, QuittingAsksAboutAnUnsavedWorkbookOnceAndThenTheProgramEnds) {
    CSystem system;
    frmMain main;
    main.show();
    auto wb = app->Workbooks().Add();
    app->SetVisible(true);
    wb->Worksheets(1)->Range("A1").SetValue(1.0);
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    for (const MsgResult answer : {MsgResult::Cancel, MsgResult::No}) {
        SCOPED_TRACE(answer == MsgResult::No ? "いいえ" : "キャンセル");
        ui.answers = {answer};
        ui.shown.clear();
        QTimer::singleShot(0, &main, [&] { main.close(); });
        // A program that does not end is ended here, with another code.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(7); });
        watchdog.start(answer == MsgResult::Cancel ? 500 : 5000);
        const int rc = QApplication::exec();
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_NE(ui.shown[0].text.find(wb->Name()), std::string::npos);
        if (answer == MsgResult::Cancel) {
            EXPECT_EQ(rc, 7);  // asked, and the program stays
            EXPECT_TRUE(main.isVisible());
        } else {
            EXPECT_EQ(rc, 0);  // asked once, and the program ended
            EXPECT_FALSE(main.isVisible());
        }
    }
}

}  // namespace
