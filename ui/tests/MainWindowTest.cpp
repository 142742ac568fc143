// The main window driven as an operator would, on the offscreen platform.
// Devices and plans are stand-ins (DesktopFakes.h); questions and file
// dialogs are answered by a ScriptedUi.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CDevices.h"
#include "CStagesList.h"
#include "CSystem.h"
#include "DesktopFakes.h"
#include "Globals.h"
#include "OsServices.h"
#include "Record.h"
#include "UiServices.h"
#include "frmMain.h"

using namespace orv;
using namespace orv::ui;
using orv::test::World;

namespace {

// Kinds of the add list in list order, with the picture each one shows.
struct Kind {
    // Position of the kind in the `cmbDevices` add list.
    int index;
    // Expected `iconKey` of the slot picture.
    const char* icon;
    // Whether the kind is a stage controller, which shows the stage line and stage label.
    bool controller;
};
// Kept in combo order; the first five entries fill all five slots in one test.
const Kind kKinds[] = {{0, "PV120", true},  {1, "PV320", true},    {2, "PV520", true},
                       {3, "AV880", false}, {4, "MeterRS", false}, {5, "MeterDummy", false}};
// The same indexes, named, for tests that add particular kinds.
enum { kPV120 = 0, kPV320 = 1, kPV520 = 2, kAV880 = 3, kMeterRS = 4, kDummy = 5 };

// A catalogue for the PV-520: one single-axis stage and one XY stage.
const char* const kStageIni =
    "\"Class\",\"CPV520\"\r\n"
    "\"StageID\",\"ST-100\"\r\n\"ShortName\",\"直動100\"\r\n\"Name\",\"直動ステージ 100mm\"\r\n"
    "\"AxesCount\",1\r\n\"StepPerPulse\",0.002\r\n\"Unit\",\"mm\"\r\n"
    "\"StageID\",\"XY-50\"\r\n\"ShortName\",\"XY50\"\r\n\"Name\",\"XYステージ 50mm\"\r\n"
    "\"AxesCount\",2\r\n\"StepPerPulse\",0.001\r\n\"Unit\",\"mm\"\r\n"
    "\"ClassEnd\",\"\"\r\n";

// Each test gets a fresh temp folder as `gBasePath`, a `ScriptedUi` in place of real message boxes
// and file dialogs, and a new `CSystem` with its main window.
class MainWindowTest : public ::testing::Test {
  protected:
    // `World()` is reset so failing classes, shown forms and form switches from an earlier test do
    // not carry over. The previous UI is kept for `TearDown` to restore. With `failOnQuestion`
    // set, a question that the test did not script is recorded in `questionFailed`.
    void SetUp() override {
        test::TestApp();
        test::RegisterFakeClasses();
        World() = {};
        char tmpl[] = "/tmp/desk_testXXXXXX";
        dir_ = mkdtemp(tmpl);
        gBasePath = dir_;
        previousUi_ = SetUi(&ui_);
        ui_.failOnQuestion = true;
        NewWindow();
    }
    // The window goes before the system, and the UI is restored before the folder is removed. The
    // unscripted-question check comes last, so it reports after cleanup.
    void TearDown() override {
        window_.reset();
        system_.reset();
        SetUi(previousUi_);
        std::filesystem::remove_all(dir_);
        EXPECT_FALSE(ui_.questionFailed) << *ui_.questionFailed;
    }
    // Rebuilds both in the same order as `SetUp`, with a new `CSystem` before the window. Tests
    // looping over cases call this to start each case from an empty set-up.
    void NewWindow() {
        window_.reset();
        system_.reset();
        system_ = std::make_unique<CSystem>();
        window_ = std::make_unique<frmMain>();
        window_->show();
    }
    // Gives PV520 controllers a stage list. The reader consumes the "Class" pair, and `LoadData`
    // reads the rest of `kStageIni` for that class name. The list is registered under "CPV520".
    void WithCatalogue() {
        auto list = std::make_shared<CStagesList>();
        RecordReader in(kStageIni);
        std::string key;
        Field value;
        in.ReadPair(key, value);  // "Class"
        list->LoadData(in, value.AsString());
        system_->Devices().AddStagesList("CPV520", list);
    }

