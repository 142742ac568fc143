/*
 * Parses the two data-file layouts into CDataOrvBase's header fields and a grid. FieldCursor
 * splits the input into fields ended by commas or line ends, handles quoted and #-marked fields,
 * and converts CP932 bytes to UTF-8. CDataOrv2 reads the .ovd header as key/value records up to
 * "[測定データ]", while CDataOrv1 reads the .csv header by fixed positions, and both derive XPoint and
 * YPoint from range and pitch. CDataOrvBase::ReadData then takes one value per line from field
 * ValueField() and picks the times out of the footer. Refusals leave their text in gReadErrorText
 * and return false; damaged input throws OrvError.
 */
#include "CDataOrv.h"

#include <cmath>
#include <limits>

#include "CChartData.h"
#include "CDataFile.h"
#include "Cp932.h"
#include "DataFileIo.h"
#include "Error.h"
#include "NumberText.h"

namespace orv::chart {

namespace {

const char* kExcelFile = "Excel指示計測で作成したﾌｧｲﾙは利用できません。";
const char* kUnknownFormat = "このﾌｧｲﾙは読み込みできない形式です。";
const char* kBadFormat = "不正な形式です。";
const char* kNot3D = "3次元ｸﾞﾗﾌ化できないﾃﾞｰﾀです。";
const char* kRangeNotNumber = "測定範囲が数値ではありません。";
const char* kPitchNotNumber = "測定ﾋﾟｯﾁが数値ではありません。";
const char* kPitchZero = "測定ﾋﾟｯﾁが0です。";
const char* kNoGrid = "測定範囲と測定ﾋﾟｯﾁから測定点数を求められません。";

// No header field of these files is anywhere near this long; a longer one is
// a damaged or foreign file, refused before it costs memory.
constexpr size_t kMaxField = 1 << 16;

// One field as the files' writers left it.
struct RawField {
    // Hash fields, written between # marks, are never taken as numbers by IsNumeric.
    enum Kind { Plain, Quoted, Hash } kind = Plain;
    std::string text;  // UTF-8, without quotes or # marks; plain fields trimmed
};

// Only spaces and tabs are trimmed.
std::string Trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return std::string(s.substr(b, e - b));
}

// Fields separated by commas or line ends, as the programs that wrote these
// files read them back: a quoted field may span lines, a line without
// fields is one empty field, and whole lines can be skipped in between.
class FieldCursor {
  public:
    explicit FieldCursor(FileSource& in) : in_(in) {}

