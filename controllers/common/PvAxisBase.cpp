/*
 * Forwards each call of the spreadsheet facet PvAxisExcel to the axis it wraps, and gives
 * PvAxisBase the behaviour all models share. The stage, reverse, step and unit setters mark the
 * axis dirty, and a full pass of WriteObject or ReadObject clears the mark. Unit moves convert to
 * pulses with PulsesOf inside Guard, so a zero step or an overflow becomes false with ErrMsg set
 * before the model's pulse move is reached.
 */
#include "PvAxisBase.h"

#include "DeviceBase.h"
#include "PvCommon.h"

namespace orv::pv {

// ---- spreadsheet facet -----------------------------------------------------

IDevice* PvAxisExcel::Parent() const {
    return axis_.ParentDevice();
}
int32_t PvAxisExcel::Key() const {
    return axis_.Key();
}
std::string PvAxisExcel::AxisID() const {
    return axis_.AxisID();
}
std::string PvAxisExcel::Name() const {
    return axis_.Name();
}
std::string PvAxisExcel::Unit() const {
    return axis_.Unit();
}
int32_t PvAxisExcel::GetSpeedLevel() {
    return axis_.GetSpeedLevel();
}
bool PvAxisExcel::SetSpeedLevel(int32_t level) {
    return axis_.SetSpeedLevel(level);
}
int32_t PvAxisExcel::GetPosition() {
    return axis_.GetPosition();
}
double PvAxisExcel::GetPositionByUnit() {
    return axis_.GetPositionByUnit();
}
bool PvAxisExcel::MoveA(int32_t position) {
    return axis_.MoveA(position);
}
Variant PvAxisExcel::DoCommand(const Variant& command, IPlanServices* plan) {
    return axis_.DoCommand(command, plan);
}
void PvAxisExcel::CommandClear() {
    axis_.ExcelCommandClear();
}
void PvAxisExcel::CommandAdd(const Variant& command) {
    axis_.ExcelCommandAdd(command);
}
void PvAxisExcel::CommandPerse() {
    axis_.ExcelCommandPerse();
}
bool PvAxisExcel::CommandRun() {
    return axis_.ExcelCommandRun();
}
bool PvAxisExcel::CommandIsFinshed() {
    return axis_.ExcelCommandIsFinshed();
}

// ---- axis --------------------------------------------------------------------

PvAxisBase::PvAxisBase(std::string className, double blockMoveSize)
    : className_(std::move(className)), blockMoveSize_(blockMoveSize) {}

void PvAxisBase::SetIdentity(int32_t key, std::string name) {
    key_ = key;
    name_ = std::move(name);
}

std::string PvAxisBase::AxisID() const {
    const IStageController* c = Parent();
    // The key is present even without a controller: controller key "C1" and axis 2 give "C1->2",
    // and no controller gives "->2".
    return (c ? c->Key() : std::string()) + "->" + std::to_string(key_);
}

void PvAxisBase::SetStageID(const std::string& id) {
    stageId_ = id;
    dirty_ = true;
}
void PvAxisBase::SetReverseOrigin(bool on) {
    reverseOrigin_ = on;
    dirty_ = true;
}
void PvAxisBase::SetStepPerPulse(double v) {
    stepPerPulse_ = v;
    dirty_ = true;
}
void PvAxisBase::SetUnit(const std::string& unit) {
    unit_ = unit;
    dirty_ = true;
}

void PvAxisBase::CheckLevel(int32_t level) {
    if (level < 0 || level >= kLevels)
        throw OrvError(kErrSubscript, "インデックスが有効範囲にありません。");
}

void PvAxisBase::LevelDataChanged(int32_t level) {
    // Only the level in force is affected: editing level 3 while level 3 is in force drops it back
    // to 0.
    if (level == speedLevel_) speedLevel_ = 0;
    dirty_ = true;
}

int32_t PvAxisBase::PulsesOf(double units) const {
    return UnitsToPulses(units, stepPerPulse_);
}

double PvAxisBase::GetPositionByUnit() {
    // The model's pulse position times the step per pulse; for example, 250 pulses at 0.5 per
    // pulse give 125 units.
    return GetPosition() * stepPerPulse_;
}

bool PvAxisBase::MoveByUnit(double size) {
    int32_t pulses = 0;
    // The conversion is guarded on its own so its error carries this operation's name; Move then
    // guards itself.
    const bool ok = Guard("MoveByUnit", [&] {
        pulses = PulsesOf(size);
        return true;
    });
    return ok && Move(pulses);
}

bool PvAxisBase::MoveAByUnit(double position) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveAByUnit", [&] {
        pulses = PulsesOf(position);
        return true;
    });
    return ok && MoveA(pulses);
}

