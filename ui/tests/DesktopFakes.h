/*
 * Supplies device, axis, plan and form classes for main-window tests, all tied to one shared
 * FakeWorld: tests set its failing set and form switches, then read shownForms.
 * RegisterFakeClasses gives RegisterDeviceClass and RegisterPlanClass one factory per class name
 * that builds these types. Each FakeController owns two FakeAxis objects. These record every drive
 * call in calls and keep position and settings in public fields a test can set directly. FakeWorld
 * is a function-local static, so its contents carry over between tests unless a test puts them
 * back.
 */
#pragma once
// Stand-ins for the device and plan classes behind the main window: every
// device kind of the add list, a plan per plan class, and windows that only
// record that they were shown. Connection tests succeed unless the class is
// named in FakeWorld::failing.
#include <QApplication>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ClassTable.h"
#include "DeviceBase.h"
#include "Forms.h"
#include "IPlan.h"
#include "NullStage.h"
#include "Record.h"
#include "TestApp.h"
#include "UiServices.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace orv::test {

// The one application object of the test program.
inline QApplication& TestApp() {
    // This lets code in orv::test call test::TestApp() for the same object.
    return orv::ui::TestApp();
}

struct FakeWorld {
    std::set<std::string> failing;        // classes whose connection test fails
    // Entries are the form's label plus " modal" or " modeless".
    std::vector<std::string> shownForms;  // "Detail CPV520 modal", "Plan CPlanXY modeless"
    // When detailForms is false, CreateDetailForm returns nullptr for controllers and meters
    // alike. planForms does the same for plans, and widgetPlanForms is consulted only while
    // planForms is true.
    bool detailForms = true;              // CreateDetailForm gives a window
    bool planForms = true;
    bool widgetPlanForms = false;  // plan windows that are widgets (WidgetForm)
};
// Created on first call and shared by every test. Nothing here clears it, so a test that changes
// it must restore it.
inline FakeWorld& World() {
    static FakeWorld w;
    return w;
}

class RecordingForm : public IForm {
  public:
    explicit RecordingForm(std::string what) : what_(std::move(what)) {}
    // Show only records. For example, RecordingForm("Detail CPV520").Show(true) appends "Detail
    // CPV520 modal".
    void Show(bool modal) override {
        World().shownForms.push_back(what_ + (modal ? " modal" : " modeless"));
    }

  private:
    std::string what_;
};

// A plan window that is a real widget and, like a careless window, does not
// bring the main window back itself.
class WidgetForm : public QWidget, public IForm {
  public:
    // The modal flag only changes the recorded text. The widget itself is opened with plain
    // show().
    void Show(bool modal) override {
        World().shownForms.push_back(modal ? "Widget modal" : "Widget modeless");
        show();
    }
};

// FakeAxis stores a FakeController pointer. Its Parent, AxisID and SetStageID need the complete
// class, so they are defined after it.
class FakeController;

