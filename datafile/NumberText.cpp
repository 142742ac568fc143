#include "NumberText.h"

#include <charconv>
#include <cmath>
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
    // The shortest text that reads back as v is also v rounded to 15 digits
    // whenever it has no more than 15 (the rounding error of a normal double
    // is far below half a unit of the 15th digit); only longer ones, and the
    // subnormals with their coarser steps, need rounding.
    const bool normal = std::isnormal(v);
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    SplitScientific(buf, r.ptr, d);
    if (d.count > 15 || !normal) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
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
