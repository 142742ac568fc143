// The OrvScribe window: typing, the point counts, writing a workbook into the
// engine with the same cells the command line writes, stop while writing,
// and the one-copy guard.
#include "frmOrvScribe.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <sstream>

#include "SingleInstance.h"
#include "TempDir.h"
#include "TestApp.h"
#include "UiServices.h"
#include "WorkbookWindow.h"

using namespace orv;
using namespace orv::scribe;

namespace {

// Installs ScriptedUi as the UI services for each test and restores the previous ones afterwards.
// TearDown also quits any running spreadsheet application, so workbooks do not carry over between
// tests.
class ScribeWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::TestApp();
        old_ = SetUi(&ui_);
    }
    void TearDown() override {
        SetUi(old_ == &ui_ ? nullptr : old_);
        if (auto app = xl::Application::Running()) app->Quit();
    }
    // Types into a box and leaves it, as the operator's Tab does.
    static void Type(QLineEdit* e, const char* text) {
        // The focus events are sent straight to the box, so the window's filter runs without the
        // box really holding focus. FocusOut is what triggers CalcPoint on range and pitch boxes.
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(e, &in);
        e->setText(QString::fromUtf8(text));
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(e, &out);
    }
    // X is range 10, pitch 5; Y is range 4, pitch 2. Spot 1 is (50, 20) and spot 2 is (-3.5,
    // 0.25), matching the command line used later.
    void Fill(frmOrvScribe& w) {
        Type(w.txtRange[0], "10");
        Type(w.txtPitch[0], "5");
        Type(w.txtRange[1], "4");
        Type(w.txtPitch[1], "2");
        Type(w.txtStartPointX[0], "50");
        Type(w.txtStartPointY[0], "20");
        Type(w.txtStartPointX[1], "-3.5");
        Type(w.txtStartPointY[1], "0.25");
    }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

// Every cell of every sheet as text, sheet by sheet.
std::string Cells(xl::Workbook& wb) {
    // Only rows 1..40 and columns 1..4 are read. Numbers print as doubles, other values as their
    // cell text, and each cell adds its fill colour index, so formatting differences fail the
    // comparison too.
    std::ostringstream s;
    for (auto& ws : wb.Worksheets().Items()) {
        s << "[" << ws->Name() << "]\n";
        for (int32_t r = 1; r <= 40; ++r)
            for (int32_t c = 1; c <= 4; ++c) {
                const Variant v = ws->GetValue(r, c);
                if (IsEmpty(v)) continue;
                s << r << "," << c << "=";
                if (auto* d = std::get_if<double>(&v))
                    s << *d;
                else
                    s << ws->GetText(r, c);
                s << " fill " << ws->Cells(r, c).Interior().ColorIndex() << "\n";
            }
    }
    return s.str();
}

TEST_F(ScribeWindow, StartsAsTheOperatorExpects) {
    frmOrvScribe w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Excel指示ファイル作成ヘルパー"));
    EXPECT_TRUE(w.optStartPoint[1]->isChecked());
    EXPECT_TRUE(w.chkMultiSheets->isChecked());
    EXPECT_EQ(w.lblStartPointTitle[0]->text(), QStringLiteral("X軸中心座標"));
    w.optStartPoint[0]->setChecked(true);
    EXPECT_EQ(w.lblStartPointTitle[1]->text(), QStringLiteral("Y軸起点座標"));
    EXPECT_EQ(w.cmdFunction[0]->text(), QStringLiteral("変換開始(&S)"));

    w.show();
    Type(w.txtRange[0], "10");
    Type(w.txtPitch[0], "4");
    EXPECT_EQ(w.txtPoint[0]->text(), QStringLiteral("3.5"));
    Type(w.txtRange[1], "4");
    Type(w.txtPitch[1], "2");
    EXPECT_EQ(w.lblRangePoints->text(), QStringLiteral("10.5"));
    Type(w.txtPitch[1], "0");
    EXPECT_EQ(w.txtPoint[1]->text(), QString());
    EXPECT_EQ(w.lblRangePoints->text(), QString());
}

TEST_F(ScribeWindow, WritesTheSameCellsAsTheCommandLine) {
    // The window's workbook is checked against the command line's file for both sheet modes. The
    // arguments mirror Fill with --centre, and --one-sheet stands in for the unchecked box.
    for (bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "one sheet per spot" : "one sheet");
        frmOrvScribe w;
        w.show();
        Fill(w);
        w.chkMultiSheets->setChecked(multi);
        w.cmdFunction_Click(0);
        // No message box may have been shown, since ScriptedUi records every one in shown.
        EXPECT_TRUE(ui_.shown.empty());
        auto book = w.LastBook();
        ASSERT_TRUE(book);
        EXPECT_TRUE(xl::Application::Running()->Visible());
        EXPECT_FALSE(w.IsRunning());
        EXPECT_EQ(w.lblStatus->text(), QString());  // cleared at the end

        test::TempDir dir;
        std::vector<std::string> args = {"OrvScribe", "--x",      "10,5",  "--y",
                                         "4,2",       "--start",  "50,20", "--start",
                                         "-3.5,0.25", "--centre", "-o",    dir / "c.xlsx"};
        if (!multi) args.push_back("--one-sheet");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        std::ostringstream out, err;
        ASSERT_EQ(RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), 0)
            << err.str();
        auto cli = xl::Application::Attach()->Workbooks().Open(dir / "c.xlsx");
        const std::string shown = Cells(*book);
        EXPECT_EQ(shown, Cells(*cli));
        EXPECT_NE(shown.find("2,1=45 fill"), std::string::npos) << shown;
        cli->Close();
    }
}