class FakeAxis : public NullAxis {
  public:
    // parent_ is not owned. key_ is 1 or 2 as built by FakeController.
    FakeAxis(FakeController* parent, int32_t key) : parent_(parent), key_(key) {}
    IStageController* Parent() const override;
    int32_t Key() const override { return key_; }
    std::string AxisID() const override;
    // Key 1 gets one name, and any other key gets the other.
    std::string Name() const override { return key_ == 1 ? "X軸" : "Y軸"; }
    std::string StageID() const override { return stageId; }
    void SetStageID(const std::string& id) override;
    bool ReverseOrigin() const override { return reverse; }
    void SetReverseOrigin(bool on) override { reverse = on; }
    double StepPerPulse() const override { return spp; }
    void SetStepPerPulse(double v) override { spp = v; }
    std::string Unit() const override { return unit; }
    void SetUnit(const std::string& u) override { unit = u; }
    double BlockMoveSize() const override { return block; }
    void SetBlockMoveSize(double p) override { block = p; }
    // busy is set only by MoveStart and cleared only by DriveStop. The other moves leave it alone.
    bool IsBusy() override { return busy; }
    // Every level is accepted and stored, so tests read level to see which speed was requested.
    bool SetSpeedLevel(int32_t l) override {
        level = l;
        return true;
    }
    int32_t GetSpeedLevel() override { return level; }
    int32_t GetPosition() override { return position; }
    // Pulses times step: -1234 × 0.001 gives -1.234.
    double GetPositionByUnit() override { return position * spp; }
    bool ResetPosition() override {
        calls.push_back("ResetPosition");
        position = 0;
        return true;
    }
    // MoveStart marks the axis busy but leaves position unchanged. Tests move the axis by writing
    // position themselves.
    bool MoveStart(const std::string& forB) override {
        calls.push_back("MoveStart " + forB);
        busy = true;
        return true;
    }
    // Move changes position without recording a call.
    bool Move(int32_t size) override {
        position += size;
        return true;
    }
    bool MoveA(int32_t p) override {
        calls.push_back("MoveA " + std::to_string(p));
        position = p;
        return true;
    }
    bool MoveBlock(const std::string& forB) override {
        calls.push_back("MoveBlock " + forB);
        // "+" adds block and any other text subtracts it, truncated to int. With block 2 and "-",
        // position 0 becomes -2.
        position += (forB == "+" ? 1 : -1) * static_cast<int32_t>(block);
        return true;
    }
    bool DriveStop(bool) override {
        calls.push_back("DriveStop");
        busy = false;
        return true;
    }
    bool ReturnH() override {
        calls.push_back("ReturnH");
        position = 0;
        return true;
    }
    std::string ErrMsg() const override { return {}; }

    // With spp 0.001 and block 1000, the block size reads as 1 in the unit mm.
    std::string stageId, unit = "mm";
    bool reverse = false, busy = false;
    double spp = 0.001, block = 1000;
    int32_t level = 0, position = 0;
    std::vector<std::string> calls;

  private:
    FakeController* parent_;
    int32_t key_;
};

// Key, Enabled and ErrMsg are routed to DeviceBase, so calls through either base read the same
// state.
class FakeController : public DeviceBase, public NullStageController {
  public:
    FakeController(const std::string& className, const std::string& name)
        : DeviceBase(className, name) {}

    std::string Key() const override { return DeviceBase::Key(); }
    bool Enabled() const override { return DeviceBase::Enabled(); }
    std::string ErrMsg() const override { return DeviceBase::ErrMsg(); }
    // Touch lets FakeAxis::SetStageID mark the controller changed.
    void Touch() { MarkDirty(); }

