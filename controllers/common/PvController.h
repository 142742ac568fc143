#pragma once
// What the PV-120 and PV-520 controllers share: a two-axis pulse controller
// on one serial port, driven by short text lines. This class holds the serial
// settings, the command exchange, the ready poll, the two-axis moves, the
// configuration records and the two-stage spreadsheet interpreter; a model
// adds its protocol (PvWire), its axis class, its connection test and its
// home return.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "DeviceBase.h"
#include "Interfaces.h"
#include "LineChannel.h"
#include "PvWire.h"
#include "SerialConnection.h"
#include "Variant.h"

namespace orv::pv {

class PvAxis;

class PvController : public DeviceBase, public IRS232CDevice, public IStageController {
  public:
    ~PvController() override;
    PvController(const PvController&) = delete;
    PvController& operator=(const PvController&) = delete;

    // Members that IDevice and IStageController share.
    std::string Key() const override { return DeviceBase::Key(); }
    bool Enabled() const override { return DeviceBase::Enabled(); }
    std::string ErrMsg() const override { return DeviceBase::ErrMsg(); }

    // IDevice
    int32_t DeviceType() const override { return kDeviceTypeController; }
    int32_t ConnectType() const override { return kConnectSerial; }
    int32_t GetPortNumber() const override { return conn_.PortNumber(); }
    void SetPortNumber(int32_t port) override;
    std::string ConnectPort() const override;
    std::string ConnectInfo() const override;
    bool IsDirty() const override;
    bool IsTestable() const override { return conn_.Port() != nullptr; }
    bool HaveDetailSetting() const override { return true; }
    bool HaveRemoteMode() const override { return true; }
    bool ConnectTest(std::string& message) override;
    bool Disconnect() override;
    void CheckConnection() override;
    std::string SendCommand(const std::string& command) override;
    std::unique_ptr<IForm> CreateDetailForm() override;
    std::unique_ptr<IForm> CreateRemoteForm() override;
    bool LoadFromFile(RecordReader& in) override { return ReadObject(in); }
    bool SaveToFile(RecordWriter& out) override { return WriteObject(out); }
    void ClearChildObject() override;

    // IRS232CDevice
    ComPort* COMObj() const override { return conn_.Port(); }
    int32_t COMSpeed() const override { return conn_.Speed(); }
    int16_t Databit() const override { return conn_.Databits(); }
    std::string Parity() const override { return conn_.Parity(); }
    double Stopbit() const override { return conn_.Stopbits(); }
    int32_t Handshaking() const override { return conn_.Handshaking(); }
    void SetCommParam(int32_t speed, int16_t databits, double stopbits, const std::string& parity,
                      int32_t handshaking) override;
    int32_t TimeOut() const override { return commandTimeOut_.seconds; }
    void SetTimeOut(int32_t seconds) override;

    // IStageController
    int32_t AxesCount() const override { return 2; }
    IAxis* Axes(int32_t index) override;
    int32_t StopTimeOut() const override { return stopTimeOut_.seconds; }
    bool IsBusy() override;
    int32_t Status() const override { return status_; }
    void SetStatus(int32_t status) override { status_ = status; }
    int32_t GetIOStatus() override { return 0; }
    bool GetPosition(int32_t& pos1, int32_t& pos2) override;
    bool GetPositionByUnit(double& pos1, double& pos2) override;
    bool Move(int32_t size1, int32_t size2) override;
    bool MoveByUnit(double size1, double size2) override;
    bool MoveA(int32_t pos1, int32_t pos2) override;
    bool MoveAByUnit(double pos1, double pos2) override;
    bool MoveDiagonalByUnitEx(double, double) override { return false; }
    bool DriveStop(bool emergency) override;
    bool ReturnH() override;
    bool ResetPosition() override;
    bool TriggerOut() override { return false; }
    bool SetTrigger(bool, int32_t, int32_t, int32_t) override { return false; }

