#include "PvAxis.h"

#include "PvController.h"
#include "PvMessages.h"
#include "Record.h"

namespace orv::pv {

// ---- spreadsheet facet -----------------------------------------------------

IDevice* PvAxisExcel::Parent() const {
    return axis_.Controller();
}
int32_t PvAxisExcel::Key() const {
    return axis_.Key();
}
std::string PvAxisExcel::AxisID() const {
    return axis_.AxisID();
}
std::string PvAxisExcel::Name() const {
    return axis_.Name();
}
std::string PvAxisExcel::Unit() const {
    return axis_.Unit();
}
int32_t PvAxisExcel::GetSpeedLevel() {
    return axis_.GetSpeedLevel();
}
bool PvAxisExcel::SetSpeedLevel(int32_t level) {
    return axis_.SetSpeedLevel(level);
}
int32_t PvAxisExcel::GetPosition() {
    return axis_.GetPosition();
}
double PvAxisExcel::GetPositionByUnit() {
    return axis_.GetPositionByUnit();
}
bool PvAxisExcel::MoveA(int32_t position) {
    return axis_.MoveA(position);
}
Variant PvAxisExcel::DoCommand(const Variant& command, IPlanServices* plan) {
    return axis_.DoCommand(command, plan);
}
void PvAxisExcel::CommandClear() {
    if (auto* c = axis_.Controller()) c->CommandClear();
}
void PvAxisExcel::CommandAdd(const Variant& command) {
    if (auto* c = axis_.Controller()) c->CommandAdd(axis_.Key(), command);
}
void PvAxisExcel::CommandPerse() {
    if (auto* c = axis_.Controller()) c->CommandPerse();
}
bool PvAxisExcel::CommandRun() {
    auto* c = axis_.Controller();
    return c && c->CommandRun();
}
bool PvAxisExcel::CommandIsFinshed() {
    auto* c = axis_.Controller();
    return !c || c->CommandIsFinshed();
}

// ---- axis --------------------------------------------------------------------

const std::array<SpeedTriple, PvAxis::kLevels>& PvAxis::DefaultSpeeds() {
    static const std::array<SpeedTriple, kLevels> speeds{{
        {2000, 20000, 200},  // home return
        {1000, 1000, 0},     // home return, low
        {1000, 1000, 0},     // drive speed 1
        {1000, 5000, 50},    // drive speed 2
        {2000, 10000, 100},  // drive speed 3
        {2000, 20000, 150},  // drive speed 4
    }};
    return speeds;
}

PvAxis::PvAxis(std::string className, int32_t maxSpeed, std::string maxSpeedText)
    : className_(std::move(className)),
      maxSpeed_(maxSpeed),
      maxSpeedText_(std::move(maxSpeedText)) {}

void PvAxis::Initialize(PvController* parent, int32_t key, std::string name) {
    parent_ = parent;
    key_ = key;
    name_ = std::move(name);
}

IStageController* PvAxis::Parent() const {
    return parent_;
}

std::string PvAxis::AxisID() const {
    return (parent_ ? parent_->Key() : std::string()) + "->" + std::to_string(key_);
}

void PvAxis::SetStageID(const std::string& id) {
    stageId_ = id;
    dirty_ = true;
}
void PvAxis::SetReverseOrigin(bool on) {
    reverseOrigin_ = on;
    dirty_ = true;
}
void PvAxis::SetStepPerPulse(double v) {
    stepPerPulse_ = v;
    dirty_ = true;
}
void PvAxis::SetUnit(const std::string& unit) {
    unit_ = unit;
    dirty_ = true;
}

int32_t PvAxis::SpeedSlow(int32_t level) const {
    return SpeedLevelData(level).slow;
}
int32_t PvAxis::SpeedFast(int32_t level) const {
    return SpeedLevelData(level).fast;
}
int32_t PvAxis::SpeedRate(int32_t level) const {
    return SpeedLevelData(level).rate;
}
SpeedTriple PvAxis::SpeedLevelData(int32_t level) const {
    if (level < 0 || level >= kLevels) return {};
    return speeds_[level];
}

bool PvAxis::Send(const std::string& text) {
    if (!parent_) {
        errMsg_ = msg::kNotEnabled;
        return false;
    }
    if (!parent_->WriteToDevice(text)) {
        errMsg_ = msg::kPortNotOpen;
        return false;
    }
    return true;
}

bool PvAxis::CheckMotionAllowed() {
    if (parent_ && parent_->Enabled()) return true;
    errMsg_ = msg::kNotEnabled;
    return false;
}

bool PvAxis::WaitEnd() {
    if (!parent_) return false;
    const bool ok = parent_->WaitNotBusy();
    if (!ok) errMsg_ = parent_->ErrMsg();
    return ok;
}

bool PvAxis::IsBusy() {
    return parent_ && parent_->IsBusy();
}

bool PvAxis::TrySetSpeed(int32_t s, int32_t f, int32_t r) {
    const std::string tag = "[" + className_ + "_SetSpeed] ";
    if (s <= 0 || s > maxSpeed_) {
        errMsg_ = tag + "最小速度の設定可能範囲1～" + maxSpeedText_ + "を超えています。";
        return false;
    }
    if (f <= 0 || f > maxSpeed_) {
        errMsg_ = tag + "最大速度の設定可能範囲1～" + maxSpeedText_ + "を超えています。";
        return false;
    }
    if (r < 0 || r > 1000) {
        errMsg_ = tag + "加減速時間の設定可能範囲0～1000を超えています。";
        return false;
    }
    if (f < s) {
        errMsg_ = tag + "S <= F にしてください。";
        return false;
    }
    return Guard("SetSpeed", [&] {
        if (!parent_) {
            errMsg_ = msg::kNotEnabled;
            return false;
        }
        return Send(parent_->Wire().Speed(key_, s, f, r));
    });
}

bool PvAxis::SetSpeedLevel(int32_t level) {
    return Guard("SetSpeedLevel", [&] {
        if (level < 0 || level >= kLevels)
            throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
        const SpeedTriple t = speeds_[level];
        const bool ok = TrySetSpeed(t.slow, t.fast, t.rate);
        speedLevel_ = level;
        return ok;
    });
}

void PvAxis::SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) {
    Guard("SetSpeedLevelData", [&] {
        if (level < 0 || level >= kLevels)
            throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
        speeds_[level] = {s, f, r};
        // The level in force no longer matches what is stored for it.
        if (level == speedLevel_) speedLevel_ = 0;
        dirty_ = true;
        return true;
    });
}

