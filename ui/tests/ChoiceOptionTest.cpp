// The axis and meter choice windows and the system option window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <memory>
#include <variant>

#include "CMeterDummy.h"
#include "CPV120.h"
#include "CPlanXY.h"
#include "CSystem.h"
#include "Globals.h"
#include "TestApp.h"
#include "UiServices.h"
#include "frmChoiceLists.h"
#include "frmOptionSystem.h"

using namespace orv;
using namespace orv::ui;

namespace {

// Each test gets a new CSystem. The device keys in the test comments (Dev1, Dev2, ...) follow the
// order of AddDevice on it.
class ChoiceOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApp();
        previousUi_ = SetUi(&ui_);
        system_ = std::make_unique<CSystem>();
    }
    void TearDown() override {
        // The system is dropped before the previous services return, the reverse of SetUp.
        system_.reset();
        SetUi(previousUi_);
    }
    // The shared pointer is returned so a test can compare axis pointers with what a window hands
    // back.
    std::shared_ptr<CPV120> AddStage() {
        auto st = std::make_shared<CPV120>();
        system_->Devices().AddDevice(st);
        return st;
    }
    std::shared_ptr<CMeterDummy> AddMeter() {
        auto mt = std::make_shared<CMeterDummy>();
        system_->Devices().AddDevice(mt);
        return mt;
    }
    template <class W>
    static void ShowAndClick(W& w, const char* button) {
        w.show();
        if (button) w.template findChild<QPushButton*>(button)->click();
    }

    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
    std::unique_ptr<CSystem> system_;
};

// A list plan (as the manual and instructed plans are) that already holds axes and meters.
class ListPlan : public CPlanXY {
  public:
    // Tests fill these vectors directly to say what the plan already uses.
    std::vector<IAxis*> axes;
    std::vector<IMeter*> meters;
    int32_t AxesCount() const override { return static_cast<int32_t>(axes.size()); }
    // The index is 1-based and must hold int32_t. Variant 1 gives axes[0]. std::get throws on
    // another alternative, and at() throws for 0 or an index past the end.
    IAxis* Axes(const Variant& i) override {
        return axes.at(static_cast<size_t>(std::get<int32_t>(i) - 1));
    }
    int32_t MetersCount() const override { return static_cast<int32_t>(meters.size()); }
    IMeter* Meters(const Variant& i) override {
        return meters.at(static_cast<size_t>(std::get<int32_t>(i) - 1));
    }
};

// Four axes exist across Dev1 and Dev3, and the plan holds one of them, so three are offered.
// Items are selected as 2 then 0, yet SelectedAxes returns them in list order.
TEST_F(ChoiceOptionTest, AxesTheThePlanHoldsAreNotOfferedAndTheChosenComeBackInListOrder) {
    auto st1 = AddStage();  // Dev1
    AddMeter();             // Dev2
    auto st3 = AddStage();  // Dev3
    ListPlan plan;
    plan.axes = {st3->Axes(1)};  // Dev3->1
    frmAxesList w;
    w.mobjPlan = &plan;
    w.show();
    QListWidget* list = w.List();
    ASSERT_EQ(list->count(), 3);  // Dev1->1, Dev1->2, Dev3->2
    EXPECT_TRUE(list->isEnabled());
    list->item(2)->setSelected(true);
    list->item(0)->setSelected(true);
    w.findChild<QPushButton*>("cmdFunction_0")->click();
    ASSERT_EQ(w.SelectedAxes().size(), 2u);
    EXPECT_EQ(w.SelectedAxes()[0], st1->Axes(1));
    EXPECT_EQ(w.SelectedAxes()[1], st3->Axes(2));
    // Pressing cmdFunction_0 also closes the window, which clears mobjPlan.
    EXPECT_EQ(w.mobjPlan, nullptr);  // released on closing
}

// Eleven stages give 22 axes. Only the one the plan holds may drop out, hence 21. Any looser match
// on the ID text would remove more.
TEST_F(ChoiceOptionTest, AnAxisWhoseIdOnlyContainsAUsedOneIsStillOffered) {
    for (int i = 0; i < 11; ++i)
        AddStage();  // Dev1 .. Dev11
    ListPlan plan;
    // Dev11 is found by key and cast so its axes can be reached.
    auto dev11 = std::dynamic_pointer_cast<IStageController>(system_->Devices().GetDevice("Dev11"));
    plan.axes = {dev11->Axes(1)};  // Dev11->1 holds the text Dev1->1
    frmAxesList w;
    w.mobjPlan = &plan;
    w.show();
    EXPECT_EQ(w.List()->count(), 21);
}

