// OrvChart's window driven offscreen, with a scripted operator.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "ChartPreview.h"
#include "ChartTestUtil.h"
#include "ModChart.h"
#include "TestApp.h"
#include "frmOrvChart.h"

namespace orv::chart::test {
namespace {

// Each test sees the fixture's scripted operator through ui_: fileAnswers queues the dialog
// replies, dialogs records each file dialog, Shown() lists the message boxes shown, and onDoEvents
// runs on each poll of a long task.
class ChartWindowTest : public ChartTest {
  protected:
    void SetUp() override {
        orv::ui::TestApp();
        ChartTest::SetUp();
    }
    // A missing child records a non-fatal failure that names the object, and the null pointer is
    // still returned to the caller.
    template <class T = QWidget>
    static T* Find(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QString Text(QWidget& w, const char* name) { return Find<QLabel>(w, name)->text(); }
};

// OvdText(2, 2, 0.5, 5, 0.3, 0.1, 4) describes two axes. X has range 2 and pitch 0.5, so 2/0.5+1 =
// 5 points. Y has range 0.3 and pitch 0.1, so 4 points. The preview below therefore holds 5 x 4
// values.
TEST_F(ChartWindowTest, AFileNamedAtStartIsShownAtOnce) {
    WriteText(Path("g.ovd"), OvdText(2, 2, 0.5, 5, 0.3, 0.1, 4));
    ui::frmOrvChart w(Path("g.ovd"));
    EXPECT_EQ(w.windowTitle(), "OrvChart");
    EXPECT_EQ(Text(w, "lblDataFileName").toStdString(), Path("g.ovd"));
    EXPECT_EQ(Text(w, "lblXRange"), "2");
    EXPECT_EQ(Text(w, "lblXPitch"), "0.5");
    EXPECT_EQ(Text(w, "lblYRange"), "0.3");
    EXPECT_EQ(Text(w, "lblYPitch"), "0.1");
    EXPECT_EQ(Text(w, "lblMeasureDate"), "2024/03/05 9:05:03");
    EXPECT_EQ(Find<QPlainTextEdit>(w, "txtComment")->toPlainText(), "試験～①");
    EXPECT_TRUE(Find<QPushButton>(w, "cmdConvert0")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(w, "optGraphOn")->isChecked());
    // The preview: a colour map over the 5 x 4 values 0.25 .. 304.25.
    auto* preview = Find<ui::ChartPreview>(w, "picPreview");
    EXPECT_TRUE(preview->HasData());
    EXPECT_EQ(preview->Low(), 0.25);
    EXPECT_EQ(preview->High(), 304.25);
    // Its axes in the file's units (the file's positions are in mm).
    EXPECT_EQ(preview->XTitle(), "X [mm]");
    EXPECT_EQ(preview->YTitle(), "Y [mm]");
    // Loading a good file at start shows no message box.
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ChartWindowTest, OpeningFilesThroughTheButton) {
    ui::frmOrvChart w;
    // With no file loaded, conversion stays disabled.
    EXPECT_FALSE(Find<QPushButton>(w, "cmdConvert0")->isEnabled());
    // Cancelled: nothing changes.
    ui_.fileAnswers.push_back("");
    Find<QPushButton>(w, "cmdFileLoad")->click();
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].title, "ﾃﾞｰﾀﾌｧｲﾙを開く");
    EXPECT_TRUE(ui_.dialogs[0].mustExist);
    EXPECT_EQ(Text(w, "lblDataFileName"), "");

    // One axis: no Y values; a line preview.
    WriteText(Path("one.ovd"), OvdText(1, 10, 0.5, 21));
    ui_.fileAnswers.push_back(Path("one.ovd"));
    Find<QPushButton>(w, "cmdFileLoad")->click();
    EXPECT_EQ(Text(w, "lblYRange"), "");
    EXPECT_TRUE(Find<QPushButton>(w, "cmdConvert0")->isEnabled());
    EXPECT_TRUE(Find<ui::ChartPreview>(w, "picPreview")->HasData());
    // The next dialog starts in the folder of the file shown.
    ui_.fileAnswers.push_back("");
    Find<QPushButton>(w, "cmdFileLoad")->click();
    EXPECT_EQ(ui_.dialogs.back().initialDir, dir_.path());

    // Too wide for a sheet: shown, with the information box, and not convertible.
    WriteText(Path("wide.ovd"), OvdText(2, 1, 1, 2, 299, 1, 300));
    ui_.fileAnswers.push_back(Path("wide.ovd"));
    Find<QPushButton>(w, "cmdFileLoad")->click();
    EXPECT_EQ(Shown().back(), "Y軸の測定ポイントが255を超える場合は、Excel形式に変換できません。");
    EXPECT_EQ(Text(w, "lblYRange"), "299");
    EXPECT_FALSE(Find<QPushButton>(w, "cmdConvert0")->isEnabled());

