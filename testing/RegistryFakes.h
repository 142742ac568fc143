/*
 * RegisterFakes installs factories in the class registry, and each factory captures a Bench, so
 * every object the registry later creates shares it; the Bench must outlive them all. EchoDevice
 * and EchoMeter stand for devices, and EchoController adds two StubAxis members, each with a
 * StubAxisExcel, to EchoDevice. FakePlan stands for plans. All of them hold their block's records
 * in an EchoRecords and write them back after any leading key. UnregisterFakes registers a null
 * factory under every name the registry lists.
 */
#pragma once
// Stand-ins for device and plan classes in tests of the registry and the
// system object. They keep the records of their block as read and write them
// back unchanged, so a file passes through them byte for byte; they share a
// Bench that records what was done to them and plays one serial port that
// several devices may use.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClassTable.h"
#include "DeviceBase.h"
#include "Forms.h"
#include "IPlan.h"
#include "NullStage.h"
#include "Record.h"

namespace orv::test {

// Objects keep a raw pointer to it, so one Bench is made per test and kept alive while they exist.
struct Bench {
    // Each entry is the action, a space and the object's key at that moment.
    std::vector<std::string> log;  // "ConnectTest Dev1", "Disconnect Dev2", ...
    // A single flag for every device: any successful ConnectTest opens it, and any Disconnect
    // closes it, so one device disconnecting makes CheckConnection on another disable that one.
    bool portOpen = false;
};

// Records of one block, kept as read.
class EchoRecords {
  public:
    // Reads up to endKey; "DeviceKey" goes to key, "COMPortNo" must be a number.
    void Read(RecordReader& in, const std::string& endKey, bool endRequired, std::string* key) {
        // Cleared first, so reading again replaces the records rather than adding to them.
        records_.clear();
        ReadRecordsUntil(in, endKey, endRequired, [&](const std::string& k, const Field& v) {
            // The key is taken out only when key is given, so plans (which pass nullptr) keep any
            // DeviceKey among their records.
            if (key && k == "DeviceKey") {
                *key = v.AsString();
                return;
            }
            // The conversion's result is discarded; the record is still kept as its variant.
            if (k == "COMPortNo") (void)v.AsInt32();
            records_.emplace_back(k, v.AsVariant());
        });
    }
    // Writes the records in read order; the end marker is left to the caller.
    void Write(RecordWriter& out) const {
        for (const auto& [k, v] : records_)
            out.Write(k, v);
    }
    std::vector<std::pair<std::string, Variant>> records_;
};

class EchoDevice : public DeviceBase {
  public:
    EchoDevice(std::string className, int32_t type, Bench* bench)
        : DeviceBase(std::move(className), "Echo"), type_(type), bench_(bench) {}

    // False makes ConnectTest fail, disable the device and leave the shared port as it was.
    bool connectOk = true;
    EchoRecords records;

    // Lets a test make the device dirty without loading or saving.
    void Touch() { MarkDirty(); }
    int32_t DeviceType() const override { return type_; }
    int32_t ConnectType() const override { return kConnectSerial; }
    int32_t GetPortNumber() const override { return 1; }
    void SetPortNumber(int32_t) override {}
    std::string ConnectPort() const override { return "COM1"; }
    std::string ConnectInfo() const override { return {}; }
    bool IsTestable() const override { return true; }
    bool HaveDetailSetting() const override { return false; }
    bool HaveRemoteMode() const override { return false; }
    bool ConnectTest(std::string&) override {
        Log("ConnectTest");
        if (!connectOk) {
            SetErrMsg("no answer");
            SetEnabled(false);
            return false;
        }
        // Opens the shared port before enabling, so CheckConnection on any device then keeps it
        // enabled.
        bench_->portOpen = true;
        SetEnabled(true);
        return true;
    }
    // Always succeeds, and closes the port for every device on the bench.
    bool Disconnect() override {
        Log("Disconnect");
        bench_->portOpen = false;
        SetEnabled(false);
        return true;
    }
    // Only ever disables; a closed port does not reopen here.
    void CheckConnection() override {
        Log("CheckConnection");
        if (!bench_->portOpen) SetEnabled(false);
    }
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override { return nullptr; }
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    // The block must end with "[DeviceEnd]"; the key read sets the device's key, and dirty is
    // cleared last, so a loaded device starts clean.
    bool LoadFromFile(RecordReader& in) override {
        return Guard("LoadFromFile", [&] {
            std::string key;
            records.Read(in, "[DeviceEnd]", true, &key);
            SetKey(key);
            MarkDirty(false);
        });
    }
    // DeviceKey is written first, so a block reads back unchanged only if its DeviceKey was its
    // first record.
    bool SaveToFile(RecordWriter& out) override {
        return Guard("SaveToFile", [&] {
            out.Write("DeviceKey", Key());
            records.Write(out);
            out.Write("[DeviceEnd]", std::string());
            MarkDirty(false);
        });
    }
    void ClearChildObject() override { Log("ClearChildObject"); }

