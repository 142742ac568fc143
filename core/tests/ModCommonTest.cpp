// The common services: error box text, entry checks, key filter, path and
// pulse helpers, the input wait.
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>

#include "CIOWait.h"
#include "Error.h"
#include "ModCommon.h"

using namespace orv;

namespace {

// Installs the ScriptedUi for each test. SetUp keeps whatever services SetUi hands back. TearDown
// restores them, but if they were this very member it clears to nullptr instead, so the global
// never points at a destroyed fixture.
class WithScriptedUi : public ::testing::Test {
  protected:
    void SetUp() override { old_ = SetUi(&ui_); }
    void TearDown() override { SetUi(old_ == &ui_ ? nullptr : old_); }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

// The box text is the procedure in brackets, then the number, two blanks and the description, a
// blank line, and the fixed guidance. The box has an OK button and the critical icon.
TEST_F(WithScriptedUi, ProgramErrorBoxNamesTheProcedureAndTheError) {
    const OrvError err(53, "ファイルが見つかりません。");
    ShowProgramError("frmMain mnuFileNew_Click", &err);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text,
              "【frmMain mnuFileNew_Click】\r\n53  ファイルが見つかりません。\r\n\r\n"
              "プログラムに異常が発生しました。\r\n"
              "上記のエラー番号とエラーメッセージを控えた後\r\n"
              "プログラムを再起動してください。\r\n"
              "再起動後同じ現象が再現する場合は弊社までご連絡ください。");
    EXPECT_EQ(ui_.shown[0].buttons, MsgButtons::OK);
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Critical);

    // Errors of other kinds still get a number and a description.
    const std::bad_alloc oom;
    // bad_alloc maps to number 7, any other std::exception to 5 with its what() text, and a null
    // error to 51. Only these prefixes are checked.
    const std::runtime_error other("boom");
    ShowProgramError("ModSystem_Main", &oom);
    ShowProgramError("ModSystem_Main", &other);
    ShowProgramError("ModSystem_Main", nullptr);
    ASSERT_EQ(ui_.shown.size(), 4u);
    EXPECT_EQ(ui_.shown[1].text.find("【ModSystem_Main】\r\n7  "), 0u);
    EXPECT_EQ(ui_.shown[2].text.find("【ModSystem_Main】\r\n5  boom\r\n"), 0u);
    EXPECT_EQ(ui_.shown[3].text.find("【ModSystem_Main】\r\n51  "), 0u);
}

// Answers are used in order, one per box shown.
TEST_F(WithScriptedUi, DiscardQuestionReturnsTheButtonPressed) {
    ui_.answers = {MsgResult::OK, MsgResult::Cancel};
    EXPECT_EQ(ConfirmDiscardChanges(), MsgResult::OK);
    EXPECT_EQ(ConfirmDiscardChanges(), MsgResult::Cancel);
    ASSERT_EQ(ui_.shown.size(), 2u);
    EXPECT_EQ(ui_.shown[0].text, "変更内容は保存されていません。保存せずに処理を進めますか？");
    EXPECT_EQ(ui_.shown[0].buttons, MsgButtons::OKCancel);
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Question);
}

// Each passes string holds one flag per entry of keys. A passing key comes back unchanged and a
// refused one as 0. For example, mode 1 ("1110100000") passes BS, '0', '9' and '-', and refuses
// '.', '+' and 'E'. Modes 5 and -1 refuse every key.
TEST(ModCommon, KeyFilterPerMode) {
    // keys: BS '0' '9' '.' '-' '+' 'E' 'e' 'a' ' '
    const int16_t keys[] = {8, '0', '9', '.', '-', '+', 'E', 'e', 'a', ' '};
    const struct {
        int16_t mode;
        const char* passes;  // one flag per key
    } cases[] = {
        {0, "1111100000"}, {1, "1110100000"}, {2, "1111000000"},  {3, "1110000000"},
        {4, "1111111100"}, {5, "0000000000"}, {-1, "0000000000"},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < std::size(keys); ++i) {
            const int16_t want = c.passes[i] == '1' ? keys[i] : 0;
            EXPECT_EQ(FilterKeyAscii(c.mode, keys[i]), want)
                << "mode " << c.mode << " key " << keys[i];
        }
    }
}

