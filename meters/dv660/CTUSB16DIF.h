#pragma once
// The DV-660 USB digital unit: 16 lines, the low 8 outputs and the high 8
// inputs, through the TUSBDIF table (platform/usb/UsbCalls.h). A reading is
// the input byte.
#include <cstdint>
#include <string>

#include "DeviceBase.h"
#include "Forms.h"
#include "UsbCalls.h"

namespace orv {

class CTUSB16DIF : public MeterBase, public IIODevice {
  public:
    CTUSB16DIF();
    ~CTUSB16DIF() override;

    // IDevice
    int32_t ConnectType() const override { return kConnectUsb; }
    int32_t GetPortNumber() const override { return unitNo_; }
    void SetPortNumber(int32_t n) override { SetUnitNo(n); }
    std::string ConnectPort() const override;
    std::string ConnectInfo() const override;
    bool IsTestable() const override { return unitNo_ >= 0 && unitNo_ <= 15; }
    bool HaveDetailSetting() const override { return true; }
    bool HaveRemoteMode() const override { return false; }
    bool ConnectTest(std::string& message) override;
    bool Disconnect() override;
    void CheckConnection() override {}
    std::string SendCommand(const std::string& command) override;
    std::unique_ptr<IForm> CreateDetailForm() override;
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;
    void ClearChildObject() override {}

    // IMeter
    int32_t DataCount() const override { return 1; }
    double HoleValue() const override { return 0; }
    void Prepare() override {}
    void Terminate() override {}
    std::string GetData() override { return std::to_string(GetIOStatus()); }
    void MeterDoCommand(const Variant& command, IPlanServices* plan) override;

    // IIODevice and the lines.
    bool GetIOStatusEx(int32_t port) override;
    int32_t GetIOStatus();
    bool SetIOStatus(int32_t value);
    bool SetIOStatusEx(int32_t port, bool on);
    bool SetPortDir();
    int32_t OutputByte() const { return output_; }

    int32_t UnitNo() const { return unitNo_; }
    void SetUnitNo(int32_t unit);

  private:
    void Close();
    template <class F>
    int32_t Call(F&& f);

    int32_t unitNo_ = 0;
    uint8_t output_ = 0;
    const usb::TusbDif* lib_ = nullptr;
};

}  // namespace orv
