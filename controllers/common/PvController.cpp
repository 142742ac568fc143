#include "PvController.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "ComPort.h"
#include "Forms.h"
#include "Globals.h"
#include "ModDevice.h"
#include "ModMsComm.h"
#include "OsServices.h"
#include "PvAxis.h"
#include "PvCommon.h"
#include "PvMessages.h"
#include "UiServices.h"

namespace orv::pv {

namespace {

// An axis that failed to read or write its records: the controller's
// operation fails with the axis's own message.
struct AxisRecordError : std::exception {
    explicit AxisRecordError(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
    std::string message;
};

}  // namespace

PvController::PvController(std::string className, std::string defaultName, const PvWire& wire)
    : DeviceBase(std::move(className), std::move(defaultName)), wire_(wire) {}

void PvController::InitAxes(std::unique_ptr<PvAxis> axis1, std::unique_ptr<PvAxis> axis2) {
    axes_[0] = std::move(axis1);
    axes_[1] = std::move(axis2);
    for (int32_t n = 1; n <= 2; ++n) {
        // "X軸", "Y軸": the letter after "W" by the axis number.
        const std::string letter(1, static_cast<char>('W' + n));
        axes_[n - 1]->Initialize(this, n, letter + "軸");
    }
    SetPortNumber(1);
    MarkDirty(false);
}

PvController::~PvController() {
    ClearChildObject();
    // The connection lets go of the port (closed only when this device opened it).
}

// ---- port and settings ---------------------------------------------------

void PvController::SetPortNumber(int32_t port) {
    if (!conn_.SetPortNumber(port)) return;
    SetEnabled(false);
    MarkDirty();
}

std::string PvController::ConnectPort() const {
    return conn_.PortNumber() > 0 ? "COM" + std::to_string(conn_.PortNumber()) : std::string();
}

std::string PvController::ConnectInfo() const {
    return ComSettingsText(conn_.Speed(), conn_.Parity(), conn_.Databits(), conn_.Stopbits(),
                           conn_.Handshaking());
}

bool PvController::IsDirty() const {
    if (DeviceBase::IsDirty()) return true;
    for (const auto& a : axes_)
        if (a && a->IsDirty()) return true;
    return false;
}

void PvController::SetCommParam(int32_t speed, int16_t databits, double stopbits,
                                const std::string& parity, int32_t handshaking) {
    conn_.SetSettings(speed, databits, stopbits, parity, handshaking);
    SetEnabled(false);
    MarkDirty();
}

void PvController::SetTimeOut(int32_t seconds) {
    commandTimeOut_ = SecondsToTime(seconds);
    MarkDirty();
}

void PvController::SetStopTimeOut(int32_t seconds) {
    stopTimeOut_ = SecondsToTime(seconds);
    MarkDirty();
}

void PvController::SetDelimiter(const std::string& delimiter) {
    delimiter_ = delimiter;
    SetEnabled(false);
    MarkDirty();
}

bool PvController::PortOpen() const {
    return conn_.IsOpen();
}

void PvController::DiscardInput() {
    Line().Reset();
}

LineChannel& PvController::Line() {
    line_.SetPort(conn_.Port());
    line_.SetDelimiter(delimiter_);
    return line_;
}

bool PvController::OpenPort() {
    if (!conn_.Open()) {
        SetErrMsg(conn_.OpenFailureText());
        SetEnabled(false);
        return false;
    }
    notAnswering_ = false;
    Line().Reset();
    return true;
}

bool PvController::ConnectTest(std::string& message) {
    SetErrMsg("");
    replyDelaySeconds_ = -1;
    const bool ok = Guard("ConnectTest", [&] { return ConnectTestBody(); });
    if (!ok) {
        SetEnabled(false);
        message = ErrMsg();
    }
    return ok;
}

bool PvController::Disconnect() {
    // With the number gone the port object goes too, so that the device is
    // not tested on a port its settings no longer name.
    conn_.Detach();
    SetEnabled(false);
    return true;
}

void PvController::CheckConnection() {
    if (!conn_.Port()) {
        conn_.Detach();
        SetEnabled(false);
    } else if (!conn_.IsOpen()) {
        SetEnabled(false);
    }
}

std::string PvController::SendCommand(const std::string& command) {
    WriteToDevice(UpperAscii(command));
    ComPort* port = conn_.Port();
    if (port && port->RThreshold() == 0) port->SetRThreshold(1);
    return {};
}

std::unique_ptr<IForm> PvController::CreateDetailForm() {
    return MakeForm("Detail", ClassName(), this);
}

std::unique_ptr<IForm> PvController::CreateRemoteForm() {
    return MakeForm("Remote", ClassName(), this);
}

void PvController::ClearChildObject() {
    for (auto& a : axes_)
        if (a) a->ReleaseParent();
    // The axis objects stay allocated until this controller goes, so that a
    // window still holding one cannot reach freed memory; they are no longer
    // handed out.
    axesReleased_ = true;
}

IAxis* PvController::Axes(int32_t index) {
    return Axis(index);
}

PvAxis* PvController::Axis(int32_t index) const {
    if (axesReleased_ || index < 1 || index > 2) return nullptr;
    return axes_[index - 1].get();
}

PvAxis& PvController::CheckedAxis(int32_t index) const {
    PvAxis* a = Axis(index);
    if (!a) throw OrvError(kErrNoObject, msg::kNoAxes);
    return *a;
}

bool PvController::Reversed(int32_t axis) const {
    const PvAxis* a = Axis(axis);
    return a && a->ReverseOrigin();
}

bool PvController::Fail(const std::string& message) {
    SetErrMsg(message);
    return false;
}

// ---- the line --------------------------------------------------------------

bool PvController::WriteToDevice(const std::string& text) {
    if (!PortOpen()) return false;
    lastCommError_ = Line().Send(text).errorNumber;
    return lastCommError_ == 0;
}

bool PvController::WriteRawToDevice(const std::string& text) {
    if (!PortOpen()) return false;
    lastCommError_ = Line().Send(text, true).errorNumber;
    return lastCommError_ == 0;
}

LineAnswer PvController::QueryLine(const std::string& command, const std::string* end) {
    // Cancellation is left to the waits that poll: an answer takes at most
    // CommandTimeOut, and a cancelled read would lose the answer the wait
    // needs to see the stop through.
    LineAnswer a = Line().Exchange(command, 1, AnswerTimeOut(), false, end);
    // A line nobody asked for came with or before the answer: it is gone
    // now, ask again.
    if (a.status == LineStatus::Foreign)
        a = Line().Exchange(command, 1, AnswerTimeOut(), false, end);
    switch (a.status) {
        case LineStatus::Ok:
        case LineStatus::Foreign:
        case LineStatus::Cancelled:
            lastCommError_ = 0;
            break;
        case LineStatus::TimedOut:
        case LineStatus::CutOff:
            lastCommError_ = -1;
            break;
        case LineStatus::LineError:
            lastCommError_ = a.errorNumber;
            gCommLastErrorText = a.errorText;
            break;
    }
    return a;
}

std::string PvController::Query(const std::string& command) {
    if (!PortOpen()) return {};
    const LineAnswer a = QueryLine(command);
    return a.Ok() ? a.lines.front() : std::string();
}

namespace {
// Seconds one character takes on the connection's line.
double CharSeconds(const SerialConnection& c) {
    if (c.Speed() <= 0) return 0;
    LineSettings s;
    s.speed = c.Speed();
    s.parity = c.Parity().empty() ? 'N' : c.Parity()[0];
    s.databits = c.Databits();
    s.stopbits = c.Stopbits();
    return ComCharSeconds(s);
}
}  // namespace

std::string PvController::TimedQuery(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer = Query(command);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer.empty()) {
        const double chars =
            static_cast<double>(command.size() + answer.size() + 2 * delimiter_.size());
        replyDelaySeconds_ = std::max(0.0, took - chars * CharSeconds(conn_));
    }
    return answer;
}

double PvController::MoveLineSeconds(int32_t axis, int32_t pulses) const {
    if (replyDelaySeconds_ < 0) return -1;
    const double c = CharSeconds(conn_);
    const double delim = static_cast<double>(delimiter_.size());
    const double commands =
        static_cast<double>(wire_.MoveRelative(axis, pulses).size() + wire_.Go().size()) +
        2 * delim;
    // A ready answer is one character.
    const double poll =
        (static_cast<double>(wire_.ReadyQuery().size()) + 1 + 2 * delim) * c + replyDelaySeconds_;
    return commands * c + 1.5 * poll;
}

bool PvController::IsBusy() {
    if (!Enabled() || !PortOpen()) return false;
    try {
        const LineAnswer a = QueryLine(wire_.ReadyQuery());
        if (!a.Ok() || !wire_.IsReadyAnswer(a.lines.front())) return true;
        // Ready only when that answer was the poll's own.
        return !Line().Confirm(a, false).Ok();
    } catch (...) {
        return false;
    }
}

bool PvController::WaitNotBusy() {
    return WaitReady(static_cast<int64_t>(stopTimeOut_.seconds) * 1000, kPollPauseMs);
}

bool PvController::WaitReady(int64_t limitMs, int32_t pollMs) {
    if (!Enabled()) return Fail(msg::kNotEnabled);
    // A cancel that was already set when the wait began belongs to an earlier
    // step (a plan moving back to its start after a stop); only a cancel
    // during this wait ends it.
    const bool cancelledBefore = gCancelRequested;
    // A controller that did not even answer its emergency stop is not waited
    // for the whole stop time-out again.
    if (notAnswering_) {
        limitMs = std::min(limitMs, deadWaitMs_);
        // Its unanswered polls are not awaited (twice the time-out each)
        // before the first poll of this wait.
        Line().Reset();
    }
    const int64_t start = TickCountMs();
    // Fixed for the whole wait: a stop pressed during it never lengthens it.
    const int64_t deadline = start + limitMs;
    int64_t nextReport = start + kWaitReportMs;
    bool stopping = false;
    for (;;) {
        Ui().DoEvents();
        if (!PortOpen()) {
            SetEnabled(false);
            return Fail(msg::kPortLost);
        }
        if (!stopping && !cancelledBefore && gCancelRequested) {
            // Stop with deceleration and see the axes come to rest (within the
            // same limit) before the caller moves them again.
            WriteToDevice(wire_.StopBoth());
            stopping = true;
        }
        const LineAnswer poll = QueryLine(wire_.ReadyQuery());
        // Something came, whoever it belongs to: the controller is alive.
        const bool answered = poll.status == LineStatus::Ok || poll.status == LineStatus::Foreign;
        if (poll.Ok() && wire_.IsReadyAnswer(poll.lines.front()) &&
            Line().Confirm(poll, false).Ok()) {
            notAnswering_ = false;
            if (stopping) return Fail(msg::kCancelled);
            return true;
        }
        if (lastCommError_ > 0) {
            // The port failed under the wait (a vanished device): the
            // connection is gone and polling it longer cannot help.
            const std::string why = std::string(msg::kLineError) + " " +
                                    std::to_string(lastCommError_) + ":" + gCommLastErrorText;
            conn_.Close();
            SetEnabled(false);
            return Fail(why);
        }
        if (stopping && !answered) {
            // The operator stopped and the controller answers nothing: stop
            // the axes at once and give up the wait rather than the operator
            // waiting out the whole limit.
            WriteToDevice(wire_.EmergencyStop());
            notAnswering_ = true;
            return Fail(std::string(msg::kCancelled) + msg::kNoAnswerAfterStop);
        }
        const int64_t now = TickCountMs();
        if (now >= deadline) {
            WriteToDevice(wire_.EmergencyStop());
            // Still no ready answer after the stop: the waits that follow (a
            // plan's way back to its start) get a short limit of their own.
            // Polls of a silent line are not awaited again for this question.
            if (notAnswering_) Line().Reset();
            if (!wire_.IsReadyAnswer(Query(wire_.ReadyQuery()))) notAnswering_ = true;
            return Fail(stopping ? std::string(msg::kCancelled) + msg::kStopTimeOut
                                 : std::string(msg::kStopTimeOut));
        }
        if (now >= nextReport) {
            // A long wait says so: headless runs echo the log, the window shows it.
            Ui().Log(Name() + ": " + msg::kWaiting + std::to_string((now - start) / 1000) +
                     " 秒 / " + std::to_string(limitMs / 1000) + " 秒");
            nextReport += kWaitReportMs;
        }
        // An unanswered poll has already waited CommandTimeOut.
        if (answered) SleepMs(pollMs);
    }
}

// ---- positions and moves ------------------------------------------------------

bool PvController::GetPosition(int32_t& pos1, int32_t& pos2) {
    return Guard("GetPosition", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        const std::string answer = Query(wire_.StatusQuery());
        int32_t p1 = 0, p2 = 0;
        if (!wire_.ParseStatusPositions(answer, p1, p2))
            return Fail(answer.empty() ? std::string(msg::kNoAnswer)
                                       : std::string(msg::kBadAnswer) + " (" + answer + ")");
        pos1 = NegateIf(Reversed(1), p1);
        pos2 = NegateIf(Reversed(2), p2);
        return true;
    });
}

