/*
 * Turns a number and a format code into display text, and converts between date serials and
 * calendar dates. FormatNumberText splits the code into ';' sections and picks one by the sign of
 * the value. ParseSection turns that section into tokens plus flags for dates, times, digit
 * patterns and text. Date or time sections go to FormatDateSection, which renders every token from
 * one rounded second count. Other sections append their literals and let the first digit, General
 * or @ token show the value through FormatDigits or FormatGeneral, while ClassifyFormat reads only
 * the flags of the first section.
 */
#include "NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orv::xl {

namespace {

// The date of a day count of DaysFromCivil.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    // Shifts the count so each year starts in March, which puts the leap day last, then splits it
    // into eras with a floor division that also holds for negative counts. The March-based month
    // is mapped back to 1..12, and January and February move into the following year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// Serial n is day kEpochDays + n. This offset is shared by both conversion directions and by the
// weekday calculation.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// Lowers ASCII only, so bytes of multi-byte characters pass through unchanged and only match
// themselves.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// pos must not exceed s.size(), because the size subtraction is unsigned. Every caller passes 0 or
// an index inside s.
bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view word) {
    if (s.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(s[pos + i]) != Lower(word[i])) return false;
    return true;
}

// One piece of a format section.
struct Tok {
    enum Kind {
        Literal,
        Year,
        Month,
        Day,
        Hour,
        Minute,
        Second,
        AmPm,
        Elapsed,
        Digits,
        Text,
        General
    };
    Kind kind;
    std::string text;  // literal text, or the digit pattern, or "h"/"m"/"s" for elapsed
    int width = 0;     // count of letters of a date/time token
};

// The flags decide the rendering path: hasDate or hasTime sends the section to the date renderer,
// and ampm switches hours to a 12-hour clock.
struct Section {
    std::vector<Tok> toks;
    bool hasDate = false, hasTime = false, hasDigits = false, hasText = false, ampm = false;
};

