/*
 * Reads and writes the suite's comma-separated records. The format functions turn Variant values
 * into field text, and Field classifies one read field by its delimiters and converts it on
 * demand. RecordReader walks a UTF-8 text one field at a time, and RecordWriter builds UTF-8 text
 * that Commit encodes and hands to WriteFileAtomically. OpenFile reads through ReadWholeFile and
 * Cp932ToUtf8, so the reader never sees Shift_JIS bytes. Bad conversions, bad # forms,
 * unterminated quotes and failed system calls all throw OrvError; the reader's state is only its
 * position and whether the last field ended at a comma.
 */
#include "Record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Cp932.h"
#include "Error.h"

namespace orv {

namespace {

// Message prefix shared by every kErrTypeMismatch thrown by the Field conversions below.
const char* kMismatch = "型が一致しません。";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Only spaces and tabs are trimmed, never line ends, so CR and LF stay for the reader's delimiter
// handling.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Digits only, no sign; at most nine digits keeps v below 1,000,000,000 so the int cannot
// overflow, and an empty part such as the minutes of "12::00" fails.
bool ParseUInt(std::string_view s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool ParseTimePart(std::string_view s, int& h, int& m, int& sec) {
    // hh:mm:ss (one or two digits each)
    size_t c1 = s.find(':');
    if (c1 == std::string_view::npos) return false;
    size_t c2 = s.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    if (!ParseUInt(s.substr(0, c1), h) || !ParseUInt(s.substr(c1 + 1, c2 - c1 - 1), m) ||
        !ParseUInt(s.substr(c2 + 1), sec))
        return false;
    // Only ranges are checked, and a part may have one or more digits, so "7:5:3" is accepted as
    // 07:05:03.
    return h < 24 && m < 60 && sec < 60;
}

bool ParseDatePart(std::string_view s, int& y, int& mo, int& d) {
    size_t c1 = s.find('-');
    if (c1 == std::string_view::npos) return false;
    size_t c2 = s.find('-', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    if (!ParseUInt(s.substr(0, c1), y) || !ParseUInt(s.substr(c1 + 1, c2 - c1 - 1), mo) ||
        !ParseUInt(s.substr(c2 + 1), d))
        return false;
    // Years 100..9999, months 1..12 and days 1..31 are accepted.
    return y >= 100 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31;
}

// At least two digits: 5 gives "05", while 308 stays "308".
std::string Pad2(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

}  // namespace

// Builds the text from the 15 significant digits that %.14E prints: trailing zeros are dropped,
// then the digits are placed by the decimal exponent; zero and non-finite values both give "0".
std::string FormatNumber(double v) {
    if (!std::isfinite(v)) return "0";
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14E", v);  // 15 significant digits
    std::string s(buf);
    const size_t ePos = s.find('E');
    const int exp10 = std::atoi(s.c_str() + ePos + 1);
    std::string mant = s.substr(0, ePos);
    const bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    // Example: 1234.5 prints as 1.23450000000000E+03, so exp10 is 3 and digits trims to 12345; the
    // plain branch with intLen 4 then gives 1234.5.
    std::string digits = mant.substr(0, 1) + mant.substr(2);  // 15 digits, no point
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    // Exponent form for exp10 below -4 or from 15 up: 1.5E-07 keeps "1.5" then "E-07", and 1E+308
    // has a single digit, so it gets no point.
    if (exp10 < -4 || exp10 >= 15) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exp10 < 0 ? "E-" : "E+";
        out += Pad2(std::abs(exp10));
    } else if (exp10 < 0) {
        // 0.00015 has exp10 -4: three zeros after the point, then 15, giving 0.00015.
        out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else {
        const size_t intLen = static_cast<size_t>(exp10) + 1;
        if (digits.size() <= intLen) {
            // All digits fall before the point: 1000 trims to the single digit 1 and is padded
            // back to 1000.
            out = digits + std::string(intLen - digits.size(), '0');
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    return neg ? "-" + out : out;
}

std::string FormatTime(const TimeOfDay& t) {
    // Wraps any count of seconds into one day, negatives included: -1 becomes 86399, written
    // #23:59:59#.
    int s = ((t.seconds % 86400) + 86400) % 86400;
    return "#" + Pad2(s / 3600) + ":" + Pad2(s % 3600 / 60) + ":" + Pad2(s % 60) + "#";
}

std::string FormatDate(const DateTime& d) {
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    std::string out = std::string("#") + b;
    // At midnight only the date is written, which MakeHash reads back with hour, minute and second
    // all zero.
    if (d.hour || d.minute || d.second) {
        std::snprintf(b, sizeof b, " %02d:%02d:%02d", d.hour, d.minute, d.second);
        out += b;
    }
    return out + "#";
}

std::string FormatField(const Variant& v) {
    struct Visitor {
        std::string operator()(const Empty&) const { return ""; }
        std::string operator()(bool b) const { return b ? "#TRUE#" : "#FALSE#"; }
        std::string operator()(int32_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return FormatNumber(d); }
        std::string operator()(const std::string& s) const {
            // Quoted strings have no escape, so a string holding a quote is refused instead of
            // being written in a form the reader would split.
            if (s.find('"') != std::string::npos)
                throw OrvError(kErrInvalidCall, "二重引用符(\")を含む文字列は保存できません: " + s);
            return "\"" + s + "\"";
        }
        std::string operator()(const TimeOfDay& t) const { return FormatTime(t); }
        std::string operator()(const DateTime& d) const { return FormatDate(d); }
    };
    return std::visit(Visitor{}, v);
}

// Checks the whole shape by hand before calling strtod, so forms strtod would also take, such as
// hexadecimal, inf or nan, never get through.
bool ParseNumber(std::string_view text, double& out) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') ++i;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i, ++digits;
    // A point needs digits on at least one side: "5." and ".5" pass, while "." alone fails at the
    // digit count below.
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        // A D exponent, as in 1D+3, is rewritten to E because strtod only accepts E.
        t[i] = 'E';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != t.size()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // Overflow such as 1E999 gives an infinite value and is refused.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// ---- Field ----

Field Field::MakeString(std::string s) {
    Field f;
    f.kind_ = Kind::String;
    f.text_ = std::move(s);
    return f;
}

// Blank text stays Empty; text that is not a number becomes a String field, not an error.
Field Field::MakeUnquoted(std::string s) {
    Field f;
    f.text_ = Trim(s);
    if (f.text_.empty()) return f;
    if (ParseNumber(f.text_, f.number_)) {
        f.kind_ = Kind::Number;
    } else {
        f.kind_ = Kind::String;
    }
    return f;
}

// text_ keeps the # marks and the untrimmed inner text, while classification uses a trimmed
// upper-case copy, so #true# and # TRUE # are both Bool.
Field Field::MakeHash(std::string_view inner) {
    Field f;
    f.text_ = "#" + std::string(inner) + "#";
    std::string up = Trim(inner);
    for (char& c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up == "TRUE" || up == "FALSE") {
        f.kind_ = Kind::Bool;
        f.bool_ = up == "TRUE";
        return f;
    }
    // #NULL# leaves the field Empty.
    if (up == "NULL") return f;
    int h = 0, m = 0, s = 0, y = 0, mo = 0, d = 0;
    // The time form is tried first: #13:05:00# becomes a Time of 47100 seconds.
    if (ParseTimePart(up, h, m, s)) {
        f.kind_ = Kind::Time;
        f.time_.seconds = h * 3600 + m * 60 + s;
        return f;
    }
    // Without a space datePart is the whole text; with a space, a valid time must follow or the
    // record is refused.
    const size_t sp = up.find(' ');
    std::string_view datePart = std::string_view(up).substr(0, sp);
    if (ParseDatePart(datePart, y, mo, d)) {
        if (sp != std::string::npos) {
            if (!ParseTimePart(Trim(std::string_view(up).substr(sp + 1)), h, m, s))
                throw OrvError(kErrBadRecord, "日付の形式が正しくありません: " + f.text_);
        }
        f.kind_ = Kind::Date;
        f.date_ = DateTime{y, mo, d, h, m, s};
        return f;
    }
    throw OrvError(kErrBadRecord, "#で囲まれた値の形式が正しくありません: " + f.text_);
}

// The raw text: quoted strings without their quotes, # fields with their # marks, unquoted fields
// trimmed.
std::string Field::AsString() const {
    return text_;
}

double Field::AsDouble() const {
    switch (kind_) {
        case Kind::Empty:
            return 0;
        case Kind::Number:
            return number_;
        // A String field still counts as numeric when its text parses, as a quoted "12" does.
        case Kind::String: {
            double v = 0;
            if (ParseNumber(text_, v)) return v;
            break;
        }
        default:
            break;
    }
    throw OrvError(kErrTypeMismatch, std::string(kMismatch) + " (数値が必要です: " + text_ + ")");
}

int32_t Field::AsInt32() const {
    // Example: 2.5 gives 2 and 3.5 gives 4 under the default rounding mode; values outside int32
    // throw kErrOverflow instead of wrapping.
    const double v = std::nearbyint(AsDouble());  // halves to even, as the rest of the program
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw OrvError(kErrOverflow, "オーバーフローしました。 (" + text_ + ")");
    return static_cast<int32_t>(v);
}

int16_t Field::AsInt16() const {
    // The range is checked twice, first for int32 inside AsInt32 and then for int16, and both
    // checks throw kErrOverflow.
    const int32_t v = AsInt32();
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
        throw OrvError(kErrOverflow, "オーバーフローしました。 (" + text_ + ")");
    return static_cast<int16_t>(v);
}

bool Field::AsBool() const {
    switch (kind_) {
        case Kind::Empty:
            return false;
        case Kind::Bool:
            return bool_;
        case Kind::Number:
            return number_ != 0;
        // Only the words TRUE and FALSE, in any case and with surrounding blanks, convert; any
        // other string is a mismatch.
        case Kind::String: {
            std::string up = Trim(text_);
            for (char& c : up)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (up == "TRUE") return true;
            if (up == "FALSE") return false;
            break;
        }
        default:
            break;
    }
    throw OrvError(kErrTypeMismatch, std::string(kMismatch) + " (真偽値が必要です: " + text_ + ")");
}

TimeOfDay Field::AsTime() const {
    switch (kind_) {
        case Kind::Empty:
            return {};
        case Kind::Time:
            return time_;
        case Kind::Date:
            // A date-time gives only its time of day.
            return {date_.hour * 3600 + date_.minute * 60 + date_.second};
        default:
            break;
    }
    throw OrvError(kErrTypeMismatch, std::string(kMismatch) + " (時刻が必要です: " + text_ + ")");
}

DateTime Field::AsDate() const {
    if (kind_ == Kind::Date) return date_;
    if (kind_ == Kind::Time)
        return DateTime{
            // A Time becomes that time on the fixed date 1899-12-30.
            1899, 12, 30, time_.seconds / 3600, time_.seconds % 3600 / 60, time_.seconds % 60};
    throw OrvError(kErrTypeMismatch, std::string(kMismatch) + " (日付が必要です: " + text_ + ")");
}

Variant Field::AsVariant() const {
    switch (kind_) {
        case Kind::Empty:
            return Empty{};
        case Kind::String:
            return text_;
        case Kind::Number:
            return number_;
        case Kind::Bool:
            return bool_;
        case Kind::Time:
            return time_;
        case Kind::Date:
            return date_;
    }
    // Reached only for a kind_ outside the enumerators.
    return Empty{};
}

// ---- RecordReader ----

RecordReader::RecordReader(std::string utf8Text) : text_(std::move(utf8Text)) {}

RecordReader RecordReader::OpenFile(const std::string& path) {
    return RecordReader(Cp932ToUtf8(ReadWholeFile(path)));
}

// Line ends are skipped as well as blanks, so empty lines between records vanish.
void RecordReader::SkipBlanks() {
    while (pos_ < text_.size() && (IsBlank(text_[pos_]) || IsLineEnd(text_[pos_])))
        ++pos_;
}

// Example: after "a","b" and CR LF the position follows the LF, so the reader is between records;
// right after the comma it is not.
bool RecordReader::BetweenRecords() const {
    return !afterComma_ && (pos_ == 0 || pos_ >= text_.size() || IsLineEnd(text_[pos_ - 1]));
}

bool RecordReader::AtEnd() {
    if (afterComma_) return false;  // an empty field is still due
    // Skipping moves pos_, so calling AtEnd before Next also drops leading blank lines.
    SkipBlanks();
    return pos_ >= text_.size();
}

Field RecordReader::Next() {
    // After a comma only blanks are skipped, not line ends: for "k", then CR LF, the key comes
    // first, then an empty field that also consumes the CR LF, so the next record starts clean.
    if (afterComma_) {
        afterComma_ = false;
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ >= text_.size()) return Field{};
        if (IsLineEnd(text_[pos_])) {
            if (text_[pos_] == '\r') ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            return Field{};
        }
    }
    SkipBlanks();
    if (pos_ >= text_.size())
        throw OrvError(kErrInputPastEnd, "ファイルの終わりを超えて読もうとしました。");
    Field f;
    const char c = text_[pos_];
    // Quoted text has no escape: the next quote closes the string, even past a line end.
    if (c == '"') {
        const size_t close = text_.find('"', pos_ + 1);
        if (close == std::string::npos)
            throw OrvError(kErrInputPastEnd, "引用符が閉じられないままファイルが終わりました。");
        f = Field::MakeString(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        // Anything between the closing quote and the delimiter is not part of the field.
        while (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_]))
            ++pos_;
    } else if (c == '#') {
        const size_t close = text_.find('#', pos_ + 1);
        if (close == std::string::npos) throw OrvError(kErrBadRecord, "#が閉じられていません。");
        // A # field must close before the end of the text, so its inner text cannot hold a #.
        f = Field::MakeHash(std::string_view(text_).substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        while (pos_ < text_.size() && text_[pos_] != ',' && !IsLineEnd(text_[pos_]))
            ++pos_;
    } else {
        size_t end = pos_;
        // An unquoted field runs to the comma or line end, and MakeUnquoted trims it.
        while (end < text_.size() && text_[end] != ',' && !IsLineEnd(text_[end]))
            ++end;
        f = Field::MakeUnquoted(text_.substr(pos_, end - pos_));
        pos_ = end;
    }
    // Consume the delimiter: a comma, or one line end (CR LF counts as one).
    if (pos_ < text_.size()) {
        // A comma sets afterComma_ so the next call can yield an empty field; a line end leaves it
        // false.
        if (text_[pos_] == ',') {
            ++pos_;
            afterComma_ = true;
        } else if (text_[pos_] == '\r') {
            ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        } else if (text_[pos_] == '\n') {
            ++pos_;
        }
    }
    return f;
}

// Reads exactly two fields: a lone key on the last line makes the second Next throw
// kErrInputPastEnd, and a quoted key loses its quotes through AsString.
bool RecordReader::ReadPair(std::string& key, Field& value) {
    if (AtEnd()) return false;
    key = Next().AsString();
    value = Next();
    return true;
}

// ---- RecordWriter ----

void RecordWriter::Write(const std::string& key, const Variant& value) {
    // The key is formatted as a string, so it is quoted, and a key holding a quote throws before
    // anything is appended.
    text_ += FormatField(key);
    text_ += ',';
    text_ += FormatField(value);
    text_ += "\r\n";
}

void RecordWriter::WriteFields(std::initializer_list<Variant> fields) {
    bool first = true;
    for (const auto& f : fields) {
        // Commas go only between fields, so an empty list writes just CR LF.
        if (!first) text_ += ',';
        text_ += FormatField(f);
        first = false;
    }
    text_ += "\r\n";
}

void RecordWriter::Commit(const std::string& path) const {
    WriteFileAtomically(path, Utf8ToCp932(text_));
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the target in one step; mkstemp fills in the six X.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) ThrowErrno(path);
    // Saves errno across close and unlink, which may change it, so ThrowErrno reports the failed
    // write or fsync.
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = err;
        ThrowErrno(what);
    };
    // umask can only be read by setting it, so it is set and then put back; fchmod then widens
    // mkstemp's 0600 to the permissions a normally created file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is retried, and a short write continues from done.
            if (errno == EINTR) continue;
            fail(path);
        }
        done += static_cast<size_t>(n);
    }
    // fsync comes before the rename, so the target name never points at data that has not reached
    // the disk.
    if (::fsync(fd) != 0) fail(path);
    // A failed close cannot go through fail, which would close fd a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        ThrowErrno(path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        ThrowErrno(path);
    }
}

std::string ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno(path);
    struct stat st {};
    // Opening a directory read-only succeeds, so a directory is refused here with EISDIR instead
    // of failing later in read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        ThrowErrno(path);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        // Reads in 64 KiB chunks until read returns 0; EINTR is retried, and any other error
        // closes fd and throws with errno kept.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            ThrowErrno(path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace orv