    // IDevice
    int32_t DeviceType() const override { return kDeviceTypeController; }
    // Only "CPVU32" is USB. ConnectPort picks its text the same way.
    int32_t ConnectType() const override {
        return ClassName() == "CPVU32" ? kConnectUsb : kConnectSerial;
    }
    int32_t GetPortNumber() const override { return 1; }
    void SetPortNumber(int32_t) override {}
    std::string ConnectPort() const override {
        return ClassName() == "CPVU32" ? "USB_ID: 0" : "COM1";
    }
    std::string ConnectInfo() const override { return {}; }
    bool IsTestable() const override { return true; }
    bool HaveDetailSetting() const override { return true; }
    bool HaveRemoteMode() const override { return true; }
    // The result depends only on World().failing. For example, with failing = {"CPV520"}, a CPV520
    // returns false, becomes disabled, and gets an ErrMsg starting "[CPV520_ConnectTest]".
    // Otherwise it is enabled and ErrMsg is empty.
    bool ConnectTest(std::string&) override {
        Ui().DoEvents();  // as a real controller does while it waits for answers
        const bool ok = !World().failing.count(ClassName());
        SetEnabled(ok);
        SetErrMsg(ok ? "" : "[" + ClassName() + "_ConnectTest] 応答がありません");
        return ok;
    }
    // Always succeeds, and leaves the device disabled.
    bool Disconnect() override {
        SetEnabled(false);
        return true;
    }
    void CheckConnection() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override {
        if (!World().detailForms) return nullptr;
        return std::make_unique<RecordingForm>("Detail " + ClassName());
    }
    std::unique_ptr<IForm> CreateRemoteForm() override {
        return std::make_unique<RecordingForm>("Remote " + ClassName());
    }
    // Records up to "[DeviceEnd]" are read. Only DeviceKey, DeviceName, StageID1 and StageID2 are
    // applied, and others are ignored. The object is then marked unchanged, and the result is
    // whatever Guard returns.
    bool LoadFromFile(RecordReader& in) override {
        return Guard("LoadFromFile", [&] {
            ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& k, const Field& v) {
                if (k == "DeviceKey") SetKey(v.AsString());
                if (k == "DeviceName") SetName(v.AsString());
                if (k == "StageID1") axes_[0].stageId = v.AsString();
                if (k == "StageID2") axes_[1].stageId = v.AsString();
            });
            MarkDirty(false);
        });
    }
    // Writes the same four keys LoadFromFile applies, then the end marker with an empty value, so
    // a saved controller reads back with its key, name and stage IDs.
    bool SaveToFile(RecordWriter& out) override {
        return Guard("SaveToFile", [&] {
            out.Write("DeviceKey", DeviceBase::Key());
            out.Write("DeviceName", Name());
            out.Write("StageID1", axes_[0].stageId);
            out.Write("StageID2", axes_[1].stageId);
            out.Write("[DeviceEnd]", std::string());
            MarkDirty(false);
        });
    }
    void ClearChildObject() override {}

    // IStageController
    int32_t AxesCount() const override { return 2; }
    // Axes is 1-based: 1 and 2 are valid, and 0, 3 or negatives give nullptr.
    IAxis* Axes(int32_t i) override { return i == 1 || i == 2 ? &axes_[i - 1] : nullptr; }
    // Busy while either axis is busy.
    bool IsBusy() override { return axes_[0].busy || axes_[1].busy; }
    bool GetPosition(int32_t& a, int32_t& b) override {
        a = axes_[0].position;
        b = axes_[1].position;
        return true;
    }
    bool GetPositionByUnit(double& a, double& b) override {
        a = axes_[0].GetPositionByUnit();
        b = axes_[1].GetPositionByUnit();
        return true;
    }

    // AxisAt is 0-based, so AxisAt(0) is Axes(1).
    FakeAxis& AxisAt(int i) { return axes_[i]; }

  private:
    // The axes receive this during member initialisation and only store it.
    FakeAxis axes_[2] = {FakeAxis(this, 1), FakeAxis(this, 2)};
};

inline IStageController* FakeAxis::Parent() const {
    return parent_;
}
inline std::string FakeAxis::AxisID() const {
    // A controller keyed "Dev3" gives "Dev3->2" for axis 2.
    return parent_->DeviceBase::Key() + "->" + std::to_string(key_);
}
inline void FakeAxis::SetStageID(const std::string& id) {
    // Of the axis setters, only this one marks the controller changed.
    stageId = id;
    parent_->Touch();
}

// The constructor's detail flag alone decides HaveDetailSetting, and no meter has a remote form.
class FakeMeter : public MeterBase {
  public:
    FakeMeter(const std::string& className, const std::string& name, bool detail)
        : MeterBase(className, name), detail_(detail) {}
    int32_t ConnectType() const override {
        return ClassName() == "CAV88" ? kConnectUsb : kConnectSerial;
    }
    int32_t GetPortNumber() const override { return 2; }
    void SetPortNumber(int32_t) override {}
    std::string ConnectPort() const override {
        // CMeterDummy has no port text. CAV88 is USB and the others are serial.
        if (ClassName() == "CMeterDummy") return {};
        return ClassName() == "CAV88" ? "USB_ID: 1" : "COM2";
    }
    std::string ConnectInfo() const override { return {}; }
    bool IsTestable() const override { return true; }
    bool HaveDetailSetting() const override { return detail_; }
    bool HaveRemoteMode() const override { return false; }
    // Unlike FakeController, no events are processed and no ErrMsg is set.
    bool ConnectTest(std::string&) override {
        const bool ok = !World().failing.count(ClassName());
        SetEnabled(ok);
        return ok;
    }
    bool Disconnect() override {
        SetEnabled(false);
        return true;
    }
    void CheckConnection() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override {
        if (!World().detailForms) return nullptr;
        return std::make_unique<RecordingForm>("Detail " + ClassName());
    }
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    bool LoadFromFile(RecordReader& in) override {
        return Guard("LoadFromFile", [&] {
            ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& k, const Field& v) {
                if (k == "DeviceKey") SetKey(v.AsString());
                if (k == "DeviceName") SetName(v.AsString());
            });
            MarkDirty(false);
        });
    }
    bool SaveToFile(RecordWriter& out) override {
        return Guard("SaveToFile", [&] {
            out.Write("DeviceKey", DeviceBase::Key());
            out.Write("DeviceName", Name());
            out.Write("[DeviceEnd]", std::string());
            MarkDirty(false);
        });
    }
    void ClearChildObject() override {}
    int32_t DataCount() const override { return 1; }
    double HoleValue() const override { return -1e308; }
    void Prepare() override {}
    void Terminate() override {}
    // One value, always "1".
    std::string GetData() override { return "1"; }

  private:
    bool detail_;
};