// Splits a code into sections at ";" outside quotes and brackets.
std::vector<std::string_view> SplitSections(std::string_view code) {
    // Always returns at least one piece, even for an empty code, so callers can index [0]. For
    // example, 0;-0;"a;b" gives three sections, and the quoted ; stays inside the third.
    std::vector<std::string_view> out;
    size_t start = 0;
    bool quote = false;
    int bracket = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (quote) {
            if (c == '"') quote = false;
        } else if (c == '"') {
            quote = true;
        } else if (c == '\\' && i + 1 < code.size()) {
            ++i;
        } else if (c == '[') {
            ++bracket;
        } else if (c == ']' && bracket > 0) {
            --bracket;
        } else if (c == ';' && bracket == 0) {
            out.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(code.substr(start));
    return out;
}

// Adjacent literal pieces merge into one token, so yyyy/mm gives Year, one Literal "/", and Month.
void AddLiteral(Section& s, std::string_view text) {
    if (!s.toks.empty() && s.toks.back().kind == Tok::Literal) {
        s.toks.back().text += text;
    } else {
        s.toks.push_back({Tok::Literal, std::string(text)});
    }
}

bool IsDigitChar(char c) {
    return c == '0' || c == '#' || c == '?';
}

Section ParseSection(std::string_view s) {
    Section sec;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        char lc = Lower(c);
        if (c == '"') {
            size_t end = s.find('"', i + 1);
            // An unclosed quote runs to the end of the section.
            if (end == std::string_view::npos) end = s.size();
            AddLiteral(sec, s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '\\') {
            if (i + 1 < s.size()) AddLiteral(sec, s.substr(i + 1, 1));
            i += 2;
        } else if (c == '_') {
            AddLiteral(sec, " ");
            i += 2;
        } else if (c == '*') {
            i += 2;
        } else if (c == '[') {
            size_t end = s.find(']', i);
            if (end == std::string_view::npos) end = s.size();
            std::string_view inner = s.substr(i + 1, end - i - 1);
            if (!inner.empty() &&
                (Lower(inner[0]) == 'h' || Lower(inner[0]) == 'm' || Lower(inner[0]) == 's')) {
                bool same = true;
                for (char x : inner)
                    same = same && Lower(x) == Lower(inner[0]);
                if (same) {
                    sec.toks.push_back(
                        {Tok::Elapsed, std::string(1, Lower(inner[0])), int(inner.size())});
                    sec.hasTime = true;
                }
            } else if (!inner.empty() && inner[0] == '$') {
                size_t dash = inner.find('-');
                AddLiteral(sec,
                           inner.substr(1, dash == std::string_view::npos ? std::string_view::npos
                                                                          : dash - 1));
            }
            i = end + 1;
        } else if (StartsWithNoCase(s, i, "general")) {
            sec.toks.push_back({Tok::General, {}});
            sec.hasDigits = true;
            i += 7;
        } else if (StartsWithNoCase(s, i, "am/pm")) {
            sec.toks.push_back({Tok::AmPm, "AM/PM"});
            sec.ampm = true;
            i += 5;
        } else if (StartsWithNoCase(s, i, "a/p")) {
            sec.toks.push_back({Tok::AmPm, "A/P"});
            sec.ampm = true;
            i += 3;
        } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's' || lc == 'e') {
            size_t j = i;
            while (j < s.size() && Lower(s[j]) == lc)
                ++j;
            int w = int(j - i);
            Tok t{Tok::Literal, {}, w};
            switch (lc) {
                case 'y':
                case 'e':
                    t.kind = Tok::Year;
                    if (lc == 'e') t.width = 4;
                    sec.hasDate = true;
                    break;
                case 'm':
                    t.kind = Tok::Month;
                    break;  // resolved below
                case 'd':
                    t.kind = Tok::Day;
                    sec.hasDate = true;
                    break;
                case 'h':
                    t.kind = Tok::Hour;
                    sec.hasTime = true;
                    break;
                case 's':
                    t.kind = Tok::Second;
                    sec.hasTime = true;
                    break;
            }
            sec.toks.push_back(t);
            i = j;
        } else if (IsDigitChar(c) || c == '.' || c == ',' || c == '%' ||
                   ((c == 'E' || c == 'e') && i + 1 < s.size() &&
                    (s[i + 1] == '+' || s[i + 1] == '-'))) {
            // A run of digit-pattern characters; literals inside end it.
            size_t j = i;
            std::string pat;
            while (j < s.size()) {
                char d = s[j];
                if (IsDigitChar(d) || d == '.' || d == ',' || d == '%') {
                    pat += d;
                    ++j;
                } else if ((d == 'E' || d == 'e') && j + 1 < s.size() &&
                           (s[j + 1] == '+' || s[j + 1] == '-')) {
                    pat += 'E';
                    pat += s[j + 1];
                    j += 2;
                } else {
                    break;
                }
            }
            // A run with no 0, # or ?, such as a lone % or comma, is shown as literal text. E+ and
            // E- are kept only inside a run, stored with an upper-case E.
            bool anyDigit = false;
            for (char d : pat)
                anyDigit = anyDigit || IsDigitChar(d);
            if (anyDigit) {
                sec.toks.push_back({Tok::Digits, pat});
                sec.hasDigits = true;
            } else {
                AddLiteral(sec, pat);
            }
            i = j;
        } else if (c == '@') {
            sec.toks.push_back({Tok::Text, {}});
            sec.hasText = true;
            ++i;
        } else {
            // Other characters (/ : - space, Japanese text) show as themselves;
            // keep a multi-byte character whole.
            size_t j = i + 1;
            while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
                ++j;
            AddLiteral(sec, s.substr(i, j - i));
            i = j;
        }
    }
    // "m" next to hours or seconds means minutes.
    for (size_t k = 0; k < sec.toks.size(); ++k) {
        // Only m and mm can become minutes. The nearest non-literal token before decides first
        // (Hour or [h]), then the nearest after (Second or [s]). So h:mm and mm:ss give minutes,
        // while yyyy/mm/dd and mmm stay months.
        if (sec.toks[k].kind != Tok::Month || sec.toks[k].width > 2) continue;
        bool minute = false;
        for (size_t p = k; p-- > 0;) {
            Tok::Kind kd = sec.toks[p].kind;
            if (kd == Tok::Literal) continue;
            minute = kd == Tok::Hour || (kd == Tok::Elapsed && sec.toks[p].text == "h");
            break;
        }
        if (!minute) {
            for (size_t p = k + 1; p < sec.toks.size(); ++p) {
                Tok::Kind kd = sec.toks[p].kind;
                if (kd == Tok::Literal) continue;
                minute = kd == Tok::Second || (kd == Tok::Elapsed && sec.toks[p].text == "s");
                break;
            }
        }
        if (minute) {
            sec.toks[k].kind = Tok::Minute;
            sec.hasTime = true;
        }
    }
    // hasDate is set only for months that survived, so mm:ss counts as a time only.
    for (const Tok& t : sec.toks)
        if (t.kind == Tok::Month) sec.hasDate = true;
    return sec;
}

