/*
 * Connects a run's results to an attached spreadsheet engine. It finds or creates the result
 * workbook and sheet, writes a formatted header row and the measurement times, and afterwards runs
 * the display book's macro when that book is in the display folder. OpenResultBook records the
 * book it returns in a weak reference, so LastResultBook and SaveLastResultBookAs reach it later
 * only while it is still open. The display folder is the program folder until SetDisplayBookFolder
 * sets another one.
 */
#include "ModExcelDisplay.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>

#include "Globals.h"
#include "NumberFormat.h"
#include "OsServices.h"
#include "UiServices.h"

namespace orv {

namespace {

// Empty means the program folder; only SetDisplayBookFolder changes it.
std::string gDisplayFolder;
// Weak, so holding it never keeps a closed book alive; LastResultBook also checks IsOpen.
std::weak_ptr<xl::Workbook> gLastResult;

std::string DisplayFolder() {
    return gDisplayFolder.empty() ? ProgramFolder() : gDisplayFolder;
}

// No macro can run in this engine: the step is left out, visibly.
void LogSkipped() {
    Ui().Log(std::string("表示用ブック ") + kDisplayBookName +
             " のマクロはこの環境では実行できないため、表示処理を省略しました。");
}

}  // namespace

// An exception of any type from Attach becomes nullptr, so callers must check the result.
std::shared_ptr<xl::Application> GetExcelApplication() {
    try {
        return xl::Application::Attach();
    } catch (...) {
        return nullptr;
    }
}

void SetDisplayBookFolder(const std::string& folder) {
    gDisplayFolder = folder;
}

// Compares each entry's ASCII-uppercased name with kDisplayBookName, so case differences in the
// file name still match. Only a regular file counts, and the first match in readdir order wins.
// Returns empty when the folder cannot be opened or nothing matches.
std::string DisplayBookPath() {
    const std::string folder = DisplayFolder();
    DIR* d = opendir(folder.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (xl::UpperAscii(e->d_name) != kDisplayBookName) continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found = path;
            break;
        }
    }
    closedir(d);
    return found;
}

bool IsDisplayBookPresent() {
    return !DisplayBookPath().empty();
}

std::shared_ptr<xl::Workbook> OpenResultBook(xl::Application& app, const std::string& fileName) {
    std::shared_ptr<xl::Workbook> wb;
    // The marker always adds a fresh book. Otherwise an already open book whose full name matches
    // case-insensitively is reused before the file is opened, and an empty or missing name also
    // gets a new book.
    if (fileName == kNewBookMarker) {
        wb = app.Workbooks().Add();
    } else {
        const std::string wanted = xl::UpperAscii(fileName);
        for (auto& open : app.Workbooks().Items()) {
            if (xl::UpperAscii(open->FullName()) == wanted) {
                wb = open;
                break;
            }
        }
        if (!wb) {
            if (!fileName.empty() && FileExists(fileName))
                wb = app.Workbooks().Open(fileName);
            else
                wb = app.Workbooks().Add();
        }
    }
    // Recorded on every path, including newly added books.
    gLastResult = wb;
    return wb;
}

// Sheet names compare exactly; a missing sheet is added under that name.
std::shared_ptr<xl::Worksheet> GetResultSheet(xl::Workbook& book, const std::string& sheetName) {
    for (auto& ws : book.Worksheets().Items())
        if (ws->Name() == sheetName) return ws;
    auto ws = book.Worksheets().Add();
    ws->SetName(sheetName);
    return ws;
}

void WriteHeaderRow(xl::Worksheet& sheet, const std::vector<Variant>& axisNames,
                    const std::vector<Variant>& dataNames) {
    const int32_t a = int32_t(axisNames.size()), d = int32_t(dataNames.size());
    // Nothing to write; without this the range below would end at column 0.
    if (a + d == 0) return;
    for (int32_t i = 0; i < a; ++i)
        sheet.Cells(1, i + 1).SetValue(axisNames[size_t(i)]);
    for (int32_t j = 0; j < d; ++j)
        sheet.Cells(1, a + 1 + j).SetValue(dataNames[size_t(j)]);
    xl::Range hdr = sheet.Range(sheet.Cells(1, 1), sheet.Cells(1, a + d));
    hdr.SetHorizontalAlignment(xl::xlCenter);
    hdr.SetVerticalAlignment(xl::xlBottom);
    hdr.SetWrapText(false);
    hdr.SetOrientation(xl::xlHorizontal);
    hdr.SetAddIndent(false);
    hdr.Interior().SetColorIndex(40);
    hdr.Interior().SetPattern(xl::xlSolid);
    hdr.Interior().SetPatternColorIndex(xl::xlAutomatic);
    for (int32_t side : {xl::xlLeft, xl::xlRight, xl::xlTop, xl::xlBottom}) {
        hdr.Borders(side).SetWeight(xl::xlThin);
        hdr.Borders(side).SetColorIndex(xl::xlAutomatic);
    }
    sheet.Parent().App().SetCutCopyMode(false);
}