    // Own members.
    std::string Delimiter() const { return delimiter_; }
    void SetDelimiter(const std::string& delimiter);
    void SetStopTimeOut(int32_t seconds);
    // The axis object (nullptr for an index other than 1 and 2, or once the
    // axes were released).
    PvAxis* Axis(int32_t index) const;
    // Sends text + delimiter when the port is open; false when nothing was sent.
    bool WriteToDevice(const std::string& text);
    // Polls the ready query until the controller reports ready. A ready
    // answer counts only when it is the poll's own: the line owed nothing
    // when the poll went out (an answer that came after its time-out is
    // awaited and passed over first) and no line nobody asked for came up to
    // the line's guard time after it. False after StopTimeOut (the axes are
    // then stopped at once), when the operator cancels during the wait (they
    // are stopped with deceleration, within the same limit; a controller that
    // answers no poll after that stop gets the emergency stop and the wait
    // ends at once), or when the line is lost; ErrMsg says which. A
    // controller that did not answer even its emergency stop is marked as not
    // answering: the waits after it get kDeadWaitMs until it answers again.
    bool WaitNotBusy();
    bool NotAnswering() const override { return notAnswering_; }
    // The limit of the waits while marked as not answering (kDeadWaitMs; a
    // bench or a test may shorten it).
    void SetDeadWaitLimitMs(int64_t ms) { deadWaitMs_ = ms; }
    // The same wait with another limit and pause between polls.
    bool WaitReady(int64_t limitMs, int32_t pollMs);
    bool WriteObject(RecordWriter& out);
    bool ReadObject(RecordReader& in);
    const PvWire& Wire() const { return wire_; }
    // Seconds the line adds to a move of that many pulses on an axis: the
    // move and go commands, then seeing the end through the ready poll (on
    // average half a poll until the poll that answers ready is sent, then
    // that whole poll). Below 0 until a connection test timed an exchange.
    double MoveLineSeconds(int32_t axis, int32_t pulses) const;

    // Two-stage spreadsheet interpreter (reached through the axes' IAxisExcel).
    void CommandClear();
    void CommandAdd(int32_t axis, const Variant& command);
    void CommandPerse();
    bool CommandRun();
    bool CommandIsFinshed();
    const std::string& FirstStage() const { return firstStage_; }
    const std::string& SecondStage() const { return secondStage_; }

    // How long WaitNotBusy sleeps between ready polls that were answered:
    // none. Each poll already blocks on the line for its answer, so the wait
    // costs no CPU without a pause, and any pause would lengthen the time
    // between the end of a move and the poll that sees it, at every point.
    static constexpr int32_t kPollPauseMs = 0;
    // The limit of a wait on a controller marked as not answering.
    static constexpr int64_t kDeadWaitMs = 10000;
    // A wait longer than this says so in the log, and again every as long.
    static constexpr int64_t kWaitReportMs = 3000;

  protected:
    PvController(std::string className, std::string defaultName, const PvWire& wire);
    // Takes the two axes and finishes construction.
    void InitAxes(std::unique_ptr<PvAxis> axis1, std::unique_ptr<PvAxis> axis2);

    // The model's own parts.
    virtual bool ConnectTestBody() = 0;
    virtual bool ReturnHBody() = 0;

    // Opens the port with the five settings; false with ErrMsg set.
    bool OpenPort();
    // Sends text exactly as given (no delimiter) when the port is open.
    bool WriteRawToDevice(const std::string& text);
    bool PortOpen() const;
    // Drops what waits in the input and forgets the answers owed. The output
    // is left alone: every send has already waited for it to drain, and on a
    // pseudo-terminal discarding the output can still lose lines that were
    // just written.
    void DiscardInput();
    bool Reversed(int32_t axis) const;
    // One answer line; empty when none came that is the command's own.
    std::string Query(const std::string& command);
    // Query that also learns, from how long the exchange took beside its
    // characters on the line, the controller's reply delay (for
    // MoveLineSeconds).
    std::string TimedQuery(const std::string& command);
    // The exchange with its status (a line nobody asked for before the
    // command is passed over once).
    LineAnswer QueryLine(const std::string& command, const std::string* end = nullptr);
    // The controller's line, bound to the current port and delimiter.
    LineChannel& Line();
    TimeOfDay AnswerTimeOut() const { return SerialConnection::AnswerTimeOut(commandTimeOut_); }
    // The last transport failure of an exchange (0, -1 time-out, else an error).
    int32_t LastCommError() const { return lastCommError_; }
    // Sets a message and returns false, for one-line failure exits.
    bool Fail(const std::string& message);
    void SetErrMsgText(const std::string& text) { SetErrMsg(text); }

  private:
    PvAxis& CheckedAxis(int32_t index) const;

    const PvWire& wire_;
    std::string delimiter_ = "\r\n";
    TimeOfDay commandTimeOut_{1};
    TimeOfDay stopTimeOut_{60};
    SerialConnection conn_{9600, "N", 8, 1.0, 2};
    LineChannel line_;
    bool notAnswering_ = false;
    int64_t deadWaitMs_ = kDeadWaitMs;
    int32_t status_ = 0;
    int32_t lastCommError_ = 0;
    double replyDelaySeconds_ = -1;  // below 0: not timed since the last connection test began
    std::array<std::unique_ptr<PvAxis>, 2> axes_;
    bool axesReleased_ = false;

    std::array<std::string, 2> axisCommand_;
    std::string firstStage_;
    std::string secondStage_;
    bool running_ = false;
};

}  // namespace orv::pv