  protected:
    // Uses Key() at the time of the call.
    void Log(const std::string& what) { bench_->log.push_back(what + " " + Key()); }

  private:
    int32_t type_;
    Bench* bench_;
};

// Unlike EchoDevice, it logs neither connecting nor disconnecting, never touches the shared port,
// and does not clear dirty after loading.
class EchoMeter : public MeterBase {
  public:
    EchoMeter(std::string className, Bench* bench)
        : MeterBase(std::move(className), "Meter"), bench_(bench) {}
    EchoRecords records;

    int32_t ConnectType() const override { return kConnectUsb; }
    int32_t GetPortNumber() const override { return 0; }
    void SetPortNumber(int32_t) override {}
    std::string ConnectPort() const override { return "USB_ID: 0"; }
    std::string ConnectInfo() const override { return {}; }
    bool IsTestable() const override { return true; }
    bool HaveDetailSetting() const override { return false; }
    bool HaveRemoteMode() const override { return false; }
    // Always succeeds and enables the meter.
    bool ConnectTest(std::string&) override {
        SetEnabled(true);
        return true;
    }
    bool Disconnect() override {
        SetEnabled(false);
        return true;
    }
    void CheckConnection() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override { return nullptr; }
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    bool LoadFromFile(RecordReader& in) override {
        return Guard("LoadFromFile", [&] {
            std::string key;
            records.Read(in, "[DeviceEnd]", true, &key);
            SetKey(key);
        });
    }
    // Same layout as EchoDevice: DeviceKey, the kept records, then "[DeviceEnd]".
    bool SaveToFile(RecordWriter& out) override {
        return Guard("SaveToFile", [&] {
            out.Write("DeviceKey", Key());
            records.Write(out);
            out.Write("[DeviceEnd]", std::string());
        });
    }
    // Writes to the bench log directly, in the same "<action> <key>" form as EchoDevice.
    void ClearChildObject() override { bench_->log.push_back("ClearChildObject " + Key()); }
    int32_t DataCount() const override { return 1; }
    double HoleValue() const override { return -1E+308; }
    void Prepare() override {}
    void Terminate() override {}
    std::string GetData() override { return {}; }

  private:
    Bench* bench_;
};

class EchoController;
class StubAxis;

// The spreadsheet-instruction side of a StubAxis.
class StubAxisExcel : public IAxisExcel {
  public:
    // Answers with fixed values; only its parent, key and ID come from the axis it belongs to.
    explicit StubAxisExcel(StubAxis* axis) : axis_(axis) {}
    IDevice* Parent() const override;
    int32_t Key() const override;
    std::string AxisID() const override;
    std::string Name() const override { return "excel"; }
    std::string Unit() const override { return "mm"; }
    bool HaveResult() const override { return true; }
    int32_t GetSpeedLevel() override { return 0; }
    bool SetSpeedLevel(int32_t) override { return true; }
    int32_t GetPosition() override { return 0; }
    double GetPositionByUnit() override { return 0; }
    bool MoveA(int32_t) override { return true; }
    // Returns an Empty variant whatever the command.
    Variant DoCommand(const Variant&, IPlanServices*) override { return Empty{}; }
    void CommandClear() override {}
    void CommandAdd(const Variant&) override {}
    void CommandPerse() override {}
    bool CommandRun() override { return true; }
    bool CommandIsFinshed() override { return true; }

  private:
    StubAxis* axis_;
};

// An axis that answers only what the registry asks.
class StubAxis : public NullAxis {
  public:
    // parent must outlive the axis; number is 1 or 2.
    StubAxis(EchoController* parent, int32_t number) : parent_(parent), number_(number) {}

    // Hands out its own member, which lives as long as the axis.
    IAxisExcel* AxisExcel() override { return &excel_; }
    IStageController* Parent() const override;
    int32_t Key() const override { return number_; }
    std::string AxisID() const override;
    // Number 1 is "X軸", and any other number is "Y軸".
    std::string Name() const override { return number_ == 1 ? "X軸" : "Y軸"; }
    double StepPerPulse() const override { return 1; }
    void SetStepPerPulse(double) override {}
    std::string Unit() const override { return "mm"; }
    void SetUnit(const std::string&) override {}
    std::string ErrMsg() const override { return {}; }

  private:
    EchoController* parent_;
    int32_t number_;
    StubAxisExcel excel_{this};
};

class EchoController : public EchoDevice, public NullStageController {
  public:
    EchoController(std::string className, Bench* bench)
        : EchoDevice(std::move(className), kDeviceTypeController, bench) {}
    // Each axis and its excel side hold the address of their owner, so they stay valid only while
    // this controller is not copied.
    StubAxis axis1{this, 1}, axis2{this, 2};