// Zero-pads to width digits, and a wider value prints whole: Pad(7, 2) is 07 and Pad(123, 2) is
// 123.
std::string Pad(int64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    return buf;
}

// ok turns false when the value is too large, or when a section with a date falls outside nearly
// the same day range DateTimeFromSerial accepts.
std::string FormatDateSection(double v, const Section& sec, bool& ok) {
    ok = true;
    // Whole seconds, rounded; elapsed tokens count from the serial itself.
    double total = std::floor(v * 86400.0 + 0.5);
    if (!(std::fabs(total) < 1e15)) {
        ok = false;
        return {};
    }
    int64_t secs = int64_t(total);
    // Floor division keeps sod in 0..86399. Serial -0.25 gives secs -21600, days -1 and sod 64800,
    // which is 18:00 on the previous day.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t sod = secs - days * 86400;
    // Without date tokens the calendar is never computed, so time-only sections skip the day-range
    // check.
    int y = 1899, mo = 12, d = 30;
    if (sec.hasDate) {
        if (days < -657434 || days > 2958465) {
            ok = false;
            return {};
        }
        CivilFromDays(kEpochDays + days, y, mo, d);
    }
    // For example, serial 1.5 gives secs 129600, days 1 and sod 43200, which is 12:00:00 on
    // 1899-12-31.
    int h = int(sod / 3600), mi = int(sod / 60 % 60), s = int(sod % 60);
    int64_t dow = ((kEpochDays + days) % 7 + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    std::string out;
    for (const Tok& t : sec.toks) {
        switch (t.kind) {
            case Tok::Literal:
                out += t.text;
                break;
            case Tok::Year:
                out += t.width <= 2 ? Pad(y % 100, 2) : std::to_string(y);
                break;
            case Tok::Month:
                // Month widths 1 and 2 print numbers, 3 the short name, 5 the first letter, and 4
                // or 6 and up the full name.
                if (t.width == 1)
                    out += std::to_string(mo);
                else if (t.width == 2)
                    out += Pad(mo, 2);
                else if (t.width == 3)
                    out += kMonthShort[mo - 1];
                else if (t.width == 5)
                    out += kMonthLong[mo - 1][0];
                else
                    out += kMonthLong[mo - 1];
                break;
            case Tok::Day:
                // Day width 3 gives the short weekday name, and 4 or more the long one.
                if (t.width == 1)
                    out += std::to_string(d);
                else if (t.width == 2)
                    out += Pad(d, 2);
                else if (t.width == 3)
                    out += kDayShort[dow];
                else
                    out += kDayLong[dow];
                break;
            case Tok::Hour: {
                int hh = h;
                // With AM/PM in the section, hours 0 and 12 show as 12 and the others as h % 12.
                if (sec.ampm) hh = h % 12 == 0 ? 12 : h % 12;
                out += t.width >= 2 ? Pad(hh, 2) : std::to_string(hh);
                break;
            }
            case Tok::Minute:
                out += t.width >= 2 ? Pad(mi, 2) : std::to_string(mi);
                break;
            case Tok::Second:
                out += t.width >= 2 ? Pad(s, 2) : std::to_string(s);
                break;
            case Tok::AmPm:
                if (t.text == "A/P")
                    out += h < 12 ? "A" : "P";
                else
                    out += h < 12 ? "AM" : "PM";
                break;
            case Tok::Elapsed: {
                // Elapsed counts use the whole second total, not the time of day, so serial 1.5
                // shows 36 under [h] and 2160 under [mm].
                int64_t e = t.text == "h" ? secs / 3600 : t.text == "m" ? secs / 60 : secs;
                out += Pad(e, t.width);
                break;
            }
            case Tok::Digits:
            case Tok::General:
            case Tok::Text:
                break;
        }
    }
    return out;
}

// Formats |v| by one digit pattern such as "#,##0.00", "0%", "0.00E+00".
std::string FormatDigits(double v, const std::string& pat) {
    // v arrives non-negative, because the caller passes the absolute value and writes the sign
    // itself.
    size_t epos = pat.find('E');
    std::string mant = epos == std::string::npos ? pat : pat.substr(0, epos);
    // Each % multiplies by 100 and is appended again at the end, so 0.5 under 0% shows 50%.
    int percent = 0;
    for (char c : mant)
        percent += c == '%';
    for (int i = 0; i < percent; ++i)
        v *= 100;
    // Trailing commas scale by thousands.
    size_t lastDigit = mant.find_last_of("0#?");
    size_t dot = mant.find('.');
    std::string intPat = mant.substr(0, dot == std::string::npos ? mant.size() : dot);
    std::string fracPat = dot == std::string::npos ? std::string() : mant.substr(dot + 1);
    // Only commas right after the last integer placeholder scale the value: 1234567 under 0,,
    // shows 1, while #,##0 has no trailing comma and groups instead.
    if (lastDigit != std::string::npos && (dot == std::string::npos || lastDigit < dot)) {
        for (size_t k = lastDigit + 1; k < intPat.size() && intPat[k] == ','; ++k)
            v /= 1000;
    }
    // Grouping needs a comma between the first and last integer placeholders. minInt counts 0 and
    // ?, each of which forces a digit padded with 0.
    bool group = false;
    int minInt = 0;
    {
        size_t first = intPat.find_first_of("0#?"), last = intPat.find_last_of("0#?");
        for (size_t k = 0; k < intPat.size(); ++k) {
            if (intPat[k] == '0' || intPat[k] == '?') ++minInt;
            if (intPat[k] == ',' && first != std::string::npos && k > first && k < last)
                group = true;
        }
    }
    // maxFrac counts every fraction placeholder, and minFrac reaches the last 0 or ?. So 0.0# has
    // max 2 and min 1, showing 1.5 as 1.5 and 1 as 1.0.
    int maxFrac = 0, minFrac = 0;
    for (char c : fracPat) {
        if (IsDigitChar(c)) ++maxFrac;
        if (c == '0' || c == '?') minFrac = maxFrac;
    }
    // The sheet shows at most 30 decimals; a longer pattern shows the same.
    maxFrac = std::min(maxFrac, 30);
    minFrac = std::min(minFrac, 30);
    std::string expText;
    // ePat skips the E and its sign. The exponent is chosen so the mantissa keeps as many integer
    // digits as the pattern has, with at least one.
    if (epos != std::string::npos) {
        std::string ePat = pat.substr(epos + 2);
        int expDigits = 0;
        for (char c : ePat)
            expDigits += IsDigitChar(c);
        int exp = 0;
        if (v != 0) {
            exp = int(std::floor(std::log10(v)));
            // Keep the mantissa's integer digits as the pattern gives them.
            int intDigits = 0;
            for (char c : intPat)
                intDigits += IsDigitChar(c);
            if (intDigits < 1) intDigits = 1;
            exp -= intDigits - 1;
            v /= std::pow(10.0, exp);
            char tmp[64];
            // Rounding can carry into one more integer digit: 9.996 under 0.00E+00 prints 10.00,
            // so the mantissa is divided by 10 and the exponent raised, giving 1.00E+01.
            std::snprintf(tmp, sizeof tmp, "%.*f", maxFrac, v);
            if (std::atof(tmp) >= std::pow(10.0, intDigits)) {
                v /= 10;
                ++exp;
            }
        }
        // A negative exponent always shows '-', and a positive one shows '+' only for E+ patterns.
        // The exponent is padded to the count of its placeholders.
        const char* sign = exp < 0 ? "-" : (pat[epos + 1] == '+' ? "+" : "");
        expText =
            std::string(1, 'E') + sign + Pad(exp < 0 ? -exp : exp, expDigits > 0 ? expDigits : 1);
    }
    char buf[400];
    // The negated test also sends NaN to General, and the bound keeps %f output within buf.
    if (!(v < 1e300)) return FormatGeneral(v);
    // Halves round away from zero, as the sheet shows them.
    if (maxFrac <= 15) {
        // For example, 0.125 under 0.00 scales to 12.5, which rounds to 13 and gives 0.13, where
        // %f alone may print 0.12. The 1e15 limit keeps the scaled product where doubles still
        // hold whole numbers exactly.
        double p = std::pow(10.0, maxFrac);
        if (v * p < 1e15) v = std::round(v * p) / p;
    }
    std::snprintf(buf, sizeof buf, "%.*f", maxFrac, v);
    std::string num = buf;
    std::string ip = num.substr(0, num.find('.'));
    std::string fp = num.find('.') == std::string::npos ? "" : num.substr(num.find('.') + 1);
    while (int(fp.size()) > minFrac && !fp.empty() && fp.back() == '0')
        fp.pop_back();
    // With no 0 or ? in the integer part, a zero integer is dropped, so 0.5 under #.## shows .5.
    if (ip == "0" && minInt == 0) ip.clear();
    while (int(ip.size()) < minInt)
        ip.insert(ip.begin(), '0');
    // Commas go in every three digits from the right, so 1234567 gives 1,234,567.
    if (group && ip.size() > 3) {
        std::string g;
        int n = int(ip.size());
        for (int k = 0; k < n; ++k) {
            g += ip[k];
            if ((n - k - 1) % 3 == 0 && k != n - 1) g += ',';
        }
        ip = g;
    }
    std::string out = ip;
    // The point is written whenever the pattern has one, even if every fraction digit was trimmed,
    // so 2 under 0.# shows 2 followed by a point.
    if (dot != std::string::npos) {
        out += '.';
        out += fp;
    }
    out += expText;
    for (int i = 0; i < percent; ++i)
        out += '%';
    return out;
}

}  // namespace