    // On a missing name it records a failure and still returns null, so the caller's next use of
    // the pointer fails loudly.
    template <class T>
    T* Find(const QString& name) {
        T* w = window_->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QAction* Action(const char* name) { return Find<QAction>(name); }
    void AddKind(int index) { emit Find<QComboBox>("cmbDevices")->activated(index); }
    void ClickSlot(int slot, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(Find<QToolButton>(QString("imgDevice_%1").arg(slot)), button);
    }
    // Labels are tried first, then any button. If neither has the name, a failure is recorded and
    // an empty string is returned.
    QString Text(const char* name) {
        if (auto* l = window_->findChild<QLabel*>(name)) return l->text();
        if (auto* b = window_->findChild<QAbstractButton*>(name)) return b->text();
        ADD_FAILURE() << name;
        return {};
    }
    int DeviceCount() { return system_->Devices().Count(); }
    std::string NameInSlot(int slot) {
        return Text(qPrintable(QString("lblDevice_%1").arg(slot))).toStdString();
    }
    std::string Path(const std::string& name) { return dir_ + "/" + name; }
    // Empty when no message has been shown.
    std::string LastMessage() { return ui_.shown.empty() ? std::string() : ui_.shown.back().text; }

    std::string dir_;
    ScriptedUi ui_;
    IUiServices* previousUi_ = nullptr;
    std::unique_ptr<CSystem> system_;
    std::unique_ptr<frmMain> window_;
};

// A fresh window per kind, so each kind is checked alone in slot 0.
TEST_F(MainWindowTest, EachDeviceKindShowsItsPictureNamePortAndStageLabels) {
    for (const Kind& k : kKinds) {
        NewWindow();
        AddKind(k.index);
        ASSERT_EQ(DeviceCount(), 1) << k.icon;
        const auto& slot = window_->Slot(0);
        EXPECT_TRUE(slot.pictureVisible);
        EXPECT_EQ(slot.iconKey, k.icon);
        EXPECT_TRUE(slot.linesVisible);
        // Until a connection test passes, the slot shows as not enabled and its cable is drawn in
        // the palette's Mid colour.
        EXPECT_FALSE(slot.enabled);  // not tested yet: border colour
        EXPECT_EQ(window_->LineColor(0), window_->palette().color(QPalette::Mid));
        EXPECT_EQ(slot.stageLineVisible, k.controller);
        // Device numbers start at 1: the first device added is number 1 and sits in slot 0.
        auto dev = system_->Devices().GetDevice(1);
        EXPECT_EQ(NameInSlot(0), dev->Name());
        EXPECT_EQ(Text("lblDevice2_0").toStdString(), dev->ConnectPort());
        auto* stage0 = Find<QLabel>("lblStage_0");
        EXPECT_EQ(stage0->isVisible(), k.controller);
        EXPECT_EQ(stage0->text(), k.controller ? "(未選択)" : "");
        EXPECT_EQ(window_->SelectedDeviceSlot(), 0);
        EXPECT_TRUE(Find<QToolButton>("imgDevice_0")->isChecked());
        EXPECT_EQ(Text("cmdConnectTest"), "接続テスト(&C)");
        // After each add, the list returns to no selection (-1).
        EXPECT_EQ(Find<QComboBox>("cmbDevices")->currentIndex(), -1);
        EXPECT_TRUE(system_->IsDirty());
    }
}

// Five slots exist. The add list is disabled once they are full and enabled again when one is
// freed.
TEST_F(MainWindowTest, FiveDevicesFillThePictureAndDeletingOneFreesTheList) {
    auto* combo = Find<QComboBox>("cmbDevices");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(combo->isEnabled());
        AddKind(kKinds[i].index);
    }
    EXPECT_EQ(DeviceCount(), 5);
    EXPECT_FALSE(combo->isEnabled());
    AddKind(kDummy);  // a sixth cannot join, even bypassing the list
    EXPECT_EQ(DeviceCount(), 5);