// The class name serves as both ClassName and Name. dirty is public: tests set it, and
// LoadFromFile and SaveToFile clear it.
class FakePlan : public IPlan {
  public:
    explicit FakePlan(std::string cls) : cls_(std::move(cls)) {}
    std::string ClassName() const override { return cls_; }
    std::string Name() const override { return cls_; }
    std::string PlanInfo() override { return "●使用軸\r\n" + cls_ + "\r\n●計測器"; }
    bool IsDirty() const override { return dirty; }
    // With planForms off, the result is nullptr. Otherwise widgetPlanForms picks a WidgetForm over
    // a RecordingForm labelled "Plan <class>".
    std::unique_ptr<IForm> CreatePlanForm() override {
        if (!World().planForms) return nullptr;
        if (World().widgetPlanForms) return std::make_unique<WidgetForm>();
        return std::make_unique<RecordingForm>("Plan " + cls_);
    }
    int32_t MetersCount() const override { return 0; }
    IMeter* Meters(const Variant&) override { return nullptr; }
    int32_t AxesCount() const override { return 0; }
    IAxis* Axes(const Variant&) override { return nullptr; }
    void ClearDeviceReference(const std::string&) override {}
    bool LoadFromFile(RecordReader& in) override {
        // Skips every record up to "[PlanEnd]" and always succeeds.
        ReadRecordsUntil(in, "[PlanEnd]", false, [](const std::string&, const Field&) {});
        dirty = false;
        return true;
    }
    bool SaveToFile(RecordWriter& out) override {
        out.Write("[PlanEnd]", std::string());
        dirty = false;
        return true;
    }
    std::string ErrMsg() const override { return {}; }
    bool dirty = false;

  private:
    std::string cls_;
};

// The six kinds of the add list and the four plans, as fakes.
inline void RegisterFakeClasses() {
    // std::map iterates in key order, so the classes register as CPV120, CPV520, CPVU32.
    const std::map<std::string, std::string> controllers{
        {"CPV120", "PV-120"}, {"CPVU32", "PV-320"}, {"CPV520", "PV-520"}};
    for (const auto& [cls, name] : controllers) {
        // Structured bindings cannot be captured by C++17 lambdas, so the names are copied into
        // plain strings each factory captures by value.
        const std::string c = cls, n = name;
        RegisterDeviceClass(c, [c, n] { return std::make_shared<FakeController>(c, n); });
    }
    // Both of these meters report detail settings. CMeterDummy, below, does not.
    RegisterDeviceClass("CAV88",
                        [] { return std::make_shared<FakeMeter>("CAV88", "AV-880", true); });
    RegisterDeviceClass("CMeterRS",
                        [] { return std::make_shared<FakeMeter>("CMeterRS", "RS計測器", true); });
    RegisterDeviceClass("CMeterDummy", [] {
        return std::make_shared<FakeMeter>("CMeterDummy", "ダミー計測器", false);
    });
    // One FakePlan factory per name from PlanClassNames.
    for (const auto& p : PlanClassNames()) {
        const std::string cls = p;
        RegisterPlanClass(cls, [cls] { return std::make_shared<FakePlan>(cls); });
    }
}

}  // namespace orv::test
