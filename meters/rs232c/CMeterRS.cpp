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
    Line().Reset();
    unconfirmed_.reset();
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
        Line().Reset();
        unconfirmed_.reset();
        lastPartial_.clear();
        const std::string reading = TimedReading([&] { return GetData(); });
        if (reading.empty()) SetReadingSeconds(-1);  // a failed reading times nothing
        message = reading;
        SetEnabled(!reading.empty());
        if (reading.empty() && ErrMsg().empty()) SetErrMsg(kNoAnswer);
        // Lines that end otherwise than the set-up says: read all the same
        // where CR LF was set, never where CR or LF alone was; said either way.
        std::string seen = Line().SeenLineEnd();
        if (seen.empty() && lastPartial_.find_first_of("\r\n") != std::string::npos)
            seen = lastPartial_.find('\r') != std::string::npos ? "\r" : "\n";
        delimiterNote_.clear();
        if (!seen.empty() && seen != delimiter_) {
            delimiterNote_ = "計測器の応答の区切りは " + LineEndName(seen) +
                             " です。設定の区切り (" + LineEndName(delimiter_) + ") と違います。";
            Ui().Log(Name() + ": " + delimiterNote_);
            if (!Enabled()) SetErrMsg(ErrMsg() + " " + delimiterNote_);
        }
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
const char* kUnasked = "計測器から求めていない行が届きました。";
const char* kUnaskedAfter =
    "前の測定値の後に計測器から求めていない行が届きました。前の測定値はこの行と取り違えた"
    "おそれがあるため、測定値として使えません。";
const char* kCutOff = "計測器の応答が行の区切りの前で時間切れになりました。";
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

}  // namespace

LineChannel& CMeterRS::Line() {
    line_.SetPort(conn_.Port());
    line_.SetDelimiter(delimiter_);
    return line_;
}

// What came since the last reading: lines still owed are awaited in the
// exchange; a line nobody asked for up to the last reading's guard time may
// have been taken for that reading (its own answer coming after it), so that
// reading is doubtful and the series ends here.
void CMeterRS::ConfirmLast() {
    doubtful_ = 0;
    const bool had = unconfirmed_.has_value();
    const LineAnswer c = had ? Line().Confirm(*unconfirmed_, true) : Line().Check();
    unconfirmed_.reset();
    if (c.status == LineStatus::LineError) throw OrvError(c.errorNumber, c.errorText);
    if (c.status == LineStatus::Foreign) {
        doubtful_ = had ? 1 : 0;
        throw AnswerError(std::string(had ? kUnaskedAfter : kUnasked) + " (" +
                          ShowLines(c.foreign) + ")");
    }
}

LineAnswer CMeterRS::ReadExchange(size_t lines) {
    LineAnswer a = Line().Exchange(dataCommand_, lines, AnswerTimeOut(), true);
    if (a.status == LineStatus::LineError) throw OrvError(a.errorNumber, a.errorText);
    if (a.status == LineStatus::Foreign)
        throw AnswerError(std::string(a.sent ? kTooManyLines : kUnasked) + " (" +
                          ShowLines(a.foreign) + ")");
    if (a.status == LineStatus::TimedOut || a.status == LineStatus::CutOff)
        lastPartial_ = a.partial;
    return a;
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

// A reading whose answer stopped without its line end is no reading.
std::string CMeterRS::CutOffText(const LineAnswer& a) const {
    return std::string(kCutOff) + " (" + std::to_string(a.partial.size()) + " バイト「" +
           ShowLines({a.partial}) + "」の後、" + std::to_string(AnswerTimeOut().seconds) +
           " 秒の時間切れ)";
}

// One line per reading: a time-out re-sends the command up to
// CommandReTryCount times (each only once the unanswered command's answer can
// no longer come, so that a late answer is never taken for the re-sent
// command's); only the last of the DummyReadCount + 1 exchanges counts.
CMeterRS::Reading CMeterRS::ReadSingleLine() {
    Reading reading;
    for (int32_t exchange = 0; exchange <= dummyReadCount_; ++exchange) {
        if (exchange > 0 && gCancelRequested) break;
        reading = {};
        LineAnswer last;
        for (int32_t attempt = 0;;) {
            last = ReadExchange(1);
            if (last.Ok()) {
                reading = {LineText(last.lines.front()), true};
                unconfirmed_ = last;
                break;
            }
            if (last.status == LineStatus::Cancelled) return {};
            if (commandReTryWait_ > 0) PauseMs(commandReTryWait_);
            if (gCancelRequested) return {};
            if (++attempt > commandReTryCount_) break;
        }
        // A cut-off answer at the reading that counts fails it; nothing at all
        // leaves it empty (no answer).
        if (!reading.answered && exchange == dummyReadCount_ && last.status == LineStatus::CutOff)
            throw AnswerError(CutOffText(last));
    }
    return reading;
}

// Several lines per reading, gathered until DataLineCount lines have come; no
// re-sends. A time-out or a cancel ends the reading; lines beyond those asked
// for make it unreadable, and so does a line cut off by the time-out.
CMeterRS::Reading CMeterRS::ReadMultiLine() {
    std::vector<std::string> lines;
    for (int32_t exchange = 0; exchange <= dummyReadCount_; ++exchange) {
        if (exchange > 0 && gCancelRequested) break;
        // Each exchange stands on its own: what a thrown-away reading
        // brought never becomes the reading that counts.
        lines.clear();
        const LineAnswer a = ReadExchange(static_cast<size_t>(dataLineCount_));
        if (a.status == LineStatus::Cancelled) return {};
        if (a.status == LineStatus::CutOff && exchange == dummyReadCount_)
            throw AnswerError(CutOffText(a));
        lines = a.lines;
        if (a.Ok()) unconfirmed_ = a;
        if (!a.Ok()) break;
    }
    if (lines.empty() || gCancelRequested) return {};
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
            ConfirmLast();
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

bool CMeterRS::ConfirmReadings() {
    SetErrMsg({});
    std::string failure;
    const bool ok = Guard("ConfirmReadings", [&] {
        try {
            ConfirmLast();
        } catch (const AnswerError& e) {
            failure = e.what();
        }
    });
    if (!failure.empty()) SetErrMsg(failure);
    return ok && failure.empty();
}

void CMeterRS::Prepare() {
    // A series starts afresh: what the terminal or an earlier run left on the
    // port is nobody's answer now, and no earlier reading can be in doubt;
    // answers still owed (a connection test's late one) are awaited.
    unconfirmed_.reset();
    doubtful_ = 0;
    Guard("Prepare", [&] {
        // (Bounded: an instrument that talks all the time is not waited out.)
        for (int pass = 0; pass < 64 && Line().Settle(true).status == LineStatus::Foreign; ++pass) {
        }
    });
    if (prepareCommand_.empty()) return;
    Guard("Prepare", [&] {
        // The answer is not used; one that misses its time-out stays owed and
        // is awaited before the first reading.
        (void)Line().Exchange(prepareCommand_, 1, AnswerTimeOut(), true);
    });
}

void CMeterRS::Terminate() {
    if (conn_.IsOpen()) Line().Reset();
    unconfirmed_.reset();
}

void CMeterRS::MeterDoCommand(const Variant& command, IPlanServices* /*plan*/) {
    const std::string text = CommandText(command);
    if (text.empty()) return;
    Guard("DoCommand", [&] {
        if (commandANK_) {
            (void)Line().Exchange(text, 1, AnswerTimeOut(), true);
        } else {
            (void)Line().Send(text);
        }
    });
}

}  // namespace orv
