#pragma once
// Date serial numbers and the displayed text of a cell under its number
// format. Dates are days since 1899-12-30 with the time as the fraction, the
// way the object model hands them over.
#include <string>
#include <string_view>

#include "Variant.h"

namespace orv::xl {

double SerialFromDateTime(const DateTime& d);
double SerialFromTime(const TimeOfDay& t);
// Rounded to the nearest second. Serials outside years 100..9999 give false.
bool DateTimeFromSerial(double serial, DateTime& out);

enum class FormatKind { General, Number, Text, Date, Time, DateTime };
// What a format code shows: a date, a time of day, both, a plain number...
FormatKind ClassifyFormat(std::string_view code);

// A number as the General format shows it: up to 15 significant digits,
// exponent form below 1E-04 and from 1E+15 up ("1E+308", "0.0001").
std::string FormatGeneral(double v);
// A number as `code` shows it. Supports the codes the programs use (General,
// dates and times such as "yyyy/m/d" and "h:m:s", digit patterns such as
// "0.00", "#,##0", "0%", "0.00E+00", quoted text); anything it cannot read
// falls back to General.
std::string FormatNumberText(double v, std::string_view code);

}  // namespace orv::xl
