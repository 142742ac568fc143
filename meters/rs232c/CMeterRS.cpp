#include "CMeterRS.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Cp932.h"
#include "Globals.h"
#include "ModDevice.h"
#include "ModMsComm.h"
#include "OsServices.h"
#include "UiServices.h"

namespace orv {

namespace {

const char* kNoAnswer = "機器から応答がありません。";

// A transport failure other than a time-out is an error of the reading.
void ThrowOnCommError() {
    if (gCommLastError != 0 && gCommLastError != -1)
        throw OrvError(gCommLastError,
                       gCommLastErrorText.empty() ? "通信エラーです。" : gCommLastErrorText);
}

// A pause that keeps the window responsive and ends at a cancel.
void PauseMs(int32_t ms) {
    const int64_t end = TickCountMs() + ms;
    for (;;) {
        Ui().DoEvents();
        if (gCancelRequested) return;
        const int64_t left = end - TickCountMs();
        if (left <= 0) return;
        SleepMs(static_cast<int32_t>(std::min<int64_t>(left, 10)));
    }
}

// Mid(text, start, length) with start counted from 1: shorter when the text
// ends first, empty when it is shorter than the start.
std::string Mid(const std::string& text, int32_t start, int32_t length) {
    if (start < 1 || length < 0)
        throw OrvError(kErrInvalidCall, "プロシージャの呼び出し、または引数が不正です。");
    const size_t from = static_cast<size_t>(start - 1);
    if (from >= text.size()) return {};
    return text.substr(from, static_cast<size_t>(length));
}

std::string CommandText(const Variant& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* d = std::get_if<double>(&v)) return FormatNumber(*d);
    if (auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    return {};
}

}  // namespace

CMeterRS::CMeterRS() : MeterBase("CMeterRS", "RS232C計測器") {
    conn_.SetPortNumber(1);
}

CMeterRS::~CMeterRS() = default;  // the connection lets go of its port

void CMeterRS::SetPortNumber(int32_t port) {
    if (!conn_.SetPortNumber(port)) return;
    owedLines_ = 0;
    dropTail_ = false;
    SetEnabled(false);
    MarkDirty();
}

std::string CMeterRS::ConnectPort() const {
    return conn_.PortNumber() > 0 ? "COM" + std::to_string(conn_.PortNumber()) : std::string();
}

std::string CMeterRS::ConnectInfo() const {
    return ComSettingsText(conn_.Speed(), conn_.Parity(), conn_.Databits(), conn_.Stopbits(),
                           conn_.Handshaking());
}

void CMeterRS::SetCommParam(int32_t speed, int16_t databits, double stopbits,
                            const std::string& parity, int32_t handshaking) {
    conn_.SetSettings(speed, databits, stopbits, parity, handshaking);
    SetEnabled(false);
    MarkDirty();
}

void CMeterRS::SetTimeOut(int32_t seconds) {
    timeout_ = SecondsToTime(seconds);
    SetEnabled(false);
    MarkDirty();
}

void CMeterRS::SetDelimiter(const std::string& v) {
    Store(delimiter_, v);
}
void CMeterRS::SetDataCommand(const std::string& v) {
    Store(dataCommand_, v);
}
void CMeterRS::SetPrepareCommand(const std::string& v) {
    Store(prepareCommand_, v);
}
void CMeterRS::SetDataCount(int32_t v) {
    Store(dataCount_, v);
}
void CMeterRS::SetDataLineCount(int32_t v) {
    Store(dataLineCount_, v);
}
void CMeterRS::SetEditData(bool v) {
    Store(editData_, v);
}
void CMeterRS::SetEditDataStart(int32_t v) {
    Store(editDataStart_, v);
}
void CMeterRS::SetEditDataLength(int32_t v) {
    Store(editDataLength_, v);
}
void CMeterRS::SetCommandReTryCount(int32_t v) {
    Store(commandReTryCount_, v);
}
void CMeterRS::SetCommandReTryWait(int32_t v) {
    Store(commandReTryWait_, v);
}
void CMeterRS::SetDummyReadCount(int32_t v) {
    Store(dummyReadCount_, v);
}
void CMeterRS::SetCommandANK(bool v) {
    Store(commandANK_, v);
}

bool CMeterRS::ConnectTest(std::string& message) {
    return Guard("ConnectTest", [&] {
        if (dataCommand_.empty() || !conn_.Port()) {
            SetEnabled(false);
            return false;
        }
        if (!conn_.Open()) {
            SetEnabled(false);
            SetErrMsg(conn_.OpenFailureText());
            message = ErrMsg();
            return false;
        }
        ClearComBuffers(conn_.Port());
        owedLines_ = 0;
        dropTail_ = false;
        const std::string reading = TimedReading([&] { return GetData(); });
        if (reading.empty()) SetReadingSeconds(-1);  // a failed reading times nothing
        message = reading;
        SetEnabled(!reading.empty());
        if (reading.empty() && ErrMsg().empty()) SetErrMsg(kNoAnswer);
        return Enabled();
    });
}

bool CMeterRS::Disconnect() {
    conn_.Detach();
    SetEnabled(false);
    return true;
}

void CMeterRS::CheckConnection() {
    if (!conn_.Port()) {
        conn_.Detach();
        SetEnabled(false);
    } else if (!conn_.IsOpen()) {
        SetEnabled(false);
    }
}

std::string CMeterRS::SendCommand(const std::string& command) {
    ComPort* port = conn_.Port();
    SendComText(port, command + delimiter_);
    if (port && port->RThreshold() == 0) port->SetRThreshold(1);
    return {};
}

std::unique_ptr<IForm> CMeterRS::CreateDetailForm() {
    return MakeForm("Detail", ClassName(), this);
}

bool CMeterRS::LoadFromFile(RecordReader& in) {
    return Guard("LoadFromFile", [&] {
        std::string key = Key(), name = Name();
        ReadRecordsUntil(in, "[DeviceEnd]", true, [&](const std::string& k, const Field& v) {
            if (k == "DeviceKey") {
                key = v.AsString();
            } else if (k == "DeviceName") {
                name = v.AsString();
            } else if (k == "Delimiter") {
                delimiter_ = v.AsString();
            } else if (k == "CommandTimeOut") {
                timeout_ = v.AsTime();
                SetEnabled(false);
            } else if (k == "COMPortNo") {
                SetPortNumber(v.AsInt32());
            } else if (conn_.ReadSettingRecord(k, v)) {
            } else if (k == "DataCommand") {
                dataCommand_ = v.AsString();
            } else if (k == "PrepareCommand") {
                prepareCommand_ = v.AsString();
            } else if (k == "DataCount") {
                dataCount_ = v.AsInt32();
            } else if (k == "DataLineCount") {
                dataLineCount_ = v.AsInt32();
            } else if (k == "EditData") {
                editData_ = v.AsBool();
            } else if (k == "EditDataStart") {
                editDataStart_ = v.AsInt32();
            } else if (k == "EditDataLength") {
                editDataLength_ = v.AsInt32();
            } else if (k == "CommandReTryCount") {
                commandReTryCount_ = v.AsInt32();
            } else if (k == "CommandReTryWait") {
                commandReTryWait_ = v.AsInt32();
            } else if (k == "DummyReadCount") {
                dummyReadCount_ = v.AsInt32();
            } else if (k == "CommandANK") {
                commandANK_ = v.AsBool();
            }
        });
        SetKey(key);
        SetName(name);
        MarkDirty(false);
    });
}

bool CMeterRS::SaveToFile(RecordWriter& out) {
    return Guard("SaveToFile", [&] {
        out.Write("DeviceKey", Key());
        out.Write("DeviceName", Name());
        out.Write("Delimiter", delimiter_);
        out.Write("CommandTimeOut", timeout_);
        conn_.WriteRecords(out);
        out.Write("DataCommand", dataCommand_);
        out.Write("PrepareCommand", prepareCommand_);
        out.Write("DataCount", dataCount_);
        out.Write("DataLineCount", dataLineCount_);
        out.Write("EditData", editData_);
        out.Write("EditDataStart", editDataStart_);
        out.Write("EditDataLength", editDataLength_);
        out.Write("CommandReTryCount", commandReTryCount_);
        out.Write("CommandReTryWait", commandReTryWait_);
        out.Write("DummyReadCount", dummyReadCount_);
        out.Write("CommandANK", commandANK_);
        out.Write("[DeviceEnd]", std::string());
        MarkDirty(false);
    });
}

namespace {

// A reading that cannot be taken: the reason goes to ErrMsg as it is.
struct AnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* kTooManyLines =
    "計測器から求めたより多くの行が届いたため、どれがこの測定点の値か分かりません。";
const char* kUnasked =
    "計測器から求めていない行が届きました。直前の測定値がその行でないか確かめてください。";
const char* kLineBreakInAnswer = "計測器の応答に行の区切り以外の改行文字が含まれています。";

// Lines shown in a message: control bytes visible, long texts cut.
std::string ShowLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        if (!out.empty()) out += " | ";
        // Bytes as they came, whatever their code: only plain ASCII is shown as is.
        for (char c : l.substr(0, 40)) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '\r') {
                out += "\\r";
            } else if (c == '\n') {
                out += "\\n";
            } else if (u < 0x20 || u >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

size_t CountLines(const std::string& bytes, const std::string& delimiter) {
    if (delimiter.empty()) return bytes.empty() ? 0 : 1;
    size_t n = 0;
    for (size_t at = bytes.find(delimiter); at != std::string::npos;
         at = bytes.find(delimiter, at + delimiter.size()))
        ++n;
    return n;
}

}  // namespace

void CMeterRS::Send(const std::string& text) {
    SendComText(conn_.Port(), text + delimiter_);
    ThrowOnCommError();
}

// What waits on the port before a command belongs to earlier commands (late
// answers) or to nobody: it goes. A line of text beyond what earlier commands
// may still bring was not asked for; it may have come before the answer that
// the last reading took, so that reading cannot be trusted and this one
// fails instead of going on one line behind.
void CMeterRS::DropWaiting() {
    const std::string waiting = conn_.TakeWaiting();
    std::vector<std::string> unasked;
    int64_t lines = 0;
    size_t from = 0;
    for (size_t at = delimiter_.empty() ? std::string::npos : waiting.find(delimiter_);
         at != std::string::npos; at = waiting.find(delimiter_, from)) {
        const std::string line = waiting.substr(from, at - from);
        from = at + delimiter_.size();
        if (line.find_first_not_of("\r\n") == std::string::npos) continue;  // empty: no answer
        if (++lines > owedLines_) unasked.push_back(line);
    }
    owedLines_ = static_cast<int32_t>(std::max<int64_t>(0, owedLines_ - lines));
    // A line still coming: its end, when it arrives, is not an answer either.
    if (!delimiter_.empty() && waiting.find_first_not_of("\r\n", from) != std::string::npos)
        dropTail_ = true;
    if (!unasked.empty())
        throw AnswerError(std::string(kUnasked) + " (" + ShowLines(unasked) + ")");
}

// Before a new reading: answer lines that earlier commands may still bring
// are awaited (each for at most one answer time-out, and only while the
// command is recent) and dropped, so that a late answer cannot arrive during
// this reading's exchange and pass for its answer. An answer later than that
// counts as lost.
void CMeterRS::SettleOwedAnswers() {
    DropWaiting();
    if (owedLines_ == 0) return;
    const int64_t horizonMs = 2 * static_cast<int64_t>(AnswerTimeOut().seconds) * 1000;
    while (owedLines_ > 0 && TickCountMs() - lastSendMs_ < horizonMs && !gCancelRequested) {
        const std::string got = ReceiveComChunk(conn_.Port(), delimiter_, AnswerTimeOut(), true);
        ThrowOnCommError();
        const int64_t lines = static_cast<int64_t>(CountLines(got, delimiter_));
        if (gCommLastError == -1 || lines == 0) break;
        if (lines > owedLines_)
            throw AnswerError(std::string(kUnasked) + " (" + ShowLines({got}) + ")");
        owedLines_ -= static_cast<int32_t>(lines);
        dropTail_ = false;  // the first delimiter ended the line in progress
    }
    // What has not come by now counts as lost.
    owedLines_ = 0;
}

void CMeterRS::SendDataCommand(int32_t lines) {
    DropWaiting();
    Send(dataCommand_);
    owedLines_ += lines;
    lastSendMs_ = TickCountMs();
}

// Receives the answer lines of the command just sent, until `want` lines are
// in (true), the time-out passes or the operator cancels (false). Empty lines
// before the first line of text are no answer and are skipped. `rest` keeps
// what came after the last delimiter.
bool CMeterRS::ReceiveLines(size_t want, bool pause, std::vector<std::string>& lines,
                            std::string& rest) {
    for (;;) {
        rest += ReceiveComChunk(conn_.Port(), delimiter_, AnswerTimeOut(), true);
        ThrowOnCommError();
        const bool timedOut = gCommLastError == -1;
        if (delimiter_.empty()) {
            // Without a delimiter the first thing that arrives is the answer.
            if (!rest.empty()) lines.push_back(std::move(rest));
            rest.clear();
        } else {
            size_t from = 0;
            for (size_t at = rest.find(delimiter_); at != std::string::npos;
                 at = rest.find(delimiter_, from)) {
                std::string line = rest.substr(from, at - from);
                from = at + delimiter_.size();
                if (dropTail_) {
                    // The end of a line that was dropped half-way before the
                    // command: an earlier command's, or nobody's.
                    dropTail_ = false;
                    if (owedLines_ <= static_cast<int64_t>(want))
                        throw AnswerError(std::string(kUnasked) + " (" + ShowLines({line}) + ")");
                    --owedLines_;
                    continue;
                }
                if (lines.empty() && line.find_first_not_of("\r\n") == std::string::npos) continue;
                lines.push_back(std::move(line));
            }
            rest.erase(0, from);
        }
        if (lines.size() >= want) return true;
        if (timedOut || gCancelRequested) return false;
        if (pause) {
            PauseMs(100);
            if (gCancelRequested) return false;
        }
    }
}

// One answer line as reading text: CR and LF at its ends are the rest of a
// delimiter the instrument writes differently and go; one inside it would
// break the data line and fails the reading. The instrument's bytes are
// Shift_JIS text; bytes that are not stay as they are (logged once).
std::string CMeterRS::LineText(const std::string& raw) {
    const size_t first = raw.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const size_t last = raw.find_last_not_of("\r\n");
    std::string line = raw.substr(first, last - first + 1);
    if (line.find_first_of("\r\n") != std::string::npos)
        throw AnswerError(std::string(kLineBreakInAnswer) + " (" + ShowLines({raw}) + ")");
    if (editData_) line = CutLine(line);
    bool invalid = false;
    std::string text = Cp932ToUtf8Keeping(line, &invalid);
    if (invalid && !loggedBadBytes_) {
        loggedBadBytes_ = true;
        Ui().Log(Name() +
                 ": 計測器の応答に Shift_JIS として読めないバイトがあります。"
                 "データファイルにはそのまま書きます。");
    }
    return text;
}

std::string CMeterRS::CutLine(const std::string& line) const {
    if (dataCount_ <= 1) return Mid(line, editDataStart_, editDataLength_);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t comma = line.find(',', from);
        out += Mid(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                   editDataStart_, editDataLength_);
        if (comma == std::string::npos) break;
        out += ',';
        from = comma + 1;
    }
    return out;
}

