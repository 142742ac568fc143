#pragma once
// Names shared by the .xlsx writer and reader.
#include <cstdint>
#include <string>

namespace orv::xl::ooxml {

inline constexpr const char* kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kNsRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kNsPkgRel =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kNsChart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr const char* kNsDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* kNsSsDrawing =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

inline constexpr const char* kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr const char* kRelChartsheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet";
inline constexpr const char* kRelStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr const char* kRelDrawing =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr const char* kRelTheme =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
inline constexpr const char* kRelChart =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";

// Days from the 1900 date system's day 0 to the 1904 one's: a workbook
// counting from 1904 holds its dates that much lower.
inline constexpr double kDays1900To1904 = 1462;

// Number format of a built-in id as a Japanese installation shows it, or
// nullptr for an id without a fixed meaning.
const char* BuiltinNumberFormat(int32_t id);
// The built-in id a code is written with, or -1 for a custom code.
int32_t BuiltinNumberFormatId(const std::string& code);

}  // namespace orv::xl::ooxml
