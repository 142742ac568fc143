/*
 * Reads a .ovd or an older .csv measurement file whole into a DataTable. ReadDataTable probes a
 * kind-2 file's header first: an "Orv2_Excel" file is read as rows by ReadRows, and every other
 * file has its header parsed by CDataOrv1 or CDataOrv2 and its body read as a Y-by-X grid by
 * ReadGrid. In both paths the raw header bytes are read again up to the reader's offset, the lines
 * after the data go through RestOf into the footer, and ParseFooter takes the start, end and
 * duration times from that footer. Cells that are not numbers are kept as text by index and left
 * NaN in the columns. CheckSize limits memory when a header is damaged.
 */
#include "DataTable.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "CChartData.h"
#include "CDataFile.h"
#include "CDataOrv.h"
#include "Cp932.h"
#include "DataFileIo.h"
#include "Error.h"
#include "NumberText.h"
#include "Record.h"
#include "StopSignals.h"

namespace orv::nexus {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Trailing CR is stripped as well as blanks, so a CR LF line whose LF was removed comes out clean.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Only one pair of surrounding quotes is removed, and only when both ends have one; a lone quote
// is left as it is.
std::string_view Unquoted(std::string_view s) {
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The fields of a line split at its commas (a data line has no quoted commas).
void SplitFields(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t pos = 0;
    for (;;) {
        // Every comma ends a field, so n commas give n + 1 fields, and an empty line gives one
        // empty field.
        const void* c = std::memchr(line.data() + pos, ',', line.size() - pos);
        if (!c) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(c) - line.data());
        out.push_back(line.substr(pos, at - pos));
        pos = at + 1;
    }
    out.push_back(line.substr(pos));
}

bool Number(std::string_view field, double& v) {
    return ParseNumberText(Unquoted(field), v);
}

// Reads the file's first bytes again in binary mode, so the header keeps its exact bytes and line
// ends. The call throws when the file is shorter than the requested length.
std::string ReadPrefix(const std::string& path, uint64_t bytes) {
    std::ifstream f(path, std::ios::binary);
    std::string s(bytes, '\0');
    if (!f.read(s.data(), static_cast<std::streamsize>(bytes)))
        throw OrvError(kErrInputPastEnd, "データファイル「" + path + "」を読めません。");
    return s;
}

// "key TAB value LF" lines: the value of the first record of that key.
bool HeaderValue(const std::string& kv, std::string_view key, std::string& value) {
    size_t pos = 0;
    while (pos < kv.size()) {
        size_t end = kv.find('\n', pos);
        if (end == std::string::npos) end = kv.size();
        const std::string_view line(kv.data() + pos, end - pos);
        const size_t tab = line.find('\t');
        if (tab != std::string_view::npos && line.substr(0, tab) == key) {
            value = std::string(line.substr(tab + 1));
            return true;
        }
        pos = end + 1;
    }
    return false;
}

// A header's whole count within [lo, hi], as "[軸情報]" and "[測定データ]" give it.
bool HeaderCount(const std::string& kv, std::string_view key, int32_t lo, int32_t hi,
                 int32_t& count) {
    std::string v;
    double n = 0;
    if (!HeaderValue(kv, key, v) || !ParseNumberText(v, n) || n < lo || n > hi ||
        n != std::floor(n))
        return false;
    count = static_cast<int32_t>(n);
    return true;
}

// The column headings: the last line of the header, "Data" left out.
std::vector<std::string> Labels(const std::string& header) {
    std::string_view h(header);
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r'))
        h.remove_suffix(1);
    const size_t nl = h.rfind('\n');
    const std::string_view last = nl == std::string_view::npos ? h : h.substr(nl + 1);
    std::vector<std::string_view> f;
    SplitFields(last, f);
    std::vector<std::string> out;
    for (auto s : f) {
        const std::string_view u = Unquoted(s);
        if (u != "Data") out.emplace_back(u);
    }
    return out;
}

// Each "key,value" line whose key matches sets bit k when its time parses, and hasTimes needs all
// three bits (7). A key that appears again overwrites the time already parsed for it.
void ParseFooter(DataTable& t, const char* const keys[3]) {
    TimeOfDay* targets[3] = {&t.start, &t.end, &t.duration};
    int found = 0;
    size_t pos = 0;
    const std::string& s = t.footer;
    while (pos < s.size()) {
        size_t end = s.find('\n', pos);
        if (end == std::string::npos) end = s.size();
        const std::string_view line(s.data() + pos, end - pos);
        const size_t comma = line.find(',');
        if (comma != std::string_view::npos) {
            const std::string_view key = Unquoted(line.substr(0, comma));
            for (int k = 0; k < 3; ++k)
                if (key == keys[k] &&
                    ParseHms(std::string(Unquoted(line.substr(comma + 1))), *targets[k]))
                    found |= 1 << k;
        }
        pos = end + 1;
    }
    t.hasTimes = found == 7;
}

// For example, a 1 MiB file allows 16 Mi values, the same as the floor of 2^24. A 10 MiB file
// would allow 160 Mi values, but kMaxValues (2^27, 128 Mi) caps it.
void CheckSize(int64_t values, uint64_t fileBytes) {
    // A header may promise more than its file holds (a stopped run), but not
    // without bound: a damaged header must not cost the machine's memory.
    const int64_t allowed =
        std::max<int64_t>(int64_t{1} << 24, static_cast<int64_t>(fileBytes) * 16);
    if (values > kMaxValues || values > allowed)
        throw OrvError(kErrOutOfMemory, "データファイルの測定点数が多すぎます (" +
                                            std::to_string(values) + " 値; 上限 " +
                                            std::to_string(std::min(kMaxValues, allowed)) + ")。");
}

void FillMissing(Column& c, size_t n) {
    c.values.assign(n, kNaN);
}

// The data lines of a grid, up to the empty line after them (true when
// there was one).
bool ReadGrid(DataTable& t, FileSource& in, int valueField, bool keepAll) {
    const int64_t points = int64_t{t.xPoint} * t.yPoint;
    // When every line's positions are kept, they count toward the memory bound as well.
    CheckSize(points * (t.valuesPerPoint + (keepAll ? t.axes : 0)), in.Size());
    t.data.resize(static_cast<size_t>(t.valuesPerPoint));
    for (auto& c : t.data)
        FillMissing(c, static_cast<size_t>(points));
    t.x.assign(static_cast<size_t>(t.xPoint), kNaN);
    t.y.assign(static_cast<size_t>(t.yPoint), kNaN);
    if (keepAll) {
        t.xAll.assign(static_cast<size_t>(points), kNaN);
        if (t.axes == 2) t.yAll.assign(static_cast<size_t>(points), kNaN);
    }
    std::vector<std::string_view> f;
    std::string_view line;
    int64_t k = 0;
    bool blank = false;
    while (in.ReadLine(line)) {
        if (Trim(line).empty()) {
            blank = true;
            break;
        }
        // With zero points the first data line throws here, before the division by xPoint.
        if (k >= points)
            throw OrvError(kErrBadRecord, "データ行の数がヘッダの測定点数より多くなっています。");
        // The check runs on the first line and then every 65536 lines.
        if ((k & 0xFFFF) == 0) StopSignals::Check();
        SplitFields(line, f);
        const int32_t xi = static_cast<int32_t>(k % t.xPoint);
        const int32_t yi = static_cast<int32_t>(k / t.xPoint);
        double v = 0;
        if (yi == 0 && f.size() > 0 && Number(f[0], v)) t.x[static_cast<size_t>(xi)] = v;
        if (xi == 0 && t.axes == 2 && f.size() > 1 && Number(f[1], v))
            t.y[static_cast<size_t>(yi)] = v;
        if (keepAll) {
            if (f.size() > 0 && Number(f[0], v)) t.xAll[static_cast<size_t>(k)] = v;
            if (t.axes == 2 && f.size() > 1 && Number(f[1], v)) t.yAll[static_cast<size_t>(k)] = v;
        }
        for (int32_t n = 0; n < t.valuesPerPoint; ++n) {
            const size_t at = static_cast<size_t>(valueField + n);
            if (at >= f.size()) continue;
            if (!Number(f[at], v)) {
                // Text index is line * valuesPerPoint + value, the width the header gives for a
                // grid, and the cell stays NaN.
                t.textIndex.push_back(k * t.valuesPerPoint + n);
                t.textValue.push_back(Cp932ToUtf8Keeping(f[at]));
                continue;
            }
            // The file's missing value stays NaN and is not recorded as text; the header stores it
            // for writing back.
            if (t.hasHole && v == t.hole) continue;
            t.data[static_cast<size_t>(n)].values[static_cast<size_t>(k)] = v;
        }
        ++k;
    }
    t.linesRead = k;
    // Positions the lines did not give are the grid's as the file writes them.
    for (int32_t i = 0; i < t.xPoint; ++i)
        if (std::isnan(t.x[static_cast<size_t>(i)]))
            t.x[static_cast<size_t>(i)] = GridPosition(i, t.xPitch);
    for (int32_t i = 0; i < t.yPoint; ++i)
        if (std::isnan(t.y[static_cast<size_t>(i)]))
            t.y[static_cast<size_t>(i)] = t.axes == 2 ? GridPosition(i, t.yPitch) : 0;
    return blank;
}

// Each line adds one value to every position column and every value column, so all columns stay
// the same length, rows. A field that is absent is NaN with no text, and a field that is not a
// number is recorded at rows * width + c. The function returns true at an empty line and false at
// the end of the file.
bool ReadRows(DataTable& t, FileSource& in, int32_t columns) {
    const size_t width = static_cast<size_t>(columns + t.valuesPerPoint);
    // The width is checked before any column is sized, because a header may claim up to 1000 +
    // 1000 columns.
    if (width > 4096) throw OrvError(kErrBadRecord, "データファイルの列が多すぎます。");
    t.positions.resize(static_cast<size_t>(columns));
    t.data.resize(static_cast<size_t>(t.valuesPerPoint));
    std::vector<std::string_view> f;
    std::string_view line;
    int64_t values = 0;
    while (in.ReadLine(line)) {
        if (Trim(line).empty()) return true;
        values += static_cast<int64_t>(width);
        // The running total is checked on every line, because the number of rows is not known
        // ahead.
        CheckSize(values, in.Size());
        if ((t.rows & 0xFFFF) == 0) StopSignals::Check();
        SplitFields(line, f);
        for (size_t c = 0; c < width; ++c) {
            Column& col = c < static_cast<size_t>(columns)
                              ? t.positions[c]
                              : t.data[c - static_cast<size_t>(columns)];
            double v = 0;
            const bool number = c < f.size() && Number(f[c], v);
            if (!number && c < f.size()) {
                t.textIndex.push_back(t.rows * static_cast<int64_t>(width) +
                                      static_cast<int64_t>(c));
                t.textValue.push_back(Cp932ToUtf8Keeping(f[c]));
            }
            const bool ok = number && !(t.hasHole && v == t.hole);
            col.values.push_back(ok ? v : kNaN);
        }
        ++t.rows;
    }
    return false;
}

// What follows the data lines: the empty line that ended them (when there
// was one) and the footer.
std::string RestOf(FileSource& in, bool blank) {
    // The empty line that ended the data was consumed by the reader, so it is restored here as CR
    // LF. Every line after it is joined with CR LF, whatever line end it had.
    std::string raw = blank ? "\r\n" : "";
    std::string_view line;
    while (in.ReadLine(line)) {
        // The limit is checked before each append, so the text can pass 1 MiB by one line before
        // the next line throws.
        if (raw.size() > (1u << 20))
            throw OrvError(kErrBadRecord, "データの後ろに続く行が長すぎます。");
        raw.append(line);
        raw += "\r\n";
    }
    return raw;
}

}  // namespace

