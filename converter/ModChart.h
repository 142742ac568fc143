#pragma once
// The spreadsheet engine as OrvChart reaches it, and the two conversions as
// whole-file operations for the command line.
#include <memory>
#include <string>

#include "Workbook.h"

namespace orv::chart {

// The running engine (started when none runs), made visible; nullptr when it
// cannot be had. Shows nothing.
std::shared_ptr<xl::Application> GetSpreadsheetApp();

// FILE.ovd / FILE.csv -> OUT.xlsx with (or without) its chart. The workbook
// is written through a work file, so a failure leaves nothing at out.
// False with the reason in err.
// maxYPoint: Y points accepted (kMaxYPoint; up to kMaxYPointOfSheet for a
// sheet wider than a chart of the spreadsheet program can show).
bool ConvertFileToWorkbook(const std::string& dataFile, const std::string& out, bool withChart,
                           std::string& err, int32_t maxYPoint = 255);
// BOOK.xlsx (sheets "GraphData" and "GraphTitle") -> OUT.ovd, with at most
// maxYPoint Y columns (a wider GraphData is refused before its cells are read).
bool ConvertWorkbookToFile(const std::string& book, const std::string& out, std::string& err,
                           int32_t maxYPoint = 255);

}  // namespace orv::chart
