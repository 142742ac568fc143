#pragma once
// The measurement data file a run writes while it measures (.ovd, Shift_JIS,
// CR LF).
//
// The file stays open for the whole run, and every line reaches the
// operating system the moment it is written (one write(2) per line, nothing
// kept in a user-space buffer), so a crash or a power cut loses at most the
// line being written. A line that does not fit (a full disk) is cut off
// whole: the file never ends in half a line. Close() also flushes the file
// to the disk. Failures name the file and give the system's reason.
//
// Index position plan (one line per point, the reading as the meter gave it):
//
//     DataFileWriter w;
//     RangeHeader h;                       // axes, comment, ...
//     h.dataCount = meter->DataCount();
//     h.columnLabels = {"X軸(mm)", "Y軸(mm)"};
//     if (!w.Create(path) || !w.WriteRangeHeader(h)) ... w.ErrMsg()
//     per point:  w.WritePointLine({x, y}, meter->GetData());   // "0,2.5,<reading>"
//     at the end: w.WriteFooter(start, end); w.Close();
//
// High-speed plans' raw file: the same header with withMeterInfo, meterName
// and holeValue set and dataCount 1; per sample WriteValueLine({x, y, v})
// ("0,2.5,1.25"; one axis: {x, v}).
//
// Spreadsheet-instructed plan: WriteExcelHeader, then per result row
// WriteLine(<result fields, each followed by ","> + reading), then the footer.
//
// Every member returns false on failure with the reason in ErrMsg (and its
// parts in ErrNumber / ErrDescription, for a caller that tags it itself).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Variant.h"

namespace orv {

struct DataFileAxis {
    double range = 0;  // in the axis's user unit
    double pitch = 0;
    std::string unit;
};

// Header of a file of one or two axes on a grid ("Orv2_Range").
struct RangeHeader {
    DateTime measureDate{};      // start of the run
    std::string configFileName;  // the configuration file in use
    std::string comment;
    std::vector<DataFileAxis> axes;  // written as X軸, Y軸, ... blocks
    bool withMeterInfo = false;      // high-speed plans: "[計測器情報]" and "欠損値"
    std::string meterName;
    double holeValue = -1E+308;
    int32_t dataCount = 1;                  // values per point
    std::vector<std::string> columnLabels;  // one per axis, "Name(Unit)"; "Data" follows
};

// Header of a file of the spreadsheet-instructed plan ("Orv2_Excel").
struct ExcelHeader {
    DateTime measureDate{};
    std::string configFileName;
    std::string comment;
    int32_t resultColumns = 0;
    std::string instructionFile;
    int32_t dataCount = 0;                  // the meters' total
    std::vector<std::string> columnLabels;  // one per result column; "Data" follows
};

class DataFileWriter {
  public:
    DataFileWriter() = default;
    ~DataFileWriter();  // closes (without reporting) when still open
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;

    // Creates the file, replacing an existing one.
    bool Create(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    bool WriteRangeHeader(const RangeHeader& h);
    bool WriteExcelHeader(const ExcelHeader& h);
    // One record line: key and value in the record syntax.
    bool WriteRecord(const std::string& key, const Variant& value);
    // One line as given (UTF-8), followed by CR LF.
    bool WriteLine(std::string_view text);
    // Positions, each followed by ",", then the reading unchanged.
    bool WritePointLine(const std::vector<double>& positions, std::string_view reading);
    // Numbers joined by "," (positions and one value).
    bool WriteValueLine(std::initializer_list<double> numbers);
    // The empty line that ends the data, then start, end and their difference
    // as "h:m:s" texts.
    bool WriteFooter(const DateTime& start, const DateTime& end);
    // Flushes to the disk and closes.
    bool Close();
    // Bytes of whole lines written so far.
    uint64_t Size() const { return size_; }
    // Drops every line written after the file had `size` bytes (lines that
    // turned out not to be good readings); the next line follows there.
    bool CutBack(uint64_t size);

    const std::string& ErrMsg() const { return errMsg_; }
    int32_t ErrNumber() const { return errNumber_; }
    const std::string& ErrDescription() const { return errDescription_; }

  private:
    bool Put(const char* op, std::string_view cp932Bytes);
    bool Fail(const char* op, int32_t number, const std::string& description);
    int fd_ = -1;
    uint64_t size_ = 0;  // bytes of whole lines written
    std::string path_;
    std::string errMsg_;
    int32_t errNumber_ = 0;
    std::string errDescription_;
};

// The text (UTF-8, CR LF) of a grid file's header, up to and including its
// column headings, as WriteRangeHeader writes it.
std::string RangeHeaderText(const RangeHeader& h);
// The text of the footer as WriteFooter writes it: the empty line that ends
// the data, then the start, end and duration records.
std::string FooterText(const TimeOfDay& start, const TimeOfDay& end, const TimeOfDay& span);

// Seconds from a to b (calendar dates, one-second resolution).
int64_t SecondsBetween(const DateTime& a, const DateTime& b);

}  // namespace orv
