#include "CDataFile.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "CDataFilter.h"
#include "Cp932.h"
#include "DataFileIo.h"
#include "Error.h"
#include "NumberText.h"
#include "OsServices.h"
#include "Record.h"

namespace orv {

namespace {

// Texts the operator sees for files that do not have the expected form.
const char* kExcelFile = "Excel指示計測で作成したﾌｧｲﾙは利用できません。";
const char* kUnknownFormat = "このﾌｧｲﾙは読み込みできない形式です。";
const char* kBadFormat = "不正な形式です。";
const char* kNot3D = "3次元ｸﾞﾗﾌ化できないﾃﾞｰﾀです。";
const char* kRangeNotNumber = "測定範囲が数値ではありません。";
const char* kPitchNotNumber = "測定ﾋﾟｯﾁが数値ではありません。";
const char* kPitchZero = "測定ﾋﾟｯﾁが0です。";
const char* kNoGrid = "測定範囲と測定ﾋﾟｯﾁから測定点数を求められません。";
const char* kShortGrid = "データ行の数がヘッダの測定点数より少なくなっています。";
const char* kLongGrid = "データ行の数がヘッダの測定点数より多くなっています。";
const char* kNotFound = "変換元ファイルがみつかりません: ";
const char* kNotOvd = "変換元ファイルの拡張子が.OVD以外です";
const char* kOneAxis = "1軸の計測データは軸反転できません。";
const char* kSameAsSource = "変換先ファイル名が変換元ファイル名と同じです。";
const char* kWorkIsSource = "作業ファイル名が変換元ファイル名と同じです。";
const char* kManyValues = "1点に複数の値を持つ計測データは並べ替えできません。";

constexpr int32_t kErrDivisionByZero = 11;
// Bytes of data lines handed to the file at a time: the block is still in
// the cache when the kernel copies it (see kReadChunk).
constexpr size_t kWriteBlock = size_t{1} << 18;
constexpr int32_t kErrFileEnd = kErrInputPastEnd;

// A failure with one of the fixed texts above, shown as it is.
struct FixedText : std::exception {
    explicit FixedText(std::string t) : text(std::move(t)) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

bool HasHighByte(std::string_view s) {
    // Eight bytes at a time: data lines are long and almost always ASCII.
    const char* p = s.data();
    size_t n = s.size();
    uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        any |= w;
    }
    for (; n > 0; ++p, --n)
        any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080ULL) != 0;
}

// Header fields are few: convert each on its own.
std::string ToUtf8(std::string_view raw) {
    return HasHighByte(raw) ? Cp932ToUtf8(raw) : std::string(raw);
}

// Fields of the record syntax read from the stream as RecordReader reads
// them from memory: a quoted field may span lines, and a value left empty
// after its comma ends at the line end. Commas, quotes and line ends never
// occur inside a Shift_JIS character, so the raw bytes can be scanned.
class FieldStream {
  public:
    explicit FieldStream(FileSource& in) : in_(in) {}

    bool AtEnd() {
        if (afterComma_) return false;  // an empty field is still due
        SkipBlanks(true);
        return in_.Peek() < 0;
    }

    Field Next() {
        if (afterComma_) {
            afterComma_ = false;
            SkipBlanks(false);
            const int c = in_.Peek();
            if (c < 0) return Field{};
            if (c == '\r' || c == '\n') {
                ConsumeLineEnd();
                return Field{};
            }
        }
        SkipBlanks(true);
        const int c = in_.Peek();
        if (c < 0) throw OrvError(kErrFileEnd, "ファイルの終わりを超えて読もうとしました。");
        std::string raw;
        Field f;
        if (c == '"' || c == '#') {
            in_.Advance();
            int d;
            while ((d = in_.Peek()) >= 0 && d != c) {
                raw += static_cast<char>(d);
                in_.Advance();
            }
            if (d < 0) {
                if (c == '"')
                    throw OrvError(kErrFileEnd, "引用符が閉じられないままファイルが終わりました。");
                throw OrvError(kErrBadRecord, "#が閉じられていません。");
            }
            in_.Advance();
            // Anything between the closing mark and the delimiter is not part of the field.
            for (d = in_.Peek(); d >= 0 && d != ',' && d != '\r' && d != '\n'; d = in_.Peek())
                in_.Advance();
            f = c == '"' ? Field::MakeString(ToUtf8(raw)) : Field::MakeHash(ToUtf8(raw));
        } else {
            int d;
            while ((d = in_.Peek()) >= 0 && d != ',' && d != '\r' && d != '\n') {
                raw += static_cast<char>(d);
                in_.Advance();
            }
            f = Field::MakeUnquoted(ToUtf8(raw));
        }
        if (in_.Peek() == ',') {
            in_.Advance();
            afterComma_ = true;
        } else {
            ConsumeLineEnd();
        }
        return f;
    }

