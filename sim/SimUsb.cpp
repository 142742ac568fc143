#include "SimUsb.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OsServices.h"
#include "UsbCalls.h"

namespace orv::sim {

using usb::kSimBadArg;
using usb::kSimNotOpen;
using usb::kSimNoUnit;
using usb::kSimUnplugged;

// ---- every unit -----------------------------------------------------------------

void SimUsbUnit::FailCall(const std::string& name, int32_t code) {
    if (code == 0)
        failing_.erase(name);
    else
        failing_[name] = code;
}

int32_t SimUsbUnit::Call(const std::string& fn, const std::vector<int64_t>& in,
                         std::vector<int64_t>& out, double now) {
    const size_t us = fn.find('_');
    const std::string call = us == std::string::npos ? fn : fn.substr(us + 1);
    if (const auto it = failing_.find(fn); it != failing_.end()) return it->second;
    // Every call answers a status code, 0 meaning success. Device_Open opens
    // the unit by its number; Device_Close closes it and answers nothing the
    // driver uses.
    if (call == "Device_Open") {
        if (absent_ || unplugged_) return kSimNoUnit;
        open_ = true;
        return 0;
    }
    if (unplugged_) return kSimUnplugged;
    if (call == "Device_Close") {
        open_ = false;
        return 0;
    }
    if (!open_) return kSimNotOpen;
    return Handle(call, in, out, now);
}

namespace {

bool Args(const std::vector<int64_t>& in, size_t n) {
    return in.size() == n;
}

}  // namespace

// ---- PV-320 board ---------------------------------------------------------------

SimPV320::SimPV320(std::array<SimPmcAxisConfig, 2> axes) {
    for (int i = 0; i < 2; ++i) {
        axes_[i].cfg = axes[i];
        axes_[i].p = axes[i].start;
    }
}

int64_t SimPV320::Counter(int axis) const {
    return std::llround(axes_[axis].counterBase - axes_[axis].p);
}

bool SimPV320::LimitAhead(const Axis& ax) const {
    if (ax.sign > 0) return (ax.limitWord & 0x08) && ax.p >= ax.cfg.plusLimit;
    return (ax.limitWord & 0x10) && ax.p <= ax.cfg.minusLimit;
}

void SimPV320::Begin(Axis& ax, double now) {
    ax.pending = false;
    ax.moving = true;
    ax.v = ax.s;
    ax.startedAt = now;
    if (LimitAhead(ax) || (ax.preset && ax.remaining <= 0)) {
        ax.moving = false;
        ax.stoppedAt = now;
    }
}

int32_t SimPV320::StartAxis(Axis& ax, int32_t dir, int32_t mode, int64_t count, double now) {
    if (ax.moving || ax.pending) return kSimBadArg;
    if (mode != 0 && mode != 1) return kSimBadArg;
    if (mode == 1 && (count < 1 || count > 16777215)) return kSimBadArg;
    const double range = ax.regs[3];
    ax.s = ax.regs[0] * 500.0 / range;
    ax.f = std::max(ax.s, ax.regs[1] * 500.0 / range);
    const double accelMs = (ax.regs[1] - ax.regs[0]) * static_cast<double>(ax.regs[2]) / 2048.0;
    ax.a = accelMs > 0 ? (ax.f - ax.s) / (accelMs / 1000.0) : 0;
    // The board counts down for "true" (-1) and up for "false"; the stage
    // travels the other way round.
    ax.sign = dir != 0 ? +1 : -1;
    ax.preset = mode == 1;
    ax.remaining = ax.preset ? static_cast<double>(count) : std::numeric_limits<double>::infinity();
    ax.slowStop = false;
    if (ax.sync && (boardSync_ || (syncLine_ && syncLine_())))
        ax.pending = true;
    else
        Begin(ax, now);
    return 0;
}

void SimPV320::ReleasePending(double now) {
    if (boardSync_ || (syncLine_ && syncLine_())) return;
    for (Axis& a : axes_)
        if (a.pending) Begin(a, now);
}

void SimPV320::Pulse(double /*now*/) {
    ++triggerCount_;
    if (onTrigger_) onTrigger_(axes_[0].p, axes_[1].p);
}

void SimPV320::Step(int index, double dt, double now) {
    Axis& ax = axes_[index];
    if (!ax.moving) return;
    const double decel = ax.a > 0 ? (ax.v * ax.v - ax.s * ax.s) / (2 * ax.a) : 0;
    if (ax.slowStop || (ax.preset && ax.remaining <= decel)) {
        ax.v = ax.a > 0 ? std::max(ax.s, ax.v - ax.a * dt) : ax.s;
        if (ax.slowStop && ax.v <= ax.s) {
            ax.moving = false;
            ax.stoppedAt = now;
            return;
        }
    } else {
        ax.v = ax.a > 0 ? std::min(ax.f, ax.v + ax.a * dt) : ax.f;
    }
    double dp = ax.v * dt;
    if (ax.preset) dp = std::min(dp, ax.remaining);
    bool hitLimit = false;
    if (ax.sign > 0 && (ax.limitWord & 0x08) && ax.p + dp >= ax.cfg.plusLimit) {
        dp = std::max(0.0, ax.cfg.plusLimit - ax.p);
        hitLimit = true;
    } else if (ax.sign < 0 && (ax.limitWord & 0x10) && ax.p - dp <= ax.cfg.minusLimit) {
        dp = std::max(0.0, ax.p - ax.cfg.minusLimit);
        hitLimit = true;
    }
    ax.p += ax.sign * dp;
    if (ax.preset) ax.remaining -= dp;
    // An armed trigger channel gives a pulse every `pitch` pulses of the
    // given axis: channel 0 counts axis 1's travel, channel 1 axis 2's. Each
    // pulse comes at the stage position where it fell.
    if (triggerOn_[static_cast<size_t>(index)] && triggerPitch_ > 0) {
        double& travel = triggerTravel_[static_cast<size_t>(index)];
        travel += dp;
        while (travel >= triggerPitch_ - 1e-9) {
            travel -= triggerPitch_;
            const double saved = ax.p;
            ax.p -= ax.sign * travel;
            Pulse(now);
            ax.p = saved;
        }
    }
    if (hitLimit || (ax.preset && ax.remaining <= 1e-9)) {
        if (ax.preset && !hitLimit) ax.p = std::round(ax.p);
        ax.moving = false;
        ax.stoppedAt = now;
    }
}

void SimPV320::Advance(double now) {
    if (now <= clock_) return;
    if (!axes_[0].moving && !axes_[1].moving) {
        clock_ = now;
        return;
    }
    const double dt = std::max(0.0002, (now - clock_) / 200000.0);
    double t = clock_;
    while (t < now && (axes_[0].moving || axes_[1].moving)) {
        const double step = std::min(dt, now - t);
        t += step;
        Step(0, step, t);
        Step(1, step, t);
    }
    clock_ = now;
}

int32_t SimPV320::Handle(const std::string& fn, const std::vector<int64_t>& in,
                         std::vector<int64_t>& out, double now) {
    Advance(now);
    // Calls on one axis carry its index second.
    auto axisOf = [&](Axis*& ax) {
        if (in.size() < 2 || in[1] < 0 || in[1] > 1) return false;
        ax = &axes_[static_cast<size_t>(in[1])];
        return true;
    };
    Axis* ax = nullptr;
    if (fn == "Switch_Exchange" && Args(in, 2)) {
        // 1: the step division comes from the four switches set by the
        // program, 0: from the board's own switch.
        switchExchange_ = in[1] != 0;
    } else if (fn == "Step_Exchange" && Args(in, 2)) {
        // The switch code: switch 1 in bit 0 up to switch 4 in bit 3.
        stepSwitch_ = static_cast<int32_t>(in[1] & 0x0F);
    } else if (fn == "Get_StepSwitch" && Args(in, 1)) {
        // Bits 0..3 the switches 1..4, bit 4 the switch exchange.
        out.at(0) = stepSwitch_ | (switchExchange_ ? 0x10 : 0);
    } else if (fn == "Set_Unit" && Args(in, 2)) {
        // Synchronous-start mode of the board: 1 on, 0 off.
        boardSync_ = in[1] != 0;
        // Switching the synchronous mode off releases every waiting start at once.
        ReleasePending(now);
    } else if (fn == "Trig_DataSet" && Args(in, 2)) {
        // The trigger interval in pulses, up to 65535.
        if (in[1] < 1 || in[1] > 65535) return kSimBadArg;
        triggerPitch_ = static_cast<int32_t>(in[1]);
        triggerTravel_ = {0, 0};
    } else if (fn == "Trig_Select" && Args(in, 4)) {
        // Channel 0 or 1, 1 (enable) or 0 (disable), pulse source: arms or
        // disarms the output every pitch pulses of the axis whose index is
        // the channel. What the pulse-source values select is the library's
        // business; the driver passes 0 and the board counts the axis's own
        // output pulses for it (and for 1, the only other value taken).
        if (in[1] < 0 || in[1] > 1 || in[3] < 0 || in[3] > 1) return kSimBadArg;
        triggerOn_[static_cast<size_t>(in[1])] = in[2] != 0;
        triggerTravel_[static_cast<size_t>(in[1])] = 0;
    } else if (fn == "Trig_Out" && Args(in, 1)) {
        // One trigger pulse now.
        Pulse(now);
    } else if (!axisOf(ax)) {
        return kSimBadArg;
    } else if ((fn == "Sel_Pout" && Args(in, 3)) || (fn == "Sel_Encoder" && Args(in, 4)) ||
               (fn == "Set_Slowdown" && Args(in, 4))) {
        // Pulse output type, external encoder and slow-down of an axis: the
        // wiring of the motor and encoder, which makes no difference to the
        // stage simulated here.
    } else if (fn == "Set_Limitmode" && Args(in, 3)) {
        // The limit word: contact types in bits 0, 1 and 7, the inputs used
        // in bits 3, 4 and 8, the stop modes in bits 5, 6 and 9 (bit 2 is
        // always set when writing). A used CW (bit 3) or CCW (bit 4) limit
        // stops the axis when it reaches it.
        ax->limitWord = static_cast<int32_t>(in[2]);
    } else if (fn == "Get_LimitStatus" && Args(in, 2)) {
        // The limit word with the same bits (bit 2 not read back) and the
        // busy flag in bit 12.
        out.at(0) = (ax->limitWord & 0x3FB) | ((ax->moving || ax->pending) ? 0x1000 : 0);
    } else if (fn == "Get_Status" && Args(in, 2)) {
        // Bits 0, 1, 2 clear: CW limit, CCW limit, home sensor active.
        int32_t flags = 7;
        if (ax->p >= ax->cfg.plusLimit) flags &= ~1;
        if (ax->p <= ax->cfg.minusLimit) flags &= ~2;
        if (std::fabs(ax->p - ax->cfg.origin) <= ax->cfg.originWidth) flags &= ~4;
        out.at(0) = flags;
    } else if (fn == "Stop_Control" && Args(in, 3)) {
        // 0: immediate stop, 1: decelerating stop.
        ax->pending = false;
        if (in[2] == 0 || ax->a <= 0) {
            if (ax->moving) ax->stoppedAt = now;
            ax->moving = false;
        } else {
            ax->slowStop = true;
        }
    } else if ((fn == "Set_Exec" || fn == "Set_Exec_X") && Args(in, 6)) {
        // The four speed registers start, const, rate and range, each
        // 1..8191; one register step is 500 / range pulses per second.
        for (int i = 0; i < 4; ++i)
            if (in[2 + i] < 1 || in[2 + i] > 8191) return kSimBadArg;
        for (int i = 0; i < 4; ++i)
            ax->regs[i] = static_cast<int32_t>(in[2 + i]);
    } else if (fn == "Get_PmcStatus" && Args(in, 2)) {
        // The current speed registers start, const, rate and range.
        for (int i = 0; i < 4; ++i)
            out.at(i) = ax->regs[i];
    } else if ((fn == "Start_Control" || fn == "Start_Control_X") && Args(in, 5)) {
        // Direction (0 or -1), mode 0 continuous (runs until a stop or a
        // limit) or 1 preset (1..16,777,215 pulses), pulse count. An axis in
        // synchronous mode waits for the board's synchronous start.
        return StartAxis(*ax, static_cast<int32_t>(in[2]), static_cast<int32_t>(in[3]), in[4], now);
    } else if (fn == "Set_Sync" && Args(in, 3)) {
        // 1: the axis waits for the board's synchronous start.
        ax->sync = in[2] != 0;
    } else if (fn == "Hold_Off" && Args(in, 3)) {
        // 0: motor excitation held, 1: released.
        ax->hold = in[2] == 0;
    } else if (fn == "Set_AddrCounter" && Args(in, 3)) {
        // The address counter is the axis's position; it counts down while
        // the stage travels towards the user's positive side.
        ax->counterBase = static_cast<double>(in[2]) + ax->p;
    } else if (fn == "Get_AddrCounter" && Args(in, 2)) {
        // The address counter (32-bit).
        out.at(0) = std::llround(ax->counterBase - ax->p);
    } else {
        return kSimBadArg;
    }
    return 0;
}

// ---- AV-880 -------------------------------------------------------------------------

SimAV880::SimAV880() = default;

void SimAV880::SetChannelVolts(int channel, double volts) {
    if (channel < 0 || channel > 7) return;
    volts_[channel] = volts;
    fixed_[channel] = true;
}

int32_t SimAV880::CountOf(double volts, int32_t range) {
    static const double kFull[] = {10, 5, 1, 0.25};
    const double f = kFull[std::clamp(range, 0, 3)];
    const double c = std::round((volts + f) * 65536.0 / (2 * f));
    return static_cast<int32_t>(std::clamp(c, 0.0, 65535.0));
}

double SimAV880::Volts(int channel) const {
    if (fixed_[channel]) return volts_[channel];
    if (channel == 0 && signal_ && stage_) {
        const auto [x, y] = stage_();
        return signal_(x, y);
    }
    return 0;
}

void SimAV880::Trigger(double x, double y) {
    if (!armed_ || static_cast<int32_t>(samples_.size()) >= need_) return;
    const double v = fixed_[patternChannel_] ? volts_[patternChannel_]
                     : signal_               ? signal_(x, y)
                                             : 0;
    samples_.push_back(CountOf(v, patternRange_));
}

int32_t SimAV880::Handle(const std::string& fn, const std::vector<int64_t>& in,
                         std::vector<int64_t>& out, double /*now*/) {
    if (fn == "Set_Range" && Args(in, 2)) {
        // Input range 0..3 (+-10, 5, 1, 0.25 V) for the following conversions.
        if (in[1] < 0 || in[1] > 3) return kSimBadArg;
        range_ = static_cast<int32_t>(in[1]);
    } else if (fn == "Single_Sample" && Args(in, 2)) {
        // One conversion of channel 0..7: a count 0..65535, where count c on
        // full scale F stands for c * 2F / 65536 - F volts.
        if (in[1] < 0 || in[1] > 7) return kSimBadArg;
        out.at(0) = CountOf(Volts(static_cast<int>(in[1])), range_);
    } else if (fn == "Set_Pattern" && Args(in, 2 + 16 + 2)) {
        // The channel order of a triggered acquisition: entry 0 is the
        // channel plus 16 times its range; the other entries the unit's.
        const int64_t first = in[2];
        if (first < 0 || (first & 15) > 7 || (first >> 4) > 3) return kSimBadArg;
        patternChannel_ = static_cast<int32_t>(first & 15);
        patternRange_ = static_cast<int32_t>(first >> 4);
    } else if (fn == "Start_Adc" && Args(in, 5)) {
        // Arms the unit for the given number of samples, one per trigger
        // pulse.
        if (in[1] < 1 || in[1] > (1 << 24)) return kSimBadArg;
        need_ = static_cast<int32_t>(in[1]);
        samples_.clear();
        samples_.reserve(static_cast<size_t>(need_));
        armed_ = true;
    } else if (fn == "Get_Status" && Args(in, 1)) {
        // The samples of the running acquisition still outstanding.
        out.at(0) = need_ - static_cast<int32_t>(samples_.size());
    } else if (fn == "Stop_Adc" && Args(in, 1)) {
        // Stops the acquisition; what was taken stays to be downloaded.
        armed_ = false;
    } else if (fn == "Get_Datas" && Args(in, 2)) {
        // Downloads the acquired counts, in the order they were taken.
        if (in[1] < 0 || in[1] > need_) return kSimBadArg;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = i < samples_.size() ? samples_[i] : 0;
    } else if (fn == "Pio_Read" && Args(in, 1)) {
        // The byte of the 8-bit input port.
        out.at(0) = input_;
    } else if (fn == "Pio_Write" && Args(in, 2)) {
        // Writes the byte of the 8-bit output port.
        output_ = static_cast<uint8_t>(in[1] & 0xFF);
    } else {
        return kSimBadArg;
    }
    return 0;
}

// ---- DV-660 -------------------------------------------------------------------------

int32_t SimDV660::Handle(const std::string& fn, const std::vector<int64_t>& in,
                         std::vector<int64_t>& out, double /*now*/) {
    // Sixteen lines: the high 8 (8-15) and the low 8 (0-7) each set as
    // inputs (0) or outputs (255); the input byte is read from the high
    // lines, the output byte written to the low ones.
    if (fn == "High_Dir" && Args(in, 2)) {
        highDir_ = static_cast<int32_t>(in[1]);
    } else if (fn == "Low_Dir" && Args(in, 2)) {
        lowDir_ = static_cast<int32_t>(in[1]);
    } else if (fn == "HighByte_Read" && Args(in, 1)) {
        out.at(0) = input_;
    } else if (fn == "LowByte_Write" && Args(in, 2)) {
        output_ = static_cast<uint8_t>(in[1] & 0xFF);
    } else {
        return kSimBadArg;
    }
    return 0;
}

// ---- bench ----------------------------------------------------------------------------

SimSignal GaussianSignal(double cx, double cy, double sigma, double amplitude, double base) {
    return [=](double x, double y) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return base + amplitude * std::exp(-d2 / (2 * sigma * sigma));
    };
}

