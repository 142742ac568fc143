/*
 * Writes one data file as CR LF lines: headers and footers are built as "key,value" records in
 * UTF-8, converted to CP932, and handed to Put, which writes every byte and keeps size_ as the
 * byte count written so far. Create must come before any write, and Close makes the bytes durable.
 * Methods report failure by returning false through Fail, which keeps the number, description and
 * tagged message. Conversion errors thrown as OrvError are caught and turned into that result.
 * CutBack uses size_ to drop lines written after an earlier size.
 */
#include "DataFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CDataFile.h"
#include "Cp932.h"
#include "DataFileIo.h"
#include "Error.h"
#include "NumberText.h"
#include "Record.h"

namespace orv {

namespace {

// True for an empty view; any byte of 0x80 or above makes it false.
bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// One record line: key and value each passed through FormatField, joined by a comma and ended by
// CR LF.
std::string RecordText(const std::string& key, const Variant& value) {
    return FormatField(key) + "," + FormatField(value) + "\r\n";
}

// Each label is followed by a comma and the fixed "Data" column comes last, so an empty label list
// gives a line holding only "Data".
std::string ColumnLine(const std::vector<std::string>& labels) {
    std::string s;
    for (const auto& l : labels)
        s += FormatField(l) + ",";
    return s + "\"Data\"\r\n";
}

}  // namespace

// Each time becomes seconds on the DaysFromCivil day count, so the result crosses midnight
// correctly: 23:59:50 to 00:00:10 of the next day gives 20. It is negative when b is earlier than
// a.
int64_t SecondsBetween(const DateTime& a, const DateTime& b) {
    auto secs = [](const DateTime& t) {
        return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
               t.second;
    };
    return secs(b) - secs(a);
}

DataFileWriter::~DataFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Always returns false, so a caller can return its result directly.
bool DataFileWriter::Fail(const char* op, int32_t number, const std::string& description) {
    errNumber_ = number;
    errDescription_ = description;
    errMsg_ = ErrTag("DataFileWriter", op, number, description);
    return false;
}

// The operator's file by its name, in the operator's words, then the
// system's reason.
std::string FileProblem(const std::string& path, const char* what, int err) {
    return "データファイル「" + path + "」" + what + ": " + std::strerror(err);
}

bool DataFileWriter::Put(const char* op, std::string_view bytes) {
    if (fd_ < 0) return Fail(op, kErrBadFileMode, "データファイルが開かれていません。");
    // size_ moves only once the whole slice is written, so after a failure it still marks the end
    // of the last complete line, which the truncation below relies on.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        const int err = errno;
        if (err == EINTR) continue;
        // A line goes to the disk whole or not at all: what part of it did
        // get there (a full disk takes what fits) is cut off again, so that
        // the last line of the file is never a half-written number.
        if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) == 0)
            (void)::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
        return Fail(op, err, FileProblem(path_, "に書き込めません", err));
    }
    size_ += bytes.size();
    return true;
}

// A size at or past the current end changes nothing. The seek matters: without it the next write
// would land at the old offset and leave a gap of zero bytes.
bool DataFileWriter::CutBack(uint64_t size) {
    if (fd_ < 0) return Fail("CutBack", kErrBadFileMode, "データファイルが開かれていません。");
    if (size >= size_) return true;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
        const int err = errno;
        return Fail("CutBack", err, FileProblem(path_, "を切り詰められません", err));
    }
    size_ = size;
    return true;
}

// An open writer is closed first without fsync; size_ restarts at zero because O_TRUNC empties the
// file.
bool DataFileWriter::Create(const std::string& path) {
    errMsg_.clear();
    if (fd_ >= 0) ::close(fd_);
    size_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int err = errno;
        return Fail("Create", err, FileProblem(path, "を作成できません", err));
    }
    path_ = path;
    return true;
}

// Axis names start at X and follow the character order from there. The meter records appear only
// with withMeterInfo, and an empty record separates the header from the data section.
std::string RangeHeaderText(const RangeHeader& h) {
    std::string s = RecordText("[Version]", std::string("Orv2_Range"));
    s += RecordText("測定日", h.measureDate);
    s += RecordText("設定ファイル名", h.configFileName);
    s += RecordText("コメント", h.comment);
    s += RecordText("[軸情報]", static_cast<int32_t>(h.axes.size()));
    for (size_t k = 0; k < h.axes.size(); ++k) {
        s += RecordText(std::string(1, static_cast<char>('X' + k)) + "軸", std::string());
        s += RecordText("測定範囲", FormatNumber(h.axes[k].range));
        s += RecordText("測定ピッチ", FormatNumber(h.axes[k].pitch));
        s += RecordText("単位", h.axes[k].unit);
    }
    if (h.withMeterInfo) {
        s += RecordText("[計測器情報]", h.meterName);
        s += RecordText("欠損値", h.holeValue);
    }
    s += RecordText("", std::string());
    s += RecordText("[測定データ]", h.dataCount);
    s += ColumnLine(h.columnLabels);
    return s;
}