  private:
    void SkipBlanks(bool lineEndsToo) {
        for (int c = in_.Peek(); c == ' ' || c == '\t' || (lineEndsToo && (c == '\r' || c == '\n'));
             c = in_.Peek())
            in_.Advance();
    }
    void ConsumeLineEnd() {
        const int c = in_.Peek();
        if (c == '\n') {
            in_.Advance();
        } else if (c == '\r') {
            in_.Advance();
            if (in_.Peek() == '\n') in_.Advance();
        }
    }
    FileSource& in_;
    bool afterComma_ = false;
};

bool FieldNumber(const Field& f, double& out) {
    if (f.kind() == Field::Kind::Number) {
        out = f.AsDouble();
        return true;
    }
    if (f.kind() == Field::Kind::String) return ParseNumberText(f.text(), out);
    return false;
}

// Points along one axis: range / pitch + 1 to the nearest whole number,
// halves to even (the default rounding mode).
int32_t PointsOf(double range, double pitch) {
    if (pitch == 0) {
        if (range == 0) throw OrvError(kErrOverflow, "オーバーフローしました。");
        throw OrvError(kErrDivisionByZero, "0 で除算しました。");
    }
    const double p = std::nearbyint(range / pitch + 1);
    if (!(p >= std::numeric_limits<int32_t>::min() && p <= std::numeric_limits<int32_t>::max()))
        throw OrvError(kErrOverflow, "オーバーフローしました。");
    return static_cast<int32_t>(p);
}

// The value of a data line: the text after the n-th comma when it is one
// number, else 0. One pass, eight bytes at a time, also tells whether the
// line holds bytes beyond ASCII (which must then be valid Shift_JIS).
double LineValue(std::string_view line, int n, bool& highBytes) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL,
                       kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const char* p = line.data();
    const size_t len = line.size();
    size_t start = n == 0 ? 0 : std::string_view::npos;
    int need = n;
    uint64_t any = 0;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            any |= w;
            if (need == 0) continue;
            // Exactly the bytes equal to ',' get their high bit.
            const uint64_t t = w ^ (kOnes * ',');
            uint64_t commas = ~(((t & kLow7) + kLow7) | t) & kHigh;
            // One bit per comma byte: summed into the top byte by one multiplication.
            const int c = static_cast<int>(((commas >> 7) * kOnes) >> 56);
            if (c < need) {
                need -= c;
                continue;
            }
            for (int k = 1; k < need; ++k)
                commas &= commas - 1;
            start = i + static_cast<size_t>(std::countr_zero(commas)) / 8 + 1;
            need = 0;
        }
    }
    for (; i < len; ++i) {
        any |= static_cast<unsigned char>(p[i]);
        if (need > 0 && p[i] == ',' && --need == 0) start = i + 1;
    }
    highBytes = (any & kHigh) != 0;
    if (start == std::string_view::npos) return 0;
    double v = 0;
    return ParseNumberText(line.substr(start), v) ? v : 0;
}