    // Deleting slot 2 of five moves the later devices up by one slot.
    const std::string third = NameInSlot(2), fourth = NameInSlot(3);
    // Slot 1 is selected, and its device is the one deleted.
    ClickSlot(1);
    EXPECT_EQ(window_->SelectedDeviceSlot(), 1);
    // The delete action is only enabled after the menu is refreshed for the current selection.
    window_->UpdateDeviceMenu();
    Action("mnuDeviceDelete")->trigger();
    EXPECT_EQ(DeviceCount(), 4);
    // The devices that were in slots 2 and 3 now sit in slots 1 and 2, and slot 4 is left empty.
    EXPECT_EQ(NameInSlot(1), third);
    EXPECT_EQ(NameInSlot(2), fourth);
    EXPECT_FALSE(window_->Slot(4).pictureVisible);
    EXPECT_FALSE(window_->Slot(4).linesVisible);
    EXPECT_EQ(window_->SelectedDeviceSlot(), -1);
    EXPECT_TRUE(combo->isEnabled());
}

// Each row lists which device commands are enabled for a given selection and connection state. The
// dummy meter has no setup window and no remote command.
TEST_F(MainWindowTest, DeviceMenuFollowsTheSelectedDevice) {
    AddKind(kPV520);
    AddKind(kDummy);
    struct Case {
        int slot;  // -1: none selected
        bool tested;
        bool setting, remove, terminal, remote;
    } cases[] = {
        {-1, false, false, false, false, false},
        {0, false, true, true, false, false},  // controller, not connected
        {0, true, true, true, true, true},     // controller, connected
        {1, true, false, true, true, false},   // dummy meter: no setup window, no remote
    };
    for (const auto& c : cases) {
        // The window is not rebuilt between rows, so the connection state carries forward; the
        // test runs before the picture is refreshed.
        if (c.tested) window_->ConnectTest();
        window_->RefreshDevicePicture();  // clears the selection
        if (c.slot >= 0) ClickSlot(c.slot);
        window_->UpdateDeviceMenu();
        EXPECT_EQ(Action("mnuDeviceSetting")->isEnabled(), c.setting) << c.slot << c.tested;
        EXPECT_EQ(Action("mnuDeviceDelete")->isEnabled(), c.remove) << c.slot << c.tested;
        EXPECT_EQ(Action("mnuDeviceTerminal")->isEnabled(), c.terminal) << c.slot << c.tested;
        EXPECT_EQ(Action("mnuDeviceRemote")->isEnabled(), c.remote) << c.slot << c.tested;
    }
}

// The button reads "接続完了" when nothing is left untested and "接続テスト" after a failure. A connected
// cable turns blue and a failed one stays Mid.
TEST_F(MainWindowTest, ConnectionTestColoursEachCableAndSetsTheButton) {
    auto* button = Find<QPushButton>("cmdConnectTest");
    EXPECT_FALSE(button->isEnabled());  // nothing to test
    EXPECT_EQ(button->text(), "接続完了(&C)");

    AddKind(kPV520);
    AddKind(kMeterRS);
    EXPECT_TRUE(button->isEnabled());
    // While the devices wait for answers the window takes no commands.
    bool acceptedCommands = false;
    // Called on each event pump during the test; if the window is ever enabled then, the flag
    // records it.
    ui_.onDoEvents = [&] { acceptedCommands |= window_->isEnabled(); };
    // Classes listed in `failing` do not connect, so only the meter fails here.
    World().failing = {"CMeterRS"};
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(acceptedCommands);
    EXPECT_TRUE(window_->isEnabled());
    EXPECT_GT(ui_.doEventsCount, 0);
    EXPECT_EQ(button->text(), "接続テスト(&C)");
    EXPECT_EQ(window_->LineColor(0), QColor(Qt::blue));
    EXPECT_EQ(window_->LineColor(1), window_->palette().color(QPalette::Mid));
    // The failed device is named; the one that answered is not.
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_NE(ui_.shown[0].text.find(system_->Devices().GetDevice(2)->Name()), std::string::npos);
    EXPECT_EQ(ui_.shown[0].text.find(system_->Devices().GetDevice(1)->Name()), std::string::npos);

    World().failing.clear();
    // A second test with nothing failing turns the meter's cable blue and sets the button back to
    // "接続完了".
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), "接続完了(&C)");
    EXPECT_EQ(window_->LineColor(1), QColor(Qt::blue));
    // The busy cursor must be taken off again once the test ends.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Plan type 2 is allowed only with both a PV320 or PV520 controller and an AV880. PV120 with
