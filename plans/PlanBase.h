#pragma once
// What every plan holds the same way: the changed flag, the error text, the
// outputs (data file, result workbook and how it is shown, the comment), how
// the last run ended, the frame of its block of records, and the one
// pipeline of checks before a start that the plan windows and ORV3T --run
// both go through (ResolveStart).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "IPlan.h"
#include "ResultBook.h"

namespace orv {

class Field;
class PlanRun;

class PlanBase : public IPlan {
  public:
    bool IsDirty() const override { return dirty_; }
    std::string ErrMsg() const override { return errMsg_; }
    bool LastRunCancelled() const override { return lastCancelled_; }
    bool LastReturnAbandoned() const override { return lastReturnAbandoned_; }

    // Outputs; every assignment marks the plan changed.
    const std::string& DataFileName() const { return dataFileName_; }
    void SetDataFileName(const std::string& v);
    const std::string& ExcelFileName() const { return excelFileName_; }
    void SetExcelFileName(const std::string& v);
    // 0 follow the current point, 1 rows by number, 2 as 1 with the workbook
    // window minimised during the run.
    int32_t ExcelDisplayMode() const { return displayMode_; }
    void SetExcelDisplayMode(int32_t v);
    const std::string& Comment() const { return comment_; }
    void SetComment(const std::string& v);

    // A data file given from outside replaces the plan's; a workbook wanted
    // turns on a new one in a plan that writes workbooks.
    void OverrideOutputs(const std::string& dataFile, bool wantWorkbook) override;
    std::string OutputDataFile() const override { return DataFilePath(); }
    bool OutputsWorkbook() const override { return writesWorkbook_ && !excelFileName_.empty(); }

    // A NeXus file (.nxs) beside the data file after each completed run;
    // kept in the set-up as "PlanNeXusOutput".
    bool NexusOutput() const { return nexusOutput_; }
    void SetNexusOutput(bool v);
    void OverrideNexus(const std::string& path) override { nexusOverride_ = path; }
    std::string OutputNexusFile() const override;
    std::string LastNexusError() const override { return lastNexusError_; }

    // The plan's own checks (CheckPlan), then the question about an existing
    // data file. What the operator allowed holds until the next run ends.
    bool CheckStart(StartIssue& issue) final;

  protected:
    // The outputs as the run writes them: a relative name counts from the
    // set-up's folder.
    std::string DataFilePath() const;
    std::string ExcelFilePath() const;

    explicit PlanBase(bool writesWorkbook) : writesWorkbook_(writesWorkbook) {}

    // The checks only this plan makes, in its window's order.
    virtual bool CheckPlan(StartIssue& issue) {
        (void)issue;
        return true;
    }
    // After a run: every answer is asked again before the next one.
    virtual void ForgetAnswers() { overwriteAllowed_.clear(); }
    // The frame of the plan's block of records: body writes the plan's own
    // records, then "[PlanEnd]" ends the block and the plan counts as saved.
    // False with the reason in ErrMsg.
    bool SaveRecords(RecordWriter& out, const std::function<void()>& body);
    // body reads the block; afterwards the plan counts as unchanged. False
    // with the reason in ErrMsg.
    bool LoadRecords(const std::function<void()>& body);
    // The records of the outputs (workbook, how it is shown, data file,
    // comment) as a plan that writes both ends its block with them.
    void WriteOutputRecords(RecordWriter& out) const;
    // One of those records read back into its setting; false for another key.
    bool ReadOutputRecord(const std::string& key, const Field& value);
    // A plan that writes those records: one of them, else OtherRecord.
    void OutputOrOtherRecord(const std::string& key, const Field& value) {
        if (!ReadOutputRecord(key, value)) OtherRecord(key, value);
    }
    // The result workbook of a run started at start, as far as every plan
    // sets it up: the file (counted from the set-up's folder), how it is
    // shown, the set-up's file and the comment.
    ResultBook::Setup BookSetup(const DateTime& start) const;
    // The summary's closing lines for those outputs: "●出力先" with the data
    // file ([OVD]) and the workbook ([Excel]), then "●備考" and the comment;
    // each line begins with CR LF.
    std::string OutputInfo() const;
    // A record of the plan's block that the plan does not read itself: the
    // records every plan shares are read here, and any other is kept as it
    // came and written back, so that a set-up of a newer installation keeps
    // what this one does not know.
    void OtherRecord(const std::string& key, const Field& value);
    // After Begin: the run writes the NeXus file the set-up asks for.
    void PrepareNexus(PlanRun& run);
    // A fly scan's raw samples, which its NeXus file also holds.
    virtual std::string NexusRawFile() const { return {}; }
    // The axes the run drives, each once (the plans count Axes from 0 or 1).
    virtual std::vector<IAxis*> NexusAxes();

    bool dirty_ = false;
    std::string errMsg_;
    std::string dataFileName_, excelFileName_, comment_;
    int32_t displayMode_ = 0;
    bool lastCancelled_ = false, lastReturnAbandoned_ = false;

    std::string lastNexusError_;

  private:
    bool writesWorkbook_;
    bool nexusOutput_ = false;
    std::string nexusOverride_;
    std::vector<std::pair<std::string, Variant>> otherRecords_;
    std::string overwriteAllowed_;  // the data file the operator allowed to replace
};

}  // namespace orv
