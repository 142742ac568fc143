/*
 * Tests the CDevices registry using echo devices from RegistryFakes, which append every call they
 * get to a shared Bench log, so a test can check the order of side effects. SetUp registers the
 * fake classes against the bench and TearDown removes them. The tests pin key numbering, 1-based
 * positional lookup, the knock-on effects of a deletion, filtered collections, parsing of
 * "DevN->k" axis identifiers, the class-name factories, and dirty tracking across save and load.
 */
#include <gtest/gtest.h>

#include "CDevices.h"
#include "CStagesList.h"
#include "RegistryFakes.h"

using namespace orv;
using namespace orv::test;

namespace {

class CDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterFakes(&bench); }
    void TearDown() override { UnregisterFakes(); }

    // Defaults to a meter of class CMeterRS. The pointer comes back so a test can change the
    // device after it is registered.
    std::shared_ptr<EchoDevice> AddEcho(int32_t type = kDeviceTypeMeter,
                                        const std::string& cls = "CMeterRS") {
        auto d = std::make_shared<EchoDevice>(cls, type, &bench);
        devices.AddDevice(d);
        return d;
    }

    Bench bench;
    CDevices devices;
};

// Walks a collection returned by the getters; the overload below walks the registry itself in
// registration order.
std::vector<std::string> KeysOf(const DeviceList& list) {
    std::vector<std::string> keys;
    for (const auto& d : list)
        keys.push_back(d->Key());
    return keys;
}

std::vector<std::string> KeysOf(const CDevices& devices) {
    std::vector<std::string> keys;
    for (const auto& d : devices)
        keys.push_back(d->Key());
    return keys;
}

// After Dev2 is deleted, the next device gets "Dev2", the lowest free number, not Dev4. It is
// appended at the end, so order and numbering can differ: Dev3, Dev2, Dev1. GetDevice(1) is then
// Dev3. A null device gets "" and is not counted.
TEST_F(CDevicesTest, KeysReuseTheLowestFreeNumber) {
    AddEcho();
    AddEcho();
    AddEcho();
    EXPECT_TRUE(devices.IsDirty());
    ASSERT_TRUE(devices.DeleteDevice("Dev2"));
    EXPECT_EQ(devices.AddDevice(std::make_shared<EchoDevice>("CMeterRS", 1, &bench)), "Dev2");
    // Deleting by position: the first is Dev1.
    ASSERT_TRUE(devices.DeleteDevice(1));
    EXPECT_EQ(devices.AddDevice(std::make_shared<EchoDevice>("CMeterRS", 1, &bench)), "Dev1");
    // Registration order stays, keys and positions agree.
    EXPECT_EQ(KeysOf(devices), (std::vector<std::string>{"Dev3", "Dev2", "Dev1"}));
    EXPECT_EQ(devices.GetDevice(2)->Key(), "Dev2");
    EXPECT_EQ(devices.GetDevice("Dev3"), devices.GetDevice(1));
    EXPECT_EQ(devices.AddDevice(nullptr), "");
    EXPECT_EQ(devices.Count(), 3);
}

// Position 0 gives nothing as well, since positions start at 1.
TEST_F(CDevicesTest, EmptyRegistryIsNeitherReadyNorTestedAndLookupsGiveNothing) {
    EXPECT_FALSE(devices.IsReady());
    EXPECT_FALSE(devices.ConnectTestAllDevices());
    EXPECT_EQ(devices.GetDevice(1), nullptr);
    EXPECT_EQ(devices.GetDevice(0), nullptr);
    EXPECT_EQ(devices.GetDevice("Dev1"), nullptr);
    EXPECT_FALSE(devices.DeleteDevice(1));
    EXPECT_FALSE(devices.DeleteDevice("Dev1"));
    EXPECT_EQ(devices.GetStagesListObject(nullptr), nullptr);
    EXPECT_FALSE(devices.IsDirty());
}

// A failure on Dev1 does not stop the tests of Dev2 and Dev3. IsReady stays false until one full
// pass succeeds.
TEST_F(CDevicesTest, ConnectTestGoesOnPastAFailure) {
    auto first = AddEcho();
    AddEcho();
    AddEcho();
    first->connectOk = false;
    EXPECT_FALSE(devices.ConnectTestAllDevices());
    EXPECT_EQ(bench.log, (std::vector<std::string>{"ConnectTest Dev1", "ConnectTest Dev2",
                                                   "ConnectTest Dev3"}));
    EXPECT_FALSE(devices.IsReady());
    EXPECT_FALSE(first->Enabled());
    EXPECT_TRUE(devices.GetDevice(3)->Enabled());
    first->connectOk = true;
    EXPECT_TRUE(devices.ConnectTestAllDevices());
    EXPECT_TRUE(devices.IsReady());
}

