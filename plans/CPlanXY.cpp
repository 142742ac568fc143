/*
 * Runs the index position plan. The settings live in two-slot arrays: slot 0 is the row axis and
 * slot 1 the optional step axis, and every setter marks the plan changed. SaveToFile and
 * LoadFromFile exchange the settings as records, and the loader relies on their order; CheckReady
 * and CheckPlan decide whether a start may go ahead. Measure wraps RunScan in a PlanRun frame that
 * opens the outputs and ends the run through Finish. RunScan fills a Scan, walks the grid and
 * hands each point to MeasurePoint, which writes it to the workbook, the data file or both and
 * then calls OnPoint.
 */
#include "CPlanXY.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CStagesList.h"
#include "CSystem.h"
#include "DataFileWriter.h"
#include "DeviceBase.h"
#include "Error.h"
#include "Forms.h"
#include "Globals.h"
#include "ModCommon.h"
#include "ModDevice.h"
#include "ModPlan.h"
#include "OsServices.h"
#include "PlanRun.h"
#include "PlanStart.h"
#include "Record.h"
#include "ResultBook.h"
#include "UiServices.h"

namespace orv {

namespace {

const char* kCls = "CPlanXY";

// Column heading for an axis, shared by the workbook and the data file: an axis named X in mm
// gives "X(mm)".
std::string AxisLabel(IAxis& a) {
    return a.Name() + "(" + a.Unit() + ")";
}

// Turns an index or key into a 0-based slot: an int32 is taken as it is, and a finite double or a
// numeric string goes through Whole. Anything else gives -1, which Axes answers with nullptr.
int32_t SlotOf(const Variant& indexKey) {
    if (auto* i = std::get_if<int32_t>(&indexKey)) return *i;
    if (auto* d = std::get_if<double>(&indexKey)) {
        // The 1e9 bound keeps the cast to int32 within range; larger or non-finite values fall
        // through to -1.
        if (std::isfinite(*d) && std::fabs(*d) < 1e9) return static_cast<int32_t>(Whole(*d));
    }
    if (auto* s = std::get_if<std::string>(&indexKey)) {
        double v = 0;
        if (ParseNumber(*s, v) && std::fabs(v) < 1e9) return static_cast<int32_t>(Whole(v));
    }
    return -1;
}

}  // namespace

// What the grid walk keeps between points.
struct CPlanXY::Scan {
    // Non-owning pointers: the plan's shared pointers keep the meter and axes alive for the whole
    // run.
    IMeter* meter = nullptr;
    std::array<IAxis*, 2> axes{};
    // 1 or 2; slot 1 counts only when an axis is set there.
    int32_t used = 0;
    int32_t total = 0;
    // The point's position in user units from the grid origin, summed from the pitches rather than
    // read back from the stage; slot 0 goes back to 0 at the end of each row.
    std::array<double, 2> current{};
    std::vector<double> positions;  // reused for every data line
};

CPlanXY::CPlanXY() : PlanBase(true) {}
CPlanXY::~CPlanXY() = default;

// Every slot accessor goes through this, so a slot outside 0..1 throws std::out_of_range instead
// of indexing past the arrays.
size_t CPlanXY::Checked(int32_t slot) {
    if (slot < 0 || slot > 1) throw std::out_of_range("axis slot");
    return static_cast<size_t>(slot);
}

void CPlanXY::SetMT(std::shared_ptr<IMeter> meter) {
    mt_ = std::move(meter);
    dirty_ = true;
}
IAxis* CPlanXY::Axis(int32_t slot) const {
    return axes_.at(Checked(slot)).get();
}
void CPlanXY::SetAxis(int32_t slot, std::shared_ptr<IAxis> axis) {
    axes_.at(Checked(slot)) = std::move(axis);
    dirty_ = true;
}
void CPlanXY::SetRange(int32_t slot, double v) {
    range_.at(Checked(slot)) = v;
    dirty_ = true;
}
void CPlanXY::SetPitch(int32_t slot, double v) {
    pitch_.at(Checked(slot)) = v;
    dirty_ = true;
}
void CPlanXY::SetOffset(int32_t slot, double v) {
    offset_.at(Checked(slot)) = v;
    dirty_ = true;
}

std::unique_ptr<IForm> CPlanXY::CreatePlanForm() {
    return MakeForm("Plan", kClassName, this);
}

// The key is ignored: the plan has one meter, so any key gives it, or nullptr when none is set.
IMeter* CPlanXY::Meters(const Variant& /*indexKey*/) {
    return mt_.get();
}

// Unlike Axis, a bad slot here gives nullptr rather than an exception.
IAxis* CPlanXY::Axes(const Variant& indexKey) {
    const int32_t slot = SlotOf(indexKey);
    return slot == 0 || slot == 1 ? axes_[static_cast<size_t>(slot)].get() : nullptr;
}

// The meter is matched by its own key and an axis by its controller's key, so clearing a
// controller empties every slot that holds one of its axes.
void CPlanXY::ClearDeviceReference(const std::string& deviceKey) {
    if (mt_ && mt_->Key() == deviceKey) {
        mt_.reset();
        dirty_ = true;
    }
    for (auto& a : axes_) {
        if (a && a->Parent() && a->Parent()->Key() == deviceKey) {
            a.reset();
            dirty_ = true;
        }
    }
}

// Empty slots are left out, and the text from OutputInfo closes the list.
std::string CPlanXY::PlanInfo() {
    const std::string nl = "\r\n";
    std::string s = "●使用軸";
    for (size_t i = 0; i < 2; ++i) {
        IAxis* a = axes_[i].get();
        if (!a) continue;
        const std::string u = a->Unit();
        s += nl + a->Name();
        s +=
            nl + "   範囲:" + FormatNumber(range_[i]) + u + "  ﾋﾟｯﾁ:" + FormatNumber(pitch_[i]) + u;
        s += nl + "   ｵﾌｾｯﾄ値:" + FormatNumber(offset_[i]) + u;
    }
    s += nl + "●計測器";
    if (auto* dev = As<IDevice>(mt_.get())) s += nl + DeviceCaption(*dev);
    return s + OutputInfo();
}

// Each slot writes one PlanAxis record, with an empty ID for an empty slot, and only a set slot
// adds its range, pitch and offset. With slot 0 empty, slot 1's values therefore come right after
// the second PlanAxis record.
bool CPlanXY::SaveToFile(RecordWriter& out) {
    return SaveRecords(out, [&] {
        if (mt_) out.Write("PlanMT", mt_->Key());
        for (size_t i = 0; i < 2; ++i) {
            IAxis* a = axes_[i].get();
            out.Write("PlanAxis", a ? a->AxisID() : std::string());
            if (!a) continue;
            out.Write("PlanRange", range_[i]);
            out.Write("PlanPitch", pitch_[i]);
            out.Write("PlanOffset", offset_[i]);
        }
        WriteOutputRecords(out);
    });
}

bool CPlanXY::LoadFromFile(RecordReader& in) {
    return LoadRecords([&] {
        int32_t axisCount = 0, rangeCount = 0, pitchCount = 0, offsetCount = 0;
        // The slot of the last "PlanAxis" record: the range, pitch and offset
        // that follow it are that axis's, also when slot 0 was saved empty.
        int32_t lastAxisSlot = -1;
        // Picks the slot for a value record and advances that key's count. With slot 0 empty and
        // slot 1 set, lastAxisSlot is 1 after both PlanAxis records, so the first PlanRange (count
        // 0) goes to slot 1. With both set, the first PlanRange follows the first PlanAxis
        // (lastAxisSlot 0) and lands in slot 0. Without any PlanAxis record the values fill the
        // slots in order.
        auto slotFor = [&](int32_t& count) {
            const int32_t slot = lastAxisSlot >= 0 && count <= lastAxisSlot ? lastAxisSlot : count;
            count = slot + 1;
            return slot;
        };
        // A block cut short (a damaged or truncated file) would run with
        // whatever settings its lost records held: it fails the load.
        ReadRecordsUntil(in, "[PlanEnd]", true, [&](const std::string& key, const Field& v) {
            if (key == "PlanMT") {
                const std::string k = v.AsString();
                // An empty key leaves the current meter as it is.
                if (!k.empty()) mt_ = RegistryMeter(k);
            } else if (key == "PlanAxis") {
                // A third or later PlanAxis record is counted but not kept, and it does not move
                // lastAxisSlot.
                if (axisCount < 2) {
                    axes_[static_cast<size_t>(axisCount)] = RegistryAxis(v.AsString());
                    lastAxisSlot = axisCount;
                }
                ++axisCount;
            } else if (key == "PlanRange") {
                const int32_t slot = slotFor(rangeCount);
                if (slot < 2) range_[static_cast<size_t>(slot)] = v.AsDouble();
            } else if (key == "PlanPitch") {
                const int32_t slot = slotFor(pitchCount);
                if (slot < 2) pitch_[static_cast<size_t>(slot)] = v.AsDouble();
            } else if (key == "PlanOffset") {
                const int32_t slot = slotFor(offsetCount);
                if (slot < 2) offset_[static_cast<size_t>(slot)] = v.AsDouble();
            } else {
                // Every other key goes to the output settings or to the base handling.
                OutputOrOtherRecord(key, v);
            }
        });
    });
}

// ---- before a start ----

bool CPlanXY::CheckReady(std::string& reason) const {
    // The first failing check gives the reason, in this order: meter set, meter enabled, X axis
    // set, each set axis's controller enabled, and an output named. An empty reason means ready.
    reason.clear();
    if (!mt_) {
        reason = "計測器が設定されていません。";
    } else if (!mt_->Enabled()) {
        std::string name = mt_->Key();
        // Uses the meter's device name when the meter is a device, and its key otherwise.
        if (auto* dev = As<IDevice>(mt_.get())) name = dev->Name();
        reason = "計測器 " + name + " が接続されていません。";
    } else if (!axes_[0]) {
        reason = "X軸は必須です。";
    } else {
        for (const auto& a : axes_) {
            if (!a) continue;
            IStageController* c = a->Parent();
            if (!c || !c->Enabled()) {
                reason = "軸 " + a->Name() + " のコントローラが接続されていません。";
                break;
            }
        }
        if (reason.empty() && dataFileName_.empty() && excelFileName_.empty())
            reason = "Csvﾌｧｲﾙ保存かExcel表示か、いずれか一つは指定が必要です。";
    }
    return reason.empty();
}

bool CPlanXY::IsReady() const {
    std::string ignored;
    return CheckReady(ignored);
}

// Range 10 with pitch 2 gives 10 / 2 + 1 = 6 points; a zero pitch returns before dividing.
double CPlanXY::GridPoints(int32_t slot) const {
    const size_t k = Checked(slot);
    if (pitch_[k] == 0) return 0;
    return Whole(range_[k] / pitch_[k] + 1);
}

bool CPlanXY::CheckPlan(StartIssue& issue) {
    if (!axes_[0]) return RefuseStart(issue, "X軸は必須です。", "axis0");
    if (axes_[1] && axes_[1]->AxisID() == axes_[0]->AxisID())
        return RefuseStart(issue, "軸駆動順序の指定が矛盾しています。", "axis1");
    double points = 1;
    for (int32_t slot = 0; slot < 2; ++slot) {
        const size_t k = static_cast<size_t>(slot);
        IAxis* axis = axes_[k].get();
        if (!axis) continue;
        // CheckGridAxis is handed setters for this slot's range and pitch, so any value it stores
        // goes through the plan and marks it changed.
        if (!CheckGridAxis(
                axis, slot, range_[k], pitch_[k], true,
                [this, slot](double v) { SetRange(slot, v); },
                [this, slot](double v) { SetPitch(slot, v); }, issue))
            return false;
        // The product is kept in a double so that an overflow can be seen: 50,000 points on each
        // axis give 2.5e9, which is above the int32 maximum, and the start is refused.
        points *= GridPoints(slot);
    }
    // Offsets are moved by pulses as well (the option window checks them).
    for (int32_t slot = 0; slot < 2; ++slot) {
        const size_t k = static_cast<size_t>(slot);
        // Only set axes with a nonzero offset are checked.
        if (!axes_[k] || offset_[k] == 0) continue;
        if (!CheckPulseValue(
                axes_[k].get(), offset_[k],
                std::string(slot == 0 ? "X軸 " : "Y軸 ") + "のオフセット値： ",
                "offset" + std::to_string(slot), [this, slot](double v) { SetOffset(slot, v); },
                issue))
            return false;
    }
    if (points > std::numeric_limits<int32_t>::max())
        return RefuseStart(
            issue, "測定点数が多過ぎます。最大サンプリング数は 2,147,483,647 点です。", "range0");
    return true;
}

// ---- the run ----

bool CPlanXY::Measure() {
    PlanRun run(kCls);
    // A false Begin means the outputs were refused; nothing has moved yet.
    if (!run.Begin(ExcelFilePath(), DataFilePath())) return false;
    PrepareNexus(run);
    lastCancelled_ = false;
    lastReturnAbandoned_ = false;
    progress_ = {};
    // An exception from the scan goes to the frame through Fail, so Finish still runs, and its
    // result decides what Measure returns.
    try {
        RunScan(run);
    } catch (const std::exception& e) {
        run.Fail(e);
    }
    const bool ok = run.Finish();
    // ErrMsg is only replaced when the run failed.
    if (!ok) errMsg_ = run.ErrMsg();
    lastCancelled_ = run.Cancelled();
    lastReturnAbandoned_ = run.ReturnAbandoned();
    progress_ = run.Progress();
    ForgetAnswers();
    return ok;
}

void CPlanXY::RunScan(PlanRun& run) {
    Scan scan;
    scan.meter = mt_.get();
    // Checked here as well: a missing meter or X axis throws, and Measure hands the error to the
    // frame.
    if (!scan.meter || !axes_[0])
        throw OrvError(kErrNoObject, "計測器または X軸 が設定されていません。");
    for (size_t i = 0; i < 2; ++i)
        scan.axes[i] = axes_[i].get();
    scan.used = scan.axes[1] ? 2 : 1;
    // Recorded at once, so AxesCount reports this run's axes even if the run fails later.
    usedAxes_ = scan.used;
    auto axis = [&](int32_t i) -> IAxis& { return *scan.axes[static_cast<size_t>(i)]; };

    // The grid: as many points per axis as the data file's reader expects,
    // and exactly those are visited.
    std::array<int32_t, 2> points{1, 1};
    double total = 1;
    for (int32_t i = 0; i < scan.used; ++i) {
        const size_t k = static_cast<size_t>(i);
        // Same count as GridPoints. A count below 1 throws before the stage moves; range -10 with
        // pitch 2, for instance, gives -4.
        points[k] = ToInt32(Whole(Divide(range_[k], pitch_[k]) + 1));
        if (points[k] < 1)
            throw OrvError(kErrInvalidCall, "測定範囲と測定ﾋﾟｯﾁから点数が求まりません。");
        total *= points[k];
    }
    scan.total = ToInt32(total);

    // 1. The meter and the drive speed.
    run.PrepareMeter(*scan.meter);
    for (int32_t i = 0; i < scan.used; ++i)
        run.SetSpeed(axis(i), 5);
    run.MarkStart();
    const std::vector<std::string> dataNames = MakeDataNames(scan.meter->DataCount());
    std::vector<std::string> labels;
    for (int32_t i = 0; i < scan.used; ++i)
        labels.push_back(AxisLabel(axis(i)));

    // 2. The outputs.
    const std::string configFile = gobjSystem ? gobjSystem->CurrentFile() : std::string();
    if (run.UseWorkbook()) {
        ResultBook::Setup s = BookSetup(run.StartTime());
        for (int32_t i = 0; i < scan.used; ++i) {
            const size_t k = static_cast<size_t>(i);
            s.axes.push_back({axis(i).Name(), axis(i).Unit(), range_[k], pitch_[k]});
        }
        s.labels = labels;
        s.dataNames = dataNames;
        run.Book().Open(s);
    }
    if (run.UseDataFile()) {
        RangeHeader h;
        h.measureDate = run.StartTime();
        h.configFileName = configFile;
        h.comment = comment_;
        for (int32_t i = 0; i < scan.used; ++i) {
            const size_t k = static_cast<size_t>(i);
            h.axes.push_back({range_[k], pitch_[k], axis(i).Unit()});
        }
        h.dataCount = scan.meter->DataCount();
        h.columnLabels = labels;
        run.CreateDataFile(DataFilePath());
        run.Check(run.File().WriteRangeHeader(h));
    }
    // The wait box counts up to the grid's point total.
    run.OpenWaitBox(scan.total);

    // 3. Where the stage stands, then the offset move.
    std::vector<IAxis*> used(scan.axes.begin(), scan.axes.begin() + scan.used);
    // Remembered before the offset move, and only for the used axes, so the frame has the stage as
    // it stood before any motion.
    run.RememberStart(used);
    for (int32_t i = 0; i < scan.used; ++i) {
        const double off = offset_[static_cast<size_t>(i)];
        // When Moved reports false, the scan ends without another move.
        if (off != 0 && !run.Moved(axis(i), axis(i).MoveByUnit(off), "オフセット移動")) return;
    }

    // 4. The grid.
    std::array<int32_t, 2> origin{}, step{};
    for (int32_t i = 0; i < scan.used; ++i) {
        const size_t k = static_cast<size_t>(i);
        // The origin is read after the offset move, so the grid starts at the offset position and
        // each row's return goes there.
        origin[k] = ReadAxisPosition(axis(i));
        // The pitch in pulses: pitch 0.5 with 0.001 per pulse gives a step of 500.
        step[k] = ToInt32(Whole(Divide(pitch_[k], axis(i).StepPerPulse())));
    }
    // Last point indices. With one axis points[1] stays 1, so m is 0, one row is walked, and slot
    // 1 is never touched.
    const int32_t n = points[0] - 1;
    const int32_t m = points[1] - 1;
    IAxis& x = axis(0);
    scan.current = {0, 0};
    // A row is the n + 1 points along X with n relative steps between them, then a return; Y steps
    // once between rows.
    for (int32_t row = 0; row <= m; ++row) {
        for (int32_t col = 0; col <= n; ++col) {
            // Lets the window's stop request register before each point.
            Ui().DoEvents();
            if (run.StopAsked()) return;
            MeasurePoint(run, scan);
            if (run.StopAsked()) return;  // stopped during the reading: no needless step
            if (col < n) {
                if (!run.Moved(x, x.Move(step[0]), "移動")) return;
                scan.current[0] += pitch_[0];
            }
        }
        // An absolute move back to the row start, made after the last row too, so the grid ends
        // with X at its origin.
        if (!run.Moved(x, x.MoveA(origin[0]), "移動")) return;
        scan.current[0] = 0;
        if (row < m) {
            IAxis& y = axis(1);
            if (!run.Moved(y, y.Move(step[1]), "移動")) return;
            scan.current[1] += pitch_[1];
        }
    }
}

void CPlanXY::MeasurePoint(PlanRun& run, Scan& scan) {
    const std::string reading = run.Read(*scan.meter);
    // A stop during the reading leaves the point unwritten.
    if (run.StopAsked()) return;
    // The workbook gets the positions as Variants, while the data file reuses the Scan's buffer
    // for every line.
    if (run.UseWorkbook()) {
        std::vector<Variant> positions;
        for (int32_t i = 0; i < scan.used; ++i)
            positions.emplace_back(scan.current[static_cast<size_t>(i)]);
        run.Book().WritePoint(positions, reading);
    }
    if (run.UseDataFile()) {
        scan.positions.assign(scan.current.begin(), scan.current.begin() + scan.used);
        run.Check(run.File().WritePointLine(scan.positions, reading));
    }
    // The label counts from 1: the first point shows "1 / total".
    const int32_t done = run.Progress().done + 1;
    run.PointDone(std::to_string(done) + " / " + std::to_string(scan.total) + " 指示行");
    // Copied so that Progress reports the run while it is going.
    progress_ = run.Progress();
    // The position pointer is valid only during the call.
    if (OnPoint) OnPoint(scan.current.data(), scan.used, reading);
}

}  // namespace orv