bool PvController::GetPositionByUnit(double& pos1, double& pos2) {
    int32_t p1 = 0, p2 = 0;
    if (!GetPosition(p1, p2)) return false;
    return Guard("GetPositionByUnit", [&] {
        pos1 = p1 * CheckedAxis(1).StepPerPulse();
        pos2 = p2 * CheckedAxis(2).StepPerPulse();
        return true;
    });
}

bool PvController::Move(int32_t size1, int32_t size2) {
    return Guard("Move", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        if (size1 == 0 && size2 == 0) return true;
        const int32_t p1 = NegateIf(Reversed(1), size1);
        const int32_t p2 = NegateIf(Reversed(2), size2);
        WriteToDevice(wire_.MoveRelativeBoth(p1, p2));
        WriteToDevice(wire_.Go());
        return WaitNotBusy();
    });
}

bool PvController::MoveA(int32_t pos1, int32_t pos2) {
    return Guard("MoveA", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        const int32_t p1 = NegateIf(Reversed(1), pos1);
        const int32_t p2 = NegateIf(Reversed(2), pos2);
        WriteToDevice(wire_.MoveAbsoluteBoth(p1, p2));
        WriteToDevice(wire_.Go());
        return WaitNotBusy();
    });
}

bool PvController::MoveByUnit(double size1, double size2) {
    int32_t p1 = 0, p2 = 0;
    const bool converted = Guard("MoveByUnit", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        p1 = UnitsToPulses(size1, CheckedAxis(1).StepPerPulse());
        p2 = UnitsToPulses(size2, CheckedAxis(2).StepPerPulse());
        return true;
    });
    return converted && Move(p1, p2);
}

