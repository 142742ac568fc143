/*
 * Writes a run's results into a spreadsheet workbook through the ModExcelDisplay routines. Open
 * fills the title sheet and prepares the result sheet with its header row. WritePoint then adds
 * one row per point, NextSheet starts a further sheet, and WriteTimes closes with the times. In
 * display modes 1 and 2 rows are placed by a counter; in other modes the point goes to the active
 * cell, which then moves one row down. Each point's place is kept in a bounded queue so that
 * CutBack can empty the latest rows again.
 */
#include "ResultBook.h"

#include <algorithm>
#include <deque>

#include "Error.h"
#include "ModExcelDisplay.h"
#include "Record.h"

namespace orv {

struct ResultBook::Impl {
    std::shared_ptr<xl::Application> app;
    std::shared_ptr<xl::Workbook> book;
    std::vector<std::string> labels, dataNames;
    bool maximize = false;
    std::shared_ptr<xl::Worksheet> title, results;
    int32_t mode = 0;
    // Row 1 holds the header, so points start at row 2.
    int32_t nextRow = 2;
    // Saved by Open in mode 2 and restored by WriteTimes.
    int32_t savedWindowState = xl::xlNormal;
    std::string saveFolder;
    // Where the recent points went, for a cut back.
    struct Written {
        std::shared_ptr<xl::Worksheet> sheet;
        int32_t row = 0, column = 0, cells = 0;
    };
    // Holds at most kRecentKept entries, oldest dropped first; CutBack cannot reach points older
    // than these.
    std::deque<Written> recent;
    static constexpr size_t kRecentKept = 256;
    // Counts every point written, including those already dropped from recent.
    int64_t points = 0;
};

ResultBook::ResultBook() : impl_(std::make_unique<Impl>()) {}
ResultBook::~ResultBook() = default;

bool ResultBook::IsOpen() const {
    return impl_->results != nullptr;
}

void ResultBook::SetSaveFolder(const std::string& folder) {
    impl_->saveFolder = folder;
    if (impl_->book) impl_->book->SetSaveFolder(folder);
}

void ResultBook::Open(const Setup& s) {
    Impl& m = *impl_;
    m.recent.clear();
    m.points = 0;
    m.app = GetExcelApplication();
    // Without an application, Open throws before any sheet is touched.
    if (!m.app) throw OrvError(kErrNoObject, "表計算エンジンを使えません。");
    m.app->SetVisible(true);
    auto book = OpenResultBook(*m.app, s.fileName);
    m.book = book;
    // A folder given by SetSaveFolder before Open is applied to the new workbook here.
    if (!m.saveFolder.empty()) book->SetSaveFolder(m.saveFolder);

    auto title = GetResultSheet(*book, "測定標題");
    title->Range("A1").SetValue(std::string("測定日"));
    title->Range("B1").SetNumberFormat("yyyy/m/d");
    title->Range("B1").SetValue(s.startTime);
    title->Range("A2").SetValue(std::string("設定ファイル名"));
    title->Range("B2").SetValue(s.configFile);
    title->Range("A3").SetValue(std::string("コメント"));
    title->Range("B3").SetValue(s.comment);
    for (size_t i = 0; i < s.axes.size(); ++i) {
        const AxisBlock& a = s.axes[i];
        // Each axis takes three rows from row 5: axis 0 uses rows 5 to 7 and axis 1 uses rows 8 to
        // 10.
        const int32_t r = 5 + 3 * static_cast<int32_t>(i);
        title->Cells(r, 1).SetValue(a.name);
        title->Cells(r + 1, 1).SetValue(std::string("測定範囲"));
        title->Cells(r + 1, 2).SetValue(a.range);
        title->Cells(r + 1, 3).SetValue(a.unit);
        title->Cells(r + 2, 1).SetValue(std::string("測定ピッチ"));
        title->Cells(r + 2, 2).SetValue(a.pitch);
        title->Cells(r + 2, 3).SetValue(a.unit);
    }
    if (!s.instructionFile.empty()) {
        title->Range("A5").SetValue(std::string("指示ファイル名"));
        title->Range("B5").SetValue(s.instructionFile);
    }
    title->Columns("A:B").AutoFit();

    auto results = GetResultSheet(*book, s.resultSheet);
    if (s.resultSheetLast) results->MoveAfter(*book->AllSheets().back());
    WriteHeaderRow(*results, s.labels, s.dataNames);
    m.app->SetCutCopyMode(false);
    results->Activate();
    m.mode = s.displayMode;
    // Modes 1 and 2 place rows by nextRow; other modes start at the active cell A2.
    if (m.mode == 1 || m.mode == 2) {
        m.nextRow = 2;
    } else {
        results->Range("A2").Activate();
    }
    if (m.mode == 2) {
        m.savedWindowState = m.app->WindowState();
        m.app->SetWindowState(xl::xlMinimized);
    }
    // results is set only at the end, so IsOpen stays false when any earlier step throws.
    m.title = std::move(title);
    m.results = std::move(results);
    m.book = std::move(book);
    m.labels = s.labels;
    m.dataNames = s.dataNames;
    m.maximize = s.maximizeAtEnd;
}

void ResultBook::NextSheet(const std::string& name) {
    Impl& m = *impl_;
    if (!m.results) return;
    auto ws = GetResultSheet(*m.book, name);
    ws->MoveAfter(*m.book->AllSheets().back());
    WriteHeaderRow(*ws, m.labels, m.dataNames);
    ws->Activate();
    if (m.mode == 1 || m.mode == 2) {
        m.nextRow = 2;
    } else {
        ws->Range("A2").Activate();
    }
    m.results = std::move(ws);
}

int32_t WriteRowCells(const xl::Range& target, const std::vector<Variant>& positions,
                      const std::string& reading) {
    int32_t col = 0;
    for (const auto& p : positions)
        target.Offset(0, col++).SetValue(p);
    size_t pos = 0;
    for (;;) {
        const size_t comma = reading.find(',', pos);
        const std::string item =
            reading.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        double v = 0;
        if (ParseNumber(item, v)) {
            target.Offset(0, col).SetValue(v);
        } else {
            target.Offset(0, col).SetValue(item);
        }
        ++col;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return col;
}

void ResultBook::WritePoint(const std::vector<Variant>& positions, const std::string& reading) {
    Impl& m = *impl_;
    if (!m.results) return;
    xl::Range target =
        m.mode == 1 || m.mode == 2 ? m.results->Cells(m.nextRow, 1) : m.app->ActiveCell();
    const int32_t cells = WriteRowCells(target, positions, reading);
    // The sheet, first cell and width are kept so CutBack can empty exactly this row.
    m.recent.push_back({target.SheetPtr(), target.Row(), target.Column(), cells});
    if (m.recent.size() > Impl::kRecentKept) m.recent.pop_front();
    ++m.points;
    if (m.mode == 1 || m.mode == 2) {
        ++m.nextRow;
    } else {
        target.Offset(1, 0).Activate();
    }
}

int64_t ResultBook::Points() const {
    return impl_->points;
}

bool ResultBook::CutBack(int64_t points) {
    Impl& m = *impl_;
    if (points < 0) points = 0;
    if (points >= m.points) return true;
    const int64_t gone = m.points - points;
    // For example, with 10 points written, CutBack(7) gives gone = 3. The last three entries are
    // emptied, and first ends as the earliest of them. That entry's row becomes the next row, or
    // its cell becomes the active cell.
    const bool whole = gone <= static_cast<int64_t>(m.recent.size());
    const auto n =
        static_cast<size_t>(std::min<int64_t>(gone, static_cast<int64_t>(m.recent.size())));
    Impl::Written first{};
    for (size_t i = 0; i < n; ++i) {
        first = m.recent.back();
        m.recent.pop_back();
        if (first.sheet && first.cells > 0)
            first.sheet->Cells(first.row, first.column).Resize(1, first.cells).ClearContents();
    }
    // Only the rows actually found are subtracted, so after a partial cut back Points() stays
    // above the count asked for.
    m.points -= static_cast<int64_t>(n);
    // The position is moved back only when the earliest emptied point is on the current result
    // sheet; points emptied on an earlier sheet leave it as it is.
    if (n > 0 && first.sheet && first.sheet == m.results) {
        if (m.mode == 1 || m.mode == 2) {
            m.nextRow = first.row;
        } else {
            first.sheet->Cells(first.row, first.column).Activate();
        }
    }
    return whole;
}

void ResultBook::WriteTimes(const DateTime& start, const DateTime& end) {
    Impl& m = *impl_;
    // Without a title sheet the workbook was never opened, so nothing is written.
    if (!m.title) return;
    WriteMeasureTimes(*m.title, start, end);
    if (m.mode == 2) m.app->SetWindowState(m.savedWindowState);
    if (m.maximize && m.book && m.book->IsOpen())
        m.book->Windows(1).SetWindowState(xl::xlMaximized);
}

// The application, the display mode and the point count are kept.
void ResultBook::Release() {
    impl_->recent.clear();
    impl_->title.reset();
    impl_->results.reset();
    impl_->book.reset();
}

void RunDisplayStep(bool usedWorkbook) {
    RunDisplayStepAfterRun(usedWorkbook);
}

bool SaveLastResultBook(const std::string& path, std::string& err) {
    return SaveLastResultBookAs(path, err);
}

}  // namespace orv