// The common data line read in place, in one scan that finds its value and
// its end together: n fields of plain ASCII, each ended by a comma, then
// an optional '-' and digits with or without a point (up to 19 in all,
// making a whole number up to 2^53: zeros before the first significant
// digit, as in "0.0123456789012345", cost nothing), then CR LF, LF or a
// lone CR, all inside [b, end) (bytes up to end + 8 may be loaded).
// Returns the bytes the line takes with its end and sets out to what
// LineValue gives for it; 0 for any other line, which then takes the
// general path.
inline size_t PlainLine(const char* b, const char* end, int n, double& out) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    if constexpr (std::endian::native != std::endian::little) return 0;
    const char* p = b;
    for (int k = 0; k < n; ++k) {
        for (;;) {
            if (p >= end) return 0;
            uint64_t w;
            std::memcpy(&w, p, 8);
            // The lowest flagged byte is the first below 0x2D (a comma, a
            // line end, or a blank, quote or sign the general path must see)
            // or from 0x80 up (Shift_JIS, left to the general path too).
            const uint64_t stop = (((w - kOnes * 0x2D) & ~w) | w) & kHigh;
            if (!stop) {
                p += 8;
                continue;
            }
            p += std::countr_zero(stop) / 8;
            if (p >= end || *p != ',') return 0;
            ++p;
            break;
        }
    }
    const bool neg = p < end && *p == '-';
    if (neg) ++p;
    const char* q = p;
    uint64_t m = 0;
    int digits = 0, scale = 0;
    if (number_text::DigitRun<true>(q, end, m, digits) < 0) return 0;
    if (q < end && *q == '.') {
        ++q;
        scale = number_text::DigitRun<true>(q, end, m, digits);
        if (scale < 0) return 0;
    }
    // Beyond 2^53 m is no longer exact.
    if (digits == 0 || m > (uint64_t{1} << 53) || q >= end) return 0;
    size_t used = static_cast<size_t>(q - b) + 1;
    if (*q == '\r') {
        if (q + 1 >= end) return 0;  // an LF may still follow
        if (q[1] == '\n') ++used;
    } else if (*q != '\n') {
        return 0;
    }
    // As ParseNumberText reads such a decimal: an exact whole number divided
    // by an exact power of ten, one correctly rounded division.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    const double v = static_cast<double>(m) / kPow10[scale];
    out = neg ? -v : v;
    return used;
}

void AppendRecord(std::string& out, const std::string& key, const Variant& value) {
    std::string line = FormatField(key);
    line += ',';
    line += FormatField(value);
    out += Utf8ToCp932(line);
    out += "\r\n";
}

std::string ColumnName(const char* letter, const std::string& unit) {
    return FormatField(std::string(letter) + "軸(" + unit + ")");
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool HasOvdExtension(const std::string& name) {
    if (name.size() < 4) return false;
    return EqualNoCase(name.substr(name.size() - 4), ".OVD");
}

std::string Stamp(const DateTime& d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    return b;
}

}  // namespace

std::string FormatHms(const TimeOfDay& t) {
    const int s = ((t.seconds % 86400) + 86400) % 86400;
    return std::to_string(s / 3600) + ":" + std::to_string(s % 3600 / 60) + ":" +
           std::to_string(s % 60);
}

