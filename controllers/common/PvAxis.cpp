/*
 * One axis of a serial PV controller, built on PvAxisBase: a six-level speed table plus a pointer
 * to its controller, whose Wire() builds each command text before WriteToDevice sends it.
 * Operations run inside Guard, so a thrown error such as CheckLevel's ends as ErrMsg and a default
 * result. Motions need an enabled controller, send a relative or absolute target followed by a go
 * command, and the blocking ones wait on the controller's busy state. Without a parent, commands
 * that need the controller fail or return a neutral value.
 */
#include "PvAxis.h"

#include "PvController.h"
#include "PvMessages.h"
#include "Record.h"

namespace orv::pv {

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

// Block moves default to 1000 pulses; maxSpeed bounds the start and top speeds that TrySetSpeed
// accepts, and maxSpeedText shows that bound in its messages.
PvAxis::PvAxis(std::string className, int32_t maxSpeed, std::string maxSpeedText)
    : PvAxisBase(std::move(className), 1000.0),
      maxSpeed_(maxSpeed),
      maxSpeedText_(std::move(maxSpeedText)) {}

void PvAxis::Initialize(PvController* parent, int32_t key, std::string name) {
    parent_ = parent;
    SetIdentity(key, std::move(name));
}

IStageController* PvAxis::Parent() const {
    return parent_;
}
IDevice* PvAxis::ParentDevice() const {
    return parent_;
}

void PvAxis::ExcelCommandClear() {
    if (parent_) parent_->CommandClear();
}
void PvAxis::ExcelCommandAdd(const Variant& command) {
    if (parent_) parent_->CommandAdd(Key(), command);
}
void PvAxis::ExcelCommandPerse() {
    if (parent_) parent_->CommandPerse();
}
// Without a controller, Run reports failure but IsFinshed reports finished.
bool PvAxis::ExcelCommandRun() {
    return parent_ && parent_->CommandRun();
}
bool PvAxis::ExcelCommandIsFinshed() {
    return !parent_ || parent_->CommandIsFinshed();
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
    // An out-of-range level yields an all-zero triple instead of throwing, unlike CheckLevel.
    if (level < 0 || level >= kLevels) return {};
    return speeds_[level];
}

// The result is the controller's line time for this axis and pulse count plus the ramp profile
// time of the level's speeds. A missing controller, a bad level or a negative part gives -1.
double PvAxis::MoveSeconds(int32_t pulses, int32_t level) {
    if (!parent_ || level < 0 || level >= kLevels) return -1;
    const double line = parent_->MoveLineSeconds(Key(), pulses);
    const SpeedTriple& s = speeds_[static_cast<size_t>(level)];
    const double motion = MoveProfileSeconds(pulses, s.slow, s.fast, s.rate);
    return line < 0 || motion < 0 ? -1 : line + motion;
}

bool PvAxis::Send(const std::string& text) {
    if (!parent_) {
        SetErrMsg(msg::kNotEnabled);
        return false;
    }
    if (!parent_->WriteToDevice(text)) {
        SetErrMsg(msg::kPortNotOpen);
        return false;
    }
    return true;
}

bool PvAxis::CheckMotionAllowed() {
    // Stops and holds check only for a parent, not for Enabled, so they never pass through here.
    if (parent_ && parent_->Enabled()) return true;
    SetErrMsg(msg::kNotEnabled);
    return false;
}

bool PvAxis::WaitEnd() {
    if (!parent_) return false;
    // The failure text is copied from the controller, so the axis reports why the wait ended.
    const bool ok = parent_->WaitNotBusy();
    if (!ok) SetErrMsg(parent_->ErrMsg());
    return ok;
}

bool PvAxis::IsBusy() {
    return parent_ && parent_->IsBusy();
}

bool PvAxis::TrySetSpeed(int32_t s, int32_t f, int32_t r) {
    // The checks run in order and stop at the first failure. With maxSpeed 1000, s = 500 and f =
    // 200 pass the range checks but fail S <= F.
    const std::string tag = "[" + ClassName() + "_SetSpeed] ";
    if (s <= 0 || s > maxSpeed_) {
        SetErrMsg(tag + "最小速度の設定可能範囲1～" + maxSpeedText_ + "を超えています。");
        return false;
    }
    if (f <= 0 || f > maxSpeed_) {
        SetErrMsg(tag + "最大速度の設定可能範囲1～" + maxSpeedText_ + "を超えています。");
        return false;
    }
    if (r < 0 || r > 1000) {
        SetErrMsg(tag + "加減速時間の設定可能範囲0～1000を超えています。");
        return false;
    }
    if (f < s) {
        SetErrMsg(tag + "S <= F にしてください。");
        return false;
    }
    return Guard("SetSpeed", [&] {
        if (!parent_) {
            SetErrMsg(msg::kNotEnabled);
            return false;
        }
        return Send(parent_->Wire().Speed(Key(), s, f, r));
    });
}

bool PvAxis::SetSpeedLevel(int32_t level) {
    return Guard("SetSpeedLevel", [&] {
        // A bad level throws here, and Guard turns that into false with ErrMsg set. The level is
        // recorded as in force after the speed attempt, whatever its result.
        CheckLevel(level);
        const SpeedTriple t = speeds_[level];
        const bool ok = TrySetSpeed(t.slow, t.fast, t.rate);
        RecordSpeedLevel(level);
        return ok;
    });
}

void PvAxis::SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) {
    Guard("SetSpeedLevelData", [&] {
        // Only the table changes and nothing is sent, so this works without a controller.
        CheckLevel(level);
        speeds_[level] = {s, f, r};
        LevelDataChanged(level);
        return true;
    });
}