// One line per reading: a time-out re-sends the command up to
// CommandReTryCount times; only the last of the DummyReadCount + 1 exchanges
// counts. All commands of one exchange ask at the same point, so the answer
// to any of them is the reading; more lines than commands sent means a line
// that belongs to none of them, and the reading cannot be told.
CMeterRS::Reading CMeterRS::ReadSingleLine() {
    Reading reading;
    for (int32_t exchange = 0; exchange <= dummyReadCount_; ++exchange) {
        if (exchange > 0 && gCancelRequested) break;
        SettleOwedAnswers();
        reading = {};
        for (int32_t attempt = 0;;) {
            SendDataCommand(1);
            std::vector<std::string> lines;
            std::string rest;
            ReceiveLines(1, false, lines, rest);
            if (!lines.empty()) {
                // Text after the line is the start of another one.
                if (rest.find_first_not_of("\r\n") != std::string::npos) lines.push_back(rest);
                if (static_cast<int64_t>(lines.size()) > owedLines_)
                    throw AnswerError(std::string(kTooManyLines) + " (" + ShowLines(lines) + ")");
                if (lines.back() == rest) lines.pop_back();
                owedLines_ -= static_cast<int32_t>(lines.size());
                reading = {LineText(lines.back()), true};
                break;
            }
            // Timed out: what came of a line is all there is (it may be empty).
            reading = {rest.empty() ? std::string() : LineText(rest), !rest.empty()};
            if (gCancelRequested) break;
            if (commandReTryWait_ > 0) PauseMs(commandReTryWait_);
            if (gCancelRequested) break;
            if (++attempt > commandReTryCount_) break;
        }
    }
    return reading;
}

