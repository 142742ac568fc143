/*
 * A FakeController holds two FakeAxis members, each keeping a pointer back to it, and a FakeMeter
 * stands alone; all of them can share one CallLog owned by the test. Every axis move, including
 * the controller's two-axis moves, goes through Moved: it logs, runs beforeMove, checks the
 * controller's enabled_, counts down failMoveAt_, then sets the position and runs onMove. The
 * controller's positionOk_ governs both its own position query and each axis's. The log pointer
 * may be null, in which case nothing is recorded.
 */
#pragma once
// In-memory stand-ins for a two-axis controller and a meter, for tests of the
// code that drives them through the interfaces. Every call that acts is
// recorded as a line of text ("1:Move 10", "1:MoveA 0", "M:GetData"), so a test
// can check the order of what happened; positions move at once.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Forms.h"
#include "Interfaces.h"
#include "NullStage.h"

namespace orv::test {

using CallLog = std::vector<std::string>;

// The parts of IDevice a fake does not care about.
class FakeDeviceBase : public virtual IDevice {
  public:
    // Public so a test can set them; FakeController and FakeMeter put their own key_ and name_
    // here in their constructors.
    std::string key_, name_, port_ = "COM1";
    // Besides Enabled and ConnectTest, every axis move reads this through its parent; false makes
    // each move fail after it has been logged.
    bool enabled_ = true;
    // Shared by the controller's own failures, such as the position query; each axis keeps a
    // separate errMsg_.
    std::string errMsg_;

    std::string Key() const override { return key_; }
    void SetKey(const std::string& key) override { key_ = key; }
    std::string Name() const override { return name_; }
    void SetName(const std::string& name) override { name_ = name; }
    int32_t ConnectType() const override { return kConnectSerial; }
    int32_t GetPortNumber() const override { return 1; }
    void SetPortNumber(int32_t) override {}
    std::string ConnectPort() const override { return port_; }
    std::string ConnectInfo() const override { return {}; }
    bool IsDirty() const override { return false; }
    bool IsTestable() const override { return true; }
    bool Enabled() const override { return enabled_; }
    bool HaveDetailSetting() const override { return false; }
    bool HaveRemoteMode() const override { return false; }
    // Reports enabled_ without changing it, so a test that clears enabled_ also gets a failed
    // connection test.
    bool ConnectTest(std::string&) override { return enabled_; }
    bool Disconnect() override { return true; }
    void CheckConnection() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override { return nullptr; }
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    bool LoadFromFile(RecordReader&) override { return true; }
    bool SaveToFile(RecordWriter&) override { return true; }
    void ClearChildObject() override {}
    std::string ErrMsg() const override { return errMsg_; }
};

class FakeController;

class FakeAxis : public NullAxis {
  public:
    // parent must outlive the axis. log may be null, and then Log records nothing.
    FakeAxis(FakeController* parent, int32_t key, CallLog* log)
        : parent_(parent), key_(key), log_(log) {}

    // State a test may set or read.
    std::string name_, stageId_, unit_ = "mm", errMsg_;
    // Units per pulse. With 0.001, a move of 1.5 units becomes 1500 pulses.
    double step_ = 0.001;
    bool reverse_ = false;
    // position_ is in pulses and is the value every move updates and every position read returns.
    int32_t division_ = 1, originOffset_ = 0, speedLevel_ = 0, position_ = 0;
    // Indexed [level][0..2] as s, f, r, for levels 0 through 5.
    int32_t speeds_[6][3] = {};
    bool deviceParamOk_ = true;
    // Counts every call, refused ones included.
    int32_t deviceParamCalls_ = 0;
    // Fails the n-th move from now (1 = the next one); 0 = never.
    int32_t failMoveAt_ = 0;
    // Runs only after position_ has changed, so it sees the new position.
    std::function<void()> onMove;      // runs after every successful move
    // Runs after the log line and before the enabled and failMoveAt_ checks, so a hook that
    // changes the controller's enabled_ affects this same move.
    std::function<void()> beforeMove;  // runs as every move starts