// AV880, or PV520 with a meter, is refused, and the order of adding does not matter.
TEST_F(MainWindowTest, HighSpeedPlanNeedsATriggerControllerAndAnAnalogUnit) {
    struct Case {
        std::vector<int> kinds;
        bool allowed;
    } cases[] = {
        {{}, false},
        {{kPV120, kAV880}, false},
        {{kPV520, kMeterRS}, false},
        {{kPV520, kAV880}, true},
        {{kAV880, kPV320}, true},
    };
    for (const auto& c : cases) {
        NewWindow();
        for (int k : c.kinds)
            AddKind(k);
        window_->UpdatePlanMenu();
        // The number of kinds in the case identifies which row failed.
        EXPECT_EQ(Find<QRadioButton>("optPlanType_2")->isEnabled(), c.allowed) << c.kinds.size();
        EXPECT_EQ(Action("mnuPlanType_2")->isEnabled(), c.allowed);
    }
}

// The static plan index starts at -1 with no plan chosen, and measuring stays off until a plan
// exists.
TEST_F(MainWindowTest, ChoosingAPlanShowsItsSummaryAndAgainStartsItAfresh) {
    auto* measure = Find<QToolButton>("cmdMeasure");
    EXPECT_FALSE(measure->isEnabled());
    EXPECT_EQ(frmMain::CurrentPlanIndex(), -1);
    window_->UpdatePlanMenu();
    EXPECT_FALSE(Action("mnuPlanMeasure")->isEnabled());

    QTest::mouseClick(Find<QRadioButton>("optPlanType_1"), Qt::LeftButton);
    auto first = system_->GetCurrentPlan();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ClassName(), "CPlanXY");
    // The summary lists the axes heading, the plan's class and the meters heading; it has nothing
    // under the last heading because no devices were added.
    EXPECT_EQ(Find<QPlainTextEdit>("txtPlanInfo")->toPlainText(), "●使用軸\nCPlanXY\n●計測器");
    EXPECT_TRUE(measure->isEnabled());
    EXPECT_TRUE(system_->IsDirty());
    window_->UpdatePlanMenu();
    EXPECT_TRUE(Action("mnuPlanType_1")->isChecked());
    EXPECT_TRUE(Action("mnuPlanMeasure")->isEnabled());

    // Choosing through the menu keeps the radio buttons in step: only type 3 ends up checked.
    Action("mnuPlanType_3")->trigger();
    EXPECT_EQ(system_->GetCurrentPlan()->ClassName(), "CPlanExcel");
    EXPECT_TRUE(Find<QRadioButton>("optPlanType_3")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("optPlanType_1")->isChecked());

    // Clicking the radio button that is already checked still replaces the plan with a new object.
    QTest::mouseClick(Find<QRadioButton>("optPlanType_3"), Qt::LeftButton);
    EXPECT_NE(system_->GetCurrentPlan(), nullptr);
    // A different object, not the one created by the first choice.
    EXPECT_NE(system_->GetCurrentPlan().get(), first.get());
}