// Starts with an empty line, which separates the footer from the last data line.
std::string FooterText(const TimeOfDay& start, const TimeOfDay& end, const TimeOfDay& span) {
    std::string s = "\r\n";
    s += RecordText("測定開始時刻", FormatHms(start));
    s += RecordText("測定終了時刻", FormatHms(end));
    s += RecordText("測定時間", FormatHms(span));
    return s;
}

bool DataFileWriter::WriteRangeHeader(const RangeHeader& h) {
    try {
        return Put("WriteRangeHeader", Utf8ToCp932(RangeHeaderText(h)));
    } catch (const OrvError& e) {
        return Fail("WriteRangeHeader", e.number(), e.description());
    }
}

bool DataFileWriter::WriteExcelHeader(const ExcelHeader& h) {
    try {
        std::string s = RecordText("[Version]", std::string("Orv2_Excel"));
        s += RecordText("測定日", h.measureDate);
        s += RecordText("設定ファイル名", h.configFileName);
        s += RecordText("コメント", h.comment);
        s += RecordText("[軸情報]", h.resultColumns);
        s += RecordText("指示ファイル名", h.instructionFile);
        s += RecordText("", std::string());
        s += RecordText("[測定データ]", h.dataCount);
        s += ColumnLine(h.columnLabels);
        return Put("WriteExcelHeader", Utf8ToCp932(s));
    } catch (const OrvError& e) {
        return Fail("WriteExcelHeader", e.number(), e.description());
    }
}

bool DataFileWriter::WriteRecord(const std::string& key, const Variant& value) {
    try {
        return Put("WriteRecord", Utf8ToCp932(RecordText(key, value)));
    } catch (const OrvError& e) {
        return Fail("WriteRecord", e.number(), e.description());
    }
}

// Text that is pure ASCII is written as it is, with no conversion.
bool DataFileWriter::WriteLine(std::string_view text) {
    try {
        // A data line carries a reading: bytes of it that an instrument sent
        // and that are not Shift_JIS text go into the file as they came.
        std::string line = IsAscii(text) ? std::string(text) : Utf8ToCp932Keeping(text);
        line += "\r\n";
        return Put("WriteLine", line);
    } catch (const OrvError& e) {
        return Fail("WriteLine", e.number(), e.description());
    }
}

// Every position is followed by a comma, so the reading always comes after the positions, even
// when it is empty.
bool DataFileWriter::WritePointLine(const std::vector<double>& positions,
                                    std::string_view reading) {
    std::string line;
    for (double p : positions) {
        AppendNumber(line, p);
        line += ',';
    }
    line += reading;
    return WriteLine(line);
}

// Commas go only between numbers; an empty list writes an empty line.
bool DataFileWriter::WriteValueLine(std::initializer_list<double> numbers) {
    std::string line;
    for (double v : numbers) {
        if (!line.empty()) line += ',';
        AppendNumber(line, v);
    }
    return WriteLine(line);
}

bool DataFileWriter::WriteFooter(const DateTime& start, const DateTime& end) {
    const auto seconds = [](const DateTime& d) {
        return TimeOfDay{d.hour * 3600 + d.minute * 60 + d.second};
    };
    // The duration shows as a time of day: whole days drop out.
    const int64_t span = std::llabs(SecondsBetween(start, end)) % 86400;
    return Put("WriteFooter", Utf8ToCp932(FooterText(seconds(start), seconds(end),
                                                     TimeOfDay{static_cast<int32_t>(span)})));
}

bool DataFileWriter::Close() {
    if (fd_ < 0) return true;
    // fd_ is cleared before the sync, so a second Close returns true, and the descriptor is closed
    // even when fsync fails.
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail("Close", err, FileProblem(path_, "を閉じられません", err));
    }
    if (::close(fd) != 0) {
        const int err = errno;
        return Fail("Close", err, FileProblem(path_, "を閉じられません", err));
    }
    return true;
}

}  // namespace orv