// index * pitch is printed as the file prints it and parsed back, so the value matches the file's
// text. For example, 3 * 0.1 = 0.30000000000000004 comes back as 0.3. When the parse fails, the
// raw product is used.
double GridPosition(int64_t index, double pitch) {
    double v = 0;
    const std::string text = FormatNumber(static_cast<double>(index) * pitch);
    return ParseNumberText(text, v) ? v : static_cast<double>(index) * pitch;
}

DataTable ReadDataTable(const std::string& path, bool keepAllPositions) {
    DataTable t;
    const int kind = chart::FileKindOf(path);
    if (kind == 0)
        throw OrvError(kErrInvalidCall,
                       "変換できるのは .ovd と .csv のデータファイルだけです: " + path);
    // The message is built only at the throw, so it carries gReadErrorText as it stands after
    // ReadHeader ran.
    auto refused = [&] {
        return OrvError(kErrBadRecord, "データファイル「" + path + "」: " + chart::gReadErrorText);
    };
    static const char* const kFooterKeys[3] = {"測定開始時刻", "測定終了時刻", "測定時間"};
    // The .csv layout writes the same three footer keys with a trailing colon.
    static const char* const kCsvFooterKeys[3] = {"測定開始時刻:", "測定終了時刻:", "測定時間:"};
    std::string kv;
    // Kind 2 is probed with the generic reader only to learn its [Version]. An "Orv2_Excel" file
    // then continues on the same source, right after its header.
    if (kind == 2) {
        FileSource probe(path);
        chart::CDataOrv2 generic;
        kv = generic.GetHeaderAsString(probe);
        HeaderValue(kv, "[Version]", t.version);
        if (t.version == "Orv2_Excel") {
            std::string_view headings;
            // The headings line is consumed here, so probe.Offset() covers it and Labels finds it
            // as the header's last line.
            if (!probe.ReadLine(headings))
                throw OrvError(kErrBadRecord,
                               "データファイル「" + path + "」に列見出しがありません。");
            t.layout = DataTable::Layout::Rows;
            t.header = Cp932ToUtf8Keeping(ReadPrefix(path, probe.Offset()));
            int32_t columns = 0;
            // [軸情報] gives the number of position columns and must be present; [測定データ] may be
            // absent, and one value per point is then assumed.
            if (!HeaderCount(kv, "[軸情報]", 0, 1000, columns))
                throw OrvError(kErrBadRecord,
                               "データファイル「" + path + "」の[軸情報]が読めません。");
            HeaderCount(kv, "[測定データ]", 1, 1000, t.valuesPerPoint);
            std::string v;
            HeaderValue(kv, "コメント", t.comment);
            HeaderValue(kv, "設定ファイル名", t.configFile);
            HeaderValue(kv, "指示ファイル名", t.instructionFile);
            if (HeaderValue(kv, "測定日", v)) t.hasDate = chart::ParseDateText(v, t.date);
            t.labels = Labels(t.header);
            const bool blank = ReadRows(t, probe, columns);
            t.footer = Cp932ToUtf8Keeping(RestOf(probe, blank));
            ParseFooter(t, kFooterKeys);
            return t;
        }
    }
    // Every other file is read again from its start with a fresh source, and the probe's kv is
    // kept for a kind-2 file.
    FileSource in(path);
    std::unique_ptr<chart::CDataOrvBase> reader;
    if (kind == 1)
        reader = std::make_unique<chart::CDataOrv1>();
    else
        reader = std::make_unique<chart::CDataOrv2>();
    if (!reader->ReadHeader(in)) throw refused();
    t.layout = DataTable::Layout::Grid;
    if (kind == 1) t.version = "csv";
    t.header = Cp932ToUtf8Keeping(ReadPrefix(path, in.Offset()));
    t.comment = reader->Comment;
    t.configFile = reader->ConfigFileName;
    t.meterName = reader->MeterName;
    t.date = reader->MeasureDate;
    // A date equal to the default DateTime counts as no date.
    t.hasDate = !(t.date == DateTime{});
    t.axes = reader->AxesCount;
    t.xRange = reader->XRange;
    t.xPitch = reader->XPitch;
    t.xUnit = reader->XUnit;
    t.xPoint = reader->XPoint;
    // With one axis the Y fields are zero and yPoint is 1, so the grid is a single row.
    t.yRange = t.axes == 2 ? reader->YRange : 0;
    t.yPitch = t.axes == 2 ? reader->YPitch : 0;
    t.yUnit = t.axes == 2 ? reader->YUnit : std::string();
    t.yPoint = t.axes == 2 ? reader->YPoint : 1;
    // Values follow the axis columns. The .csv layout always writes x, y and z, so its reading is
    // field 3.
    int valueField = t.axes;
    if (kind == 1) {
        valueField = 3;  // x, y, z, then the reading
        // The older layout gives units inside its range texts only.
        t.labels = {"X", "Y", "Z"};
    } else {
        // kv is filled only for kind 2. A .csv keeps one value per point and no missing value.
        HeaderCount(kv, "[測定データ]", 1, 1000, t.valuesPerPoint);
        std::string v;
        double hole = 0;
        if (HeaderValue(kv, "欠損値", v) && ParseNumberText(v, hole)) {
            t.hasHole = true;
            t.hole = hole;
        }
        t.labels = Labels(t.header);
    }
    const bool blank = ReadGrid(t, in, valueField, keepAllPositions);
    t.footer = Cp932ToUtf8Keeping(RestOf(in, blank));
    ParseFooter(t, kind == 1 ? kCsvFooterKeys : kFooterKeys);
    return t;
}

}  // namespace orv::nexus
