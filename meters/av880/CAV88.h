#pragma once
// The AV-880 USB analog input unit: eight voltage channels on a 16-bit
// converter and an 8-bit port, through the TUSBOEM8 table
// (platform/usb/UsbCalls.h). An ordinary reading samples every used channel
// once; a triggered acquisition takes one sample of the trigger channel per
// trigger pulse of the stage controller and is downloaded at the end.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "UsbCalls.h"
#include "UsbIoMeter.h"

namespace orv {

struct AV88Channel {
    bool use = false;
    int32_t range = 0;  // 0 ±10 V, 1 ±5 V, 2 ±1 V, 3 ±0.25 V
    double holeValue = 999;
    double holeValueVoltHigh = 10;
    double holeValueVoltLow = -10;
    int32_t linearizeType = 0;  // 0 VtoDRate, 1 between the two values
    double linearizeMinValue = 0;
    double linearizeMaxValue = 100;
    double vtoDRate = 1;
    int16_t decimalPlace = 1;
    std::string dataFormat = "0.0";
};

class CAV88 : public UsbIoMeter {
  public:
    static constexpr int32_t kChannels = 8;
    // The error number Prepare raises when the range cannot be selected.
    static constexpr int32_t kRangeErrorNumber = static_cast<int32_t>(0x800403E9u);

    CAV88();
    ~CAV88() override;

    // IDevice
    bool ConnectTest(std::string& message) override;
    std::string SendCommand(const std::string& command) override;
    bool LoadFromFile(RecordReader& in) override;
    bool SaveToFile(RecordWriter& out) override;

    // IMeter
    int32_t DataCount() const override { return GetSeriesCount(); }
    double HoleValue() const override;
    // Throws OrvError(kRangeErrorNumber) when the range cannot be selected.
    void Prepare() override;
    void Terminate() override {}
    std::string GetData() override;

    // Device settings.
    int32_t TriggerChannelNo() const { return triggerChannelNo_; }
    void SetTriggerChannelNo(int32_t channel);
    int32_t NeedDataCount() const { return needDataCount_; }
    void SetNeedDataCount(int32_t n) { needDataCount_ = n; }
    int32_t GetSeriesCount() const;

    // Channel settings by index 0..7 (outside: getters 0 or empty, setters nothing).
    bool Use(int32_t ch) const;
    void SetUse(int32_t ch, bool on);
    int32_t Range(int32_t ch) const;
    void SetRange(int32_t ch, int32_t range);
    // -1: the trigger channel's.
    double HoleValue(int32_t ch) const;
    void SetHoleValue(int32_t ch, double v);
    double HoleValueVoltHigh(int32_t ch) const;
    void SetHoleValueVoltHigh(int32_t ch, double v);
    double HoleValueVoltLow(int32_t ch) const;
    void SetHoleValueVoltLow(int32_t ch, double v);
    int32_t LinearizeType(int32_t ch) const;
    void SetLinearizeType(int32_t ch, int32_t type);
    double LinearizeMinValue(int32_t ch) const;
    void SetLinearizeMinValue(int32_t ch, double v);
    double LinearizeMaxValue(int32_t ch) const;
    void SetLinearizeMaxValue(int32_t ch, double v);
    double VtoDRate(int32_t ch) const;
    void SetVtoDRate(int32_t ch, double v);
    int16_t DecimalPlace(int32_t ch) const;
    void SetDecimalPlace(int32_t ch, int16_t places);
    std::string DataFormat(int32_t ch) const;

    // The high-speed plan's acquisition, in calling order.
    bool StartTrigerMeasure();
    int32_t GetRestCount();
    bool StopTrigerMeasure();
    bool IsErrorDataCount();
    bool DataDownLoad();
    bool FormatData();
    double Data(int32_t index) const;

    // One raw count of a channel as its value (window, linearisation, rounding).
    static double ConvertCount(int32_t count, const AV88Channel& ch);
    // Why channel ch's settings cannot be used for a reading, naming the
    // channel and the field ("Ch3 の測定レンジ 4 は..."); empty when they
    // can. Settings are loaded as read and refused only where they are used:
    // the used channels by Prepare and GetData, the trigger channel by
    // StartTrigerMeasure (and the high-speed plan's start check).
    std::string ChannelProblem(int32_t ch) const;
    // tag and the problem of channel ch; a range it cannot select as the
    // range error ("レンジ設定エラー (...)"). Empty when it can be used.
    std::string Refusal(const std::string& tag, int32_t ch) const;

  private:
    const AV88Channel* Ch(int32_t ch) const;
    AV88Channel* ChMut(int32_t ch);
    bool Open();
    void Close() override;
    int32_t ReadInputs(uint8_t& value) override;
    int32_t WriteOutputs(uint8_t value) override;
    template <class F>
    int32_t Call(F&& f);

    int32_t triggerChannelNo_ = 0;
    int32_t needDataCount_ = 0;
    int32_t currentRange_ = -1;
    std::array<AV88Channel, kChannels> channels_;
    std::vector<int32_t> raw_;
    std::vector<double> values_;
    const usb::TusbOem8* lib_ = nullptr;
};

}  // namespace orv
