/*
 * Tests CSystem: loading and saving the .orv set-up file with its device sections, axis blocks and
 * plan section, keeping blocks of unknown classes byte for byte, and failing with numbered errors
 * that leave the previous set-up and the disk untouched. It also covers dirty tracking across the
 * system, its devices and its plan, reading and writing orv.ini settings, and the folder rules of
 * BasePath.ini and ResolveConfigPath. The fixture registers fake device and plan classes that log
 * to a Bench and points gBasePath at a temporary folder, so bare file names and orv.ini land
 * there. Destroying a CSystem that has read its settings writes orv.ini, so the settings tests
 * reset the system before reading the file.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "CSystem.h"
#include "ComPort.h"
#include "Globals.h"
#include "Paths.h"
#include "RegistryFakes.h"
#include "TempDir.h"

using namespace orv;
using namespace orv::test;

namespace {

// One file with every kind of record value the files hold: strings (with
// Japanese, a backslash, raw line breaks), integers, doubles in both forms,
// Booleans, times, a date, an empty string and an empty value; an unknown
// device class in between; a plan at the end.
const char* kEveryRecord =
    "\"[Device]\",\"CPV520\"\r\n"
    "\"DeviceKey\",\"Dev1\"\r\n"
    "\"DeviceName\",\"ステージ①～髙\"\r\n"
    "\"Delimiter\",\"\r\n\"\r\n"
    "\"CommandTimeOut\",#00:00:01#\r\n"
    "\"COMPortNo\",3\r\n"
    "\"COMSpeed\",9600\r\n"
    "\"COMStopbit\",1.5\r\n"
    "\"Big\",1E+308\r\n"
    "\"Neg\",-1E+308\r\n"
    "\"Small\",0.0001\r\n"
    "\"Tiny\",1.5E-07\r\n"
    "\"Minus\",-2.25\r\n"
    "\"On\",#TRUE#\r\n"
    "\"Off\",#FALSE#\r\n"
    "\"Blank\",\"\"\r\n"
    "\"Nothing\",\r\n"
    "\"Stamp\",#2024-05-06 07:08:09#\r\n"
    "\"Path\",\"C:\\Orv\\a.orv\"\r\n"
    "\"[AxisBegin]\",\"\"\r\n"
    "\"StepPerPulse\",0.001\r\n"
    "\"[AxisEnd]\",\"\"\r\n"
    "\"AxisStopTimeOut\",#00:01:00#\r\n"
    "\"[DeviceEnd]\",\"\"\r\n"
    "\"[Device]\",\"CTUSB16DIF\"\r\n"
    "\"DeviceKey\",\"Dev3\"\r\n"
    "\"[DeviceEnd]\",\"\"\r\n"
    "\"[DevicesEnd]\",\"\"\r\n"
    "\"[Plan]\",\"CPlanXY\"\r\n"
    "\"PlanMT\",\"Dev3\"\r\n"
    "\"PlanAxis\",\"Dev1->1\"\r\n"
    "\"PlanRange\",10.5\r\n"
    "\"PlanComment\",\"一行目\r\n二行目\"\r\n"
    "\"[PlanEnd]\",\"\"\r\n";

// The smallest whole set-up: one device keyed Dev1, the device list end, and no plan.
const char* kOneDevice =
    "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev1\"\r\n\"[DeviceEnd]\",\"\"\r\n"
    "\"[DevicesEnd]\",\"\"\r\n";

class CSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fakes log their calls into bench.log, which the dirty test reads.
        RegisterFakes(&bench);
        savedBase = gBasePath;
        // Bare configuration names and orv.ini resolve against gBasePath, so this keeps every file
        // inside the temporary folder.
        gBasePath = dir.path();
        system = std::make_unique<CSystem>();
    }
    void TearDown() override {
        // The system goes first, while gBasePath still points at the temporary folder, so anything
        // it writes on destruction stays there.
        system.reset();
        gBasePath = savedBase;
        UnregisterFakes();
    }

    Bench bench;
    TempDir dir;
    std::string savedBase;
    std::unique_ptr<CSystem> system;
};

// The second file must equal the first byte for byte. That holds only if each value form is
// written back in the form it was read: times, the date, Booleans, exponent doubles, raw line
// breaks in strings, and an empty string apart from an empty value.
TEST_F(CSystemTest, EveryRecordTypeReadsBackAndWritesAgainByteIdentical) {
    dir.WriteText("all.orv", kEveryRecord);
    ASSERT_TRUE(system->LoadFromFile("all.orv")) << system->ErrMsg();
    // CurrentFile holds the resolved path, not the bare name given, and follows the file of each
    // successful save.
    EXPECT_EQ(system->CurrentFile(), dir / "all.orv");
    EXPECT_FALSE(system->IsDirty());
    ASSERT_NE(system->GetCurrentPlan(), nullptr);
    EXPECT_EQ(system->GetCurrentPlan()->ClassName(), "CPlanXY");
    EXPECT_EQ(system->Devices().Count(), 2);

    ASSERT_TRUE(system->SaveToFile(dir / "again.orv")) << system->ErrMsg();
    EXPECT_EQ(dir.ReadBytes("again.orv"), dir.ReadBytes("all.orv"));
    EXPECT_EQ(system->CurrentFile(), dir / "again.orv");
}

// Checks that each failed call keeps the device object, the current file and the global device
// pointer unchanged.
TEST_F(CSystemTest, BareNamesLiveInTheBaseFolderAndMissingFilesChangeNothing) {
    dir.WriteText("abc.orv", kOneDevice);
    ASSERT_TRUE(system->LoadFromFile("abc.orv")) << system->ErrMsg();
    EXPECT_EQ(system->CurrentFile(), dir / "abc.orv");
    auto device = system->Devices().GetDevice("Dev1");
    ASSERT_NE(device, nullptr);

    EXPECT_FALSE(system->LoadFromFile("missing.orv"));
    // The message appends the resolved path after a space.
    EXPECT_EQ(system->ErrMsg(), "設定ファイルが存在しません。 " + (dir / "missing.orv"));
    EXPECT_FALSE(system->LoadFromFile(""));
    EXPECT_EQ(system->ErrMsg(), "設定ファイル名を指定してください。");
    EXPECT_FALSE(system->SaveToFile(""));
    EXPECT_EQ(system->ErrMsg(), "設定ファイル名を指定してください。");
    // A Windows name: no crash, just not there.
    EXPECT_FALSE(system->LoadFromFile("C:\\Orv\\abc.orv"));
    EXPECT_EQ(system->ErrMsg(), "設定ファイルが存在しません。 C:/Orv/abc.orv");

    EXPECT_EQ(system->Devices().GetDevice("Dev1"), device);
    EXPECT_EQ(system->CurrentFile(), dir / "abc.orv");
    // gobjDevices is the process-wide pointer to the device list, which must still be this
    // system's after the failed loads.
    EXPECT_EQ(gobjDevices(), &system->Devices());
}

// Unknown device classes are dropped from the live list without failing the load, even when their
// axis blocks hold values that would not parse. A known plan class loads even without its end
// record, and an empty file gives an empty set-up.
TEST_F(CSystemTest, UnknownClassesAreSetAsideAndTheRestLoads) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> keys;
        const char* planClass;  // nullptr: no plan
    } cases[] = {
        {"unknown device between two",
         "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev1\"\r\n\"[DeviceEnd]\",\"\"\r\n"
         "\"[Device]\",\"CFooBar\"\r\n\"DeviceKey\",\"Dev2\"\r\n\"[AxisBegin]\",\"\"\r\n"
         "\"Speed\",abc\r\n\"[AxisEnd]\",\"\"\r\n\"[DeviceEnd]\",\"\"\r\n"
         "\"[Device]\",\"CTUSB16DIF\"\r\n\"DeviceKey\",\"Dev3\"\r\n\"[DeviceEnd]\",\"\"\r\n"
         "\"[DevicesEnd]\",\"\"\r\n",
         {"Dev1", "Dev3"},
         nullptr},
        {"no plan record", kOneDevice, {"Dev1"}, nullptr},
        {"unknown plan class",
         "\"[DevicesEnd]\",\"\"\r\n\"[Plan]\",\"CPlanFoo\"\r\n\"PlanMT\",\"Dev1\"\r\n"
         "\"[PlanEnd]\",\"\"\r\n",
         {},
         nullptr},
        {"plan without its end record",
         "\"[DevicesEnd]\",\"\"\r\n\"[Plan]\",\"CPlanExcel\"\r\n\"PlanMT\",\"Dev1\"\r\n",
         {},
         "CPlanExcel"},
        {"no end of the device list",
         "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev4\"\r\n\"[DeviceEnd]\",\"\"\r\n",
         {"Dev4"},
         nullptr},
        {"empty file", "", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Choosing a plan first means a load that kept the old plan would show as a CPlanXY where
        // the case expects none.
        system->SetCurrentPlanByClassName("CPlanXY");  // must go with the load
        dir.WriteText("case.orv", c.text);
        ASSERT_TRUE(system->LoadFromFile("case.orv")) << system->ErrMsg();
        std::vector<std::string> keys;
        for (const auto& d : system->Devices())
            keys.push_back(d->Key());
        EXPECT_EQ(keys, c.keys);
        auto plan = system->GetCurrentPlan();
        if (c.planClass) {
            ASSERT_NE(plan, nullptr);
            EXPECT_EQ(plan->ClassName(), c.planClass);
        } else {
            EXPECT_EQ(plan, nullptr);
        }
        // A fresh load never counts as changed, whatever the file held.
        EXPECT_FALSE(system->IsDirty());
    }
}

// A set-up from a newer or fuller installation: the blocks of classes this
// build does not know come back byte for byte, in their places.
TEST_F(CSystemTest, UnknownBlocksAreWrittenBackAsTheyWereRead) {
    // The odd spacing around Odd and the raw line break in Delimiter would not survive
    // reformatting, so an identical save proves kept blocks are stored as raw bytes.
    const std::string text =
        "\"[Device]\",\"CFooFirst\"\r\n\"DeviceKey\",\"Dev5\"\r\n\"[DeviceEnd]\",\"\"\r\n"
        "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev1\"\r\n\"[DeviceEnd]\",\"\"\r\n"
        "\"[Device]\",\"CFooBar\"\r\n\"DeviceKey\",\"Dev2\"\r\n\"Delimiter\",\"\r\n\"\r\n"
        "\"Odd\" , 1.50 \r\n\"[AxisBegin]\",\"\"\r\n\"[AxisEnd]\",\"\"\r\n"
        "\"[DeviceEnd]\",\"\"\r\n"
        "\"[Device]\",\"CTUSB16DIF\"\r\n\"DeviceKey\",\"Dev3\"\r\n\"[DeviceEnd]\",\"\"\r\n"
        "\"[DevicesEnd]\",\"\"\r\n"
        "\"[Plan]\",\"CPlanFoo\"\r\n\"PlanMT\",\"Dev2\"\r\n\"名前\",\"計測\"\r\n\"[PlanEnd]\","
        "\"\"\r\n";
    dir.WriteText("newer.orv", text);
    ASSERT_TRUE(system->LoadFromFile("newer.orv")) << system->ErrMsg();
    EXPECT_EQ(system->Devices().Count(), 2);
    EXPECT_EQ(system->GetCurrentPlan(), nullptr);
    // One warning per unknown block, in file order: CFooFirst, CFooBar, then the plan CPlanFoo.
    ASSERT_EQ(system->LoadWarnings().size(), 3u);
    EXPECT_NE(system->LoadWarnings()[1].find("CFooBar (Dev2)"), std::string::npos);
    EXPECT_NE(system->LoadWarnings()[2].find("CPlanFoo"), std::string::npos);
    EXPECT_NE(KeptBlocksText(*system).find(dir / "newer.orv"), std::string::npos);

    ASSERT_TRUE(system->SaveToFile("again.orv")) << system->ErrMsg();
    EXPECT_EQ(dir.ReadBytes("again.orv"), dir.ReadBytes("newer.orv"));

    // A new device does not take a kept block's key.
    EXPECT_EQ(system->Devices().AddDevice(CDevices::CreateDeviceObject("CAV88")), "Dev4");
    // Choosing a plan replaces the one that was kept.
    system->SetCurrentPlanByClassName("CPlanXY");
    ASSERT_TRUE(system->SaveToFile("chosen.orv")) << system->ErrMsg();
    const std::string chosen = dir.ReadBytes("chosen.orv");
    // Once a plan is chosen, the kept plan block is no longer written, while kept device blocks
    // still are.
    EXPECT_EQ(chosen.find("CPlanFoo"), std::string::npos);
    EXPECT_NE(chosen.find("CFooBar"), std::string::npos);

    // One that ends the file without a line end still reads back after a save.
    dir.WriteText("open.orv", "\"[Device]\",\"CFooBar\"\r\n\"[DeviceEnd]\",x");
    ASSERT_TRUE(system->LoadFromFile("open.orv")) << system->ErrMsg();
    ASSERT_TRUE(system->SaveToFile("open2.orv")) << system->ErrMsg();
    ASSERT_TRUE(system->LoadFromFile("open2.orv")) << system->ErrMsg();
    EXPECT_EQ(system->Devices().KeptBlocks().size(), 1u);

    // A kept block must be whole, as any other.
    for (const char* cut :
         {"\"[Device]\",\"CFooBar\"\r\n\"DeviceKey\",\"Dev2\"\r\n",
          "\"[Device]\",\"CFooBar\"\r\n\"[DevicesEnd]\",\"\"\r\n",
          "\"[DevicesEnd]\",\"\"\r\n\"[Plan]\",\"CPlanFoo\"\r\n\"PlanMT\",\"Dev2\"\r\n"}) {
        dir.WriteText("cut.orv", cut);
        EXPECT_FALSE(system->LoadFromFile("cut.orv")) << cut;
        EXPECT_NE(system->ErrMsg().find("前で終わっています"), std::string::npos)
            << system->ErrMsg();
    }
}

TEST_F(CSystemTest, BadFilesFailClearlyKeepTheSetUpAndWriteNothing) {
    dir.WriteText("good.orv", kOneDevice);
    ASSERT_TRUE(system->LoadFromFile("good.orv"));
    system->SetCurrentPlanByClassName("CPlanXY");
    const auto device = system->Devices().GetDevice("Dev1");
    const auto plan = system->GetCurrentPlan();

    // Parts shared by the cases: a device header with its key, and the closing records.
    const std::string head = "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev1\"\r\n";
    const std::string deviceEnd = "\"[DeviceEnd]\",\"\"\r\n";
    const std::string end = deviceEnd + "\"[DevicesEnd]\",\"\"\r\n";
    struct Case {
        const char* name;
        std::string bytes;  // as on disk
        int number;
    } cases[] = {
        {"truncated inside a device", head + "\"COMSpeed\",9600\r\n", kErrInputPastEnd},
        {"unterminated quote", "\"[Device]\",\"CPV520\"\r\n\"DeviceKey\",\"Dev1", kErrInputPastEnd},
        {"non-numeric number", head + "\"COMPortNo\",abc\r\n" + end, kErrTypeMismatch},
        {"number too large", head + "\"COMPortNo\",1E+20\r\n" + end, kErrOverflow},
        {"duplicate device key", head + deviceEnd + head + end, kErrDuplicateKey},
        {"invalid Shift_JIS bytes", head + "\"DeviceName\",\"\x81\"\r\n" + end, kErrEncoding},
        {"malformed time", head + "\"CommandTimeOut\",#25:00:00#\r\n" + end, kErrBadRecord},
        {"device without key", "\"[Device]\",\"CAV88\"\r\n" + end, kErrBadRecord},
        {"plan that cannot read its records",
         "\"[DevicesEnd]\",\"\"\r\n\"[Plan]\",\"CPlanXY\"\r\n\"COMPortNo\",x\r\n",
         kErrTypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteBytes("bad.orv", c.bytes);
        // A listing taken before the load proves the failed load leaves no temporary or backup
        // file behind.
        const auto before = dir.Listing();
        EXPECT_FALSE(system->LoadFromFile("bad.orv"));
        const std::string prefix = "[CSystem_LoadFromFile] " + std::to_string(c.number) + ":";
        // The message must start with the method tag and the case's error number, then carry some
        // text after the colon.
        EXPECT_EQ(system->ErrMsg().rfind(prefix, 0), 0u) << system->ErrMsg();
        EXPECT_GT(system->ErrMsg().size(), prefix.size());
        // The set-up from before is whole.
        EXPECT_EQ(system->Devices().Count(), 1);
        EXPECT_EQ(system->Devices().GetDevice("Dev1"), device);
        EXPECT_EQ(system->GetCurrentPlan(), plan);
        EXPECT_EQ(system->CurrentFile(), dir / "good.orv");
        EXPECT_EQ(gobjDevices(), &system->Devices());
        EXPECT_EQ(dir.Listing(), before);
        EXPECT_EQ(dir.ReadBytes("bad.orv"), c.bytes);
    }
}

// EchoMeter writes whatever is in records_, so each case feeds it a value the writer cannot
// encode. A double quote cannot sit inside a quoted string, and an emoji has no Shift_JIS form.
// The save must fail, leave the old file's bytes in place and keep the changed mark.
TEST_F(CSystemTest, AFailedSaveKeepsTheOldFileAndTheChangedMark) {
    dir.WriteText("set.orv", kOneDevice);
    ASSERT_TRUE(system->LoadFromFile("set.orv"));
    const std::string old = dir.ReadBytes("set.orv");
    auto meter = std::dynamic_pointer_cast<EchoMeter>(system->Devices().GetDevice("Dev1"));
    ASSERT_NE(meter, nullptr);

    struct Case {
        const char* name;
        std::string text;  // a record the meter will write
        int number;
    } cases[] = {
        {"double quote in a string", "a\"b", kErrInvalidCall},
        {"character without a Shift_JIS form", "😀", kErrEncoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        meter->records.records_ = {{"DeviceName", c.text}};
        // Choosing a plan marks the system changed before each failing save, so the dirty check
        // that follows is meaningful.
        system->SetCurrentPlanByClassName("CPlanXY");
        EXPECT_FALSE(system->SaveToFile("set.orv"));
        EXPECT_EQ(
            system->ErrMsg().rfind("[CSystem_SaveToFile] " + std::to_string(c.number) + ":", 0), 0u)
            << system->ErrMsg();
        EXPECT_EQ(dir.ReadBytes("set.orv"), old);
        EXPECT_TRUE(system->IsDirty());
    }

    // A folder that does not exist: the OS error number comes through.
    meter->records.records_.clear();
    // Error number 2 is ENOENT on Linux. The listing shows the failed save left nothing in the
    // folder besides set.orv.
    EXPECT_FALSE(system->SaveToFile(dir / "no/such/folder.orv"));
    EXPECT_EQ(system->ErrMsg().rfind("[CSystem_SaveToFile] 2:", 0), 0u) << system->ErrMsg();
    EXPECT_TRUE(system->IsDirty());
    EXPECT_EQ(dir.Listing(), (std::set<std::string>{"set.orv"}));

    // With the records cleared, the same system saves and clears its changed mark.
    ASSERT_TRUE(system->SaveToFile("set.orv")) << system->ErrMsg();
    EXPECT_FALSE(system->IsDirty());
}

TEST_F(CSystemTest, DirtyCombinesOwnRegistryAndPlan) {
    EXPECT_FALSE(system->IsDirty());
    // An unknown plan class leaves no plan but still marks the system changed.
    system->SetCurrentPlanByClassName("CPlanFoo");
    EXPECT_EQ(system->GetCurrentPlan(), nullptr);
    EXPECT_TRUE(system->IsDirty());
    system->SetCurrentPlanByClassName("CPlanXY");
    ASSERT_TRUE(system->SaveToFile("s.orv"));
    EXPECT_FALSE(system->IsDirty());

    auto plan = std::dynamic_pointer_cast<FakePlan>(system->GetCurrentPlan());
    // The plan's own flag is enough to make the system report a change.
    plan->dirty = true;
    EXPECT_TRUE(system->IsDirty());
    ASSERT_TRUE(system->SaveToFile("s.orv"));
    EXPECT_FALSE(system->IsDirty());

    system->Devices().AddDevice(std::make_shared<EchoMeter>("CAV88", &bench));
    EXPECT_TRUE(system->IsDirty());
    ASSERT_TRUE(system->SaveToFile("s.orv"));
    // Deleting a device the plan uses marks the plan, so the system.
    ASSERT_TRUE(system->Devices().DeleteDevice("Dev1"));
    EXPECT_EQ(bench.log.front(), "ClearDeviceReference Dev1");
    EXPECT_TRUE(plan->IsDirty());
    EXPECT_TRUE(system->IsDirty());

    // Initiate returns to an empty, unchanged set-up with no plan and no current file.
    system->Initiate();
    EXPECT_FALSE(system->IsDirty());
    EXPECT_EQ(system->GetCurrentPlan(), nullptr);
    EXPECT_EQ(system->CurrentFile(), "");
}

TEST_F(CSystemTest, PlanWindowReceivesThePlan) {
    // No plan, no window; with a plan, the window is built for exactly that plan object.
    EXPECT_EQ(system->CreateCurrentPlanForm(), nullptr);
    system->SetCurrentPlanByClassName("CPlanXY");
    auto form = system->CreateCurrentPlanForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(static_cast<RecordingForm*>(form.get())->object,
              static_cast<IObject*>(system->GetCurrentPlan().get()));
}

TEST_F(CSystemTest, TemplateGivesANewSetUpWithoutAFile) {
    dir.WriteText("tmpl.orv", kOneDevice);
    // A template loads devices without becoming the current file, so a later save has no name to
    // fall back on.
    system->SetTemplateConfigFileName("tmpl.orv");
    EXPECT_TRUE(system->LoadTemplateConfigFile());
    EXPECT_EQ(system->CurrentFile(), "");
    EXPECT_EQ(system->Devices().Count(), 1);

    system->SetTemplateConfigFileName("");
    // An empty template name fails and leaves an empty set-up.
    EXPECT_FALSE(system->LoadTemplateConfigFile());
    EXPECT_EQ(system->Devices().Count(), 0);

    system->SetTemplateConfigFileName("gone.orv");
    EXPECT_FALSE(system->LoadTemplateConfigFile());
    // The message for a missing template names the file.
    EXPECT_NE(system->ErrMsg().find("gone.orv"), std::string::npos);
}

// ---- orv.ini ----

const char* kDefaultIni =
    "\"TemplateConfigFileName\",\"\"\r\n"
    "\"DefaultConfigFileName\",\"\"\r\n"
    "\"ConnectTestInLoading\",#FALSE#\r\n"
    "\"DirectionButtonF\",\"-\"\r\n"
    "\"DirectionButtonF\",\"-\"\r\n"
    "\"DirectionButtonB\",\"+\"\r\n"
    "\"DirectionButtonB\",\"+\"\r\n"
    "\"DirectionKeyF\",\"+\"\r\n"
    "\"DirectionKeyF\",\"+\"\r\n"
    "\"DirectionKeyB\",\"-\"\r\n"
    "\"DirectionKeyB\",\"-\"\r\n";

// Each direction setting is a two-element array filled by repeated keys in file order: the first
// occurrence fills entry 0 and the second entry 1. Later ones are ignored, and an entry with no
// record keeps its default. Values are not checked, so x is accepted, and a Windows template name
// is kept as written.
TEST_F(CSystemTest, SettingsFileReadsRepeatedKeysInAnyOrder) {
    using Pair = std::array<std::string, 2>;
    struct Case {
        const char* name;
        const char* text;
        Pair buttonF, buttonB, keyF, keyB;
        bool connectTest;
        const char* templ;
    } cases[] = {
        {"defaults when empty", "", {"-", "-"}, {"+", "+"}, {"+", "+"}, {"-", "-"}, false, ""},
        {"three of one key: the first two count",
         "\"DirectionButtonF\",\"+\"\r\n\"DirectionButtonF\",\"-\"\r\n\"DirectionButtonF\",\"+"
         "\"\r\n"
         "\"DirectionButtonF\",\"+\"\r\n",
         {"+", "-"},
         {"+", "+"},
         {"+", "+"},
         {"-", "-"},
         false,
         ""},
        {"one of a key fills entry 0 only",
         "\"DirectionKeyB\",\"+\"\r\n",
         {"-", "-"},
         {"+", "+"},
         {"+", "+"},
         {"+", "-"},
         false,
         ""},
        {"mixed order, Windows names, unknown keys",
         "\"DirectionKeyF\",\"-\"\r\n\"Unknown\",12\r\n\"ConnectTestInLoading\",#TRUE#\r\n"
         "\"DirectionButtonB\",\"-\"\r\n\"DirectionKeyF\",\"x\"\r\n"
         "\"TemplateConfigFileName\",\"C:\\Orv\\tmpl.orv\"\r\n\"DirectionButtonB\",\"-\"\r\n",
         {"-", "-"},
         {"-", "-"},
         {"-", "x"},
         {"-", "-"},
         true,
         "C:\\Orv\\tmpl.orv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value proves the read resets the array to defaults even when the file has no
        // record for it.
        DirectionButtonF = {"?", "?"};  // must be reset by the read
        dir.WriteText("orv.ini", c.text);
        EXPECT_TRUE(system->LoadSettingFromIniFile()) << system->ErrMsg();
        EXPECT_EQ(DirectionButtonF, c.buttonF);
        EXPECT_EQ(DirectionButtonB, c.buttonB);
        EXPECT_EQ(DirectionKeyF, c.keyF);
        EXPECT_EQ(DirectionKeyB, c.keyB);
        EXPECT_EQ(system->ConnectTestInLoading(), c.connectTest);
        EXPECT_EQ(system->TemplateConfigFileName(), c.templ);
        // No case sets a default configuration, so the name stays empty throughout.
        EXPECT_EQ(system->DefaultConfigFileName(), "");
    }
}

// Without orv.ini, the read gives defaults and destroying the system writes them as eleven
// records, each direction key once per array entry.
TEST_F(CSystemTest, SettingsAreWrittenAtTheEndAsElevenRecords) {
    ASSERT_TRUE(system->LoadSettingFromIniFile());  // no orv.ini yet: defaults
    system.reset();
    EXPECT_EQ(dir.ReadBytes("orv.ini"), kDefaultIni);

    system = std::make_unique<CSystem>();
    ASSERT_TRUE(system->LoadSettingFromIniFile());
    system->SetTemplateConfigFileName("テンプレート.orv");
    system->SetConnectTestInLoading(true);
    DirectionKeyB = {"+", "-"};
    system.reset();
    std::string expected = kDefaultIni;
    // The first empty quoted pair in the defaults is the TemplateConfigFileName value.
    expected.replace(expected.find("\"\""), 2, "\"テンプレート.orv\"");
    expected.replace(expected.find("#FALSE#"), 7, "#TRUE#");
    // The length 19 is the size of "DirectionKeyB","-" with its quotes. Only the first such record
    // changes, since only entry 0 became a plus.
    expected.replace(expected.find("\"DirectionKeyB\",\"-\""), 19, "\"DirectionKeyB\",\"+\"");
    // orv.ini is written in CP932, so the Japanese template name must be converted before
    // comparing with the UTF-8 text.
    EXPECT_EQ(Cp932ToUtf8(dir.ReadBytes("orv.ini")), expected);
    // The direction arrays are globals; restoring the default keeps later tests independent.
    DirectionKeyB = {"-", "-"};
}

// A COMnDevice record maps a port number to a serial device path; it is written back after the
// eleven standard records.
TEST_F(CSystemTest, SettingsNameTheSerialDeviceOfEachPort) {
    dir.WriteText("orv.ini", std::string(kDefaultIni) + "\"COM3Device\",\"/dev/ttyUSB0\"\r\n");
    ASSERT_TRUE(system->LoadSettingFromIniFile());
    EXPECT_EQ(ComDevicePathSetting(3), "/dev/ttyUSB0");
    system.reset();
    EXPECT_EQ(Cp932ToUtf8(dir.ReadBytes("orv.ini")),
              std::string(kDefaultIni) + "\"COM3Device\",\"/dev/ttyUSB0\"\r\n");
    // The port mapping is process-wide, so it is cleared for later tests.
    SetComDevicePath(3, "");
}

TEST_F(CSystemTest, DefaultConfigurationIsLoadedWhenItExists) {
    dir.WriteText("start.orv", kOneDevice);
    dir.WriteText("orv.ini", "\"DefaultConfigFileName\",\"start.orv\"\r\n");
    // Reading settings also loads the default configuration when that file exists.
    ASSERT_TRUE(system->LoadSettingFromIniFile());
    EXPECT_EQ(system->CurrentFile(), dir / "start.orv");
    EXPECT_EQ(system->Devices().Count(), 1);

    system.reset();
    system = std::make_unique<CSystem>();
    dir.WriteText("orv.ini", "\"DefaultConfigFileName\",\"gone.orv\"\r\n");
    // A missing default configuration does not fail the read; the name is kept and no file becomes
    // current.
    ASSERT_TRUE(system->LoadSettingFromIniFile());
    EXPECT_EQ(system->CurrentFile(), "");
    EXPECT_EQ(system->DefaultConfigFileName(), "gone.orv");
}

// Each case is read into a fresh system and must fail with the method tag. The invalid-encoding
// case leaves ConnectTestInLoading false even though its record comes first, while the
// unterminated quote keeps the true read before it. Destroying the system must not overwrite the
// unreadable file.
TEST_F(CSystemTest, UnreadableSettingsKeepWhatWasReadAndAreNotOverwritten) {
    struct Case {
        const char* name;
        std::string bytes;
        bool connectTest;  // read before the fault
    } cases[] = {
        {"invalid Shift_JIS",
         "\"ConnectTestInLoading\",#TRUE#\r\n\"TemplateConfigFileName\",\"\x82\"", false},
        {"unterminated quote",
         "\"ConnectTestInLoading\",#TRUE#\r\n\"TemplateConfigFileName\",\"abc", true},
        {"not a Boolean", "\"ConnectTestInLoading\",maybe\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.reset();
        system = std::make_unique<CSystem>();
        dir.WriteBytes("orv.ini", c.bytes);
        EXPECT_FALSE(system->LoadSettingFromIniFile());
        EXPECT_EQ(system->ErrMsg().rfind("[CSystem_LoadSettingFromIniFile] ", 0), 0u)
            << system->ErrMsg();
        EXPECT_EQ(system->ConnectTestInLoading(), c.connectTest);
        system.reset();
        EXPECT_EQ(dir.ReadBytes("orv.ini"), c.bytes);
    }
}

// ---- BasePath.ini and names ----

TEST(BasePath, FolderRules) {
    // BasePathFrom reads BasePath.ini in the program folder and returns the folder it names.
    // Trailing separators are trimmed and relative names resolve under the program folder, with
    // backslashes as separators. A missing or empty file, an empty name, a missing folder, a
    // Windows drive path or an unterminated quote all fall back to the program folder.
    TempDir dir;
    std::filesystem::create_directories(dir / "prog");
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "prog/rel");
    const std::string prog = dir / "prog";
    struct Case {
        const char* name;
        std::optional<std::string> content;  // UTF-8 text of BasePath.ini; none: no file
        std::string expected;
    } cases[] = {
        {"no file", std::nullopt, prog},
        {"root kept", "\"/\"\r\n", "/"},
        {"trailing separator dropped", "\"" + (dir / "data") + "/\"\r\n", dir / "data"},
        {"doubled separators dropped", "\"" + (dir / "data") + "//\"\r\n", dir / "data"},
        {"plain folder", "\"" + (dir / "data") + "\"\r\n", dir / "data"},
        {"unquoted folder with blanks", "  " + (dir / "data") + "  \r\n", dir / "data"},
        {"missing folder", "\"" + (dir / "nothing") + "\"\r\n", prog},
        {"relative to the program folder", "\"rel\\\"\r\n", prog + "/rel"},
        {"empty file", "", prog},
        {"empty name", "\"\"\r\n", prog},
        {"Windows drive root", "\"D:\\\"\r\n", prog},
        {"Windows folder", "\"D:\\data\\\"\r\n", prog},
        {"unterminated quote", "\"" + (dir / "data"), prog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed before each case so the no-file case, and any case without content,
        // really has none.
        std::filesystem::remove(dir / "prog/BasePath.ini");
        if (c.content) dir.WriteText("prog/BasePath.ini", *c.content);
        EXPECT_EQ(BasePathFrom(prog), c.expected);
    }
    // A name the text decoding cannot read also falls back to the program folder.
    dir.WriteBytes("prog/BasePath.ini", "\"\x81\"\r\n");
    EXPECT_EQ(BasePathFrom(prog), prog);
}

TEST(BasePath, InstalledProgramUsesTheUsersFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::create_directories(dir / "usr/share/orvalis");
    std::filesystem::create_directories(dir / "build/apps");
    dir.WriteText("usr/share/orvalis/Stage.ini", "shipped");
    dir.WriteText("build/apps/Stage.ini", "beside");
    // XDG_CONFIG_HOME is changed below, so its old value, or its absence, is saved for restoring
    // at the end.
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string restore = savedXdg ? savedXdg : "";
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    // A build tree keeps its own folder.
    EXPECT_EQ(BaseFolderFor(dir / "build/apps"), dir / "build/apps");
    // Installed: the user's folder, created with a copy of the catalogue ...
    const std::string user = dir / "config/orvalis";
    EXPECT_EQ(BaseFolderFor(dir / "usr/bin"), user);
    // The first start copies the shipped Stage.ini into the new user folder.
    EXPECT_EQ(dir.ReadBytes("config/orvalis/Stage.ini"), "shipped");
    // ... which a later start never replaces.
    dir.WriteText("config/orvalis/Stage.ini", "edited");
    EXPECT_EQ(BaseFolderFor(dir / "usr/bin"), user);
    EXPECT_EQ(dir.ReadBytes("config/orvalis/Stage.ini"), "edited");
    // BasePath.ini beside the installed program still wins.
    std::filesystem::create_directories(dir / "data");
    dir.WriteText("usr/bin/BasePath.ini", "\"" + (dir / "data") + "\"\r\n");
    EXPECT_EQ(BaseFolderFor(dir / "usr/bin"), dir / "data");
    // A folder that cannot be made falls back to the program's own.
    std::filesystem::remove(dir / "usr/bin/BasePath.ini");
    // A plain file where the user folder would go makes creating it fail.
    dir.WriteText("blocked", "a file where the folder would go");
    setenv("XDG_CONFIG_HOME", (dir / "blocked").c_str(), 1);
    EXPECT_EQ(BaseFolderFor(dir / "usr/bin"), dir / "usr/bin");

    if (savedXdg) {
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

// Trailing slashes and backslashes are dropped except where the result would lose a root: a slash
// alone, or a drive with its separator. A doubled slash alone collapses to a single one, and an
// empty string stays empty.
TEST(BasePath, TrailingSeparatorsExceptRoots) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},     {"/a/", "/a"},    {"/a//", "/a"},
        {"/a", "/a"},   {"D:\\", "D:\\"}, {"D:\\data\\", "D:\\data"},
        {"D:/", "D:/"}, {"a\\", "a"},     {"", ""},
        {"//", "/"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TrimFolderSeparator(in), out) << in;
}

// ResolveConfigPath joins a bare name to gBasePath without doubling the root slash, and keeps
// absolute names. A name with any folder part is returned as is, not joined, with backslashes
// turned into slashes; an empty base leaves the name alone.
TEST(Paths, ConfigurationNamesWithAndWithoutFolder) {
    const std::string saved = gBasePath;
    struct Case {
        const char* base;
        const char* name;
        const char* path;
    } cases[] = {
        {"/base", "abc.orv", "/base/abc.orv"},
        {"/", "abc.orv", "/abc.orv"},
        {"/base", "/x/abc.orv", "/x/abc.orv"},
        {"/base", "sub/abc.orv", "sub/abc.orv"},
        {"/base", "C:\\Orv\\a.orv", "C:/Orv/a.orv"},
        {"/base", "sub\\a.orv", "sub/a.orv"},
        {"", "abc.orv", "abc.orv"},
    };
    for (const auto& c : cases) {
        gBasePath = c.base;
        EXPECT_EQ(ResolveConfigPath(c.name), c.path) << c.base << " " << c.name;
    }
    // gBasePath is process-wide and the cases overwrite it, so the saved value is put back.
    gBasePath = saved;
}

}  // namespace