TEST_F(ScribeWindow, RoundingQuestionAndStop) {
    frmOrvScribe w;
    w.show();
    Fill(w);
    Type(w.txtRange[0], "11");
    // Answers Yes to the rounding question raised by range 11, which makes the range 10 as checked
    // after the click.
    ui_.answers.push_back(MsgResult::Yes);
    // Stop after the third point: the button, pressed while writing, now means stop.
    int pumps = 0;
    // Called from each Ui().DoEvents in the progress callback. On the fourth pump, three points
    // are written, and the nested click exercises the stop branch of cmdFunction_Click.
    ui_.onDoEvents = [&] {
        if (++pumps == 4) {
            EXPECT_EQ(w.cmdFunction[0]->text(), QStringLiteral("中止(&C)"));
            EXPECT_FALSE(w.cmdFunction[1]->isEnabled());
            EXPECT_EQ(w.lblStatus->text(), QStringLiteral("3 / 18 点"));
            w.cmdFunction_Click(0);
        }
    };
    // Returns only after writing ends, because the whole run happens inside this click.
    w.cmdFunction_Click(0);
    EXPECT_EQ(w.txtRange[0]->text(), QStringLiteral("10"));
    EXPECT_EQ(w.txtPoint[0]->text(), QStringLiteral("3"));
    auto book = w.LastBook();
    ASSERT_TRUE(book);
    auto ws = book->Worksheets(1);
    // Stopping after three points leaves rows 2 to 4 filled and row 5 empty.
    EXPECT_FALSE(IsEmpty(ws->GetValue(4, 1)));  // rows 2..4: three points
    EXPECT_TRUE(IsEmpty(ws->GetValue(5, 1)));
    EXPECT_EQ(w.cmdFunction[0]->text(), QStringLiteral("変換開始(&S)"));
    EXPECT_TRUE(w.cmdFunction[1]->isEnabled());
    EXPECT_TRUE(xl::Application::Running()->Visible());
}

TEST_F(ScribeWindow, RefusalFocusesTheBox) {
    frmOrvScribe w;
    w.show();
    // The window is made active so FocusField's setFocus can land. WaitFor gives the focus change
    // time to be processed.
    QApplication::setActiveWindow(&w);
    Fill(w);
    Type(w.txtPitch[1], "");
    w.cmdFunction_Click(0);
    ASSERT_FALSE(ui_.shown.empty());
    EXPECT_EQ(ui_.shown.back().text, "0以外の数字を入力してください。");
    EXPECT_FALSE(w.LastBook());
    EXPECT_TRUE(ui::WaitFor([&] { return w.txtPitch[1]->hasFocus(); }, 2000));
}

// Flush is called so the workbook window has picked up the new book before its tabs are read. The
// two spots each get their own sheet, because one sheet per spot is the default.
TEST_F(ScribeWindow, TheWrittenWorkbookShowsInTheWorkbookWindow) {
    auto app = xl::Application::Attach();
    ui::WorkbookWindow books;
    frmOrvScribe w;
    w.show();
    Fill(w);
    w.cmdFunction_Click(0);
    books.Flush();
    EXPECT_TRUE(books.isVisible());
    EXPECT_EQ(books.ShownBook(), w.LastBook());
    ASSERT_EQ(books.SheetTabs()->count(), 2);
    EXPECT_EQ(books.SheetTabs()->tabText(0), QStringLiteral("座標指示1"));
    EXPECT_EQ(books.SheetTabs()->tabText(1), QStringLiteral("座標指示2"));
    EXPECT_FALSE(w.LastBook()->Saved());  // the operator saves it there
}

TEST(ScribeSingleInstance, ASecondCopyBringsTheFirstForward) {
    ui::TestApp();
    const QString name = QStringLiteral("OrvScribeTest-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    EXPECT_FALSE(first.AskRunningCopy());  // nobody there yet
    int raised = 0;
    ASSERT_TRUE(first.Listen([&] { ++raised; }));
    SingleInstance second(name);
    // The first copy answers on its event loop; the knock is sent from here.
    bool answered = false;
    // The second copy asks from a zero timer, so the ask runs inside WaitFor's event loop, where
    // the first copy can answer.
    QTimer::singleShot(0, [&] { answered = second.AskRunningCopy(); });
    EXPECT_TRUE(ui::WaitFor([&] { return raised == 1; }));
    EXPECT_TRUE(answered);
}

}  // namespace