void WriteHeaderRow(xl::Worksheet& sheet, const std::vector<std::string>& axisNames,
                    const std::vector<std::string>& dataNames) {
    // Each name becomes a Variant, so both overloads write and format alike.
    std::vector<Variant> a(axisNames.begin(), axisNames.end());
    std::vector<Variant> d(dataNames.begin(), dataNames.end());
    WriteHeaderRow(sheet, a, d);
}

void WriteMeasureTimes(xl::Worksheet& titleSheet, const DateTime& start, const DateTime& end) {
    titleSheet.Range("A15").SetValue(std::string("測定開始時刻"));
    titleSheet.Range("A16").SetValue(std::string("測定終了時刻"));
    titleSheet.Range("A17").SetValue(std::string("測定時間"));
    titleSheet.Range("B15").SetValue(start);
    titleSheet.Range("B16").SetValue(end);
    // Whole seconds: the difference of two serials falls a hair short about
    // half the time, and a spreadsheet then shows one second less.
    const double seconds =
        std::round((xl::SerialFromDateTime(end) - xl::SerialFromDateTime(start)) * 86400.0);
    // Stored as a fraction of a day: for example, 90 seconds is 90 / 86400 ≈ 0.00104.
    titleSheet.Range("B17").SetValue(seconds / 86400.0);
    titleSheet.Range("B15:B17").SetNumberFormat("h:m:s");
}

// An open display book is preferred to opening its file. When macros cannot run, the skip is
// logged, but a missing book returns silently. The result book, if given, is activated before the
// macro runs, so the macro starts with it active.
void RunDisplayMacro(xl::Application& app, xl::Workbook* resultBook) {
    std::shared_ptr<xl::Workbook> display;
    for (auto& wb : app.Workbooks().Items()) {
        if (xl::UpperAscii(wb->Name()) == kDisplayBookName) {
            display = wb;
            break;
        }
    }
    if (!display) {
        const std::string path = DisplayBookPath();
        if (path.empty()) return;
        if (!app.CanRunMacros()) return LogSkipped();
        display = app.Workbooks().Open(path);
    } else if (!app.CanRunMacros()) {
        return LogSkipped();
    }
    if (resultBook)
        resultBook->Activate();
    else
        display->Activate();
    app.Run(std::string(kDisplayBookName) + "!Main");
}

void RunDisplayStepAfterRun(bool resultsWentToWorkbook) {
    // Cancellation or a missing display book ends the step before any attach is tried.
    if (gCancelRequested || !IsDisplayBookPresent()) return;
    auto app = GetExcelApplication();
    if (!app) return;
    if (!app->Visible()) app->SetVisible(true);
    // The active workbook is passed only when results went to a workbook.
    auto active = resultsWentToWorkbook ? app->ActiveWorkbook() : nullptr;
    RunDisplayMacro(*app, active.get());
}

std::shared_ptr<xl::Workbook> LastResultBook() {
    auto wb = gLastResult.lock();
    return wb && wb->IsOpen() ? wb : nullptr;
}

// OrvError and standard exceptions become false with their message in err; other exception types
// propagate.
bool SaveLastResultBookAs(const std::string& path, std::string& err) {
    auto wb = LastResultBook();
    if (!wb) {
        err = "保存する結果ブックがありません。";
        return false;
    }
    try {
        wb->SaveAs(path);
        return true;
    } catch (const OrvError& e) {
        err = e.what();
    } catch (const std::exception& e) {
        err = e.what();
    }
    return false;
}

}  // namespace orv
