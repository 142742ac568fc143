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

// NaN sorts above everything, so that the selection is well defined for any input.
inline bool Less(double x, double y) {
    if (std::isnan(y)) return !std::isnan(x);
    return x < y;
}

}  // namespace

bool CDataFilterAverage::Calculate(std::vector<double>& row, int32_t window, double hole) {
    return Calculate(row.data(), row.size(), window, hole);
}

bool CDataFilterAverage::Calculate(double* row, size_t count, int32_t window, double hole) {
    errMsg_.clear();
    try {
        if (!CheckArgs("CDataFilterAverage", count, window, errMsg_)) return false;
        const size_t h = static_cast<size_t>((window - 1) / 2);
        const size_t last = count - 1;
        result_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            if (row[i] == hole) {
                result_[i] = hole;
                continue;
            }
            size_t a, b;
            SpanOf(i, h, last, a, b);
            double sum = 0;
            size_t n = 0;
            for (size_t k = a; k <= b; ++k) {
                if (row[k] == hole) continue;
                sum += row[k];
                ++n;
            }
            result_[i] = n ? sum / static_cast<double>(n) : hole;
        }
        std::copy(result_.begin(), result_.end(), row);
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFilterAverage", "Calculate", e);
        return false;
    }
}

bool CDataFilterMEDIAN::Calculate(std::vector<double>& row, int32_t window, double hole) {
    return Calculate(row.data(), row.size(), window, hole);
}

bool CDataFilterMEDIAN::Calculate(double* row, size_t count, int32_t window, double hole) {
    errMsg_.clear();
    try {
        if (!CheckArgs("CDataFilterMEDIAN", count, window, errMsg_)) return false;
        const size_t h = static_cast<size_t>((window - 1) / 2);
        const size_t last = count - 1;
        result_.resize(count);
        scratch_.reserve(std::min(count, 2 * h + 1));
        for (size_t i = 0; i < count; ++i) {
            if (row[i] == hole) {
                result_[i] = hole;
                continue;
            }
            size_t a, b;
            SpanOf(i, h, last, a, b);
            // The element at count/2 of the ascending order (the upper middle
            // for an even count). Small spans are sorted in place on the
            // stack; larger ones use a partial selection, which finds the
            // same value as a full sort.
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
                result_[i] = v[n / 2];
                continue;
            }
            scratch_.clear();
            for (size_t k = a; k <= b; ++k) {
                if (row[k] != hole) scratch_.push_back(row[k]);
            }
            const auto mid = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
            std::nth_element(scratch_.begin(), mid, scratch_.end(), Less);
            result_[i] = *mid;
        }
        std::copy(result_.begin(), result_.end(), row);
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFilterMEDIAN", "Calculate", e);
        return false;
    }
}

}  // namespace orv
