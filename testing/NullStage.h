#pragma once
// An axis and a controller that answer the members a test does not watch
// harmlessly: nothing kept, zeros and empty texts, every action a success,
// no trigger output. Fakes derive from them and override what their test
// looks at; who they are (key, name, parent, axes, error text) each fake says
// itself.
#include <cstdint>
#include <string>

#include "Interfaces.h"

namespace orv::test {

class NullAxis : public IAxis {
  public:
    std::string StageID() const override { return {}; }
    void SetStageID(const std::string&) override {}
    bool ReverseOrigin() const override { return false; }
    void SetReverseOrigin(bool) override {}
    int32_t GetDivisionCount() const override { return 0; }
    void SetDivisionCount(int32_t) override {}
    void SetOriginOffset(int32_t) override {}
    bool SetDeviceParam() override { return true; }
    double BlockMoveSize() const override { return 0; }
    void SetBlockMoveSize(double) override {}
    bool IsBusy() override { return false; }
    void SetSpeed(int32_t, int32_t, int32_t) override {}
    void GetSpeed(int32_t& s, int32_t& f, int32_t& r) override { s = f = r = 0; }
    bool SetSpeedLevel(int32_t) override { return true; }
    int32_t GetSpeedLevel() override { return 0; }
    void SetSpeedLevelData(int32_t, int32_t, int32_t, int32_t) override {}
    int32_t GetPosition() override { return 0; }
    double GetPositionByUnit() override { return 0; }
    bool ResetPosition() override { return true; }
    bool MoveStart(const std::string&) override { return true; }
    bool Move(int32_t) override { return true; }
    bool MoveByUnit(double) override { return true; }
    bool MoveA(int32_t) override { return true; }
    bool MoveAByUnit(double) override { return true; }
    bool MoveBlock(const std::string&) override { return true; }
    bool DriveStop(bool) override { return true; }
    bool ReturnH() override { return true; }
};

class NullStageController : public IStageController {
  public:
    int32_t StopTimeOut() const override { return 60; }
    bool IsBusy() override { return false; }
    int32_t Status() const override { return 0; }
    void SetStatus(int32_t) override {}
    int32_t GetIOStatus() override { return 0; }
    bool GetPosition(int32_t& a, int32_t& b) override { return a = b = 0, true; }
    bool GetPositionByUnit(double& a, double& b) override { return a = b = 0, true; }
    bool Move(int32_t, int32_t) override { return true; }
    bool MoveByUnit(double, double) override { return true; }
    bool MoveA(int32_t, int32_t) override { return true; }
    bool MoveAByUnit(double, double) override { return true; }
    bool MoveDiagonalByUnitEx(double, double) override { return false; }
    bool DriveStop(bool) override { return true; }
    bool ReturnH() override { return true; }
    bool ResetPosition() override { return true; }
    bool TriggerOut() override { return false; }
    bool SetTrigger(bool, int32_t, int32_t, int32_t) override { return false; }
};

}  // namespace orv::test