TEST_F(ChoiceOptionTest, WithoutControllersTheAxisListAndAddAreDisabledAndCloseAddsNothing) {
    AddMeter();
    frmAxesList w;
    w.show();
    EXPECT_EQ(w.List()->count(), 0);
    EXPECT_FALSE(w.List()->isEnabled());
    EXPECT_FALSE(w.findChild<QPushButton*>("cmdFunction_0")->isEnabled());
    // cmdFunction_1 closes the window, and with nothing chosen the result stays empty.
    w.findChild<QPushButton*>("cmdFunction_1")->click();
    EXPECT_TRUE(w.SelectedAxes().empty());
}

// Dev2 is a stage and is never listed, and m1 is in use, so only m3 remains. The result is the
// very shared pointer that was registered.
TEST_F(ChoiceOptionTest, MetersThePlanUsesAreLeftOutAndAChosenMeterIsFoundByItsKey) {
    auto m1 = AddMeter();  // Dev1
    AddStage();            // Dev2
    auto m3 = AddMeter();  // Dev3
    ListPlan plan;
    plan.meters = {m1.get()};
    frmMetersList w;
    w.mobjPlan = &plan;
    w.show();
    ASSERT_EQ(w.List()->count(), 1);
    w.List()->item(0)->setSelected(true);
    w.findChild<QPushButton*>("cmdFunction_0")->click();
    ASSERT_EQ(w.SelectedDevices().size(), 1u);
    EXPECT_EQ(w.SelectedDevices()[0], m3);
}

TEST_F(ChoiceOptionTest, SystemOptionsShowTheSettingsAndStoreThemOnSave) {
    system_->SetTemplateConfigFileName("/tmp/t.orv");
    system_->SetDefaultConfigFileName("/tmp/d.orv");
    frmOptionSystem w;
    // The labels are filled at construction, before show, and IsChanged is still false.
    EXPECT_EQ(w.lblConfigFileName(0)->text(), "/tmp/t.orv");
    EXPECT_EQ(w.lblConfigFileName(1)->text(), "/tmp/d.orv");
    EXPECT_FALSE(w.chkConnectTestInLoading()->isChecked());
    EXPECT_FALSE(w.IsChanged());
    w.show();
    // The set-up has no file: "use the current file" clears the label.
    w.findChild<QPushButton*>("cmdCurrentToDefault_1")->click();
    EXPECT_EQ(w.lblConfigFileName(1)->text(), "");
    // The scripted operator returns this path for the next file question.
    ui_.fileAnswers.push_back("/tmp/chosen.orv");
    w.findChild<QPushButton*>("cmdFileName_0")->click();
    EXPECT_EQ(w.lblConfigFileName(0)->text(), "/tmp/chosen.orv");
    // The click turns the box from unchecked to checked.
    w.chkConnectTestInLoading()->click();
    w.findChild<QPushButton*>("cmdSave")->click();
    // Saving shows no message.
    EXPECT_TRUE(ui_.shown.empty());
    EXPECT_EQ(system_->TemplateConfigFileName(), "/tmp/chosen.orv");
    EXPECT_EQ(system_->DefaultConfigFileName(), "");
    EXPECT_TRUE(system_->ConnectTestInLoading());
}

// Each answer gets a fresh window. No discards and closes, Yes stores and closes, Cancel keeps the
// window open with nothing stored.
TEST_F(ChoiceOptionTest, CancellingChangedOptionsAsksAndEachAnswerDoesWhatItSays) {
    struct Case {
        MsgResult answer;
        bool stored;
        bool stillOpen;
    };
    for (const Case c : {Case{MsgResult::No, false, false}, Case{MsgResult::Yes, true, false},
                         Case{MsgResult::Cancel, false, true}}) {
        // The Yes case stores true, so the flag is set back to false before every case.
        system_->SetConnectTestInLoading(false);
        ui_.shown.clear();
        frmOptionSystem w;
        w.show();
        w.chkConnectTestInLoading()->click();
        // The answer is queued before the click, because the question is asked inside the click.
        ui_.answers.push_back(c.answer);
        w.findChild<QPushButton*>("cmdCancel")->click();
        ASSERT_EQ(ui_.shown.size(), 1u);
        EXPECT_EQ(ui_.shown[0].text, "設定内容が変更されています。保存しますか。");
        EXPECT_EQ(system_->ConnectTestInLoading(), c.stored);
        EXPECT_EQ(w.isVisible(), c.stillOpen);
    }
}

}  // namespace
