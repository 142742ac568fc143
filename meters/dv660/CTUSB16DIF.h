#pragma once
// The DV-660 USB digital unit: 16 lines, the low 8 outputs and the high 8
// inputs, through the TUSBDIF table (platform/usb/UsbCalls.h). A reading is
// the input byte.
#include <cstdint>
#include <string>

#include "UsbCalls.h"
#include "UsbIoMeter.h"

namespace orv {

class CTUSB16DIF : public UsbIoMeter {
  public:
    CTUSB16DIF();
    ~CTUSB16DIF() override;

    // IDevice
    bool ConnectTest(std::string& message) override;
    std::string SendCommand(const std::string& command) override;
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;

    // IMeter
    int32_t DataCount() const override { return 1; }
    double HoleValue() const override { return 0; }
    void Prepare() override {}
    void Terminate() override {}
    std::string GetData() override { return std::to_string(GetIOStatus()); }

    bool SetPortDir();

  private:
    void Close() override;
    int32_t ReadInputs(uint8_t& value) override;
    int32_t WriteOutputs(uint8_t value) override;
    template <class F>
    int32_t Call(F&& f);

    const usb::TusbDif* lib_ = nullptr;
};

}  // namespace orv