// For example, 1900-01-01 at 12:00 is two days after the epoch plus half a day, which is serial
// 2.5.
double SerialFromDateTime(const DateTime& d) {
    int64_t days = DaysFromCivil(d.year, d.month, d.day) - kEpochDays;
    return double(days) + (d.hour * 3600.0 + d.minute * 60.0 + d.second) / 86400.0;
}

double SerialFromTime(const TimeOfDay& t) {
    return t.seconds / 86400.0;
}

// Uses the same rounding and floor division as FormatDateSection, so both agree on the date of a
// serial; -0.25 gives 1899-12-29 18:00:00. NaN fails the range test.
bool DateTimeFromSerial(double serial, DateTime& out) {
    if (!(serial > -657434.0 && serial < 2958466.0)) return false;
    double total = std::floor(serial * 86400.0 + 0.5);
    int64_t secs = int64_t(total);
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t sod = secs - days * 86400;
    CivilFromDays(kEpochDays + days, out.year, out.month, out.day);
    out.hour = int(sod / 3600);
    out.minute = int(sod / 60 % 60);
    out.second = int(sod % 60);
    return true;
}

// An empty code or General alone in any case is General. A longer code is parsed, and only its
// first section decides.
FormatKind ClassifyFormat(std::string_view code) {
    if (code.empty() || StartsWithNoCase(code, 0, "general")) {
        if (code.size() <= 7) return FormatKind::General;
    }
    Section s = ParseSection(SplitSections(code)[0]);
    // Date and time flags win over digits, so yyyy/m/d h:mm is DateTime and @ alone is Text. A
    // lone General token is General; everything else, including literal-only sections, is Number.
    if (s.hasDate && s.hasTime) return FormatKind::DateTime;
    if (s.hasDate) return FormatKind::Date;
    if (s.hasTime) return FormatKind::Time;
    if (s.hasText && !s.hasDigits) return FormatKind::Text;
    bool general = false;
    for (const Tok& t : s.toks)
        general = general || t.kind == Tok::General;
    return general && s.toks.size() == 1 ? FormatKind::General : FormatKind::Number;
}