int32_t PvAxis::GetPosition() {
    return Guard("GetPosition", [&]() -> int32_t {
        if (!parent_) return 0;
        int32_t p1 = 0, p2 = 0;
        if (!parent_->GetPosition(p1, p2)) {
            errMsg_ = parent_->ErrMsg();
            return 0;
        }
        return key_ == 1 ? p1 : p2;
    });
}

double PvAxis::GetPositionByUnit() {
    return GetPosition() * stepPerPulse_;
}

bool PvAxis::ResetPosition() {
    return Guard("ResetPosition", [&] {
        if (!parent_) return false;
        return Send(parent_->Wire().ResetAxis(key_));
    });
}

bool PvAxis::DriveStart(int32_t size) {
    return Guard("DriveStart", [&] {
        if (size == 0) return true;
        if (!CheckMotionAllowed()) return false;
        const auto& w = parent_->Wire();
        return Send(w.MoveRelative(key_, NegateIf(reverseOrigin_, size))) && Send(w.Go());
    });
}

bool PvAxis::MoveByUnitEx(double size) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveByUnitEx", [&] {
        pulses = UnitsToPulses(size, stepPerPulse_);
        return true;
    });
    return ok && DriveStart(pulses);
}

bool PvAxis::MoveStart(const std::string& forB) {
    return Guard("MoveStart", [&] {
        if (!CheckMotionAllowed()) return false;
        const int32_t count = NegateIf(reverseOrigin_, forB == "+" ? kJogPulses : -kJogPulses);
        const auto& w = parent_->Wire();
        return Send(w.MoveRelative(key_, count)) && Send(w.Go());
    });
}

bool PvAxis::Move(int32_t size) {
    return Guard("Move", [&] {
        if (size == 0) return true;
        if (!CheckMotionAllowed()) return false;
        const auto& w = parent_->Wire();
        if (!Send(w.MoveRelative(key_, NegateIf(reverseOrigin_, size))) || !Send(w.Go()))
            return false;
        return WaitEnd();
    });
}

bool PvAxis::MoveA(int32_t position) {
    return Guard("MoveA", [&] {
        if (!CheckMotionAllowed()) return false;
        const auto& w = parent_->Wire();
        if (!Send(w.MoveAbsolute(key_, NegateIf(reverseOrigin_, position))) || !Send(w.Go()))
            return false;
        return WaitEnd();
    });
}