// Several lines per reading, gathered until DataLineCount lines have come; no
// re-sends. A time-out or a cancel ends the reading; lines beyond those asked
// for make it unreadable.
CMeterRS::Reading CMeterRS::ReadMultiLine() {
    std::vector<std::string> lines;
    std::string rest;
    for (int32_t exchange = 0; exchange <= dummyReadCount_; ++exchange) {
        if (exchange > 0 && gCancelRequested) break;
        SettleOwedAnswers();
        // Each exchange stands on its own: what a thrown-away reading
        // brought never becomes the reading that counts.
        lines.clear();
        rest.clear();
        SendDataCommand(dataLineCount_);
        const bool complete = ReceiveLines(static_cast<size_t>(dataLineCount_), true, lines, rest);
        if (static_cast<int64_t>(lines.size()) > dataLineCount_ || (complete && !rest.empty())) {
            lines.push_back(rest);
            throw AnswerError(std::string(kTooManyLines) + " (" + ShowLines(lines) + ")");
        }
        owedLines_ = std::max<int32_t>(0, owedLines_ - static_cast<int32_t>(lines.size()));
        if (!complete) break;
    }
    if (lines.empty() || gCancelRequested) return {};
    // Text after the last delimiter is a value only when there is some.
    if (!rest.empty()) lines.push_back(rest);
    Reading reading{{}, true};
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) reading.text += ',';
        reading.text += LineText(lines[i]);
    }
    return reading;
}