    bool AtEnd() { return in_.Peek() < 0; }
    // Before a record of the .ovd file: blank lines and blanks are no record
    // (as the measurement program reads them too).
    bool AtEndSkippingBlankLines() {
        // Line ends count as blanks here, so any number of empty lines between records is skipped.
        for (int c = in_.Peek(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = in_.Peek())
            in_.Advance();
        return in_.Peek() < 0;
    }

    RawField Next() {
        int c = in_.Peek();
        while (c == ' ' || c == '\t') {
            in_.Advance();
            c = in_.Peek();
        }
        // A field asked for at the end of input is an error, not an empty field.
        if (c < 0) throw OrvError(kErrInputPastEnd, "ファイルの終わりを超えて読もうとしました。");
        RawField f;
        std::string raw;
        if (c == '"' || c == '#') {
            f.kind = c == '"' ? RawField::Quoted : RawField::Hash;
            in_.Advance();
            int d;
            // A quoted or hashed field runs to the same mark again, across line ends; an unclosed
            // one throws.
            while ((d = in_.Peek()) >= 0 && d != c) {
                Take(raw, d);
            }
            if (d < 0)
                throw OrvError(kErrInputPastEnd, "ファイルの終わりを超えて読もうとしました。");
            in_.Advance();
            // Whatever stands between the closing mark and the delimiter is dropped.
            for (d = in_.Peek(); d >= 0 && d != ',' && d != '\r' && d != '\n'; d = in_.Peek())
                in_.Advance();
            f.text = ToUtf8(raw);
        } else {
            int d;
            // A plain field stops at a comma or line end, leaving the delimiter for the code
            // below.
            while ((d = in_.Peek()) >= 0 && d != ',' && d != '\r' && d != '\n')
                Take(raw, d);
            f.text = Trimmed(ToUtf8(raw));
        }
        // The delimiter is consumed: a comma, or one CR, LF or CR LF. An empty line yields a
        // single empty field, since the loop above stops at once.
        const int d = in_.Peek();
        atComma_ = d == ',';
        if (atComma_) {
            in_.Advance();
        } else {
            EndLine();
        }
        return f;
    }

    // Whether the last field ended at a comma (more of its line follows).
    bool EndedAtComma() const { return atComma_; }

    // The rest of the current line, line end included.
    void SkipLine() {
        std::string_view rest;
        if (!in_.ReadLine(rest))
            throw OrvError(kErrInputPastEnd, "ファイルの終わりを超えて読もうとしました。");
    }

  private:
    void Take(std::string& raw, int d) {
        // At most kMaxField (65536) bytes per field; the next byte throws.
        if (raw.size() >= kMaxField)
            throw OrvError(kErrBadRecord, "ヘッダの項目が長すぎます(" + std::to_string(kMaxField) +
                                              " バイト超)。");
        raw += static_cast<char>(d);
        in_.Advance();
    }
    void EndLine() {
        const int c = in_.Peek();
        if (c == '\r') {
            in_.Advance();
            if (in_.Peek() == '\n') in_.Advance();
        } else if (c == '\n') {
            in_.Advance();
        }
    }
    static std::string ToUtf8(const std::string& raw) {
        // Pure ASCII is returned as it is; any byte of 0x80 or above sends the whole field through
        // the CP932 conversion.
        for (unsigned char ch : raw)
            if (ch >= 0x80) return Cp932ToUtf8(raw);
        return raw;
    }
    FileSource& in_;
    bool atComma_ = false;
};

bool IsNumeric(const RawField& f, double& out) {
    return f.kind != RawField::Hash && ParseNumberText(f.text, out);
}

bool IsDate(const RawField& f, DateTime& out) {
    return ParseDateText(f.text, out);
}

// range / pitch + 1 to the nearest whole number, halves to even.
int32_t PointsOf(double range, double pitch) {
    // A zero pitch throws: as an overflow when the range is zero too (0/0), otherwise as a
    // division by zero.
    if (pitch == 0) {
        if (range == 0) throw OrvError(kErrOverflow, "オーバーフローしました。");
        throw OrvError(11, "0 で除算しました。");
    }
    // Range 10, pitch 0.5 gives 21; range 5, pitch 2 gives 3.5, rounded to 4; range 3, pitch 2
    // gives 2.5, rounded to 2.
    const double p = std::nearbyint(range / pitch + 1);
    // Written as a negated test so that NaN is refused too.
    if (!(p >= std::numeric_limits<int32_t>::min() && p <= std::numeric_limits<int32_t>::max()))
        throw OrvError(kErrOverflow, "オーバーフローしました。");
    return static_cast<int32_t>(p);
}

bool Refuse(const char* text) {
    gReadErrorText = text;
    return false;
}

// Reads up to maxDigits digits from i and advances i past them; -1 when there is none.
int DigitsAt(std::string_view s, size_t& i, size_t maxDigits) {
    int v = 0;
    size_t n = 0;
    while (i < s.size() && n < maxDigits && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        ++i, ++n;
    }
    return n == 0 ? -1 : v;
}

}  // namespace

bool LeadingNumber(std::string_view text, double& out) {
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    text = text.substr(b);
    // The longest prefix that reads as a number; numbers are short.
    const size_t limit = std::min<size_t>(text.size(), 64);
    for (size_t n = limit; n > 0; --n)
        if (ParseNumberText(text.substr(0, n), out)) return true;
    return false;
}

double LeadingNumber(std::string_view text) {
    double v = 0;
    // 0 when no prefix reads as a number.
    return LeadingNumber(text, v) ? v : 0;
}

double ReadLineValue(std::string_view line, int n) {
    size_t pos = 0;
    // n is 1-based: the value starts after the (n-1)th comma, and a line with fewer commas gives
    // 0.
    for (int k = 1; k < n; ++k) {
        const size_t c = line.find(',', pos);
        if (c == std::string_view::npos) return 0;
        pos = c + 1;
    }
    if (n > 1 && pos >= line.size()) return 0;
    double v = 0;
    // The text from that field to the line's end goes to ParseNumberText; text it refuses gives 0.
    return ParseNumberText(line.substr(pos), v) ? v : 0;
}

bool ParseDateText(std::string_view s, DateTime& out) {
    std::string t = Trimmed(s);
    std::string_view v(t);
    size_t i = 0;
    const int y = DigitsAt(v, i, 4);
    // The year needs three or four digits and at least 100, and its separator, '-' or '/', must
    // follow the month as well.
    if (y < 100 || i >= v.size() || (v[i] != '-' && v[i] != '/')) return false;
    const char sep = v[i++];
    const int mo = DigitsAt(v, i, 2);
    if (mo < 1 || mo > 12 || i >= v.size() || v[i] != sep) return false;
    ++i;
    const int d = DigitsAt(v, i, 2);
    // February allows 29 here; the leap-year test below refuses it unless the year divides by 4
    // but not by 100, or by 400.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d < 1 || d > kDays[mo - 1]) return false;
    if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    int h = 0, mi = 0, se = 0;
    // An optional time follows after one or more spaces: hours and minutes, seconds only after a
    // second colon, and nothing after them.
    if (i < v.size()) {
        if (v[i] != ' ') return false;
        while (i < v.size() && v[i] == ' ')
            ++i;
        h = DigitsAt(v, i, 2);
        if (h < 0 || h > 23 || i >= v.size() || v[i] != ':') return false;
        ++i;
        mi = DigitsAt(v, i, 2);
        if (mi < 0 || mi > 59) return false;
        if (i < v.size() && v[i] == ':') {
            ++i;
            se = DigitsAt(v, i, 2);
            if (se < 0 || se > 59) return false;
        }
        if (i != v.size()) return false;
    }
    out = DateTime{y, mo, d, h, mi, se};
    return true;
}

void CDataOrvBase::Reset() {
    AxesCount = 0;
    ConfigFileName.clear();
    Comment.clear();
    MeasureDate = DateTime{};
    XRange = XPitch = YRange = YPitch = 0;
    XPoint = YPoint = 0;
    XUnit.clear();
    YUnit.clear();
    MeterName.clear();
    HoleValue = 1E+308;
    StartTime = FinTime = MeasureTime = TimeOfDay{};
}

std::string CDataOrvBase::GetHeaderAsString(FileSource& in) {
    std::string out;
    try {
        FieldCursor f(in);
        // Each record is a key field and a value field; the listing stops after the data marker,
        // and any parse error gives an empty result.
        while (!f.AtEndSkippingBlankLines()) {
            const RawField key = f.Next();
            const RawField value = f.Next();
            out += key.text;
            out += '\t';
            out += value.text;
            out += '\n';
            if (key.text == "[測定データ]") break;
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

bool CDataOrvBase::ReadData(FileSource& in, GridSink& sink) {
    LinesRead = 0;
    // The header is read again, which also leaves the input at the first data line.
    if (!ReadHeader(in)) return false;
    const int field = ValueField();
    std::string_view line;
    for (int32_t y = 0; y < YPoint; ++y) {
        for (int32_t x = 0; x < XPoint; ++x) {
            // Each grid point is one line; a missing or empty line ends the read with false, and
            // LinesRead tells how far it got, which CChartData uses for one-axis files.
            if (!in.ReadLine(line) || line.empty()) return false;
            sink.Put(y, x, ReadLineValue(line, field));
            ++LinesRead;
        }
    }
    // A nonempty line right after the grid means more data than the header promised.
    if (in.ReadLine(line) && !line.empty()) return false;
    const char* const* keys = FooterKeys();
    TimeOfDay* targets[3] = {&StartTime, &FinTime, &MeasureTime};
    // The footer only reports times: a damaged one costs those times, not the grid.
    try {
        FieldCursor f(in);
        while (!f.AtEndSkippingBlankLines()) {
            const RawField key = f.Next();
            const RawField value = f.Next();
            // A footer time that does not parse is reset to an empty TimeOfDay; other keys are
            // passed over.
            for (int k = 0; k < 3; ++k)
                if (key.text == keys[k] && !ParseHms(value.text, *targets[k]))
                    *targets[k] = TimeOfDay{};
        }
    } catch (const OrvError&) {
    }
    return true;
}

// ---------------------------------------------------------------- .ovd

bool CDataOrv2::ReadHeader(FileSource& in) {
    Reset();
    FieldCursor f(in);
    // The first range, pitch and unit records are X, the second Y; any further ones are counted
    // but unused.
    int ranges = 0, pitches = 0, units = 0;
    while (!f.AtEndSkippingBlankLines()) {
        const RawField key = f.Next();
        const RawField value = f.Next();
        const std::string& k = key.text;
        double num = 0;
        if (k == "[Version]") {
            // Only the version Orv2_Range is read on; Orv2_Excel gets its own message.
            if (value.text == "Orv2_Excel") return Refuse(kExcelFile);
            if (value.text != "Orv2_Range") return Refuse(kUnknownFormat);
        } else if (k == "測定日") {
            DateTime d;
            if (IsDate(value, d)) MeasureDate = d;
        } else if (k == "設定ファイル名") {
            ConfigFileName = value.text;
        } else if (k == "コメント") {
            Comment = value.text;
        } else if (k == "[軸情報]") {
            if (!IsNumeric(value, num)) return Refuse(kBadFormat);
            // The count is rounded first, so 2.0 counts as 2; only 1 and 2 are accepted.
            const double n = std::nearbyint(num);
            if (n != 1 && n != 2) return Refuse(kNot3D);
            AxesCount = static_cast<int16_t>(n);
        } else if (k == "測定範囲") {
            if (!IsNumeric(value, num)) return Refuse(kRangeNotNumber);
            if (ranges == 0) XRange = num;
            if (ranges == 1) YRange = num;
            ++ranges;
        } else if (k == "測定ピッチ") {
            if (!IsNumeric(value, num)) return Refuse(kPitchNotNumber);
            // A zero pitch is refused here, before PointsOf would throw on it.
            if (num == 0) return Refuse(kPitchZero);
            if (pitches == 0) XPitch = num;
            if (pitches == 1) YPitch = num;
            ++pitches;
        } else if (k == "単位") {
            if (units == 0) XUnit = value.text;
            if (units == 1) YUnit = value.text;
            ++units;
        } else if (k == "[計測器情報]") {
            MeterName = value.text;
        } else if (k == "欠損値") {
            // A missing-value record that is not a number keeps the value Reset gave.
            if (IsNumeric(value, num)) HoleValue = num;
        } else if (k == "[測定データ]") {
            f.SkipLine();  // the column headings
            break;
        }
    }
    // Without the axis count nothing tells where the value stands in a line.
    if (AxesCount == 0) return Refuse(kBadFormat);
    XPoint = PointsOf(XRange, XPitch);
    if (AxesCount == 1) {
        // One axis: Y is made up as a tenth of the X range, with pitch equal to range and 2
        // points, the same grid CDataOrv1 derives.
        YRange = YPitch = XRange * 0.1;
        YPoint = 2;
    } else {
        YPoint = PointsOf(YRange, YPitch);
    }
    // A negative ratio can round to 0 or less, e.g. range -10 with pitch 1 gives -9 points, which
    // is refused.
    if (XPoint < 1 || YPoint < 1) return Refuse(kNoGrid);
    return true;
}

const char* const* CDataOrv2::FooterKeys() const {
    static const char* const keys[3] = {"測定開始時刻", "測定終了時刻", "測定時間"};
    return keys;
}

// ---------------------------------------------------------------- .csv

bool CDataOrv1::ReadHeader(FileSource& in) {
    Reset();
    FieldCursor f(in);
    // Each fixed record is a key and a value; only the value is kept.
    auto record = [&](RawField& second) {
        f.Next();
        second = f.Next();
    };
    RawField v;
    // Record 1 holds the date, kept only when it parses; record 2 is read and dropped, record 3 is
    // the comment.
    record(v);
    DateTime d;
    if (IsDate(v, d)) MeasureDate = d;
    record(v);
    record(v);
    Comment = v.text;
    f.SkipLine();
    f.SkipLine();
    record(v);
    // Range and pitch take the number at the start of the value, 0 when there is none; PointsOf
    // then throws on a zero pitch.
    XRange = LeadingNumber(v.text);
    record(v);
    XPitch = LeadingNumber(v.text);
    f.SkipLine();
    record(v);
    // An empty Y range marks a one-axis file, with Y a tenth of the X range.
    if (v.text.empty()) {
        YRange = XRange * 0.1;
        AxesCount = 1;
    } else {
        YRange = LeadingNumber(v.text);
        AxesCount = 2;
    }
    record(v);
    // An empty Y pitch equals the Y range, so PointsOf gives range / range + 1 = 2 points; X range
    // 100 gives Y range 10 and pitch 10.
    YPitch = v.text.empty() ? YRange : LeadingNumber(v.text);
    // Blanks around the word count for nothing, inside quotes too.
    const RawField z = f.Next();
    if (Trimmed(z.text) != "Z軸") return Refuse(kUnknownFormat);
    // The four lines after the "Z軸" line are skipped so the data lines follow.
    for (int i = 0; i < 4; ++i)
        f.SkipLine();
    XPoint = PointsOf(XRange, XPitch);
    YPoint = PointsOf(YRange, YPitch);
    if (XPoint < 1 || YPoint < 1) return Refuse(kNoGrid);
    return true;
}

std::string CDataOrv1::GetHeaderAsString(FileSource& in) {
    std::string out;
    try {
        FieldCursor f(in);
        // The layout's header is a few lines; the "Z軸" line stands at line 11.
        for (int line = 0; line < 64 && !f.AtEnd(); ++line) {
            const RawField key = f.Next();
            std::string value;
            std::string_view rest;
            // A key that ended at a comma takes the raw rest of its line as value: converted from
            // CP932 when it holds a byte of 0x80 or above, trimmed, and stripped of one enclosing
            // pair of quotes.
            if (f.EndedAtComma() && in.ReadLine(rest) && !rest.empty()) {
                std::string raw(rest);
                for (unsigned char ch : raw)
                    if (ch >= 0x80) {
                        raw = Cp932ToUtf8(raw);
                        break;
                    }
                value = Trimmed(raw);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
            }
            out += key.text;
            out += '\t';
            out += value;
            out += '\n';
            // The listing ends at the "Z軸" line; not reaching it within 64 lines, or any parse
            // error, gives an empty result.
            if (Trimmed(key.text) == "Z軸") return out;
        }
    } catch (const std::exception&) {
    }
    return {};
}

const char* const* CDataOrv1::FooterKeys() const {
    // The .csv footer keys carry a trailing colon, unlike the .ovd ones.
    static const char* const keys[3] = {"測定開始時刻:", "測定終了時刻:", "測定時間:"};
    return keys;
}

}  // namespace orv::chart