bool ParseHms(const std::string& text, TimeOfDay& out) {
    int parts[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    for (;;) {
        if (n == 3) return false;
        size_t digits = 0;
        int v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            v = v * 10 + (text[i] - '0');
            ++i, ++digits;
        }
        if (digits == 0) return false;
        parts[n++] = v;
        if (i < text.size() && text[i] == ':') {
            ++i;
            continue;
        }
        break;
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i != text.size() || n < 2) return false;
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
    out.seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

void CDataFile::Reset() {
    configFileName_.clear();
    measureDate_ = DateTime{};
    comment_.clear();
    axesCount_ = 0;
    xRange_ = xPitch_ = yRange_ = yPitch_ = 0;
    xUnit_.clear();
    yUnit_.clear();
    xPoint_ = yPoint_ = 0;
    meterName_.clear();
    holeValue_ = kDefaultHoleValue;
    dataCount_ = 1;
    startTime_ = finTime_ = measureTime_ = TimeOfDay{};
}

void CDataFile::Load(const std::string& fileName, const Cells* cells) {
    Reset();
    FileSource in(fileName);
    FieldStream fields(in);
    int ranges = 0, pitches = 0, units = 0;
    while (!fields.AtEnd()) {
        const std::string key = fields.Next().AsString();
        const Field value = fields.Next();
        double num = 0;
        if (key == "[Version]") {
            const std::string v = value.AsString();
            if (v == "Orv2_Excel") throw FixedText(kExcelFile);
            if (v != "Orv2_Range") throw FixedText(kUnknownFormat);
        } else if (key == "測定日") {
            if (value.kind() == Field::Kind::Date) measureDate_ = value.AsDate();
        } else if (key == "設定ファイル名") {
            configFileName_ = value.AsString();
        } else if (key == "コメント") {
            comment_ = value.AsString();
        } else if (key == "[軸情報]") {
            if (!FieldNumber(value, num)) throw FixedText(kBadFormat);
            const double n = std::nearbyint(num);
            if (n != 1 && n != 2) throw FixedText(kNot3D);
            axesCount_ = static_cast<int16_t>(n);
        } else if (key == "測定範囲") {
            if (!FieldNumber(value, num)) throw FixedText(kRangeNotNumber);
            if (ranges == 0) xRange_ = num;
            if (ranges == 1) yRange_ = num;
            ++ranges;
        } else if (key == "測定ピッチ") {
            if (!FieldNumber(value, num)) throw FixedText(kPitchNotNumber);
            if (num == 0) throw FixedText(kPitchZero);
            if (pitches == 0) xPitch_ = num;
            if (pitches == 1) yPitch_ = num;
            ++pitches;
        } else if (key == "単位") {
            if (units == 0) xUnit_ = value.AsString();
            if (units == 1) yUnit_ = value.AsString();
            ++units;
        } else if (key == "[計測器情報]") {
            meterName_ = value.AsString();
        } else if (key == "欠損値") {
            holeValue_ = value.AsDouble();
        } else if (key == "[測定データ]") {
            if (FieldNumber(value, num) && num >= 1 && num < 1e9)
                dataCount_ = static_cast<int32_t>(std::nearbyint(num));
            std::string_view columns;
            if (!in.ReadLine(columns))
                throw OrvError(kErrFileEnd, "列見出しの行がないままファイルが終わりました。");
            if (HasHighByte(columns)) (void)Cp932ToUtf8(columns);
            break;
        }
    }
    // Without the axis count nothing tells how to read the lines.
    if (axesCount_ == 0) throw FixedText(kBadFormat);
    xPoint_ = PointsOf(xRange_, xPitch_);
    yPoint_ = axesCount_ == 2 ? PointsOf(yRange_, yPitch_) : 1;
    if (xPoint_ < 1 || yPoint_ < 1) throw FixedText(kNoGrid);
    if (!cells) return;

    // Every point is a line of at least one character and its line end: a
    // header that promises more than the file can hold fails here, before
    // anything is allocated for it.
    const uint64_t points = static_cast<uint64_t>(xPoint_) * static_cast<uint64_t>(yPoint_);
    // A two-axis grid may end early after whole rows where the caller allows
    // it (a scan stopped midway): it is then the rows it holds.
    const bool wholeRows = wholeRowsSuffice_ && axesCount_ == 2;
    int32_t rows = yPoint_;
    if (points * 2 > in.Remaining()) {
        const uint64_t fit = in.Remaining() / (2 * static_cast<uint64_t>(xPoint_));
        if (!wholeRows || fit < 1)
            throw OrvError(kErrFileEnd,
                           "データ行の途中でファイルが終わっています(ヘッダの測定点数 " +
                               std::to_string(points) + " 点)。");
        rows = static_cast<int32_t>(std::min<uint64_t>(fit, static_cast<uint64_t>(yPoint_)));
    }
    auto cutTo = [&](int32_t y) {
        yPoint_ = y;
        yRange_ = (y - 1) * yPitch_;
    };
    double* const values = (*cells)(rows, xPoint_);
    std::string_view line;
    uint64_t lineNo = 0;
    bool ended = false;
    for (int32_t y = 0; y < rows && !ended; ++y) {
        double* row = values + static_cast<size_t>(y) * static_cast<size_t>(xPoint_);
        for (int32_t x = 0; x < xPoint_; ++x) {
            ++lineNo;
            if (const size_t used = PlainLine(in.Cursor(), in.WindowEnd(), axesCount_, row[x])) {
                in.Consume(used);
                continue;
            }
            if (!in.ReadLine(line))
                throw OrvError(kErrFileEnd, "データ行の途中でファイルが終わっています(" +
                                                std::to_string(lineNo) + " 点目)。");
            if (line.empty()) {
                if (!wholeRows || x != 0 || y == 0) throw FixedText(kShortGrid);
                cutTo(y);
                ended = true;
                break;
            }
            bool highBytes = false;
            row[x] = LineValue(line, axesCount_, highBytes);
            if (highBytes) {
                std::string text, err;
                if (!TryCp932ToUtf8(line, text, err))
                    throw OrvError(kErrEncoding, "データ行(" + std::to_string(lineNo) +
                                                     " 点目)がShift_JISとして読めません: " + err);
            }
        }
    }
    if (!ended) {
        if (!in.ReadLine(line))
            throw OrvError(kErrFileEnd,
                           "データの終わりを示す空の行がないままファイルが終わりました。");
        if (!line.empty()) throw FixedText(rows < yPoint_ ? kShortGrid : kLongGrid);
        if (rows < yPoint_) cutTo(rows);
    }

    // The footer only reports times; a damaged one costs those times, not the grid.
    try {
        FieldStream footer(in);
        while (!footer.AtEnd()) {
            const std::string key = footer.Next().AsString();
            const Field value = footer.Next();
            TimeOfDay* target = key == "測定開始時刻"   ? &startTime_
                                : key == "測定終了時刻" ? &finTime_
                                : key == "測定時間"     ? &measureTime_
                                                        : nullptr;
            if (target && !ParseHms(value.AsString(), *target)) *target = TimeOfDay{};
        }
    } catch (const OrvError&) {
    }
}

bool CDataFile::ReadHeader(const std::string& fileName) {
    errMsg_.clear();
    try {
        Load(fileName, nullptr);
        return true;
    } catch (const FixedText& e) {
        errMsg_ = e.text;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "ReadHeader", e);
    }
    return false;
}

