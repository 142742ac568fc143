#pragma once
// The eight interfaces through which the program talks to instruments.
//
// A device class implements several of them at once. Callers switch between the
// interfaces of one object with As<I>(obj), which yields nullptr (never an error)
// when the class does not implement I. IAxisExcel is reached the same way but may
// be a separate facet object: its Key (an axis number) and Parent (a device)
// cannot share a class with IDevice::Key (a text) and IAxis::Parent (a controller).
//
// Every operation returns true on success and leaves the reason of a failure in
// the object's ErrMsg; nothing throws to the caller.
#include <cstdint>
#include <memory>
#include <string>

#include "Variant.h"

namespace orv {

class ComPort;
class RecordReader;
class RecordWriter;
class IForm;
class IStageController;
class IAxisExcel;

// Common root so that one object can be asked for its other interfaces.
class IObject {
  public:
    virtual ~IObject() = default;
    // The spreadsheet-instruction side of the object, or nullptr.
    virtual IAxisExcel* AxisExcel() { return nullptr; }
};

template <class I>
I* As(IObject* o) {
    if (!o) return nullptr;
    if constexpr (std::is_same_v<I, IAxisExcel>) {
        return o->AxisExcel();
    } else {
        return dynamic_cast<I*>(o);
    }
}

enum DeviceTypeCode : int32_t {
    kDeviceTypeAll = 0,
    kDeviceTypeMeter = 1,
    kDeviceTypeController = 2
};
enum ConnectTypeCode : int32_t { kConnectSerial = 0, kConnectUsb = 2 };

class IDevice : public virtual IObject {
  public:
    virtual std::string Key() const = 0;
    virtual void SetKey(const std::string& key) = 0;
    virtual int32_t DeviceType() const = 0;
    virtual std::string ClassName() const = 0;
    virtual std::string Name() const = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual int32_t ConnectType() const = 0;
    virtual int32_t GetPortNumber() const = 0;
    virtual void SetPortNumber(int32_t port) = 0;
    virtual std::string ConnectPort() const = 0;
    virtual std::string ConnectInfo() const = 0;
    virtual bool IsDirty() const = 0;
    virtual bool IsTestable() const = 0;
    virtual bool Enabled() const = 0;
    virtual bool HaveDetailSetting() const = 0;
    virtual bool HaveRemoteMode() const = 0;
    // message: a class may also return the failure reason here.
    virtual bool ConnectTest(std::string& message) = 0;
    virtual bool Disconnect() = 0;
    virtual void CheckConnection() = 0;
    virtual std::string SendCommand(const std::string& command) = 0;
    virtual std::unique_ptr<IForm> CreateDetailForm() = 0;
    virtual std::unique_ptr<IForm> CreateRemoteForm() = 0;
    virtual bool LoadFromFile(RecordReader& in) = 0;
    virtual bool SaveToFile(RecordWriter& out) = 0;
    virtual void ClearChildObject() = 0;
    virtual std::string ErrMsg() const = 0;
};

class IRS232CDevice : public virtual IObject {
  public:
    virtual ComPort* COMObj() const = 0;
    virtual int32_t COMSpeed() const = 0;
    virtual int16_t Databit() const = 0;
    virtual std::string Parity() const = 0;
    virtual double Stopbit() const = 0;
    virtual int32_t Handshaking() const = 0;
    virtual void SetCommParam(int32_t speed, int16_t databits, double stopbits,
                              const std::string& parity, int32_t handshaking) = 0;
    virtual int32_t TimeOut() const = 0;  // seconds
    virtual void SetTimeOut(int32_t seconds) = 0;
};

class IAxis;

class IStageController : public virtual IObject {
  public:
    enum StatusCode : int32_t { kIdle = 0, kHomeReturn = 3, kDiagonal = 4 };

