#pragma once
// Number text of the data files, made and read fast enough for grids of
// millions of points. The forms are exactly those of the record syntax
// (FormatNumber / ParseNumber in core/Record.h).
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// Appends the text FormatNumber(v) gives: 15 significant digits, no trailing
// zeros, exponent form below 1E-04 and from 1E+15 up.
void AppendNumber(std::string& out, double v);
// The same text written at out (room for kMaxNumberText bytes); returns its end.
constexpr size_t kMaxNumberText = 32;
char* WriteNumber(char* out, double v);

// One number, as a data line's value or a header value holds it: blanks
// around it, an optional sign, digits with or without a zero before ".",
// an optional exponent (E, e, D or d). False for anything else, and for
// magnitudes a double cannot hold.
bool ParseNumberText(std::string_view text, double& out);

}  // namespace orv