bool CDataFile::ReadData(const std::string& fileName, DataGrid& grid) {
    errMsg_.clear();
    try {
        const Cells cells = [&grid](int32_t rows, int32_t cols) {
            // A fresh block on huge pages: a grid of millions of points
            // otherwise costs a page fault per 4 KiB while it is cleared.
            const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
            std::vector<double> fresh;
            fresh.reserve(n);
            AdviseHugePages(fresh.data(), n * sizeof(double));
            fresh.resize(n);
            grid.values.swap(fresh);
            grid.rows = rows;
            grid.cols = cols;
            return grid.values.data();
        };
        Load(fileName, &cells);
        if (grid.rows != yPoint_) {  // whole rows only, where allowed
            grid.rows = yPoint_;
            grid.values.resize(static_cast<size_t>(yPoint_) * static_cast<size_t>(xPoint_));
        }
        return true;
    } catch (const FixedText& e) {
        errMsg_ = e.text;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "ReadData", e);
    }
    return false;
}

namespace {

// The texts of index x pitch along one axis. They repeat in every row (or
// column), so each is made once, unless the axis is too long for such a
// table to be worth its memory.
class Positions {
  public:
    Positions(int32_t n, double pitch) : pitch_(pitch) {
        if (n > (1 << 16)) return;
        // Fixed slots: each text is copied as a whole slot, its length apart.
        slots_.assign(static_cast<size_t>(n) * kMaxNumberText, '\0');
        lengths_.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            char* slot = slots_.data() + static_cast<size_t>(i) * kMaxNumberText;
            lengths_[static_cast<size_t>(i)] =
                static_cast<uint8_t>(WriteNumber(slot, i * pitch) - slot);
        }
    }
    // Writes up to kMaxNumberText bytes at p; returns the end of the text.
    char* Write(char* p, int32_t i) const {
        if (lengths_.empty()) return WriteNumber(p, i * pitch_);
        const size_t k = static_cast<size_t>(i);
        std::memcpy(p, slots_.data() + k * kMaxNumberText, kMaxNumberText);
        return p + lengths_[k];
    }

  private:
    double pitch_;
    std::vector<char> slots_;
    std::vector<uint8_t> lengths_;
};

// The value a reader takes from v's text: the same v wherever 15 digits
// read back as a double of the same 15 digits; at the ends of the range
// (subnormals, magnitudes whose rounding passes the largest double) the text
// reads back differently or not at all (then as 0).
inline double AsReadBack(double v) {
    const double a = std::fabs(v);
    if (a == 0 || (a >= 1e-307 && a <= 1e308)) return v;
    char buf[kMaxNumberText];
    double back = 0;
    return ParseNumberText(std::string_view(buf, static_cast<size_t>(WriteNumber(buf, v) - buf)),
                           back)
               ? back
               : 0;
}

}  // namespace

