#include "COVDWriter.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "CDataFile.h"
#include "CDataOrv.h"
#include "Cp932.h"
#include "DataFileIo.h"
#include "ModChart.h"
#include "ModCommon.h"
#include "NumberText.h"
#include "Record.h"
#include "StopSignals.h"
#include "UiServices.h"
#include "Workbook.h"

namespace orv::chart {

class COVDWriter::Refused : public OrvError {
  public:
    explicit Refused(const std::string& text) : OrvError(kErrInvalidCall, text) {}
};

namespace {

void AppendRecord(std::string& out, const Variant& key, const Variant& value) {
    std::string line = FormatField(key);
    line += ',';
    line += FormatField(value);
    out += Utf8ToCp932(line);
    out += "\r\n";
}

// One column of the data block, read row by row in order: each row keeps its
// place, so a whole column costs one step per row.
class ColumnWalker {
  public:
    ColumnWalker(const xl::Worksheet& ws, int32_t firstRow, int32_t lastRow) : ws_(ws) {
        const auto& rows = ws.Store().Rows();
        rows_.assign(size_t(std::max(lastRow - firstRow + 1, 0)), nullptr);
        for (size_t i = ws.Store().LowerRow(firstRow); i < rows.size() && rows[i].r <= lastRow; ++i)
            rows_[size_t(rows[i].r - firstRow)] = &rows[i];
        pos_.assign(rows_.size(), 0);
    }
    // Value of row index i (0-based from firstRow) in column c (1-based),
    // columns asked in ascending order; false for a blank cell or one that
    // holds no number.
    bool Value(size_t i, int32_t c, double& v) {
        const xl::RowRec* row = rows_[i];
        if (!row) return false;
        size_t& k = pos_[i];
        const auto& cells = row->cells;
        while (k < cells.size() && int32_t(cells[k].col) + 1 < c)
            ++k;
        if (k >= cells.size() || int32_t(cells[k].col) + 1 != c) return false;
        return CellNumber(ws_, cells[k], row->r, c, v);
    }

    // Numbers as they are, texts by their leading number; nothing else is one.
    static bool CellNumber(const xl::Worksheet& ws, const xl::CellRec& x, int32_t r, int32_t c,
                           double& v) {
        switch (x.kind) {
            case xl::CellKind::Number:
                v = x.num;
                return true;
            case xl::CellKind::String:
                return LeadingNumber(ws.GetText(r, c), v);
            default:
                return false;
        }
    }

