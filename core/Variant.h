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

struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

using Variant = std::variant<Empty, bool, int32_t, double, std::string, TimeOfDay, DateTime>;

inline bool IsEmpty(const Variant& v) {
    return std::holds_alternative<Empty>(v);
}

}  // namespace orv
