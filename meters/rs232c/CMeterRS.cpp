#include "CMeterRS.h"

#include <algorithm>
#include <vector>

#include "Globals.h"
#include "ModDevice.h"
#include "ModMsComm.h"
#include "OsServices.h"
#include "UiServices.h"

namespace orv {

namespace {

const char* kOpenFailed = "COMポートのOPENに失敗しました。";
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

CMeterRS::CMeterRS() : MeterBase("CMeterRS", "RS232C計測器"), com_(GetComPort(1)) {}

CMeterRS::~CMeterRS() {
    if (com_) CloseComPort(com_);
}

void CMeterRS::SetPortNumber(int32_t port) {
    if (port < 1 || port > 8) return;
    if (com_ && com_->PortOpen()) CloseComPort(com_);
    com_ = GetComPort(port);
    portNumber_ = port;
    SetEnabled(false);
    MarkDirty();
}

std::string CMeterRS::ConnectPort() const {
    return portNumber_ > 0 ? "COM" + std::to_string(portNumber_) : std::string();
}

std::string CMeterRS::ConnectInfo() const {
    return ComSettingsText(speed_, parity_, databits_, stopbits_, handshaking_);
}

void CMeterRS::SetCommParam(int32_t speed, int16_t databits, double stopbits,
                            const std::string& parity, int32_t handshaking) {
    speed_ = speed;
    databits_ = databits;
    stopbits_ = stopbits;
    parity_ = parity;
    handshaking_ = handshaking;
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
        if (dataCommand_.empty() || !com_) {
            SetEnabled(false);
            return false;
        }
        if (!OpenComPort(com_, speed_, parity_, databits_, stopbits_, handshaking_)) {
            SetEnabled(false);
            SetErrMsg(std::string(kOpenFailed) +
                      (gCommLastErrorText.empty() ? "" : " (" + gCommLastErrorText + ")"));
            message = ErrMsg();
            return false;
        }
        ClearComBuffers(com_);
        const std::string reading = GetData();
        message = reading;
        SetEnabled(!reading.empty());
        if (reading.empty() && ErrMsg().empty()) SetErrMsg(kNoAnswer);
        return Enabled();
    });
}

bool CMeterRS::Disconnect() {
    if (com_) CloseComPort(com_);
    com_ = nullptr;
    portNumber_ = 0;
    SetEnabled(false);
    return true;
}

void CMeterRS::CheckConnection() {
    if (!com_) {
        portNumber_ = 0;
        SetEnabled(false);
    } else if (!com_->PortOpen()) {
        SetEnabled(false);
    }
}

std::string CMeterRS::SendCommand(const std::string& command) {
    SendComText(com_, command + delimiter_);
    if (com_ && com_->RThreshold() == 0) com_->SetRThreshold(1);
    return {};
}

std::unique_ptr<IForm> CMeterRS::CreateDetailForm() {
    return MakeForm("Detail", ClassName(), this);
}

bool CMeterRS::LoadFromFile(RecordReader& in) {
    return Guard("LoadFromFile", [&] {
        std::string key = Key(), name = Name();
        ReadRecordsUntil(in, "[DeviceEnd]", false, [&](const std::string& k, const Field& v) {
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
            } else if (k == "COMSpeed") {
                speed_ = v.AsInt32();
            } else if (k == "COMParity") {
                parity_ = v.AsString();
            } else if (k == "COMDatabit") {
                databits_ = v.AsInt16();
            } else if (k == "COMStopbit") {
                stopbits_ = v.AsDouble();
            } else if (k == "COMHandshaking") {
                handshaking_ = v.AsInt32();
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
        out.Write("COMPortNo", portNumber_);
        out.Write("COMSpeed", speed_);
        out.Write("COMParity", parity_);
        out.Write("COMDatabit", static_cast<int32_t>(databits_));
        out.Write("COMStopbit", stopbits_);
        out.Write("COMHandshaking", handshaking_);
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

void CMeterRS::Send(const std::string& text) {
    SendComText(com_, text + delimiter_);
    ThrowOnCommError();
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
// CommandReTryCount times; only the last of the DummyReadCount + 1 exchanges counts.
std::string CMeterRS::ReadSingleLine() {
    std::string reply;
    for (int32_t exchange = 0; exchange <= dummyReadCount_; ++exchange) {
        if (exchange > 0 && gCancelRequested) break;
        for (int32_t attempt = 0;;) {
            Send(dataCommand_);
            reply = ReceiveComLine(com_, delimiter_, timeout_, true);
            ThrowOnCommError();
            if (gCommLastError != -1 || gCancelRequested) break;
            if (commandReTryWait_ > 0) PauseMs(commandReTryWait_);
            if (gCancelRequested) break;
            if (++attempt > commandReTryCount_) break;
        }
    }
    return editData_ ? CutLine(reply) : reply;
}

// Several lines per reading, gathered until DataLineCount delimiters have
// come; no re-sends. A time-out or a cancel ends the reading.
std::string CMeterRS::ReadMultiLine() {
    std::vector<std::string> parts;
    bool split = false;
    for (int32_t exchange = 0; exchange <= dummyReadCount_; ++exchange) {
        if (exchange > 0 && gCancelRequested) break;
        // Each exchange stands on its own: what a thrown-away reading
        // brought never becomes the reading that counts.
        parts.clear();
        split = false;
        std::string buffer;
        bool timedOut = false;
        Send(dataCommand_);
        for (;;) {
            buffer += ReceiveComChunk(com_, delimiter_, timeout_, true);
            ThrowOnCommError();
            if (gCommLastError == -1) {
                timedOut = true;
                break;
            }
            parts.clear();
            size_t from = 0, found = 0;
            for (;;) {
                const size_t at =
                    delimiter_.empty() ? std::string::npos : buffer.find(delimiter_, from);
                if (at == std::string::npos) break;
                parts.push_back(buffer.substr(from, at - from));
                from = at + delimiter_.size();
                ++found;
            }
            split = found > 0;
            // Text after the last delimiter is a value only when there is some.
            if (from < buffer.size()) parts.push_back(buffer.substr(from));
            if (static_cast<int64_t>(found) >= dataLineCount_) break;
            PauseMs(100);
            if (gCancelRequested) break;
        }
        if (gCancelRequested || timedOut) break;
    }
    if (!split || gCancelRequested) return {};
    std::string reading;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) reading += ',';
        reading += editData_ ? CutLine(parts[i]) : parts[i];
    }
    return reading;
}

std::string CMeterRS::GetData() {
    SetErrMsg({});
    std::string reading;
    if (!Guard("GetData",
               [&] { reading = dataLineCount_ > 1 ? ReadMultiLine() : ReadSingleLine(); }))
        return {};
    return reading;
}

void CMeterRS::Prepare() {
    if (prepareCommand_.empty()) return;
    Guard("Prepare", [&] {
        SendComText(com_, prepareCommand_ + delimiter_);
        (void)ReceiveComLine(com_, delimiter_, timeout_, true);
    });
}

void CMeterRS::Terminate() {
    if (com_ && com_->PortOpen()) com_->DiscardInput();
}

void CMeterRS::MeterDoCommand(const Variant& command, IPlanServices* /*plan*/) {
    const std::string text = CommandText(command);
    if (text.empty()) return;
    Guard("DoCommand", [&] {
        SendComText(com_, text + delimiter_);
        if (commandANK_) (void)ReceiveComLine(com_, delimiter_, timeout_, true);
    });
}

}  // namespace orv
