#include "CDataFilter.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "Error.h"

namespace orv {

namespace {

const char* kNoData = "データ数が存在しません。";
const char* kBadWindow = "フィルタデータ点数は正の奇数でなければなりません。";
const char* kSubscriptText = "インデックスが有効範囲にありません。";

// The checks both filters share. False with the message set when the row
// cannot be filtered with this window.
bool CheckArgs(const std::string& cls, size_t count, int32_t window, std::string& err) {
    if (count < 2) {
        err = kNoData;
        return false;
    }
    if (window <= 0 || window % 2 == 0) {
        err = kBadWindow;
        return false;
    }
    // The edge spans reach h points beyond the point itself; a row shorter
    // than 2h has no room for them.
    const size_t h = static_cast<size_t>((window - 1) / 2);
    if (count < 2 * h) {
        err = "[" + cls + "_Calculate]" + std::to_string(kErrSubscript) + " " + kSubscriptText;
        return false;
    }
    return true;
}

// Spans [a, b] as the three loops of the filter define them.
inline void SpanOf(size_t i, size_t h, size_t last, size_t& a, size_t& b) {
    a = i < h ? 0 : i - h;
    b = i + h > last ? last : i + h;
}

constexpr size_t kSmallSpan = 16;

// The middle of five ordinary values by a sorting network without branches.
inline double MedianOfFive(double v0, double v1, double v2, double v3, double v4) {
    auto order = [](double& x, double& y) {
        const double lo = std::min(x, y), hi = std::max(x, y);
        x = lo;
        y = hi;
    };
    order(v0, v1), order(v3, v4), order(v2, v4);
    order(v2, v3), order(v0, v3), order(v0, v2);
    order(v1, v4), order(v1, v3), order(v1, v2);
    return v2;
}

// NaN sorts above everything, so that the selection is well defined for any input.
inline bool Less(double x, double y) {
    if (std::isnan(y)) return !std::isnan(x);
    return x < y;
}

// An ordinary value: neither missing nor NaN.
inline bool Ordinary(double v, double hole) {
    return v == v && v != hole;
}

// Runs one filter over the row: checks the arguments, leaves missing points
// missing, asks valueOf(a, b) for every other point with its span and copies
// the results back only when the whole row succeeded. fiveOf(v) gives what
// valueOf gives for a full span of five ordinary values v[0..4]: with a
// window of five, the points whose span lies inside a run of ordinary values
// (almost all: a missing point only touches the four around it) take it in a
// loop without branches.
template <class ValueOf, class FiveOf>
bool FilterRow(const char* cls, double* row, size_t count, int32_t window, double hole,
               std::vector<double>& result, std::string& err, ValueOf valueOf, FiveOf fiveOf) {
    err.clear();
    try {
        if (!CheckArgs(cls, count, window, err)) return false;
        const size_t h = static_cast<size_t>((window - 1) / 2);
        const size_t last = count - 1;
        result.resize(count);
        double* const out = result.data();
        auto one = [&](size_t i) {
            if (row[i] == hole) {
                out[i] = hole;
                return;
            }
            size_t a, b;
            SpanOf(i, h, last, a, b);
            out[i] = valueOf(a, b);
        };
        if (h == 2) {
            // Runs [s, t) of ordinary values, each ended by another point or the row's end.
            for (size_t s = 0; s < count;) {
                size_t t = s;
                while (t < count && Ordinary(row[t], hole))
                    ++t;
                size_t i = s;
                for (; i < t && i < s + 2; ++i)
                    one(i);
                for (; i + 2 < t; ++i)
                    out[i] = fiveOf(row + i - 2);
                for (; i < t; ++i)
                    one(i);
                if (t < count) one(t);
                s = t + 1;
            }
        } else {
            for (size_t i = 0; i < count; ++i)
                one(i);
        }
        std::copy(result.begin(), result.end(), row);
        return true;
    } catch (const std::exception& e) {
        err = ErrTag(cls, "Calculate", e);
        return false;
    }
}

}  // namespace

bool CDataFilterAverage::Calculate(std::vector<double>& row, int32_t window, double hole) {
    return Calculate(row.data(), row.size(), window, hole);
}

bool CDataFilterAverage::Calculate(double* row, size_t count, int32_t window, double hole) {
    return FilterRow(
        "CDataFilterAverage", row, count, window, hole, result_, errMsg_,
        [&](size_t a, size_t b) {
            // The common full span of five: the same sum in the
            // same order, without a branch per value.
            if (b - a == 4 && row[a] != hole && row[a + 1] != hole && row[a + 2] != hole &&
                row[a + 3] != hole && row[a + 4] != hole) {
                double sum = 0;
                sum += row[a];
                sum += row[a + 1];
                sum += row[a + 2];
                sum += row[a + 3];
                sum += row[a + 4];
                return sum / 5.0;
            }
            double sum = 0;
            size_t n = 0;
            for (size_t k = a; k <= b; ++k) {
                if (row[k] == hole) continue;
                sum += row[k];
                ++n;
            }
            return n ? sum / static_cast<double>(n) : hole;
        },
        [](const double* v) {
            double sum = 0;
            sum += v[0];
            sum += v[1];
            sum += v[2];
            sum += v[3];
            sum += v[4];
            return sum / 5.0;
        });
}

bool CDataFilterMEDIAN::Calculate(std::vector<double>& row, int32_t window, double hole) {
    return Calculate(row.data(), row.size(), window, hole);
}

bool CDataFilterMEDIAN::Calculate(double* row, size_t count, int32_t window, double hole) {
    return FilterRow(
        "CDataFilterMEDIAN", row, count, window, hole, result_, errMsg_,
        [&](size_t a, size_t b) {
            // The element at count/2 of the ascending order (the upper
            // middle for an even count). Small spans are sorted in place
            // on the stack; larger ones use a partial selection, which
            // finds the same value as a full sort.
            // The common full span of five ordinary values: a sorting
            // network without branches (their order is that of Less).
            if (b - a == 4) {
                double v0 = row[a], v1 = row[a + 1], v2 = row[a + 2], v3 = row[a + 3],
                       v4 = row[a + 4];
                const bool plain = v0 == v0 && v1 == v1 && v2 == v2 && v3 == v3 && v4 == v4 &&
                                   v0 != hole && v1 != hole && v2 != hole && v3 != hole &&
                                   v4 != hole;
                if (plain) return MedianOfFive(v0, v1, v2, v3, v4);
            }
            if (b - a < kSmallSpan) {
                double v[kSmallSpan];
                size_t n = 0;
                for (size_t k = a; k <= b; ++k) {
                    const double x = row[k];
                    if (x == hole) continue;
                    size_t j = n++;
                    for (; j > 0 && Less(x, v[j - 1]); --j)
                        v[j] = v[j - 1];
                    v[j] = x;
                }
                return v[n / 2];
            }
            scratch_.clear();
            scratch_.reserve(b - a + 1);
            for (size_t k = a; k <= b; ++k) {
                if (row[k] != hole) scratch_.push_back(row[k]);
            }
            const auto mid = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
            std::nth_element(scratch_.begin(), mid, scratch_.end(), Less);
            return *mid;
        },
        [](const double* v) { return MedianOfFive(v[0], v[1], v[2], v[3], v[4]); });
}

}  // namespace orv
