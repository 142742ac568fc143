#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "CDataFilter.h"

namespace orv {
namespace {

constexpr double H = -1E+308;
const char* kNoData = "データ数が存在しません。";
const char* kBadWindow = "フィルタデータ点数は正の奇数でなければなりません。";

TEST(DataFilter, WorkedExampleWindow3) {
    std::vector<double> a = {1, 5, H, 3, 9}, m = a;
    CDataFilterAverage avg;
    CDataFilterMEDIAN med;
    ASSERT_TRUE(avg.Calculate(a, 3, H)) << avg.ErrMsg();
    ASSERT_TRUE(med.Calculate(m, 3, H)) << med.ErrMsg();
    EXPECT_EQ(a, (std::vector<double>{3, 3, H, 6, 6}));
    EXPECT_EQ(m, (std::vector<double>{5, 5, H, 9, 9}));
    EXPECT_EQ(avg.ErrMsg(), "");
}

struct Case {
    const char* what;
    std::vector<double> row;
    int32_t window;
    std::vector<double> average;
    std::vector<double> median;
};

TEST(DataFilter, SpansAndMissingValues) {
    const std::vector<Case> cases = {
        {"window 1 leaves the row", {4, -2, H, 7}, 1, {4, -2, H, 7}, {4, -2, H, 7}},
        // h = 2: spans [0,2], [0,3], [0,4], [1,4], [2,4]
        {"edge spans, h = 2",
         {1, 2, 4, 8, 16},
         5,
         {7.0 / 3, 15.0 / 4, 31.0 / 5, 30.0 / 4, 28.0 / 3},
         {2, 4, 4, 8, 8}},
        // four values is the shortest row window 5 can take: spans [0,2] [0,3] [0,3] [1,3]
        {"four values, window 5",
         {4, 1, 3, 2},
         5,
         {8.0 / 3, 10.0 / 4, 10.0 / 4, 6.0 / 3},
         {3, 3, 3, 2}},
        {"neighbours all missing keep the point", {H, 7, H, H}, 3, {H, 7, H, H}, {H, 7, H, H}},
        {"missing values never enter",
         {H, 2, H, 10, H, H},
         5,
         {H, 6, H, 6, H, H},
         {H, 10, H, 10, H, H}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> a = c.row, m = c.row;
        CDataFilterAverage avg;
        CDataFilterMEDIAN med;
        ASSERT_TRUE(avg.Calculate(a, c.window, H)) << avg.ErrMsg();
        ASSERT_TRUE(med.Calculate(m, c.window, H)) << med.ErrMsg();
        ASSERT_EQ(a.size(), c.average.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_DOUBLE_EQ(a[i], c.average[i]) << i;
        EXPECT_EQ(m, c.median);
    }
}

TEST(DataFilter, EvenCountMedianTakesUpperMiddle) {
    // The span of the first point, window 7, holds 4, 1, 3, 2.
    std::vector<double> row = {4, 1, 3, 2, 0, 0, 0};
    CDataFilterMEDIAN med;
    ASSERT_TRUE(med.Calculate(row, 7, H));
    EXPECT_EQ(row[0], 3);
}

TEST(DataFilter, RefusesWithFixedTextsAndLeavesRow) {
    struct Bad {
        std::vector<double> row;
        int32_t window;
        std::string average, median;
    };
    const std::vector<Bad> cases = {
        {{5}, 3, kNoData, kNoData},
        {{}, 1, kNoData, kNoData},
        {{1, 2, 3}, 0, kBadWindow, kBadWindow},
        {{1, 2, 3}, 2, kBadWindow, kBadWindow},
        {{1, 2, 3}, -3, kBadWindow, kBadWindow},
        {{1, 2, 3},
         5,
         "[CDataFilterAverage_Calculate]9 インデックスが有効範囲にありません。",
         "[CDataFilterMEDIAN_Calculate]9 インデックスが有効範囲にありません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        std::vector<double> a = c.row, m = c.row;
        CDataFilterAverage avg;
        CDataFilterMEDIAN med;
        EXPECT_FALSE(avg.Calculate(a, c.window, H));
        EXPECT_FALSE(med.Calculate(m, c.window, H));
        EXPECT_EQ(avg.ErrMsg(), c.average);
        EXPECT_EQ(med.ErrMsg(), c.median);
        EXPECT_EQ(a, c.row);
        EXPECT_EQ(m, c.row);
    }
}

TEST(DataFilter, ErrMsgClearedByNextSuccess) {
    std::vector<double> row = {1, 2, 3};
    CDataFilterMEDIAN med;
    EXPECT_FALSE(med.Calculate(row, 2, H));
    EXPECT_TRUE(med.Calculate(row, 3, H));
    EXPECT_EQ(med.ErrMsg(), "");
}

// The median picks by partial selection; it must give exactly what sorting
// the whole span does, duplicates and missing points included.
TEST(DataFilter, MedianMatchesFullSort) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> val(-5, 5), len(2, 40), holeChance(0, 5);
    for (int round = 0; round < 300; ++round) {
        std::vector<double> row(static_cast<size_t>(len(rng)));
        for (double& v : row)
            v = holeChance(rng) == 0 ? H : val(rng) * 0.5;
        const int32_t window = 2 * std::uniform_int_distribution<int>(0, 6)(rng) + 1;
        const size_t h = static_cast<size_t>(window - 1) / 2;
        std::vector<double> got = row;
        CDataFilterMEDIAN med;
        if (row.size() < 2 * h) {
            EXPECT_FALSE(med.Calculate(got, window, H));
            continue;
        }
        ASSERT_TRUE(med.Calculate(got, window, H));
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i] == H) {
                EXPECT_EQ(got[i], H);
                continue;
            }
            const size_t a = i < h ? 0 : i - h, b = std::min(row.size() - 1, i + h);
            std::vector<double> span;
            for (size_t k = a; k <= b; ++k)
                if (row[k] != H) span.push_back(row[k]);
            std::sort(span.begin(), span.end());
            EXPECT_EQ(got[i], span[span.size() / 2]) << "round " << round << " i " << i;
        }
    }
}

// A row without missing points takes a shorter way through its inner points:
// it must give what the points give where a missing point elsewhere in the
// row sends them the long way (same bits, signed zeros and ties included).
TEST(DataFilter, PlainRowsMatchRowsWithAMissingPoint) {
    std::mt19937 gen(7);
    const double pool[] = {0.0, -0.0, 1.5, -1.5, 0.143, 1e300, -1e-300, 2.0, 2.0, 3.25};
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> plain(5 + static_cast<size_t>(trial % 40));
        for (double& v : plain)
            v = trial % 2 ? pool[pick(gen)]
                          : std::ldexp(static_cast<double>(gen() % 2001) - 1000, -7);
        std::vector<double> holed = plain;
        holed.push_back(H);  // far enough from the points compared below
        holed.insert(holed.end(), {1, 2, 3});
        std::vector<double> a = plain, m = plain, ah = holed, mh = holed;
        CDataFilterAverage avg;
        CDataFilterMEDIAN med;
        ASSERT_TRUE(avg.Calculate(a, 5, H) && avg.Calculate(ah, 5, H));
        ASSERT_TRUE(med.Calculate(m, 5, H) && med.Calculate(mh, 5, H));
        for (size_t i = 0; i + 2 < plain.size(); ++i) {
            EXPECT_EQ(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(ah[i])) << i;
            EXPECT_EQ(std::bit_cast<uint64_t>(m[i]), std::bit_cast<uint64_t>(mh[i])) << i;
        }
    }
}

