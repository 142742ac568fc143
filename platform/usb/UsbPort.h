#pragma once
// Where the simulated libraries send their calls: a simulated bench in this
// process, or orvsim over a socket. A call is its full name and its in
// values in order; the out values come back in order (arrays flattened).
#include <cstdint>
#include <string>
#include <vector>

namespace orv::usb {

class UsbPort {
  public:
    virtual ~UsbPort() = default;
    // The call's status; out has its expected size on entry and is filled on
    // success.
    virtual int32_t Invoke(const std::string& name, const std::vector<int64_t>& in,
                           std::vector<int64_t>& out) = 0;
};

}  // namespace orv::usb
