#pragma once
// The shared steps of the result display: attaching to the spreadsheet
// engine, opening or creating the result workbook, finding or adding a sheet,
// writing the column header row and the time block, and handing the finished
// workbook to the operator's display workbook ORV3VBA.XLS.
//
// GetExcelApplication never throws; the other routines let errors of the
// engine (OrvError) pass to the calling plan, which reports them.
#include <memory>
#include <string>
#include <vector>

#include "Variant.h"
#include "Workbook.h"

namespace orv {

// The new-workbook marker a plan gives instead of a file name.
inline constexpr const char* kNewBookMarker = "<新規ブック>";
// The operator's display workbook, looked for in the program folder.
inline constexpr const char* kDisplayBookName = "ORV3VBA.XLS";

// The running engine instance, else a new one; nullptr when neither can be had.
std::shared_ptr<xl::Application> GetExcelApplication();

// True when the program folder holds ORV3VBA.XLS (the name compared without
// letter case, as the file system of the original platform does).
bool IsDisplayBookPresent();
// The path of the display workbook, or "" when there is none.
std::string DisplayBookPath();
// Tests and installations may look for the display workbook in another
// folder; "" restores the program folder.
void SetDisplayBookFolder(const std::string& folder);

// "<新規ブック>": a new workbook. Otherwise the first open workbook whose full
// name matches without letter case; else the file when it exists; else a new
// workbook.
std::shared_ptr<xl::Workbook> OpenResultBook(xl::Application& app, const std::string& fileName);

// The first worksheet of that exact name, else a new one added and named so.
std::shared_ptr<xl::Worksheet> GetResultSheet(xl::Workbook& book, const std::string& sheetName);

// Row 1: the axis names in columns 1..A, the data names in A+1..A+D, the
// range formatted as a header (centred, interior colour 40, thin borders on
// every side of every cell). An empty list stands for a missing argument;
// with both empty nothing is written.
void WriteHeaderRow(xl::Worksheet& sheet, const std::vector<Variant>& axisNames,
                    const std::vector<Variant>& dataNames);
void WriteHeaderRow(xl::Worksheet& sheet, const std::vector<std::string>& axisNames,
                    const std::vector<std::string>& dataNames);

// A15:B17 of the title sheet: start, end and their difference in days, shown "h:m:s".
void WriteMeasureTimes(xl::Worksheet& titleSheet, const DateTime& start, const DateTime& end);

// Runs "ORV3VBA.XLS!Main" with the result workbook (or, without one, the
// display workbook) active. Does nothing when the display workbook is missing.
// When no macro can run here (no macro host installed) the step is skipped
// with one line in the program's log.
void RunDisplayMacro(xl::Application& app, xl::Workbook* resultBook);

// The display step at the end of a run (after the times are written and the
// run's objects released): nothing after a cancelled run or without the
// display workbook; else the engine is made visible and RunDisplayMacro gets
// the active workbook when the results went to a workbook.
void RunDisplayStepAfterRun(bool resultsWentToWorkbook);

// The workbook OpenResultBook gave last, while it is open.
std::shared_ptr<xl::Workbook> LastResultBook();
// Saves that workbook as path (runs without a desktop have no window to save
// it from). False with the reason in err.
bool SaveLastResultBookAs(const std::string& path, std::string& err);

}  // namespace orv