bool PvController::MoveAByUnit(double pos1, double pos2) {
    int32_t p1 = 0, p2 = 0;
    const bool converted = Guard("MoveAByUnit", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        p1 = UnitsToPulses(pos1, CheckedAxis(1).StepPerPulse());
        p2 = UnitsToPulses(pos2, CheckedAxis(2).StepPerPulse());
        return true;
    });
    return converted && MoveA(p1, p2);
}

bool PvController::DriveStop(bool emergency) {
    return Guard("DriveStop", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        WriteToDevice(emergency ? wire_.EmergencyStop() : wire_.StopBoth());
        const bool stopped = WaitNotBusy();
        status_ = kIdle;
        return stopped;
    });
}

bool PvController::ReturnH() {
    return Guard("ReturnH", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        return ReturnHBody();
    });
}

bool PvController::ResetPosition() {
    return Guard("ResetPosition", [&] {
        if (!Enabled()) return Fail(msg::kNotEnabled);
        if (!WriteToDevice(wire_.ResetBoth())) return Fail(msg::kPortNotOpen);
        return true;
    });
}

// ---- configuration records ------------------------------------------------------

bool PvController::WriteObject(RecordWriter& out) {
    return Guard("WriteObject", [&] {
        try {
            out.Write("DeviceKey", Key());
            out.Write("Delimiter", delimiter_);
            out.Write("CommandTimeOut", commandTimeOut_);
            conn_.WriteRecords(out);
            for (int32_t n = 1; n <= 2; ++n) {
                PvAxis& a = CheckedAxis(n);
                out.Write("[AxisBegin]", std::string());
                if (!a.WriteObject(out)) throw AxisRecordError(a.ErrMsg());
            }
            out.Write("AxisStopTimeOut", stopTimeOut_);
            out.Write("[DeviceEnd]", std::string());
        } catch (const AxisRecordError& e) {
            return Fail(e.message);
        }
        MarkDirty(false);
        return true;
    });
}

