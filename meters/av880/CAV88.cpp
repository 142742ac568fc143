/*
 * Drives the AV-880 unit through a table of USB calls obtained on Open; every later device call
 * goes through Call, which fails with usb::kNoLibrary while the unit is closed. Eight channel
 * settings hold range, missing-value window, linearisation and rounding, and ConvertCount turns a
 * raw 16-bit count into a value with them. ChannelProblem and Refusal reject unusable settings
 * only when a reading needs them. Ordinary readings run Prepare then GetData, and switch the
 * unit's range only when a channel's range differs from currentRange_. Triggered acquisition runs
 * StartTrigerMeasure, then GetRestCount or IsErrorDataCount, StopTrigerMeasure, DataDownLoad,
 * FormatData, and finally Data for each sample.
 */
#include "CAV88.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "Forms.h"
#include "Record.h"
#include "UsbLibraries.h"

namespace orv {

namespace {

// " (Tusboem8_Set_Range: 3)": which call failed with which code.
std::string CallCode(const char* fn, int32_t code) {
    return std::string(" (Tusboem8_") + fn + ": " + std::to_string(code) + ")";
}

// Half the span of each range in volts: count 0 maps to -FullScale and 65536 to +FullScale. Any
// other range value, including ones outside 0 to 3, yields 0.25.
double FullScale(int32_t range) {
    switch (range) {
        case 0:
            return 10;
        case 1:
            return 5;
        case 2:
            return 1;
        default:
            return 0.25;
    }
}

// Rounds to the pattern's decimals as formatting does: halves away from
// zero, on the value's first 15 significant digits.
double RoundToPlaces(double v, int32_t places) {
    // Printing v·p to 15 significant digits first drops the binary error of the multiplication. So
    // 2.675 at two places becomes 267.5 rather than 267.4999…, and rounds up to 2.68. Negatives
    // round away from zero, so -2.5 at zero places gives -3.
    const double p = std::pow(10.0, places);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v * p);
    const double x = std::strtod(buf, nullptr);
    const double r = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
    return r / p;
}

// The command word of SendCommand: "ss3" gives "SS", and a string shorter than two characters
// gives what it has.
std::string Upper2(const std::string& s) {
    std::string t = s.substr(0, 2);
    for (char& ch : t)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return t;
}

// Accepts only integral numbers of magnitude up to 1e9, so the cast cannot overflow. "3" gives 3,
// while "2.5" or text that ParseNumber rejects gives false and leaves out unchanged.
bool WholeNumber(const std::string& text, int32_t& out) {
    double v = 0;
    if (!ParseNumber(text, v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// A new unit reads channel 0 only, so GetSeriesCount starts at 1 and Prepare finds a used channel.
CAV88::CAV88() : UsbIoMeter("CAV88", "AV-880", "AV-880") {
    channels_[0].use = true;
}

CAV88::~CAV88() {
    // Exceptions from Close are swallowed because a destructor must not throw.
    try {
        Close();
    } catch (...) {
    }
}

template <class F>
int32_t CAV88::Call(F&& f) {
    // While the unit is closed or disabled, callers get usb::kNoLibrary, a nonzero status, and
    // take their error path without touching a null table.
    if (!Enabled() || !lib_) return usb::kNoLibrary;
    return f(*lib_);
}

// ---- settings ------------------------------------------------------------------------

const AV88Channel* CAV88::Ch(int32_t ch) const {
    return ch >= 0 && ch < kChannels ? &channels_[static_cast<size_t>(ch)] : nullptr;
}
AV88Channel* CAV88::ChMut(int32_t ch) {
    // Marks the settings dirty as soon as a valid index is asked for, so writing an unchanged
    // value still counts as a change.
    if (ch < 0 || ch >= kChannels) return nullptr;
    MarkDirty();
    return &channels_[static_cast<size_t>(ch)];
}

void CAV88::SetTriggerChannelNo(int32_t channel) {
    // Out-of-range channels are ignored, which keeps triggerChannelNo_ usable as an index by
    // FormatData.
    if (channel < 0 || channel >= kChannels) return;
    triggerChannelNo_ = channel;
    MarkDirty();
}

int32_t CAV88::GetSeriesCount() const {
    // This count is DataCount, the number of comma-separated values GetData returns.
    int32_t n = 0;
    for (const auto& c : channels_)
        n += c.use ? 1 : 0;
    return n;
}

double CAV88::HoleValue() const {
    // The first used channel's missing value, or 0 when no channel is used. Data instead uses the
    // trigger channel's value, through HoleValue(-1).
    for (const auto& c : channels_)
        if (c.use) return c.holeValue;
    return 0;
}

bool CAV88::Use(int32_t ch) const {
    return Ch(ch) && Ch(ch)->use;
}
void CAV88::SetUse(int32_t ch, bool on) {
    if (auto* c = ChMut(ch)) c->use = on;
}
int32_t CAV88::Range(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->range : 0;
}
void CAV88::SetRange(int32_t ch, int32_t range) {
    if (auto* c = ChMut(ch)) c->range = range;
}
double CAV88::HoleValue(int32_t ch) const {
    if (ch == -1) ch = triggerChannelNo_;
    return Ch(ch) ? Ch(ch)->holeValue : 0;
}
void CAV88::SetHoleValue(int32_t ch, double v) {
    if (auto* c = ChMut(ch)) c->holeValue = v;
}
double CAV88::HoleValueVoltHigh(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->holeValueVoltHigh : 0;
}
void CAV88::SetHoleValueVoltHigh(int32_t ch, double v) {
    if (auto* c = ChMut(ch)) c->holeValueVoltHigh = v;
}
double CAV88::HoleValueVoltLow(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->holeValueVoltLow : 0;
}
void CAV88::SetHoleValueVoltLow(int32_t ch, double v) {
    if (auto* c = ChMut(ch)) c->holeValueVoltLow = v;
}
int32_t CAV88::LinearizeType(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->linearizeType : 0;
}
void CAV88::SetLinearizeType(int32_t ch, int32_t type) {
    if (auto* c = ChMut(ch)) c->linearizeType = type;
}
double CAV88::LinearizeMinValue(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->linearizeMinValue : 0;
}
void CAV88::SetLinearizeMinValue(int32_t ch, double v) {
    if (auto* c = ChMut(ch)) c->linearizeMinValue = v;
}
double CAV88::LinearizeMaxValue(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->linearizeMaxValue : 0;
}
void CAV88::SetLinearizeMaxValue(int32_t ch, double v) {
    if (auto* c = ChMut(ch)) c->linearizeMaxValue = v;
}
double CAV88::VtoDRate(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->vtoDRate : 0;
}
void CAV88::SetVtoDRate(int32_t ch, double v) {
    if (auto* c = ChMut(ch)) c->vtoDRate = v;
}
int16_t CAV88::DecimalPlace(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->decimalPlace : 0;
}
void CAV88::SetDecimalPlace(int32_t ch, int16_t places) {
    auto* c = ChMut(ch);
    if (!c) return;
    c->decimalPlace = places;
    // Keeps the format pattern in step with the places: 3 gives "0.000", and 0 or a negative count
    // gives "0". Loading also goes through here, so the pattern is never read from the file.
    c->dataFormat = places <= 0 ? "0" : "0." + std::string(static_cast<size_t>(places), '0');
}
std::string CAV88::DataFormat(int32_t ch) const {
    return Ch(ch) ? Ch(ch)->dataFormat : std::string();
}

// ---- conversion ------------------------------------------------------------------------

double CAV88::ConvertCount(int32_t count, const AV88Channel& c) {
    // Maps the 16-bit count linearly onto ±FullScale. On range 0, count 0 gives -10 V, 32768 gives
    // 0 V and 49152 gives 5 V.
    const double f = FullScale(c.range);
    const double v = count * 2 * f / 65536.0 - f;
    // Voltages on or beyond either window edge read as the missing value. With the default window
    // of -10 to 10 V, count 0 (exactly -10 V) is already missing.
    if (v >= c.holeValueVoltHigh || v <= c.holeValueVoltLow) return c.holeValue;
    double value = 0;
    // Type 1 maps the window linearly onto the min and max values: 5 V in a -10 to 10 V window
    // onto 0 to 100 gives 75. Any other type multiplies the voltage by vtoDRate, so 5 V at rate 1
    // gives 5.
    if (c.linearizeType == 1)
        value = c.linearizeMinValue + (v - c.holeValueVoltLow) *
                                          (c.linearizeMaxValue - c.linearizeMinValue) /
                                          (c.holeValueVoltHigh - c.holeValueVoltLow);
    else
        value = v * c.vtoDRate;
    // Negative place counts round to whole numbers, matching the "0" pattern that SetDecimalPlace
    // gives them.
    return RoundToPlaces(value, c.decimalPlace <= 0 ? 0 : c.decimalPlace);
}

std::string CAV88::ChannelProblem(int32_t ch) const {
    const AV88Channel* c = Ch(ch);
    // Checks run in this order, and the first failure is the message: index, range, finite
    // numbers, window width, decimal places.
    if (!c) return "チャンネル番号 " + std::to_string(ch) + " は0～7ではありません。";
    const std::string name = "Ch" + std::to_string(ch + 1) + " の";
    // The unit selects only these four ranges.
    if (c->range < 0 || c->range > 3)
        return name + "測定レンジ " + std::to_string(c->range) + " は0～3ではありません。";
    const std::pair<const char*, double> numbers[] = {{"欠損値", c->holeValue},
                                                      {"有効電圧上限値(V)", c->holeValueVoltHigh},
                                                      {"有効電圧下限値(V)", c->holeValueVoltLow},
                                                      {"リニアライズ上限値", c->linearizeMaxValue},
                                                      {"リニアライズ下限値", c->linearizeMinValue},
                                                      {"電圧->数値変換係数", c->vtoDRate}};
    for (const auto& [field, v] : numbers)
        if (!std::isfinite(v)) return name + field + "が数値ではありません。";
    // An empty window would make every reading missing (and the
    // linearisation divide by its width).
    if (!(c->holeValueVoltHigh > c->holeValueVoltLow))
        return name + "有効電圧上限値(V) " + FormatNumber(c->holeValueVoltHigh) +
               " が有効電圧下限値(V) " + FormatNumber(c->holeValueVoltLow) + " 以下です。";
    // Place counts above 15 are refused, since RoundToPlaces works on 15 significant digits.
    if (c->decimalPlace > 15)
        return name + "小数点以下桁数 " + std::to_string(c->decimalPlace) + " は15を超えています。";
    return {};
}

std::string CAV88::Refusal(const std::string& tag, int32_t ch) const {
    const std::string problem = ChannelProblem(ch);
    if (problem.empty()) return {};
    // A range the unit cannot select reads as the range error it would give.
    const AV88Channel* c = Ch(ch);
    // For a range fault the problem is put in parentheses after the range error text, so it reads
    // like a failed Set_Range.
    if (c && (c->range < 0 || c->range > 3)) return tag + "レンジ設定エラー (" + problem + ")";
    return tag + problem;
}

// ---- the unit ------------------------------------------------------------------------------

bool CAV88::Open() {
    const std::string tag = "[CAV88_ConnectTest] USB接続エラー";
    // Unit numbers outside 0 to 15 fail before the call table is loaded.
    if (UnitNo() < 0 || UnitNo() > 15) {
        SetErrMsg(tag + usb::UnitOutsideRange(UnitNo()));
        return false;
    }
    std::string why;
    // Loading the call table can fail; why then holds the reason, which becomes part of the
    // message.
    const usb::TusbOem8* t = usb::TusbOem8Calls(why);
    if (!t) {
        SetErrMsg(tag + " (" + why + ")");
        return false;
    }
    const int32_t st = t->Device_Open(static_cast<int16_t>(UnitNo()));
    if (st != 0) {
        SetErrMsg(tag + CallCode("Device_Open", st));
        return false;
    }
    // The table is kept only after Device_Open succeeds, so Call reaches the library only on an
    // opened unit.
    lib_ = t;
    SetEnabled(true);
    // -1 matches no range, which forces the next reading to select its channel's range on the
    // unit.
    currentRange_ = -1;
    return true;
}

void CAV88::Close() {
    // Closing a closed unit does nothing, so LoadFromFile, ConnectTest and the destructor can call
    // it freely.
    if (!Enabled()) return;
    if (lib_) lib_->Device_Close(static_cast<int16_t>(UnitNo()));
    SetEnabled(false);
    lib_ = nullptr;
}

bool CAV88::ConnectTest(std::string& message) {
    return Guard("ConnectTest", [&] {
        // Closing first makes every test reopen the unit with the current unit number.
        Close();
        if (!Open()) return false;
        int32_t count = 0;
        // Samples channel 0 once under TimedReading. The raw count, not a converted value, becomes
        // the message; on failure the reading time is set to -1.
        const int32_t st = TimedReading([&] {
            return Call([&](const usb::TusbOem8& t) {
                return t.Single_Sample(static_cast<int16_t>(UnitNo()), 0, &count);
            });
        });
        if (st != 0) {
            SetReadingSeconds(-1);
            SetErrMsg("[CAV88_ConnectTest] テストデータ取得失敗" + CallCode("Single_Sample", st));
            return false;
        }
        message = std::to_string(count);
        return true;
    });
}

void CAV88::Prepare() {
    // Scanning downward leaves lowest at the smallest used index: with channels 2 and 5 used, it
    // is 2. Having no used channel is a subscript error.
    int32_t lowest = -1;
    for (int32_t i = kChannels - 1; i >= 0; --i)
        if (channels_[static_cast<size_t>(i)].use) lowest = i;
    if (lowest < 0) throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
    // Range faults raise kRangeErrorNumber and other setting faults raise kErrInvalidCall, each
    // carrying Refusal's text.
    for (int32_t i = lowest; i < kChannels; ++i) {
        if (!channels_[static_cast<size_t>(i)].use) continue;
        const std::string refusal = Refusal("[CAV88_SendCommand] ", i);
        const int32_t range = channels_[static_cast<size_t>(i)].range;
        if (!refusal.empty())
            throw OrvError(range < 0 || range > 3 ? kRangeErrorNumber : kErrInvalidCall, refusal);
    }
    raw_.assign(kChannels, 0);
    // Selecting the lowest used channel's range now means GetData's first sample needs no range
    // switch.
    currentRange_ = channels_[static_cast<size_t>(lowest)].range;
    const int32_t st = Call([&](const usb::TusbOem8& t) {
        return t.Set_Range(static_cast<int16_t>(UnitNo()), static_cast<uint8_t>(currentRange_));
    });
    if (st != 0)
        throw OrvError(kRangeErrorNumber,
                       "[CAV88_SendCommand] レンジ設定エラー" + CallCode("Set_Range", st));
}

std::string CAV88::GetData() {
    std::string text;
    const bool ok = Guard("GetData", [&] {
        // DataDownLoad resizes raw_ to the sample count, which may be fewer than eight.
        if (raw_.size() < kChannels) raw_.assign(kChannels, 0);
        const int16_t u = static_cast<int16_t>(UnitNo());
        // All used channels are sampled before any conversion. The first failure ends the reading
        // with an error message and an empty result, never partial text.
        for (int32_t i = 0; i < kChannels; ++i) {
            const AV88Channel& c = channels_[static_cast<size_t>(i)];
            if (!c.use) continue;
            if (const std::string refusal = Refusal("[CAV88_GetData] ", i); !refusal.empty()) {
                SetErrMsg(refusal);
                return false;
            }
            // Channels that share the range last selected skip the Set_Range call.
            if (c.range != currentRange_) {
                const int32_t st = Call([&](const usb::TusbOem8& t) {
                    return t.Set_Range(u, static_cast<uint8_t>(c.range));
                });
                if (st != 0) {
                    SetErrMsg("[CAV88_GetData] レンジ設定エラー" + CallCode("Set_Range", st));
                    return false;
                }
                currentRange_ = c.range;
            }
            int32_t count = 0;
            const int32_t st =
                Call([&](const usb::TusbOem8& t) { return t.Single_Sample(u, i, &count); });
            if (st != 0) {
                SetErrMsg("[CAV88_GetData] データ取得エラー" + CallCode("Single_Sample", st));
                return false;
            }
            raw_[static_cast<size_t>(i)] = count;
        }
        // Values are joined in channel order: with channels 0 and 2 used, the result holds two
        // comma-separated values, channel 0's first.
        for (int32_t i = 0; i < kChannels; ++i) {
            const AV88Channel& c = channels_[static_cast<size_t>(i)];
            if (!c.use) continue;
            if (!text.empty()) text += ",";
            text += FormatNumber(ConvertCount(raw_[static_cast<size_t>(i)], c));
        }
        return true;
    });
    return ok ? text : std::string();
}

// ---- triggered acquisition ------------------------------------------------------------------

bool CAV88::StartTrigerMeasure() {
    return Guard("StartTrigerMeasure", [&] {
        const std::string tag = "[CAV88_StartTrigerMeasure] ";
        const int16_t u = static_cast<int16_t>(UnitNo());
        // Refusal also rejects an out-of-range trigger channel, so the index below is valid once
        // this check passes.
        if (const std::string refusal = Refusal(tag, triggerChannelNo_); !refusal.empty()) {
            SetErrMsg(refusal);
            return false;
        }
        const AV88Channel& c = channels_[static_cast<size_t>(triggerChannelNo_)];
        int32_t st = Call(
            [&](const usb::TusbOem8& t) { return t.Set_Range(u, static_cast<uint8_t>(c.range)); });
        if (st != 0) {
            SetErrMsg(tag + "レンジ設定エラー" + CallCode("Set_Range", st));
            return false;
        }
        currentRange_ = c.range;
        std::array<int32_t, usb::TusbOem8::kPatternEntries> pattern{};
        // The first pattern entry combines channel and range as channel + 16 × range: channel 2 on
        // range 1 gives 18. The other entries hold their own index.
        pattern[0] = triggerChannelNo_ + 16 * c.range;
        for (int i = 1; i < usb::TusbOem8::kPatternEntries; ++i)
            pattern[static_cast<size_t>(i)] = i;
        st = Call([&](const usb::TusbOem8& t) {
            return t.Set_Pattern(u, 1, pattern.data(), needDataCount_, 0);
        });
        if (st != 0) {
            SetErrMsg(tag + "チャンネル取り込み順設定エラー" + CallCode("Set_Pattern", st));
            return false;
        }
        // Starts an acquisition of needDataCount_ samples after the range and pattern are set.
        st =
            Call([&](const usb::TusbOem8& t) { return t.Start_Adc(u, needDataCount_, 10, 10, 1); });
        if (st != 0) {
            SetErrMsg(tag + "トリガ計測開始エラー" + CallCode("Start_Adc", st));
            return false;
        }
        return true;
    });
}

int32_t CAV88::GetRestCount() {
    int32_t rest = 0;
    // On a failed status call the message is cleared and -1 is returned.
    const int32_t st = Call([&](const usb::TusbOem8& t) {
        return t.Get_Status(static_cast<int16_t>(UnitNo()), &rest);
    });
    if (st != 0) {
        SetErrMsg("");
        return -1;
    }
    return rest;
}

bool CAV88::StopTrigerMeasure() {
    const int32_t st =
        Call([&](const usb::TusbOem8& t) { return t.Stop_Adc(static_cast<int16_t>(UnitNo())); });
    if (st != 0) {
        SetErrMsg("[CAV88_StopTrigerMeasure] トリガ計測停止エラー" + CallCode("Stop_Adc", st));
        return false;
    }
    return true;
}

// True when samples are still outstanding or the status could not be read (-1); false only at
// zero.
bool CAV88::IsErrorDataCount() {
    const int32_t rest = GetRestCount();
    return rest != 0;
}

bool CAV88::DataDownLoad() {
    return Guard("DataDownLoad", [&] {
        const std::string text = "[CAV88_DataDownLoad] データ取得でエラーが発生しました。";
        // A negative count is refused; a count of zero gives an empty buffer.
        if (needDataCount_ < 0) {
            SetErrMsg(text);
            return false;
        }
        raw_.assign(static_cast<size_t>(needDataCount_), 0);
        const int32_t st = Call([&](const usb::TusbOem8& t) {
            return t.Get_Datas(static_cast<int16_t>(UnitNo()), needDataCount_, raw_.data());
        });
        if (st != 0) {
            SetErrMsg(text + CallCode("Get_Datas", st));
            return false;
        }
        return true;
    });
}

bool CAV88::FormatData() {
    return Guard("FormatData", [&] {
        // Every sample is converted with the trigger channel's settings. Entries beyond the
        // downloaded raw_ keep the missing value.
        const AV88Channel& c = channels_[static_cast<size_t>(triggerChannelNo_)];
        const size_t n = needDataCount_ < 0 ? 0 : static_cast<size_t>(needDataCount_);
        values_.assign(n, c.holeValue);
        for (size_t i = 0; i < n && i < raw_.size(); ++i)
            values_[i] = ConvertCount(raw_[i], c);
        return true;
    });
}

double CAV88::Data(int32_t index) const {
    // A sample that was never taken is a missing value, not a number.
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) return HoleValue(-1);
    return values_[static_cast<size_t>(index)];
}

// ---- port ------------------------------------------------------------------------------------

int32_t CAV88::ReadInputs(uint8_t& value) {
    // Raw port access for the base class; returns the library status, which is kNoLibrary while
    // the unit is closed.
    return Call(
        [&](const usb::TusbOem8& t) { return t.Pio_Read(static_cast<int16_t>(UnitNo()), &value); });
}

int32_t CAV88::WriteOutputs(uint8_t value) {
    return Call(
        [&](const usb::TusbOem8& t) { return t.Pio_Write(static_cast<int16_t>(UnitNo()), value); });
}

// ---- terminal and instructions ------------------------------------------------------------

std::string CAV88::SendCommand(const std::string& command) {
    // A command is a two-letter word followed by its argument: "SS3" samples channel 3, "PW…"
    // writes the port, and "PR" reads it. Unknown words and bad SS or PW arguments return an empty
    // string.
    const std::string word = Upper2(command);
    const std::string rest = command.size() > 2 ? command.substr(2) : std::string();
    const int16_t u = static_cast<int16_t>(UnitNo());
    const std::string tag = "[CAV88_SendCommand] ";
    if (word == "SS") {
        int32_t ch = 0;
        if (!WholeNumber(rest, ch) || ch < 0 || ch >= kChannels) return {};
        if (const std::string refusal = Refusal(tag, ch); !refusal.empty()) return refusal;
        const AV88Channel& c = channels_[static_cast<size_t>(ch)];
        // Unlike GetData, SS always selects the channel's range before sampling.
        int32_t st = Call(
            [&](const usb::TusbOem8& t) { return t.Set_Range(u, static_cast<uint8_t>(c.range)); });
        if (st != 0) return tag + "レンジ設定エラー" + CallCode("Set_Range", st);
        currentRange_ = c.range;
        int32_t count = 0;
        st = Call([&](const usb::TusbOem8& t) { return t.Single_Sample(u, ch, &count); });
        if (st != 0) return tag + "データ取得エラー" + CallCode("Single_Sample", st);
        return FormatNumber(ConvertCount(count, c));
    }
    if (word == "PW") {
        int64_t v = 0;
        bool hex = false;
        if (!PwDigits(rest, v, hex)) return {};
        // Only a hexadecimal argument is accepted. Values over 255 do not fit the 8-bit port and
        // give the overflow text.
        if (!hex) return tag + "13:型が一致しません。";
        if (v > 255) return tag + "6:オーバーフローしました。";
        return SetIOStatus(static_cast<int32_t>(v)) ? "OK" : tag + "PIO WRITE ERROR";
    }
    if (word == "PR") {
        uint8_t v = 0;
        const int32_t st = Call([&](const usb::TusbOem8& t) { return t.Pio_Read(u, &v); });
        if (st != 0) return tag + "PIO READ ERROR";
        // The port byte is returned as decimal text, such as "255".
        return std::to_string(v);
    }
    return {};
}

// ---- records -----------------------------------------------------------------------------------

bool CAV88::SaveToFile(RecordWriter& out) {
    return Guard("SaveToFile", [&] {
        // Device fields come first, then one block per channel opened by DevChannelNo. The loader
        // applies each channel field to the latest DevChannelNo, so this order must be kept.
        out.Write("DeviceKey", Key());
        out.Write("DevUnitNo", UnitNo());
        out.Write("DevTriggerChannelNo", triggerChannelNo_);
        for (int32_t i = 0; i < kChannels; ++i) {
            const AV88Channel& c = channels_[static_cast<size_t>(i)];
            out.Write("DevChannelNo", i);
            out.Write("DevChannelUse", c.use);
            out.Write("Range", c.range);
            out.Write("VtoDRate", c.vtoDRate);
            out.Write("DecimalPlace", static_cast<int32_t>(c.decimalPlace));
            out.Write("HoleValue", c.holeValue);
            out.Write("HoleValueVoltHigh", c.holeValueVoltHigh);
            out.Write("HoleValueVoltLow", c.holeValueVoltLow);
            out.Write("LinearizeType", c.linearizeType);
            out.Write("LinearizeMinValue", c.linearizeMinValue);
            out.Write("LinearizeMaxValue", c.linearizeMaxValue);
        }
        out.Write("[DeviceEnd]", std::string());
        // Records that the settings now match what was written.
        MarkDirty(false);
    });
}

bool CAV88::LoadFromFile(RecordReader& in) {
    // The unit is closed even when the file then fails to load.
    Close();
    return Guard("LoadFromFile", [&] {
        // Read into a copy: a file that cannot be read leaves the device as it
        // was. Channel settings are kept as read; what cannot be used is
        // refused where it is used (ChannelProblem).
        CAV88 next;
        // Without a DeviceKey record, the current key is kept.
        std::string key = Key();
        int32_t ch = 0;
        // Unknown keys are ignored.
        ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& k, const Field& v) {
            // Channel fields that come before any DevChannelNo go to channel 0.
            AV88Channel& c = next.channels_[static_cast<size_t>(ch)];
            if (k == "DeviceKey") {
                key = v.AsString();
            } else if (k == "DevUnitNo") {
                next.SetUnitNoStored(v.AsInt32());
            } else if (k == "DevTriggerChannelNo") {
                next.triggerChannelNo_ = v.AsInt32();
            } else if (k == "DevChannelNo") {
                const int32_t n = v.AsInt32();
                // A channel number outside 0 to 7 throws at once, since it would index past
                // channels_.
                if (n < 0 || n >= kChannels)
                    throw OrvError(kErrSubscript, "チャンネル番号 " + std::to_string(n) +
                                                      " は0～7ではありません。");
                ch = n;
            } else if (k == "DevChannelUse") {
                c.use = v.AsBool();
            } else if (k == "Range") {
                c.range = v.AsInt32();
            } else if (k == "VtoDRate") {
                c.vtoDRate = v.AsDouble();
            } else if (k == "DecimalPlace") {
                // Going through SetDecimalPlace keeps the format pattern in step. The number is
                // clamped to int16 first, so 40000 becomes 32767, which ChannelProblem later
                // refuses.
                next.SetDecimalPlace(ch,
                                     static_cast<int16_t>(std::clamp(v.AsInt32(), -32768, 32767)));
            } else if (k == "HoleValue") {
                c.holeValue = v.AsDouble();
            } else if (k == "HoleValueVoltHigh") {
                c.holeValueVoltHigh = v.AsDouble();
            } else if (k == "HoleValueVoltLow") {
                c.holeValueVoltLow = v.AsDouble();
            } else if (k == "LinearizeType") {
                c.linearizeType = v.AsInt32();
            } else if (k == "LinearizeMinValue") {
                c.linearizeMinValue = v.AsDouble();
            } else if (k == "LinearizeMaxValue") {
                c.linearizeMaxValue = v.AsDouble();
            }
        });
        // The trigger channel is the only setting checked at load, since FormatData indexes
        // channels_ with it. On failure nothing that was read is applied.
        if (next.triggerChannelNo_ < 0 || next.triggerChannelNo_ >= kChannels) {
            SetErrMsg("[CAV88_LoadFromFile] トリガチャンネル " +
                      std::to_string(next.triggerChannelNo_) + " は0～7ではありません。");
            return false;
        }
        SetKey(key);
        SetUnitNoStored(next.UnitNo());
        triggerChannelNo_ = next.triggerChannelNo_;
        channels_ = next.channels_;
        // The next reading selects its range anew on the unit.
        currentRange_ = -1;
        MarkDirty(false);
        return true;
    });
}

}  // namespace orv
