/*
 * Ties one device's line settings to a shared port object and counts, per port number, how many
 * connections hold that port open, so only the last holder closes it. Open adds this connection to
 * the count once, and Close removes it, calling CloseComPort when the count reaches zero.
 * SetPortNumber, Detach and the destructor all go through Close first. The settings move to and
 * from configuration text through WriteRecords and ReadSettingRecord.
 */
#include "SerialConnection.h"

#include "ModMsComm.h"

namespace orv {

namespace {

constexpr int32_t kPorts = 8;

// How many connections hold each port open (index = port number - 1).
int32_t& Holders(int32_t portNumber) {
    // One count per port, shared by every connection in the process; callers pass only 1..kPorts.
    static int32_t holders[kPorts] = {};
    return holders[portNumber - 1];
}

}  // namespace

std::string OpenFailedMessage(const ComPort* port, const std::string& reason) {
    std::string text = "COMポートのOPENに失敗しました。";
    if (!port) return text;
    const std::string path = port->DevicePath();
    // A reason that already starts with the device path is kept as it is, otherwise the path is
    // put in front, and an empty reason leaves just the path.
    std::string detail = reason.rfind(path, 0) == 0 ? reason : path + ": " + reason;
    if (reason.empty()) detail = path;
    return text + " (COM" + std::to_string(port->PortNumber()) + " = " + detail + ")";
}

SerialConnection::SerialConnection(int32_t speed, const std::string& parity, int16_t databits,
                                   double stopbits, int32_t handshaking)
    : speed_(speed),
      parity_(parity),
      databits_(databits),
      stopbits_(stopbits),
      handshaking_(handshaking) {}

SerialConnection::~SerialConnection() {
    Close();
}

bool SerialConnection::SetPortNumber(int32_t n) {
    // An out-of-range number leaves the old port, its hold and the number untouched, and the new
    // port is not opened here.
    if (n < 1 || n > kPorts) return false;
    Close();
    portNumber_ = n;
    port_ = GetComPort(n);
    return true;
}

void SerialConnection::Detach() {
    Close();
    portNumber_ = 0;
    port_ = nullptr;
}

void SerialConnection::SetSettings(int32_t speed, int16_t databits, double stopbits,
                                   const std::string& parity, int32_t handshaking) {
    speed_ = speed;
    databits_ = databits;
    stopbits_ = stopbits;
    parity_ = parity;
    handshaking_ = handshaking;
}

bool SerialConnection::Open() {
    openFailure_.clear();
    if (!port_) {
        openFailure_ = OpenFailedMessage(nullptr, {});
        return false;
    }
    // Reopening drops the port for everyone on it; the holders stay holders.
    if (!OpenComPort(port_, speed_, parity_, databits_, stopbits_, handshaking_)) {
        openFailure_ = OpenFailedMessage(port_, gCommLastErrorText);
        // A failed open leaves this connection not holding the port, so its count is taken back.
        if (holds_) {
            holds_ = false;
            --Holders(portNumber_);
        }
        return false;
    }
    // Counted once per connection, so repeated opens do not add holders.
    if (!holds_) {
        holds_ = true;
        ++Holders(portNumber_);
    }
    return true;
}

void SerialConnection::Close() {
    if (!holds_ || !port_) return;
    holds_ = false;
    int32_t& holders = Holders(port_->PortNumber());
    // The guard keeps the count from going below zero.
    if (holders > 0) --holders;
    if (holders == 0 && port_->PortOpen()) CloseComPort(port_);
}

std::string SerialConnection::TakeWaiting() {
    if (!IsOpen()) return {};
    std::string waiting;
    // Until nothing more comes at once (bounded: a port that never stops
    // talking is not read for ever).
    for (int pass = 0; pass < 64; ++pass) {
        std::string got;
        int err = 0;
        // Stops at a failed read or an empty read; the error code is not used.
        if (!port_->ReadAvailable(got, err) || got.empty()) break;
        waiting += got;
    }
    return waiting;
}

void SerialConnection::WriteRecords(RecordWriter& out) const {
    out.Write("COMPortNo", portNumber_);
    out.Write("COMSpeed", speed_);
    out.Write("COMParity", parity_);
    // Cast so the value is written as a 32-bit integer field.
    out.Write("COMDatabit", static_cast<int32_t>(databits_));
    out.Write("COMStopbit", stopbits_);
    out.Write("COMHandshaking", handshaking_);
}

// A conversion may throw OrvError on a value of the wrong type or range, and "COMPortNo" falls
// through to false like any unknown key.
bool SerialConnection::ReadSettingRecord(const std::string& key, const Field& value) {
    if (key == "COMSpeed") {
        speed_ = value.AsInt32();
    } else if (key == "COMParity") {
        parity_ = value.AsString();
    } else if (key == "COMDatabit") {
        databits_ = value.AsInt16();
    } else if (key == "COMStopbit") {
        stopbits_ = value.AsDouble();
    } else if (key == "COMHandshaking") {
        handshaking_ = value.AsInt32();
    } else {
        return false;
    }
    return true;
}

TimeOfDay SerialConnection::AnswerTimeOut(TimeOfDay stored) {
    // Zero or negative becomes one second; anything else is kept.
    return stored.seconds < 1 ? TimeOfDay{1} : stored;
}

}  // namespace orv
