#include "NumberText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace orv {

namespace {

// Decimal digits (no point, no leading zeros) and the power of ten of the first one.
struct Decimal {
    char digits[24];
    int count = 0;
    int exp10 = 0;
};

// Splits to_chars' scientific text "d.ddde+XX" into digits and exponent.
void SplitScientific(const char* b, const char* e, Decimal& d) {
    d.count = 0;
    const char* p = b;
    for (; p < e && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
    }
    d.exp10 = 0;
    if (p < e) std::from_chars(p + (p[1] == '+' ? 2 : 1), e, d.exp10);
    while (d.count > 1 && d.digits[d.count - 1] == '0')
        --d.count;
}

void AppendExp2(std::string& out, int e) {
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, e);
    if (r.ptr - buf < 2) out += '0';
    out.append(buf, r.ptr);
}

constexpr uint64_t kZeros = 0x3030303030303030ULL;
constexpr uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// n (1..8) bytes as the low bytes of a word, the rest zero; never reads
// beyond them. Two overlapping fixed-size loads cost less than a byte loop.
inline uint64_t LoadUpTo8(const char* p, size_t n) {
    if (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return a | (static_cast<uint64_t>(b) << (8 * (n - 4)));
    }
    if (n >= 2) {
        uint16_t a, b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, p + n - 2, 2);
        return a | (static_cast<uint64_t>(b) << (8 * (n - 2)));
    }
    return static_cast<unsigned char>(p[0]);
}

inline int LeadingDigits(uint64_t w);
inline uint64_t Parse8(uint64_t w);

// Takes the digits at q into m (m = m * 10^n + digits), moving q past them;
// the number of digits taken, or -1 when m could leave 64 bits (more than
// 19 digits in all).
int DigitRun(const char*& q, const char* e, uint64_t& m, int& digits) {
    int taken = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Up to eight digits a step: the bytes of the run up to the first
        // non-digit are lined up as the low digits of a word.
        for (;;) {
            const size_t avail = std::min<size_t>(8, static_cast<size_t>(e - q));
            if (avail == 0) return taken;
            const uint64_t w = LoadUpTo8(q, avail);
            const int k = LeadingDigits(w);
            if (k == 0) return taken;
            if (digits + k > 19) return -1;
            const uint64_t aligned = k == 8 ? w : (w << (8 * (8 - k))) | (kZeros >> (8 * k));
            m = m * kPow10Int[k] + Parse8(aligned);
            digits += k, taken += k, q += k;
            if (k < 8) return taken;
        }
    } else {
        for (; q < e && *q >= '0' && *q <= '9'; ++q, ++digits, ++taken) {
            if (digits >= 19) return -1;
            m = m * 10 + static_cast<uint64_t>(*q - '0');
        }
        return taken;
    }
}

// How many of the word's bytes, from the first, are digits (0..8).
inline int LeadingDigits(uint64_t w) {
    const uint64_t x = w ^ kZeros;  // a digit becomes 0..9
    // High bit set for every byte that is not 0..9, without carries between bytes.
    const uint64_t nd =
        (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    return nd ? std::countr_zero(nd) / 8 : 8;
}

// Eight ASCII digits in one word (first digit in the lowest byte) as a number.
inline uint64_t Parse8(uint64_t w) {
    w -= 0x3030303030303030ULL;
    w = (w * 10) + (w >> 8);
    return (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

}  // namespace

void AppendNumber(std::string& out, double v) {
    if (!std::isfinite(v) || v == 0) {
        out += '0';
        return;
    }
    if (v < 0) {
        out += '-';
        v = -v;
    }
    char buf[48];
    Decimal d;
    // Start from the shortest text that reads back as v (fast). With up to 15
    // digits it is v rounded to 15 digits: a normal double lies far closer to
    // it than half a unit of the 15th digit. A longer one is itself v
    // correctly rounded to its 16 or 17 digits, so rounding it once more at
    // the 15th digit gives what rounding v gives, except where its tail is
    // exactly 5 (v may lie on either side of that tie). Ties and the
    // subnormals, whose steps are coarser, take the exact rounding.
    bool exact = !std::isnormal(v);
    if (!exact) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        SplitScientific(buf, r.ptr, d);
        if (d.count > 15) {
            bool tie = d.digits[15] == '5';
            for (int i = 16; i < d.count && tie; ++i)
                tie = d.digits[i] == '0';
            if (tie) {
                exact = true;
            } else {
                const bool up = d.digits[15] >= '5';  // an exact 5 went the exact way
                d.count = 15;
                if (up) {
                    int i = 14;
                    while (i >= 0 && d.digits[i] == '9')
                        d.digits[i--] = '0';
                    if (i >= 0) {
                        ++d.digits[i];
                    } else {  // 99...9 became 100...0
                        d.digits[0] = '1';
                        ++d.exp10;
                    }
                }
                while (d.count > 1 && d.digits[d.count - 1] == '0')
                    --d.count;
            }
        }
    }
    if (exact) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
        SplitScientific(buf, r.ptr, d);
    }
    const int e = d.exp10;
    if (e < -4 || e >= 15) {
        out += d.digits[0];
        if (d.count > 1) {
            out += '.';
            out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
        }
        out += e < 0 ? "E-" : "E+";
        AppendExp2(out, std::abs(e));
    } else if (e < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-e - 1), '0');
        out.append(d.digits, static_cast<size_t>(d.count));
    } else {
        const int intLen = e + 1;
        if (d.count <= intLen) {
            out.append(d.digits, static_cast<size_t>(d.count));
            out.append(static_cast<size_t>(intLen - d.count), '0');
        } else {
            out.append(d.digits, static_cast<size_t>(intLen));
            out += '.';
            out.append(d.digits + intLen, static_cast<size_t>(d.count - intLen));
        }
    }
}

