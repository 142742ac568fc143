/*
 * Runs the on-the-fly plan. A trigger axis drives through each row while its controller outputs a
 * trigger at every pitch, and the AD unit samples once per trigger. CPlanXYAD holds and checks the
 * settings, moves the offsets, and builds an engine, CPlanXYADIN1 or CPlanXYADIN2, whose slot 0 is
 * the trigger axis. The engine splits the rows into blocks within the unit's 65,535-sample count,
 * acquires and downloads each block, and appends it to a fixed raw file synced to disk.
 * PostProcess then filters that closed file into the data file, turning it when needed;
 * DataReOutput repeats this pass on its own.
 */
#include "CPlanXYAD.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "CAV88.h"
#include "CDataFile.h"
#include "CDevices.h"
#include "CPVU32.h"
#include "CSystem.h"
#include "DataFileWriter.h"
#include "Error.h"
#include "Forms.h"
#include "Globals.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "NumberText.h"
#include "OsServices.h"
#include "PlanRun.h"
#include "PlanStart.h"
#include "Record.h"
#include "UiServices.h"

namespace orv {

namespace {

const char* kCls = "CPlanXYAD";
const char* kBox = "CPlanXYADBox";
// The unit's largest sample count for one acquisition; FlyBlocksFor and SamplesPerRow keep a row
// within it.
constexpr int32_t kMaxSamples = 65535;

// A 0-based axis index from an int32, or from a finite double under 1e9 through Whole; strings and
// other values give -1.
int32_t IndexOf(const Variant& indexKey) {
    if (auto* i = std::get_if<int32_t>(&indexKey)) return *i;
    if (auto* d = std::get_if<double>(&indexKey)) {
        if (std::isfinite(*d) && std::fabs(*d) < 1e9) return static_cast<int32_t>(Whole(*d));
    }
    return -1;
}

// The trigger axis's controller axis number (1 X, 2 Y) for a drive type.
int32_t TriggerAxisNo(int32_t driveType) {
    // Drive types 1 and 3 give 2; types 0, 2 and any other value give 1.
    return driveType == 1 || driveType == 3 ? 2 : 1;
}

// Trailing separators are cut so the name is joined with one slash: a base of "/data/" gives
// "/data/~OrvRawData.ovd". With no base path the bare name is used, relative to the working
// directory.
std::string RawFilePath() {
    if (gBasePath.empty()) return "~OrvRawData.ovd";
    std::string base = gBasePath;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    return base + "/~OrvRawData.ovd";
}

// Every block of the raw file reaches the disk before the next one starts.
bool SyncFile(const std::string& path) {
    // The file is opened a second time, read-only, only to flush it: fsync on any descriptor of a
    // file pushes its data to disk. A failing open or fsync gives false and leaves errno for the
    // caller's message.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Pulse speeds for the trigger axis from a speed in user units. The constant speed is speed /
// stepPerPulse; the start speed is a quarter of that, capped at 10,000; the rate is 2 % of it,
// held within 10..500. A speed of 1000 at 0.1 per pulse gives constant 10,000, start 2,500 and
// rate 200.
FlySpeed FlySpeedFor(double measureSpeed, double stepPerPulse) {
    FlySpeed s;
    s.constant = ToInt32(Whole(Divide(measureSpeed, stepPerPulse)));
    s.start = std::min(ToInt32(Whole(s.constant / 4.0)), 10000);
    s.rate = std::clamp(ToInt32(Whole(s.constant * 0.02)), 10, 500);
    s.range = 1;
    return s;
}

// Rows per acquisition block. A row of range 10 and pitch 0.01 has 1,001 samples, and 2,001 rows
// make 2,003,001, too many for one block. A block then holds 65,535 / 1,001 = 65 rows, giving 30
// full blocks and a rest of 51. Below 65,536 samples all rows form one block; with one axis, only
// the row count and a total equal to it are set.
FlyBlocks FlyBlocksFor(double range0, double pitch0, double range1, double pitch1, bool twoAxes) {
    FlyBlocks b;
    b.samplesPerRow = ToInt32(Whole(Divide(range0, pitch0) + 1));
    if (b.samplesPerRow < 1 || b.samplesPerRow > kMaxSamples)
        throw OrvError(kErrInvalidCall, "1行のサンプル数が範囲外です。");
    if (!twoAxes) {
        b.total = b.samplesPerRow;
        return b;
    }
    b.rows = ToInt32(Whole(Divide(range1, pitch1) + 1));
    if (b.rows < 1) throw OrvError(kErrInvalidCall, "行数が範囲外です。");
    // Multiplied in double so that ToInt32 gets the true product.
    b.total = ToInt32(static_cast<double>(b.samplesPerRow) * b.rows);
    if (b.total < 65536) {
        b.rowsPerBlock = b.rows;
        b.fullBlocks = 1;
        b.restRows = 0;
    } else {
        b.rowsPerBlock = kMaxSamples / b.samplesPerRow;
        b.fullBlocks = b.rows / b.rowsPerBlock;
        b.restRows = b.rows - b.rowsPerBlock * b.fullBlocks;
    }
    return b;
}

// ---- the engines ----

CPlanXYADIN1::CPlanXYADIN1() : rawFile_(RawFilePath()) {}
CPlanXYADIN1::~CPlanXYADIN1() = default;

// Only the pointer is kept; a null unit is reported later by Check.
bool CPlanXYADIN1::SetMeterParam(CAV88* unit) {
    unit_ = unit;
    return true;
}

// Slot 0 takes the trigger axis and slot 1 the stepping axis. Every call overwrites the one speed,
// so the last call's speed is the one used.
bool CPlanXYADIN1::SetDriveParam(int32_t slot, IAxisTrigger* axis, double range, double pitch,
                                 const FlySpeed& speed) {
    if (slot < 0 || slot > 1) {
        errMsg_ = ErrTag(kBox, "SetDriveParam", kErrInvalidCall, "軸番号が範囲外です。");
        return false;
    }
    axes_[static_cast<size_t>(slot)] = axis;
    range_[static_cast<size_t>(slot)] = range;
    pitch_[static_cast<size_t>(slot)] = pitch;
    speed_ = speed;
    return true;
}

bool CPlanXYADIN1::SetOutputParam(const std::string& dataFileName, const std::string& comment,
                                  int32_t filterAverage, int32_t filterMedian, bool reverseX,
                                  bool reverseY) {
    // Windows: an average above 1 gets one more than its setting (8 gives 9, and anything above 64
    // counts as 64). The median setting m gives 2m - 1 with m held to 1..8, so 3 gives 5, 8 gives
    // 15 and 0 gives 1.
    dataFile_ = dataFileName;
    comment_ = comment;
    // 0 and 1 leave the values as they are (a window of 1).
    average_ = static_cast<int16_t>(filterAverage <= 1 ? 1 : std::min(filterAverage, 64) + 1);
    median_ = static_cast<int16_t>(filterMedian == 1 ? 1 : 2 * std::clamp(filterMedian, 1, 8) - 1);
    reverseX_ = reverseX;
    reverseY_ = reverseY;
    return true;
}

// The trigger axis's controller. It throws when there is none, so callers need no null check.
IStageController& CPlanXYADIN1::Ctl() const {
    IStageController* c = Trig().Parent();
    if (!c) throw OrvError(kErrNoObject, "軸のコントローラがありません。");
    return *c;
}

// The first missing item sets ErrMsg; a data file name without a folder passes the folder check.
bool CPlanXYADIN1::Check() {
    if (!unit_) {
        errMsg_ = "計測器Objectが指定されていません。";
    } else if (!unit_->Enabled()) {
        errMsg_ = "計測器が利用不能状態です。";
    } else if (!axes_[0]) {
        errMsg_ = "第１計測軸が指定されていません。";
    } else if (BothDirections() && !axes_[1]) {
        errMsg_ = "第２計測軸が指定されていません。";
    } else if (dataFile_.empty()) {
        errMsg_ = "測定結果ファイル名が指定されていません。";
    } else {
        const std::string folder = std::filesystem::path(dataFile_).parent_path().string();
        if (!folder.empty() && !DirExists(folder))
            errMsg_ = "測定結果ファイルの保存先フォルダが見つかりません。 : " + folder;
        else
            return true;
    }
    return false;
}

void CPlanXYADIN1::Status(const std::string& text) {
    if (wait_) wait_->SetStatus(text);
}

// The sink gets the value held within 0..total_, together with total_; max reaches only the wait
// box.
void CPlanXYADIN1::Show(int32_t value, int32_t max) {
    if (wait_) wait_->SetProgress(value, max);
    if (sink_) *sink_ = {std::clamp(value, 0, total_), total_};
}

// Samples per row from engine slot 0, counted as FlyBlocksFor counts them.
int32_t CPlanXYADIN1::RowSamples() const {
    return ToInt32(Whole(Divide(range_[0], pitch_[0]) + 1));
}

// The row count is the total divided by the row length, or 0 when the row length is 0; X counts as
// the trigger when the trigger axis's key is 1.
FlyTurn CPlanXYADIN1::Turn(int32_t samplesPerRow) const {
    return FlyTurn::For(UsedAxes(), Trig().Key() == 1, reverseX_, reverseY_,
                        samplesPerRow > 0 ? total_ / samplesPerRow : 0, samplesPerRow);
}

bool CPlanXYADIN1::Measure(PlanRun& run) {
    // The wait box is borrowed for this call only and is cleared on every way out.
    wait_ = run.WaitBox();
    bool result = false;
    try {
        if (!Check()) {
            wait_ = nullptr;
            return false;
        }
        run.MarkStart();
        const DateTime start = run.StartTime();
        const int32_t used = UsedAxes();
        const FlyBlocks blocks =
            FlyBlocksFor(range_[0], pitch_[0], range_[1], pitch_[1], used == 2);

        // The raw file and its header.
        RangeHeader h;
        h.measureDate = start;
        h.configFileName = gobjSystem ? gobjSystem->CurrentFile() : std::string();
        h.comment = comment_;
        for (int32_t i = 0; i < used; ++i) {
            const size_t k = static_cast<size_t>(i);
            h.axes.push_back({range_[k], pitch_[k], axes_[k]->Unit()});
            h.columnLabels.push_back(axes_[k]->Name() + "(" + axes_[k]->Unit() + ")");
        }
        // The header carries the unit's name and hole value, with one data value per sample.
        h.withMeterInfo = true;
        h.meterName = unit_->Name();
        h.holeValue = unit_->HoleValue(-1);
        h.dataCount = 1;
        run.CreateDataFile(rawFile_);
        DataFileWriter& raw = run.File();
        run.Check(raw.WriteRangeHeader(h));

        // One step of the second axis in pulses, used by the move between blocks; 0 with one axis.
        const int32_t c =
            used == 2 ? ToInt32(Whole(Divide(pitch_[1], axes_[1]->StepPerPulse()))) : 0;
        // These counters carry over all blocks: samples taken, rows driven and rows written.
        total_ = blocks.total;
        counter_ = 0;
        rowsDone_ = 0;
        rowsWritten_ = 0;
        Show(0, total_);
        double y = 0;
        // In one-direction mode, each block starts from the trigger axis's present position, and
        // the move between blocks returns it there.
        const int32_t rowStart = BothDirections() ? 0 : Trig().GetPosition();

        // Block sizes in order: in the 2,001-row example, 30 blocks of 65 rows and one of 51.
        std::vector<int32_t> plan(static_cast<size_t>(blocks.fullBlocks), blocks.rowsPerBlock);
        if (blocks.restRows > 0) plan.push_back(blocks.restRows);
        for (size_t bi = 0; bi < plan.size(); ++bi) {
            const int32_t n = plan[bi];
            result = AcquireBlock(n);
            // A stop makes the run unsuccessful even when the block itself completed, and nothing
            // more is written.
            if (gCancelRequested) {
                result = false;
                break;
            }
            if (result) result = WriteBlock(raw, y, n);
            // What a failed block leaves would not fit the rows after it.
            if (!result) break;
            // No move follows the last block.
            if (bi + 1 == plan.size()) break;
            Show(counter_, total_);
            Status("次の計測位置へ移動中");
            // Between blocks in one-direction mode, the trigger axis goes back to rowStart. In
            // alternating mode it stays where its row ended, and only the second axis steps by c.
            if (!BothDirections()) {
                IStageController& ctl = Ctl();
                // Both controller axes are set to level 5 for the return move; AcquireBlock sets
                // the trigger's own speed again before each row.
                for (int a = 1; a <= 2; ++a) {
                    if (IAxis* ax = ctl.Axes(a)) ax->SetSpeedLevel(5);
                }
                const int32_t back = rowStart - Trig().GetPosition();
                const bool xTriggers = Trig().Key() == 1;
                // One controller move takes the trigger axis back to the row start and the other
                // axis on by one pitch; the argument order follows which axis triggers.
                if (!ctl.Move(xTriggers ? back : c, xTriggers ? c : back)) {
                    errMsg_ = "[CPlanXYADBox_Measure] 軸を駆動できませんでした。";
                    result = false;
                    break;
                }
            } else if (!axes_[1]->Move(c)) {
                errMsg_ = "[CPlanXYADBox_Measure] 軸を駆動できませんでした。";
                result = false;
                break;
            }
            // The y coordinate of the next block's first row: 65 rows at pitch 0.5 add 32.5.
            y += pitch_[1] * n;
        }

        Status("後処理中");
        // The passes after the scan read the raw file: it is closed first.
        if (!run.CloseDataFile()) {
            // An earlier error's message is kept; the frame's message is taken only after a clean
            // scan.
            if (result) errMsg_ = run.ErrMsg();
            result = false;
        }
        if (result) result = PostProcess();
    } catch (const std::exception& e) {
        // The blocks already written stay readable: the frame gives the file
        // its footer when the run ends.
        errMsg_ = ErrTag(kBox, "Measure", e);
        result = false;
    }
    wait_ = nullptr;
    return result;
}

// Post-processes this engine's raw file into its data file with its own settings.
bool CPlanXYADIN1::PostProcess(bool wholeRowsSuffice) {
    return PostProcess(rawFile_, dataFile_, average_, median_, UsedAxes(), Trig().Key() == 1,
                       reverseX_, reverseY_, errMsg_, wholeRowsSuffice);
}

bool CPlanXYADIN1::PostProcess(const std::string& rawFile, const std::string& dataFile,
                               int16_t averageWindow, int16_t medianWindow, int32_t usedAxes,
                               bool xTriggers, bool reverseX, bool reverseY, std::string& errMsg,
                               bool wholeRowsSuffice) {
    CDataFile file;
    file.SetWholeRowsSuffice(wholeRowsSuffice);
    // One axis, or X triggering with no reversal, needs no turning, so the rows are only filtered.
    if (usedAxes == 1 || (xTriggers && !reverseX && !reverseY)) {
        if (file.DoFilter(rawFile, dataFile, averageWindow, medianWindow)) return true;
        errMsg = file.ErrMsg();
        return false;
    }
    // Exceptions are caught only around the turning pass, where they become ErrMsg.
    try {
        // Filtered and turned in one pass: the same file as filtering into
        // the data file and turning that, read and written once.
        if (file.FilterAndReform(rawFile, dataFile, averageWindow, medianWindow, reverseX, reverseY,
                                 !xTriggers))
            return true;
        errMsg = file.ErrMsg();
    } catch (const std::exception& e) {
        errMsg = ErrTag(kBox, "DataReform", e);
    }
    return false;
}

// Rebuilds the data file from the last run's raw file without measuring. Check still requires an
// enabled unit and an existing data folder.
bool CPlanXYADIN1::DataReOutput() {
    try {
        if (!Check()) return false;
        if (!FileExists(rawFile_)) {
            errMsg_ = "計測データがありません。 : " + rawFile_;
            return false;
        }
        // A run stopped between blocks left whole rows: they are not lost.
        return PostProcess(true);
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(kBox, "DataReOutput", e);
        return false;
    }
}

// Waits for the row's drive to end. It polls every 20 ms and updates the count every fifth slice
// (100 ms): with a target of 2,002 and 500 samples still to come, it shows 1,502.
void CPlanXYADIN1::PollRow(int32_t target) {
    IAxisTrigger& t = Trig();
    // The end of a row is looked for more often than the count is shown, so
    // that the next row does not wait for the display's pace.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    constexpr int kSlicesPerUpdate = 5;
    for (int slice = 1;; ++slice) {
        if (!t.IsBusy()) {
            // A poll that went unanswered also reads as "not busy": the row is
            // over only when the controller says so (a late answer would
            // otherwise end the row, and its samples, early).
            if (!t.WaitNotBusy() && !gCancelRequested)
                throw DeviceError("トリガ軸の駆動が完了しませんでした。", t.ErrMsg());
            return;
        }
        std::this_thread::sleep_for(kSlice);
        Ui().DoEvents();
        // A stop ends the drive and returns without an error; the caller sees the flag.
        if (gCancelRequested) {
            t.DriveStop(false);
            t.WaitNotBusy();
            return;
        }
        if (slice % kSlicesPerUpdate != 0) continue;
        counter_ = target - unit_->GetRestCount();
        Status("計測中 " + std::to_string(counter_) + " / " + std::to_string(total_));
        Show(counter_, total_);
    }
}

// Arms the unit for all of a block's samples, then drives each row with the trigger on. Any
// exception stops the unit's measuring and is passed on.
bool CPlanXYADIN1::AcquireBlock(int32_t n) {
    IAxisTrigger& t = Trig();
    IStageController& ctl = Ctl();
    // 1,001 samples per row over 65 rows need 65,065, which is within the unit's count.
    const int32_t need = ToInt32(Whole((Divide(range_[0], pitch_[0]) + 1) * n));
    Status("ADコンバータ 前準備中");
    unit_->SetNeedDataCount(need);
    bool ok = unit_->StartTrigerMeasure();
    // A unit that cannot be armed is stopped again, and the block fails without any move.
    if (!ok) {
        errMsg_ = "ADコンバータの前準備に失敗しました。";
        if (!unit_->ErrMsg().empty()) errMsg_ += " (" + unit_->ErrMsg() + ")";
        unit_->StopTrigerMeasure();
        return false;
    }
    try {
        const int32_t base = counter_;
        // The trigger interval in pulses: pitch 0.01 at 0.001 per pulse triggers every 10 pulses.
        const int32_t h = ToInt32(Whole(std::fabs(Divide(pitch_[0], t.StepPerPulse()))));
        // counter_ carries on from earlier blocks, so target is the running total at the end of
        // this block.
        const int32_t target = base + need;
        const int32_t channel = t.Key() - 1;
        auto fail = [&](const std::string& what, const std::string& why) {
            throw DeviceError(what, why);
        };
        // In alternating mode the speeds are set once per block. In one-direction mode the
        // trigger's speed is set again for each row, because the return moves run at level 5.
        if (BothDirections()) {
            if (!t.SetSpeed(speed_.start, speed_.constant, speed_.rate, speed_.range, false))
                fail("トリガ軸の速度を設定できません。", t.ErrMsg());
            if (!axes_[1]->SetSpeedLevel(5)) fail("軸の速度を設定できません。", axes_[1]->ErrMsg());
        }
        for (int32_t row = 1; row <= n; ++row) {
            Ui().DoEvents();
            if (gCancelRequested) break;
            if (!BothDirections() &&
                !t.SetSpeed(speed_.start, speed_.constant, speed_.rate, speed_.range, false))
                fail("トリガ軸の速度を設定できません。", t.ErrMsg());
            if (!ctl.TriggerOut()) fail("トリガを出力できません。", ctl.ErrMsg());
            if (!ctl.SetTrigger(true, channel, 0, h))
                fail("トリガを設定できません。", ctl.ErrMsg());
            // Rows alternate by their count over the whole run, not within the block, so a block
            // may start with a backward row.
            const bool backward = BothDirections() && rowsDone_ % 2 == 1;
            ++rowsDone_;
            if (!t.MoveByUnitEx(backward ? -range_[0] : range_[0]))
                fail("トリガ軸を駆動できませんでした。", t.ErrMsg());
            // Samples taken before this row, so the report can tell how many the row took.
            const int32_t before = counter_;
            PollRow(target);
            if (!ctl.SetTrigger(false, channel, 0, h))
                fail("トリガを止められません。", ctl.ErrMsg());
            counter_ = target - unit_->GetRestCount();
            Status("計測中 " + std::to_string(counter_) + " / " + std::to_string(total_));
            Show(counter_, total_);
            // taken is held within 0..d, so a row that lost samples reports fewer.
            if (rowSink_) {
                // Where the scan has been, before the block's values arrive.
                const int32_t d = RowSamples();
                FlyRows done;
                done.turn = Turn(d);
                done.firstRow = rowsDone_ - 1;
                done.rows = 1;
                done.taken = std::clamp(counter_ - before, 0, d);
                done.backward = backward;
                rowSink_(done);
            }
            // No move follows the block's last row or a stop.
            if (row < n && !gCancelRequested) {
                if (!BothDirections()) {
                    for (int a = 1; a <= 2; ++a) {
                        if (IAxis* ax = ctl.Axes(a)) ax->SetSpeedLevel(5);
                    }
                    // With no second axis the step is 0, and only the trigger axis returns.
                    const double step = axes_[1] ? pitch_[1] : 0;
                    const bool xTriggers = t.Key() == 1;
                    // A stop during this move ends the run like one during a
                    // row: the rows measured so far are not a failure.
                    if (!ctl.MoveByUnit(xTriggers ? -range_[0] : step,
                                        xTriggers ? step : -range_[0]) &&
                        !gCancelRequested)
                        fail("次の行へ移動できませんでした。", ctl.ErrMsg());
                } else if (!axes_[1]->MoveByUnit(pitch_[1]) && !gCancelRequested) {
                    fail("次の行へ移動できませんでした。", axes_[1]->ErrMsg());
                }
            }
        }
    } catch (...) {
        unit_->StopTrigerMeasure();
        throw;
    }
    unit_->StopTrigerMeasure();
    return true;
}

// Checks the unit's sample count, then downloads and formats the block. It writes the block as
// lines of x, [y,] value, with x counted from 0 in pitch steps, so every row reads forward
// whichever way it was scanned.
bool CPlanXYADIN1::WriteBlock(DataFileWriter& raw, double y, int32_t n) {
    const int32_t d = RowSamples();
    if (unit_->IsErrorDataCount()) {
        errMsg_ = "必要なデータ点数を計測できていません。";
        Status(errMsg_);
        // A unit that stopped answering says so.
        if (!unit_->ErrMsg().empty()) errMsg_ += " (" + unit_->ErrMsg() + ")";
        return false;
    }
    // The bar keeps the samples' count: a download does not start it over.
    Status("データ取得中");
    Ui().DoEvents();
    if (!unit_->DataDownLoad()) {
        errMsg_ = "データの取得に失敗しました。";
        if (!unit_->ErrMsg().empty()) errMsg_ += " (" + unit_->ErrMsg() + ")";
        return false;
    }
    if (gCancelRequested) return false;
    Status("データ校正中");
    if (!unit_->FormatData()) {
        errMsg_ = "データの校正に失敗しました。";
        return false;
    }
    Ui().DoEvents();
    if (gCancelRequested) return false;

    // The block as one write: a full disk cuts it at a whole line.
    std::string text;
    // About 24 characters per sample, so the block is built without regrowing.
    text.reserve(static_cast<size_t>(d) * static_cast<size_t>(n) * 24);
    std::vector<double> samples;  // for the row sink, in the order written
    const bool two = UsedAxes() == 2;
    double yi = y;
    for (int32_t i = 0; i < n; ++i) {
        // A backward row's samples were taken from its end.
        const bool backward = BothDirections() && (rowsDone_ - n + i) % 2 == 1;
        double x = 0;
        for (int32_t j = 0; j < d; ++j) {
            // A backward row is read from its end: with d = 5, row 1 and j = 0, sample 9 is taken,
            // the last of that row.
            const int32_t k = backward ? d * i + d - 1 - j : d * i + j;
            if (!text.empty()) text += "\r\n";
            AppendNumber(text, x);
            text += ',';
            if (two) {
                AppendNumber(text, yi);
                text += ',';
            }
            const double v = unit_->Data(k);
            AppendNumber(text, v);
            if (rowSink_) samples.push_back(v);
            x += pitch_[0];
        }
        if (two) yi += pitch_[1];
    }
    if (!raw.WriteLine(text)) {
        errMsg_ = ErrTag(kBox, "Measure", raw.ErrNumber(), raw.ErrDescription());
        return false;
    }
    // The raw file is flushed before the next block starts; errno comes from the failing open or
    // fsync.
    if (!SyncFile(rawFile_)) {
        errMsg_ = ErrTag(kBox, "Measure", errno, "計測データをディスクへ書き込めません。");
        return false;
    }
    // Counted only once the block is on disk; Measure reads this for stoppedRowsKept_.
    rowsWritten_ += n;
    if (rowSink_) {
        FlyRows rows;
        rows.turn = Turn(d);
        rows.firstRow = rowsDone_ - n;
        rows.rows = n;
        // The samples point into a local vector and are valid only during the call.
        rows.samples = samples.data();
        rows.holeValue = unit_->HoleValue(-1);
        rowSink_(rows);
    }
    return true;
}

// ---- the plan ----

CPlanXYAD::CPlanXYAD() : PlanBase(false) {}
CPlanXYAD::~CPlanXYAD() = default;

// Index check for every slot accessor: an index outside 0..1 throws std::out_of_range.
size_t CPlanXYAD::Checked(int32_t i) {
    if (i < 0 || i > 1) throw std::out_of_range("axis index");
    return static_cast<size_t>(i);
}

void CPlanXYAD::SetST(std::shared_ptr<IStageController> c) {
    st_ = std::move(c);
    dirty_ = true;
}
void CPlanXYAD::SetMT(std::shared_ptr<IMeter> m) {
    mt_ = std::move(m);
    dirty_ = true;
}
// Drive type, range and pitch fix the raw file's grid, so changing one clears regettable_ and
// stoppedRowsKept_. The offset, speed, direction and filter setters leave both flags alone.
void CPlanXYAD::SetDriveType(int32_t v) {
    driveType_ = v;
    dirty_ = true;
    regettable_ = false;
    stoppedRowsKept_ = false;
}
void CPlanXYAD::SetRange(int32_t i, double v) {
    range_.at(Checked(i)) = v;
    dirty_ = true;
    regettable_ = false;
    stoppedRowsKept_ = false;
}
void CPlanXYAD::SetPitch(int32_t i, double v) {
    pitch_.at(Checked(i)) = v;
    dirty_ = true;
    regettable_ = false;
    stoppedRowsKept_ = false;
}
void CPlanXYAD::SetOffset(int32_t i, double v) {
    offset_.at(Checked(i)) = v;
    dirty_ = true;
}
void CPlanXYAD::SetMeasureSpeed(double v) {
    measureSpeed_ = v;
    dirty_ = true;
}
void CPlanXYAD::SetMeasureDir(int32_t v) {
    measureDir_ = v;
    dirty_ = true;
}
void CPlanXYAD::SetFilterAverage(int32_t v) {
    filterAverage_ = v;
    dirty_ = true;
}
void CPlanXYAD::SetFilterMedian(int32_t v) {
    filterMedian_ = v;
    dirty_ = true;
}

// Any other type gives empty text.
std::string CPlanXYAD::DriveTypeText(int32_t type) {
    switch (type) {
        case 0:
            return "XY軸使用(X軸トリガ)";
        case 1:
            return "XY軸使用(Y軸トリガ)";
        case 2:
            return "X軸のみ使用";
        case 3:
            return "Y軸のみ使用";
        default:
            return {};
    }
}

std::unique_ptr<IForm> CPlanXYAD::CreatePlanForm() {
    return MakeForm("Plan", kClassName, this);
}

// The key is ignored: the one meter is returned, or nullptr.
IMeter* CPlanXYAD::Meters(const Variant&) {
    return mt_.get();
}

// Types 2 and 3 use one axis; every other value, even an invalid one, counts as two.
int32_t CPlanXYAD::AxesCount() const {
    return driveType_ == 2 || driveType_ == 3 ? 1 : 2;
}

// Slot i is controller axis i + 1, whatever the drive type; nullptr without a controller or for an
// index outside 0..1.
IAxis* CPlanXYAD::Axes(const Variant& indexKey) {
    const int32_t i = IndexOf(indexKey);
    if (!st_ || i < 0 || i > 1) return nullptr;
    return st_->Axes(i + 1);
}

// The plan holds no axes of its own, so only the meter and the controller are matched.
void CPlanXYAD::ClearDeviceReference(const std::string& deviceKey) {
    if (mt_ && mt_->Key() == deviceKey) {
        mt_.reset();
        dirty_ = true;
    }
    if (st_ && st_->Key() == deviceKey) {
        st_.reset();
        dirty_ = true;
    }
}

// Both axes' range and pitch are listed, whatever the drive type.
std::string CPlanXYAD::PlanInfo() {
    const std::string nl = "\r\n";
    auto* ctl = As<IDevice>(st_.get());
    auto* meter = As<IDevice>(mt_.get());
    std::string s = "●コントローラ    ";
    s += ctl ? nl + DeviceCaption(*ctl) : std::string("なし");
    s += nl + "●計測器    ";
    s += meter ? nl + DeviceCaption(*meter) : std::string("なし");
    s += nl + "●計測使用軸・範囲・ピッチ";
    s += nl + DriveTypeText(driveType_);
    s += nl + " [X軸] 範囲 : " + FormatNumber(range_[0]) + "   ﾋﾟｯﾁ : " + FormatNumber(pitch_[0]);
    s += nl + " [Y軸] 範囲 : " + FormatNumber(range_[1]) + "   ﾋﾟｯﾁ : " + FormatNumber(pitch_[1]);
    s += nl + "オフセット(X,Y): " + FormatNumber(offset_[0]) + " , " + FormatNumber(offset_[1]);
    s += nl + "●出力先    " + nl + dataFileName_;
    s += nl + "●備考      " + comment_;
    s += nl + "[X軸データの反転]   " + (reverse_[0] ? "行う" : "行わない");
    s += nl + "[Y軸データの反転]   " + (reverse_[1] ? "行う" : "行わない");
    return s;
}

// Range, pitch and offset are interleaved per slot, and DataReverse is written twice with X first.
// The loader counts each key on its own, so the interleaving does not matter to it.
bool CPlanXYAD::SaveToFile(RecordWriter& out) {
    return SaveRecords(out, [&] {
        if (mt_) out.Write("PlanMT", mt_->Key());
        if (st_) out.Write("PlanST", st_->Key());
        out.Write("AxisIndex", driveType_);
        for (size_t i = 0; i < 2; ++i) {
            out.Write("Range", range_[i]);
            out.Write("Pitch", pitch_[i]);
            out.Write("Offset", offset_[i]);
        }
        out.Write("MeasureSpeed", measureSpeed_);
        out.Write("MeasureDir", measureDir_);
        out.Write("FilterAverage", filterAverage_);
        out.Write("FilterMedian", filterMedian_);
        out.Write("DataFileName", dataFileName_);
        out.Write("Comment", comment_);
        out.Write("DataReverse", reverse_[0]);
        out.Write("DataReverse", reverse_[1]);
    });
}

bool CPlanXYAD::LoadFromFile(RecordReader& in) {
    return LoadRecords([&] {
        size_t nRange = 0, nPitch = 0, nOffset = 0, nReverse = 0;
        // Devices come from the registry. Without a registry, or for an empty key, the reference
        // becomes null, as it does for a device of the wrong type.
        CDevices* devices = gobjDevices();
        auto device = [&](const std::string& key) -> std::shared_ptr<IDevice> {
            return devices && !key.empty() ? devices->GetDevice(key) : nullptr;
        };
        ReadRecordsUntil(in, "[PlanEnd]", true, [&](const std::string& key, const Field& v) {
            if (key == "PlanMT") {
                mt_ = std::dynamic_pointer_cast<IMeter>(device(v.AsString()));
            } else if (key == "PlanST") {
                st_ = std::dynamic_pointer_cast<IStageController>(device(v.AsString()));
            } else if (key == "AxisIndex") {
                driveType_ = v.AsInt32();
            } else if (key == "Range") {
                // The first record of a key fills slot 0 and the second fills slot 1; later ones
                // are dropped.
                if (nRange < 2) range_[nRange++] = v.AsDouble();
            } else if (key == "Pitch") {
                if (nPitch < 2) pitch_[nPitch++] = v.AsDouble();
            } else if (key == "Offset") {
                if (nOffset < 2) offset_[nOffset++] = v.AsDouble();
            } else if (key == "MeasureSpeed") {
                measureSpeed_ = v.AsDouble();
            } else if (key == "MeasureDir") {
                measureDir_ = v.AsInt32();
            } else if (key == "FilterAverage") {
                filterAverage_ = v.AsInt32();
            } else if (key == "FilterMedian") {
                filterMedian_ = v.AsInt32();
            } else if (key == "DataFileName") {
                dataFileName_ = v.AsString();
            } else if (key == "Comment") {
                comment_ = v.AsString();
            } else if (key == "DataReverse") {
                if (nReverse < 2) reverse_[nReverse++] = v.AsBool();
            } else {
                OtherRecord(key, v);
            }
        });
        // Loaded settings clear both flags, as a geometry change does.
        regettable_ = false;
        stoppedRowsKept_ = false;
    });
}

bool CPlanXYAD::IsReady() const {
    std::string ignored;
    return CheckReady(ignored);
}

// Covers only the devices and the file name; the drive type, axes and values are left to
// CheckPlan.
bool CPlanXYAD::CheckReady(std::string& reason) const {
    reason.clear();
    if (!mt_) {
        reason = "計測器が設定されていません。";
    } else if (!mt_->Enabled()) {
        reason = "計測器 " + mt_->Key() + " が接続されていません。";
    } else if (!st_) {
        reason = "コントローラが設定されていません。";
    } else if (!st_->Enabled()) {
        reason = "コントローラ " + st_->Key() + " が接続されていません。";
    } else if (dataFileName_.empty()) {
        reason = "測定結果ファイル名が指定されていません。";
    }
    return reason.empty();
}

// Computes the trigger axis's pulse speeds. On a CPVU32 controller, CalcSpeedParamFromSFR converts
// them and its start, constant, rate and range replace them. Errors, including an exception from
// FlySpeedFor, go to err.
bool CPlanXYAD::RunSpeed(FlySpeed& speed, std::string& err) const {
    IAxis* trig = st_ ? st_->Axes(TriggerAxisNo(driveType_)) : nullptr;
    if (!trig) {
        err = "このコントローラはトリガを出力できません。";
        return false;
    }
    try {
        speed = FlySpeedFor(measureSpeed_, trig->StepPerPulse());
    } catch (const std::exception& e) {
        err = e.what();
        return false;
    }
    if (auto* pv320 = dynamic_cast<CPVU32*>(st_.get())) {
        FlySpeed conv;
        if (!pv320->CalcSpeedParamFromSFR(speed.start, speed.constant, speed.rate, conv.start,
                                          conv.constant, conv.rate, conv.range)) {
            err = pv320->ErrMsg();
            return false;
        }
        speed = conv;
    }
    return true;
}

bool CPlanXYAD::CheckPlan(StartIssue& issue) {
    if (driveType_ < 0 || driveType_ > 3) return RefuseStart(issue, "駆動方法が正しくありません。");
    if (!st_) return RefuseStart(issue, "コントローラが設定されていません。");
    auto* unit = As<CAV88>(mt_.get());
    if (!unit) return RefuseStart(issue, "計測器には AV-880 を指定してください。");
    if (std::string why = unit->ChannelProblem(unit->TriggerChannelNo()); !why.empty())
        return RefuseStart(issue, why);
    const int32_t tAxis = TriggerAxisNo(driveType_);
    IAxis* trig = st_->Axes(tAxis);
    if (!As<IAxisTrigger>(trig))
        return RefuseStart(issue, "このコントローラはトリガを出力できません。");
    // Types 0 and 1 use both axes; first is the slot of the trigger axis.
    const bool two = driveType_ < 2;
    const int32_t first = tAxis - 1;
    // 1: each used axis (X before Y): numbers, whole pulses, whole pitches.
    for (int32_t slot = 0; slot < 2; ++slot) {
        // With one axis, only the trigger axis's slot is checked.
        if (!two && slot != first) continue;
        const size_t k = static_cast<size_t>(slot);
        IAxis* axis = st_->Axes(slot + 1);
        if (!axis) return RefuseStart(issue, "コントローラの軸がありません。");
        // CheckGridAxis is handed setters for this slot, so a value it stores marks the plan
        // changed. The ratio test after it is negated so that NaN fails too: range 0.5 with pitch
        // 1 gives 0.5 and is refused.
        if (!CheckGridAxis(
                axis, slot, range_[k], pitch_[k], false,
                [this, slot](double v) { SetRange(slot, v); },
                [this, slot](double v) { SetPitch(slot, v); }, issue))
            return false;
        // A range of the other sign than its pitch leaves no row to scan.
        if (!(range_[k] / pitch_[k] >= 1))
            return RefuseStart(issue, "測定範囲 >= 測定ﾋﾟｯﾁ にしてしください。",
                               "range" + std::to_string(slot));
    }
    // 2: the unit counts a row's samples in 16 bits, the grid in 32.
    const size_t f = static_cast<size_t>(first), sec = 1 - f;
    const std::string fn = std::to_string(first), sn = std::to_string(1 - first);
    // Range 10 with pitch 0.01 gives 1,001 points on a row.
    const double firstPoints = Whole(range_[f] / pitch_[f] + 1);
    if (!(firstPoints < 65536))
        return RefuseStart(issue, "第1軸の最大点数は 65,535 までです。", "range" + fn);
    if (two) {
        const double secondPoints = Whole(range_[sec] / pitch_[sec] + 1);
        constexpr double kMaxInt32 = std::numeric_limits<int32_t>::max();
        if (!(secondPoints <= kMaxInt32))
            return RefuseStart(issue, "第2軸の最大点数は 2,147,483,647 までです。", "range" + sn);
        // A grid of 50,000 by 50,000 points, 2.5e9 in all, is refused here.
        if (!(firstPoints * secondPoints <= kMaxInt32))
            return RefuseStart(issue,
                               "測定点数が多過ぎます。最大サンプリング数は 2,147,483,647 点です。",
                               "range" + fn);
    }
    // 3: the trigger pitch is counted in 16 bits of pulses.
    const double m = 65535 * trig->StepPerPulse();
    if (std::fabs(pitch_[f]) > std::fabs(m))
        return RefuseStart(issue,
                           "第1軸の測定ピッチが大き過ぎます。第1軸の最大測定ピッチは "
                           "65,535パルスです。\r\n現在の1パルスあたり駆動量で " +
                               FormatNumber(m) + "までです。",
                           "pitch" + fn);
    // The offsets are moved by pulses (the option window checks them too).
    for (int32_t slot = 0; slot < 2; ++slot) {
        const size_t k = static_cast<size_t>(slot);
        IAxis* axis = st_->Axes(slot + 1);
        if (!axis || offset_[k] == 0) continue;
        if (!CheckPulseValue(
                axis, offset_[k], std::string(slot == 0 ? "X軸 " : "Y軸 ") + "のオフセット値： ",
                "offset" + std::to_string(slot), [this, slot](double v) { SetOffset(slot, v); },
                issue))
            return false;
    }
    // 4: the speed, as the board will take it.
    if (!std::isfinite(measureSpeed_) || measureSpeed_ == 0)
        return RefuseStart(issue, CheckInputText("0", 2).message, "speed");
    // Zero or non-finite speeds are already refused with the common input message. The cap comes
    // next, then the sign, and then whether RunSpeed can turn the speed into board values.
    if (measureSpeed_ > 125000)
        return RefuseStart(issue, "最大速度は125000μm/sまでです。", "speed");
    if (measureSpeed_ < 0) return RefuseStart(issue, "計測速度は正の数にしてください。", "speed");
    FlySpeed speed;
    std::string why;
    if (!RunSpeed(speed, why)) return RefuseStart(issue, why, "speed");
    // The filters of the data file: one of the offered settings, and no
    // wider than a row (otherwise the scan would run and its file fail).
    const int32_t avg = filterAverage_, med = filterMedian_;
    const bool avgOk = avg == 0 || avg == 1 || avg == 2 || avg == 4 || avg == 8 || avg == 16 ||
                       avg == 32 || avg == 64;
    if (!avgOk || med < 0 || med > 8)
        return RefuseStart(issue,
                           "フィルタの設定が正しくありません。 (移動平均:" + std::to_string(avg) +
                               "  ﾒﾃﾞｨｱﾝ:" + std::to_string(med) + ")");
    // How far each filter reaches along a row: average 8 reaches 8 samples and median 3 reaches 4.
    // A row of 5 points refuses average 8.
    const int32_t avgReach = avg <= 1 ? 0 : avg;
    const int32_t medReach = med <= 1 ? 0 : 2 * (med - 1);
    if (std::max(avgReach, medReach) > firstPoints)
        return RefuseStart(
            issue,
            "フィルタの幅が1行のサンプル数 (" + FormatNumber(firstPoints) + ") を超えています。",
            "range" + fn);
    if (dataFileName_.empty())
        return RefuseStart(issue, "測定結果ファイル名が設定されていません。", "dataFile");
    return true;
}

// 0 when the pitch is 0, or when the count is not finite or lies outside 1..65,535; range 10 with
// pitch 0.01 gives 1,001.
int32_t CPlanXYAD::SamplesPerRow() const {
    const size_t t = static_cast<size_t>(TriggerAxisNo(driveType_) - 1);
    if (pitch_[t] == 0) return 0;
    const double d = Whole(range_[t] / pitch_[t] + 1);
    return std::isfinite(d) && d >= 1 && d <= kMaxSamples ? static_cast<int32_t>(d) : 0;
}

// Builds a configured engine. A missing controller or trigger axis throws; a speed the board
// refuses gives nullptr with ErrMsg set.
std::unique_ptr<CPlanXYADIN1> CPlanXYAD::MakeEngine() {
    if (!st_) throw OrvError(kErrNoObject, "コントローラが設定されていません。");
    const int32_t tNo = TriggerAxisNo(driveType_);
    auto* trig = As<IAxisTrigger>(st_->Axes(tNo));
    if (!trig) throw OrvError(kErrNoObject, "このコントローラはトリガを出力できません。");
    FlySpeed speed;
    if (!RunSpeed(speed, errMsg_)) return nullptr;
    std::unique_ptr<CPlanXYADIN1> engine;
    if (driveType_ < 2 && measureDir_ != 0)
        engine = std::make_unique<CPlanXYADIN2>();
    else
        engine = std::make_unique<CPlanXYADIN1>();
    // Engine slot 0 takes the trigger axis's values: with drive type 1, tNo is 2, so Y's range and
    // pitch go to slot 0 and X's to slot 1.
    const size_t t = static_cast<size_t>(tNo - 1), s = 1 - t;
    if (!engine->SetDriveParam(0, trig, range_[t], pitch_[t], speed)) return nullptr;
    if (driveType_ < 2) {
        auto* step = As<IAxisTrigger>(st_->Axes(tNo == 1 ? 2 : 1));
        // The second axis is handed over only when it is a trigger-capable axis.
        if (step && !engine->SetDriveParam(1, step, range_[s], pitch_[s], speed)) return nullptr;
    }
    engine->SetMeterParam(As<CAV88>(mt_.get()));
    engine->SetOutputParam(DataFilePath(), comment_, filterAverage_, filterMedian_, reverse_[0],
                           reverse_[1]);
    // The engine writes progress straight into this plan's progress_ and hands its rows to OnRows.
    engine->SetProgressSink(&progress_);
    engine->SetRowSink(OnRows);
    return engine;
}

bool CPlanXYAD::Measure() {
    PlanRun run(kCls);
    // No workbook: only the data file path goes to the frame.
    if (!run.Begin(std::string(), DataFilePath())) return false;
    PrepareNexus(run);
    lastCancelled_ = false;
    lastReturnAbandoned_ = false;
    stoppedRowsKept_ = false;
    progress_ = {};
    int32_t rowsWritten = 0;
    bool result = false;
    try {
        if (!st_) throw OrvError(kErrNoObject, "コントローラが設定されていません。");
        // The frame's wait box: it stays through the return to the start,
        // where a second stop gives the return up, as in the other plans.
        run.OpenWaitBox(0);
        // The speed as the board takes it, before anything moves: a speed it
        // refuses leaves the stage where it stands.
        auto engine = MakeEngine();
        if (!engine) {
            regettable_ = false;
            return false;  // nothing moved; the frame closes its wait box
        }
        IAxis* a1 = st_->Axes(1);
        IAxis* a2 = st_->Axes(2);
        // Both controller axes are remembered before the offset move.
        run.RememberStart({a1, a2});
        // The offsets move both axes in one controller call at speed level 5.
        if (offset_[0] != 0 || offset_[1] != 0) {
            if (a1) run.SetSpeed(*a1, 5);
            if (a2) run.SetSpeed(*a2, 5);
            if (!st_->MoveByUnit(offset_[0], offset_[1]))
                throw DeviceError("オフセット移動が完了しませんでした。", st_->ErrMsg());
        }
        result = engine->Measure(run);
        // Read even after a failure, for stoppedRowsKept_ below.
        rowsWritten = engine->RowsWritten();
        // A failure caused by a stop is not reported as an error.
        if (!result && !gCancelRequested) run.Fail(engine->ErrMsg());
        run.StopAsked();
        // Both axes return to level 5 after the engine's run speeds.
        if (a1) a1->SetSpeedLevel(5);
        if (a2) a2->SetSpeedLevel(5);
    } catch (const std::exception& e) {
        run.Fail(ErrTag("CSystem", "Measure", e));
    }
    // Back to the start: also after a failure, so that a stopped stage is
    // not left at the end of a row.
    const bool ok = run.Finish();
    if (!ok) errMsg_ = run.ErrMsg();
    lastCancelled_ = run.Cancelled();
    lastReturnAbandoned_ = run.ReturnAbandoned();
    // regettable_ is true only after a completed run that was not stopped; stoppedRowsKept_ only
    // after a stopped run that had written rows.
    regettable_ = ok && result && !lastCancelled_;
    stoppedRowsKept_ = ok && lastCancelled_ && rowsWritten > 0;
    ForgetAnswers();
    return ok;
}

// The same fixed path that every engine writes.
std::string CPlanXYAD::NexusRawFile() const {
    return RawFilePath();
}

bool CPlanXYAD::DataReOutput() {
    // Clears the stop flag of an earlier run, then builds an engine from the current settings to
    // run the post-processing pass on its own.
    gCancelRequested = false;
    try {
        auto engine = MakeEngine();
        if (!engine) return false;
        if (engine->DataReOutput()) return true;
        errMsg_ = engine->ErrMsg();
        return false;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CSystem", "DataReOutput", e);
        return false;
    }
}

}  // namespace orv
