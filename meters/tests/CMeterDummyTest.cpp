/*
 * Tests of the dummy meter: it saves inside a whole system as a fixed five-record CP932 file,
 * keeps a changed name through a save and load, reads only its own two keys from a record stream,
 * and gives fixed answers as a meter and as an instruction target. The file tests register the
 * meter classes, point gBasePath at a scratch folder and build a fresh CSystem, then undo all
 * three, so the file names they use resolve inside that folder.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>

#include "CMeterDummy.h"
#include "CSystem.h"
#include "ClassTable.h"
#include "Cp932.h"
#include "Globals.h"
#include "MeterClasses.h"
#include "Record.h"

using namespace orv;

namespace {

// The expected file, written in UTF-8: each record is a quoted key and a value ending in CR LF,
// with the device's key and default name between the device markers and the list's end marker
// last.
const char* kFiveLines =
    "\"[Device]\",\"CMeterDummy\"\r\n"
    "\"DeviceKey\",\"Dev1\"\r\n"
    "\"DeviceName\",\"ダミー計測器\"\r\n"
    "\"[DeviceEnd]\",\"\"\r\n"
    "\"[DevicesEnd]\",\"\"\r\n";

// A temporary folder made by mkdtemp, which replaces the X characters of the pattern in place;
// when the object is destroyed it is removed with everything in it, and errors are ignored.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orv-dummy-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

class DummyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterMeterClasses();
        saved = gBasePath;
        gBasePath = folder.path;
        system = std::make_unique<CSystem>();
    }
    // The system is released first, while gBasePath still points at the scratch folder; then the
    // class registration is cleared so later tests start without it.
    void TearDown() override {
        system.reset();
        gBasePath = saved;
        RegisterDeviceClass("CMeterDummy", nullptr);
    }
    ScratchFolder folder;
    std::string saved;
    std::unique_ptr<CSystem> system;
};

TEST_F(DummyFiles, OneDummyMeterIsTheFiveLineFile) {
    // The first device added to an empty list gets the key Dev1.
    const std::string key =
        system->Devices().AddDevice(CDevices::CreateDeviceObject("CMeterDummy"));
    EXPECT_EQ(key, "Dev1");
    ASSERT_TRUE(system->SaveToFile("dummy.orv")) << system->ErrMsg();
    const std::string bytes = ReadWholeFile(folder.path + "/dummy.orv");
    // The file on disk must match the expected text byte for byte once that text is converted to
    // CP932.
    EXPECT_EQ(bytes, Utf8ToCp932(kFiveLines));
    // ダ in Shift_JIS, to be sure of the code page on disk.
    EXPECT_NE(bytes.find("\x83\x5F"), std::string::npos);
}

TEST_F(DummyFiles, ANewNameSurvivesSavingAndLoading) {
    auto meter = CDevices::CreateDeviceObject("CMeterDummy");
    system->Devices().AddDevice(meter);
    // The name holds characters outside ASCII that must survive the conversion to CP932 and back.
    meter->SetName("基準なし～①");
    EXPECT_TRUE(meter->IsDirty());
    ASSERT_TRUE(system->SaveToFile("renamed.orv")) << system->ErrMsg();
    // Saving clears the device's changed mark.
    EXPECT_FALSE(meter->IsDirty());

    // Loading rebuilds the device list: the object under Dev1 is a new one carrying the saved
    // name, and neither it nor the system is marked changed.
    ASSERT_TRUE(system->LoadFromFile("renamed.orv")) << system->ErrMsg();
    auto loaded = system->Devices().GetDevice("Dev1");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, meter);
    EXPECT_EQ(loaded->Name(), "基準なし～①");
    EXPECT_FALSE(loaded->IsDirty());
    EXPECT_FALSE(system->IsDirty());
}

TEST(CMeterDummy, ReadsItsTwoKeysSkipsOthersAndNeedsItsEnd) {
    CMeterDummy meter;
    // Unknown records such as Extra are skipped, and the record after the end marker is left
    // unread in the reader.
    RecordReader in(
        "\"DeviceKey\",\"Dev4\"\r\n\"Extra\",12\r\n\"DeviceName\",\"M\"\r\n\"[DeviceEnd]\",\"\"\r\n"
        "\"After\",1\r\n");
    ASSERT_TRUE(meter.LoadFromFile(in)) << meter.ErrMsg();
    EXPECT_EQ(meter.Key(), "Dev4");
    EXPECT_EQ(meter.Name(), "M");
    std::string key;
    Field value;
    ASSERT_TRUE(in.ReadPair(key, value));
    EXPECT_EQ(key, "After");  // stops right after its end record

    CMeterDummy cut;
    // Without its end record the load fails, and the message begins with the method's prefix and
    // code 62.
    RecordReader truncated("\"DeviceKey\",\"Dev1\"\r\n\"DeviceName\",\"M\"\r\n");
    EXPECT_FALSE(cut.LoadFromFile(truncated));
    EXPECT_EQ(cut.ErrMsg().rfind("[CMeterDummy_LoadFromFile] 62:", 0), 0u) << cut.ErrMsg();
}

TEST(CMeterDummy, FixedAnswersAndConnection) {
    CMeterDummy meter;
    IDevice& device = meter;
    IMeter* asMeter = As<IMeter>(&device);
    ASSERT_NE(asMeter, nullptr);
    EXPECT_EQ(device.ClassName(), "CMeterDummy");
    EXPECT_EQ(device.Name(), "ダミー計測器");
    EXPECT_EQ(device.DeviceType(), 1);
    // The dummy has no port: the port number stays 0 whatever is set, the port texts are empty,
    // and it is testable anyway.
    EXPECT_EQ(device.ConnectType(), 2);
    EXPECT_FALSE(device.HaveDetailSetting());
    EXPECT_FALSE(device.HaveRemoteMode());
    EXPECT_TRUE(device.IsTestable());
    EXPECT_EQ(device.GetPortNumber(), 0);
    device.SetPortNumber(3);
    EXPECT_EQ(device.GetPortNumber(), 0);
    EXPECT_EQ(device.ConnectPort(), "");
    EXPECT_EQ(device.ConnectInfo(), "");
    EXPECT_EQ(device.SendCommand("X"), "");
    EXPECT_EQ(device.CreateDetailForm(), nullptr);
    EXPECT_EQ(As<IStageController>(&device), nullptr);
    EXPECT_EQ(As<IRS232CDevice>(&device), nullptr);
    EXPECT_EQ(asMeter->DataCount(), 1);
    EXPECT_EQ(asMeter->HoleValue(), -1E+308);
    // Asking for the fixed answers leaves the device unchanged.
    EXPECT_EQ(asMeter->GetData(), "");
    EXPECT_FALSE(device.IsDirty());

    EXPECT_FALSE(asMeter->Enabled());
    // ConnectTest leaves message as it was and only turns Enabled on; Disconnect turns it off
    // again, and no error text is left behind.
    std::string message = "untouched";
    EXPECT_TRUE(device.ConnectTest(message));
    EXPECT_EQ(message, "untouched");
    EXPECT_TRUE(asMeter->Enabled());
    device.CheckConnection();
    EXPECT_TRUE(device.Enabled());
    EXPECT_TRUE(device.Disconnect());
    EXPECT_FALSE(device.Enabled());
    EXPECT_EQ(device.ErrMsg(), "");
}

TEST(CMeterDummy, AsAnInstructionTargetItIsAxisZeroThatDoesNothing) {
    CMeterDummy meter;
    meter.SetKey("Dev3");
    meter.SetName("空");
    // The dummy acts as its own single axis: key 0, an ID made of the device key plus "->0", the
    // device's name, and commands that return empty and count as finished at once.
    IAxisExcel* target = As<IAxisExcel>(static_cast<IDevice*>(&meter));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Parent(), &meter);
    EXPECT_EQ(target->Key(), 0);
    EXPECT_EQ(target->AxisID(), "Dev3->0");
    EXPECT_EQ(target->Name(), "空");
    EXPECT_EQ(target->Unit(), "");
    EXPECT_FALSE(target->HaveResult());
    EXPECT_EQ(target->GetPosition(), 0);
    EXPECT_EQ(target->GetPositionByUnit(), 0);
    EXPECT_EQ(target->GetSpeedLevel(), 0);
    EXPECT_TRUE(IsEmpty(target->DoCommand(std::string("W1"), nullptr)));
    EXPECT_TRUE(target->CommandRun());
    EXPECT_TRUE(target->CommandIsFinshed());
}

}  // namespace