std::string CMeterRS::GetData() {
    SetErrMsg({});
    Reading reading;
    std::string failure;
    const bool ok = Guard("GetData", [&] {
        try {
            reading = dataLineCount_ > 1 ? ReadMultiLine() : ReadSingleLine();
        } catch (const AnswerError& e) {
            failure = e.what();
        }
    });
    if (!ok) return {};
    // A cancel is no failure of the meter: nothing to report.
    if (gCancelRequested) return {};
    if (!failure.empty()) {
        SetErrMsg(failure);
        return {};
    }
    if (!reading.answered) {
        SetErrMsg(kNoAnswer);
        return {};
    }
    return reading.text;
}

void CMeterRS::Prepare() {
    // A series starts afresh: what the terminal or an earlier run left on the
    // port is nobody's answer now, and no earlier reading can be in doubt.
    conn_.TakeWaiting();
    owedLines_ = 0;
    dropTail_ = false;
    if (prepareCommand_.empty()) return;
    Guard("Prepare", [&] {
        SendComText(conn_.Port(), prepareCommand_ + delimiter_);
        lastSendMs_ = TickCountMs();
        (void)ReceiveComLine(conn_.Port(), delimiter_, AnswerTimeOut(), true);
        // An answer that missed its time-out must not become the first reading.
        if (gCommLastError == -1) ++owedLines_;
    });
}

void CMeterRS::Terminate() {
    if (conn_.IsOpen()) conn_.Port()->DiscardInput();
}

void CMeterRS::MeterDoCommand(const Variant& command, IPlanServices* /*plan*/) {
    const std::string text = CommandText(command);
    if (text.empty()) return;
    Guard("DoCommand", [&] {
        SendComText(conn_.Port(), text + delimiter_);
        if (!commandANK_) return;
        lastSendMs_ = TickCountMs();
        (void)ReceiveComLine(conn_.Port(), delimiter_, AnswerTimeOut(), true);
        if (gCommLastError == -1) ++owedLines_;
    });
}

}  // namespace orv
