#pragma once
// The USB lines of a bench file, beside the serial ones:
//
//   pv320  unit=0  x_minus=-5000 x_plus=60000 x_origin=0 x_start=0  (y_... alike)
//   av880  unit=0  spot_x=5000 spot_y=3000 sigma=1500 amplitude=5 base=0  ch2_volts=1.5
//   dv660  unit=0  input=0x0F
//
// unit is the unit number within the instrument's library (0..15; default
// the lowest free one). Switch positions are pulses of stage travel; the
// AV-880's spot is the bench's signal in volts, which its channel 1 reads at
// the stage position and every trigger pulse samples; chN_volts fixes a
// channel. The serial loader skips these lines; they share the file so that
// one bench holds both and the AV-880 sees the PV-520's trigger pulses too.
#include <string>
#include <vector>

#include "Bench.h"
#include "SimUsb.h"

namespace orv::sim {

bool IsUsbBenchKind(const std::string& name);

struct UsbBenchUnit {
    std::string kind;
    int unit = 0;
};

// False with "line n: why"; nothing is added to bench then.
bool LoadUsbBenchText(const std::string& text, SimUsbBench& bench, std::vector<UsbBenchUnit>& out,
                      std::string& err);

// Trigger pulses of the serial PV-520s reach the bench's AV-880s, and the
// first serial stage is the bench's stage when it has no PV-320.
void CoupleUsbBench(const std::vector<BenchInstrument>& serial, SimUsbBench& bench, bool hasPV320);

}  // namespace orv::sim