bool ParseNumberText(std::string_view text, double& out) {
    const char* p = text.data();
    const char* e = p + text.size();
    while (p < e && (*p == ' ' || *p == '\t'))
        ++p;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    if (p == e) return false;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    // The common form: digits that make a whole number up to 2^53 and a small
    // power of ten. Both are exact doubles then, so one multiplication or
    // division rounds correctly (as strtod would).
    {
        const char* q = p;
        uint64_t m = 0;
        int scale = 0, digits = 0;
        bool fits = true;
        fits = DigitRun(q, e, m, digits) >= 0;
        if (fits && q < e && *q == '.') {
            ++q;
            const int n = DigitRun(q, e, m, digits);
            fits = n >= 0;
            scale = -n;
        }
        int exp = 0;
        bool ok = fits && digits > 0 && m <= (uint64_t{1} << 53);
        if (ok && q < e && (*q == 'E' || *q == 'e' || *q == 'D' || *q == 'd')) {
            ++q;
            bool expNeg = false;
            if (q < e && (*q == '+' || *q == '-')) expNeg = *q++ == '-';
            int expDigits = 0;
            for (; q < e && *q >= '0' && *q <= '9' && expDigits < 5; ++q, ++expDigits)
                exp = exp * 10 + (*q - '0');
            ok = expDigits > 0;
            if (expNeg) exp = -exp;
        }
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const int p10 = exp + scale;
        if (ok && q == e && p10 >= -22 && p10 <= 22) {
            double v = static_cast<double>(m);
            v = p10 < 0 ? v / kPow10[-p10] : v * kPow10[p10];
            out = neg ? -v : v;
            return true;
        }
    }
    // Check the syntax ourselves: from_chars would also take "inf", "nan"
    // and hexadecimal forms, and knows no D exponent.
    const char* q = p;
    size_t digits = 0;
    while (q < e && *q >= '0' && *q <= '9')
        ++q, ++digits;
    if (q < e && *q == '.') {
        ++q;
        while (q < e && *q >= '0' && *q <= '9')
            ++q, ++digits;
    }
    if (digits == 0) return false;
    const char* expAt = nullptr;
    if (q < e && (*q == 'E' || *q == 'e' || *q == 'D' || *q == 'd')) {
        expAt = q++;
        if (q < e && (*q == '+' || *q == '-')) ++q;
        size_t expDigits = 0;
        while (q < e && *q >= '0' && *q <= '9')
            ++q, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (q != e) return false;
    double v = 0;
    std::from_chars_result r;
    if (expAt && (*expAt == 'D' || *expAt == 'd')) {
        char buf[128];
        const size_t n = static_cast<size_t>(e - p);
        if (n >= sizeof buf) return false;
        std::memcpy(buf, p, n);
        buf[expAt - p] = 'e';
        r = std::from_chars(buf, buf + n, v);
        if (r.ptr != buf + n) return false;
    } else {
        r = std::from_chars(p, e, v);
        if (r.ptr != e) return false;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone here; strtod tells an overflow (not a
        // number we can keep) from an underflow (zero or a tiny value).
        std::string c(p, e);
        if (expAt) c[static_cast<size_t>(expAt - p)] = 'e';
        v = std::strtod(c.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    out = neg ? -v : v;
    return true;
}

}  // namespace orv