// `fileAnswers` feeds the next file dialogs in order, and `dialogs` records how each one was
// opened; an empty queue acts as a cancelled dialog.
TEST_F(MainWindowTest, SaveReopenAndNewKeepTheLabelAndMenusRight) {
    EXPECT_EQ(Text("lblConfigFileName"), " 現在の設定ファイル  【新規設定】");
    window_->UpdateFileMenu();
    EXPECT_FALSE(Action("mnuFileSave")->isEnabled());
    EXPECT_FALSE(Action("mnuFileSaveAs")->isEnabled());

    AddKind(kPV520);
    AddKind(kDummy);
    Action("mnuPlanType_1")->trigger();
    window_->UpdateFileMenu();
    EXPECT_TRUE(Action("mnuFileSaveAs")->isEnabled());  // changed, no file yet

    const std::string file = Path("bench.orv");
    ui_.fileAnswers = {file};
    // The first save of a set-up that has no file yet goes through the save dialog, which is
    // checked for its title, filter and default extension.
    Action("mnuFileSaveAs")->trigger();
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].title, "設定ファイルを保存");
    EXPECT_EQ(ui_.dialogs[0].filter, "設定ファイル (*.orv)|*.orv");
    EXPECT_EQ(ui_.dialogs[0].defaultExt, "orv");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(system_->IsDirty());
    EXPECT_EQ(Text("lblConfigFileName").toStdString(), " 現在の設定ファイル  " + file);
    window_->UpdateFileMenu();
    // Save is enabled only once the set-up has a file of its own.
    EXPECT_TRUE(Action("mnuFileSave")->isEnabled());

    // New starts empty (no template).
    Action("mnuFileNew")->trigger();
    EXPECT_EQ(DeviceCount(), 0);
    EXPECT_EQ(system_->GetCurrentPlan(), nullptr);
    EXPECT_EQ(Text("lblConfigFileName"), " 現在の設定ファイル  【新規設定】");
    EXPECT_TRUE(Find<QPlainTextEdit>("txtPlanInfo")->toPlainText().isEmpty());

    // Open brings both devices and the plan back, slot 0 selected.
    ui_.fileAnswers = {file};
    Action("mnuFileOpen")->trigger();
    EXPECT_EQ(ui_.dialogs.back().title, "設定ファイルを開く");
    EXPECT_TRUE(ui_.dialogs.back().mustExist);
    // Opening restores both devices in their saved order, the plan choice, and slot 0 selected. It
    // leaves the window enabled and no busy cursor.
    EXPECT_EQ(DeviceCount(), 2);
    EXPECT_EQ(window_->SelectedDeviceSlot(), 0);
    EXPECT_EQ(window_->Slot(0).iconKey, "PV520");
    EXPECT_EQ(window_->Slot(1).iconKey, "MeterDummy");
    EXPECT_TRUE(Find<QRadioButton>("optPlanType_1")->isChecked());
    EXPECT_TRUE(window_->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The next dialog starts in the folder of the current file.
    Action("mnuFileSaveAs")->trigger();  // cancelled
    EXPECT_EQ(ui_.dialogs.back().initialDir, dir_);
}

// A template fills a new set-up with its devices but gives it no file name, so plain Save stays
// disabled.
TEST_F(MainWindowTest, NewWithATemplateHasNoFileOfItsOwn) {
    AddKind(kPV120);
    const std::string tmpl = Path("template.orv");
    ui_.fileAnswers = {tmpl};
    Action("mnuFileSaveAs")->trigger();
    system_->SetTemplateConfigFileName(tmpl);

    Action("mnuFileNew")->trigger();
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(Text("lblConfigFileName"), " 現在の設定ファイル  【新規設定】");
    window_->UpdateFileMenu();
    EXPECT_FALSE(Action("mnuFileSave")->isEnabled());

    // A template that cannot be read gives an empty set-up and says why.
    std::filesystem::remove(tmpl);
    Action("mnuFileNew")->trigger();
    EXPECT_EQ(DeviceCount(), 0);
    EXPECT_NE(LastMessage().find("template.orv"), std::string::npos);
}

