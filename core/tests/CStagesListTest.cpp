/*
 * Tests reading a stage catalogue of quoted key/value records, grouped into Class…ClassEnd
 * sections, into CStagesList objects, and then using those lists. Each fixture test writes its
 * text to Stage.ini in its own temporary folder through RecordWriter and reads it back with
 * ReadStageCatalogue. The tests then check entry fields, lookups by id and by index, copying an
 * entry onto a FakeAxis, and the ApplyStageChoice flow. That flow asks its questions through the
 * ScriptedUi the fixture installs in SetUp. RoundUpToPulse is tested on its own, outside the
 * fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "CStagesList.h"
#include "FakeStage.h"
#include "Record.h"
#include "UiServices.h"

using namespace orv;
using orv::test::FakeAxis;
using orv::test::FakeController;

namespace {

// Two sections; a record outside them, an unknown key and an entry without
// AxesCount on the way.
const char* kCatalogue =
    "\"Comment\",\"outside any section\"\r\n"
    "\"Class\",\"CPV120\"\r\n"
    "\"StageID\",\"LS-40\"\r\n"
    "\"ShortName\",\"LS40\"\r\n"
    "\"Name\",\"直動ステージ LS-40\"\r\n"
    "\"Colour\",\"blue\"\r\n"
    "\"DivisionCount\",2\r\n"
    "\"StepPerPulse\",0.002\r\n"
    "\"Unit\",\"mm\"\r\n"
    "\"HHS\",500\r\n\"HHF\",5000\r\n\"HHR\",100\r\n"
    "\"HLS\",100\r\n\"HLF\",500\r\n\"HLR\",50\r\n"
    "\"1S\",10\r\n\"1F\",11\r\n\"1R\",12\r\n"
    "\"2S\",20\r\n\"2F\",21\r\n\"2R\",22\r\n"
    "\"3S\",30\r\n\"3F\",31\r\n\"3R\",32\r\n"
    "\"4S\",40\r\n\"4F\",41\r\n\"4R\",42\r\n"
    "\"HOFFSET\",-150\r\n"
    "\"ReverseOriginPattern\",\"Y\"\r\n"
    "\"StageID\",\"XY-60\"\r\n"
    "\"ShortName\",\"XY60\"\r\n"
    "\"Name\",\"XYステージ XY-60 (2軸)\"\r\n"
    "\"AxesCount\",2\r\n"
    "\"StepPerPulse\",0.001\r\n"
    "\"Unit\",\"mm\"\r\n"
    "\"ReverseOriginPattern\",\"XY\"\r\n"
    "\"ClassEnd\",\"\"\r\n"
    "\"Class\",\"CPV520\"\r\n"
    "\"StageID\",\"RS-90\"\r\n"
    "\"Name\",\"回転ステージ\"\r\n"
    "\"Unit\",\"deg\"\r\n"
    "\"ClassEnd\",\"\"\r\n";

// Gives each test a fresh folder and swaps the process-wide UI service for a scripted one, so the
// dialogs in ApplyStageChoice get canned answers and can be inspected afterwards.
class StageCatalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, e.g. pid 1234 in
        // LookupsByIdAndIndex gives orv-stage-1234-LookupsByIdAndIndex, so parallel runs and
        // separate tests never share a Stage.ini.
        dir_ = std::filesystem::temp_directory_path() /
               ("orv-stage-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // SetUi returns the service it replaced; keeping it lets TearDown put it back, otherwise
        // later code would call into this fixture's ui_ after it is destroyed.
        old_ = SetUi(&ui_);
    }
    void TearDown() override {
        SetUi(old_);
        std::filesystem::remove_all(dir_);
    }
    // Every call writes the same path, so each Write replaces the catalogue of the previous call
    // within one test.
    std::string Write(const std::string& utf8) {
        RecordWriter w;
        w.WriteRaw(utf8);
        const std::string path = (dir_ / "Stage.ini").string();
        w.Commit(path);
        return path;
    }
    // Returns the first section of kCatalogue. It uses EXPECT rather than ASSERT because gtest's
    // ASSERT macros cannot return a value; callers ASSERT_TRUE on the pointer instead.
    std::shared_ptr<CStagesList> LoadPv120() {
        auto lists = ReadStageCatalogue(Write(kCatalogue));
        EXPECT_EQ(lists.size(), 2u);
        return lists.empty() ? nullptr : lists[0];
    }

    std::filesystem::path dir_;
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

// The record before the first Class and the unknown Colour key must not disturb parsing, and the
// reader puts its own free-setting entry at index 0 ahead of the file's entries.
TEST_F(StageCatalogue, ReadsSectionsAndEntriesInFileOrder) {
    auto lists = ReadStageCatalogue(Write(kCatalogue));
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]->Class(), "CPV120");
    EXPECT_EQ(lists[1]->Class(), "CPV520");

    const CStagesList& l = *lists[0];
    // Three entries: the reader's entry at index 0, then LS-40 and XY-60 from the file.
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Entry(0).StageID, "");
    EXPECT_EQ(l.Entry(0).AxesCount, 0);
    EXPECT_EQ(l.Entry(0).Name, "--自由設定--");
    EXPECT_EQ(l.Entry(0).ShortName, "--自由設定--");

    const StageEntry& e = l.Entry(1);
    EXPECT_EQ(e.StageID, "LS-40");
    EXPECT_EQ(e.ShortName, "LS40");
    EXPECT_EQ(e.AxesCount, 1);  // no AxesCount record
    EXPECT_EQ(e.DivisionCount, 2);
    EXPECT_DOUBLE_EQ(e.StepPerPulse, 0.002);
    // Speeds rows hold S/F/R triples: row 0 is the HH records, row 1 the HL records, rows 2 to 5
    // the numbered records 1 to 4, so 4S/4F/4R land in row 5.
    EXPECT_EQ(e.Speeds[0], (std::array<int32_t, 3>{500, 5000, 100}));
    EXPECT_EQ(e.Speeds[5], (std::array<int32_t, 3>{40, 41, 42}));
    EXPECT_EQ(e.HomeOffset, -150);
    EXPECT_EQ(l.Entry(2).AxesCount, 2);

    // Missing numbers are 0, missing strings empty.
    const StageEntry& r = lists[1]->Entry(1);
    EXPECT_EQ(r.StepPerPulse, 0);
    EXPECT_EQ(r.ShortName, "");
    EXPECT_EQ(r.Speeds[3][1], 0);

    // The vector is replaced, not appended to: the stale element must be gone.
    std::vector<std::string> names{"stale"};
    l.SetStageNameList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"--自由設定--", "直動ステージ LS-40",
                                               "XYステージ XY-60 (2軸)"}));
    EXPECT_EQ(l.GetLongestStageName(), "XYステージ XY-60 (2軸)");
}

// An empty id gives one axis and the not-selected label, while an unknown id gives one axis and an
// empty name; by index, entry 0 reports 0 axes.
TEST_F(StageCatalogue, LookupsByIdAndIndex) {
    auto l = LoadPv120();
    ASSERT_TRUE(l);
    struct Case {
        std::string id;
        int32_t axes;
        std::string name;
    } cases[] = {{"", 1, "(未選択)"}, {"LS-40", 1, "LS40"}, {"XY-60", 2, "XY60"}, {"nope", 1, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(l->GetStageAxesCountByStageID(c.id), c.axes) << c.id;
        EXPECT_EQ(l->GetStageNameByStageID(c.id), c.name) << c.id;
    }
    EXPECT_EQ(l->GetStageAxesCountByListIndex(0), 0);
    EXPECT_EQ(l->GetStageAxesCountByListIndex(2), 2);
    // Index 3 is one past the last entry (Count is 3), so the call fails with -1 and records error
    // number 9 under the method's tag.
    EXPECT_EQ(l->GetStageAxesCountByListIndex(3), -1);
    EXPECT_NE(l->ErrMsg().find("[CStagesList_GetStageAxesCountByListIndex] 9:"), std::string::npos);
}

// Both names are 12 characters long, though the full-width one takes 36 bytes in UTF-8. A byte
// count would pick it for being longer; a character count makes the two equal, and the earlier
// entry must win.
TEST_F(StageCatalogue, LongestNameFirstOfEqualLengthWins) {
    auto lists = ReadStageCatalogue(
        Write("\"Class\",\"C\"\r\n\"StageID\",\"a\"\r\n\"Name\",\"ＡＢＣＤＥＦＧＨＩＪＫＬ\"\r\n"
              "\"StageID\",\"b\"\r\n\"Name\",\"abcdefghijkl\"\r\n\"ClassEnd\",\"\"\r\n"));
    ASSERT_EQ(lists.size(), 1u);
    // Counted in characters: the full-width name is as long as the ASCII one.
    EXPECT_EQ(lists[0]->GetLongestStageName(), "ＡＢＣＤＥＦＧＨＩＪＫＬ");
}

TEST_F(StageCatalogue, MissingOrDamagedFile) {
    // A file that does not exist yields no sections rather than an error.
    EXPECT_TRUE(ReadStageCatalogue((dir_ / "none.ini").string()).empty());
    // The second section breaks off inside a quote: what was read before
    // stays, the entry the error broke into does not.
    auto lists = ReadStageCatalogue(
        Write("\"Class\",\"CPV120\"\r\n\"StageID\",\"A\"\r\n\"ClassEnd\",\"\"\r\n"
              "\"Class\",\"CPV520\"\r\n\"StageID\",\"B\"\r\n\"StepPerPulse\",0.1\r\n"
              "\"StageID\",\"C\"\r\n\"StepPerPulse\",\"0.1"));
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]->Class(), "CPV120");
    EXPECT_EQ(lists[1]->Class(), "CPV520");
    // Section CPV520 holds the free entry plus B; C, cut off inside its quoted value, is dropped.
    ASSERT_EQ(lists[1]->Count(), 2);
    EXPECT_EQ(lists[1]->Entry(1).StageID, "B");
    EXPECT_DOUBLE_EQ(lists[1]->Entry(1).StepPerPulse, 0.1);
    // A section without ClassEnd at the end of the file is complete.
    lists = ReadStageCatalogue(Write("\"Class\",\"CPV120\"\r\n\"StageID\",\"A\"\r\n"));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->Count(), 2);
}

// The axis comes from a FakeController, which records every setter call in public fields checked
// below.
TEST_F(StageCatalogue, ApplyingAnEntryToAnAxis) {
    auto l = LoadPv120();
    ASSERT_TRUE(l);
    FakeController c("Dev1");
    FakeAxis& a = c.axis2_;

    ASSERT_TRUE(l->SetStageInfoToAxisByListIndex(1, a, false));
    EXPECT_EQ(a.stageId_, "LS-40");
    EXPECT_DOUBLE_EQ(a.step_, 0.002);
    EXPECT_EQ(a.unit_, "mm");
    EXPECT_EQ(a.division_, 2);
    EXPECT_EQ(a.originOffset_, -150);
    // HLR is 50 in speed row 1, and 4S is 40 in row 5, matching the layout read in the first test.
    EXPECT_EQ(a.speeds_[1][2], 50);
    EXPECT_EQ(a.speeds_[5][0], 40);
    EXPECT_TRUE(a.reverse_);  // pattern "Y" on axis 2
    // One push of the device parameters follows the field updates.
    EXPECT_EQ(a.deviceParamCalls_, 1);

    // The free setting clears the id and keeps what the operator set.
    ASSERT_TRUE(l->SetStageInfoToAxisByListIndex(0, a, false));
    EXPECT_EQ(a.stageId_, "");
    EXPECT_DOUBLE_EQ(a.step_, 0.002);
    EXPECT_EQ(a.speeds_[5][0], 40);
    EXPECT_EQ(a.deviceParamCalls_, 1);

    // Id only.
    FakeAxis& b = c.axis1_;
    // With the id-only flag set, only stageId_ changes and no device parameters are sent.
    ASSERT_TRUE(l->SetStageInfoToAxisByListIndex(2, b, true));
    EXPECT_EQ(b.stageId_, "XY-60");
    EXPECT_DOUBLE_EQ(b.step_, 0.001);  // the fake's own default, untouched
    EXPECT_FALSE(b.reverse_);
    EXPECT_EQ(b.deviceParamCalls_, 0);

    EXPECT_FALSE(l->SetStageInfoToAxisByListIndex(9, b, false));
    // rfind with position 0 checks that ErrMsg starts with the tag and number 9.
    EXPECT_EQ(l->ErrMsg().rfind("[CStagesList_SetStageInfoToAxisByListIndex] 9:", 0), 0u);
    // A controller that takes no axis parameters still gets the stage.
    b.deviceParamOk_ = false;
    // A failed device parameter push does not make the call fail, though the push is still
    // attempted.
    EXPECT_TRUE(l->SetStageInfoToAxisByListIndex(1, b, false));
    EXPECT_EQ(b.stageId_, "LS-40");
    EXPECT_EQ(b.deviceParamCalls_, 1);
}

// The pattern decides reversal per axis: X selects axis 1 and Y axis 2. The match is
// case-sensitive, so x and an empty pattern select neither.
TEST_F(StageCatalogue, ReverseOriginPatterns) {
    struct Case {
        const char* pattern;
        bool axis1, axis2;
    } cases[] = {{"X", true, false},
                 {"Y", false, true},
                 {"XY", true, true},
                 {"", false, false},
                 {"x", false, false}};
    for (const auto& c : cases) {
        auto lists = ReadStageCatalogue(Write(std::string("\"Class\",\"C\"\r\n\"StageID\",\"S\"\r\n"
                                                          "\"ReverseOriginPattern\",\"") +
                                              c.pattern + "\"\r\n"));
        ASSERT_EQ(lists.size(), 1u);
        FakeController ctl("Dev1");
        // Each reverse flag starts opposite to the expected result, so both setting and clearing
        // are proven; axis 2 is preset again just before its own call.
        ctl.axis1_.reverse_ = ctl.axis2_.reverse_ = !c.axis1;  // must be overwritten both ways
        ASSERT_TRUE(lists[0]->SetStageInfoToAxisByListIndex(1, ctl.axis1_, false));
        ctl.axis2_.reverse_ = !c.axis2;
        ASSERT_TRUE(lists[0]->SetStageInfoToAxisByListIndex(1, ctl.axis2_, false));
        EXPECT_EQ(ctl.axis1_.reverse_, c.axis1) << c.pattern;
        EXPECT_EQ(ctl.axis2_.reverse_, c.axis2) << c.pattern;
    }
}

// RoundUpToPulse returns 0 for a whole number of pulses and 1 with a proposed value rounded up to
// the next pulse, e.g. -0.25 over 0.1 is -2.5, which becomes -2, giving -0.2. It returns 3 for a
// zero step, a ratio too large for a finite result, or a null axis.
TEST(RoundUpToPulse, ExactValuesAndProposals) {
    FakeController c("Dev1");
    struct Case {
        double value, step;
        int32_t answer;
        double proposed;
    } cases[] = {
        {0.3, 0.1, 0, 0},      {3, 1, 0, 0},
        {0, 0.5, 0, 0},        {0.25, 0.1, 1, 0.3},
        {0.26, 0.1, 1, 0.3},   {0.24, 0.1, 1, 0.3},
        {-0.25, 0.1, 1, -0.2}, {1.0005, 0.001, 1, 1.001},
        {1, 0, 3, 0},          {1e300, 1e-300, 3, 0},
    };
    for (const auto& k : cases) {
        c.axis1_.step_ = k.step;
        double proposed = 0;
        EXPECT_EQ(RoundUpToPulse(&c.axis1_, k.value, proposed), k.answer) << k.value;
        if (k.answer == 1) {
            // The proposal is compared only when one was offered, within 1e-12 to absorb binary
            // rounding of the decimal steps.
            EXPECT_NEAR(proposed, k.proposed, 1e-12) << k.value;
        }
    }
    double p = 0;
    EXPECT_EQ(RoundUpToPulse(nullptr, 1, p), 3);
}

// The choice in the main window's stage list.
TEST_F(StageCatalogue, ChoosingStagesForAControllersAxes) {
    // ApplyStageChoice takes the clicked axis (1 or 2) and the list index; answers are consumed
    // from ui_.answers in order, one per question shown.
    auto l = LoadPv120();
    ASSERT_TRUE(l);
    FakeController c("Dev1");
    StageLabels labels;
    std::string err;

    // An XY stage: both questions answered Yes, both axes get it.
    ui_.answers = {MsgResult::Yes, MsgResult::Yes};
    // A two-axis entry asks first whether to change the other axis too, then whether to load the
    // stage defaults; two Yes answers set both axes and their labels, and pattern XY reverses
    // both.
    ASSERT_TRUE(ApplyStageChoice(*l, c, 1, 2, labels, err));
    EXPECT_EQ(c.axis1_.stageId_, "XY-60");
    EXPECT_EQ(c.axis2_.stageId_, "XY-60");
    EXPECT_TRUE(c.axis1_.reverse_ && c.axis2_.reverse_);
    EXPECT_EQ(labels.axis1, "XY60");
    EXPECT_EQ(labels.axis2, "XY60");
    ASSERT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(ui_.shown[0].text,
              "このポジショナはXY２軸品です。このポジショナを選択すると他の軸の設定も変化します。"
              "よろしいですか？");

    // A single-axis stage on axis 2 while the XY stage is set: axis 1 loses its id.
    c.axis1_.step_ = 0.5;
    ui_.answers = {MsgResult::No};  // id only
    // A single-axis stage asks only the defaults question. No means id only, and the XY stage that
    // spanned both axes is removed from axis 1.
    ASSERT_TRUE(ApplyStageChoice(*l, c, 2, 1, labels, err));
    EXPECT_EQ(c.axis2_.stageId_, "LS-40");
    // The value 0.001 is XY-60's pitch applied to axis 2 by the first choice.
    EXPECT_DOUBLE_EQ(c.axis2_.step_, 0.001);  // id only: the XY stage's pitch stays
    EXPECT_EQ(c.axis1_.stageId_, "");
    EXPECT_DOUBLE_EQ(c.axis1_.step_, 0.5);
    EXPECT_EQ(labels.axis1, "(未選択)");
    EXPECT_EQ(labels.axis2, "LS40");
    EXPECT_EQ(ui_.shown.back().text, "軸の設定を選択したポジショナ用の既定値に変更しますか？");

    // An XY stage refused at the first question changes nothing.
    ui_.answers = {MsgResult::No};
    // No to the two-axis question still returns true, but leaves axis 2 and its label as they
    // were.
    ASSERT_TRUE(ApplyStageChoice(*l, c, 1, 2, labels, err));
    EXPECT_EQ(c.axis2_.stageId_, "LS-40");
    EXPECT_EQ(labels.axis2, "LS40");

    // The free setting while an XY stage is set clears both axes.
    ui_.answers = {MsgResult::Yes, MsgResult::Yes};
    ASSERT_TRUE(ApplyStageChoice(*l, c, 2, 2, labels, err));
    ASSERT_TRUE(ApplyStageChoice(*l, c, 2, 0, labels, err));
    EXPECT_EQ(c.axis1_.stageId_, "");
    EXPECT_EQ(c.axis2_.stageId_, "");
    EXPECT_EQ(labels.axis1, "(未選択)");
    EXPECT_EQ(labels.axis2, "(未選択)");

    // Free setting with a single-axis stage on axis 1 clears only the clicked axis.
    ui_.answers = {MsgResult::Yes};
    // LS-40 goes on each axis in turn, so no two-axis stage is set when axis 2 then takes the free
    // setting.
    ASSERT_TRUE(ApplyStageChoice(*l, c, 1, 1, labels, err));
    ui_.answers = {MsgResult::Yes};
    ASSERT_TRUE(ApplyStageChoice(*l, c, 2, 1, labels, err));
    ASSERT_TRUE(ApplyStageChoice(*l, c, 2, 0, labels, err));
    EXPECT_EQ(c.axis1_.stageId_, "LS-40");
    EXPECT_EQ(c.axis2_.stageId_, "");

    // Index 7 is beyond the three entries, so the call fails and fills err.
    EXPECT_FALSE(ApplyStageChoice(*l, c, 1, 7, labels, err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
