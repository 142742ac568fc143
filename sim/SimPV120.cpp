/*
 * Simulates a two-axis pulse-motor controller that accepts text commands and moves its axes along
 * timed speed profiles. Each PvSimAxis holds a move as a list of constant-acceleration segments
 * from t0, works out its position and speed at any moment on demand, and commits the end only in
 * Finish. SimPV120 parses command lines, stages moves as pending until G: starts them, and logs
 * every rejected line with its reason; only the two status queries produce an answer. All state
 * lives in a shared State: OnLine and Tick lock it and advance to the host's time, while the view
 * methods lock it and read at SimHost::Now.
 */
#include "SimPV120.h"

#include <cmath>
#include <cstdio>

namespace orv::sim {

// ---- motion ---------------------------------------------------------------------

void PvSimAxis::Start(double now, int64_t target, const PvSimSpeed& s) {
    // Any previous profile is dropped: the move starts from mech, the last committed position.
    const double d = std::fabs(static_cast<double>(target) - mech);
    segments.clear();
    t0 = now;
    x0 = mech;
    endMech = static_cast<double>(target);
    dir = target >= mech ? 1 : -1;
    moving = true;
    // A zero-length move still marks the axis moving; with no segments EndTime equals t0, so the
    // next Finish ends it.
    if (d == 0) {
        accel = 0;
        return;  // ends at the next advance
    }
    const double slow = s.slow;
    const double fast = std::max(s.fast, s.slow);
    // rate is the ramp time in milliseconds; no ramp, or equal speeds, gives a single segment at
    // fast speed.
    const double tA = s.rate / 1000.0;
    if (tA <= 0 || fast == slow) {
        accel = 0;
        segments.push_back({d / fast, fast, 0});
        return;
    }
    // Example: slow 500, fast 2500, rate 200 gives tA 0.2 s, accel 10000 pulses/s² and dA 300
    // pulses spent on each ramp; a 1000-pulse move then ramps up for 0.2 s, cruises 400 pulses for
    // 0.16 s and ramps down for 0.2 s.
    accel = (fast - slow) / tA;
    const double dA = (slow + fast) / 2 * tA;
    if (2 * dA <= d) {
        segments.push_back({tA, slow, accel});
        segments.push_back({(d - 2 * dA) / fast, fast, 0});
        segments.push_back({tA, fast, -accel});
    } else {
        // Never reaches full speed: accelerate over half the way, then brake.
        const double vPeak = std::sqrt(slow * slow + accel * d);
        const double tP = (vPeak - slow) / accel;
        segments.push_back({tP, slow, accel});
        segments.push_back({tP, vPeak, -accel});
    }
}

// The planned end of the current profile; Busy, Moving and Finish compare against it.
double PvSimAxis::EndTime() const {
    double t = t0;
    for (const Segment& s : segments)
        t += s.duration;
    return t;
}

// Each segment contributes v0·dt + acc·dt²/2, with dt clamped to the segment, so times before t0
// give x0 and times past the last segment return endMech exactly.
double PvSimAxis::MechAt(double t) const {
    if (!moving) return mech;
    double left = t - t0;
    double travelled = 0;
    for (const Segment& s : segments) {
        const double dt = std::min(std::max(left, 0.0), s.duration);
        travelled += s.v0 * dt + s.acc * dt * dt / 2;
        left -= s.duration;
        if (left <= 0) break;
    }
    if (left > 0) return endMech;
    const double x = x0 + dir * travelled;
    // Never past the end (rounding of the profile).
    return dir > 0 ? std::min(x, endMech) : std::max(x, endMech);
}

// Past the last segment the speed is 0; before t0 it is the first segment's starting speed.
double PvSimAxis::SpeedAt(double t) const {
    if (!moving) return 0;
    double left = t - t0;
    for (const Segment& s : segments) {
        if (left <= s.duration) return s.v0 + s.acc * std::max(left, 0.0);
        left -= s.duration;
    }
    return 0;
}

// A finished home search moves the origin to the final mechanical position, so the counter reads 0
// there.
bool PvSimAxis::Finish(double t) {
    if (!moving || t < EndTime()) return false;
    mech = endMech;
    moving = false;
    segments.clear();
    if (homing) {
        zero = static_cast<int64_t>(mech);
        homing = false;
    }
    return true;
}

// Replaces the rest of the profile with a ramp from the present speed down to the axis's slow
// speed. With v 2500, slow 500 and accel 10000 that ramp lasts 0.2 s and covers 300 pulses,
// rounded and never past the old target.
void PvSimAxis::Decelerate(double t) {
    if (!moving) return;
    const double x = MechAt(t);
    const double v = SpeedAt(t);
    homing = false;  // a stopped home return sets no origin
    // Without acceleration or speed there is nothing to ramp down, so the axis stops on the spot.
    if (accel <= 0 || v <= 0) {
        StopNow(t);
        return;
    }
    const double slow = std::min(static_cast<double>(speed.slow), v);
    const double tDec = (v - slow) / accel;
    const double dDec = (v + slow) / 2 * tDec;
    double end = std::round(x + dir * dDec);
    // Never beyond the target of the move being stopped.
    end = dir > 0 ? std::min(end, endMech) : std::max(end, endMech);
    t0 = t;
    x0 = x;
    endMech = end;
    segments.clear();
    // When tDec is 0 no segment remains and MechAt returns endMech, the rounded present position,
    // until Finish commits it.
    if (tDec > 0) segments.push_back({tDec, v, -accel});
}

void PvSimAxis::StopNow(double t) {
    if (!moving) return;
    // An immediate stop leaves the axis on the nearest whole pulse.
    mech = std::round(MechAt(t));
    moving = false;
    homing = false;
    segments.clear();
}

int64_t PvSimAxis::CounterAt(double t) const {
    // The counter is the mechanical position rounded to a pulse, less the origin set by R: or by a
    // home search.
    return static_cast<int64_t>(std::llround(MechAt(t))) - zero;
}

// ---- instrument ---------------------------------------------------------------------

SimPV120::SimPV120() : SimPV120("PV-120", 20000) {}

SimPV120::SimPV120(std::string name, int32_t maxSpeed)
    : name_(std::move(name)), maxSpeed_(maxSpeed), state_(std::make_shared<State>()) {}

SimPV120::~SimPV120() = default;

void SimPV120::Advance(double now) {
    // Time never runs backwards for the axes, even if a caller passes an earlier moment.
    if (now < lastNow_) now = lastNow_;
    lastNow_ = now;
    for (int n = 1; n <= 2; ++n) {
        PvSimAxis& a = AxisState(n);
        const double to = a.MechAt(now);
        // Travel is reported before Finish, so the last stretch of a move is reported as well.
        if (to != a.reported) OnTravel(n, a.reported, to);
        a.reported = to;
        a.Finish(now);
    }
}

std::optional<std::string> SimPV120::OnLine(const std::string& line, double nowSeconds) {
    auto lock = Lock();
    // Motion is brought up to the line's arrival before the command is judged, so busy checks and
    // relative targets see the position of that moment.
    Advance(nowSeconds);
    // A bench may run for hours, polling all the while: keep the recent lines.
    if (state_->received.size() >= kLogLimit)
        state_->received.erase(state_->received.begin(), state_->received.begin() + kLogLimit / 2);
    state_->received.push_back(line);
    return Handle(line, nowSeconds);
}

void SimPV120::Tick(double nowSeconds) {
    auto lock = Lock();
    Advance(nowSeconds);
}

// A rejected line is only logged: the controller stays silent, as it does for accepted commands.
std::optional<std::string> SimPV120::Reject(const std::string& line, const std::string& why) {
    state_->rejected.push_back(line + " (" + why + ")");
    return std::nullopt;
}

std::optional<std::string> SimPV120::Accept(const std::string&) {
    return std::nullopt;
}

// Accepts 1 to 10 digits without a leading zero ("0" alone is allowed); ten digits always fit in
// int64_t.
bool SimPV120::ParseUnsigned(const std::string& text, size_t& pos, int64_t& value) {
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    const size_t n = pos - start;
    if (n == 0 || n > 10) return false;
    if (n > 1 && text[start] == '0') return false;  // no leading zeros
    value = std::stoll(text.substr(start, n));
    return true;
}

// A pulse count is a sign followed by 'P' and digits, as "+P100" or "-P25".
bool SimPV120::ParsePulses(const std::string& text, size_t& pos, int64_t& value) {
    if (pos + 2 > text.size()) return false;
    const char sign = text[pos];
    if ((sign != '+' && sign != '-') || text[pos + 1] != 'P') return false;
    pos += 2;
    if (!ParseUnsigned(text, pos, value)) return false;
    if (sign == '-') value = -value;
    return true;
}

// 'W' selects both axes, so a move then needs two pulse counts in axis order.
bool SimPV120::AxisList(char c, std::vector<int>& axes) const {
    if (c == '1')
        axes = {1};
    else if (c == '2')
        axes = {2};
    else if (c == 'W')
        axes = {1, 2};
    else
        return false;
    return true;
}

std::string SimPV120::StatusAnswer(double now) const {
    char buf[64];
    const PvSimAxis& a = AxisState(1);
    const PvSimAxis& b = AxisState(2);
    const bool busy = a.moving || b.moving;
    // 1-10 axis 1, 11 ",", 12-21 axis 2, 22-26 limit and origin flags, 27 ready.
    std::snprintf(buf, sizeof buf, "%10lld,%10lld,%c%c%c%c%c",
                  static_cast<long long>(a.CounterAt(now)),
                  static_cast<long long>(b.CounterAt(now)), 'K', ',', 'K', ',', busy ? 'B' : 'R');
    return std::string(buf) + "\r\n";
}

std::optional<std::string> SimPV120::Handle(const std::string& line, double now) {
    if (line == "Q:") return StatusAnswer(now);
    if (line == "!:") {
        const bool busy = AxisState(1).moving || AxisState(2).moving;
        return std::string(busy ? "B" : "R") + "\r\n";
    }
    // The model hook runs before the generic commands, so a line it claims never reaches them.
    bool handled = false;
    auto answer = HandleModelCommand(line, now, handled);
    if (handled) return answer;
    if (line.rfind("M:", 0) == 0) return HandleMove(line, false);
    if (line.rfind("A:", 0) == 0) return HandleMove(line, true);
    if (line == "G:") return HandleGo(line, now);
    if (line.rfind("H:", 0) == 0) return HandleHome(line, now);
    if (line.rfind("D:", 0) == 0) return HandleSpeed(line);
    // L:E stops every axis at once, while L:1, L:2 and L:W ramp the chosen axes down.
    if (line == "L:E") {
        for (auto& a : state_->axes)
            a.StopNow(now);
        return Accept(line);
    }
    std::vector<int> axes;
    if (line.size() == 3 && line.rfind("L:", 0) == 0 && AxisList(line[2], axes)) {
        for (int n : axes)
            AxisState(n).Decelerate(now);
        return Accept(line);
    }
    if (line.size() == 3 && line.rfind("R:", 0) == 0 && AxisList(line[2], axes)) {
        // R: sets the origin only when every chosen axis is idle, at its present mechanical
        // position.
        for (int n : axes)
            if (AxisState(n).moving) return Reject(line, "axis moving");
        for (int n : axes) {
            PvSimAxis& a = AxisState(n);
            a.zero = static_cast<int64_t>(a.mech);
        }
        return Accept(line);
    }
    if (line.size() == 4 && line.rfind("C:", 0) == 0 && (line[2] == '1' || line[2] == '2') &&
        (line[3] == '0' || line[3] == '1')) {
        AxisState(line[2] - '0').hold = line[3] == '1';
        return Accept(line);
    }
    return Reject(line, "unknown command");
}

// Every axis is validated before any pending move is stored, so a rejected line changes nothing.
std::optional<std::string> SimPV120::HandleMove(const std::string& line, bool absolute) {
    if (line.size() < 4) return Reject(line, "short");
    std::vector<int> axes;
    if (!AxisList(line[2], axes)) return Reject(line, "axis");
    size_t pos = 3;
    std::array<int64_t, 2> values{0, 0};
    for (size_t i = 0; i < axes.size(); ++i)
        if (!ParsePulses(line, pos, values[i])) return Reject(line, "pulse count");
    if (pos != line.size()) return Reject(line, "trailing text");
    for (size_t i = 0; i < axes.size(); ++i) {
        const PvSimAxis& a = AxisState(axes[i]);
        if (a.moving) return Reject(line, "axis moving");
        // The range check uses the counter at command time; the relative target is worked out
        // again from mech when G: starts it.
        const int64_t counter = static_cast<int64_t>(a.mech) - a.zero;
        const int64_t target = absolute ? values[i] : counter + values[i];
        if (std::llabs(target) > kPositionLimit) return Reject(line, "beyond the range");
    }
    for (size_t i = 0; i < axes.size(); ++i)
        AxisState(axes[i]).pending = PvSimAxis::Pending{absolute, values[i]};
    return Accept(line);
}

std::optional<std::string> SimPV120::HandleGo(const std::string& line, double now) {
    bool any = false;
    for (int n = 1; n <= 2; ++n) {
        PvSimAxis& a = AxisState(n);
        if (!a.pending) continue;
        any = true;
        if (a.moving) {
            a.pending.reset();
            Reject(line, "axis " + std::to_string(n) + " moving");
            continue;
        }
        // An absolute target is a counter value, so the origin is added to reach mechanical
        // pulses.
        const int64_t target = a.pending->absolute
                                   ? a.pending->value + a.zero
                                   : static_cast<int64_t>(a.mech) + a.pending->value;
        a.pending.reset();
        a.Start(now, target, a.speed);
    }
    // An axis still moving loses its pending move and the rejection is logged, but the line still
    // counts as accepted when any axis had something pending.
    if (!any) return Reject(line, "nothing to start");
    return Accept(line);
}

// A bare axis digit, or a bare W, searches in the negative direction; a trailing '+' searches
// positive.
bool SimPV120::ParseHome(const std::string& args, std::array<int, 2>& search) const {
    search = {0, 0};
    if (args == "1" || args == "1+")
        search[0] = args.size() == 2 ? 1 : -1;
    else if (args == "2" || args == "2+")
        search[1] = args.size() == 2 ? 1 : -1;
    else if (args == "W")
        search = {-1, -1};
    else if (args == "W+")
        search = {1, 1};
    else
        return false;
    return true;
}

std::optional<std::string> SimPV120::HandleHome(const std::string& line, double now) {
    std::array<int, 2> search{0, 0};
    if (!ParseHome(line.substr(2), search)) return Reject(line, "home form");
    for (int n = 1; n <= 2; ++n)
        if (search[n - 1] != 0 && AxisState(n).moving) return Reject(line, "axis moving");
    for (int n = 1; n <= 2; ++n) {
        if (search[n - 1] == 0) continue;
        PvSimAxis& a = AxisState(n);
        const PvSimSpeed s = HomeSpeed(n);
        // The sensor is at mechanical 0; the offset leads away from it, back
        // the way the search came.
        const int64_t end = -search[n - 1] * HomeOffset(n);
        a.lastHomeSearch = search[n - 1];
        ++a.homes;
        a.pending.reset();
        a.Start(now, end, s);
        // homing is set after Start, so Finish moves the origin when the search ends.
        a.homing = true;
        OnHomed(n);
    }
    return Accept(line);
}

std::optional<std::string> SimPV120::HandleSpeed(const std::string& line) {
    // D:<axis>S<slow>F<fast>R<rate>
    if (line.size() < 9 || (line[2] != '1' && line[2] != '2') || line[3] != 'S')
        return Reject(line, "speed form");
    size_t pos = 4;
    int64_t s = 0, f = 0, r = 0;
    if (!ParseUnsigned(line, pos, s) || pos >= line.size() || line[pos++] != 'F' ||
        !ParseUnsigned(line, pos, f) || pos >= line.size() || line[pos++] != 'R' ||
        !ParseUnsigned(line, pos, r) || pos != line.size())
        return Reject(line, "speed form");
    // A rate of 0 is allowed and gives moves without ramps; fast below slow is refused.
    if (s < 1 || s > maxSpeed_ || f < 1 || f > maxSpeed_ || r > 1000 || f < s)
        return Reject(line, "speed range");
    AxisState(line[2] - '0').speed = {static_cast<int32_t>(s), static_cast<int32_t>(f),
                                      static_cast<int32_t>(r)};
    return Accept(line);
}

std::optional<std::string> SimPV120::HandleModelCommand(const std::string& line, double,
                                                        bool& handled) {
    // S:<axis><division>: micro-step division 1, 2 or 10.
    if (line.rfind("S:", 0) != 0) return std::nullopt;
    // handled is set as soon as the prefix matches, so a malformed S: line is rejected here and
    // not again as an unknown command.
    handled = true;
    if (line.size() < 4 || (line[2] != '1' && line[2] != '2')) return Reject(line, "division form");
    const std::string div = line.substr(3);
    if (div != "1" && div != "2" && div != "10") return Reject(line, "division value");
    PvSimAxis& a = AxisState(line[2] - '0');
    if (a.moving) return Reject(line, "axis moving");
    a.division = std::stoi(div);
    return Accept(line);
}

// A home search runs at the axis's ordinary speed.
PvSimSpeed SimPV120::HomeSpeed(int axis) const {
    return AxisState(axis).speed;
}

int64_t SimPV120::HomeOffset(int) const {
    return 0;
}

// ---- views --------------------------------------------------------------------------

int32_t SimPV120::Position(int axis) const {
    // The views read at SimHost::Now and not at the last advance, so they see motion between host
    // passes.
    auto lock = Lock();
    return static_cast<int32_t>(AxisState(axis).CounterAt(SimHost::Now()));
}

std::pair<double, double> SimPV120::Positions() const {
    auto lock = Lock();
    const double now = SimHost::Now();
    return {static_cast<double>(AxisState(1).CounterAt(now)),
            static_cast<double>(AxisState(2).CounterAt(now))};
}

std::function<std::pair<double, double>()> SimPV120::PositionSource() const {
    std::shared_ptr<State> st = state_;
    // The closure locks the state's mutex itself, since it runs on the host thread while another
    // thread may read the views.
    return [st] {
        std::lock_guard<std::mutex> lock(st->mutex);
        const double now = SimHost::Now();
        return std::pair<double, double>{static_cast<double>(st->axes[0].CounterAt(now)),
                                         static_cast<double>(st->axes[1].CounterAt(now))};
    };
}

double SimPV120::MechanicalPosition(int axis) const {
    auto lock = Lock();
    return AxisState(axis).MechAt(SimHost::Now());
}

// A move whose time is over counts as finished even before the next Finish commits it.
bool SimPV120::Busy() const {
    auto lock = Lock();
    const double now = SimHost::Now();
    for (const auto& a : state_->axes)
        if (a.moving && now < a.EndTime()) return true;
    return false;
}

bool SimPV120::Moving(int axis) const {
    auto lock = Lock();
    const PvSimAxis& a = AxisState(axis);
    return a.moving && SimHost::Now() < a.EndTime();
}

PvSimSpeed SimPV120::Speed(int axis) const {
    auto lock = Lock();
    return AxisState(axis).speed;
}

int32_t SimPV120::Division(int axis) const {
    auto lock = Lock();
    return AxisState(axis).division;
}

bool SimPV120::Hold(int axis) const {
    auto lock = Lock();
    return AxisState(axis).hold;
}

int SimPV120::LastHomeSearch(int axis) const {
    auto lock = Lock();
    return AxisState(axis).lastHomeSearch;
}

int64_t SimPV120::HomeCount(int axis) const {
    auto lock = Lock();
    return AxisState(axis).homes;
}

std::vector<std::string> SimPV120::Received() const {
    auto lock = Lock();
    return state_->received;
}

std::vector<std::string> SimPV120::Rejected() const {
    auto lock = Lock();
    return state_->rejected;
}

// Empties both logs together, under the lock.
void SimPV120::ClearLog() {
    auto lock = Lock();
    state_->received.clear();
    state_->rejected.clear();
}

// Sets an axis to a resting state: the origin is chosen so that CounterAt returns counter, and
// reported is updated so the next Advance reports no travel for the jump.
void SimPV120::Place(int axis, int64_t mechanical, int64_t counter) {
    auto lock = Lock();
    PvSimAxis& a = AxisState(axis);
    a.moving = false;
    a.homing = false;
    a.segments.clear();
    a.mech = static_cast<double>(mechanical);
    a.reported = a.mech;
    a.zero = mechanical - counter;
}

}  // namespace orv::sim