bool PvAxisBase::MoveByUnitEx(double size) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveByUnitEx", [&] {
        pulses = PulsesOf(size);
        return true;
    });
    return ok && StartMove(pulses);
}

bool PvAxisBase::MoveBlock(const std::string& forB) {
    int32_t pulses = 0;
    const bool ok = Guard("MoveBlock", [&] {
        pulses = RoundToInt32(blockMoveSize_);
        // Any text other than "+" moves backwards; the size is rounded half to even, so 2.5
        // becomes 2 pulses.
        if (forB != "+") pulses = NegateIf(true, pulses);
        return true;
    });
    return ok && Move(pulses);
}

Variant PvAxisBase::DoCommand(const Variant& command, IPlanServices* /*plan*/) {
    double value = 0;
    // A number, including numeric text such as "12.5", is an absolute target in the unit. A failed
    // move is not returned here; only the position read afterwards is.
    if (VariantNumber(command, value)) {
        MoveAByUnit(value);
    } else if (const auto* text = std::get_if<std::string>(&command)) {
        // Words match regardless of ASCII case, so "rh" acts like "RH".
        const std::string word = UpperAscii(*text);
        if (word == "H") {
            ReturnH();
        } else if (word == "R") {
            ResetPosition();
        } else if (word == "RH") {
            MoveA(0);
        } else {
            return Empty{};
        }
    } else {
        return Empty{};
    }
    return GetPositionByUnit();
}

bool PvAxisBase::WriteObject(RecordWriter& out) {
    return Guard("WriteObject", [&] {
        // Model records come first, then the shared ones. The stage line is left out when no stage
        // is set, and [AxisEnd] closes the block.
        WriteModelRecords(out);
        out.Write("AxisReverseOrigin", reverseOrigin_);
        out.Write("AxisStepPerPulse", stepPerPulse_);
        out.Write("AxisUnit", unit_);
        WriteAfterUnit(out);
        out.Write("AxisBlockMoveSize", blockMoveSize_);
        WriteAfterBlockMove(out);
        if (!stageId_.empty()) out.Write("AxisStageID", stageId_);
        out.Write("[AxisEnd]", std::string());
        dirty_ = false;
        return true;
    });
}

bool PvAxisBase::ReadObject(RecordReader& in) {
    return Guard("ReadObject", [&] {
        BeginReadModel();
        // Model keys are offered to the model first; keys that neither part knows change nothing.
        ReadRecordsUntil(in, "[AxisEnd]", true, [&](const std::string& key, const Field& v) {
            if (ReadModelRecord(key, v)) return;
            if (key == "AxisReverseOrigin") {
                reverseOrigin_ = v.AsBool();
            } else if (key == "AxisStepPerPulse") {
                stepPerPulse_ = v.AsDouble();
            } else if (key == "AxisUnit") {
                unit_ = v.AsString();
            } else if (key == "AxisBlockMoveSize") {
                blockMoveSize_ = v.AsDouble();
            } else if (key == "AxisStageID") {
                stageId_ = v.AsString();
            }
        });
        dirty_ = false;
        return true;
    });
}

}  // namespace orv::pv