  private:
    const xl::Worksheet& ws_;
    std::vector<const xl::RowRec*> rows_;
    std::vector<size_t> pos_;
};

// A cell as a number; 0 for a blank cell or one without a number.
double NumberAt(const xl::Worksheet& ws, int32_t r, int32_t c) {
    const xl::CellRec* x = ws.Store().Find(r, c);
    double v = 0;
    return x && ColumnWalker::CellNumber(ws, *x, r, c, v) ? v : 0;
}

// The last column of row r holding a value, 0 for none.
int32_t LastValueColumn(const xl::RowRec& row) {
    for (size_t k = row.cells.size(); k-- > 0;)
        if (row.cells[k].kind != xl::CellKind::Empty) return int32_t(row.cells[k].col) + 1;
    return 0;
}

// Where the grid of GraphData lies: the positions in column A (rows 2..) and
// in row 1 (columns B..), and any value beyond them, so that no value of the
// sheet is left out and a blank cell inside the grid ends nothing.
struct GridExtent {
    int32_t lastRow = 1;     // of the X positions and values
    int32_t lastColumn = 1;  // of the Y positions and values
};

GridExtent ExtentOf(const xl::Worksheet& ws, bool twoAxes) {
    GridExtent e;
    for (const xl::RowRec& row : ws.Store().Rows()) {
        const int32_t last = LastValueColumn(row);
        if (last == 0) continue;
        if (row.r == 1) {
            e.lastColumn = std::max(e.lastColumn, last);
            continue;
        }
        // With one axis only columns A and B belong to the grid.
        if (!twoAxes) {
            if (ws.Store().AnyValueInRow(row.r, 1, 2)) e.lastRow = row.r;
            continue;
        }
        e.lastRow = row.r;
        e.lastColumn = std::max(e.lastColumn, last);
    }
    if (!twoAxes) e.lastColumn = 2;
    return e;
}

// Cells holding a number in rows 2..lastRow, columns B..lastColumn.
int64_t CountNumbers(const xl::Worksheet& ws, int32_t lastRow, int32_t lastColumn) {
    const auto& rows = ws.Store().Rows();
    int64_t n = 0;
    double v = 0;
    for (size_t i = ws.Store().LowerRow(2); i < rows.size() && rows[i].r <= lastRow; ++i)
        for (const xl::CellRec& x : rows[i].cells)
            n += int32_t(x.col) + 1 >= 2 && int32_t(x.col) + 1 <= lastColumn &&
                 ColumnWalker::CellNumber(ws, x, rows[i].r, int32_t(x.col) + 1, v);
    return n;
}

// An upper bound of the bytes one number takes in a data line.
constexpr uint64_t kNumberBytes = 24;

void CheckFreeSpace(const std::string& name, uint64_t need) {
    struct statvfs fs {};
    if (::statvfs(DirOf(name).c_str(), &fs) != 0) return;  // the writing will tell
    const uint64_t free = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    if (need > free)
        throw COVDWriter::Refused("保存先の空き容量が足りません(必要: 約" +
                                  std::to_string(need / 1000000 + 1) +
                                  " MB、空き: " + std::to_string(free / 1000000) + " MB)。");
}

}  // namespace

std::string COVDWriter::TooWideText(int32_t maxYPoint) {
    return "GraphData の Y の列が " + std::to_string(maxYPoint) +
           " を超えています。Y軸の測定ポイントが" + std::to_string(maxYPoint) +
           "を超える場合は、データファイルに変換できません。";
}

COVDWriter::Report COVDWriter::WriteDataFile(xl::Workbook& wb, const std::string& name,
                                             int32_t maxYPoint) {
    auto data = wb.FindWorksheet("GraphData");
    auto title = wb.FindWorksheet("GraphTitle");
    if (!data || !title)
        throw OrvError(xl::kErrXlObject, "GraphData と GraphTitle のシートが必要です。");
    const xl::Worksheet& ws = *data;
    Report report;

    // Header: the block around GraphTitle!A1, which ends at the empty row the
    // converted file's end-of-header record left.
    xl::Range region = title->Range("A1").CurrentRegion();
    const xl::Area& t = region.First();
    const bool titleRecords = t.Columns() >= 2;
    int titleAxes = 0;  // the title's own axis record, 0 without one
    bool titleHole = false;
    report.hole = CDataFile::kDefaultHoleValue;
    for (int32_t r = t.r1; r <= t.r2 && titleRecords; ++r) {
        const std::string key = title->GetText(r, t.c1);
        double v = 0;
        if (key == "[軸情報]" && ParseNumber(title->GetText(r, t.c1 + 1), v) && (v == 1 || v == 2))
            titleAxes = int(v);
        if (key == "欠損値" && ParseNumber(title->GetText(r, t.c1 + 1), v)) {
            report.hole = v;
            titleHole = true;
        }
    }

    // One axis or two: C2 decides, unless the title's own axis record says
    // otherwise. A file whose header says two axes must have lines of two
    // positions, or it reads back as zeros; a title of one axis over a grid
    // of several columns would lose all but the first, so it is refused.
    bool two = ws.Store().HasValue(2, 3);
    if (titleAxes == 2 && !two) {
        two = true;
        report.axesNote =
            "GraphData!C2 は空ですが、GraphTitle の [軸情報] が 2 のため、2軸のデータとして書き込み"
            "ました。";
    } else if (titleAxes == 1 && two) {
        throw Refused(
            "GraphTitle の [軸情報] は 1 ですが、GraphData には2列以上のデータがあります。");
    }
    const GridExtent e = ExtentOf(ws, two);
    const int32_t yCount = two ? std::max(e.lastColumn - 1, 1) : 1;
    const size_t lines = size_t(std::max(e.lastRow - 1, 0));
    if (two && yCount > maxYPoint) throw Refused(TooWideText(maxYPoint));

    const double xPitch = NumberAt(ws, 3, 1) - NumberAt(ws, 2, 1);
    const double x0 = NumberAt(ws, 2, 1);
    const double yPitch = two ? NumberAt(ws, 1, 3) - NumberAt(ws, 1, 2) : 0;
    // The file must fit where it goes before a byte of it is written.
    const uint64_t lineBytes = (two ? 3 : 2) * kNumberBytes + 2;
    CheckFreeSpace(name, uint64_t(lines) * uint64_t(yCount) * lineBytes + (1 << 20));

    FileSink out;
    out.CreateTempFor(name);
    std::string& b = out.Buffer();
    if (titleAxes == 0) {
        // A title block without the grid's description (a workbook of the
        // older .csv layout, or one made by hand) would give a file that no
        // reader can place: the grid's own description comes first.
        AppendRecord(b, std::string("[Version]"), std::string("Orv2_Range"));
        AppendRecord(b, std::string("[軸情報]"), int32_t(two ? 2 : 1));
        auto block = [&](const char* label, double range, double pitch) {
            AppendRecord(b, std::string(label), std::string());
            AppendRecord(b, std::string("測定範囲"), FormatNumber(range));
            AppendRecord(b, std::string("測定ピッチ"), FormatNumber(pitch));
            AppendRecord(b, std::string("単位"), std::string());
        };
        block("X軸", double(lines > 0 ? lines - 1 : 0) * xPitch, xPitch);
        if (two) block("Y軸", double(yCount - 1) * yPitch, yPitch);
    }
    if (titleRecords) {
        for (int32_t r = t.r1; r <= t.r2; ++r) {
            AppendRecord(b, title->GetText(r, t.c1), title->GetText(r, t.c1 + 1));
            out.MaybeFlush();
        }
    }
    // Blank cells become the missing value; a title without its record gets
    // one, so that every reader takes the same value as missing.
    if (!titleHole && CountNumbers(ws, e.lastRow, 1 + yCount) < int64_t(lines) * yCount)
        AppendRecord(b, std::string("欠損値"), report.hole);
    AppendRecord(b, std::string(), std::string());
    AppendRecord(b, std::string("[測定データ]"), int32_t{1});
    b += Utf8ToCp932(two ? "\"X軸\",\"Y軸\",\"Data\"" : "\"X軸\",\"Data\"");
    b += "\r\n";

    ColumnWalker walk(ws, 2, e.lastRow);
    auto value = [&](size_t i, int32_t c) {
        double v = 0;
        if (walk.Value(i, c, v)) return v;
        ++report.blanks;
        return report.hole;
    };
    auto line = [&](double x, const double* y, double v) {
        AppendNumber(b, x);
        b += ',';
        if (y) {
            AppendNumber(b, *y);
            b += ',';
        }
        AppendNumber(b, v);
        b += "\r\n";
        out.MaybeFlush();
    };
    double y = two ? NumberAt(ws, 1, 2) : 0;
    for (int32_t j = 0; j < yCount; ++j) {
        StopSignals::Check();
        double x = x0;
        for (size_t i = 0; i < lines; ++i) {
            if ((i & 0xFFFF) == 0xFFFF) StopSignals::Check();
            line(x, two ? &y : nullptr, value(i, 2 + j));
            x += xPitch;
        }
        y += yPitch;
    }
    b += "\r\n";
    // The workbook carries no times.
    for (const char* key : {"測定開始時刻", "測定終了時刻", "測定時間"})
        AppendRecord(b, std::string(key), std::string("0:0:0"));
    StopSignals::Check();
    out.CommitAs(name);
    return report;
}

bool COVDWriter::DataConvert(const std::string& name) {
    errMsg_.clear();
    auto app = GetSpreadsheetApp();
    if (!app) return false;
    auto warn = [&](const std::string& text) {
        errMsg_ = text;
        Ui().MessageBox(text, MsgButtons::OK, MsgIcon::Warning);
        return false;
    };
    try {
        auto wb = app->ActiveWorkbook();
        if (!wb) return warn("開いているExcelブックがありません。");
        if (!wb->FindWorksheet("GraphData"))
            return warn(std::string("アクティブなExcelブックには、測定データシート( ") +
                        "GraphData" + " )がありません。");
        if (!wb->FindWorksheet("GraphTitle"))
            return warn(std::string("アクティブなExcelブックには、測定標題データシート( ") +
                        "GraphTitle" + " )がありません。");
        const Report r = WriteDataFile(*wb, name, MaxYPoint);
        if (app->WindowState() == xl::xlMinimized) app->SetWindowState(xl::xlNormal);
        if (!r.axesNote.empty()) Ui().MessageBox(r.axesNote, MsgButtons::OK, MsgIcon::Information);
        if (r.blanks > 0)
            Ui().MessageBox("GraphData の表の中に、空欄または数値でないセルが " +
                                std::to_string(r.blanks) + " 個ありました。欠損値 (" +
                                FormatNumber(r.hole) + ") として書き込みました。",
                            MsgButtons::OK, MsgIcon::Information);
        return true;
    } catch (const Refused& e) {
        return warn(e.what());
    } catch (const StoppedBySignal& e) {
        // Stopped from outside: the work file is gone, nothing to report.
        errMsg_ = e.what();
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("COVDWriter", "DataConvert", e);
        if (app->WindowState() == xl::xlMinimized) app->SetWindowState(xl::xlNormal);
        ShowProgramError("COVDWriter_DataConvert", &e);
    }
    return false;
}

}  // namespace orv::chart