// With a window of five, the points whose span lies inside a run of
// ordinary values take a shorter way than the rest; every point must still
// be what its span gives by definition (the sum in the span's order over its
// count, the middle of its sorted values with NaN above all), with missing
// points and NaN at the row's ends, side by side and in runs of every length.
TEST(DataFilter, WindowOfFiveMatchesItsDefinition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto less = [](double x, double y) { return std::isnan(y) ? !std::isnan(x) : x < y; };
    auto same = [](double a, double b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
               (std::isnan(a) && std::isnan(b));
    };
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> run(0, 7), val(-400, 400), odd(0, 9);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<double> row;
        while (row.size() < 4 + static_cast<size_t>(trial % 30)) {
            for (int n = run(gen); n > 0; --n)
                row.push_back(val(gen) * 0.37);
            const int k = odd(gen);
            row.push_back(k < 6 ? H : k < 8 ? nan : -0.0);
        }
        const size_t n = row.size(), h = 2;
        std::vector<double> a = row, m = row;
        CDataFilterAverage avg;
        CDataFilterMEDIAN med;
        ASSERT_TRUE(avg.Calculate(a, 5, H));
        ASSERT_TRUE(med.Calculate(m, 5, H));
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " point " << i);
            if (row[i] == H) {
                EXPECT_EQ(a[i], H);
                EXPECT_EQ(m[i], H);
                continue;
            }
            std::vector<double> span;
            double sum = 0;
            for (size_t k = i < h ? 0 : i - h; k <= std::min(n - 1, i + h); ++k) {
                if (row[k] == H) continue;
                span.push_back(row[k]);
                sum += row[k];
            }
            EXPECT_TRUE(same(a[i], sum / static_cast<double>(span.size()))) << a[i];
            // Which of two equal zeros the middle is depends on the sorting: values only.
            std::sort(span.begin(), span.end(), less);
            const double mid = span[span.size() / 2];
            EXPECT_TRUE(m[i] == mid || (std::isnan(m[i]) && std::isnan(mid))) << m[i];
        }
    }
}

}  // namespace
}  // namespace orv