std::string FormatGeneral(double v) {
    // Zero is handled first, so negative zero also shows 0.
    if (v == 0) return "0";
    if (!std::isfinite(v)) return "#NUM!";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s = buf;
    size_t e = s.find('E');
    // Only the exponent form is rewritten. Trailing mantissa zeros and a bare point are removed,
    // and leading exponent zeros are trimmed but never below two digits.
    if (e != std::string::npos) {
        // "1.5E-07": drop zeros of the mantissa, keep two exponent digits at least.
        std::string mant = s.substr(0, e), ex = s.substr(e + 1);
        if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0')
                mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
        }
        char sign = ex[0];
        std::string digits = ex.substr(1);
        while (digits.size() > 2 && digits[0] == '0')
            digits.erase(0, 1);
        s = mant + "E" + sign + digits;
    }
    return s;
}

// Negatives use the second section when there is one and then get no automatic minus; zero uses
// the third. So 0;(0) shows -5 as (5).
std::string FormatNumberText(double v, std::string_view code) {
    if (!std::isfinite(v)) return "#NUM!";
    std::vector<std::string_view> parts = SplitSections(code);
    size_t pick = 0;
    bool negSection = false;
    if (v < 0 && parts.size() >= 2) {
        pick = 1;
        negSection = true;
    } else if (v == 0 && parts.size() >= 3) {
        pick = 2;
    }
    Section sec = ParseSection(parts[pick]);
    if (sec.hasDate || sec.hasTime) {
        bool ok;
        std::string s = FormatDateSection(negSection ? -v : v, sec, ok);
        if (!ok || (v < 0 && sec.hasDate)) {
            // A negative or far-off date cannot be shown: the sheet shows hashes.
            return "########";
        }
        return (v < 0 && !negSection) ? "-" + s : s;
    }
    // An empty chosen section shows nothing when the code has several sections, so 0;; hides zero.
    // A single token-less section falls back to General.
    if (sec.toks.empty()) return parts.size() > 1 ? std::string() : FormatGeneral(v);
    double a = std::fabs(v);
    std::string out;
    bool minusDone = negSection;
    bool shown = false;
    // Literals are always appended, but only the first digit pattern, General or @ token shows the
    // value; later ones are skipped.
    for (const Tok& t : sec.toks) {
        if (t.kind == Tok::Digits && !shown) {
            std::string d = FormatDigits(a, t.text);
            if (v < 0 && !minusDone) {
                // No minus for a value that rounds to zero.
                bool nonzero = false;
                for (char c : d)
                    nonzero = nonzero || (c >= '1' && c <= '9');
                if (nonzero) out += '-';
                minusDone = true;
            }
            out += d;
            shown = true;  // only the first pattern shows the number
        } else if ((t.kind == Tok::General || t.kind == Tok::Text) && !shown) {
            if (v < 0 && !minusDone) {
                out += '-';
                minusDone = true;
            }
            out += FormatGeneral(a);
            shown = true;
        } else if (t.kind == Tok::Literal) {
            out += t.text;
        }
    }
    return out;
}

}  // namespace orv::xl
