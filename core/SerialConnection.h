#pragma once
// One device's connection to a serial port: the port number, the five line
// settings and their configuration records, and the open state that this
// device is responsible for.
//
// The port objects (COM1..COM8) are shared by every device given the same
// number. A connection closes a port only when it opened it itself, and a
// port opened by several devices stays open until the last of them lets it
// go: creating and dropping a device, moving it to another number, or a
// failed load of another set-up never cuts the line of a device that is
// using it.
#include <cstdint>
#include <string>

#include "ComPort.h"
#include "Record.h"
#include "Variant.h"

namespace orv {

class SerialConnection {
  public:
    SerialConnection(int32_t speed, const std::string& parity, int16_t databits, double stopbits,
                     int32_t handshaking);
    ~SerialConnection();  // lets go of the port
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    int32_t PortNumber() const { return portNumber_; }
    ComPort* Port() const { return port_; }
    // 1..8 only (false otherwise, nothing changed): lets go of the old port
    // and takes the pool object of n.
    bool SetPortNumber(int32_t n);
    // Lets go of the port, number 0, no port object.
    void Detach();

    int32_t Speed() const { return speed_; }
    const std::string& Parity() const { return parity_; }
    int16_t Databits() const { return databits_; }
    double Stopbits() const { return stopbits_; }
    int32_t Handshaking() const { return handshaking_; }
    void SetSettings(int32_t speed, int16_t databits, double stopbits, const std::string& parity,
                     int32_t handshaking);

    // Opens (or reopens) the port with the five settings. False with
    // OpenFailureText() naming the device path and the system's reason.
    bool Open();
    const std::string& OpenFailureText() const { return openFailure_; }
    // Closes the port when this connection opened it and no other device
    // still holds it open.
    void Close();
    bool IsOpen() const { return port_ != nullptr && port_->PortOpen(); }
    bool Holds() const { return holds_; }

    // Everything that has arrived and waits in the input, taken out (empty
    // when the port is not open).
    std::string TakeWaiting();

    // The six records of the port: "COMPortNo" to "COMHandshaking".
    void WriteRecords(RecordWriter& out) const;
    // One record of those six (not "COMPortNo", which the device applies
    // through its own SetPortNumber); false for any other key.
    bool ReadSettingRecord(const std::string& key, const Field& value);

    // How long an answer is awaited for a stored time-out. A stored 0 has
    // always meant "until the next tick of the one-second clock", that is up
    // to one second; it stays one second, so that such a set-up still hears
    // its instrument.
    static TimeOfDay AnswerTimeOut(TimeOfDay stored);

  private:
    int32_t portNumber_ = 0;
    ComPort* port_ = nullptr;
    bool holds_ = false;  // this connection opened the port and has not let go
    int32_t speed_;
    std::string parity_;
    int16_t databits_;
    double stopbits_;
    int32_t handshaking_;
    std::string openFailure_;
};

// The text of a failed open: "COMポートのOPENに失敗しました。 (COM1 = /dev/ttyS0: reason)".
std::string OpenFailedMessage(const ComPort* port, const std::string& reason);

}  // namespace orv
