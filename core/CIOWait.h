#pragma once
// Waits for an external start signal on an input port of an I/O unit: the
// drivers set the target once and poll CheckInputPort between their pauses.
#include <cstdint>

#include "Interfaces.h"

namespace orv {

class CIOWait {
  public:
    void SetCheckTarget(IIODevice* device, int32_t port, bool waitStatus) {
        device_ = device;
        port_ = port;
        waitStatus_ = waitStatus;
    }
    // True when the port reads the awaited state; false without a target.
    bool CheckInputPort() const {
        return device_ != nullptr && device_->GetIOStatusEx(port_) == waitStatus_;
    }

  private:
    IIODevice* device_ = nullptr;
    int32_t port_ = 0;
    bool waitStatus_ = true;
};

}  // namespace orv