TEST_F(MainWindowTest, UnsavedChangesAreAskedAboutBeforeNewOpenAndQuit) {
    const std::string saved = Path("saved.orv");
    {
        AddKind(kDummy);
        ui_.fileAnswers = {saved};
        Action("mnuFileSaveAs")->trigger();
    }
    // Cancel stops the command and No discards changes. Yes saves first, and if that save dialog
    // is cancelled the command stops too.
    struct Case {
        const char* command;
        MsgResult answer;
        const char* fileAnswer;  // for the save dialog after Yes (none: cancelled)
        bool goesOn;
    } cases[] = {
        {"mnuFileNew", MsgResult::Cancel, nullptr, false},
        {"mnuFileNew", MsgResult::No, nullptr, true},
        {"mnuFileNew", MsgResult::Yes, "yes.orv", true},
        {"mnuFileNew", MsgResult::Yes, nullptr, false},  // the save was cancelled
        {"mnuFileOpen", MsgResult::Cancel, nullptr, false},
        {"mnuFileOpen", MsgResult::No, nullptr, true},
        {"quit", MsgResult::Cancel, nullptr, false},
        {"quit", MsgResult::No, nullptr, true},
    };
    for (const auto& c : cases) {
        NewWindow();
        AddKind(kPV520);  // unsaved
        ui_.shown.clear();
        ui_.answers = {c.answer};
        ui_.fileAnswers.clear();
        if (c.fileAnswer) ui_.fileAnswers.push_back(Path(c.fileAnswer));
        const std::string cmd = c.command;
        // An Open that goes ahead needs a second file answer for the open dialog, queued after any
        // answer for the save dialog.
        if (cmd == "mnuFileOpen" && c.goesOn) ui_.fileAnswers.push_back(saved);
        bool closed = false;
        // `close()` returns false when the question is cancelled.
        if (cmd == "quit")
            closed = window_->close();
        else
            Action(c.command)->trigger();

        ASSERT_FALSE(ui_.shown.empty()) << cmd;
        EXPECT_EQ(ui_.shown[0].text, "設定内容が変更されています。保存しますか。");
        EXPECT_EQ(ui_.shown[0].buttons, MsgButtons::YesNoCancel);
        // The unchanged set-up is exactly one PV520. New leaves 0 devices and Open loads one
        // MeterDummy, so either way the command went ahead.
        const bool wentOn =
            cmd == "quit" ? closed : !(DeviceCount() == 1 && window_->Slot(0).iconKey == "PV520");
        EXPECT_EQ(wentOn, c.goesOn) << cmd << " answer " << static_cast<int>(c.answer);
        if (cmd == "quit") {
            EXPECT_EQ(window_->isVisible(), !c.goesOn);
        }
        if (c.fileAnswer) {
            EXPECT_TRUE(FileExists(Path(c.fileAnswer)));
        }
    }
    // Nothing changed: no question at all.
    NewWindow();
    ui_.shown.clear();
    // With nothing changed, closing succeeds without any question.
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(ui_.shown.empty());
}

// A failed open or save shows a warning with the system's error, tagged with the failing
// operation. It leaves the devices, the current file and the dirty state as they were.
TEST_F(MainWindowTest, AFailedOpenOrSaveSaysWhyAndKeepsTheSetUp) {
    AddKind(kPV520);
    ui_.fileAnswers = {Path("good.orv")};
    Action("mnuFileSaveAs")->trigger();

    const std::string bad = Path("bad.orv");
    // A file cut short after the device key, so loading fails partway through.
    std::ofstream(bad) << "\"[Device]\",\"CPV520\"\r\n\"DeviceKey\",\"Dev1\"\r\n";  // cut short
    ui_.fileAnswers = {bad};
    Action("mnuFileOpen")->trigger();
    ASSERT_FALSE(ui_.shown.empty());
    EXPECT_EQ(ui_.shown.back().icon, MsgIcon::Warning);
    EXPECT_EQ(LastMessage(), system_->ErrMsg());
    EXPECT_NE(LastMessage().find("[CSystem_LoadFromFile]"), std::string::npos);
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(system_->CurrentFile(), Path("good.orv"));

    // Saving into a folder that does not exist.
    AddKind(kDummy);
    ui_.fileAnswers = {dir_ + "/no/such/folder/x.orv"};
    Action("mnuFileSaveAs")->trigger();
    EXPECT_NE(LastMessage().find("[CSystem_SaveToFile]"), std::string::npos);
    EXPECT_TRUE(system_->IsDirty());
    EXPECT_EQ(system_->CurrentFile(), Path("good.orv"));
}