bool PvController::ReadObject(RecordReader& in) {
    return Guard("ReadObject", [&] {
        if (Enabled()) {
            conn_.Detach();
            SetEnabled(false);
        }
        int32_t nextAxis = 1;
        try {
            ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& key, const Field& v) {
                if (key == "DeviceKey") {
                    SetKey(v.AsString());
                } else if (key == "Delimiter") {
                    delimiter_ = v.AsString();
                } else if (key == "CommandTimeOut") {
                    commandTimeOut_ = v.AsTime();
                } else if (key == "COMPortNo") {
                    SetPortNumber(v.AsInt32());
                } else if (conn_.ReadSettingRecord(key, v)) {
                } else if (key == "AxisStopTimeOut") {
                    stopTimeOut_ = v.AsTime();
                } else if (key == "[AxisBegin]") {
                    if (nextAxis > 2)
                        throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
                    PvAxis& a = CheckedAxis(nextAxis++);
                    if (!a.ReadObject(in)) throw AxisRecordError(a.ErrMsg());
                }
            });
        } catch (const AxisRecordError& e) {
            return Fail(e.message);
        }
        MarkDirty(false);
        return true;
    });
}

// ---- two-stage spreadsheet interpreter -----------------------------------------------

void PvController::CommandClear() {
    axisCommand_ = {};
    firstStage_.clear();
    secondStage_.clear();
    running_ = false;
}