    // A refused file: its reason, and every value cleared.
    WriteText(Path("excel.ovd"), OvdText(2, 2, 1, 3, 2, 1, 3, true, "Orv2_Excel"));
    ui_.fileAnswers.push_back(Path("excel.ovd"));
    Find<QPushButton>(w, "cmdFileLoad")->click();
    EXPECT_EQ(Shown().back(), "Excel指示計測で作成したﾌｧｲﾙは利用できません。");
    EXPECT_EQ(Text(w, "lblDataFileName"), "");
    EXPECT_EQ(Text(w, "lblXRange"), "");
    EXPECT_FALSE(Find<QPushButton>(w, "cmdConvert0")->isEnabled());
    EXPECT_FALSE(Find<ui::ChartPreview>(w, "picPreview")->HasData());
}

TEST_F(ChartWindowTest, ForwardConversionIsBusyThenClearsTheWindow) {
    WriteText(Path("g.ovd"), OvdText(2, 2, 0.5, 5, 0.3, 0.1, 4));
    ui::frmOrvChart w(Path("g.ovd"));
    w.show();
    // Chart off, so the workbook must end up with no chart.
    Find<QRadioButton>(w, "optGraphOFF")->setChecked(true);
    // While the conversion runs the window is busy, refuses to close, and
    // shows its overlay with the blinking label.
    int polls = 0;
    bool closedWhileBusy = true, overlay = false, timer = false;
    // Each poll records the state while the conversion runs. closedWhileBusy stays true only if
    // every poll found the window busy and close refused.
    ui_.onDoEvents = [&] {
        ++polls;
        closedWhileBusy = closedWhileBusy && w.IsBusy() && !w.close();
        overlay = Find<QWidget>(w, "fraDoing")->isVisible();
        // The timer's state is taken during the run and compared at the end with its stopped
        // state.
        timer = w.findChild<QTimer*>("Timer1")->isActive();
    };
    Find<QPushButton>(w, "cmdConvert0")->click();
    EXPECT_GT(polls, 0);
    EXPECT_TRUE(closedWhileBusy);
    EXPECT_TRUE(overlay);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.IsBusy());
    EXPECT_FALSE(Find<QWidget>(w, "fraDoing")->isVisible());
    auto wb = xl::Application::Running()->ActiveWorkbook();
    ASSERT_TRUE(wb);
    EXPECT_TRUE(wb->FindWorksheet("GraphData"));
    EXPECT_EQ(wb->Charts().Count(), 0);  // "グラフ表示しない"
    // The values are cleared; converting again needs the file opened again.
    EXPECT_EQ(Text(w, "lblDataFileName"), "");
    EXPECT_EQ(Text(w, "lblXRange"), "");
    EXPECT_FALSE(Find<QPushButton>(w, "cmdConvert0")->isEnabled());
    EXPECT_TRUE(timer);
    EXPECT_FALSE(w.findChild<QTimer*>("Timer1")->isActive());
    w.close();
}

TEST_F(ChartWindowTest, ReverseConversionWritesTheActiveWorkbook) {
    WriteText(Path("g.ovd"), OvdText(1, 2, 1, 3));
    ui::frmOrvChart w(Path("g.ovd"));
    // A forward conversion first leaves a workbook active for the reverse one.
    Find<QPushButton>(w, "cmdConvert0")->click();
    ASSERT_TRUE(xl::Application::Running()->ActiveWorkbook());
    ui_.fileAnswers.push_back(Path("back.ovd"));
    Find<QPushButton>(w, "cmdConvert1")->click();
    ASSERT_FALSE(ui_.dialogs.empty());
    EXPECT_EQ(ui_.dialogs.back().title, "保存ﾌｧｲﾙ名の指定");
    EXPECT_EQ(ui_.dialogs.back().defaultExt, "ovd");
    EXPECT_TRUE(ui_.dialogs.back().confirmOverwrite);
    CChartData back;
    ASSERT_TRUE(back.GetHeaderInfo(Path("back.ovd"))) << gReadErrorText;
    // OvdText(1, 2, 1, 3) has range 2 at pitch 1, so the written file reads back with 3 X points.
    EXPECT_EQ(back.XPoint, 3);

    // With no workbook open, the workbook to convert is asked for first.
    xl::Application::Running()->Quit();
    std::string err;
    ASSERT_TRUE(ConvertFileToWorkbook(Path("g.ovd"), Path("g.xlsx"), true, err)) << err;
    xl::Application::Running()->Quit();
    // Two answers are queued in the order they are asked for: the workbook to open, then the name
    // to save.
    ui_.fileAnswers.push_back(Path("g.xlsx"));
    ui_.fileAnswers.push_back(Path("again.ovd"));
    Find<QPushButton>(w, "cmdConvert1")->click();
    EXPECT_TRUE(back.GetHeaderInfo(Path("again.ovd"))) << gReadErrorText;
    // Cancelling the save dialog writes nothing.
    ui_.fileAnswers.push_back("");
    Find<QPushButton>(w, "cmdConvert1")->click();
    // The folder holds only the four files written so far, so the cancelled save left nothing
    // behind.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"again.ovd", "back.ovd", "g.ovd", "g.xlsx"}));
}

TEST_F(ChartWindowTest, VersionBox) {
    ui::frmOrvChart w;
    w.mnuHelpVersion_Click();
    ASSERT_EQ(ui_.shown.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the prefix of the version
    // text.
    EXPECT_EQ(ui_.shown[0].text.rfind("OrvChart\r\n\r\nﾊﾞｰｼﾞｮﾝ ", 0), 0u);
}

TEST(ChartPreviewScale, RunsFromDarkToLight) {
    const QColor lo = ui::ChartPreview::ScaleColour(0), hi = ui::ChartPreview::ScaleColour(1);
    EXPECT_LT(lo.lightness(), hi.lightness());
    // Inputs outside 0..1 are clamped to the colours at the two ends.
    EXPECT_EQ(ui::ChartPreview::ScaleColour(-5), lo);
    EXPECT_EQ(ui::ChartPreview::ScaleColour(7), hi);
}

}  // namespace
}  // namespace orv::chart::test
