#pragma once
// Small pieces shared by the PV-120 and PV-520 drivers: pulse arithmetic with
// the overflow checks the wire needs, the "+P100" pulse form, and the loose
// value conversions of the spreadsheet instructions.
#include <cstdint>
#include <string>

#include "Variant.h"

namespace orv::pv {

// One speed level: start speed, maximum speed (pulses per second) and the
// acceleration/deceleration time in milliseconds.
struct SpeedTriple {
    int32_t slow = 0;
    int32_t fast = 0;
    int32_t rate = 0;
    friend bool operator==(const SpeedTriple&, const SpeedTriple&) = default;
};

// Seconds a move of that many pulses takes from rest to rest when the speed
// rises from start to top (pulses per second) within rampMs and falls the
// same way at the end; a move too short to reach the top turns back half-way.
// Without a ramp (or with a top not above the start) it runs at the top
// speed throughout. Below 0 for a top speed that is no speed.
double MoveProfileSeconds(double pulses, double start, double top, double rampMs);

// units / stepPerPulse, rounded to the nearest whole pulse with halves to the
// even neighbour. Throws OrvError: 11 for a zero pitch, 6 when the result
// does not fit a signed 32-bit count.
int32_t UnitsToPulses(double units, double stepPerPulse);
// Rounds a double to a 32-bit count (halves to even); throws OrvError 6.
int32_t RoundToInt32(double v);
// -v when negate is set; throws OrvError 6 for the one count with no negative.
int32_t NegateIf(bool negate, int32_t v);

// "+P100", "-P25", "+P0".
std::string PulseText(int32_t pulses);
// The same form for a value taken as it stands (no rounding): "+P1500",
// "-P12.5". Used where an instruction passes numbers straight through.
std::string PulseTextOf(double value);

// A value as instruction text: Empty "", numbers in their shortest form,
// Booleans "True"/"False", strings unchanged.
std::string VariantText(const Variant& v);
// A number, or a text that reads as one. Empty, Booleans and blank texts are not.
bool VariantNumber(const Variant& v, double& out);
bool TextNumber(const std::string& text, double& out);

std::string UpperAscii(std::string s);
std::string TrimBlanks(const std::string& s);

}  // namespace orv::pv
