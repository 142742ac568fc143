#pragma once
// What the system object, the main window and the registry ask of a
// measurement plan. The four plan classes live in the plans library and join
// the plan class table (ClassTable.h); their other members are their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Interfaces.h"
#include "Variant.h"

namespace orv {

class IForm;
class RecordReader;
class RecordWriter;

// One finding of the checks a plan makes before a start: a refusal, or a
// question the plan window asks (Yes/No) with the value it proposes. Without
// an operator (headless runs) a refusal or a question stops the start.
struct StartIssue {
    enum class Kind {
        Refusal,    // the window shows a warning and does not start
        Question,   // the window asks (Yes/No); Yes takes the proposal
        Overwrite,  // the window asks whether the existing data file may be replaced
        Notice,     // likely slips the run can carry out: the window asks once whether
                    // to go on; without an operator they are printed and the run goes on
        Operator,   // the run needs an operator's answer while it runs: the window
                    // goes on; without an operator the start is refused
    } kind = Kind::Refusal;
    std::string text;      // the window's message or question, as shown
    std::string proposal;  // the proposed value, as the window would put it; empty for none
    // Where the window puts the focus when it stops: "range0", "pitch1",
    // "offset0", "axis0", "speed", "dataFile", ...; empty for none.
    std::string field;
    // The window's Yes: applies the proposal (or allows the overwrite for the
    // next run, or takes note of a notice); empty for a refusal.
    std::function<void()> accept;
};

// Points of the run in progress (or of the last run): measured and planned.
struct RunProgress {
    int32_t done = 0;
    int32_t total = 0;
};

class IPlan : public virtual IObject {
  public:
    virtual std::string ClassName() const = 0;  // "CPlanXY", ... (case-sensitive identity)
    virtual std::string Name() const = 0;       // display name
    virtual std::string PlanInfo() = 0;         // summary for the main window, CR LF lines
    virtual bool IsDirty() const = 0;
    // A new window for this plan, not yet shown; nullptr without a desktop.
    virtual std::unique_ptr<IForm> CreatePlanForm() = 0;
    virtual int32_t MetersCount() const = 0;
    // indexKey: a 1-based position (int32_t or double) or a key (string).
    // nullptr when there is no such item.
    virtual IMeter* Meters(const Variant& indexKey) = 0;
    virtual int32_t AxesCount() const = 0;
    virtual IAxis* Axes(const Variant& indexKey) = 0;
    // Drops every reference to the device with that registry key; each drop
    // marks the plan changed.
    virtual void ClearDeviceReference(const std::string& deviceKey) = 0;
    // Reads the plan's records after "[Plan]" up to and including "[PlanEnd]"
    // (or the end of the text). False with the reason in ErrMsg.
    virtual bool LoadFromFile(RecordReader& in) = 0;
    // Writes the plan's records ending with "[PlanEnd]". False with ErrMsg.
    virtual bool SaveToFile(RecordWriter& out) = 0;
    virtual std::string ErrMsg() const = 0;

    // ---- Running. What a caller without the plan's window needs (headless
    // runs); a plan that cannot run that way keeps these defaults.

    // True when a run may start (its devices are enabled, an output is named);
    // otherwise false with the reason.
    virtual bool CheckReady(std::string& reason) const {
        reason = "この計測プランはウィンドウなしでは実行できません。";
        return false;
    }
    // The checks the plan window makes before a start, in its order: true
    // when the set-up may start as it is, else false with the first finding
    // (the window asks it; after a Yes it calls accept() and checks again).
    virtual bool CheckStart(StartIssue& issue) {
        (void)issue;
        return true;
    }
    // One run: true when it completed or was cancelled, false when it failed
    // (ErrMsg) or its outputs were refused (a warning was shown).
    virtual bool Measure() { return false; }
    // The last run ended by a stop (gCancelRequested), not by completing.
    virtual bool LastRunCancelled() const { return false; }
    // The last run was stopped, and a second stop gave up its return: the
    // stage stays where it stood.
    virtual bool LastReturnAbandoned() const { return false; }
    // Outputs given from outside (a command line): a non-empty data file name
    // replaces the plan's; a workbook wanted turns the spreadsheet display on
    // (a new workbook when the plan names none).
    virtual void OverrideOutputs(const std::string& dataFile, bool wantWorkbook) {
        (void)dataFile;
        (void)wantWorkbook;
    }
    // The data file the next run writes (empty for none), and whether it
    // writes a result workbook.
    virtual std::string OutputDataFile() const { return {}; }
    virtual bool OutputsWorkbook() const { return false; }
    // A NeXus file given from outside (a command line) replaces the one
    // beside the data file that the set-up may ask for.
    virtual void OverrideNexus(const std::string& path) { (void)path; }
    // The NeXus file the next run writes after its data file (empty for none).
    virtual std::string OutputNexusFile() const { return {}; }
    // Why the last run's NeXus file was not written ("" when it was, or when
    // none was asked for).
    virtual std::string LastNexusError() const { return {}; }
    virtual RunProgress Progress() const { return {}; }
    // What Progress counts, for progress lines: "points", "rows".
    virtual std::string ProgressUnit() const { return "points"; }
};

}  // namespace orv