void PvController::CommandAdd(int32_t axis, const Variant& command) {
    if (axis < 1 || axis > 2) return;
    axisCommand_[axis - 1] = VariantText(command);
    firstStage_.clear();
    secondStage_.clear();
}

void PvController::CommandPerse() {
    if (!firstStage_.empty()) return;
    if (axisCommand_[0].empty() && axisCommand_[1].empty()) return;
    double value[2] = {0, 0};
    std::string word[2];
    for (int i = 0; i < 2; ++i)
        word[i] = TextNumber(axisCommand_[i], value[i]) ? "A" : axisCommand_[i];
    const std::string pair = word[0] + "+" + word[1];

    // Stage codes: A absolute move to the cell's number, H home, R reset,
    // Z move to 0; 1, 2 or W for the axis.
    struct Row {
        const char* pair;
        const char* first;
        const char* second;
    };
    static const Row kTable[] = {
        {"A+", "A1", ""},     {"+A", "A2", ""},     {"A+A", "AW", ""},    {"H+", "H1", ""},
        {"+H", "H2", ""},     {"H+H", "HW", ""},    {"R+", "R1", ""},     {"+R", "R2", ""},
        {"R+R", "RW", ""},    {"RH+", "Z1", ""},    {"+RH", "Z2", ""},    {"RH+RH", "ZW", ""},
        {"A+H", "A1", "H2"},  {"A+R", "A1", "R2"},  {"A+RH", "A1", "Z2"}, {"H+A", "H1", "A2"},
        {"H+R", "H1", "R2"},  {"H+RH", "H1", "Z2"}, {"R+A", "A2", "R1"},  {"R+H", "H2", "R1"},
        {"R+RH", "Z2", "R1"}, {"RH+A", "Z1", "A2"}, {"RH+H", "Z1", "H2"}, {"RH+R", "Z1", "R2"},
    };
    auto target = [&](int32_t axis) {
        const PvAxis* a = Axis(axis);
        return a ? a->CreateMoveAByUnitCommand(value[axis - 1]) : PulseTextOf(value[axis - 1]);
    };
    auto build = [&](const std::string& code) -> std::string {
        if (code.empty()) return {};
        const char what = code[0];
        const char which = code[1];
        const int32_t axis = which == '1' ? 1 : 2;
        const std::string zero = PulseTextOf(0);
        switch (what) {
            case 'A':
                return which == 'W' ? wire_.MoveAbsoluteBothText(target(1), target(2))
                                    : wire_.MoveAbsoluteText(axis, target(axis));
            case 'H':
                return which == 'W' ? *wire_.HomeBoth(false, false) : wire_.HomeAxis(axis, false);
            case 'R':
                return which == 'W' ? wire_.ResetBoth() : wire_.ResetAxis(axis);
            default:
                return which == 'W' ? wire_.MoveAbsoluteBothText(zero, zero)
                                    : wire_.MoveAbsoluteText(axis, zero);
        }
    };
    for (const Row& row : kTable) {
        if (pair == row.pair) {
            firstStage_ = build(row.first);
            secondStage_ = build(row.second);
            return;
        }
    }
}

bool PvController::CommandRun() {
    if (firstStage_.empty() || running_) return false;
    WriteToDevice(firstStage_);
    if (wire_.NeedsGo(firstStage_)) WriteToDevice(wire_.Go());
    running_ = true;
    return true;
}

bool PvController::CommandIsFinshed() {
    if (!firstStage_.empty()) {
        if (IsBusy()) return false;
        firstStage_.clear();
        if (!secondStage_.empty()) {
            WriteToDevice(secondStage_);
            if (wire_.NeedsGo(secondStage_)) WriteToDevice(wire_.Go());
            return false;
        }
    } else if (!secondStage_.empty()) {
        if (IsBusy()) return false;
        secondStage_.clear();
    }
    return true;
}

}  // namespace orv::pv