// An empty message means the text is accepted, so refused must be true exactly when a message is
// expected. Mode 1 refuses "1,000" and "1.5a" but takes "1E+3". Mode 2 refuses zero in any
// spelling ("0.0", "-0"), and also empty or non-numeric text. Modes 3 and 7 accept anything.
TEST(ModCommon, EntryChecksAndTheirMessages) {
    const struct {
        const char* text;
        int16_t mode;
        const char* message;  // empty: accepted
    } cases[] = {
        {"", 0, "文字列を入力してください。"},
        {"abc", 0, ""},
        {"", 1, "数字を入力してください。"},
        {"1.5a", 1, "数字を入力してください。"},
        {"1,000", 1, "数字を入力してください。"},
        {"-12.5", 1, ""},
        {"1E+3", 1, ""},
        {"0", 1, ""},
        {"0", 2, "0以外の数字を入力してください。"},
        {"0.0", 2, "0以外の数字を入力してください。"},
        {"-0", 2, "0以外の数字を入力してください。"},
        {"", 2, "0以外の数字を入力してください。"},
        {"x", 2, "0以外の数字を入力してください。"},
        {"0.001", 2, ""},
        {"", 3, ""},  // a text field in list mode: nothing to check
        {"", 7, ""},
    };
    for (const auto& c : cases) {
        const InputRefusal r = CheckInputText(c.text, c.mode);
        EXPECT_EQ(r.refused, *c.message != '\0') << c.text << " mode " << c.mode;
        EXPECT_EQ(r.message, c.message) << c.text << " mode " << c.mode;
        // Grid cells check modes 0..2 the same way.
        const InputRefusal g = CheckGridCellText(c.text, c.mode);
        // For modes above 2 the grid check gives no message, even where the field check differs.
        EXPECT_EQ(g.message, c.mode <= 2 ? std::string(c.message) : "");
    }
    // From these three calls, a refusal comes only when nothing is selected and the second
    // argument is nonzero.
    EXPECT_EQ(CheckListSelection(false, 3).message, "一覧から選択してください。");
    EXPECT_FALSE(CheckListSelection(true, 3).refused);
    EXPECT_FALSE(CheckListSelection(false, 0).refused);
}

// Both '\\' and '/' separate, and the last of either splits the path. The folder never keeps the
// trailing separator, so "/data/" gives an empty file name. A path with no separator has an empty
// folder.
TEST(ModCommon, PathParts) {
    const struct {
        const char* path;
        const char* file;
        const char* folder;
    } cases[] = {
        {"C:\\data\\run1.ovd", "run1.ovd", "C:\\data"},
        {"/home/op/data/run1.ovd", "run1.ovd", "/home/op/data"},
        {"/home/op\\mixed/x.orv", "x.orv", "/home/op\\mixed"},
        {"run1.ovd", "run1.ovd", ""},
        {"", "", ""},
        {"/data/", "", "/data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameOfPath(c.path), c.file) << c.path;
        EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
    }
}

// Pulses is value / step rounded half to even. It counts as exact when pulses * step equals the
// value within rounding noise. For example, 0.3 / 0.1 gives 3, and 3 * 0.1 = 0.30000000000000004
// still passes. A count beyond int32 and a zero step both give 0 and false.
TEST(ModCommon, PulseExactness) {
    const struct {
        double value, step;
        int32_t pulses;
        bool exact;
    } cases[] = {
        {0.25, 0.1, 2, false},  // 2.5 rounds to the even 2
        {0.35, 0.1, 3, false},  // 3.4999999999999996 in binary
        {0.3, 0.1, 3, true},    // 3 * 0.1 = 0.30000000000000004 counts as 0.3
        {-1.5, 0.5, -3, true}, {10, 1, 10, true},   {0, 0.001, 0, true},
        {-0.0, 0.1, 0, true},  {1e12, 1, 0, false},  // beyond 32 bits
        {1, 0, 0, false},                            // no step
    };
    for (const auto& c : cases) {
        // Starting at -99 shows that every case writes pulses, failures included.
        int32_t pulses = -99;
        const bool exact = IsPulseExact(c.value, c.step, pulses);
        EXPECT_EQ(pulses, c.pulses) << c.value << " / " << c.step;
        EXPECT_EQ(exact, c.exact) << c.value << " / " << c.step;
    }
}

// TimeOfDay holds seconds since midnight, so 3725 = 3600 + 120 + 5. Any nonzero check value, 2
// included, reads as true.
TEST(ModCommon, SecondsToTimeAndCheckValues) {
    EXPECT_EQ(SecondsToTime(3725), (TimeOfDay{1 * 3600 + 2 * 60 + 5}));  // 01:02:05
    EXPECT_EQ(SecondsToTime(0), TimeOfDay{0});
    EXPECT_EQ(SecondsToTime(86399), TimeOfDay{86399});
    EXPECT_TRUE(CheckValueToBool(1));
    EXPECT_TRUE(CheckValueToBool(2));
    EXPECT_FALSE(CheckValueToBool(0));
    EXPECT_EQ(BoolToCheckValue(true), 1);
    EXPECT_EQ(BoolToCheckValue(false), 0);
}

// Records the port asked about and reports the level the test sets.
class FakeIO : public IIODevice {
  public:
    bool GetIOStatusEx(int32_t port) override {
        lastPort = port;
        return level;
    }
    bool level = false;
    int32_t lastPort = -1;
};

// Without a target the wait reports false. After SetCheckTarget it reports true only while the
// port's level equals the awaited state, and it queries the port given (3 here).
TEST(ModCommon, InputWaitComparesThePortWithTheAwaitedState) {
    CIOWait wait;
    EXPECT_FALSE(wait.CheckInputPort());  // no target yet
    FakeIO io;
    wait.SetCheckTarget(&io, 3, true);
    EXPECT_FALSE(wait.CheckInputPort());
    EXPECT_EQ(io.lastPort, 3);
    io.level = true;
    EXPECT_TRUE(wait.CheckInputPort());
    wait.SetCheckTarget(&io, 1, false);  // waiting for the signal to drop
    EXPECT_FALSE(wait.CheckInputPort());
    io.level = false;
    EXPECT_TRUE(wait.CheckInputPort());
}

}  // namespace
