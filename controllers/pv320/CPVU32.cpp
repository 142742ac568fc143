/*
 * Drives the two-axis PV-320 USB pulse board through the KronPmc call table. The device owns two
 * CPVU32J axes and opens the board by unit number. After opening, it writes the board switches and
 * then each axis's settings. Absolute and unit-based moves are turned into relative pulse counts,
 * started on both axes, and polled until done. pmc_ is set only while the board is enabled.
 * status_ marks a board-level home return or diagonal move, and DriveStop clears it, which ends a
 * running home return. Settings are saved and loaded as keyed records, with each axis's records
 * following an [AxisBegin] key.
 */
#include "CPVU32.h"

#include <cmath>

#include "Forms.h"
#include "OsServices.h"
#include "PvCommon.h"
#include "PvMessages.h"
#include "UiServices.h"
#include "UsbLibraries.h"

namespace orv {

namespace {

// Step division by the switches' value v = 8 S1 + 4 S2 + 2 S3 + S4.
constexpr int32_t kDivision[16] = {250, 200, 125, 100, 50, 25, 16, 80, 40, 20, 10, 8, 5, 4, 2, 1};

// Rounds to the nearest integer, halves to the even neighbour.
int64_t RoundEven(double v) {
    // std::nearbyint follows the current rounding mode, which by default rounds halves to even:
    // 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int64_t>(std::nearbyint(v));
}

}  // namespace

CPVU32::CPVU32() : DeviceBase("CPVU32", "PV-320") {
    axes_[0] = std::make_unique<CPVU32J>();
    axes_[1] = std::make_unique<CPVU32J>();
    // The axes are numbered 1 and 2 here, the same numbering that Axis() accepts.
    axes_[0]->Initialize(this, 1, "X軸");
    axes_[1]->Initialize(this, 2, "Y軸");
}

CPVU32::~CPVU32() {
    // The axes are detached from this parent before the board is closed. Any exception from
    // closing is swallowed, because a destructor that throws would terminate the program.
    ClearChildObject();
    try {
        DeviceClose();
    } catch (...) {
    }
}

void CPVU32::ClearChildObject() {
    for (auto& a : axes_)
        if (a) a->ReleaseParent();
}

CPVU32J* CPVU32::Axis(int32_t index) const {
    // Indices are 1-based; anything other than 1 or 2 gives nullptr.
    if (index < 1 || index > 2) return nullptr;
    return axes_[index - 1].get();
}

std::string CPVU32::ConnectPort() const {
    // A negative unit means no unit has been chosen, so the port text is empty.
    return unitNo_ < 0 ? std::string() : ConnectInfo();
}
std::string CPVU32::ConnectInfo() const {
    return "USB_ID: " + std::to_string(unitNo_);
}

bool CPVU32::IsDirty() const {
    return DeviceBase::IsDirty() || axes_[0]->IsDirty() || axes_[1]->IsDirty();
}

std::unique_ptr<IForm> CPVU32::CreateDetailForm() {
    return MakeForm("Detail", ClassName(), this);
}
std::unique_ptr<IForm> CPVU32::CreateRemoteForm() {
    return MakeForm("Remote", ClassName(), this);
}

bool CPVU32::Fail(const std::string& text) {
    SetErrMsg(text);
    return false;
}

bool CPVU32::FailCall(const char* op, const char* fn, int32_t code) {
    // For example, op "SetSync", fn "Tusbpmc_Set_Unit" and code 5 give "[CPVU32_SetSync]
    // Tusbpmc_Set_Unit Error:5".
    return Fail(std::string("[CPVU32_") + op + "] " + fn + " Error:" + std::to_string(code));
}

// ---- settings ---------------------------------------------------------------------

void CPVU32::SetUnitNo(int32_t unit) {
    // DeviceClose uses the current unitNo_, so it must run before the number changes. Otherwise
    // the close would be sent to the new unit.
    DeviceClose();
    unitNo_ = unit;
    MarkDirty();
}

void CPVU32::SetStopTimeOut(int32_t seconds) {
    stopTimeOut_ = SecondsToTime(seconds);
    MarkDirty();
}

bool CPVU32::StepExchange(int32_t index) const {
    // An index outside 0-3 reads as false instead of indexing past the array.
    return index >= 0 && index < 4 && stepExchange_[index];
}

void CPVU32::SetStepExchange(int32_t index, bool on) {
    if (index < 0 || index >= 4) return;
    stepExchange_[index] = on;
    MarkDirty();
}

void CPVU32::SetSwitchExchange(bool on) {
    switchExchange_ = on;
    MarkDirty();
}

int32_t CPVU32::GetDivisionCount() const {
    // Gives -1 while switchExchange_ is off; otherwise the four flags select an entry of
    // kDivision.
    if (!switchExchange_) return -1;
    // For example, flags {on, off, on, off} give v = 8 + 2 = 10, and kDivision[10] is 10.
    const int32_t v = (stepExchange_[0] ? 8 : 0) + (stepExchange_[1] ? 4 : 0) +
                      (stepExchange_[2] ? 2 : 0) + (stepExchange_[3] ? 1 : 0);
    return kDivision[v];
}

bool CPVU32::SetDivisionCount(int32_t division) {
    // Searches for the first switch value with that division, then spreads its bits over the
    // flags, most significant bit first. For example, 40 is at v = 8, giving {on, off, off, off}.
    // switchExchange_ is left unchanged.
    for (int32_t v = 0; v < 16; ++v) {
        if (kDivision[v] != division) continue;
        for (int k = 0; k < 4; ++k)
            stepExchange_[k] = (v >> (3 - k)) & 1;
        MarkDirty();
        return true;
    }
    return Fail("[CPVU32_SetDivisionCount] 設定不能な分割数です。 " + std::to_string(division));
}

int32_t CPVU32::SwitchCode() const {
    // stepExchange_[0] is the lowest bit here, the same order ReadSettingsFromDevice uses to
    // unpack Get_StepSwitch. For example, {on, off, on, off} gives 1 + 4 = 5.
    return (stepExchange_[0] ? 1 : 0) + (stepExchange_[1] ? 2 : 0) + (stepExchange_[2] ? 4 : 0) +
           (stepExchange_[3] ? 8 : 0);
}

// ---- the board ----------------------------------------------------------------------

bool CPVU32::DeviceOpen(int32_t unit) {
    return Guard("DeviceOpen", [&] {
        // Any unit that is already open is closed first, so at most one handle is held.
        DeviceClose();
        const std::string tag = "[CPVU32_DeviceOpen] Tusbpmc_Device_Open Error:";
        // Only units 0-15 are accepted. Other values fail with the kNoLibrary code before the
        // library is loaded.
        if (unit < 0 || unit > 15)
            return Fail(tag + std::to_string(usb::kNoLibrary) + usb::UnitOutsideRange(unit));
        std::string why;
        // A null table means the library calls are unavailable, and why then holds the reason.
        const usb::KronPmc* t = usb::KronPmcCalls(why);
        if (!t) return Fail(tag + std::to_string(usb::kNoLibrary) + " (" + why + ")");
        const int32_t st = t->Device_Open(static_cast<int16_t>(unit));
        if (st != 0) return Fail(tag + std::to_string(st));
        // pmc_, unitNo_ and the enabled state are set before writing the settings, because
        // WriteSettingsToDevice returns false while the board is not enabled.
        pmc_ = t;
        unitNo_ = unit;
        SetEnabled(true);
        WriteSettingsToDevice();
        return true;
    });
}

void CPVU32::DeviceClose() {
    // When the board is not enabled there is nothing to close, and pmc_ is not touched.
    if (!Enabled()) return;
    if (pmc_) pmc_->Device_Close(static_cast<int16_t>(unitNo_));
    SetEnabled(false);
    pmc_ = nullptr;
}

bool CPVU32::ConnectTest(std::string& message) {
    if (DeviceOpen(unitNo_)) return true;
    message = ErrMsg();
    return false;
}

bool CPVU32::Disconnect() {
    DeviceClose();
    return true;
}

bool CPVU32::WriteSettingsToDevice() {
    if (!Enabled()) return false;
    return Guard("WriteSettingsToDevice", [&] {
        const int16_t u = static_cast<int16_t>(unitNo_);
        // The board-level switches go out before the axes' own settings.
        pmc_->Switch_Exchange(u, switchExchange_ ? 1 : 0);
        pmc_->Step_Exchange(u, static_cast<int16_t>(SwitchCode()));
        bool ok = true;
        for (auto& a : axes_) {
            // Every axis is written even after one fails, and a failing axis's text is copied to
            // the device.
            ok = a->WriteSettingsToDevice();
            if (!ok) SetErrMsg(a->ErrMsg());
        }
        return ok;
    });
}

bool CPVU32::ReadSettingsFromDevice() {
    if (!Enabled()) return false;
    return Guard("ReadSettingsFromDevice", [&] {
        int16_t v = 0;
        const int32_t st = pmc_->Get_StepSwitch(static_cast<int16_t>(unitNo_), &v);
        if (st != 0) return FailCall("ReadSettingsFromDevice", "Tusbpmc_Get_StepSwitch", st);
        for (int k = 0; k < 4; ++k)
            stepExchange_[k] = (v >> k) & 1;
        switchExchange_ = (v & 0x10) != 0;
        bool ok = true;
        for (auto& a : axes_) {
            ok = a->ReadSettingsFromDevice();
            if (!ok) SetErrMsg(a->ErrMsg());
        }
        return ok;
    });
}

bool CPVU32::SetSync(bool on) {
    if (!Enabled()) return false;
    return Guard("SetSync", [&] {
        // Set_Unit switches the board's synchronous start on or off; MoveDiagonalByUnitEx relies
        // on this call.
        const int32_t st = pmc_->Set_Unit(static_cast<int16_t>(unitNo_), on ? 1 : 0);
        if (st != 0) return FailCall("SetSync", "Tusbpmc_Set_Unit", st);
        return true;
    });
}

bool CPVU32::SetTrigger(bool enabled, int32_t channel, int32_t pulseSource, int32_t pitch) {
    if (!Enabled()) return false;
    // Both arguments are checked before any board call, so a rejected request changes nothing on
    // the board.
    if (pitch < 1 || pitch > 65535)
        return Fail("[CPVU32_SetTrigger] トリガ間隔が1～65,535の範囲に収まっていません。");
    if (channel != 0 && channel != 1)
        return Fail("[CPVU32_SetTrigger] トリガ用チャンネルが0,1以外で指定されています。");
    return Guard("SetTrigger", [&] {
        const int16_t u = static_cast<int16_t>(unitNo_);
        int32_t st = pmc_->Trig_DataSet(u, pitch);
        if (st != 0) return FailCall("SetTrigger", "Tusbpmc_Trig_DataSet", st);
        st = pmc_->Trig_Select(u, static_cast<int16_t>(channel), enabled ? 1 : 0,
                               static_cast<int16_t>(pulseSource));
        if (st != 0) return FailCall("SetTrigger", "Tusbpmc_Trig_Select", st);
        return true;
    });
}

bool CPVU32::TriggerOut() {
    if (!Enabled()) return false;
    return Guard("TriggerOut", [&] {
        const int32_t st = pmc_->Trig_Out(static_cast<int16_t>(unitNo_));
        if (st != 0) return FailCall("TriggerOut", "Tusbpmc_Trig_Out", st);
        return true;
    });
}

// ---- speed conversions ------------------------------------------------------------

bool CPVU32::CalcRealSpeed(int32_t start, int32_t cnst, int32_t rate, int32_t range,
                           int32_t& realStart, int32_t& realConst, int32_t& realRate) {
    // The texts are in the same order as regs, so the first register out of range picks its own
    // message.
    static const char* const kTexts[] = {"初速値の設定可能範囲1～8191を超えています。",
                                         "定速値の設定可能範囲1～8191を超えています。",
                                         "加減速レートの設定可能範囲1～8191を超えています。",
                                         "周波数レンジの設定可能範囲1～8191を超えています。"};
    const int32_t regs[] = {start, cnst, rate, range};
    for (int i = 0; i < 4; ++i)
        if (regs[i] < 1 || regs[i] > 8191) return Fail(kTexts[i]);
    // A register value times 500 over the range gives the real speed. For example, a start of 100
    // with range 500 gives 100. realRate with cnst 1000, start 100 and rate 2048 gives 900 * 2048
    // / 2048 = 900.
    realStart = static_cast<int32_t>(RoundEven(start * 500.0 / range));
    realConst = static_cast<int32_t>(RoundEven(cnst * 500.0 / range));
    realRate = static_cast<int32_t>(RoundEven((cnst - start) * static_cast<double>(rate) / 2048.0));
    return true;
}

bool CPVU32::CalcSpeedParamFromSFR(int32_t s, int32_t f, int32_t r, int32_t& start, int32_t& cnst,
                                   int32_t& rate, int32_t& range) {
    constexpr int32_t kMaxSpeed = 4095500;
    if (f < 1 || f > kMaxSpeed) return Fail("定速(F)は、1～4,095,500の範囲でなければなりません。");
    if (s < 1 || s > kMaxSpeed) return Fail("初速(S)は、1～4,095,500の範囲でなければなりません。");
    if (f < s) return Fail("初速(S) <= 定速(F) でなければなりません。");
    if (r < 0 || r > 32756) return Fail("加速時間(R)は、0～32,756の範囲でなければなりません。");
    // An acceleration time of 0 is accepted only for a constant-speed run, where S equals F.
    if (s != f && r == 0)
        return Fail("加速時間(R)を0に設定できるのは、初速(S) = 定速(F) の場合だけです。");
    const double ratio = static_cast<double>(f) / s;
    if (ratio < 1 || ratio > 8191)
        return Fail("定速(F)/初速(S) の値は、1～8,191の範囲でなければなりません。");
    // The range factor g steps down as F grows. For example, F = 5000 falls between 820 and 8192,
    // so g = 500. With S = 1000 this gives os = 1000 and oc = 5000, the inverse of CalcRealSpeed's
    // value * 500 / range.
    const int32_t g = f >= 819101 ? 1 : f >= 81911 ? 5 : f >= 8192 ? 50 : f >= 820 ? 500 : 5000;
    const int64_t os = RoundEven(static_cast<double>(s) * g / 500.0);
    const int64_t oc = RoundEven(static_cast<double>(f) * g / 500.0);
    // Both register values must fit in 32767, or the result would not be representable.
    if (os > 32767 || oc > 32767) return Fail("オーバーフローしました。");
    int64_t orate = 1;
    // When S equals F the rate stays at 1. Otherwise the rate is R * 2048 / (oc - os). For
    // example, R = 50 with oc - os = 4000 gives 25.6, which rounds to 26. Results below 1 are
    // raised to 1.
    if (os != oc) {
        orate = RoundEven(static_cast<double>(r) * 2048.0 / static_cast<double>(oc - os));
        if (orate <= 0) orate = 1;
        if (orate > 8191)
            return Fail(
                "算出した加減速レート(Rate)が上限値 "
                "8,191を超えます。加速時間(R)を短くするか、初速(S)と定速(F)"
                "の差を大きくしてください。");
    }
    start = static_cast<int32_t>(os);
    cnst = static_cast<int32_t>(oc);
    rate = static_cast<int32_t>(orate);
    range = g;
    return true;
}

// ---- motion -----------------------------------------------------------------------------

bool CPVU32::GetPosition(int32_t& pos1, int32_t& pos2) {
    if (!Enabled()) return false;
    pos1 = axes_[0]->GetAddressCounter();
    pos2 = axes_[1]->GetAddressCounter();
    return true;
}

bool CPVU32::GetPositionByUnit(double& pos1, double& pos2) {
    if (!Enabled()) return false;
    pos1 = axes_[0]->GetPositionByUnit();
    pos2 = axes_[1]->GetPositionByUnit();
    return true;
}

bool CPVU32::IsBusy() {
    if (!Enabled()) return false;
    // Axis 1 is queried first into b1, so the || still queries axis 2 on every call.
    const bool b1 = axes_[0]->IsBusy();
    return axes_[1]->IsBusy() || b1;
}

bool CPVU32::WaitBoth(bool limits) {
    // The deadline is measured on the millisecond tick count, with StopTimeOut() multiplied by
    // 1000.
    const int64_t deadline = TickCountMs() + static_cast<int64_t>(StopTimeOut()) * 1000;
    std::array<bool, 2> done{false, false};
    // Remembers the status at entry. In limit mode, any change to status_, such as DriveStop
    // setting it to 0, ends the wait with success.
    const int32_t homing = status_;
    for (;;) {
        // On timeout every axis is emergency-stopped and the call fails with kStopTimeOut.
        if (TickCountMs() > deadline) {
            for (auto& a : axes_)
                a->DriveStop(true);
            return Fail(pv::msg::kStopTimeOut);
        }
        // A stop during a board-level home return ends its searches.
        if (limits && status_ != homing) return true;
        for (int i = 0; i < 2; ++i) {
            if (done[i]) continue;
            CPVU32J& a = *axes_[i];
            if (limits) {
                bool cw = false, ccw = false, hp = false;
                // In limit mode an axis is done once its CW or CCW switch is active; the
                // home-position flag is read but not used. A failed read emergency-stops the whole
                // board.
                if (!a.GetLimitSwitchStatus(cw, ccw, hp)) {
                    DriveStop(true);
                    return Fail(a.ErrMsg());
                }
                done[i] = cw || ccw;
            } else {
                const bool busy = a.IsBusy();
                if (a.BusyQueryFailed()) {
                    // Nothing half-done: stop what still listens, say why.
                    const std::string why = a.ErrMsg();
                    for (auto& b : axes_)
                        b->DriveStop(true);
                    return Fail(why);
                }
                // An axis marked done is not polled again.
                done[i] = !busy;
            }
        }
        if (done[0] && done[1]) return true;
        // DoEvents keeps the user interface responsive during the wait, and the 1 ms sleep paces
        // the polling.
        Ui().DoEvents();
        SleepMs(1);
    }
}

bool CPVU32::StartBoth(int32_t size1, int32_t size2) {
    const int32_t sizes[] = {size1, size2};
    for (int i = 0; i < 2; ++i) {
        // An axis given 0 pulses is not started, and the wait treats it as idle.
        if (sizes[i] == 0) continue;  // nothing to start on this axis
        if (!axes_[i]->MoveEx(sizes[i])) {
            const std::string why = axes_[i]->ErrMsg();
            // If axis 2 fails to start, axis 1 is already moving and is emergency-stopped. If axis
            // 1 fails, axis 2 was never started.
            if (i == 1) axes_[0]->DriveStop(true);
            return Fail(why);
        }
    }
    return true;
}

bool CPVU32::Move(int32_t size1, int32_t size2) {
    if (!Enabled()) return false;
    // The wait runs only when both axes started.
    return StartBoth(size1, size2) && WaitBoth(false);
}

bool CPVU32::MoveA(int32_t pos1, int32_t pos2) {
    if (!Enabled()) return false;
    int32_t s1 = 0, s2 = 0;
    if (!Guard("MoveA", [&] {
            // The difference is taken in 64 bits and then narrowed. For example, a target of 1000
            // with a counter of 250 gives 750.
            s1 = static_cast<int32_t>(static_cast<int64_t>(pos1) - axes_[0]->GetAddressCounter());
            s2 = static_cast<int32_t>(static_cast<int64_t>(pos2) - axes_[1]->GetAddressCounter());
            return true;
        }))
        return false;
    return Move(s1, s2);
}

bool CPVU32::MoveByUnit(double size1, double size2) {
    if (!Enabled()) return false;
    int32_t p1 = 0, p2 = 0;
    if (!Guard("MoveByUnit", [&] {
            p1 = pv::UnitsToPulses(size1, axes_[0]->StepPerPulse());
            p2 = pv::UnitsToPulses(size2, axes_[1]->StepPerPulse());
            return true;
        }))
        return false;
    return Move(p1, p2);
}

bool CPVU32::MoveAByUnit(double pos1, double pos2) {
    if (!Enabled()) return false;
    int32_t p1 = 0, p2 = 0;
    if (!Guard("MoveAByUnit", [&] {
            // The target in pulses minus the current counter, rounded. For example, 10.0 units at
            // 0.01 per pulse is 1000 pulses; with a counter of 400 the move is 600.
            p1 = pv::RoundToInt32(pos1 / axes_[0]->StepPerPulse() - axes_[0]->GetAddressCounter());
            p2 = pv::RoundToInt32(pos2 / axes_[1]->StepPerPulse() - axes_[1]->GetAddressCounter());
            return true;
        }))
        return false;
    return Move(p1, p2);
}

bool CPVU32::ResetPosition() {
    // Axis 2 is not reset if resetting axis 1 fails.
    return axes_[0]->SetAddressCounter(0) && axes_[1]->SetAddressCounter(0);
}

bool CPVU32::DriveStop(bool emergency) {
    if (!Enabled()) return false;
    return Guard("DriveStop", [&] {
        const int16_t u = static_cast<int16_t>(unitNo_);
        int32_t bad = 0;
        for (int16_t i = 0; i < 2; ++i) {
            // Stop_Control mode 0 is an emergency stop and mode 1 decelerates. Both axes are
            // always tried, and the first non-zero status is reported.
            const int32_t st = pmc_->Stop_Control(u, i, emergency ? 0 : 1);
            if (st != 0 && bad == 0) bad = st;
        }
        // Cleared even when a stop fails. This ends a running home return and releases WaitBoth's
        // limit wait.
        status_ = 0;
        if (bad != 0) return FailCall("DriveStop", "Tusbpmc_Stop_Control", bad);
        return true;
    });
}

bool CPVU32::ReturnH() {
    if (!Enabled()) return false;
    try {
        CPVU32J& a1 = *axes_[0];
        CPVU32J& a2 = *axes_[1];
        const int32_t fast[] = {a1.ReturnHSizeFast(), a2.ReturnHSizeFast()};
        const int32_t slow[] = {a1.ReturnHSizeSlow(), a2.ReturnHSizeSlow()};
        // Each axis's four speed values are saved before homing and restored at the end.
        std::array<std::array<int32_t, 4>, 2> saved{};
        for (int i = 0; i < 2; ++i) {
            auto& s = saved[i];
            if (!axes_[i]->GetSpeed(s[0], s[1], s[2], s[3])) return Fail(axes_[i]->ErrMsg());
        }
        // Set before any motion, so a DriveStop from elsewhere makes every later step below be
        // skipped.
        status_ = kHomeReturn;
        // Runs the step on axis 1 and then axis 2, stopping at the first failure with that axis's
        // text.
        auto both = [&](auto&& step) {
            for (auto& a : axes_)
                if (!step(*a)) return Fail(a->ErrMsg());
            return true;
        };
        // Sets the speed level, drives each axis in its ReverseOrigin direction, and waits until
        // both reach a limit switch.
        auto search = [&](int32_t level) {
            return both([&](CPVU32J& a) { return a.SetSpeedLevel(level); }) &&
                   both([&](CPVU32J& a) { return a.DriveStart(a.ReverseOrigin(), 0, 1, false); }) &&
                   WaitBoth(true);
        };
        // Drives each axis the opposite way by its own size; i advances once per axis. It then
        // waits until both are idle.
        auto backOff = [&](const int32_t* sizes) {
            int i = 0;
            return both([&](CPVU32J& a) {
                       return a.DriveStart(!a.ReverseOrigin(), 1, sizes[i++], false);
                   }) &&
                   WaitBoth(false);
        };
        // The sequence is a fast search, a fast back-off, a slow search at level 1, a slow
        // back-off, and finally zeroing both counters.
        if (!search(0)) return false;
        if (status_ == kHomeReturn && !backOff(fast)) return false;
        if (status_ == kHomeReturn && !search(1)) return false;
        if (status_ == kHomeReturn && !backOff(slow)) return false;
        if (status_ == kHomeReturn && !ResetPosition()) {
            // The device keeps the last non-empty axis text.
            for (auto& a : axes_)
                if (!a->ErrMsg().empty()) SetErrMsg(a->ErrMsg());
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            const auto& s = saved[i];
            if (!axes_[i]->SetSpeed(s[0], s[1], s[2], s[3], false)) return Fail(axes_[i]->ErrMsg());
        }
        status_ = 0;
        return true;
    } catch (const std::exception& e) {
        // status_ is cleared here too, so a thrown exception does not leave the board marked as
        // homing.
        SetErrMsg(ErrTag("CPVU32", "ReturnH", e));
        status_ = 0;
        return false;
    }
}

bool CPVU32::MoveDiagonalByUnitEx(double size1, double size2) {
    if (!Enabled()) return false;
    return Guard("MoveDiagonalByUnitEx", [&] {
        CPVU32J& a1 = *axes_[0];
        CPVU32J& a2 = *axes_[1];
        const int32_t t1 = pv::UnitsToPulses(size1, a1.StepPerPulse());
        const int32_t t2 = pv::UnitsToPulses(size2, a2.StepPerPulse());
        // t1 is the divisor used to derive speed2, so 0 cannot proceed.
        if (t1 == 0) throw OrvError(11, "0 で除算しました。");
        int32_t s = 0, c = 0, r = 0, g = 0;
        if (!a1.GetSpeed(s, c, r, g)) return Fail(a1.ErrMsg());
        int32_t s2 = 0, c2 = 0, r2 = 0, g2 = 0;
        if (!a2.GetSpeed(s2, c2, r2, g2)) return Fail(a2.ErrMsg());
        int32_t realS = 0, realF = 0, realR = 0;
        // Passing c as both the start and constant value gives realS equal to realF, so axis 1
        // runs at a constant speed.
        if (!CalcRealSpeed(c, c, r, g, realS, realF, realR)) return false;
        const double abs1 = std::fabs(static_cast<double>(t1));
        const double abs2 = std::fabs(static_cast<double>(t2));
        // Axis 2's speed is scaled by the distance ratio so both axes finish together. For
        // example, t1 = 1000, t2 = 500 and realF = 2000 give 1000.
        const int32_t speed2 = static_cast<int32_t>(RoundEven(abs2 / (abs1 / realF)));
        int32_t o2s = 0, o2c = 0, o2r = 0, o2g = 0;
        // S equals F here, so the acceleration time of 0 passes CalcSpeedParamFromSFR's check.
        if (t2 != 0 && !CalcSpeedParamFromSFR(speed2, speed2, 0, o2s, o2c, o2r, o2g)) return false;
        if (!a1.SetSpeed(c, c, r, g, false)) return Fail(a1.ErrMsg());
        if (t2 != 0 && !a2.SetSpeed(o2s, o2c, o2r, o2g, false)) return Fail(a2.ErrMsg());
        // Board sync goes on first and then each axis's. If an axis fails, the board sync is
        // switched off again.
        if (!SetSync(true)) return false;
        if (!a1.SetSync(true) || !a2.SetSync(true)) {
            SetSync(false);
            return Fail(a1.ErrMsg().empty() ? a2.ErrMsg() : a1.ErrMsg());
        }
        status_ = kDiagonal;
        // Both wait for the board's synchronous start; switching the mode off
        // releases them together.
        const bool started = StartBoth(t1, t2);
        // The start error text is copied before SetSync(false), whose own failure could replace
        // it.
        const std::string why = ErrMsg();
        const bool released = SetSync(false);
        status_ = 0;
        // A failed start emergency-stops the board. A successful one returns without waiting for
        // the moves to end.
        if (!started) {
            DriveStop(true);
            return Fail(why);
        }
        return released;
    });
}

// ---- records ------------------------------------------------------------------------------

bool CPVU32::WriteObject(RecordWriter& out) {
    return Guard("WriteObject", [&] {
        // Records are written in this order: key, unit, four StepExchange, SwitchExchange, each
        // axis after an [AxisBegin], the timeout, then [DeviceEnd]. ReadObject dispatches by key,
        // so their order among themselves is free.
        out.Write("DeviceKey", Key());
        out.Write("DevUnitNo", unitNo_);
        for (bool on : stepExchange_)
            out.Write("StepExchange", on);
        out.Write("SwitchExchange", switchExchange_);
        for (auto& a : axes_) {
            out.Write("[AxisBegin]", std::string());
            if (!a->WriteObject(out)) return Fail(a->ErrMsg());
        }
        out.Write("AxisStopTimeOut", stopTimeOut_);
        out.Write("[DeviceEnd]", std::string());
        // The dirty mark is cleared only after every record, including both axes', has been
        // written.
        MarkDirty(false);
        return true;
    });
}

bool CPVU32::ReadObject(RecordReader& in) {
    // The board is closed first because the unit number may change while reading.
    DeviceClose();
    return Guard("ReadObject", [&] {
        int32_t switches = 0, axis = 0;
        bool ok = true;
        ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& key, const Field& v) {
            // After a failed axis read, ok stays false and every later record is ignored.
            if (!ok) return;
            if (key == "DeviceKey") {
                SetKey(v.AsString());
            } else if (key == "DevUnitNo") {
                unitNo_ = v.AsInt32();
            } else if (key == "StepExchange") {
                // A fifth StepExchange record throws instead of writing past the array.
                if (switches >= 4)
                    throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
                stepExchange_[switches++] = v.AsBool();
            } else if (key == "SwitchExchange") {
                switchExchange_ = v.AsBool();
            } else if (key == "AxisStopTimeOut") {
                stopTimeOut_ = v.AsTime();
            } else if (key == "[AxisBegin]") {
                // A third or later [AxisBegin] is counted but not read into any axis.
                if (axis < 2 && !axes_[axis]->ReadObject(in)) {
                    ok = Fail(axes_[axis]->ErrMsg());
                    return;
                }
                ++axis;
            }
        });
        // The name is set to "PV-320" after every read, whatever the records held.
        SetName("PV-320");
        MarkDirty(false);
        return ok;
    });
}

}  // namespace orv
