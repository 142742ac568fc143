/*
 * Loads a chart data file in two passes: GetHeaderInfo picks the reader by extension, reads the
 * header into the public fields and remembers the file's name and size, then ReadData reopens the
 * file, reads the header again and fills a sink or grid from the data lines. The file name acts as
 * the success mark: it stays empty after any header failure, and the later calls need it set.
 * Header failures report through gReadErrorText and data failures through DataError. A header read
 * during ReadData that disagrees with the stored values is taken as a changed file.
 */
#include "CChartData.h"

#include <algorithm>
#include <cctype>

#include "CDataFile.h"
#include "DataFileIo.h"
#include "Error.h"
#include "OsServices.h"

namespace orv::chart {

std::string gReadErrorText;

namespace {

const char* kShortGrid = "データ行の数がヘッダの測定点数より少なくなっています。";
const char* kLongGrid = "データ行の数がヘッダの測定点数より多くなっています。";
const char* kTooManyY = "Y軸の測定ポイントが255を超える場合は、Excel形式に変換できません。";

}  // namespace

int FileKindOf(const std::string& name) {
    // Names shorter than four characters have no extension and give 0.
    if (name.size() < 4) return 0;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".OVD" ? 2 : ext == ".CSV" ? 1 : 0;
}

std::unique_ptr<CDataOrvBase> CChartData::MakeReader() const {
    // Every other kind gets the .ovd reader, but GetHeaderInfo has already refused kind 0.
    if (FileKindOf(fileName_) == 1) return std::make_unique<CDataOrv1>();
    return std::make_unique<CDataOrv2>();
}

bool CChartData::GetHeaderInfo(const std::string& name) {
    fileName_.clear();
    if (name.empty()) {
        gReadErrorText = "ファイル名が指定されていません。";
        return false;
    }
    if (FileKindOf(name) == 0) {
        gReadErrorText = "変換できるのは .ovd と .csv のデータファイルだけです: " + name;
        return false;
    }
    if (!FileExists(name)) {
        gReadErrorText = "ファイルが見つかりません: " + name;
        return false;
    }
    try {
        FileSource in(name);
        // MakeReader chooses by fileName_, so the name is set only for that choice and cleared
        // again until the header is accepted.
        fileName_ = name;
        auto reader = MakeReader();
        fileName_.clear();
        if (!reader->ReadHeader(in)) return false;
        XRange = reader->XRange;
        XPitch = reader->XPitch;
        YRange = reader->YRange;
        YPitch = reader->YPitch;
        XPoint = reader->XPoint;
        YPoint = reader->YPoint;
        ConfigFileName = reader->ConfigFileName;
        Comment = reader->Comment;
        MeasureDate = reader->MeasureDate;
        AxesCount = reader->AxesCount;
        HoleValue = reader->HoleValue;
        XUnit = reader->XUnit;
        YUnit = reader->YUnit;
        // The size lets GridFitsFile test the promised line count before anything is allocated.
        fileBytes_ = in.Size();
        fileName_ = name;
        return true;
    } catch (const std::exception& e) {
        gReadErrorText = ErrTag("CChartData", "GetHeaderInfo", e);
    }
    return false;
}

bool CChartData::IsConvertable() const {
    // A YPoint of 0 passes the Y test; the Y limit is the smaller of MaxYPoint and 16383.
    return (YPoint == 0 || YPoint <= std::min(MaxYPoint, kMaxYPointOfSheet)) &&
           XPoint <= kMaxXPoint;
}

std::string CChartData::NotConvertableText() const {
    const int32_t maxY = std::min(MaxYPoint, kMaxYPointOfSheet);
    if (YPoint != 0 && YPoint > maxY)
        return maxY == kMaxYPoint ? std::string(kTooManyY)
                                  : "Y軸の測定ポイントが" + std::to_string(maxY) +
                                        "を超える場合は、Excel形式に変換できません。";
    if (XPoint > kMaxXPoint)
        return "X軸の測定ポイントが" + std::to_string(kMaxXPoint) +
               "を超える場合は、Excel形式に変換できません。";
    return {};
}

std::string CChartData::GetHeaderAsString() const {
    if (fileName_.empty()) return {};
    try {
        FileSource in(fileName_);
        return MakeReader()->GetHeaderAsString(in);
    } catch (const std::exception&) {
    }
    return {};
}

int64_t CChartData::PromisedLines() const {
    // Counted in 64 bits, since 1048575 x 16383 would overflow int32; with one axis only XPoint
    // lines are promised.
    return int64_t(XPoint) * (AxesCount == 2 ? YPoint : 1);
}

bool CChartData::GridFitsFile() const {
    // Each line takes at least two bytes, so 101 x 51 = 5151 lines need a file of 10302 bytes or
    // more.
    return PromisedLines() >= 0 && uint64_t(PromisedLines()) * 2 <= fileBytes_;
}

bool CChartData::ReadData(GridSink& sink) {
    gridComplete_ = false;
    dataError_.clear();
    if (fileName_.empty()) {
        dataError_ = "ファイルが指定されていません。";
        return false;
    }
    try {
        if (!GridFitsFile()) {
            dataError_ = kShortGrid;
            return false;
        }
        FileSource in(fileName_);
        auto reader = MakeReader();
        const bool ok = reader->ReadData(in, sink);
        // The reader reads the header again; a different grid means the file changed, unless the
        // header itself failed with nothing read, whose reason is then in gReadErrorText.
        if (reader->XPoint != XPoint || reader->YPoint != YPoint ||
            reader->AxesCount != AxesCount) {
            // The file changed since its header was shown.
            dataError_ = ok || reader->LinesRead
                             ? "ファイルの内容が変わりました。もう一度開いてください。"
                             : gReadErrorText;
            return false;
        }
        const int64_t want = PromisedLines();
        if (AxesCount == 2) {
            // With two axes the reader's result already covers a short grid and a nonempty line
            // after it.
            gridComplete_ = ok;
        } else {
            // One axis: the empty line after the first row ends the read.
            gridComplete_ = reader->LinesRead == want;
        }
        // A two-axis read that got every line but failed on an extra line gives kLongGrid.
        if (!gridComplete_) dataError_ = reader->LinesRead < want ? kShortGrid : kLongGrid;
        return ok;
    } catch (const std::exception& e) {
        dataError_ = ErrTag("CChartData", "ReadData", e);
    }
    return false;
}

namespace {
class GridFiller : public GridSink {
  public:
    explicit GridFiller(DataGrid& g) : g_(g) {}
    void Put(int32_t y, int32_t x, double v) override {
        // Indices outside the grid are dropped.
        if (y < g_.rows && x < g_.cols) g_.at(y, x) = v;
    }

  private:
    DataGrid& g_;
};
}  // namespace

bool CChartData::ReadData(DataGrid& grid) {
    // Checked before Resize, so a header promising a huge grid in a small file allocates nothing.
    if (!GridFitsFile()) {
        gridComplete_ = false;
        dataError_ = kShortGrid;
        return false;
    }
    grid.Resize(YPoint, XPoint);
    GridFiller f(grid);
    return ReadData(f);
}

}  // namespace orv::chart
