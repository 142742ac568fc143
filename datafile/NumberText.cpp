#include "NumberText.h"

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

// Eight ASCII digits in one word (first digit in the lowest byte).
inline bool AllDigits8(uint64_t w) {
    return ((w & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL) &&
           (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL);
}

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
    // The common form: up to 15 significant digits and a small power of ten.
    // Both the digits and the power are exact doubles then, so one
    // multiplication or division rounds correctly (as strtod would).
    {
        const char* q = p;
        uint64_t m = 0;
        int sig = 0, scale = 0, digits = 0;
        auto run = [&](bool fraction) {
            // Leading zeros count for nothing but the scale.
            for (; m == 0 && q < e && *q == '0'; ++q, ++digits)
                scale -= fraction;
            while (std::endian::native == std::endian::little && e - q >= 8 && sig <= 11) {
                uint64_t w;
                std::memcpy(&w, q, 8);
                if (!AllDigits8(w)) break;
                m = m * 100000000 + Parse8(w);
                q += 8, digits += 8, sig += 8, scale -= 8 * fraction;
            }
            for (; q < e && *q >= '0' && *q <= '9' && sig < 19; ++q, ++digits, ++sig) {
                m = m * 10 + static_cast<uint64_t>(*q - '0');
                scale -= fraction;
            }
        };
        run(false);
        if (q < e && *q == '.') {
            ++q;
            run(true);
        }
        int exp = 0;
        bool ok = digits > 0 && sig <= 15;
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
