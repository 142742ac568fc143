/*
 * Drives one measurement run for a plan. Begin resolves and checks the outputs; between it and
 * Finish the plan prepares meters, creates the data file, opens the wait box, remembers the axes'
 * start positions and reads meters through Read. Finish confirms the readings, closes the outputs,
 * returns the stage, releases everything and, after a completed run, writes the NeXus file. Errors
 * are gathered by Fail: the first reason becomes errMsg_ and later ones only go to the log. Read
 * keeps per-meter snapshots of where the data file and the result book stood, so RejectDoubtful
 * can cut both back.
 */
#include "PlanRun.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include <algorithm>

#include "CDevices.h"
#include "Error.h"
#include "Globals.h"
#include "Interfaces.h"
#include "ModPlan.h"
#include "OsServices.h"
#include "UiServices.h"

namespace orv {

double Whole(double x) {
    // Rounds in the current rounding mode, by default half to even, so 2.5 gives 2 and 3.5 gives
    // 4.
    return std::nearbyint(x);
}

int32_t ToInt32(double x) {
    if (!std::isfinite(x) || x > std::numeric_limits<int32_t>::max() ||
        x < std::numeric_limits<int32_t>::min())
        throw OrvError(kErrOverflow, "オーバーフローしました。");
    return static_cast<int32_t>(x);
}

double Divide(double a, double b) {
    constexpr int32_t kErrDivisionByZero = 11;
    // Both +0 and -0 compare equal to zero and throw.
    if (b == 0) throw OrvError(kErrDivisionByZero, "0 で除算しました。");
    return a / b;
}

OrvError DeviceError(const std::string& what, const std::string& deviceErr) {
    if (deviceErr.empty()) return OrvError(kErrDevice, what);
    OrvError inner = ErrorFromText("", deviceErr);
    // The device text is parsed as an error; a kErrBadRecord result is replaced by kErrDevice, and
    // the device text is appended to what in parentheses.
    const int32_t n = inner.number() == kErrBadRecord ? kErrDevice : inner.number();
    return OrvError(n, what + " (" + deviceErr + ")");
}

namespace {

std::string MeterName(IMeter& meter) {
    if (auto* dev = As<IDevice>(&meter)) {
        if (!dev->Name().empty()) return dev->Name();
    }
    return meter.Key();
}

}  // namespace

int32_t ReadAxisPosition(IAxis& a) {
    if (IStageController* c = a.Parent()) {
        int32_t p1 = 0, p2 = 0;
        if (!c->GetPosition(p1, p2))
            throw DeviceError("軸 " + a.Name() + " の現在位置を読めません。", c->ErrMsg());
        // The controller reports two positions at once; the axis with Key 2 takes the second, any
        // other key the first.
        return a.Key() == 2 ? p2 : p1;
    }
    // An axis without a controller reads its own position.
    return a.GetPosition();
}

PlanRun::PlanRun(std::string className) : cls_(std::move(className)) {}

PlanRun::~PlanRun() {
    // After Finish nothing is left to release; otherwise prepared meters are terminated, the wait
    // box is closed and the book released, for example when the run threw before Finish.
    if (finished_) return;
    for (IMeter* m : prepared_)
        m->Terminate();
    if (wait_) wait_->Close();
    book_.Release();
}

std::string PlanRun::Tag(const std::exception& e) const {
    return ErrTag(cls_, "Measure", e);
}

bool PlanRun::Begin(const std::string& excelFileName, const std::string& dataFileName) {
    // A stop left over from an earlier run must not end this one; a stop
    // the operator asked for while this run was being started must.
    gCancelRequested = Ui().StopPending();
    // Kept resolved for WriteNexus; CheckOutputTargets returns true after a warning, so Begin then
    // returns false.
    dataPath_ = SetupFilePath(dataFileName);
    return !CheckOutputTargets(excelFileName, dataFileName, useExcel_, useData_);
}

void PlanRun::WantNexus(const std::string& path, nexus::RunContext context,
                        std::string* errorSink) {
    // Only stored; nothing is written until Finish ends a completed run.
    nexusPath_ = path;
    nexusContext_ = std::move(context);
    nexusErrorSink_ = errorSink;
}

void PlanRun::WriteNexus() {
    try {
        // The NeXus file is built from the data file, so a run without one, or whose file is gone,
        // fails here, and the reason goes to the sink and a warning box.
        if (!useData_ || !FileExists(dataPath_))
            throw OrvError(
                kErrFileNotFound,
                "NeXus ファイルはデータファイルから作ります。データファイルがありません。");
        nexus::WriteFromDataFile(dataPath_, nexusPath_, nexusContext_);
    } catch (const std::exception& e) {
        nexusError_ = e.what();
        if (nexusErrorSink_) *nexusErrorSink_ = nexusError_;
        Ui().MessageBox(
            "NeXus ファイルを保存できませんでした。\r\n" + nexusPath_ + "\r\n" + nexusError_,
            MsgButtons::OK, MsgIcon::Warning);
    }
}

void PlanRun::PrepareMeter(IMeter& meter) {
    meter.Prepare();
    // Recorded only after Prepare returns, so a meter whose Prepare throws is not terminated
    // later.
    prepared_.push_back(&meter);
}

void PlanRun::SetSpeed(IAxis& a, int32_t level) {
    if (!a.SetSpeedLevel(level))
        throw DeviceError("軸 " + a.Name() + " の速度を設定できません。", a.ErrMsg());
}

std::string PlanRun::Read(IMeter& meter) {
    Marks& m = marks_[&meter];
    ++m.reads;
    // Snapshot taken before the reading: the data file's size (0 when not open) and the book's
    // point count.
    m.before.push_back({file_.IsOpen() ? file_.Size() : 0, book_.Points()});
    // Only the last kMarksKept snapshots are kept, so readings further back cannot be cut out.
    if (m.before.size() > kMarksKept) m.before.pop_front();
    std::string reading = meter.GetData();
    // An empty reading is a failure only when the meter also reports an error; otherwise it is
    // returned as it is.
    if (reading.empty() && !meter.ErrMsg().empty()) {
        // With earlier readings doubtful as well, RejectDoubtful throws its own error instead,
        // with pending true because this reading was counted but never written.
        if (meter.DoubtfulReadings() > 0) RejectDoubtful(meter, true);
        throw DeviceError("計測器 " + MeterName(meter) + " から測定値を受け取れません。(測定点 " +
                              std::to_string(m.reads) + ")",
                          meter.ErrMsg());
    }
    return reading;
}

void PlanRun::RejectDoubtful(IMeter& meter, bool pending) {
    Marks& m = marks_[&meter];
    // Example: pending with reads 10 and 3 doubtful gives written 9, first 7 and back 4, so the
    // snapshot picked is the one taken before read 7; without pending, reads 9 gives back 3 and
    // the same snapshot.
    const int64_t written = m.reads - (pending ? 1 : 0);
    // Clamped to the readings written, so a meter reporting more doubtful readings than it took
    // blames all of them.
    const int64_t doubtful = std::min<int64_t>(meter.DoubtfulReadings(), written);
    const int64_t first = written - doubtful + 1;
    // Where the outputs stood before the first doubtful reading, if it is
    // still among the recent ones.
    const size_t back = static_cast<size_t>(doubtful + (pending ? 1 : 0));
    // nullptr when that snapshot has already been dropped; the outputs are then left whole.
    const Mark* at = back <= m.before.size() ? &m.before[m.before.size() - back] : nullptr;
    std::string what = "計測器 " + MeterName(meter) + " の測定点 " + std::to_string(first) +
                       (doubtful > 1 ? " から " + std::to_string(written) : std::string()) +
                       " の測定値は、その点で測った値か確かめられません。";
    bool dataCut = false, bookCut = false;
    std::string problems;
    // A snapshot size of 0 means the file was empty or not open at that reading, and nothing is
    // cut.
    if (at && useData_ && file_.IsOpen() && at->fileSize > 0) {
        dataCut = file_.CutBack(at->fileSize);
        if (!dataCut) problems += " " + file_.ErrMsg();
    }
    if (at && book_.IsOpen()) {
        try {
            bookCut = book_.CutBack(at->bookPoints);
        } catch (const std::exception& e) {
            problems += std::string(" ") + e.what();
        }
    }
    // first - 1 is the last reading still kept, 6 in the example above.
    const std::string upTo = "測定点 " + std::to_string(first - 1) + " までです。";
    if (dataCut && bookCut) {
        what += " データファイルと結果ブックは" + upTo;
    } else if (dataCut) {
        what += " データファイルは" + upTo;
    } else if (bookCut) {
        what += " 結果ブックは" + upTo;
    }
    what += problems;
    // Always throws; the caller never gets a return.
    throw DeviceError(what, meter.ErrMsg());
}

void PlanRun::ConfirmReadings() {
    for (IMeter* m : prepared_) {
        // Meters never read, and meters that confirm their readings, are skipped.
        if (marks_[m].reads == 0 || m->ConfirmReadings()) continue;
        if (failed_ && m->DoubtfulReadings() == 0) continue;  // the run's own reason stands
        try {
            // RejectDoubtful throws, so with doubtful readings its message replaces the general
            // one; either way the catch hands it to Fail, and the loop goes on to check every
            // meter.
            if (m->DoubtfulReadings() > 0) RejectDoubtful(*m, false);
            throw DeviceError("計測器 " + MeterName(*m) + " の測定値を確かめられません。",
                              m->ErrMsg());
        } catch (const std::exception& e) {
            Fail(e);
        }
    }
}

void PlanRun::MarkStart() {
    // started_ lets CloseFile write a footer; startTime_ is also written to the book.
    startTime_ = NowDateTime();
    started_ = true;
}

void PlanRun::CreateDataFile(const std::string& path) {
    // A failed Create throws the file's own error number and text.
    Check(file_.Create(path));
    // The results belong beside their data file.
    std::error_code ec;
    // The error_code overload reports failure instead of throwing; the book then keeps its save
    // folder.
    const auto full = std::filesystem::absolute(path, ec);
    if (!ec) book_.SetSaveFolder(full.parent_path().string());
}

void PlanRun::Check(bool ok) {
    if (!ok) throw OrvError(file_.ErrNumber(), file_.ErrDescription());
}

void PlanRun::OpenWaitBox(int32_t total) {
    // A negative total is clamped to 0.
    total_ = std::max(total, 0);
    done_ = 0;
    wait_ = Ui().CreateWaitBox();
    wait_->Show();
    wait_->SetProgress(0, total_);
}

void PlanRun::PointDone(const std::string& status) {
    ++done_;
    // done_ counts even when no wait box is open.
    if (!wait_) return;
    wait_->SetStatus(status);
    wait_->SetProgress(done_, total_);
}

void PlanRun::RememberStart(const std::vector<IAxis*>& axes) {
    start_.clear();
    for (IAxis* a : axes) {
        // Null axes are skipped; a position that cannot be read throws.
        if (a) start_.emplace_back(a, ReadAxisPosition(*a));
    }
}

bool PlanRun::StopAsked() {
    // Once a stop has been seen, cancelled_ stays true even after the global flag is cleared, as
    // ReturnToStart does.
    if (gCancelRequested) cancelled_ = true;
    return cancelled_;
}

bool PlanRun::Moved(IAxis& a, bool ok, const char* what) {
    if (ok) return true;
    // A move that fails after a stop is not an error, only false.
    if (StopAsked()) return false;
    throw DeviceError("軸 " + a.Name() + " の" + what + "が完了しませんでした。", a.ErrMsg());
}

void PlanRun::Fail(const std::exception& e) {
    Fail(Tag(e));
}

void PlanRun::Fail(const std::string& reason) {
    if (!failed_) {
        errMsg_ = reason;
        failed_ = true;
    } else {
        Ui().Log(reason);
    }
}

void PlanRun::ReturnToStart() {
    if (start_.empty()) return;
    // The stop that ended the scan must not cut the return short; a second
    // stop during the return gives it up.
    const bool stopFlag = gCancelRequested.exchange(false);
    if (wait_) wait_->SetReturning();
    const bool failedBefore = failed_;
    std::vector<IStageController*> deadLines;  // one wait for a silent controller is enough
    for (auto& [a, pos] : start_) {
        IStageController* c = a->Parent();
        // A controller that already failed, or was passed over, is not tried for its other axes.
        if (c && std::find(deadLines.begin(), deadLines.end(), c) != deadLines.end()) continue;
        if (stopFlag && c && c->NotAnswering()) {
            // Stopped while the controller answered nothing even to its
            // emergency stop: the operator is not kept waiting for it again.
            returnAbandoned_ = true;
            deadLines.push_back(c);
            continue;
        }
        // On success the next axis follows; on failure, a stop during the return gives up the
        // remaining axes.
        if (a->MoveA(pos)) continue;
        if (gCancelRequested) {
            returnAbandoned_ = true;
            break;
        }
        deadLines.push_back(c);
        Fail(Tag(DeviceError("軸 " + a->Name() + " を開始位置へ戻せませんでした。", a->ErrMsg())));
        // The operator must know that the stage is not where it started.
        if (failedBefore && errMsg_.find("開始位置") == std::string::npos)
            errMsg_ += " 軸は開始位置へ戻っていません。";
    }
    // The stop is restored, so StopAsked and the plan still see the run as stopped.
    if (stopFlag) gCancelRequested = true;
}

bool PlanRun::CloseFile(const DateTime& end) {
    if (!file_.IsOpen()) return true;
    bool ok = true;
    // The footer is written only for a started run; a created but unstarted file is just closed.
    if (started_ && !file_.WriteFooter(startTime_, end)) {
        Fail(ErrTag(cls_, "Measure", file_.ErrNumber(), file_.ErrDescription()));
        ok = false;
    }
    if (!file_.Close()) {
        Fail(ErrTag(cls_, "Measure", file_.ErrNumber(), file_.ErrDescription()));
        ok = false;
    }
    // Close is tried even after a failed footer; either failure goes through Fail and gives false.
    return ok;
}

bool PlanRun::CloseDataFile() {
    return CloseFile(NowDateTime());
}

void PlanRun::CloseOutputs(const DateTime& end) {
    // The result is not needed here, since failures are already recorded through Fail.
    CloseFile(end);
    if (book_.IsOpen()) {
        try {
            book_.WriteTimes(startTime_, end);
        } catch (const std::exception& e) {
            Fail(Tag(e));
        }
    }
}

bool PlanRun::Finish() {
    // The last readings stand only once the line has stayed free of lines
    // nobody asked for as long as their answers could still come.
    ConfirmReadings();
    if (failed_) {
        // Whatever the stage does next, what was measured is on the disk.
        CloseOutputs(NowDateTime());
        ReturnToStart();
    } else {
        // On success the end time is taken after the return, so the recorded span includes it.
        ReturnToStart();
        CloseOutputs(NowDateTime());
    }
    for (IMeter* m : prepared_)
        m->Terminate();
    prepared_.clear();
    if (wait_) wait_->Close();
    book_.Release();
    // Set so that the destructor does no cleanup a second time.
    finished_ = true;
    // The NeXus file is made from the closed data file of a completed run.
    if (!cancelled_ && !failed_ && !nexusPath_.empty()) WriteNexus();
    // The display step also runs only for a completed run.
    if (!cancelled_ && !failed_) RunDisplayStep(useExcel_);
    return !failed_;
}

}  // namespace orv
