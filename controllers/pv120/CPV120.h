#pragma once
// The PV-120 positioner controller and its axis.
#include "Pv120Protocol.h"
#include "PvAxis.h"
#include "PvController.h"

namespace orv {

class CPV120;

class CPV120J : public pv::PvAxis {
  public:
    CPV120J();

    // The micro-step division: 1, 2 or 10; anything else is ignored.
    int32_t GetDivisionCount() const override { return divisionCount_; }
    void SetDivisionCount(int32_t division) override;
    // Nothing else lives in the controller: the division went out when it was
    // set, so there is nothing left to write and nothing that can fail.
    bool SetDeviceParam() override { return true; }

  protected:
    bool WritesDivisionCount() const override { return true; }
    int32_t StoredDivisionCount() const override { return divisionCount_; }
    void ReadDivisionCount(int32_t division) override { divisionCount_ = division; }

  private:
    int32_t divisionCount_ = 10;
};

class CPV120 : public pv::PvController {
  public:
    CPV120();
    CPV120J* Axis120(int32_t index) const { return static_cast<CPV120J*>(Axis(index)); }

  protected:
    bool ConnectTestBody() override;
    bool ReturnHBody() override;
};

}  // namespace orv