// Present forms are recorded in `World().shownForms` with their class and mode. Each command whose
// window is missing instead shows one message naming that window.
TEST_F(MainWindowTest, WindowsThatAreMissingSaySoAndPresentOnesAreShown) {
    AddKind(kPV520);
    window_->ConnectTest();
    ClickSlot(0);

    Action("mnuDeviceSetting")->trigger();
    ClickSlot(0);  // the picture was redrawn after the setup window
    Action("mnuDeviceRemote")->trigger();
    EXPECT_EQ(World().shownForms,
              (std::vector<std::string>{"Detail CPV520 modal", "Remote CPV520 modal"}));

    struct Case {
        const char* action;
        const char* what;
    } missing[] = {
        {"mnuDeviceTerminal", "ターミナル画面"},
        {"mnuToolSystemOption", "システムオプション"},
        {"mnuToolTeaching", "ティーチング"},
    };
    for (const auto& c : missing) {
        // Reselected on every round so each command has a selected device to act on.
        ClickSlot(0);
        ui_.shown.clear();
        Action(c.action)->trigger();
        ASSERT_EQ(ui_.shown.size(), 1u) << c.action;
        EXPECT_EQ(ui_.shown[0].text,
                  std::string(c.what) + " はこのプログラムではまだ使用できません。");
    }
    // Turning off the detail forms makes the setup command report its window as missing.
    World().detailForms = false;
    ClickSlot(0);
    ui_.shown.clear();
    Action("mnuDeviceSetting")->trigger();
    EXPECT_EQ(LastMessage(), "機器情報の設定 はこのプログラムではまだ使用できません。");
}

// Measuring opens the plan window modeless and disables the main window until
// `RestoreFromPlanWindow`. Without a plan form, a message is shown and the main window stays
// enabled.
TEST_F(MainWindowTest, MeasureOpensThePlanWindowAndStepsAside) {
    Action("mnuPlanType_0")->trigger();
    QTest::mouseClick(Find<QToolButton>("cmdMeasure"), Qt::LeftButton);
    EXPECT_EQ(World().shownForms, (std::vector<std::string>{"Plan CPlanManual modeless"}));
    EXPECT_FALSE(window_->isEnabled());
    window_->RestoreFromPlanWindow();
    EXPECT_TRUE(window_->isEnabled());
    EXPECT_FALSE(window_->isMinimized());

    World().planForms = false;
    Action("mnuPlanMeasure")->trigger();
    EXPECT_EQ(LastMessage(), "計測画面 はこのプログラムではまだ使用できません。");
    EXPECT_TRUE(window_->isEnabled());
}

// The main window comes back only when the plan window is closed, not when it is hidden.
TEST_F(MainWindowTest, ClosingAPlanWindowBringsTheMainWindowBackHidingDoesNot) {
    World().widgetPlanForms = true;
    Action("mnuPlanType_1")->trigger();
    Action("mnuPlanMeasure")->trigger();
    ASSERT_EQ(World().shownForms, (std::vector<std::string>{"Widget modeless"}));
    ASSERT_FALSE(window_->isEnabled());
    QWidget* form = nullptr;
    // The last `WidgetForm` among the top-level windows is the plan window just opened.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<test::WidgetForm*>(w)) form = w;
    ASSERT_NE(form, nullptr);

    form->hide();  // a plan window hides itself while it measures
    // The events are processed before the check, so any reaction to hiding has had its chance to
    // run.
    QApplication::processEvents();
    EXPECT_FALSE(window_->isEnabled());
    form->show();
    form->close();
    QApplication::processEvents();
    EXPECT_TRUE(window_->isEnabled());
}