// The plan comes from a provider lambda. A deletion first tells the plan, then disconnects the
// device and clears its child, then rechecks every remaining device.
TEST_F(CDevicesTest, DeleteTellsThePlanDisconnectsAndRechecksTheOthers) {
    FakePlan plan("CPlanXY", &bench);
    devices.SetPlanProvider([&] { return &plan; });
    AddEcho();
    AddEcho();  // shares the serial port of Dev1
    AddEcho();
    ASSERT_TRUE(devices.ConnectTestAllDevices());
    bench.log.clear();

    ASSERT_TRUE(devices.DeleteDevice(2));  // by position: the plan gets the key
    EXPECT_EQ(bench.log, (std::vector<std::string>{"ClearDeviceReference Dev2", "Disconnect Dev2",
                                                   "ClearChildObject Dev2", "CheckConnection Dev1",
                                                   "CheckConnection Dev3"}));
    // The port they shared was closed with Dev2.
    EXPECT_FALSE(devices.GetDevice("Dev1")->Enabled());
    EXPECT_FALSE(devices.GetDevice("Dev3")->Enabled());
    // The deletion marks both the plan and the registry as changed.
    EXPECT_TRUE(plan.IsDirty());
    EXPECT_TRUE(devices.IsDirty());

    bench.log.clear();
    ASSERT_TRUE(devices.DeleteDevice("Dev3"));
    EXPECT_EQ(bench.log.front(), "ClearDeviceReference Dev3");
    EXPECT_EQ(KeysOf(devices), (std::vector<std::string>{"Dev1"}));
}

// Type 0 means every device; type 7 matches none. Only Dev2 and Dev4 passed ConnectTest, so only
// they count as enabled. The two EchoControllers form the ST collection and the EchoMeter forms
// the MT one.
TEST_F(CDevicesTest, CollectionsFilterByTypeEnabledAndTriggerAbility) {
    auto pv520 = std::make_shared<EchoController>("CPV520", &bench);
    auto pv320 = std::make_shared<EchoController>("CPVU32", &bench);
    auto av880 = std::make_shared<EchoMeter>("CAV88", &bench);
    auto rs = std::make_shared<EchoDevice>("CMeterRS", kDeviceTypeMeter, &bench);
    auto pv120 = std::make_shared<EchoDevice>("CPV120", kDeviceTypeController, &bench);
    for (auto d : std::vector<std::shared_ptr<IDevice>>{pv520, av880, rs, pv320, pv120})
        devices.AddDevice(d);
    std::string msg;
    av880->ConnectTest(msg);
    pv320->ConnectTest(msg);

    using Keys = std::vector<std::string>;
    EXPECT_EQ(KeysOf(devices.GetDevicesCollection(0)),
              (Keys{"Dev1", "Dev2", "Dev3", "Dev4", "Dev5"}));
    EXPECT_EQ(KeysOf(devices.GetDevicesCollection(kDeviceTypeMeter)), (Keys{"Dev2", "Dev3"}));
    EXPECT_EQ(KeysOf(devices.GetDevicesCollection(kDeviceTypeController)),
              (Keys{"Dev1", "Dev4", "Dev5"}));
    EXPECT_EQ(KeysOf(devices.GetDevicesCollection(7)), Keys{});
    EXPECT_EQ(KeysOf(devices.GetEnableDevicesCollection(0)), (Keys{"Dev2", "Dev4"}));
    EXPECT_EQ(KeysOf(devices.GetEnableDevicesCollection(kDeviceTypeMeter)), (Keys{"Dev2"}));
    EXPECT_EQ(KeysOf(devices.GetTriggerSTsCollection()), (Keys{"Dev1", "Dev4"}));
    EXPECT_EQ(KeysOf(devices.GetTriggerMTsCollection()), (Keys{"Dev2"}));
}