// order: bit 0 reverses X, bit 1 reverses Y (of the file being written).
// workName: the work file to write first (empty: a hidden one beside fileName).
// asReadBack: write each value as a reader of its own text would take it
// (so that one pass writes what writing, reading and writing again gives).
void CDataFile::WriteGrid(const std::string& fileName, const std::string& workName,
                          const double* values, int order, bool exchange, bool asReadBack) {
    const bool two = axesCount_ == 2;
    FileSink out;
    if (fileName.empty()) throw OrvError(kErrFileNotFound, "ファイル名がありません。");
    if (workName.empty())
        out.CreateTempFor(fileName);
    else
        out.CreateNamed(workName);
    std::string& b = out.Buffer();
    AppendRecord(b, "[Version]", std::string("Orv2_Range"));
    AppendRecord(b, "測定日", measureDate_);
    AppendRecord(b, "設定ファイル名", configFileName_);
    AppendRecord(b, "コメント", comment_);
    AppendRecord(b, "[軸情報]", static_cast<int32_t>(axesCount_));
    struct Block {
        double range, pitch;
        const std::string* unit;
    };
    Block first{xRange_, xPitch_, &xUnit_}, second{yRange_, yPitch_, &yUnit_};
    if (exchange) std::swap(first, second);
    auto block = [&](const char* label, const Block& k) {
        AppendRecord(b, label, std::string());
        AppendRecord(b, "測定範囲", FormatNumber(k.range));
        AppendRecord(b, "測定ピッチ", FormatNumber(k.pitch));
        AppendRecord(b, "単位", *k.unit);
    };
    block("X軸", first);
    if (two) block("Y軸", second);
    AppendRecord(b, "[計測器情報]", meterName_);
    AppendRecord(b, "欠損値", holeValue_);
    AppendRecord(b, "", std::string());
    AppendRecord(b, "[測定データ]", int32_t{1});
    std::string columns = ColumnName("X", *first.unit);
    if (two) {
        columns += ',';
        columns += ColumnName("Y", *second.unit);
    }
    columns += ",\"Data\"";
    b += Utf8ToCp932(columns);
    b += "\r\n";

    const Positions xs(xPoint_, xPitch_), ys(two ? yPoint_ : 0, yPitch_);
    const size_t cols = static_cast<size_t>(xPoint_);
    // Lines are made in place in a block that goes to the file whole.
    constexpr size_t kLineMax = 3 * kMaxNumberText + 8;
    std::unique_ptr<char[]> chunk(new char[kWriteBlock]);
    char* const chunkEnd = chunk.get() + kWriteBlock - kLineMax;
    char* p = chunk.get();
    auto pass = [&] {
        out.WriteBlock(std::string_view(chunk.get(), static_cast<size_t>(p - chunk.get())));
        p = chunk.get();
    };
    // Starts as a NaN with its text, "0", as WriteNumber writes it.
    uint64_t lastBits = std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN());
    char lastText[kMaxNumberText] = {'0'};
    size_t lastLength = 1;
    auto line = [&](const Positions& first, int32_t i, const Positions* second, int32_t j,
                    double v) {
        p = first.Write(p, i);
        *p++ = ',';
        if (second) {
            p = second->Write(p, j);
            *p++ = ',';
        }
        // Readings often repeat from point to point (a flat baseline, a
        // plateau): the text of the previous value is then copied.
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        if (bits == lastBits) {
            std::memcpy(p, lastText, kMaxNumberText);
            p += lastLength;
        } else {
            char* const start = p;
            p = WriteNumber(p, asReadBack ? AsReadBack(v) : v);
            std::memcpy(lastText, start, kMaxNumberText);
            lastLength = static_cast<size_t>(p - start);
            lastBits = bits;
        }
        *p++ = '\r';
        *p++ = '\n';
        if (p >= chunkEnd) pass();
    };
    auto at = [&](int32_t y, int32_t x) {
        return values[static_cast<size_t>(y) * cols + static_cast<size_t>(x)];
    };
    const bool revX = order & 1, revY = order & 2;
    if (!two) {
        for (int32_t i = 0; i < xPoint_; ++i) {
            const int32_t x = revX ? xPoint_ - 1 - i : i;
            line(xs, x, nullptr, 0, at(0, x));
        }
    } else if (!exchange) {
        for (int32_t j = 0; j < yPoint_; ++j) {
            const int32_t y = revY ? yPoint_ - 1 - j : j;
            for (int32_t i = 0; i < xPoint_; ++i) {
                const int32_t x = revX ? xPoint_ - 1 - i : i;
                line(xs, x, &ys, y, at(y, x));
            }
        }
    } else {
        // The source's rows become the fastest coordinate of the new file.
        for (int32_t i = 0; i < xPoint_; ++i) {
            const int32_t x = revY ? xPoint_ - 1 - i : i;
            for (int32_t j = 0; j < yPoint_; ++j) {
                const int32_t y = revX ? yPoint_ - 1 - j : j;
                line(ys, y, &xs, x, at(y, x));
            }
        }
    }
    pass();
    b += "\r\n";
    AppendRecord(b, "測定開始時刻", FormatHms(startTime_));
    AppendRecord(b, "測定終了時刻", FormatHms(finTime_));
    AppendRecord(b, "測定時間", FormatHms(measureTime_));
    out.CommitAs(fileName);
}

