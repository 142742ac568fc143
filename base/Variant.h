#pragma once
// Loosely typed values: the record fields of the suite's text files and the
// instruction/result cells of the spreadsheet-instructed plan.
#include <cstdint>
#include <string>
#include <variant>

namespace orv {

// A time of day without a date, as the files store time-outs (#hh:mm:ss#).
struct TimeOfDay {
    int32_t seconds = 0;  // 0 .. 86399
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// A calendar date and time with one-second resolution (#yyyy-mm-dd hh:mm:ss#).
struct DateTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
inline int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

using Variant = std::variant<Empty, bool, int32_t, double, std::string, TimeOfDay, DateTime>;

inline bool IsEmpty(const Variant& v) {
    return std::holds_alternative<Empty>(v);
}

}  // namespace orv