TEST_F(CDevicesTest, AxisIdentifiersResolveOnlyToExistingAxes) {
    auto controller = std::make_shared<EchoController>("CPV520", &bench);
    auto meter = std::make_shared<EchoMeter>("CAV88", &bench);
    auto plain = std::make_shared<EchoDevice>("CMeterRS", kDeviceTypeMeter, &bench);
    devices.AddDevice(controller);  // Dev1
    devices.AddDevice(meter);       // Dev2
    devices.AddDevice(plain);       // Dev3

    // Spaces around the number are accepted. A number outside 1..AxesCount, a non-number, an empty
    // or overlong number, an unknown device, a device without axes, or a missing arrow gives
    // nullptr.
    struct Case {
        const char* id;
        IAxis* axis;
    } axisCases[] = {
        {"Dev1->1", &controller->axis1},
        {"Dev1->2", &controller->axis2},
        {"Dev1-> 2 ", &controller->axis2},
        {"Dev1->3", nullptr},
        {"Dev1->0", nullptr},
        {"Dev1->-1", nullptr},
        {"Dev1->x", nullptr},
        {"Dev1->", nullptr},
        {"Dev1->99999999999", nullptr},
        {"Dev9->1", nullptr},
        {"Dev2->1", nullptr},
        {"Dev1", nullptr},
        {"", nullptr},
        {"->1", nullptr},
    };
    for (const auto& c : axisCases)
        EXPECT_EQ(devices.GetAxisObject(c.id), c.axis) << c.id;

    // Axis 0 addresses the device itself, but only when the device takes instructions, as the
    // meter does.
    struct ExcelCase {
        const char* id;
        IAxisExcel* target;
    } excelCases[] = {
        {"Dev2->0", meter->AxisExcel()},
        {"Dev1->1", controller->axis1.AxisExcel()},
        {"Dev1->2", controller->axis2.AxisExcel()},
        {"Dev1->3", nullptr},
        {"Dev1->0", nullptr},  // this controller takes no instructions itself
        {"Dev2->1", nullptr},
        {"Dev3->0", nullptr},  // a device without an instruction side
        {"Dev9->0", nullptr},
        {"Dev2", nullptr},
    };
    for (const auto& c : excelCases)
        EXPECT_EQ(devices.GetAxisExcelObject(c.id), c.target) << c.id;

    // The meter seen as an instruction target.
    IAxisExcel* target = devices.GetAxisExcelObject("Dev2->0");
    // The meter as a target reports key 0, zero positions, no unit, no result and a finished
    // command, and DoCommand returns Empty.
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Parent(), meter.get());
    EXPECT_EQ(target->AxisID(), "Dev2->0");
    EXPECT_EQ(target->Key(), 0);
    EXPECT_EQ(target->GetPosition(), 0);
    EXPECT_EQ(target->GetPositionByUnit(), 0);
    EXPECT_EQ(target->Unit(), "");
    EXPECT_FALSE(target->HaveResult());
    EXPECT_TRUE(target->CommandIsFinshed());
    EXPECT_TRUE(IsEmpty(target->DoCommand(std::string("X"), nullptr)));
}

// Each listed name builds an object of that class with an empty key, which AddDevice fills in.
// CPV120 and CMeterDummy have no factory from the fakes. Names must match exactly, including case
// and trailing spaces. Registering an unlisted name fails and adds no factory.
TEST_F(CDevicesTest, CreationOnlyByTheKnownClassNames) {
    for (const auto& cls : DeviceClassNames()) {
        auto d = CDevices::CreateDeviceObject(cls);
        if (cls == "CPV120" || cls == "CMeterDummy") {
            EXPECT_EQ(d, nullptr) << cls << " has no class registered here";
        } else {
            ASSERT_NE(d, nullptr) << cls;
            EXPECT_EQ(d->ClassName(), cls);
            EXPECT_EQ(d->Key(), "");
        }
    }
    for (const char* unknown : {"", "CFoo", "cpv520", "CPV520 "})
        EXPECT_EQ(CDevices::CreateDeviceObject(unknown), nullptr) << unknown;
    EXPECT_FALSE(RegisterDeviceClass("CFoo", [] { return std::shared_ptr<IDevice>(); }));
    EXPECT_FALSE(RegisterPlanClass("CPlanFoo", [] { return std::shared_ptr<IPlan>(); }));
    EXPECT_EQ(CDevices::CreateDeviceObject("CFoo"), nullptr);

    // The add-device list offers six kinds; the DV-660 is not among them.
    std::vector<std::string> combo{"old"};
    // The combo's old contents are replaced. List index 2 builds CPV520 and 3 builds CAV88;
    // indices outside the list give nullptr.
    CDevices::SetDeviceNameCombo(combo);
    EXPECT_EQ(combo, (std::vector<std::string>{
                         "ポジショナコントローラ PV-120", "ポジショナコントローラ PV-320",
                         "ポジショナコントローラ PV-520", "アナログコントローラ AV-880",
                         "汎用RS232C計測器", "ダミー計測器"}));
    EXPECT_EQ(CDevices::CreateDeviceObjectByListIndex(2)->ClassName(), "CPV520");
    EXPECT_EQ(CDevices::CreateDeviceObjectByListIndex(3)->ClassName(), "CAV88");
    EXPECT_EQ(CDevices::CreateDeviceObjectByListIndex(-1), nullptr);
    EXPECT_EQ(CDevices::CreateDeviceObjectByListIndex(6), nullptr);
}

