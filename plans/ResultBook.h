#pragma once
// The result workbook of a run: the title sheet "測定標題", the result sheet
// "測定結果" (an instructed run of several sheets: "測定結果1", "測定結果2", ...)
// with one row per point, and the times at the end. Built on the result-display routines
// (ModExcelDisplay). Operations throw OrvError; the plan catches them at its boundary.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Variant.h"

namespace orv {

namespace xl {
class Range;
}

// One row from target on: the positions, then the reading split at ",",
// its numbers as numbers (as the spreadsheet takes typed text). Gives the
// number of cells written.
int32_t WriteRowCells(const xl::Range& target, const std::vector<Variant>& positions,
                      const std::string& reading);

class ResultBook {
  public:
    struct AxisBlock {
        std::string name, unit;
        double range = 0, pitch = 0;
    };
    struct Setup {
        std::string fileName;  // a path, or the new-workbook marker
        int32_t displayMode = 0;
        DateTime startTime{};
        std::string configFile;
        std::string comment;
        std::vector<AxisBlock> axes;
        std::vector<std::string> labels;     // column headers of the axes
        std::vector<std::string> dataNames;  // column headers of the meter values
        std::string instructionFile;         // an instructed run's workbook (title sheet)
        std::string resultSheet = "測定結果";
        bool resultSheetLast = false;  // placed after every other sheet
        bool maximizeAtEnd = false;    // the workbook's window maximised with the times
    };

    ResultBook();
    ~ResultBook();
    ResultBook(const ResultBook&) = delete;
    ResultBook& operator=(const ResultBook&) = delete;

    void Open(const Setup& setup);
    bool IsOpen() const;
    // The folder of the run's data file: a save dialog for a new workbook
    // starts there. Kept for an Open that comes later.
    void SetSaveFolder(const std::string& folder);
    // A further result sheet after all others, with its header row; the
    // points go there from its row 2.
    void NextSheet(const std::string& name);
    // One point: the positions, then the reading split at ",".
    void WritePoint(const std::vector<Variant>& positions, const std::string& reading);
    // The points written so far.
    int64_t Points() const;
    // Empties the cells of every point written after the first `points`, so
    // that the workbook ends where the data file does; the next point would
    // go to the first emptied row. False when some of them are too far back
    // to be found (those that could be found are emptied).
    bool CutBack(int64_t points);
    // The times on the title sheet; in display mode 2 the window comes back.
    void WriteTimes(const DateTime& start, const DateTime& end);
    // Drops the references to the sheet (the workbook stays open).
    void Release();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// After a completed run: the display workbook's step, when it is present.
void RunDisplayStep(bool usedWorkbook);
// Saves the workbook the last run wrote its results into (runs without a
// desktop have no window to save it from). False with err when there is none
// or it cannot be written.
bool SaveLastResultBook(const std::string& path, std::string& err);

}  // namespace orv
