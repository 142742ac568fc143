#pragma once
// The frame every plan's run shares, so that each plan writes only how it
// visits its points:
//
//     PlanRun run("CPlanXY");
//     if (!run.Begin(excelFileName, dataFileName)) return false;  // refused: a warning was shown
//     try {
//         run.PrepareMeter(meter);               // Terminate()d at the end
//         run.SetSpeed(axis, 5);
//         ... run.CreateDataFile(path) and run.File().Write...Header(...)
//         ... run.Book().Open(...)               // when run.UseWorkbook()
//         run.OpenWaitBox(total);
//         run.RememberStart({&x, &y});           // where the stage goes back to
//         per point:
//             if (run.StopAsked()) return;       // before every point
//             const std::string r = run.Read(meter);
//             if (run.StopAsked()) return;       // stopped during the reading
//             ... write the point; run.PointDone("1 / 6 指示行");
//             if (!run.Moved(x, x.Move(step), "移動")) return;   // false: stopped
//     } catch (const std::exception& e) {
//         run.Fail(e);
//     }
//     const bool ok = run.Finish();   // back to start, footer, close, release
//     errMsg = run.ErrMsg() when !ok
//
// The first failure is the reason of the run; later ones are logged. A stop
// is no failure: the stage goes back and the data file gets its footer. After
// a failure the data file is closed with its footer before the stage is asked
// to go back, so that a dead controller cannot keep the file open.
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataFileWriter.h"
#include "Error.h"
#include "IPlan.h"
#include "Nexus.h"
#include "ResultBook.h"
#include "Variant.h"

namespace orv {

class IAxis;
class IMeter;
class IWaitBox;

// An instrument did not do what it was asked; its own text follows when it
// has one.
constexpr int32_t kErrDevice = 1100;

class PlanRun {
  public:
    explicit PlanRun(std::string className);
    ~PlanRun();  // releases what is still held (no footer, no return)
    PlanRun(const PlanRun&) = delete;
    PlanRun& operator=(const PlanRun&) = delete;

    // The output check (a refusal shows its warning and returns false, before
    // any device is touched). A stop asked for before this call is kept only
    // when the operator's services still report it (Ui().StopPending()), so
    // a stale flag from an earlier run does not end this one.
    bool Begin(const std::string& excelFileName, const std::string& dataFileName);
    bool UseWorkbook() const { return useExcel_; }
    bool UseDataFile() const { return useData_; }
    // After a completed run, once its data file is closed, Finish writes it
    // again as a NeXus file at path; a failure is told and kept in NexusError
    // (the run itself stands), also in *errorSink when given.
    void WantNexus(const std::string& path, nexus::RunContext context,
                   std::string* errorSink = nullptr);
    const std::string& NexusError() const { return nexusError_; }

    // Prepares a meter; it is released (Terminate) at the end of the run.
    void PrepareMeter(IMeter& meter);
    // Speed level of an axis; throws when the axis refuses.
    void SetSpeed(IAxis& axis, int32_t level);
    // One reading. A meter fails by an empty text together with a non-empty
    // ErrMsg; an empty text with an empty ErrMsg is a valid empty reading (a
    // meter without an instrument). Throws on failure.
    std::string Read(IMeter& meter);

    // Start time of the run: taken now (after the preparation).
    void MarkStart();
    const DateTime& StartTime() const { return startTime_; }

    // The data file (created here, replacing an existing one); its header and
    // lines are the plan's. Throws on failure.
    void CreateDataFile(const std::string& path);
    DataFileWriter& File() { return file_; }
    // A data-file call's result: throws with the file's reason when false.
    void Check(bool ok);
    // The data file gets its footer and is closed now, for a plan that reads
    // it again before the run ends (Finish does it otherwise). False when that
    // failed: the run has failed with the reason.
    bool CloseDataFile();
    ResultBook& Book() { return book_; }

    // The wait box with its progress bar at 0 of total.
    void OpenWaitBox(int32_t total);
    // The open wait box (nullptr before OpenWaitBox), for plans that show
    // messages and waits in it.
    IWaitBox* WaitBox() const { return wait_.get(); }
    // One more point done: the status line and the progress bar.
    void PointDone(const std::string& status);
    RunProgress Progress() const { return {done_, total_}; }

    // Where the used axes stand now (in pulses): the run goes back there at
    // the end. Throws when a position cannot be read.
    void RememberStart(const std::vector<IAxis*>& axes);

    // The operator asked to stop (the wait box's stop button, Ctrl+C); once
    // seen, the run counts as cancelled.
    bool StopAsked();
    // The result of a move: true when done; false when it was given up on the
    // operator's stop (the run ends as cancelled); throws when it failed.
    bool Moved(IAxis& axis, bool ok, const char* what);

    // A failure of the run; the first one is its reason.
    void Fail(const std::exception& e);
    void Fail(const std::string& reason);
    bool Failed() const { return failed_; }
    bool Cancelled() const { return cancelled_; }
    // A second stop during the return gave it up: the stage stays where it is.
    bool ReturnAbandoned() const { return returnAbandoned_; }
    const std::string& ErrMsg() const { return errMsg_; }

    // The end of every run: back to the start positions, the footer of the
    // data file, the times in the workbook, everything released, and after a
    // completed run the display step. True when the run did not fail.
    bool Finish();

  private:
    void ReturnToStart();
    // Readings found doubtful afterwards: the data file and the workbook are
    // cut back to the point before the first of them and the run fails
    // naming its point.
    // `pending`: the meter's current reading is not written yet.
    [[noreturn]] void RejectDoubtful(IMeter& meter, bool pending);
    void ConfirmReadings();
    bool CloseFile(const DateTime& end);
    void CloseOutputs(const DateTime& end);
    std::string Tag(const std::exception& e) const;

    void WriteNexus();

    std::string cls_;
    bool useExcel_ = false, useData_ = false;
    std::string dataPath_;
    std::string nexusPath_, nexusError_;
    nexus::RunContext nexusContext_;
    std::string* nexusErrorSink_ = nullptr;
    std::vector<IMeter*> prepared_;
    // Per meter: its readings so far, and where the outputs stood before each
    // of the recent ones (the data file's size, the workbook's points).
    struct Mark {
        uint64_t fileSize = 0;
        int64_t bookPoints = 0;
    };
    struct Marks {
        int64_t reads = 0;
        std::deque<Mark> before;
    };
    std::map<IMeter*, Marks> marks_;
    static constexpr size_t kMarksKept = 64;
    DateTime startTime_{};
    bool started_ = false;
    DataFileWriter file_;
    ResultBook book_;
    std::unique_ptr<IWaitBox> wait_;
    int32_t done_ = 0, total_ = 0;
    std::vector<std::pair<IAxis*, int32_t>> start_;
    bool cancelled_ = false, failed_ = false, returnAbandoned_ = false, finished_ = false;
    std::string errMsg_;
};

// The nearest whole number, halves to the even neighbour.
double Whole(double x);
// x as a 32-bit integer; throws an overflow error outside its range.
int32_t ToInt32(double x);
// a / b; throws a division-by-zero error for b = 0.
double Divide(double a, double b);

// A device's failure as an error: the number of the device's own tagged text
// when it has one.
OrvError DeviceError(const std::string& what, const std::string& deviceErr);
// The position of an axis in pulses, through its controller's query, which
// reports a failed read (the axis's own query gives 0 then). Throws.
int32_t ReadAxisPosition(IAxis& axis);

}  // namespace orv