    IStageController* Parent() const override;
    int32_t Key() const override { return key_; }
    std::string AxisID() const override;
    std::string Name() const override { return name_; }
    std::string StageID() const override { return stageId_; }
    void SetStageID(const std::string& id) override { stageId_ = id; }
    bool ReverseOrigin() const override { return reverse_; }
    void SetReverseOrigin(bool on) override { reverse_ = on; }
    double StepPerPulse() const override { return step_; }
    void SetStepPerPulse(double v) override { step_ = v; }
    std::string Unit() const override { return unit_; }
    void SetUnit(const std::string& unit) override { unit_ = unit; }
    int32_t GetDivisionCount() const override { return division_; }
    void SetDivisionCount(int32_t d) override { division_ = d; }
    void SetOriginOffset(int32_t o) override { originOffset_ = o; }
    // Not logged; a refusal leaves an error text a test can check.
    bool SetDeviceParam() override {
        ++deviceParamCalls_;
        if (!deviceParamOk_) errMsg_ = "[FakeAxis_SetDeviceParam] 5:refused";
        return deviceParamOk_;
    }
    // Logged and always accepted, e.g. "1:SetSpeedLevel 5".
    bool SetSpeedLevel(int32_t level) override {
        Log("SetSpeedLevel " + std::to_string(level));
        speedLevel_ = level;
        return true;
    }
    int32_t GetSpeedLevel() override { return speedLevel_; }
    // Stores the values without logging them.
    void SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) override {
        speeds_[level][0] = s;
        speeds_[level][1] = f;
        speeds_[level][2] = r;
    }
    int32_t GetPosition() override;
    // Goes through GetPosition, so a failed query gives 0 units.
    double GetPositionByUnit() override { return GetPosition() * step_; }
    // Relative: at 100 pulses, Move 10 logs "Move 10" and targets 110.
    bool Move(int32_t size) override {
        return Moved("Move " + std::to_string(size), position_ + size);
    }
    // Logs the size as given and adds its pulses, e.g. 0.25 at step 0.001 adds 250.
    bool MoveByUnit(double size) override {
        return Moved("MoveByUnit " + Num(size), position_ + Pulses(size));
    }
    // Absolute: the target is pos, whatever the current position is.
    bool MoveA(int32_t pos) override { return Moved("MoveA " + std::to_string(pos), pos); }
    bool MoveAByUnit(double pos) override { return Moved("MoveAByUnit " + Num(pos), Pulses(pos)); }
    std::string ErrMsg() const override { return errMsg_; }