bool CDataFile::WriteToFile(const std::string& fileName, const DataGrid& grid) {
    errMsg_.clear();
    try {
        if (grid.rows != yPoint_ || grid.cols != xPoint_ ||
            grid.values.size() != static_cast<size_t>(grid.rows) * static_cast<size_t>(grid.cols))
            throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
        WriteGrid(fileName, std::string(), grid.values.data(), 0, false, false);
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "WriteToFile", e);
    }
    return false;
}

bool CDataFile::ReformData(const std::string& sourceFile, bool reverseX, bool reverseY,
                           bool exchangeXY) {
    errMsg_.clear();
    if (!reverseX && !reverseY && !exchangeXY) return true;
    const std::string tag = "[CDataFile_ReformData] ";
    try {
        const std::string work = DirOf(sourceFile) + "/~Orv" + Stamp(NowDateTime());
        if (!CheckSource("ReformData", sourceFile, work, kWorkIsSource)) return false;
        if (!ReadHeader(sourceFile)) return false;
        if (axesCount_ == 1) {
            errMsg_ = tag + kOneAxis;
            return false;
        }
        // Such a file reads as zeros; writing it back in place would destroy its readings.
        if (dataCount_ > 1) {
            errMsg_ = tag + kManyValues;
            return false;
        }
        LargeDoubles values;
        const Cells cells = [&values](int32_t rows, int32_t cols) {
            return values.Allocate(static_cast<size_t>(rows) * static_cast<size_t>(cols));
        };
        try {
            Load(sourceFile, &cells);
        } catch (const FixedText&) {
            throw;
        } catch (const std::exception& e) {
            errMsg_ = ErrTag("CDataFile", "ReadData", e);
            return false;
        }
        const int order = (reverseX ? 1 : 0) | (reverseY ? 2 : 0);
        // Written whole into the work file and renamed over the source: the
        // source stays until its replacement is complete on the disk.
        WriteGrid(sourceFile, work, values.data(), order, exchangeXY, false);
        return true;
    } catch (const FixedText& e) {
        errMsg_ = e.text;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "ReformData", e);
    }
    return false;
}

// The checks before a rewrite reads its source: it exists, is not the file
// to be written (other) and ends ".OVD". False with the message, tagged with
// the operation.
bool CDataFile::CheckSource(const char* op, const std::string& sourceFile, const std::string& other,
                            const char* sameText) {
    const std::string tag = std::string("[CDataFile_") + op + "] ";
    if (!FileExists(sourceFile)) {
        errMsg_ = tag + kNotFound + sourceFile;
        return false;
    }
    if (EqualNoCase(other, sourceFile)) {
        errMsg_ = tag + sameText;
        return false;
    }
    if (!HasOvdExtension(sourceFile)) {
        errMsg_ = tag + kNotOvd;
        return false;
    }
    return true;
}