bool PvAxis::MoveByUnit(double size) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveByUnit", [&] {
        pulses = UnitsToPulses(size, stepPerPulse_);
        return true;
    });
    return ok && Move(pulses);
}

bool PvAxis::MoveAByUnit(double position) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveAByUnit", [&] {
        pulses = UnitsToPulses(position, stepPerPulse_);
        return true;
    });
    return ok && MoveA(pulses);
}

bool PvAxis::MoveBlock(const std::string& forB) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveBlock", [&] {
        pulses = RoundToInt32(blockMoveSize_);
        if (forB != "+") pulses = NegateIf(true, pulses);
        return true;
    });
    return ok && Move(pulses);
}

bool PvAxis::DriveStop(bool emergency) {
    return Guard("DriveStop", [&] {
        if (!parent_) return false;
        const auto& w = parent_->Wire();
        // A stop goes out whenever the line is open, connection test or not.
        Send(emergency ? w.EmergencyStop() : w.StopAxis(key_));
        return WaitEnd();
    });
}

bool PvAxis::ReturnH() {
    return Guard("ReturnH", [&] {
        if (!CheckMotionAllowed()) return false;
        if (!Send(parent_->Wire().HomeAxis(key_, reverseOrigin_))) return false;
        AfterHomeCommand();
        return WaitEnd();
    });
}

bool PvAxis::SetHold(bool on) {
    return Guard("SetHold", [&] {
        if (!parent_) return false;
        return Send(parent_->Wire().Hold(key_, on));
    });
}

std::string PvAxis::CreateMoveAByUnitCommand(double position) const {
    return PulseTextOf(reverseOrigin_ ? -position : position);
}

Variant PvAxis::DoCommand(const Variant& command, IPlanServices* /*plan*/) {
    double value = 0;
    if (VariantNumber(command, value)) {
        MoveAByUnit(value);
    } else if (const auto* text = std::get_if<std::string>(&command)) {
        const std::string word = UpperAscii(*text);
        if (word == "H") {
            ReturnH();
        } else if (word == "R") {
            ResetPosition();
        } else if (word == "RH") {
            MoveA(0);
        } else {
            return Empty{};
        }
    } else {
        return Empty{};
    }
    return GetPositionByUnit();
}

bool PvAxis::WriteObject(RecordWriter& out) {
    return Guard("WriteObject", [&] {
        for (const SpeedTriple& t : speeds_) {
            out.Write("AxisSlow", t.slow);
            out.Write("AxisFast", t.fast);
            out.Write("AxisRate", t.rate);
        }
        out.Write("AxisReverseOrigin", reverseOrigin_);
        out.Write("AxisStepPerPulse", stepPerPulse_);
        out.Write("AxisUnit", unit_);
        if (WritesDivisionCount()) out.Write("AxisDivisionCount", StoredDivisionCount());
        out.Write("AxisBlockMoveSize", blockMoveSize_);
        if (!stageId_.empty()) out.Write("AxisStageID", stageId_);
        out.Write("[AxisEnd]", std::string());
        dirty_ = false;
        return true;
    });
}

bool PvAxis::ReadObject(RecordReader& in) {
    return Guard("ReadObject", [&] {
        int32_t slow = 0, fast = 0, rate = 0;  // the n-th occurrence fills level n - 1
        ReadRecordsUntil(in, "[AxisEnd]", true, [&](const std::string& key, const Field& v) {
            if (key == "AxisSlow") {
                if (slow < kLevels) speeds_[slow].slow = v.AsInt32();
                ++slow;
            } else if (key == "AxisFast") {
                if (fast < kLevels) speeds_[fast].fast = v.AsInt32();
                ++fast;
            } else if (key == "AxisRate") {
                if (rate < kLevels) speeds_[rate].rate = v.AsInt32();
                ++rate;
            } else if (key == "AxisReverseOrigin") {
                reverseOrigin_ = v.AsBool();
            } else if (key == "AxisStepPerPulse") {
                stepPerPulse_ = v.AsDouble();
            } else if (key == "AxisUnit") {
                unit_ = v.AsString();
            } else if (key == "AxisBlockMoveSize") {
                blockMoveSize_ = v.AsDouble();
            } else if (key == "AxisDivisionCount") {
                ReadDivisionCount(v.AsInt32());
            } else if (key == "AxisStageID") {
                stageId_ = v.AsString();
            }
        });
        dirty_ = false;
        return true;
    });
}

}  // namespace orv::pv