    // These three forward to EchoDevice, so the controller side reports the same key, state and
    // error text as the device side.
    std::string Key() const override { return EchoDevice::Key(); }
    bool Enabled() const override { return EchoDevice::Enabled(); }
    std::string ErrMsg() const override { return EchoDevice::ErrMsg(); }
    int32_t AxesCount() const override { return 2; }
    // One-based: only 1 and 2 give an axis.
    IAxis* Axes(int32_t i) override { return i == 1 ? &axis1 : i == 2 ? &axis2 : nullptr; }
    bool TriggerOut() override { return true; }
    bool SetTrigger(bool, int32_t, int32_t, int32_t) override { return true; }
};

inline IStageController* StubAxis::Parent() const {
    return parent_;
}
inline std::string StubAxis::AxisID() const {
    // The controller key, "->" and the number, e.g. "PV1->2".
    return parent_->Key() + "->" + std::to_string(number_);
}
inline IDevice* StubAxisExcel::Parent() const {
    // Converts the owning controller to its device side with As.
    return As<IDevice>(axis_->Parent());
}
inline int32_t StubAxisExcel::Key() const {
    return axis_->Key();
}
inline std::string StubAxisExcel::AxisID() const {
    return axis_->AxisID();
}

// A plan window that only remembers what it was handed.
class RecordingForm : public IForm {
  public:
    void Show(bool) override {}
    void SetObject(IObject* obj) override { object = obj; }
    IObject* object = nullptr;
};

class FakePlan : public IPlan {
  public:
    explicit FakePlan(std::string className, Bench* bench)
        : className_(std::move(className)), bench_(bench) {}
    EchoRecords records;
    // Set by ClearDeviceReference, cleared by SaveToFile; loading leaves it as it was.
    bool dirty = false;
    // When false, the block is still read, and then the load reports failure.
    bool loadOk = true;

    std::string ClassName() const override { return className_; }
    std::string Name() const override { return "plan"; }
    std::string PlanInfo() override { return {}; }
    bool IsDirty() const override { return dirty; }
    std::unique_ptr<IForm> CreatePlanForm() override { return std::make_unique<RecordingForm>(); }
    int32_t MetersCount() const override { return 0; }
    IMeter* Meters(const Variant&) override { return nullptr; }
    int32_t AxesCount() const override { return 0; }
    IAxis* Axes(const Variant&) override { return nullptr; }
    void ClearDeviceReference(const std::string& key) override {
        bench_->log.push_back("ClearDeviceReference " + key);
        dirty = true;
    }
    bool LoadFromFile(RecordReader& in) override {
        try {
            // "[PlanEnd]" is not required here, unlike the devices' end marker.
            records.Read(in, "[PlanEnd]", false, nullptr);
        } catch (const std::exception& e) {
            err_ = ErrTag(className_, "LoadFromFile", e);
            return false;
        }
        // Set only after a read without error, with code 5.
        if (!loadOk) err_ = ErrTag(className_, "LoadFromFile", 5, "refused");
        return loadOk;
    }
    // Always succeeds and writes the end marker after the kept records.
    bool SaveToFile(RecordWriter& out) override {
        records.Write(out);
        out.Write("[PlanEnd]", std::string());
        dirty = false;
        return true;
    }
    std::string ErrMsg() const override { return err_; }

  private:
    std::string className_;
    Bench* bench_;
    std::string err_;
};

// Registers the stand-ins under real class names: "CPV520" and "CPVU32"
// controllers, "CMeterRS" a serial meter-type device, "CAV88" and "CTUSB16DIF"
// meters, "CPlanXY" and "CPlanExcel" plans. Every object shares bench.
inline void RegisterFakes(Bench* bench) {
    // cls points at a string literal, so the captured pointer stays valid for as long as the
    // factory exists.
    for (const char* cls : {"CPV520", "CPVU32"})
        RegisterDeviceClass(cls,
                            [bench, cls] { return std::make_shared<EchoController>(cls, bench); });
    // Built as an EchoDevice of meter type, not an EchoMeter, so it logs its connect and
    // disconnect calls and uses the shared port.
    RegisterDeviceClass("CMeterRS", [bench] {
        return std::make_shared<EchoDevice>("CMeterRS", kDeviceTypeMeter, bench);
    });
    for (const char* cls : {"CAV88", "CTUSB16DIF"})
        RegisterDeviceClass(cls, [bench, cls] { return std::make_shared<EchoMeter>(cls, bench); });
    for (const char* cls : {"CPlanXY", "CPlanExcel"})
        RegisterPlanClass(cls, [bench, cls] { return std::make_shared<FakePlan>(cls, bench); });
}

// A null factory is registered under every name DeviceClassNames and PlanClassNames return.
inline void UnregisterFakes() {
    for (const auto& cls : DeviceClassNames())
        RegisterDeviceClass(cls, nullptr);
    for (const auto& cls : PlanClassNames())
        RegisterPlanClass(cls, nullptr);
}

}  // namespace orv::test
