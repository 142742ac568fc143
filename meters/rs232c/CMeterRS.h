#pragma once
// The generic meter on a serial port: any instrument that answers a text
// command with one or more lines of text. The operator sets the commands, the
// delimiter, how many values and lines one reading has, and optionally a
// character window cut out of each value. A reading stays text: the meter
// never turns what it receives into numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceBase.h"
#include "Forms.h"
#include "LineChannel.h"
#include "SerialConnection.h"

namespace orv {

class CMeterRS : public MeterBase, public IRS232CDevice {
  public:
    // The ranges the setup window enforces; the properties store any value.
    static constexpr int32_t kMaxDataLineCount = 999;  // 1..
    static constexpr int32_t kMaxDataCount = 9999;     // 1..
    static constexpr int32_t kMaxEditData = 999;       // start and length 1.. when cutting
    static constexpr int32_t kMaxDummyReadCount = 9;   // 0..
    static constexpr int32_t kMaxReTryCount = 9;       // 0..
    static constexpr int32_t kMaxReTryWait = 999999;   // 0.., milliseconds
    static constexpr int32_t kMaxTimeOut = 99999;      // 0.., seconds

    CMeterRS();
    ~CMeterRS() override;  // lets go of the port (closed only when it opened it)
    CMeterRS(const CMeterRS&) = delete;
    CMeterRS& operator=(const CMeterRS&) = delete;

    // IDevice
    int32_t ConnectType() const override { return kConnectSerial; }
    int32_t GetPortNumber() const override { return conn_.PortNumber(); }
    // 1..8 only; lets go of the old port and binds the pool port of n.
    void SetPortNumber(int32_t port) override;
    std::string ConnectPort() const override;
    std::string ConnectInfo() const override;
    bool IsTestable() const override { return conn_.Port() != nullptr && !dataCommand_.empty(); }
    bool HaveDetailSetting() const override { return true; }
    bool HaveRemoteMode() const override { return false; }
    // Opens the port, discards what waits in it and takes one reading, which
    // is also returned in message; Enabled when the reading is not empty.
    bool ConnectTest(std::string& message) override;
    bool Disconnect() override;
    void CheckConnection() override;
    // Sends the text as typed plus the delimiter and switches on the port's
    // receive notifications for the terminal window.
    std::string SendCommand(const std::string& command) override;
    std::unique_ptr<IForm> CreateDetailForm() override;
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;
    void ClearChildObject() override {}

    // IRS232CDevice
    ComPort* COMObj() const override { return conn_.Port(); }
    int32_t COMSpeed() const override { return conn_.Speed(); }
    int16_t Databit() const override { return conn_.Databits(); }
    std::string Parity() const override { return conn_.Parity(); }
    double Stopbit() const override { return conn_.Stopbits(); }
    int32_t Handshaking() const override { return conn_.Handshaking(); }
    void SetCommParam(int32_t speed, int16_t databits, double stopbits, const std::string& parity,
                      int32_t handshaking) override;
    int32_t TimeOut() const override { return TimeToSeconds(timeout_); }
    void SetTimeOut(int32_t seconds) override;

    // IMeter
    int32_t DataCount() const override { return dataCount_ * dataLineCount_; }
    double HoleValue() const override { return -1E+308; }
    void Prepare() override;
    void Terminate() override;
    // One reading. Empty with ErrMsg saying why when no answer came, the
    // answer was cut off by the time-out, or it cannot be told apart from
    // lines that belong to other commands; empty with an empty ErrMsg when
    // the operator cancelled. Before the reading the line is checked for
    // what came since the last one: an unasked line then makes the last
    // reading doubtful (DoubtfulReadings).
    std::string GetData() override;
    int32_t DoubtfulReadings() const override { return doubtful_; }
    bool ConfirmReadings() override;

    // Spreadsheet instruction: the cell's text is sent as a command; with
    // CommandANK the answer line is read and thrown away.
    void MeterDoCommand(const Variant& command, IPlanServices* plan) override;

    // Settings of the instrument's protocol (each change marks the device changed).
    const std::string& Delimiter() const { return delimiter_; }
    void SetDelimiter(const std::string& v);
    const std::string& DataCommand() const { return dataCommand_; }
    void SetDataCommand(const std::string& v);
    const std::string& PrepareCommand() const { return prepareCommand_; }
    void SetPrepareCommand(const std::string& v);
    // The stored "DataCount" (values per reply line); IMeter::DataCount is the whole reading.
    int32_t DataCountPerLine() const { return dataCount_; }
    void SetDataCount(int32_t v);
    int32_t DataLineCount() const { return dataLineCount_; }
    void SetDataLineCount(int32_t v);
    bool EditData() const { return editData_; }
    void SetEditData(bool v);
    int32_t EditDataStart() const { return editDataStart_; }
    void SetEditDataStart(int32_t v);
    int32_t EditDataLength() const { return editDataLength_; }
    void SetEditDataLength(int32_t v);
    int32_t CommandReTryCount() const { return commandReTryCount_; }
    void SetCommandReTryCount(int32_t v);
    int32_t CommandReTryWait() const { return commandReTryWait_; }  // milliseconds
    void SetCommandReTryWait(int32_t v);
    int32_t DummyReadCount() const { return dummyReadCount_; }
    void SetDummyReadCount(int32_t v);
    bool CommandANK() const { return commandANK_; }
    void SetCommandANK(bool v);

    // What the last connection test found about the line ends: empty when
    // the instrument ends its lines as the set-up says.
    const std::string& DelimiterNote() const { return delimiterNote_; }

    // The character window of one reply line (public for its tests).
    std::string CutLine(const std::string& line) const;

  private:
    template <class T>
    void Store(T& field, const T& value) {
        if (field == value) return;
        field = value;
        MarkDirty();
    }
    struct Reading {
        std::string text;
        bool answered = false;
    };
    LineChannel& Line();
    // The line since the last reading: owed lines awaited, and nothing
    // unasked up to the last reading's guard time (else it is doubtful).
    void ConfirmLast();
    LineAnswer ReadExchange(size_t lines);
    std::string LineText(const std::string& raw);
    Reading ReadSingleLine();
    Reading ReadMultiLine();
    std::string CutOffText(const LineAnswer& a) const;
    TimeOfDay AnswerTimeOut() const { return SerialConnection::AnswerTimeOut(timeout_); }

    std::string delimiter_ = "\r\n";
    TimeOfDay timeout_{1};
    SerialConnection conn_{9600, "N", 8, 1, 0};
    LineChannel line_;
    // The exchange of the last reading returned and not yet confirmed.
    std::optional<LineAnswer> unconfirmed_;
    int32_t doubtful_ = 0;
    std::string lastPartial_;    // of the last exchange that timed out
    std::string delimiterNote_;  // of the last connection test
    bool loggedBadBytes_ = false;
    std::string dataCommand_;
    std::string prepareCommand_;
    int32_t dataCount_ = 1;
    int32_t dataLineCount_ = 1;
    bool editData_ = false;
    int32_t editDataStart_ = 0;
    int32_t editDataLength_ = 0;
    int32_t commandReTryCount_ = 0;
    int32_t commandReTryWait_ = 1000;
    int32_t dummyReadCount_ = 0;
    bool commandANK_ = false;
};

}  // namespace orv
