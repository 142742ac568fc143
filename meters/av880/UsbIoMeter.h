#pragma once
// What the USB units with an 8-bit port share (AV-880, DV-660): the unit
// number, the fixed answers of a USB meter, the input and output bytes and
// the spreadsheet instructions on them. A model supplies how its port is
// read and written and how the unit is closed.
#include <cstdint>
#include <string>

#include "DeviceBase.h"
#include "Forms.h"

namespace orv {

class UsbIoMeter : public MeterBase, public IIODevice {
  public:
    // IDevice
    int32_t ConnectType() const override { return kConnectUsb; }
    int32_t GetPortNumber() const override { return unitNo_; }
    void SetPortNumber(int32_t n) override { SetUnitNo(n); }
    std::string ConnectPort() const override;
    std::string ConnectInfo() const override;
    bool IsTestable() const override { return unitNo_ >= 0 && unitNo_ <= 15; }
    bool HaveDetailSetting() const override { return true; }
    bool HaveRemoteMode() const override { return false; }
    bool Disconnect() override;
    void CheckConnection() override {}
    std::unique_ptr<IForm> CreateDetailForm() override;
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    void ClearChildObject() override {}
    void MeterDoCommand(const Variant& command, IPlanServices* plan) override;

    // The port: the input byte (0 when closed or unreadable), one input bit
    // (false outside 0..7), the output byte (written only when open, kept
    // only when written) and one output bit.
    bool GetIOStatusEx(int32_t port) override;
    int32_t GetIOStatus();
    bool SetIOStatus(int32_t value);
    bool SetIOStatusEx(int32_t port, bool on);
    int32_t OutputByte() const { return output_; }

    int32_t UnitNo() const { return unitNo_; }
    // Closes the unit first.
    void SetUnitNo(int32_t unit);

  protected:
    UsbIoMeter(std::string className, std::string name, std::string label);
    virtual void Close() = 0;
    // The library's status of one port call.
    virtual int32_t ReadInputs(uint8_t& value) = 0;
    virtual int32_t WriteOutputs(uint8_t value) = 0;
    void RememberOutput(uint8_t value) { output_ = value; }
    void SetUnitNoStored(int32_t unit) { unitNo_ = unit; }
    // The terminal's "PW" command: what follows "PW" is compared as text
    // with "00" and "FF" (so "1" and "1FF" pass, "ff" does not), then read
    // as a hexadecimal number. False when the comparison refuses it; hex
    // false when it passed but is no hexadecimal number.
    static bool PwDigits(const std::string& digits, int64_t& value, bool& hex);
    // "[Class_op] number : description" for what went wrong unexpectedly.
    void IoFailure(const char* op, const std::exception& e);

  private:
    std::string label_;
    int32_t unitNo_ = 0;
    uint8_t output_ = 0;
};

}  // namespace orv
