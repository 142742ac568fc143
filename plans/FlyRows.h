#pragma once
// The samples of a high-speed scan, a block of whole rows at a time, placed
// where the data file will hold them, so that a live view drawn from them
// shows the finished file's picture while the scan runs.
#include <cstdint>
#include <functional>

namespace orv {

// How the raw rows of a scan become the data file's grid. One axis, and
// X-triggered rows without reversal, keep the raw order; otherwise the grid
// is turned as the reversal flags ask, and when Y triggers its rows and
// columns are exchanged so that X runs along the data file's rows (the flags
// name stage axes, so after an exchange reverseX turns the raw rows).
struct FlyTurn {
    int32_t rawRows = 1, rawCols = 1;  // rows scanned, samples in a row
    bool exchange = false, reverseX = false, reverseY = false;

    static FlyTurn For(int32_t usedAxes, bool xTriggers, bool reverseX, bool reverseY,
                       int32_t rawRows, int32_t rawCols) {
        FlyTurn t;
        t.rawRows = rawRows;
        t.rawCols = rawCols;
        if (usedAxes == 2) {
            t.exchange = !xTriggers;
            t.reverseX = reverseX;
            t.reverseY = reverseY;
        }
        return t;
    }
    // The data file's grid.
    int32_t Rows() const { return exchange ? rawCols : rawRows; }
    int32_t Cols() const { return exchange ? rawRows : rawCols; }
    // Where raw sample (row, col) lands in the data file's grid.
    void Place(int32_t row, int32_t col, int32_t& outRow, int32_t& outCol) const {
        if (!exchange) {
            outRow = reverseY ? rawRows - 1 - row : row;
            outCol = reverseX ? rawCols - 1 - col : col;
        } else {
            outRow = reverseY ? rawCols - 1 - col : col;
            outCol = reverseX ? rawRows - 1 - row : row;
        }
    }
};

// One block as it reached the raw file: rows firstRow .. firstRow + rows - 1
// of the scan, each in stage order (a backward row already turned), samples
// row after row. holeValue marks a sample the unit could not take.
//
// Without samples: row firstRow has just been scanned and the unit counted
// taken of its samples, which stay in the unit until the block ends; they
// lie from the row's start in stage order, or from its end for a backward
// row (so a live view can show where the scan has been).
struct FlyRows {
    FlyTurn turn;
    int32_t firstRow = 0, rows = 0;
    const double* samples = nullptr;
    double holeValue = 0;
    int32_t taken = 0;
    bool backward = false;
};

// Called on the run's thread; it must return quickly.
using FlyRowSink = std::function<void(const FlyRows&)>;

}  // namespace orv
