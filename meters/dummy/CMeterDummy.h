#pragma once
// A meter without an instrument: always available, takes no time, yields empty
// readings. It lets a plan drive the stage alone.
#include "DeviceBase.h"
#include "Forms.h"

namespace orv {

class CMeterDummy : public MeterBase {
  public:
    CMeterDummy();

    // IDevice
    int32_t ConnectType() const override { return kConnectUsb; }
    int32_t GetPortNumber() const override { return 0; }
    void SetPortNumber(int32_t) override {}
    std::string ConnectPort() const override { return {}; }
    std::string ConnectInfo() const override { return {}; }
    bool IsTestable() const override { return true; }
    bool HaveDetailSetting() const override { return false; }
    bool HaveRemoteMode() const override { return false; }
    bool ConnectTest(std::string& message) override;
    bool Disconnect() override;
    void CheckConnection() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    std::unique_ptr<IForm> CreateDetailForm() override { return nullptr; }
    std::unique_ptr<IForm> CreateRemoteForm() override { return nullptr; }
    // "DeviceKey", "DeviceName", up to "[DeviceEnd]"; other keys are skipped.
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;
    void ClearChildObject() override {}

    // IMeter
    int32_t DataCount() const override { return 1; }
    double HoleValue() const override { return -1E+308; }
    void Prepare() override {}
    void Terminate() override {}
    std::string GetData() override { return {}; }
};

}  // namespace orv