SimUsbBench::SimUsbBench() : t0_(TickCountMs()), signal_(GaussianSignal(5000, 5000, 1500, 5, 0)) {}

double SimUsbBench::Now() const {
    return (TickCountMs() - t0_) / 1000.0;
}

std::shared_ptr<SimPV320> SimUsbBench::AddPV320(int unit, std::array<SimPmcAxisConfig, 2> axes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto b = std::make_shared<SimPV320>(axes);
    b->SetTriggerListener([this](double x, double y) { TriggerNow(x, y); });
    if (unit != 0)
        b->SetSyncLine([this] {
            const auto it = pmc_.find(0);
            return it != pmc_.end() && it->second->InSyncMode();
        });
    pmc_[unit] = b;
    return b;
}

std::shared_ptr<SimAV880> SimUsbBench::AddAV880(int unit) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto a = std::make_shared<SimAV880>();
    a->SetSignal([this](double x, double y) { return signal_ ? signal_(x, y) : 0.0; });
    a->SetStagePosition([this] { return StagePosition(); });
    oem8_[unit] = a;
    return a;
}

std::shared_ptr<SimDV660> SimUsbBench::AddDV660(int unit) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto d = std::make_shared<SimDV660>();
    dif_[unit] = d;
    return d;
}

void SimUsbBench::SetSignal(SimSignal s) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    signal_ = std::move(s);
}