    virtual std::string Key() const = 0;
    virtual int32_t AxesCount() const = 0;
    virtual IAxis* Axes(int32_t index) = 0;   // 1..AxesCount, nullptr otherwise
    virtual int32_t StopTimeOut() const = 0;  // seconds
    virtual bool Enabled() const = 0;
    virtual bool IsBusy() = 0;
    virtual int32_t Status() const = 0;
    virtual void SetStatus(int32_t status) = 0;
    virtual int32_t GetIOStatus() = 0;
    virtual bool GetPosition(int32_t& pos1, int32_t& pos2) = 0;
    virtual bool GetPositionByUnit(double& pos1, double& pos2) = 0;
    virtual bool Move(int32_t size1, int32_t size2) = 0;
    virtual bool MoveByUnit(double size1, double size2) = 0;
    virtual bool MoveA(int32_t pos1, int32_t pos2) = 0;
    virtual bool MoveAByUnit(double pos1, double pos2) = 0;
    virtual bool MoveDiagonalByUnitEx(double size1, double size2) = 0;
    virtual bool DriveStop(bool emergency) = 0;
    virtual bool ReturnH() = 0;
    virtual bool ResetPosition() = 0;
    virtual bool TriggerOut() = 0;
    virtual bool SetTrigger(bool enabled, int32_t channel, int32_t pulseSource, int32_t pitch) = 0;
    virtual std::string ErrMsg() const = 0;
    // True once the controller answered nothing even after its emergency
    // stop (a dead line): a stopped run does not wait for it again.
    virtual bool NotAnswering() const { return false; }
};

// The members that act return their success (IAxisTrigger's members share
// these signatures, so one override serves both interfaces).
class IAxis : public virtual IObject {
  public:
    virtual IStageController* Parent() const = 0;
    virtual int32_t Key() const = 0;
    virtual std::string AxisID() const = 0;
    virtual std::string Name() const = 0;
    virtual std::string StageID() const = 0;
    virtual void SetStageID(const std::string& id) = 0;
    virtual bool ReverseOrigin() const = 0;
    virtual void SetReverseOrigin(bool on) = 0;
    virtual double StepPerPulse() const = 0;
    virtual void SetStepPerPulse(double v) = 0;
    virtual std::string Unit() const = 0;
    virtual void SetUnit(const std::string& unit) = 0;
    virtual int32_t GetDivisionCount() const = 0;
    virtual void SetDivisionCount(int32_t division) = 0;
    virtual void SetOriginOffset(int32_t offset) = 0;
    virtual bool SetDeviceParam() = 0;
    virtual double BlockMoveSize() const = 0;
    virtual void SetBlockMoveSize(double pulses) = 0;
    virtual bool IsBusy() = 0;
    virtual void SetSpeed(int32_t s, int32_t f, int32_t r) = 0;
    virtual void GetSpeed(int32_t& s, int32_t& f, int32_t& r) = 0;
    virtual bool SetSpeedLevel(int32_t level) = 0;
    virtual int32_t GetSpeedLevel() = 0;
    virtual void SetSpeedLevelData(int32_t level, int32_t s, int32_t f, int32_t r) = 0;
    virtual int32_t GetPosition() = 0;
    virtual double GetPositionByUnit() = 0;
    virtual bool ResetPosition() = 0;
    virtual bool MoveStart(const std::string& forB) = 0;
    virtual bool Move(int32_t size) = 0;
    virtual bool MoveByUnit(double size) = 0;
    virtual bool MoveA(int32_t position) = 0;
    virtual bool MoveAByUnit(double position) = 0;
    virtual bool MoveBlock(const std::string& forB) = 0;
    virtual bool DriveStop(bool emergency) = 0;
    virtual bool ReturnH() = 0;
    virtual std::string ErrMsg() const = 0;
};

class IAxisTrigger : public virtual IObject {
  public:
    virtual std::string ErrMsg() const = 0;
    virtual IStageController* Parent() const = 0;
    virtual int32_t Key() const = 0;
    virtual std::string Name() const = 0;
    virtual double StepPerPulse() const = 0;
    virtual std::string Unit() const = 0;
    virtual bool IsBusy() = 0;
    // range and isMemory are used by the PV-320 only.
    virtual bool SetSpeed(int32_t start, int32_t constant, int32_t rate, int32_t range,
                          bool isMemory) = 0;
    virtual bool SetSpeedLevel(int32_t level) = 0;
    virtual int32_t GetPosition() = 0;
    virtual bool DriveStop(bool emergency) = 0;
    virtual bool Move(int32_t size) = 0;
    virtual bool MoveByUnit(double size) = 0;
    virtual bool MoveByUnitEx(double size) = 0;  // start only, do not wait
    virtual bool WaitNotBusy() = 0;
};

// What a target may ask of the plan while it carries out an instruction.
class IPlanServices {
  public:
    virtual ~IPlanServices() = default;
    virtual void ShowMessageOnly(const std::string& message) = 0;
    virtual void HideMessage() = 0;
    virtual void MySleepEx(double seconds) = 0;
};

class IDevice;

class IAxisExcel {
  public:
    virtual ~IAxisExcel() = default;
    virtual IDevice* Parent() const = 0;
    virtual int32_t Key() const = 0;  // axis number, 0 for a meter or a whole controller
    virtual std::string AxisID() const = 0;
    virtual std::string Name() const = 0;
    virtual std::string Unit() const = 0;
    virtual bool HaveResult() const = 0;
    virtual int32_t GetSpeedLevel() = 0;
    virtual bool SetSpeedLevel(int32_t level) = 0;
    virtual int32_t GetPosition() = 0;
    virtual double GetPositionByUnit() = 0;
    virtual bool MoveA(int32_t position) = 0;
    // One instruction. An axis returns its position in user units afterwards, or
    // Empty when it does not accept the instruction; a meter returns Empty.
    virtual Variant DoCommand(const Variant& command, IPlanServices* plan) = 0;
    virtual void CommandClear() = 0;
    virtual void CommandAdd(const Variant& command) = 0;
    virtual void CommandPerse() = 0;
    virtual bool CommandRun() = 0;
    virtual bool CommandIsFinshed() = 0;
};

class IMeter : public virtual IObject {
  public:
    virtual std::string Key() const = 0;
    virtual bool Enabled() const = 0;
    virtual int32_t DataCount() const = 0;
    virtual double HoleValue() const = 0;
    virtual void Prepare() = 0;
    virtual void Terminate() = 0;
    // DataCount decimal values separated by ","; empty on failure with ErrMsg set.
    virtual std::string GetData() = 0;
    virtual std::string ErrMsg() const = 0;
    // After a failed GetData or ConfirmReadings: how many of the readings
    // returned before it may not be the instrument's answers at their own
    // points (a line found afterwards showed that one of them may have been
    // a line nobody asked for). 0 when all earlier readings stand.
    virtual int32_t DoubtfulReadings() const { return 0; }
    // At the end of a series: whether the last readings stand (the line
    // stays free of unasked lines for as long as their answers could still
    // come). False with ErrMsg and DoubtfulReadings set.
    virtual bool ConfirmReadings() { return true; }
};

class IIODevice : public virtual IObject {
  public:
    virtual bool GetIOStatusEx(int32_t port) = 0;
};

}  // namespace orv
