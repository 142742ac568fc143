/*
 * Exercises the plan module's free helpers: CSV field formatting, numbered data names, the
 * output-target check, the three file choosers and the offset confirmation. The fixture puts in a
 * ScriptedUi that records every message box and file dialog and hands back scripted answers and
 * file names. It sets the base path to "/base" so the default folders can be predicted, and it
 * makes a temporary folder named by process id. TearDown puts back the previous UI and base path
 * and removes the folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FakeStage.h"
#include "Globals.h"
#include "ModPlan.h"
#include "UiServices.h"

using namespace orv;

namespace {

class ModPlanTest : public ::testing::Test {
  protected:
    // SetUi returns the UI it replaces; keeping it in old_ lets TearDown restore it after each
    // test.
    void SetUp() override {
        old_ = SetUi(&ui_);
        oldBase_ = gBasePath;
        gBasePath = "/base";
        dir_ =
            std::filesystem::temp_directory_path() / ("orv-modplan-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        SetUi(old_);
        gBasePath = oldBase_;
        std::filesystem::remove_all(dir_);
    }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
    std::string oldBase_;
    std::filesystem::path dir_;
};

// An empty Variant alone yields nothing, not even a comma. An empty element inside a list yields
// an empty field, so the list with the empty middle value gives two commas in a row. Text that
// reads as a number is written unquoted and exactly as typed, leading space included. 0.1 * 3 must
// print as 0.3.
TEST(FormatCsvFields, NumbersBareOthersQuotedEveryFieldEndsWithComma) {
    EXPECT_EQ(FormatCsvFields(Variant{}), "");
    EXPECT_EQ(FormatCsvFields(Variant{3.0}), "3,");
    EXPECT_EQ(FormatCsvFields(Variant{int32_t{-4}}), "-4,");
    EXPECT_EQ(FormatCsvFields(Variant{std::string("A")}), "\"A\",");
    EXPECT_EQ(FormatCsvFields(Variant{std::string(" 2.50")}), " 2.50,");  // a number as typed
    EXPECT_EQ(FormatCsvFields(std::vector<Variant>{0.0, 10.5}), "0,10.5,");
    EXPECT_EQ(FormatCsvFields(std::vector<Variant>{std::string("X軸(mm)"), Variant{}, 0.1 * 3}),
              "\"X軸(mm)\",,0.3,");
    EXPECT_EQ(FormatCsvFields(std::vector<Variant>{}), "");
}

TEST(MakeDataNames, CountsFromOne) {
    EXPECT_EQ(MakeDataNames(3), (std::vector<std::string>{"Data1", "Data2", "Data3"}));
    EXPECT_TRUE(MakeDataNames(0).empty());
}

// existingBook is written so that path exists. Each case starts with both flags true, so the test
// can see which flags the check clears. On refusal both come back false and exactly one warning is
// shown. The reason and the path are joined by \r\n, and the data case names the missing folder.
TEST_F(ModPlanTest, CheckOutputTargets) {
    const std::string existingBook = (dir_ / "book.xlsx").string();
    std::ofstream(existingBook) << "x";
    const std::string goodData = (dir_ / "a.ovd").string();
    struct Case {
        std::string excel, data;
        bool refused, useExcel, useData;
        std::string message;
    } cases[] = {
        {"<新規ブック>", "", false, true, false, ""},
        {existingBook, goodData, false, true, true, ""},
        {"", goodData, false, false, true, ""},
        {"/nowhere/book.xlsx", goodData, true, false, false,
         "測定結果表示ﾌｧｲﾙが見つかりません。\r\n/nowhere/book.xlsx"},
        {"", "/nowhere/sub/a.ovd", true, false, false,
         "OVDﾌｧｲﾙを保存するﾃﾞｨﾚｸﾄﾘが見つかりません。\r\n/nowhere/sub"},
        {"", "", true, false, false, "Csvﾌｧｲﾙ保存かExcel表示か、いずれか一つは指定が必要です。"},
    };
    for (const auto& c : cases) {
        // Cleared per case so the message count belongs to that case alone.
        ui_.shown.clear();
        bool useExcel = true, useData = true;
        EXPECT_EQ(CheckOutputTargets(c.excel, c.data, useExcel, useData), c.refused) << c.excel;
        EXPECT_EQ(useExcel, c.useExcel) << c.excel << "|" << c.data;
        EXPECT_EQ(useData, c.useData) << c.excel << "|" << c.data;
        if (c.message.empty()) {
            EXPECT_TRUE(ui_.shown.empty());
        } else {
            ASSERT_EQ(ui_.shown.size(), 1u);
            EXPECT_EQ(ui_.shown[0].text, c.message);
            EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
        }
    }
}

// The four scripted answers feed the first four dialogs, and the last two Siji choosers are
// expected to give empty, as a cancel does. Each chooser opens in the folder of the current name,
// or in a base-path folder when there is none.
TEST_F(ModPlanTest, FileChoosersStartWhereTheNameLivesAndCancelGivesEmpty) {
    ui_.fileAnswers = {"/data/run7.ovd", "", "/b/x.xlsx", ""};
    EXPECT_EQ(GetDataFileName("/old/place/mine.ovd"), "/data/run7.ovd");
    EXPECT_EQ(GetDataFileName(""), "");
    EXPECT_EQ(GetExcelFileName("<新規ブック>"), "/b/x.xlsx");
    EXPECT_EQ(GetExcelFileName("/res/book.xlsx"), "");
    EXPECT_EQ(GetSijiFileName(""), "");
    EXPECT_EQ(GetSijiFileName("/z/siji.xlsx"), "");
    ASSERT_EQ(ui_.dialogs.size(), 6u);

    const auto& d0 = ui_.dialogs[0];
    EXPECT_EQ(d0.title, "データファイルの指定");
    EXPECT_EQ(d0.filter, "Orvデータファイル (*.ovd)|*.ovd");
    EXPECT_EQ(d0.defaultExt, "ovd");
    // The new-book marker counts as no file: the dialog opens in /base/Hyouji with no name
    // suggested.
    EXPECT_EQ(d0.fileName, "Data1.ovd");  // always, whatever the plan names
    EXPECT_EQ(d0.initialDir, "/old/place");
    EXPECT_TRUE(d0.confirmOverwrite);
    EXPECT_EQ(ui_.dialogs[1].initialDir, "/base/Data");

    const auto& d2 = ui_.dialogs[2];
    EXPECT_EQ(d2.title, "測定結果表示ファイルの指定");
    EXPECT_EQ(d2.filter, "Excel Book (*.xlsx)|*.xlsx");
    EXPECT_EQ(d2.initialDir, "/base/Hyouji");
    EXPECT_EQ(d2.fileName, "");
    EXPECT_TRUE(d2.mustExist);
    EXPECT_EQ(ui_.dialogs[3].initialDir, "/res");
    EXPECT_EQ(ui_.dialogs[3].fileName, "book.xlsx");

    const auto& d4 = ui_.dialogs[4];
    EXPECT_EQ(d4.title, "座標指示ファイルの指定");
    EXPECT_EQ(d4.filter, "座標指示ファイル (*.xlsx)|*.xlsx");
    EXPECT_EQ(d4.initialDir, "/base/Zahyou");
    EXPECT_EQ(d4.fileName, "座標指示.xlsx");
    EXPECT_EQ(ui_.dialogs[5].initialDir, "/z");
    EXPECT_EQ(ui_.dialogs[5].fileName, "siji.xlsx");
}

// At 0.1 per pulse, 0.3 is 3 pulses, so no question is asked. 0.25 is 2.5 pulses, so the warning
// asks; Yes replaces the text with the recommended 0.3, and No returns false with the text left
// alone.
TEST_F(ModPlanTest, ConfirmOffsetValue) {
    orv::test::FakeController c("Dev1");
    c.axis1_.step_ = 0.1;
    const std::string question =
        "X軸のオフセット値： 0.25\r\n"
        "この値は１ﾊﾟﾙｽあたり移動量で割り切れないため\r\n"
        "ﾊﾟﾙｽ値へ丸め誤差なく変換できません。\r\n"
        "推奨値に置き換えますか？";
    std::string text = "0.3";
    EXPECT_TRUE(ConfirmOffsetValue(&c.axis1_, text, "X軸"));
    EXPECT_TRUE(ui_.shown.empty());

    text = "0.25";
    ui_.answers = {MsgResult::Yes};
    EXPECT_TRUE(ConfirmOffsetValue(&c.axis1_, text, "X軸"));
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, question);
    EXPECT_EQ(ui_.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(text, "0.3");

    text = "0.25";
    ui_.answers = {MsgResult::No};
    EXPECT_FALSE(ConfirmOffsetValue(&c.axis1_, text, "X軸"));
    EXPECT_EQ(text, "0.25");

    // Cleared so the last two checks show that non-numeric text and a zero step both fail without
    // any message.
    ui_.shown.clear();
    text = "abc";
    EXPECT_FALSE(ConfirmOffsetValue(&c.axis1_, text, "X軸"));
    c.axis1_.step_ = 0;
    text = "1";
    EXPECT_FALSE(ConfirmOffsetValue(&c.axis1_, text, "X軸"));
    EXPECT_TRUE(ui_.shown.empty());
}

}  // namespace
