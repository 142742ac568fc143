// The entry checks on Qt controls, the combo helpers and the key filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>

#include "QtCommon.h"
#include "TestApp.h"
#include "UiServices.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Installs a ScriptedUi so that warnings are recorded instead of shown; TestApp is called first so
// a QApplication exists before any widget is made.
class QtCommon : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        old_ = SetUi(&ui_);
    }
    // Puts the earlier services back, but uses null if the earlier one was this fixture's own ui_,
    // which is about to be destroyed.
    void TearDown() override { SetUi(old_ == &ui_ ? nullptr : old_); }
    ScriptedUi ui_;
    IUiServices* old_ = nullptr;
};

// A refused control must take the focus. `other` takes it before every check, so the focus can
// only end on the control if the check moved it there.
TEST_F(QtCommon, RefusedEntriesShowTheWarningAndTakeTheFocus) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    auto* list = new QListWidget(&window);
    list->addItems({"COM1", "COM2"});
    window.show();
    // The window must be active for hasFocus() to report true.
    QApplication::setActiveWindow(&window);
    const struct {
        QWidget* control;
        const char* text;  // for the line edit
        int16_t mode;
        const char* message;  // empty: accepted
    } cases[] = {
        {edit, "", 0, "文字列を入力してください。"},
        {edit, "12x", 1, "数字を入力してください。"},
        {edit, "0.0", 2, "0以外の数字を入力してください。"},
        {edit, "2.5", 2, ""},
        {list, "", 3, "一覧から選択してください。"},
        {edit, "", 9, ""},
    };
    for (const auto& c : cases) {
        edit->setText(QString::fromUtf8(c.text));
        other->setFocus();
        ui_.shown.clear();
        const bool refused = CheckInputControl(c.control, c.mode);
        // CheckInputControl returns true on refusal; an empty message in the table means the entry
        // is accepted.
        EXPECT_EQ(refused, *c.message != '\0') << c.text << " mode " << c.mode;
        if (refused) {
            ASSERT_EQ(ui_.shown.size(), 1u);
            EXPECT_EQ(ui_.shown[0].text, c.message);
            EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Warning);
            EXPECT_TRUE(c.control->hasFocus());
        } else {
            EXPECT_TRUE(ui_.shown.empty());
        }
    }
    // Once a row is current, the list passes mode 3.
    list->setCurrentRow(1);
    EXPECT_FALSE(CheckInputControl(list, 3));
}

// The same checks for grid cells; a refusal makes the refused cell current so the user sees it.
TEST_F(QtCommon, RefusedGridCellBecomesTheCurrentCell) {
    QTableWidget grid(3, 2);
    grid.setItem(0, 0, new QTableWidgetItem("1"));
    grid.setItem(2, 1, new QTableWidgetItem("0"));
    grid.setCurrentCell(0, 0);
    EXPECT_FALSE(CheckGridCellInput(&grid, 0, 0, 2));
    EXPECT_TRUE(CheckGridCellInput(&grid, 2, 1, 2));
    EXPECT_EQ(grid.currentRow(), 2);
    EXPECT_EQ(grid.currentColumn(), 1);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "0以外の数字を入力してください。");
    // Row 1 has no item, so mode 0 sees no text and refuses it.
    EXPECT_TRUE(CheckGridCellInput(&grid, 1, 0, 0));   // an empty cell holds no text
    EXPECT_FALSE(CheckGridCellInput(&grid, 1, 0, 3));  // modes past 2 accept
}

// SelectComboByText picks the first match (index 1, not 2) and sets -1 when nothing matches; on an
// editable combo a miss also empties the edit text. CopyComboList replaces the target's items and
// copies their data too.
TEST_F(QtCommon, ComboSelectionAndCopy) {
    QComboBox list;  // a drop-down list
    list.addItems({"X", "Y", "Y"});
    list.setItemData(1, 42);
    SelectComboByText(&list, "Y");
    EXPECT_EQ(list.currentIndex(), 1);
    SelectComboByText(&list, "Z");
    EXPECT_EQ(list.currentIndex(), -1);

    QComboBox editable;
    editable.setEditable(true);
    editable.addItems({"A"});
    editable.setEditText("typed");
    SelectComboByText(&editable, "none");
    EXPECT_EQ(editable.currentText(), "");

    QComboBox copy;
    copy.addItems({"old"});
    CopyComboList(&list, &copy);
    ASSERT_EQ(copy.count(), 3);
    EXPECT_EQ(copy.itemText(0), "X");
    EXPECT_EQ(copy.itemData(1).toInt(), 42);
}

// What each mode keeps from the typed text: 0 keeps sign, digits and point but drops "e", "+" and
// letters; 1 keeps digits and minus; 2 keeps digits and point; 3 keeps digits; 4 keeps everything;
// 7 keeps nothing. Backspace still works under a filter.
TEST_F(QtCommon, KeyFilterKeepsOnlyWhatTheModeAllows) {
    const struct {
        int16_t mode;
        const char* typed;
        const char* kept;
    } cases[] = {
        {0, "-1.5e+x", "-1.5"}, {1, "-1.5", "-15"},          {2, "-1.5", "1.5"},
        {3, "-1.5", "15"},      {4, "-1.5e+3E", "-1.5e+3E"}, {7, "123", ""},
    };
    for (const auto& c : cases) {
        QLineEdit edit;
        InstallKeyFilter(&edit, c.mode);
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.text().toStdString(), c.kept) << "mode " << c.mode;
    }
    QLineEdit edit;
    InstallKeyFilter(&edit, 3);
    QTest::keyClicks(&edit, "12");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "1");
}

}  // namespace