int32_t PvAxis::GetPosition() {
    return Guard("GetPosition", [&]() -> int32_t {
        if (!parent_) return 0;
        int32_t p1 = 0, p2 = 0;
        if (!parent_->GetPosition(p1, p2)) {
            SetErrMsg(parent_->ErrMsg());
            return 0;
        }
        // One query returns both counters; key 1 takes the first and any other key takes the
        // second.
        return Key() == 1 ? p1 : p2;
    });
}

bool PvAxis::ResetPosition() {
    return Guard("ResetPosition", [&] {
        if (!parent_) return false;
        return Send(parent_->Wire().ResetAxis(Key()));
    });
}

bool PvAxis::DriveStart(int32_t size) {
    return Guard("DriveStart", [&] {
        if (size == 0) return true;
        if (!CheckMotionAllowed()) return false;
        const auto& w = parent_->Wire();
        // The && sends the go command only after the target went out. NegateIf throws on INT32_MIN
        // under a reversed origin, and Guard catches that.
        return Send(w.MoveRelative(Key(), NegateIf(ReverseOrigin(), size))) && Send(w.Go());
    });
}

bool PvAxis::MoveStart(const std::string& forB) {
    return Guard("MoveStart", [&] {
        if (!CheckMotionAllowed()) return false;
        // A jog is a relative move of kJogPulses towards the positive side for "+"; any other text
        // means the negative side.
        const int32_t count = NegateIf(ReverseOrigin(), forB == "+" ? kJogPulses : -kJogPulses);
        const auto& w = parent_->Wire();
        return Send(w.MoveRelative(Key(), count)) && Send(w.Go());
    });
}

bool PvAxis::Move(int32_t size) {
    return Guard("Move", [&] {
        if (size == 0) return true;
        if (!CheckMotionAllowed()) return false;
        const auto& w = parent_->Wire();
        if (!Send(w.MoveRelative(Key(), NegateIf(ReverseOrigin(), size))) || !Send(w.Go()))
            return false;
        // Move and MoveA block until the controller is no longer busy, unlike DriveStart, which
        // returns right after the go command.
        return WaitEnd();
    });
}

bool PvAxis::MoveA(int32_t position) {
    return Guard("MoveA", [&] {
        if (!CheckMotionAllowed()) return false;
        const auto& w = parent_->Wire();
        if (!Send(w.MoveAbsolute(Key(), NegateIf(ReverseOrigin(), position))) || !Send(w.Go()))
            return false;
        return WaitEnd();
    });
}

bool PvAxis::DriveStop(bool emergency) {
    return Guard("DriveStop", [&] {
        if (!parent_) return false;
        const auto& w = parent_->Wire();
        // A stop goes out whenever the line is open, connection test or not.
        Send(emergency ? w.EmergencyStop() : w.StopAxis(Key()));
        return WaitEnd();
    });
}

bool PvAxis::ReturnH() {
    return Guard("ReturnH", [&] {
        if (!CheckMotionAllowed()) return false;
        if (!Send(parent_->Wire().HomeAxis(Key(), ReverseOrigin()))) return false;
        AfterHomeCommand();
        return WaitEnd();
    });
}

bool PvAxis::SetHold(bool on) {
    return Guard("SetHold", [&] {
        if (!parent_) return false;
        return Send(parent_->Wire().Hold(Key(), on));
    });
}

std::string PvAxis::CreateMoveAByUnitCommand(double position) const {
    return PulseTextOf(ReverseOrigin() ? -position : position);
}

void PvAxis::WriteModelRecords(RecordWriter& out) {
    // Writes three records per level, level 0 first, so ReadModelRecord can restore the levels by
    // position.
    for (const SpeedTriple& t : speeds_) {
        out.Write("AxisSlow", t.slow);
        out.Write("AxisFast", t.fast);
        out.Write("AxisRate", t.rate);
    }
}

void PvAxis::WriteAfterUnit(RecordWriter& out) {
    if (WritesDivisionCount()) out.Write("AxisDivisionCount", StoredDivisionCount());
}

void PvAxis::BeginReadModel() {
    // Resetting the counters makes each read start filling at level 0 again.
    readSlow_ = readFast_ = readRate_ = 0;
}

bool PvAxis::ReadModelRecord(const std::string& key, const Field& v) {
    auto level = [&](int32_t& counter, int32_t SpeedTriple::*field) {
        // Records past the sixth of a kind are still counted and accepted, but they change
        // nothing.
        if (counter < kLevels) speeds_[counter].*field = v.AsInt32();
        ++counter;
        return true;
    };
    if (key == "AxisSlow") return level(readSlow_, &SpeedTriple::slow);
    if (key == "AxisFast") return level(readFast_, &SpeedTriple::fast);
    if (key == "AxisRate") return level(readRate_, &SpeedTriple::rate);
    if (key == "AxisDivisionCount") {
        ReadDivisionCount(v.AsInt32());
        return true;
    }
    return false;
}

}  // namespace orv::pv