void SimUsbBench::SetStagePosition(std::function<std::pair<double, double>()> p) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stage_ = std::move(p);
}

std::pair<double, double> SimUsbBench::StagePosition() {
    if (stage_) return stage_();
    if (!pmc_.empty()) {
        const auto& b = pmc_.begin()->second;
        return {b->Position(0), b->Position(1)};
    }
    return {0, 0};
}

void SimUsbBench::Trigger(double x, double y) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.emplace_back(x, y);
}

void SimUsbBench::TriggerNow(double x, double y) {
    for (auto& [unit, av] : oem8_)
        av->Trigger(x, y);
}

void SimUsbBench::AddTriggerCatchUp(std::function<void()> catchUp) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    catchUps_.push_back(std::move(catchUp));
}

void SimUsbBench::TakePendingTriggers() {
    for (const auto& catchUp : catchUps_)
        catchUp();
    std::vector<std::pair<double, double>> pulses;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pulses.swap(pending_);
    }
    for (const auto& [x, y] : pulses)
        TriggerNow(x, y);
}

void SimUsbBench::Advance() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TakePendingTriggers();
    const double now = Now();
    for (auto& [unit, b] : pmc_)
        b->Advance(now);
}

int32_t SimUsbBench::Invoke(const std::string& name, const std::vector<int64_t>& in,
                            std::vector<int64_t>& out) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TakePendingTriggers();
    const double now = Now();
    for (auto& [unit, b] : pmc_)
        b->Advance(now);
    if (in.empty()) return kSimBadArg;
    const int unit = static_cast<int>(in[0]);
    auto find = [&](auto& units) -> SimUsbUnit* {
        const auto it = units.find(unit);
        return it == units.end() ? nullptr : it->second.get();
    };
    SimUsbUnit* u = nullptr;
    if (name.rfind("Tusbpmc_", 0) == 0)
        u = find(pmc_);
    else if (name.rfind("Tusboem8_", 0) == 0)
        u = find(oem8_);
    else if (name.rfind("Tusbdif_", 0) == 0)
        u = find(dif_);
    else
        return kSimBadArg;
    if (!u) return kSimNoUnit;
    const int32_t st = u->Call(name, in, out, now);
    // The board with unit 0 let the line go: the chained boards start too.
    if (st == 0 && unit == 0 && name == "Tusbpmc_Set_Unit")
        for (auto& [n, b] : pmc_)
            if (n != 0) b->ReleasePending(now);
    return st;
}

}  // namespace orv::sim