// The source's grid, smoothed row by row; false with the message.
bool CDataFile::ReadFiltered(const std::string& sourceFile, int16_t averageWindow,
                             int16_t medianWindow, LargeDoubles& values) {
    const Cells cells = [&values](int32_t rows, int32_t cols) {
        return values.Allocate(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    };
    try {
        Load(sourceFile, &cells);
    } catch (const FixedText& e) {
        errMsg_ = e.text;
        return false;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "ReadData", e);
        return false;
    }
    CDataFilterAverage average;
    CDataFilterMEDIAN median;
    const size_t n = static_cast<size_t>(xPoint_);
    for (int32_t y = 0; y < yPoint_; ++y) {
        double* row = values.data() + static_cast<size_t>(y) * n;
        if (averageWindow > 0 && !average.Calculate(row, n, averageWindow, holeValue_)) {
            errMsg_ = average.ErrMsg();
            return false;
        }
        if (medianWindow > 0 && !median.Calculate(row, n, medianWindow, holeValue_)) {
            errMsg_ = median.ErrMsg();
            return false;
        }
    }
    return true;
}

bool CDataFile::DoFilter(const std::string& sourceFile, const std::string& destFile,
                         int16_t averageWindow, int16_t medianWindow) {
    errMsg_.clear();
    try {
        if (averageWindow == 0 && medianWindow == 0) {
            CopyFileAtomically(sourceFile, destFile);
            return true;
        }
        if (!CheckSource("DoFilter", sourceFile, destFile, kSameAsSource)) return false;
        LargeDoubles values;
        if (!ReadFiltered(sourceFile, averageWindow, medianWindow, values)) return false;
        try {
            WriteGrid(destFile, std::string(), values.data(), 0, false, false);
        } catch (const std::exception& e) {
            errMsg_ = ErrTag("CDataFile", "WriteToFile", e);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "DoFilter", e);
    }
    return false;
}

// Whether the header, written and read again, comes back as it is: then a
// rewrite of the written file starts from the same header and grid size.
bool CDataFile::HeaderReadsBack() const {
    const auto same = [](double v) {
        double back = 0;
        return ParseNumberText(FormatNumber(v), back) &&
               std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(v);
    };
    if (!same(xRange_) || !same(xPitch_) || !same(yRange_) || !same(yPitch_)) return false;
    Field hole = Field::MakeUnquoted(FormatNumber(holeValue_));
    if (hole.kind() != Field::Kind::Number ||
        std::bit_cast<uint64_t>(hole.AsDouble()) != std::bit_cast<uint64_t>(holeValue_))
        return false;
    const std::string dateText = FormatDate(measureDate_);  // "#...#"
    const Field date = Field::MakeHash(std::string_view(dateText).substr(1, dateText.size() - 2));
    if (date.kind() == Field::Kind::Date) return date.AsDate() == measureDate_;
    return measureDate_ == DateTime{};
}

bool CDataFile::FilterAndReform(const std::string& sourceFile, const std::string& destFile,
                                int16_t averageWindow, int16_t medianWindow, bool reverseX,
                                bool reverseY, bool exchangeXY) {
    // The plain cases are the two calls themselves.
    if ((!reverseX && !reverseY && !exchangeXY) || (averageWindow == 0 && medianWindow == 0) ||
        !HasOvdExtension(destFile)) {
        return DoFilter(sourceFile, destFile, averageWindow, medianWindow) &&
               ReformData(destFile, reverseX, reverseY, exchangeXY);
    }
    errMsg_.clear();
    try {
        if (!CheckSource("DoFilter", sourceFile, destFile, kSameAsSource)) return false;
        LargeDoubles values;
        if (!ReadFiltered(sourceFile, averageWindow, medianWindow, values)) return false;
        // A one-axis file gets the filtered file and the rewrite's refusal;
        // a header that would read back differently takes the two passes.
        const bool onePass = axesCount_ == 2 && HeaderReadsBack();
        try {
            if (onePass) {
                WriteGrid(destFile, std::string(), values.data(),
                          (reverseX ? 1 : 0) | (reverseY ? 2 : 0), exchangeXY, true);
                return true;
            }
            WriteGrid(destFile, std::string(), values.data(), 0, false, false);
        } catch (const std::exception& e) {
            errMsg_ = ErrTag("CDataFile", "WriteToFile", e);
            return false;
        }
        values.Release();
        return ReformData(destFile, reverseX, reverseY, exchangeXY);
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDataFile", "DoFilter", e);
    }
    return false;
}

}  // namespace orv
