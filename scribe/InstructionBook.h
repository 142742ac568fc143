#pragma once
// Instruction workbooks for the spreadsheet-instructed plan, written from one
// X/Y range and pitch and up to six measuring spots that share them. Each
// point becomes one row: X in column A, Y in column B, column C ("計測")
// left empty so that the plan takes one reading there.
//
// The window (frmOrvScribe) and the command line both go through
// ValidateInputs and WriteInstructionBook, so they write the same cells.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Workbook.h"

namespace orv::scribe {

inline constexpr int kMaxSpots = 6;
inline constexpr const char* kCaption = "Excel指示ファイル作成ヘルパー";
inline constexpr const char* kSheetStem = "座標指示";

// What the operator typed (the window's text boxes, or the command line).
struct ScribeTexts {
    std::array<std::string, 2> range, pitch;  // index 0 = X, 1 = Y
    std::array<std::string, kMaxSpots> spotX, spotY;
    bool centre = true;       // the typed points are centres, not start points
    bool multiSheets = true;  // one sheet per spot
};

// The checked inputs.
struct ScribeLayout {
    std::array<double, 2> range{}, pitch{};
    std::array<int32_t, 2> points{};
    std::vector<std::pair<double, double>> spots;  // as typed
    bool centre = true;
    bool multiSheets = true;

    int64_t Total() const {
        return int64_t(points[0]) * points[1] * static_cast<int64_t>(spots.size());
    }
    // The first point of a spot: the typed point, or the centre minus half
    // the range on each axis.
    std::pair<double, double> Origin(size_t spot) const;
};

// Where validation stopped, for the window's focus.
struct FieldRef {
    enum Kind { None, Range, Pitch, SpotX, SpotY } kind = None;
    int index = 0;  // axis (Range, Pitch) or spot row (SpotX, SpotY)
};

// The checks before writing, in the window's order; messages and the one
// question go through Ui(). A range the operator agrees to round is written
// back into texts.range. False: focus names the field to go to (None when
// there is none).
bool ValidateInputs(ScribeTexts& texts, ScribeLayout& out, FieldRef& focus);

// Point count of one axis as the window shows it (range / pitch + 1, not
// rounded); "" when the range or pitch is not a number or the pitch is 0.
std::string PointCountText(const std::string& range, const std::string& pitch);
// "小計": the product of the two counts, "" unless both are numbers.
std::string SubtotalText(const std::string& points0, const std::string& points1);

// Writes the instruction sheets into wb (a new workbook: its active sheet
// becomes the first instruction sheet). step(counter, total) runs before
// every point (counter = points written so far) and after the last; it
// returns false to stop before the next point. Returns the number of points
// written. Errors of the engine throw OrvError.
int64_t WriteInstructionBook(xl::Workbook& wb, const ScribeLayout& layout,
                             const std::function<bool(int64_t done, int64_t total)>& step = {});

// The status line while writing: "12 / 12 点".
std::string StatusText(int64_t done, int64_t total);

// The command-line form:
//   OrvScribe --x RANGE,PITCH --y RANGE,PITCH --start X,Y [--start X,Y ...]
//             [--centre] [--one-sheet] -o FILE.xlsx
// True when argv asks for it (any of its options is present).
bool IsCommandLine(int argc, char** argv);
// Checks, writes and saves; the exit code (0 written, 1 refused or failed,
// 2 bad command line). Messages go to err.
int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);
std::string CommandLineUsage();

}  // namespace orv::scribe
