/*
 * Simulates a meter that answers a data command with lines of comma-separated values in exponent
 * form, a preparation command with a fixed answer and, optionally, every other line with that same
 * answer. Values come from a ValueSource or, when none is set, from the seeded generator, so a run
 * repeats. MakeSimMeterRS builds a meter from bench parameters and erases each key it accepts.
 * CoupleSimMeters must run once the whole bench exists: it finds the stage on the requested COM
 * number and installs a GaussianSpot source that reads that stage's position. AddSimMeterRS
 * registers the meter and then copies its latency into the host's faults.
 */
#include "SimMeterRS.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "SimPV120.h"

namespace orv::sim {

// config_ is declared before rng_, so the generator is seeded from the already moved-in config;
// the clamps keep the reply loops and the printf precision bounded.
SimMeterRS::SimMeterRS(SimMeterRSConfig config) : config_(std::move(config)), rng_(config_.seed) {
    config_.valuesPerLine = std::clamp(config_.valuesPerLine, 1, 1000);
    config_.linesPerReading = std::clamp(config_.linesPerReading, 1, 100);
    config_.decimals = std::clamp(config_.decimals, 0, 15);
}

void SimMeterRS::SetValueSource(ValueSource source) {
    source_ = std::move(source);
}

std::string SimMeterRS::FormatValue(double v) const {
    char buf[64];
    // With decimals 5, the value 1.2345 becomes "+1.23450E+00": the sign is always written and the
    // exponent form is used for every magnitude.
    std::snprintf(buf, sizeof buf, "%+.*E", config_.decimals, v);
    return buf;
}

std::optional<std::string> SimMeterRS::OnLine(const std::string& line, double nowSeconds) {
    ++linesSeen_;
    lastLine_ = line;
    const std::string& d = config_.delimiter;
    if (line == config_.dataCommand) {
        ++dataCommands_;
        int lines = config_.linesPerReading;
        // A pending shortening applies to this reading only; shortLines_ is clamped to
        // 0..linesPerReading, so ShortenReadings(1, 0) yields an empty answer and, through the
        // check below, no reply at all.
        if (shortReadings_ > 0) {
            --shortReadings_;
            lines = std::clamp(shortLines_, 0, lines);
        }
        std::string answer;
        int index = 0;
        for (int l = 0; l < config_.linesPerReading; ++l) {
            std::string text;
            for (int k = 0; k < config_.valuesPerLine; ++k, ++index) {
                // index counts across lines, so with 3 values per line and 2 lines the source sees
                // indices 0..5.
                const double v = source_ ? source_(index, nowSeconds)
                                         : std::uniform_real_distribution<double>(-1, 1)(rng_);
                if (k) text += ',';
                text += FormatValue(v) + config_.suffix;
            }
            // Values are drawn for every line, so a shortened reading does
            // not shift the generator of the readings after it.
            if (l < lines) answer += text + d;
        }
        // A reading shortened to zero lines sends nothing, as if the meter ignored the command.
        if (answer.empty()) return std::nullopt;
        return answer;
    }
    // Without the emptiness check an empty received line would count as a preparation command
    // whenever none is configured.
    if (!config_.prepareCommand.empty() && line == config_.prepareCommand) {
        ++prepareCommands_;
        return config_.prepareAnswer + d;
    }
    // The acknowledgement also answers lines the meter does not know, so the program sees a reply
    // to every command.
    if (config_.answerOthers) return config_.prepareAnswer + d;
    return std::nullopt;
}

std::string AddSimMeterRS(SimHost& host, std::shared_ptr<SimMeterRS> meter, int32_t baud) {
    // The latency is read before the pointer is moved into the host; FaultsOf is reached under
    // WithLock because the host thread may already be serving.
    const double latency = meter->Config().latencyMs;
    const std::string path = host.Add(std::move(meter), baud);
    host.WithLock([&] { host.FaultsOf(path).latencyMs = latency; });
    return path;
}

ValueSource GaussianSpot(std::function<std::pair<double, double>()> position, SpotShape shape) {
    // The generator sits behind a shared_ptr so that the const call operator can advance it and
    // every copy of the returned function shares one noise sequence seeded from shape.seed.
    auto rng = std::make_shared<std::mt19937>(shape.seed);
    return [position = std::move(position), shape, rng](int, double) {
        // Without a position function the stage is taken to be at (0, 0).
        const auto [x, y] = position ? position() : std::pair<double, double>{0, 0};
        const double dx = x - shape.cx, dy = y - shape.cy;
        // With sigma 2, s2 is 8; a point 2 pulses from the centre gives exp(-4/8), about 0.61 of
        // the amplitude above base. A sigma of 0 falls back to a divisor of 1.
        const double s2 = shape.sigma != 0 ? 2 * shape.sigma * shape.sigma : 1;
        double v = shape.base + shape.amplitude * std::exp(-(dx * dx + dy * dy) / s2);
        if (shape.noise > 0) v += std::normal_distribution<double>(0, shape.noise)(*rng);
        return v;
    };
}

namespace {

// A missing key leaves out unchanged and succeeds; a present one must be a whole decimal number in
// lo..hi with no trailing text, and is erased only once accepted.
bool TakeInt(SimParams& p, const char* key, long lo, long hi, long& out, std::string& err) {
    auto it = p.find(key);
    if (it == p.end()) return true;
    char* end = nullptr;
    const long v = std::strtol(it->second.c_str(), &end, 10);
    if (it->second.empty() || *end != '\0' || v < lo || v > hi) {
        err = std::string(key) + " must be " + std::to_string(lo) + ".." + std::to_string(hi) +
              ", not '" + it->second + "'";
        return false;
    }
    out = v;
    p.erase(it);
    return true;
}

// Like TakeInt, but any finite number is accepted; infinities and NaN are refused.
bool TakeDouble(SimParams& p, const char* key, double& out, std::string& err) {
    auto it = p.find(key);
    if (it == p.end()) return true;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    if (it->second.empty() || *end != '\0' || !std::isfinite(v)) {
        err = std::string(key) + " must be a number, not '" + it->second + "'";
        return false;
    }
    out = v;
    p.erase(it);
    return true;
}

// An empty value is kept as given, which is how "prepare=" turns the preparation command off.
void TakeText(SimParams& p, const char* key, std::string& out) {
    auto it = p.find(key);
    if (it == p.end()) return;
    out = it->second;
    p.erase(it);
}

}  // namespace

std::shared_ptr<Instrument> MakeSimMeterRS(SimParams& p, std::string& err) {
    SimMeterRSConfig c;
    if (auto it = p.find("delimiter"); it != p.end()) {
        if (!ParseDelimiterName(it->second, c.delimiter)) {
            err = "delimiter must be CR, LF or CRLF, not '" + it->second + "'";
            return nullptr;
        }
        p.erase(it);
    }
    // "prepare" is read before the data-command check, so an empty preparation command is allowed
    // while an empty data command is refused.
    TakeText(p, "command", c.dataCommand);
    TakeText(p, "prepare", c.prepareCommand);
    TakeText(p, "prepare_answer", c.prepareAnswer);
    if (c.dataCommand.empty()) {
        err = "command must not be empty";
        return nullptr;
    }
    // Each long starts at the config default so that an absent key keeps it; couple 0 means no
    // coupling.
    long ack = 0, values = c.valuesPerLine, lines = c.linesPerReading, decimals = c.decimals,
         seed = c.seed, couple = 0;
    SpotShape spot;
    // The chain stops at the first bad key, leaving its message in err and the later keys unread;
    // values is limited to 100 here although the config accepts up to 1000.
    if (!TakeInt(p, "ack", 0, 1, ack, err) || !TakeInt(p, "values", 1, 100, values, err) ||
        !TakeInt(p, "lines", 1, 100, lines, err) || !TakeInt(p, "decimals", 0, 15, decimals, err) ||
        !TakeInt(p, "seed", 0, 2147483647, seed, err) || !TakeInt(p, "couple", 1, 8, couple, err) ||
        !TakeDouble(p, "spot_x", spot.cx, err) || !TakeDouble(p, "spot_y", spot.cy, err) ||
        !TakeDouble(p, "sigma", spot.sigma, err) ||
        !TakeDouble(p, "amplitude", spot.amplitude, err) ||
        !TakeDouble(p, "base", spot.base, err) || !TakeDouble(p, "noise", spot.noise, err))
        return nullptr;
    c.answerOthers = ack != 0;
    c.valuesPerLine = static_cast<int>(values);
    c.linesPerReading = static_cast<int>(lines);
    c.decimals = static_cast<int>(decimals);
    c.seed = static_cast<uint32_t>(seed);
    // One seed drives both the default generator and the spot noise.
    spot.seed = c.seed;
    auto meter = std::make_shared<SimMeterRS>(c);
    if (couple) meter->RequestCoupling(static_cast<int32_t>(couple), spot);
    return meter;
}

// Runs after every bench instrument is built, because the stage may be listed after the meter that
// names it.
bool CoupleSimMeters(std::vector<BenchInstrument>& bench, std::string& err) {
    for (BenchInstrument& b : bench) {
        auto meter = std::dynamic_pointer_cast<SimMeterRS>(b.instrument);
        if (!meter || meter->CoupleCom() == 0) continue;
        SimPV120* stage = nullptr;
        // The last instrument with that COM number decides; if it is not a SimPV120, the cast
        // gives nullptr and the meter fails to couple.
        for (BenchInstrument& o : bench)
            if (o.com == meter->CoupleCom()) stage = dynamic_cast<SimPV120*>(o.instrument.get());
        if (!stage) {
            err = "COM" + std::to_string(b.com) + " " + b.name +
                  ": couple=" + std::to_string(meter->CoupleCom()) +
                  " names no simulated controller";
            return false;
        }
        // The source closes over the stage's shared state, so it keeps reading the position on the
        // host thread.
        meter->SetValueSource(GaussianSpot(stage->PositionSource(), meter->Spot()));
    }
    return true;
}

}  // namespace orv::sim
