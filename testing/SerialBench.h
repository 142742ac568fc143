#pragma once
// The set-up the tests on the simulated serial bench share: instruments on
// pseudo-terminals given to their COM numbers, the registry's controllers and
// meters set up to talk to them, and a folder of the running test's own.
// For test targets that link orv_sim, orv_controllers and orv_meters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Bench.h"
#include "CDevices.h"
#include "CMeterRS.h"
#include "CSystem.h"
#include "ComPort.h"
#include "PvController.h"
#include "SimHost.h"

namespace orv::test {

// Every bench instrument speaks 115200 baud, 8 data bits, no parity, 1 stop
// bit, no handshake.
inline constexpr int32_t kBenchBaud = 115200;

// The host of the simulated instruments and the COM numbers given to them;
// Stop (or the end of the object) stops the host and takes the numbers back.
class SerialBench {
  public:
    SerialBench() = default;
    SerialBench(const SerialBench&) = delete;
    SerialBench& operator=(const SerialBench&) = delete;
    ~SerialBench() { Stop(); }

    // The instruments of a bench text, started and given to their COM
    // numbers; false with err when the text is refused.
    bool Start(const std::string& text, std::string& err) {
        if (!Load(text, err)) return false;
        StartHost();
        return true;
    }
    // The same in two steps, for a test that couples the instruments to
    // something else before they run.
    bool Load(const std::string& text, std::string& err) {
        return sim::LoadBenchText(text, host_, instruments_, err);
    }
    // Starts the host and gives every instrument of the bench text its COM
    // number (one added to Host() by hand gets its number with Map).
    void StartHost() {
        host_.Start();
        for (const auto& b : instruments_)
            Map(b.com, b.devicePath);
    }
    void Map(int32_t com, const std::string& devicePath) {
        SetComDevicePath(com, devicePath);
        coms_.push_back(com);
    }
    void Stop() {
        host_.Stop();
        for (int32_t com : coms_)
            SetComDevicePath(com, "");
        coms_.clear();
    }

    sim::SimHost& Host() { return host_; }
    const std::vector<sim::BenchInstrument>& Instruments() const { return instruments_; }
    // The first instrument of the bench text that is a T, or nullptr.
    template <class T>
    std::shared_ptr<T> Find() const {
        for (const auto& b : instruments_)
            if (auto t = std::dynamic_pointer_cast<T>(b.instrument)) return t;
        return nullptr;
    }
    // The pseudo-terminal of the bench text's instrument at com (empty when none).
    std::string PathOf(int32_t com) const {
        for (const auto& b : instruments_)
            if (b.com == com) return b.devicePath;
        return {};
    }

  private:
    sim::SimHost host_;
    std::vector<sim::BenchInstrument> instruments_;
    std::vector<int32_t> coms_;
};

// A device made by its class name and added to the registry (nullptr when
// the class is unknown).
inline std::shared_ptr<IDevice> AddBenchDevice(CSystem& sys, const std::string& className) {
    auto dev = CDevices::CreateDeviceObject(className);
    if (dev) sys.Devices().AddDevice(dev);
    return dev;
}

// A PV-120 or PV-520 on the bench line at com: both axes in mm of 1 µm
// pulses, speed level 5 (the plans' speed) s, f, r.
inline void SetUpBenchController(pv::PvController& ctl, int32_t com, int32_t stopTimeOut, int32_t s,
                                 int32_t f, int32_t r) {
    ctl.SetPortNumber(com);
    ctl.SetCommParam(kBenchBaud, 8, 1, "N", 0);
    ctl.SetStopTimeOut(stopTimeOut);
    for (int n = 1; n <= 2; ++n) {
        IAxis* a = ctl.Axes(n);
        a->SetStepPerPulse(0.001);
        a->SetUnit("mm");
        a->SetSpeedLevelData(5, s, f, r);
    }
}

// An RS-232C meter on the bench line at com that reads with "READ?", is
// prepared with prepare (nothing when empty) and tries again at once.
inline void SetUpBenchMeter(CMeterRS& m, int32_t com, const std::string& prepare) {
    m.SetPortNumber(com);
    m.SetCommParam(kBenchBaud, 8, 1, "N", 0);
    m.SetDataCommand("READ?");
    if (!prepare.empty()) m.SetPrepareCommand(prepare);
    m.SetCommandReTryWait(0);
}

// A new folder under the system's temporary one, named after prefix, the
// process and the running test.
inline std::filesystem::path MakeTestFolder(const std::string& prefix) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        (prefix + "-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace orv::test
