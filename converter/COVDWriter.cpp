#include "COVDWriter.h"

#include "CDataOrv.h"
#include "Cp932.h"
#include "DataFileIo.h"
#include "ModChart.h"
#include "ModCommon.h"
#include "NumberText.h"
#include "Record.h"
#include "UiServices.h"
#include "Workbook.h"

namespace orv::chart {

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
        rows_.assign(size_t(lastRow - firstRow + 1), nullptr);
        for (size_t i = ws.Store().LowerRow(firstRow); i < rows.size() && rows[i].r <= lastRow; ++i)
            rows_[size_t(rows[i].r - firstRow)] = &rows[i];
        pos_.assign(rows_.size(), 0);
    }
    // Value of row index i (0-based from firstRow) in column c (1-based),
    // columns asked in ascending order.
    double Value(size_t i, int32_t c) {
        const xl::RowRec* row = rows_[i];
        if (!row) return 0;
        size_t& k = pos_[i];
        const auto& cells = row->cells;
        while (k < cells.size() && int32_t(cells[k].col) + 1 < c)
            ++k;
        if (k >= cells.size() || int32_t(cells[k].col) + 1 != c) return 0;
        return CellNumber(cells[k], row->r, c);
    }

  private:
    double CellNumber(const xl::CellRec& x, int32_t r, int32_t c) const {
        switch (x.kind) {
            case xl::CellKind::Number:
                return x.num;
            case xl::CellKind::String:
                return LeadingNumber(ws_.GetText(r, c));
            default:
                return 0;
        }
    }
    const xl::Worksheet& ws_;
    std::vector<const xl::RowRec*> rows_;
    std::vector<size_t> pos_;
};

// A cell as a number: numbers as they are, texts by their leading number.
double NumberAt(const xl::Worksheet& ws, int32_t r, int32_t c) {
    const xl::CellRec* x = ws.Store().Find(r, c);
    if (!x) return 0;
    if (x->kind == xl::CellKind::Number) return x->num;
    if (x->kind == xl::CellKind::String) return LeadingNumber(ws.GetText(r, c));
    return 0;
}

}  // namespace

void COVDWriter::WriteDataFile(xl::Workbook& wb, const std::string& name) {
    auto data = wb.FindWorksheet("GraphData");
    auto title = wb.FindWorksheet("GraphTitle");
    if (!data || !title)
        throw OrvError(xl::kErrXlObject, "GraphData と GraphTitle のシートが必要です。");
    const xl::Worksheet& ws = *data;
    const bool two = ws.Store().HasValue(2, 3);

    FileSink out;
    out.CreateTempFor(name);
    std::string& b = out.Buffer();

    // Header: the block around GraphTitle!A1, which ends at the empty row the
    // converted file's end-of-header record left.
    xl::Range region = title->Range("A1").CurrentRegion();
    const xl::Area& t = region.First();
    const double xPitch = NumberAt(ws, 3, 1) - NumberAt(ws, 2, 1);
    const double x0 = NumberAt(ws, 2, 1);
    const int32_t last = data->Range("B2").EndOfFilledColumn().Row();
    const size_t lines = size_t(last - 2 + 1);
    const int32_t yCount = two ? data->Range("A1").CurrentRegion().ColumnsCount() - 1 : 1;
    const double yPitch = two ? NumberAt(ws, 1, 3) - NumberAt(ws, 1, 2) : 0;
    bool hasAxes = false;
    for (int32_t r = t.r1; r <= t.r2 && t.Columns() >= 2; ++r)
        hasAxes = hasAxes || title->GetText(r, t.c1) == "[軸情報]";
    if (!hasAxes) {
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
        block("X軸", double(lines - 1) * xPitch, xPitch);
        if (two) block("Y軸", double(yCount - 1) * yPitch, yPitch);
    }
    if (t.Columns() >= 2) {
        for (int32_t r = t.r1; r <= t.r2; ++r) {
            AppendRecord(b, title->GetText(r, t.c1), title->GetText(r, t.c1 + 1));
            out.MaybeFlush();
        }
    }
    AppendRecord(b, std::string(), std::string());
    AppendRecord(b, std::string("[測定データ]"), int32_t{1});
    b += Utf8ToCp932(two ? "\"X軸\",\"Y軸\",\"Data\"" : "\"X軸\",\"Data\"");
    b += "\r\n";

    ColumnWalker walk(ws, 2, last);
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
    if (two) {
        double y = NumberAt(ws, 1, 2);
        for (int32_t j = 0; j < yCount; ++j) {
            double x = x0;
            for (size_t i = 0; i < lines; ++i) {
                line(x, &y, walk.Value(i, 2 + j));
                x += xPitch;
            }
            y += yPitch;
        }
    } else {
        double x = x0;
        for (size_t i = 0; i < lines; ++i) {
            line(x, nullptr, walk.Value(i, 2));
            x += xPitch;
        }
    }
    b += "\r\n";
    // The workbook carries no times.
    for (const char* key : {"測定開始時刻", "測定終了時刻", "測定時間"})
        AppendRecord(b, std::string(key), std::string("0:0:0"));
    out.CommitAs(name);
}

bool COVDWriter::DataConvert(const std::string& name) {
    errMsg_.clear();
    auto app = GetSpreadsheetApp();
    if (!app) return false;
    try {
        auto wb = app->ActiveWorkbook();
        auto warn = [&](const std::string& text) {
            errMsg_ = text;
            Ui().MessageBox(text, MsgButtons::OK, MsgIcon::Warning);
            return false;
        };
        if (!wb) return warn("開いているExcelブックがありません。");
        if (!wb->FindWorksheet("GraphData"))
            return warn(std::string("アクティブなExcelブックには、測定データシート( ") +
                        "GraphData" + " )がありません。");
        if (!wb->FindWorksheet("GraphTitle"))
            return warn(std::string("アクティブなExcelブックには、測定標題データシート( ") +
                        "GraphTitle" + " )がありません。");
        WriteDataFile(*wb, name);
        if (app->WindowState() == xl::xlMinimized) app->SetWindowState(xl::xlNormal);
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("COVDWriter", "DataConvert", e);
        if (app->WindowState() == xl::xlMinimized) app->SetWindowState(xl::xlNormal);
        ShowProgramError("COVDWriter_DataConvert", &e);
    }
    return false;
}

}  // namespace orv::chart
