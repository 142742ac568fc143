#include "PlanBase.h"

#include "CSystem.h"
#include "Error.h"
#include "Globals.h"
#include "ModExcelDisplay.h"  // kNewBookMarker
#include "ModPlan.h"
#include "PlanStart.h"
#include "Record.h"

namespace orv {

void PlanBase::SetDataFileName(const std::string& v) {
    dataFileName_ = v;
    dirty_ = true;
}

void PlanBase::SetExcelFileName(const std::string& v) {
    excelFileName_ = v;
    dirty_ = true;
}

void PlanBase::SetExcelDisplayMode(int32_t v) {
    displayMode_ = v;
    dirty_ = true;
}

void PlanBase::SetComment(const std::string& v) {
    comment_ = v;
    dirty_ = true;
}

void PlanBase::OverrideOutputs(const std::string& dataFile, bool wantWorkbook) {
    if (!dataFile.empty()) SetDataFileName(dataFile);
    if (writesWorkbook_ && wantWorkbook && excelFileName_.empty()) SetExcelFileName(kNewBookMarker);
}

std::string PlanBase::DataFilePath() const {
    return SetupFilePath(dataFileName_);
}

std::string PlanBase::ExcelFilePath() const {
    return SetupFilePath(excelFileName_);
}

bool PlanBase::CheckStart(StartIssue& issue) {
    issue = StartIssue{};
    if (!CheckPlan(issue)) return false;
    return CheckOverwrite(DataFilePath(), overwriteAllowed_, issue);
}

bool PlanBase::SaveRecords(RecordWriter& out, const std::function<void()>& body) {
    try {
        body();
        out.Write("[PlanEnd]", std::string());
        dirty_ = false;
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(ClassName(), "SaveToFile", e);
        return false;
    }
}

void PlanBase::WriteOutputRecords(RecordWriter& out) const {
    out.Write("PlanExcelFileName", excelFileName_);
    out.Write("PlanExcelDisplayMode", displayMode_);
    out.Write("PlanCsvFileName", dataFileName_);
    out.Write("PlanComment", comment_);
}

ResultBook::Setup PlanBase::BookSetup(const DateTime& start) const {
    ResultBook::Setup s;
    s.fileName = ExcelFilePath();
    s.displayMode = displayMode_;
    s.startTime = start;
    s.configFile = gobjSystem ? gobjSystem->CurrentFile() : std::string();
    s.comment = comment_;
    return s;
}

std::string PlanBase::OutputInfo() const {
    const std::string nl = "\r\n";
    return nl + "●出力先" + nl + "[OVD] " + dataFileName_ + nl + "[Excel] " + excelFileName_ + nl +
           "●備考" + nl + comment_;
}

bool PlanBase::ReadOutputRecord(const std::string& key, const Field& value) {
    if (key == "PlanExcelFileName") {
        excelFileName_ = value.AsString();
    } else if (key == "PlanExcelDisplayMode") {
        displayMode_ = value.AsInt32();
    } else if (key == "PlanCsvFileName") {
        dataFileName_ = value.AsString();
    } else if (key == "PlanComment") {
        comment_ = value.AsString();
    } else {
        return false;
    }
    return true;
}

bool PlanBase::LoadRecords(const std::function<void()>& body) {
    try {
        body();
        dirty_ = false;
        return true;
    } catch (const std::exception& e) {
        // What was read marked the plan changed; it is dropped with the load.
        dirty_ = false;
        errMsg_ = ErrTag(ClassName(), "LoadFromFile", e);
        return false;
    }
}

}  // namespace orv
