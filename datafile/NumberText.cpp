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

}  // namespace

namespace {

// "00".."99": two digits a step.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n (below 10^8) as exactly eight digits.
inline void Write8(char* p, uint32_t n) {
    const uint32_t hi = n / 10000, lo = n % 10000;
    std::memcpy(p, kDigitPairs + 2 * (hi / 100), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (hi % 100), 2);
    std::memcpy(p + 4, kDigitPairs + 2 * (lo / 100), 2);
    std::memcpy(p + 6, kDigitPairs + 2 * (lo % 100), 2);
}

// Decimal zeros at the end of x (not 0).
inline int TrailingZeros(uint32_t x) {
    int z = 0;
    if (x % 10000 == 0) x /= 10000, z += 4;
    if (x % 100 == 0) x /= 100, z += 2;
    if (x % 10 == 0) z += 1;
    return z;
}

// 10^e as doubles for the plain form's decades, e = -4..15; exact from 10^0 up.
constexpr double kDecade[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,
                              1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double kScale[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// The common case without any digit generation of the library: a positive
// v between 1E-04 and 1E+15 rounded to 15 significant digits by one exact
// scaling. v x 10^k (k = 14 - decade, at most 18, so 10^k is exact) is a
// whole number of 15 digits plus a fraction; the product is off by at most
// half its last bit, so rounding it gives the correctly rounded digits unless
// the fraction lies within that error of one half. Near 10^15 that error is
// a good part of a unit, so such near-ties are settled with the product's
// exact error (a fused multiply-add gives it); an exact tie, and a result
// that would need another decade, are left to the exact path (false).
inline char* WritePlain15(char* p, double v, bool& done) {
    done = false;
    if (!(v >= kDecade[0] && v < kDecade[19])) return p;
    // The decade from the binary exponent (log10 2 ~ 78913 / 2^18), then
    // settled against the table. For the inexact 10^-1..10^-4 only the
    // double nearest 10^e itself can land a decade too high, and it rounds
    // to 10^e at 15 digits in either decade.
    const int bexp = static_cast<int>((std::bit_cast<uint64_t>(v) >> 52) & 0x7FF) - 1023;
    int e = (bexp * 78913) >> 18;
    e = std::clamp(e, -4, 14);
    while (e > -4 && v < kDecade[e + 4])
        --e;
    while (e < 14 && v >= kDecade[e + 5])
        ++e;
    const int k = 14 - e;
    const double scaled = v * kScale[k];
    const uint64_t whole = static_cast<uint64_t>(scaled);     // scaled >= 0: its floor
    const double frac = scaled - static_cast<double>(whole);  // exact: scaled < 2^53
    const double slack = scaled * 0x1p-52;
    bool up = frac > 0.5;
    if (std::fabs(frac - 0.5) <= slack) {
        // v x 10^k is exactly scaled + err; frac - 0.5 is exact too, and a
        // sum of two doubles rounds to zero only when it is zero.
        const double err = std::fma(v, kScale[k], -scaled);
        const double beyondHalf = (frac - 0.5) + err;
        if (beyondHalf == 0) return p;
        up = beyondHalf > 0;
    }
    const uint64_t m = whole + (up ? 1 : 0);
    if (m < 100000000000000ULL || m >= 1000000000000000ULL) return p;
    // Fifteen digits, of which n up to the last one that is not 0.
    const uint32_t low = static_cast<uint32_t>(m % 100000000);  // digits 8..15
    const uint32_t top = static_cast<uint32_t>(m / 100000000);  // digits 1..7
    // 32 bytes, so that every copy below is of a fixed size (the text's
    // room of kMaxNumberText bytes takes the overrun).
    char d[32];
    Write8(d + 7, low);
    d[0] = static_cast<char>('0' + top / 1000000);
    const uint32_t r = top % 1000000;
    std::memcpy(d + 1, kDigitPairs + 2 * (r / 10000), 2);
    std::memcpy(d + 3, kDigitPairs + 2 * (r / 100 % 100), 2);
    std::memcpy(d + 5, kDigitPairs + 2 * (r % 100), 2);
    std::memset(d + 15, '0', 17);
    const int n = 15 - (low != 0 ? TrailingZeros(low) : 8 + TrailingZeros(top));
    if (e >= 0) {
        // The whole part is the first e + 1 digits (zeros included).
        const int intLen = e + 1;
        std::memcpy(p, d, 16);
        if (n <= intLen) {
            p += intLen;
        } else {
            p[intLen] = '.';
            std::memcpy(p + intLen + 1, d + intLen, 16);
            p += n + 1;
        }
    } else {
        std::memcpy(p, "0.000000", 8);
        p += 1 - e;
        std::memcpy(p, d, 16);
        p += n;
    }
    done = true;
    return p;
}

// Every other value, by the library's digits. Kept out of line: the
// common path needs none of its room.
[[gnu::noinline]] char* WriteGeneral(char* p, double v) {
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
        *p++ = d.digits[0];
        if (d.count > 1) {
            *p++ = '.';
            std::memcpy(p, d.digits + 1, static_cast<size_t>(d.count - 1));
            p += d.count - 1;
        }
        *p++ = 'E';
        *p++ = e < 0 ? '-' : '+';
        const int a = std::abs(e);
        if (a >= 100) *p++ = static_cast<char>('0' + a / 100);
        std::memcpy(p, kDigitPairs + 2 * (a % 100), 2);
        p += 2;
    } else if (e < 0) {
        *p++ = '0';
        *p++ = '.';
        for (int z = -e - 1; z > 0; --z)
            *p++ = '0';
        std::memcpy(p, d.digits, static_cast<size_t>(d.count));
        p += d.count;
    } else {
        const int intLen = e + 1;
        if (d.count <= intLen) {
            std::memcpy(p, d.digits, static_cast<size_t>(d.count));
            std::memset(p + d.count, '0', static_cast<size_t>(intLen - d.count));
            p += intLen;
        } else {
            std::memcpy(p, d.digits, static_cast<size_t>(intLen));
            p += intLen;
            *p++ = '.';
            std::memcpy(p, d.digits + intLen, static_cast<size_t>(d.count - intLen));
            p += d.count - intLen;
        }
    }
    return p;
}

}  // namespace

char* WriteNumber(char* out, double v) {
    if (!std::isfinite(v) || v == 0) {
        *out++ = '0';
        return out;
    }
    if (v < 0) {
        *out++ = '-';
        v = -v;
    }
    bool done = false;
    char* end = WritePlain15(out, v, done);
    return done ? end : WriteGeneral(out, v);
}

void AppendNumber(std::string& out, double v) {
    char buf[kMaxNumberText];
    out.append(buf, WriteNumber(buf, v));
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
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Short plain decimals ("0.143", "12", "5."), as readings mostly are:
    // digit by digit, which costs less than the word steps below for a few
    // digits. At most 15 digits make a whole number below 2^53, so one
    // division by an exact power of ten rounds correctly.
    if (e - p <= 16) {
        const char* q = p;
        uint64_t m = 0;
        int digits = 0;
        for (; q < e && static_cast<unsigned>(*q - '0') < 10; ++q, ++digits)
            m = m * 10 + static_cast<uint64_t>(*q - '0');
        int scale = 0;
        if (q < e && *q == '.') {
            const char* f = ++q;
            for (; q < e && static_cast<unsigned>(*q - '0') < 10; ++q, ++digits)
                m = m * 10 + static_cast<uint64_t>(*q - '0');
            scale = static_cast<int>(q - f);
        }
        if (q == e && digits > 0 && digits <= 15) {
            const double v = static_cast<double>(m) / kPow10[scale];
            out = neg ? -v : v;
            return true;
        }
    }
    // The common form: digits that make a whole number up to 2^53 and a small
    // power of ten. Both are exact doubles then, so one multiplication or
    // division rounds correctly (as strtod would).
    {
        const char* q = p;
        uint64_t m = 0;
        int scale = 0, digits = 0;
        bool fits = true;
        fits = number_text::DigitRun<false>(q, e, m, digits) >= 0;
        if (fits && q < e && *q == '.') {
            ++q;
            const int n = number_text::DigitRun<false>(q, e, m, digits);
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