// The version box uses the Information icon. A missing helper program gets a Critical message
// naming it.
TEST_F(MainWindowTest, VersionBoxAndMissingHelperProgram) {
    Action("mnuHelpVersion")->trigger();
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, "ORV3T\r\nVersion 3.0.0    ");
    EXPECT_EQ(ui_.shown[0].icon, MsgIcon::Information);

    // The test program's folder holds no OrvScribe.
    Action("mnuToolOrvScribe")->trigger();
    EXPECT_EQ(LastMessage(), "OrvScribe が見つかりません。");
    EXPECT_EQ(ui_.shown.back().icon, MsgIcon::Critical);
    Action("mnuToolOrvChart")->trigger();
    EXPECT_EQ(LastMessage(), "OrvChart が見つかりません。");
}

// `LocateProgram` checks the program's own folder first, then `../<name>/<name>`, and returns an
// empty string when neither holds the file.
TEST(HelperPrograms, FoundBesideTheProgramOrInTheirOwnFolderNextToIt) {
    // The process id keeps the folder apart from other runs at the same time.
    const auto root =
        std::filesystem::temp_directory_path() / ("orv-helpers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "ORV3T");
    std::filesystem::create_directories(root / "OrvChart");
    std::ofstream(root / "OrvChart" / "OrvChart") << "x";
    const std::string folder = (root / "ORV3T").string();
    // A build tree: each program in its own folder.
    EXPECT_EQ(frmMain::LocateProgram(folder, "OrvChart"), folder + "/../OrvChart/OrvChart");
    EXPECT_EQ(frmMain::LocateProgram(folder, "OrvScribe"), "");
    // Installed side by side: the one beside the program wins.
    std::ofstream(root / "ORV3T" / "OrvChart") << "x";
    EXPECT_EQ(frmMain::LocateProgram(folder, "OrvChart"), folder + "/OrvChart");
    std::filesystem::remove_all(root);
}

// Pressing a stage label opens `lstStages` for that axis. The list holds a free-setting entry
// followed by each catalogue stage, and it sits below the upper labels and is at least as wide as
// them.
TEST_F(MainWindowTest, StageListChoosesAStageForAnAxis) {
    WithCatalogue();
    AddKind(kPV520);
    auto* list = Find<QListWidget>("lstStages");
    auto* label0 = Find<QLabel>("lblStage_0");
    auto* label1 = Find<QLabel>("lblStage_1");
    EXPECT_EQ(label0->text(), "(未選択)");

    QTest::mousePress(label0, Qt::LeftButton);
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(window_->SelectedStageLabel(), 0);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "--自由設定--");
    EXPECT_EQ(list->item(2)->text(), "XYステージ 50mm");
    EXPECT_GE(list->y(), label0->y() + label0->height());  // below the upper labels
    EXPECT_GE(list->width(), label0->width());

    // Clicking a label while the list is open only closes it; Esc closes it too.
    QTest::mousePress(label1, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    QTest::mousePress(label1, Qt::LeftButton);
    ASSERT_TRUE(list->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());

    // The single-axis stage on axis 2, with its default values.
    QTest::mousePress(label1, Qt::LeftButton);
    // Choosing a stage asks a question; Yes is scripted here, otherwise `TearDown` would report an
    // unscripted question.
    ui_.answers = {MsgResult::Yes};
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(label1->text(), "直動100");
    EXPECT_EQ(label0->text(), "(未選択)");
    // Device 1 is the PV520 controller. `AxisAt(1)` is the axis behind `label1`, and it takes its
    // stage id and step per pulse from the catalogue.
    auto* ctl = dynamic_cast<test::FakeController*>(system_->Devices().GetDevice(1).get());
    EXPECT_EQ(ctl->AxisAt(1).stageId, "ST-100");
    EXPECT_DOUBLE_EQ(ctl->AxisAt(1).spp, 0.002);
    EXPECT_TRUE(system_->IsDirty());
}

}  // namespace
