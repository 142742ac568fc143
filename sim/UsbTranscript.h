#pragma once
// For call-transcript tests of the USB drivers: a port that passes every call
// on to a simulated bench and writes it down as "Name(a,b,c)", and a scope
// that puts a bench behind the vendor-call tables for one test.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SimUsb.h"
#include "UsbLibraries.h"

namespace orv::sim {

class RecordingUsbPort : public usb::UsbPort {
  public:
    explicit RecordingUsbPort(std::shared_ptr<usb::UsbPort> target) : target_(std::move(target)) {}
    int32_t Invoke(const std::string& name, const std::vector<int64_t>& in,
                   std::vector<int64_t>& out) override {
        std::string line = name + "(";
        for (size_t i = 0; i < in.size(); ++i)
            line += (i ? "," : "") + std::to_string(in[i]);
        calls.push_back(line + ")");
        return target_->Invoke(name, in, out);
    }
    // The calls so far without the named polls, then forgets them all.
    std::vector<std::string> Take(const std::vector<std::string>& skip = {}) {
        std::vector<std::string> kept;
        for (const auto& c : calls) {
            const std::string name = c.substr(0, c.find('('));
            if (std::find(skip.begin(), skip.end(), name) == skip.end()) kept.push_back(c);
        }
        calls.clear();
        return kept;
    }
    std::vector<std::string> calls;

  private:
    std::shared_ptr<usb::UsbPort> target_;
};

// A fresh bench behind the tables for the life of the scope.
struct UsbBenchScope {
    UsbBenchScope()
        : bench(std::make_shared<SimUsbBench>()), port(std::make_shared<RecordingUsbPort>(bench)) {
        usb::SetInProcessUsbPort(port);
    }
    ~UsbBenchScope() { usb::SetInProcessUsbPort(nullptr); }
    std::shared_ptr<SimUsbBench> bench;
    std::shared_ptr<RecordingUsbPort> port;
};

}  // namespace orv::sim
