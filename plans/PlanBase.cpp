/*
 * Implements what PlanBase gives every plan: settings, records and the preparation of the NeXus
 * file. Each setter marks the plan dirty. SaveRecords and LoadRecords run a plan's body inside a
 * frame that clears the flag on success and turns any exception into ErrMsg. Records the plan does
 * not read pass through OtherRecord, which keeps them in reading order so that SaveRecords writes
 * them back before [PlanEnd]. PrepareNexus gathers the plan's devices into a nexus::RunContext and
 * hands it to the PlanRun.
 */
#include "PlanBase.h"

#include <algorithm>
#include <filesystem>

#include "CMeterRS.h"
#include "CSystem.h"
#include "Cp932.h"
#include "Error.h"
#include "Globals.h"
#include "ModExcelDisplay.h"  // kNewBookMarker
#include "ModPlan.h"
#include "PlanRun.h"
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
    // An empty dataFile keeps the plan's own name.
    if (!dataFile.empty()) SetDataFileName(dataFile);
    // Only turns a workbook on: an existing workbook name is kept, and nothing changes when
    // wantWorkbook is false or the plan writes no workbooks.
    if (writesWorkbook_ && wantWorkbook && excelFileName_.empty()) SetExcelFileName(kNewBookMarker);
}

std::string PlanBase::DataFilePath() const {
    return SetupFilePath(dataFileName_);
}

std::string PlanBase::ExcelFilePath() const {
    return SetupFilePath(excelFileName_);
}

bool PlanBase::CheckStart(StartIssue& issue) {
    // Reset first, so that a false return reports only this start's reason.
    issue = StartIssue{};
    if (!CheckPlan(issue)) return false;
    // Checked against the resolved path the run writes; overwriteAllowed_ is passed in so that an
    // allowed file is not asked about again until ForgetAnswers clears it.
    return CheckOverwrite(DataFilePath(), overwriteAllowed_, issue);
}

void PlanBase::SetNexusOutput(bool v) {
    nexusOutput_ = v;
    dirty_ = true;
}

std::string PlanBase::OutputNexusFile() const {
    // An override path wins even when NeXus output is off or the plan has no data file.
    if (!nexusOverride_.empty()) return nexusOverride_;
    const std::string data = DataFilePath();
    if (!nexusOutput_ || data.empty()) return {};
    // Same folder and stem as the resolved data file, so Data1.ovd gives Data1.nxs.
    return std::filesystem::path(data).replace_extension(".nxs").string();
}

void PlanBase::OtherRecord(const std::string& key, const Field& value) {
    // The NeXus flag is the one shared record read here; it is not kept among the others because
    // SaveRecords writes it itself.
    if (key == "PlanNeXusOutput") {
        nexusOutput_ = value.AsBool();
        return;
    }
    // Kept as a Variant so that the record can be written back unchanged.
    otherRecords_.emplace_back(key, value.AsVariant());
}

namespace {

std::string DeviceName(IObject* o, const std::string& fallback) {
    // Falls back when the object is not an IDevice or its name is empty.
    if (auto* d = As<IDevice>(o); d && !d->Name().empty()) return d->Name();
    return fallback;
}

}  // namespace

std::vector<IAxis*> PlanBase::NexusAxes() {
    std::vector<IAxis*> axes;
    // Runs from 0 through AxesCount inclusive, so plans that count from 0 and plans that count
    // from 1 are both covered; null slots and repeats are dropped, and first-seen order is kept.
    for (int32_t i = 0; i <= AxesCount(); ++i) {
        IAxis* a = Axes(i);
        if (a && std::find(axes.begin(), axes.end(), a) == axes.end()) axes.push_back(a);
    }
    return axes;
}

void PlanBase::PrepareNexus(PlanRun& run) {
    // Cleared first, so an earlier run's error does not outlive a run that makes no NeXus file.
    lastNexusError_.clear();
    const std::string out = OutputNexusFile();
    if (out.empty()) return;
    nexus::RunContext ctx;
    ctx.program = "ORV3T";
    ctx.plan = ClassName();
    ctx.planSummary = PlanInfo();
    ctx.rawFile = NexusRawFile();
    if (gobjSystem) {
        ctx.setupFile = gobjSystem->CurrentFile();
        try {
            // A failed read or conversion leaves setupText empty rather than stopping the run.
            if (!ctx.setupFile.empty())
                ctx.setupText = Cp932ToUtf8Keeping(ReadWholeFile(ctx.setupFile));
        } catch (const std::exception&) {
            // A set-up never saved has no text; the file still has the plan's summary.
        }
    }
    // One group per device the plan uses: each controller with its used axes, each meter.
    // The plans count their meters from 0 or from 1: both are asked, each
    // meter taken once.
    std::vector<IStageController*> controllers;  // in the order of ctx.devices
    for (IAxis* a : NexusAxes()) {
        IStageController* c = a->Parent();
        // Index of the controller's group; it equals the size for a new controller, whose group is
        // then appended, so at indexes the group in both cases.
        const auto at = static_cast<size_t>(std::find(controllers.begin(), controllers.end(), c) -
                                            controllers.begin());
        if (at == controllers.size()) {
            controllers.push_back(c);
            nexus::DeviceInfo info;
            if (auto* dev = As<IDevice>(c)) {
                info.key = dev->Key();
                info.className = dev->ClassName();
                info.name = dev->Name();
                info.port = dev->ConnectPort();
            }
            ctx.devices.push_back(info);
        }
        // Sound because every controller group is pushed before any meter group, so controllers
        // and ctx.devices share their indices.
        ctx.devices[at].axes.push_back({a->Name(), a->Unit(), a->StepPerPulse()});
    }
    std::vector<IMeter*> meters;
    for (int32_t i = 0; i <= MetersCount(); ++i) {
        IMeter* m = Meters(i);
        if (!m || std::find(meters.begin(), meters.end(), m) != meters.end()) continue;
        meters.push_back(m);
        nexus::DeviceInfo info;
        info.meter = true;
        info.key = m->Key();
        // A meter without a device name is named by its key.
        info.name = DeviceName(m, m->Key());
        if (auto* dev = As<IDevice>(m)) {
            info.className = dev->ClassName();
            info.port = dev->ConnectPort();
        }
        // Only a CMeterRS has a data command to record.
        if (auto* rs = dynamic_cast<CMeterRS*>(m)) info.command = rs->DataCommand();
        ctx.devices.push_back(info);
    }
    // The sink points at lastNexusError_, so a failed write after the run shows up through
    // LastNexusError.
    run.WantNexus(out, std::move(ctx), &lastNexusError_);
}

bool PlanBase::SaveRecords(RecordWriter& out, const std::function<void()>& body) {
    try {
        body();
        // Written only when on; a set-up without the record reads back as off, since LoadRecords
        // resets the flag before reading.
        if (nexusOutput_) out.Write("PlanNeXusOutput", true);
        for (const auto& [key, value] : otherRecords_)
            out.Write(key, value);
        out.Write("[PlanEnd]", std::string());
        // Cleared only when the body and every write succeeded.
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
    // Shows the names as stored, not as resolved against the set-up's folder.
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
        // False lets OutputOrOtherRecord hand the record on to OtherRecord.
        return false;
    }
    return true;
}

bool PlanBase::LoadRecords(const std::function<void()>& body) {
    nexusOutput_ = false;
    // Reset before reading, so records of a set-up loaded earlier do not survive; the body fills
    // them again through OtherRecord.
    otherRecords_.clear();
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