  private:
    // std::to_string gives six decimals; trailing zeros and then a bare point are removed:
    // "10.500000" becomes "10.5", "10.000000" becomes "10", "0.000000" becomes "0".
    static std::string Num(double v) {
        std::string s = std::to_string(v);
        while (s.size() > 1 && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    // Rounds to the nearest pulse, e.g. 0.25 / 0.001 gives 250.
    int32_t Pulses(double units) const {
        return static_cast<int32_t>(std::nearbyint(units / step_));
    }
    // Prefixed with the axis key, so entries from the two axes can be told apart, e.g. "2:MoveA
    // 0".
    void Log(const std::string& what) {
        if (log_) log_->push_back(std::to_string(key_) + ":" + what);
    }
    bool Moved(const std::string& what, int32_t target);

    FakeController* parent_;
    int32_t key_;
    CallLog* log_;
};

class FakeController : public FakeDeviceBase, public NullStageController {
  public:
    // Both axes get the same log as the controller; the axis names are fixed.
    explicit FakeController(const std::string& key, CallLog* log = nullptr)
        : axis1_(this, 1, log), axis2_(this, 2, log) {
        key_ = key;
        name_ = "PV-120";
        axis1_.name_ = "X軸";
        axis2_.name_ = "Y軸";
    }
    // Each axis holds this controller's address, so a copy of a FakeController has axes pointing
    // at the original.
    FakeAxis axis1_, axis2_;
    // Also read by each axis's GetPosition.
    bool positionOk_ = true;  // false: the position query fails

    std::string Key() const override { return key_; }
    int32_t DeviceType() const override { return kDeviceTypeController; }
    std::string ClassName() const override { return "CFakeController"; }
    std::string ErrMsg() const override { return errMsg_; }
    bool Enabled() const override { return enabled_; }
    int32_t AxesCount() const override { return 2; }
    // One-based: 1 and 2 are the axes, and any other index gives nullptr.
    IAxis* Axes(int32_t index) override {
        return index == 1 ? &axis1_ : index == 2 ? &axis2_ : nullptr;
    }
    // On failure, p1 and p2 are left as the caller passed them.
    bool GetPosition(int32_t& p1, int32_t& p2) override {
        if (!positionOk_) {
            errMsg_ = "[FakeController_GetPosition] 5:no answer";
            return false;
        }
        p1 = axis1_.position_;
        p2 = axis2_.position_;
        return true;
    }
    // Each axis is converted with its own step_, e.g. 1500 and 200 pulses at 0.001 give 1.5 and
    // 0.2.
    bool GetPositionByUnit(double& p1, double& p2) override {
        int32_t a = 0, b = 0;
        if (!GetPosition(a, b)) return false;
        p1 = a * axis1_.step_;
        p2 = b * axis2_.step_;
        return true;
    }
    // Axis 1 moves first; if it fails, && stops, and axis 2 is neither logged nor moved.
    bool Move(int32_t a, int32_t b) override { return axis1_.Move(a) && axis2_.Move(b); }
    bool MoveByUnit(double a, double b) override {
        return axis1_.MoveByUnit(a) && axis2_.MoveByUnit(b);
    }
    bool MoveA(int32_t a, int32_t b) override { return axis1_.MoveA(a) && axis2_.MoveA(b); }
    bool MoveAByUnit(double a, double b) override {
        return axis1_.MoveAByUnit(a) && axis2_.MoveAByUnit(b);
    }
    // Succeeds without moving or logging, unlike NullStageController's false.
    bool MoveDiagonalByUnitEx(double, double) override { return true; }
    // Report success, where NullStageController reports failure.
    bool TriggerOut() override { return true; }
    bool SetTrigger(bool, int32_t, int32_t, int32_t) override { return true; }
};

inline IStageController* FakeAxis::Parent() const {
    return parent_;
}
inline std::string FakeAxis::AxisID() const {
    // The controller key, "->" and the axis number, e.g. "Stage1->2".
    return parent_->key_ + "->" + std::to_string(key_);
}
// A failed query returns 0 and leaves position_ as it was.
inline int32_t FakeAxis::GetPosition() {
    if (!parent_->positionOk_) {
        errMsg_ = "[FakeAxis_GetPosition] 5:no answer";
        return 0;
    }
    return position_;
}
inline bool FakeAxis::Moved(const std::string& what, int32_t target) {
    Log(what);
    if (beforeMove) beforeMove();
    // A disabled controller fails the move with no error text and without counting down
    // failMoveAt_.
    if (!parent_->enabled_) return false;
    // Counts down only while positive. With 2, the first move succeeds and sets it to 1, the
    // second fails and sets it to 0, and later moves succeed.
    if (failMoveAt_ > 0 && --failMoveAt_ == 0) {
        errMsg_ = "[FakeAxis_Move] 5:the controller did not answer";
        return false;
    }
    position_ = target;
    if (onMove) onMove();
    return true;
}

// A meter whose reading is made from the stage position by a function.
class FakeMeter : public FakeDeviceBase, public IMeter {
  public:
    // log may be null. The key comes from the test, and the display name is fixed.
    explicit FakeMeter(const std::string& key, CallLog* log = nullptr) : log_(log) {
        key_ = key;
        name_ = "テスト計測器";
    }
    int32_t dataCount_ = 1;
    // A test may replace this with a function of the axes' positions; the default always returns
    // "1.5".
    std::function<std::string()> reading = [] { return std::string("1.5"); };
    int32_t getDataCalls_ = 0;

    std::string Key() const override { return key_; }
    int32_t DeviceType() const override { return kDeviceTypeMeter; }
    std::string ClassName() const override { return "CFakeMeter"; }
    std::string ErrMsg() const override { return errMsg_; }
    bool Enabled() const override { return enabled_; }
    int32_t DataCount() const override { return dataCount_; }
    // Returns -1e308 whatever the meter's state.
    double HoleValue() const override { return -1e308; }
    // Prepare and Terminate do nothing but log, so a test can check that they bracket the GetData
    // calls.
    void Prepare() override { Log("Prepare"); }
    void Terminate() override { Log("Terminate"); }
    // The call is counted and logged before reading runs, so both happen even if reading throws.
    std::string GetData() override {
        ++getDataCalls_;
        Log("GetData");
        return reading();
    }

  private:
    void Log(const std::string& what) {
        // The "M:" prefix keeps meter entries apart from the axes' numbered ones.
        if (log_) log_->push_back("M:" + what);
    }
    CallLog* log_;
};

}  // namespace orv::test