// CTUSB16DIF shares the AV880 icon; a plan class or an empty name gives "".
TEST(CDevicesStatic, IconKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"CAV88", "AV880"},
        {"CTUSB16DIF", "AV880"},
        {"CPV120", "PV120"},
        {"CPV520", "PV520"},
        {"CPVU32", "PV320"},
        {"CMeterRS", "MeterRS"},
        {"CMeterDummy", "MeterDummy"},
        {"CPlanXY", ""},
        {"", ""},
    };
    for (const auto& [cls, icon] : cases)
        EXPECT_EQ(CDevices::GetDeviceIconKey(cls), icon) << cls;
}

// Saving clears the dirty flag, and touching any device sets it again. Each device is written as a
// quoted, CRLF-terminated [Device] block, and a [DevicesEnd] record closes the list.
TEST_F(CDevicesTest, DirtyFollowsDevicesAndIsClearedBySaving) {
    auto d = AddEcho();
    EXPECT_TRUE(devices.IsDirty());
    RecordWriter out;
    ASSERT_TRUE(devices.SaveToFile(out));
    EXPECT_FALSE(devices.IsDirty());
    d->Touch();
    EXPECT_TRUE(devices.IsDirty());
    EXPECT_EQ(out.Text(),
              "\"[Device]\",\"CMeterRS\"\r\n\"DeviceKey\",\"Dev1\"\r\n\"[DeviceEnd]\",\"\"\r\n"
              "\"[DevicesEnd]\",\"\"\r\n");
}

// A repeated key and a missing key each make the load fail, and the test pins the text its error
// message starts with or contains.
TEST_F(CDevicesTest, LoadingRefusesRepeatedOrMissingKeys) {
    const char* dup =
        "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev1\"\r\n\"[DeviceEnd]\",\"\"\r\n"
        "\"[Device]\",\"CAV88\"\r\n\"DeviceKey\",\"Dev1\"\r\n\"[DeviceEnd]\",\"\"\r\n";
    RecordReader in(dup);
    EXPECT_FALSE(devices.LoadFromFile(in));
    EXPECT_EQ(devices.ErrMsg().rfind("[CDevices_LoadFromFile] 457:", 0), 0u) << devices.ErrMsg();

    CDevices other;
    RecordReader noKey("\"[Device]\",\"CAV88\"\r\n\"[DeviceEnd]\",\"\"\r\n");
    EXPECT_FALSE(other.LoadFromFile(noKey));
    EXPECT_NE(other.ErrMsg().find("93:"), std::string::npos) << other.ErrMsg();
}

// The catalogue is chosen by the device's class name. A null device, or a class with no list of
// its own such as CPVU32, gets the first list added.
TEST_F(CDevicesTest, StageCatalogueByClassElseTheFirst) {
    auto pv120List = std::make_shared<CStagesList>();
    auto pv520List = std::make_shared<CStagesList>();
    devices.AddStagesList("CPV120", pv120List);
    devices.AddStagesList("CPV520", pv520List);
    EchoController pv520("CPV520", &bench), pv320("CPVU32", &bench);
    EXPECT_EQ(devices.GetStagesListObject(nullptr), pv120List.get());
    EXPECT_EQ(devices.GetStagesListObject(&pv520), pv520List.get());
    EXPECT_EQ(devices.GetStagesListObject(&pv320), pv120List.get());
}

}  // namespace
