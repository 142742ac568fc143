/*
 * Drives the PV-520 controller and its two axes over a serial line, with every command text taken
 * from the Pv520Protocol singleton. ConnectTestBody opens the port, checks that the controller
 * answers ready, switches off its acknowledgements and reads the 57 memory switches into
 * memorySwitches_. That table is the state shared by the switch accessors, the speed and
 * origin-offset copies and SetMEMSW, which writes it back and so needs a prior successful read.
 * Trigger, input and output calls each send single commands, and ioStatus_ keeps the last output
 * byte written. CPV520Excel splits a spreadsheet cell on commas and hands each part to
 * RunInstruction, which pauses, waits on inputs, sets outputs or passes the text to the
 * controller.
 */
#include "CPV520.h"

#include <array>
#include <cmath>

#include "Globals.h"
#include "ModMsComm.h"
#include "OsServices.h"
#include "PvMessages.h"
#include "UiServices.h"

namespace orv {

using pv::PvAxis;
using pv520::Pv520Protocol;

namespace {

// The one shared protocol object that builds every command and parses every answer in this file.
const Pv520Protocol& Proto() {
    return Pv520Protocol::Instance();
}

struct SwitchInfo {
    const char* name;
    const char* values;
};

constexpr const char* kNcNoNot = "NC|NO|NOT";
// Entry i describes memory switch number i + 1, and values lists its accepted choices separated by
// '|'. SpeedSwitchIndex, kOffsetIndex1 and kOffsetIndex2 are indices into this table.
const std::array<SwitchInfo, 57> kSwitches{{
    {"J_SPEED SEL", "1|2|3|4"},
    {"J_STEP1 PLUSE", ""},
    {"J_STEP2 PLUSE", ""},
    {"J_FUNC OUT", "PC|FUNC|OUT1|STOP"},
    {"COMM RES", "ON|OFF"},
    {"TRG LEV", "HI|LO"},
    {"TRG WIDTH", ""},
    {"LS/LEV1", kNcNoNot},
    {"LS/LEV2", kNcNoNot},
    {"NORG/LEV1", kNcNoNot},
    {"NORG/LEV2", kNcNoNot},
    {"ORG/LEV1", kNcNoNot},
    {"ORG/LEV2", kNcNoNot},
    {"LOST1", ""},
    {"LOST2", ""},
    {"SLIMIT1F", ""},
    {"SLIMIT1R", ""},
    {"SLIMIT2F", ""},
    {"SLIMIT2R", ""},
    {"CAM NO1", "0|1"},
    {"CAM NO2", "0|1"},
    {"CAM PITCH1", ""},
    {"CAM PITCH2", ""},
    {"ORG1 SEL", "1|2|3|4|5"},
    {"ORG2 SEL", "1|2|3|4|5"},
    {"ORG1(S)", ""},
    {"ORG1(F)", ""},
    {"ORG1(R)", ""},
    {"ORG1(OFFSET)", ""},
    {"ORG2(S)", ""},
    {"ORG2(F)", ""},
    {"ORG2(R)", ""},
    {"ORG2(OFFSET)", ""},
    {"1_SPEED1(S)", ""},
    {"1_SPEED1(F)", ""},
    {"1_SPEED1(R)", ""},
    {"1_SPEED2(S)", ""},
    {"1_SPEED2(F)", ""},
    {"1_SPEED2(R)", ""},
    {"1_SPEED3(S)", ""},
    {"1_SPEED3(F)", ""},
    {"1_SPEED3(R)", ""},
    {"1_SPEED4(S)", ""},
    {"1_SPEED4(F)", ""},
    {"1_SPEED4(R)", ""},
    {"2_SPEED1(S)", ""},
    {"2_SPEED1(F)", ""},
    {"2_SPEED1(R)", ""},
    {"2_SPEED2(S)", ""},
    {"2_SPEED2(F)", ""},
    {"2_SPEED2(R)", ""},
    {"2_SPEED3(S)", ""},
    {"2_SPEED3(F)", ""},
    {"2_SPEED3(R)", ""},
    {"2_SPEED4(S)", ""},
    {"2_SPEED4(F)", ""},
    {"2_SPEED4(R)", ""},
}};

constexpr const char* kMsgSwitchesNotRead =
    "メモリスイッチが読み込まれていません。接続テストを行ってください。";
constexpr const char* kMsgSwitchesBad =
    "メモリスイッチの値に区切り文字が含まれているため、書き込めません。";
constexpr const char* kMsgSwitchesCut =
    "メモリスイッチの読み込み中に機器からの応答が途切れました。";
constexpr const char* kMsgPitch =
    "[CPV520_SetTrigger] トリガ間隔が1～65535の範囲に収まっていません。";
constexpr const char* kMsgTrigAxis = "[CPV520_SetTrigger] トリガ用軸が1,2以外で指定されています。";

// A whole number written as text ("2000", " -5"); false for anything else.
bool WholeNumber(const std::string& text, int32_t& out) {
    double v = 0;
    // Rejects text that is not a number, that has a fraction or that lies beyond ±2147483647. So
    // "2000" gives 2000, while "1.5" and "-2147483648" both fail.
    if (!pv::TextNumber(text, v) || v != std::floor(v) || std::fabs(v) > 2147483647.0) return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// ---- axis ---------------------------------------------------------------------

CPV520J::CPV520J() : PvAxis("CPV520J", 500000, "500,000") {}

// Range and the memory flag are not used; the three speeds go straight to TrySetSpeed.
bool CPV520J::SetSpeed(int32_t start, int32_t constant, int32_t rate, int32_t /*range*/,
                       bool /*isMemory*/) {
    return TrySetSpeed(start, constant, rate);
}

bool CPV520J::WaitNotBusy() {
    pv::PvController* c = Controller();
    if (!c) {
        SetErrMsg(pv::msg::kNotEnabled);
        return false;
    }
    const bool ok = c->WaitReady(kTriggerWaitMs, 100);
    // On failure the controller's message is copied onto the axis, so callers of the axis see why
    // it failed.
    if (!ok) SetErrMsg(c->ErrMsg());
    return ok;
}

void CPV520J::AfterHomeCommand() {
    // The controller homes at its own home-return speed and keeps it afterwards.
    RecordSpeedLevel(0);
}

bool CPV520J::SetDeviceParam() {
    auto* c = static_cast<CPV520*>(Controller());
    if (!c) {
        SetErrMsg(pv::msg::kNotEnabled);
        return false;
    }
    // The axis writes the whole switch table through its controller, so both axes' speeds and
    // offsets are sent together, not only this axis's.
    const bool ok = c->SetMEMSW();
    if (!ok) SetErrMsg(c->ErrMsg());
    return ok;
}

// ---- controller ---------------------------------------------------------------

CPV520::CPV520() : PvController("CPV520", "PV-520", Pv520Protocol::Instance()) {
    InitAxes(std::make_unique<CPV520J>(), std::make_unique<CPV520J>());
}

bool CPV520::ConnectTestBody() {
    // Without a serial object there is nothing to test, so the controller is marked disabled.
    if (!COMObj()) {
        SetEnabled(false);
        return false;
    }
    if (!OpenPort()) return false;
    // Waits connectSettleMs_ and drops anything already buffered, so the first answer read belongs
    // to the ready query.
    SleepMs(connectSettleMs_);
    ClearComBuffers(COMObj());
    std::string answer = TimedQuery(Proto().ReadyQuery());
    if (!Proto().IsReadyAnswer(answer)) {
        // The first query after the line comes up may be lost: ask once more.
        answer = TimedQuery(Proto().ReadyQuery());
        // After the retry, silence and a non-ready answer get different messages.
        if (answer.empty()) return Fail(pv::msg::kNoAnswer);
        if (!Proto().IsReadyAnswer(answer)) return Fail(pv::msg::kNotReady);
    }
    // "COMM RES" off: the driver reads no acknowledgements.
    WriteToDevice(Proto().WriteSwitch(5));
    Ui().DoEvents();
    // A switch write is the command, then the raw value, then the end marker, in the same order
    // WriteSettingsToDevice uses for the full table.
    WriteRawToDevice("OFF");
    WriteRawToDevice(std::string(1, Pv520Protocol::kSwitchEnd));
    ReadSettingsFromDevice();  // a failed read leaves the table empty; the test still passes
    SetEnabled(true);
    return true;
}

bool CPV520::ReturnHBody() {
    // Level 0 is set on both axes before the single command that homes them together.
    for (int32_t n = 1; n <= 2; ++n)
        if (PvAxis* a = Axis(n)) a->SetSpeedLevel(0);
    // HomeBoth yields a text on both of its paths, so the dereference holds; each axis's reversed
    // flag picks its direction.
    WriteToDevice(*Proto().HomeBoth(Reversed(1), Reversed(2)));
    return WaitNotBusy();
}

// ---- memory switches ------------------------------------------------------------

std::string CPV520::MEMSWName(int32_t number) {
    // Switch numbers are 1-based, so number 1 gives "J_SPEED SEL". Anything outside 1..57 gives an
    // empty text.
    if (number < 1 || number > MEMSWCount()) return {};
    return kSwitches[number - 1].name;
}

std::string CPV520::MEMSWValueNameList(int32_t number) {
    if (number < 1 || number > MEMSWCount()) return {};
    return kSwitches[number - 1].values;
}

std::string CPV520::MEMSW(int32_t index) const {
    // Indices are 0-based. An index past the table, or any index before the first read, gives an
    // empty text.
    if (index < 0 || index >= static_cast<int32_t>(memorySwitches_.size())) return {};
    return memorySwitches_[index];
}

void CPV520::LetMEMSW(int32_t index, const std::string& value) {
    // Writing into an unread table first makes 57 empty entries. A later write of that table would
    // then send empty values for every switch not set here.
    if (memorySwitches_.empty()) memorySwitches_.assign(MEMSWCount(), std::string());
    if (index < 0 || index >= static_cast<int32_t>(memorySwitches_.size())) return;
    memorySwitches_[index] = value;
}

int32_t CPV520::SpeedSwitchIndex(int32_t axis, int32_t level) {
    if (axis < 1 || axis > 2) return -1;
    // Level 0 maps to the home speeds: index 25 is "ORG1(S)" and index 29 is "ORG2(S)".
    if (level == 0) return axis == 1 ? 25 : 29;
    // Levels 2..5 map to SPEED1..SPEED4, three switches apart. Axis 1 level 3 gives 33 + 1 × 3 =
    // 36, "1_SPEED2(S)"; axis 2 level 5 gives 45 + 9 = 54, "2_SPEED4(S)".
    if (level >= 2 && level <= 5) return (axis == 1 ? 33 : 45) + (level - 2) * 3;
    return -1;  // level 1 has no switch
}

bool CPV520::ReadSettingsFromDevice() {
    return Guard("ReadSettingsFromDevice", [&] {
        // Stale input is dropped so the block read starts clean, and QueryLine reads up to the
        // switch end marker.
        DiscardInput();
        const std::string end(1, Pv520Protocol::kSwitchEnd);
        const LineAnswer block = QueryLine(Proto().ReadSwitches(), &end);
        // On failure the partial text is kept only to tell an empty answer apart from one that was
        // cut short.
        const std::string answer = block.Ok() ? block.lines.front() : block.partial;
        if (!block.Ok()) {
            // A block cut short is no block: writing it back would scramble
            // the controller's settings.
            memorySwitches_.clear();
            return Fail(answer.empty() ? pv::msg::kNoAnswer : kMsgSwitchesCut);
        }
        // The entry count is not checked here; WriteSettingsToDevice and SetMEMSW refuse a table
        // whose size is not 57.
        memorySwitches_ = Proto().ParseSwitches(answer);
        const int32_t offsetIndex[2] = {kOffsetIndex1, kOffsetIndex2};
        for (int32_t n = 1; n <= 2; ++n) {
            int32_t offset = 0;
            CPV520J* a = Axis520(n);
            // Each axis takes its origin offset from switch 29 or 33. A value that is not a whole
            // number leaves that axis's offset as it was.
            if (a && WholeNumber(MEMSW(offsetIndex[n - 1]), offset)) a->SetOriginOffset(offset);
        }
        return true;
    });
}

bool CPV520::WriteSettingsToDevice() {
    return Guard("WriteSettingsToDevice", [&] {
        // An unread table and a table of the wrong size are both refused with the same message.
        if (memorySwitches_.empty()) return Fail(kMsgSwitchesNotRead);
        if (static_cast<int32_t>(memorySwitches_.size()) != MEMSWCount())
            return Fail(kMsgSwitchesNotRead);
        // A comma, a line break or the end marker inside a value would split or end the
        // comma-joined block early. Such a table is therefore refused before anything is sent.
        for (const std::string& v : memorySwitches_)
            if (v.find_first_of(std::string(",\r\n") + Pv520Protocol::kSwitchEnd) !=
                std::string::npos)
                return Fail(kMsgSwitchesBad);
        const std::string data = Proto().JoinSwitches(memorySwitches_);
        // Sends the write command, then the joined values raw, then the end marker. Only the
        // command's write result is checked.
        DiscardInput();
        if (!WriteToDevice(Proto().WriteSwitches())) return Fail(pv::msg::kPortNotOpen);
        Ui().DoEvents();
        WriteRawToDevice(data);
        WriteRawToDevice(std::string(1, Pv520Protocol::kSwitchEnd));
        return true;
    });
}

bool CPV520::InitSettingsOfDevice() {
    if (!WriteToDevice(Proto().InitSwitches())) return Fail(pv::msg::kPortNotOpen);
    // The controller gets 500 ms to reset its switches before they are read back into the table
    // and into the axes' offsets.
    SleepMs(500);
    return ReadSettingsFromDevice();
}

void CPV520::SetMEMSWToDriveSpeed() {
    for (int32_t n = 1; n <= 2; ++n) {
        const PvAxis* a = Axis(n);
        if (!a) continue;
        // Level 1 has no switch and is skipped. Each other level fills three switches; for
        // example, axis 1 level 0 writes slow, fast and rate to indices 25, 26 and 27.
        for (int32_t level : {0, 2, 3, 4, 5}) {
            const int32_t i = SpeedSwitchIndex(n, level);
            const pv::SpeedTriple t = a->SpeedLevelData(level);
            LetMEMSW(i, std::to_string(t.slow));
            LetMEMSW(i + 1, std::to_string(t.fast));
            LetMEMSW(i + 2, std::to_string(t.rate));
        }
    }
}

void CPV520::SetMEMSWToOriginOffset() {
    if (const CPV520J* a = Axis520(1)) LetMEMSW(kOffsetIndex1, std::to_string(a->OriginOffset()));
    if (const CPV520J* a = Axis520(2)) LetMEMSW(kOffsetIndex2, std::to_string(a->OriginOffset()));
}

bool CPV520::SetDriveSpeedToMEMSW() {
    return Guard("SetDriveSpeedToMEMSW", [&] {
        // Every value is checked before any level changes.
        struct Pending {
            PvAxis* axis;
            int32_t level;
            int32_t v[3];
        };
        std::vector<Pending> pending;
        for (int32_t n = 1; n <= 2; ++n) {
            PvAxis* a = Axis(n);
            if (!a) continue;
            for (int32_t level : {0, 2, 3, 4, 5}) {
                const int32_t i = SpeedSwitchIndex(n, level);
                Pending p{a, level, {0, 0, 0}};
                // The error names the switch by its 1-based number, so a bad value at index 26
                // reports "ORG1(F)".
                for (int32_t k = 0; k < 3; ++k)
                    if (!WholeNumber(MEMSW(i + k), p.v[k]))
                        throw OrvError(kErrTypeMismatch,
                                       "型が一致しません。 (" + MEMSWName(i + k + 1) + ")");
                pending.push_back(p);
            }
        }
        // Reached only when every level of both axes has parsed, so a bad value leaves every axis
        // speed unchanged.
        for (const Pending& p : pending)
            p.axis->SetSpeedLevelData(p.level, p.v[0], p.v[1], p.v[2]);
        return true;
    });
}

bool CPV520::SetMEMSW() {
    return Guard("SetMEMSW", [&] {
        if (!Enabled()) return Fail(pv::msg::kNotEnabled);
        // Only a table read from the controller is written back: one made up
        // here would overwrite every other switch with an empty value.
        if (static_cast<int32_t>(memorySwitches_.size()) != MEMSWCount())
            return Fail(kMsgSwitchesNotRead);
        // The axes' current speeds and offsets overwrite their switches in the table before the
        // whole table is sent.
        SetMEMSWToDriveSpeed();
        SetMEMSWToOriginOffset();
        return WriteSettingsToDevice();
    });
}

// ---- trigger --------------------------------------------------------------------

bool CPV520::SetTrigger(bool enabled, int32_t axis, int32_t pitch) {
    return Guard("SetTrigger", [&] {
        // Turning the trigger off sends one command and skips the pitch and axis checks.
        if (!enabled) {
            if (!WriteToDevice(Proto().TriggerOff())) return Fail(pv::msg::kPortNotOpen);
            return true;
        }
        // Pitch is checked before the axis, so when both are out of range the pitch message is the
        // one reported.
        if (pitch < 1 || pitch > 65535) return Fail(kMsgPitch);
        if (axis < 1 || axis > 2) return Fail(kMsgTrigAxis);
        if (!WriteToDevice(Proto().TriggerOn(axis, pitch))) return Fail(pv::msg::kPortNotOpen);
        return true;
    });
}

bool CPV520::SetTrigger(bool enabled, int32_t channel, int32_t /*pulseSource*/, int32_t pitch) {
    // Channels are 0-based here, so channel 0 drives axis 1. The pulse source is not used.
    return SetTrigger(enabled, channel + 1, pitch);
}

bool CPV520::TriggerOut() {
    if (!WriteToDevice(Proto().TriggerOnce())) return Fail(pv::msg::kPortNotOpen);
    return true;
}

// ---- inputs and outputs ----------------------------------------------------------

int32_t CPV520::GetIOStatus() {
    // Zero stands for a closed port, an unparsable answer or any exception, so it cannot be told
    // apart from all inputs off.
    if (!PortOpen()) return 0;
    try {
        int32_t bits = 0;
        return Proto().ParseInputs(Query(Proto().ReadInputs()), bits) ? bits : 0;
    } catch (...) {
        return 0;
    }
}

bool CPV520::GetIOStatusEx(int32_t port) {
    if (port < 1 || port > 8) return false;
    // Port 1 is bit 0, so with inputs 0b00000100, port 3 reads true.
    return (GetIOStatus() >> (port - 1)) & 1;
}

bool CPV520::IoFailure(const char* op, const std::exception& e) {
    // These two tags put " : " between number and text.
    const OrvError* oe = dynamic_cast<const OrvError*>(&e);
    SetErrMsgText(std::string("[CPV520_") + op + "] " +
                  std::to_string(oe ? oe->number() : kErrInvalidCall) + " : " + e.what());
    return false;
}

bool CPV520::SetIOStatus(int32_t bits) {
    try {
        if (!PortOpen()) return Fail(pv::msg::kPortNotOpen);
        if (bits < 0 || bits > 255) return Fail("出力値が0～255の範囲にありません。");
        if (!WriteToDevice(Proto().WriteOutputs(bits))) return Fail(pv::msg::kPortNotOpen);
        // The cached byte changes only after a write has been sent, and SetIOStatusEx builds on
        // it.
        ioStatus_ = bits;
        return true;
    } catch (const std::exception& e) {
        return IoFailure("SetIOStatus", e);
    }
}

bool CPV520::SetIOStatusEx(int32_t port, bool on) {
    try {
        if (port < 1 || port > 8) return Fail("出力ポート番号が1～8の範囲にありません。");
        const int32_t bit = 1 << (port - 1);
        // Outputs are not read back; the new byte comes from ioStatus_. For example, 0b0101 with
        // port 2 switched on gives 0b0111 = 7.
        return SetIOStatus(on ? (ioStatus_ | bit) : (ioStatus_ & ~bit));
    } catch (const std::exception& e) {
        return IoFailure("SetIOStatusEx", e);
    }
}

// ---- the controller's spreadsheet column --------------------------------------------

CPV520Excel::CPV520Excel(CPV520& controller) : DeviceAxisExcel(controller), c_(controller) {}

Variant CPV520Excel::DoCommand(const Variant& command, IPlanServices* plan) {
    const std::string text = pv::VariantText(command);
    size_t start = 0;
    for (;;) {
        // Splits on every comma, so "O1,W0.5" runs "O1" and then "W0.5". An empty part between
        // commas does nothing.
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Ui().DoEvents();
        // The cancel flag is checked before each part, after pending UI events run, so a cancel
        // stops the remaining parts.
        if (gCancelRequested) break;
        c_.RunInstruction(pv::UpperAscii(pv::TrimBlanks(part)), plan);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return Empty{};
}

void CPV520::RunInstruction(const std::string& part, IPlanServices* plan) {
    if (part.empty()) return;
    // Word: the text before the first digit from the second character on;
    // number: the rest. A part without such a digit is all word.
    std::string word, number;
    // The search starts at index 1 so a leading symbol stays in the word. "?HAND1 3" gives word
    // "?HAND" and number "1 3", and "OL3" gives "OL" and "3".
    const size_t digit = part.find_first_of("0123456789", 1);
    if (digit == std::string::npos) {
        word = part;
    } else {
        word = pv::TrimBlanks(part.substr(0, digit));
        number = part.substr(digit);
    }
    double value = 0;
    // Any part starting with W is a pause in seconds, such as "W1.5", and the word and number
    // split above is not used.
    if (part[0] == 'W') {
        if (pv::TextNumber(part.substr(1), value)) Pause(value, plan);
        return;
    }
    if (word == "?") {
        int32_t n = 0;
        // The whole input byte must equal n, and n must lie in 0..255.
        if (WholeNumber(number, n) && n >= 0 && n <= 255) WaitInputValue(n, plan);
        return;
    }
    if (word == "?LAND" || word == "?LOR" || word == "?HAND" || word == "?HOR") {
        WaitInputPorts(word, number, plan);
        return;
    }
    if (word == "O") {
        if (pv::TextNumber(number, value)) {
            try {
                // The value is rounded. When the rounding throws, -1 makes SetIOStatus report its
                // 0..255 range message.
                SetIOStatus(pv::RoundToInt32(value));
            } catch (const std::exception&) {
                SetIOStatus(-1);  // out of range: refused with its message
            }
        }
        return;
    }
    if (word == "OL" || word == "OH") {
        int32_t port = 0;
        // The port is read from the third character on, so "OH5" sets port 5 and "OL5" clears it.
        if (WholeNumber(part.substr(2), port)) SetIOStatusEx(port, word == "OH");
        return;
    }
    // Other parts starting with O or ? are dropped rather than sent; everything else goes to the
    // controller as written.
    if (part[0] == 'O' || part[0] == '?') return;
    SendCommand(part);
}

void CPV520::Pause(double seconds, IPlanServices* plan) {
    // The negated test also skips NaN.
    if (!(seconds > 0)) return;
    if (plan) {
        plan->MySleepEx(seconds);
        return;
    }
    // Without a plan: sleep in short slices so that a cancel still ends it.
    const int64_t end = TickCountMs() + static_cast<int64_t>(seconds * 1000);
    while (TickCountMs() < end && !gCancelRequested) {
        Ui().DoEvents();
        SleepMs(10);
    }
}

void CPV520::WaitInputValue(int32_t value, IPlanServices* plan) {
    if (plan) plan->ShowMessageOnly("[PV-520] IO入力待ち: " + std::to_string(value));
    for (;;) {
        Ui().DoEvents();
        // A closed port never shows the awaited input: give up on it.
        if (gCancelRequested || !PortOpen()) break;
        // A failed read gives 0, so a wait for 0 also ends on a failed read.
        if (GetIOStatus() == value) break;
        SleepMs(5);
    }
    if (plan) plan->HideMessage();
}

void CPV520::WaitInputPorts(const std::string& word, const std::string& list, IPlanServices* plan) {
    int32_t mask = 0;
    std::string lines;
    size_t start = 0;
    for (;;) {
        const size_t space = list.find(' ', start);
        const std::string entry =
            list.substr(start, space == std::string::npos ? std::string::npos : space - start);
        int32_t port = 0;
        // Entries are separated by spaces, and ports outside 1..8 or non-numbers are skipped. For
        // example, "1 3 9" gives mask 0b101 = 5.
        if (WholeNumber(entry, port) && port >= 1 && port <= 8) {
            mask |= 1 << (port - 1);
            lines += "　Port:" + std::to_string(port) + "\r\n";
        }
        if (space == std::string::npos) break;
        start = space + 1;
    }
    // With no valid port there is nothing to wait for.
    if (mask == 0) return;
    std::string heading;
    if (word == "?LAND") heading = "[PV-520] IO入力待ち(以下のすべてが OFF)";
    if (word == "?LOR") heading = "[PV-520] IO入力待ち(以下のいずれかか OFF)";
    if (word == "?HAND") heading = "[PV-520] IO入力待ち(以下のすべてが ON)";
    if (word == "?HOR") heading = "[PV-520] IO入力待ち(以下のいずれかか ON)";
    // With mask 5 and inputs 0b001, ?LAND fails because port 1 is on and ?LOR holds because port 3
    // is off. ?HAND fails and ?HOR holds.
    auto holds = [&](int32_t io) {
        const int32_t on = io & mask;
        if (word == "?LAND") return on == 0;
        if (word == "?LOR") return on != mask;
        if (word == "?HAND") return on == mask;
        return on != 0;  // ?HOR
    };
    if (plan) plan->ShowMessageOnly(heading + "\r\n" + lines);
    for (;;) {
        if (!PortOpen()) break;
        // The inputs are tested before the events and the cancel check, so a condition already met
        // ends the wait at once.
        if (holds(GetIOStatus())) break;
        Ui().DoEvents();
        if (gCancelRequested) break;
        SleepMs(5);
    }
    if (plan) plan->HideMessage();
}

}  // namespace orv
