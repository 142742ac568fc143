#include "CPlanXY.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "CSystem.h"
#include "ClassTable.h"
#include "DataFileWriter.h"
#include "Error.h"
#include "Forms.h"
#include "Globals.h"
#include "ModDevice.h"
#include "ModMsComm.h"
#include "ModPlan.h"
#include "OsServices.h"
#include "Record.h"
#include "ResultBook.h"
#include "UiServices.h"

namespace orv {

namespace {

const char* kCls = "CPlanXY";
// An instrument did not do what it was asked; its own text follows when it has one.
constexpr int32_t kErrDevice = 1100;
constexpr int32_t kErrDivisionByZero = 11;

// The nearest whole number, halves to the even neighbour.
double Whole(double x) {
    return std::nearbyint(x);
}

int32_t ToInt32(double x) {
    if (!std::isfinite(x) || x > std::numeric_limits<int32_t>::max() ||
        x < std::numeric_limits<int32_t>::min())
        throw OrvError(kErrOverflow, "オーバーフローしました。");
    return static_cast<int32_t>(x);
}

double Divide(double a, double b) {
    if (b == 0) throw OrvError(kErrDivisionByZero, "0 で除算しました。");
    return a / b;
}

// A device failure as an error: the number of the device's own tagged text
// when it has one.
OrvError DeviceError(const std::string& what, const std::string& deviceErr) {
    if (deviceErr.empty()) return OrvError(kErrDevice, what);
    OrvError inner = ErrorFromText("", deviceErr);
    const int32_t n = inner.number() == kErrBadRecord ? kErrDevice : inner.number();
    return OrvError(n, what + " (" + deviceErr + ")");
}

// A failed write of the data file as an error.
void Check(DataFileWriter& f, bool ok) {
    if (!ok) throw OrvError(f.ErrNumber(), f.ErrDescription());
}

std::string AxisLabel(IAxis& a) {
    return a.Name() + "(" + a.Unit() + ")";
}

int32_t SlotOf(const Variant& indexKey) {
    if (auto* i = std::get_if<int32_t>(&indexKey)) return *i;
    if (auto* d = std::get_if<double>(&indexKey)) {
        if (std::isfinite(*d) && std::fabs(*d) < 1e9) return static_cast<int32_t>(Whole(*d));
    }
    if (auto* s = std::get_if<std::string>(&indexKey)) {
        double v = 0;
        if (ParseNumber(*s, v) && std::fabs(v) < 1e9) return static_cast<int32_t>(Whole(v));
    }
    return -1;
}

// The registry's axis, kept alive through its controller.
std::shared_ptr<IAxis> RegistryAxis(const std::string& axisId) {
    CDevices* devices = gobjDevices();
    if (!devices || axisId.empty()) return nullptr;
    IAxis* axis = devices->GetAxisObject(axisId);
    if (!axis) return nullptr;
    IStageController* parent = axis->Parent();
    std::shared_ptr<IDevice> owner = parent ? devices->GetDevice(parent->Key()) : nullptr;
    if (!owner) return nullptr;
    return std::shared_ptr<IAxis>(owner, axis);
}

std::shared_ptr<IMeter> RegistryMeter(const std::string& key) {
    CDevices* devices = gobjDevices();
    if (!devices || key.empty()) return nullptr;
    return std::dynamic_pointer_cast<IMeter>(devices->GetDevice(key));
}

}  // namespace

// The state of one run.
struct CPlanXY::Run {
    bool useExcel = false, useData = false;
    IMeter* meter = nullptr;
    std::array<IAxis*, 2> axes{};
    int32_t used = 0;
    int32_t total = 0;
    int32_t counter = 0;
    std::array<double, 2> current{};
    std::array<int32_t, 2> start{}, origin{}, step{};
    bool startKnown = false;
    DateTime startTime{}, endTime{};
    std::vector<std::string> labels;
    std::vector<std::string> dataNames;
    DataFileWriter file;
    ResultBook book;
    std::unique_ptr<IWaitBox> wait;
    bool cancelled = false;
    bool failed = false;
    bool prepared = false;
};

CPlanXY::CPlanXY() = default;
CPlanXY::~CPlanXY() = default;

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
void CPlanXY::SetComment(const std::string& v) {
    comment_ = v;
    dirty_ = true;
}
void CPlanXY::SetDataFileName(const std::string& v) {
    dataFileName_ = v;
    dirty_ = true;
}
void CPlanXY::SetExcelFileName(const std::string& v) {
    excelFileName_ = v;
    dirty_ = true;
}
void CPlanXY::SetExcelDisplayMode(int32_t v) {
    displayMode_ = v;
    dirty_ = true;
}

std::unique_ptr<IForm> CPlanXY::CreatePlanForm() {
    return MakeForm("Plan", kClassName, this);
}

IMeter* CPlanXY::Meters(const Variant& /*indexKey*/) {
    return mt_.get();
}

IAxis* CPlanXY::Axes(const Variant& indexKey) {
    const int32_t slot = SlotOf(indexKey);
    return slot == 0 || slot == 1 ? axes_[static_cast<size_t>(slot)].get() : nullptr;
}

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
    s += nl + "●出力先";
    s += nl + "[OVD] " + dataFileName_;
    s += nl + "[Excel] " + excelFileName_;
    s += nl + "●備考";
    s += nl + comment_;
    return s;
}

bool CPlanXY::IsReady() const {
    if (!mt_ || !mt_->Enabled()) return false;
    if (!axes_[0]) return false;
    for (const auto& a : axes_) {
        if (!a) continue;
        IStageController* c = a->Parent();
        if (!c || !c->Enabled()) return false;
    }
    return !dataFileName_.empty() || !excelFileName_.empty();
}

bool CPlanXY::SaveToFile(RecordWriter& out) {
    try {
        if (mt_) out.Write("PlanMT", mt_->Key());
        for (size_t i = 0; i < 2; ++i) {
            IAxis* a = axes_[i].get();
            out.Write("PlanAxis", a ? a->AxisID() : std::string());
            if (!a) continue;
            out.Write("PlanRange", range_[i]);
            out.Write("PlanPitch", pitch_[i]);
            out.Write("PlanOffset", offset_[i]);
        }
        out.Write("PlanExcelFileName", excelFileName_);
        out.Write("PlanExcelDisplayMode", displayMode_);
        out.Write("PlanCsvFileName", dataFileName_);
        out.Write("PlanComment", comment_);
        out.Write("[PlanEnd]", std::string());
        dirty_ = false;
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(kCls, "SaveToFile", e);
        return false;
    }
}

bool CPlanXY::LoadFromFile(RecordReader& in) {
    try {
        int32_t axisCount = 0, rangeCount = 0, pitchCount = 0, offsetCount = 0;
        // The slot of the last "PlanAxis" record: the range, pitch and offset
        // that follow it are that axis's, also when slot 0 was saved empty.
        int32_t lastAxisSlot = -1;
        auto slotFor = [&](int32_t& count) {
            const int32_t slot = lastAxisSlot >= 0 && count <= lastAxisSlot ? lastAxisSlot : count;
            count = slot + 1;
            return slot;
        };
        std::string key;
        Field v;
        while (in.ReadPair(key, v)) {
            if (key == "[PlanEnd]") break;
            if (key == "PlanMT") {
                const std::string k = v.AsString();
                if (!k.empty()) mt_ = RegistryMeter(k);
            } else if (key == "PlanAxis") {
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
            } else if (key == "PlanExcelFileName") {
                excelFileName_ = v.AsString();
            } else if (key == "PlanExcelDisplayMode") {
                displayMode_ = v.AsInt32();
            } else if (key == "PlanCsvFileName") {
                dataFileName_ = v.AsString();
            } else if (key == "PlanComment") {
                comment_ = v.AsString();
            }
        }
        dirty_ = false;
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(kCls, "LoadFromFile", e);
        return false;
    }
}

// ---- the run ----

namespace {

// The position of an axis in pulses, through the controller's query, which
// reports a failed read (the axis's own query gives 0 then).
int32_t ReadPosition(IAxis& a) {
    if (IStageController* c = a.Parent()) {
        int32_t p1 = 0, p2 = 0;
        if (!c->GetPosition(p1, p2))
            throw DeviceError("軸 " + a.Name() + " の現在位置を読めません。", c->ErrMsg());
        return a.Key() == 2 ? p2 : p1;
    }
    return a.GetPosition();
}

}  // namespace

bool CPlanXY::Measure() {
    Run run;
    if (CheckOutputTargets(excelFileName_, dataFileName_, run.useExcel, run.useData)) return false;
    lastCancelled_ = false;
    try {
        RunScan(run);
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(kCls, "Measure", e);
        run.failed = true;
    }
    Finish(run);
    lastCancelled_ = run.cancelled;
    return !run.failed;
}

void CPlanXY::RunScan(Run& run) {
    run.meter = mt_.get();
    if (!run.meter || !axes_[0])
        throw OrvError(kErrNoObject, "計測器または X軸 が設定されていません。");
    for (size_t i = 0; i < 2; ++i)
        run.axes[i] = axes_[i].get();
    run.used = run.axes[1] ? 2 : 1;
    usedAxes_ = run.used;

    // 1. The meter and the drive speed.
    run.meter->Prepare();
    run.prepared = true;
    for (int32_t i = 0; i < run.used; ++i) {
        IAxis& a = *run.axes[static_cast<size_t>(i)];
        if (!a.SetSpeedLevel(5))
            throw DeviceError("軸 " + a.Name() + " の速度を設定できません。", a.ErrMsg());
    }
    run.startTime = NowDateTime();
    gCancelRequested = false;
    run.dataNames = MakeDataNames(run.meter->DataCount());

    // 2. The grid size.
    double total = 1;
    for (int32_t i = 0; i < run.used; ++i)
        total = Whole(total *
                      (Divide(range_[static_cast<size_t>(i)], pitch_[static_cast<size_t>(i)]) + 1));
    run.total = ToInt32(total);
    run.current = {0, 0};
    run.counter = 0;
    for (int32_t i = 0; i < run.used; ++i)
        run.labels.push_back(AxisLabel(*run.axes[static_cast<size_t>(i)]));

    // 3. The outputs.
    if (run.useExcel) {
        ResultBook::Setup s;
        s.fileName = excelFileName_;
        s.displayMode = displayMode_;
        s.startTime = run.startTime;
        s.configFile = gobjSystem ? gobjSystem->CurrentFile() : std::string();
        s.comment = comment_;
        for (int32_t i = 0; i < run.used; ++i) {
            IAxis& a = *run.axes[static_cast<size_t>(i)];
            s.axes.push_back({a.Name(), a.Unit(), range_[static_cast<size_t>(i)],
                              pitch_[static_cast<size_t>(i)]});
        }
        s.labels = run.labels;
        s.dataNames = run.dataNames;
        run.book.Open(s);
    }
    if (run.useData) {
        RangeHeader h;
        h.measureDate = run.startTime;
        h.configFileName = gobjSystem ? gobjSystem->CurrentFile() : std::string();
        h.comment = comment_;
        for (int32_t i = 0; i < run.used; ++i) {
            const size_t k = static_cast<size_t>(i);
            h.axes.push_back({range_[k], pitch_[k], run.axes[k]->Unit()});
        }
        h.dataCount = run.meter->DataCount();
        h.columnLabels = run.labels;
        Check(run.file, run.file.Create(dataFileName_));
        Check(run.file, run.file.WriteRangeHeader(h));
    }
    run.wait = Ui().CreateWaitBox();
    run.wait->Show();
    run.wait->SetProgress(0, std::max(run.total, 0));

    // 4. Where the stage stands, then the offset move.
    for (int32_t i = 0; i < run.used; ++i)
        run.start[static_cast<size_t>(i)] = ReadPosition(*run.axes[static_cast<size_t>(i)]);
    run.startKnown = true;
    // False when the move was given up on the operator's stop: the scan ends.
    auto moved = [&](IAxis& a, bool ok, const char* what) {
        if (ok) return true;
        if (gCancelRequested) {
            run.cancelled = true;
            return false;
        }
        throw DeviceError("軸 " + a.Name() + " の" + what + "が完了しませんでした。", a.ErrMsg());
    };
    for (int32_t i = 0; i < run.used; ++i) {
        IAxis& a = *run.axes[static_cast<size_t>(i)];
        if (offset_[static_cast<size_t>(i)] != 0 &&
            !moved(a, a.MoveByUnit(offset_[static_cast<size_t>(i)]), "オフセット移動"))
            return;
    }

    // 5. The grid.
    for (int32_t i = 0; i < run.used; ++i) {
        IAxis& a = *run.axes[static_cast<size_t>(i)];
        run.origin[static_cast<size_t>(i)] = ReadPosition(a);
        run.step[static_cast<size_t>(i)] =
            ToInt32(Whole(Divide(pitch_[static_cast<size_t>(i)], a.StepPerPulse())));
    }
    const int32_t n = ToInt32(Whole(Divide(range_[0], pitch_[0])));
    const int32_t m = run.used == 2 ? ToInt32(Whole(Divide(range_[1], pitch_[1]))) : 0;
    IAxis& x = *run.axes[0];
    for (int32_t row = 0; row <= m; ++row) {
        for (int32_t col = 0; col <= n; ++col) {
            Ui().DoEvents();
            if (gCancelRequested) {
                run.cancelled = true;
                return;
            }
            MeasurePoint(run);
            if (gCancelRequested) {  // stopped during the reading: no needless step
                run.cancelled = true;
                return;
            }
            if (col < n) {
                if (!moved(x, x.Move(run.step[0]), "移動")) return;
                run.current[0] += pitch_[0];
            }
        }
        if (!moved(x, x.MoveA(run.origin[0]), "移動")) return;
        run.current[0] = 0;
        if (row < m) {
            IAxis& y = *run.axes[1];
            if (!moved(y, y.Move(run.step[1]), "移動")) return;
            run.current[1] += pitch_[1];
        }
    }
}

void CPlanXY::MeasurePoint(Run& run) {
    IMeter& meter = *run.meter;
    const std::string errBefore = meter.ErrMsg();
    gCommLastError = 0;
    const std::string reading = meter.GetData();
    if (gCancelRequested) return;
    // An empty reading is a valid one of a meter that takes none; from a meter
    // whose line timed out or failed it is a failure of the run.
    if (reading.empty() && (gCommLastError != 0 || meter.ErrMsg() != errBefore)) {
        std::string name = meter.Key();
        if (auto* dev = As<IDevice>(&meter)) name = dev->Name();
        throw DeviceError("計測器 " + name + " から測定値を受け取れません。" +
                              (gCommLastError == -1 ? "応答がありません。" : ""),
                          meter.ErrMsg() != errBefore ? meter.ErrMsg() : std::string());
    }
    std::vector<Variant> positions;
    for (int32_t i = 0; i < run.used; ++i)
        positions.emplace_back(run.current[static_cast<size_t>(i)]);
    if (run.useExcel) run.book.WritePoint(positions, reading);
    if (run.useData) {
        std::vector<double> pos(run.current.begin(), run.current.begin() + run.used);
        Check(run.file, run.file.WritePointLine(pos, reading));
    }
    ++run.counter;
    run.wait->SetStatus(std::to_string(run.counter) + " / " + std::to_string(run.total) +
                        " 指示行");
    run.wait->SetProgress(run.counter, std::max(run.total, 0));
}

void CPlanXY::Finish(Run& run) {
    // Back to where the stage stood before the offset move. After a failure
    // this is tried as well, so that the stage is not left mid-grid wherever
    // the line still works; the first error stays the reason of the run.
    auto fail = [&](const std::string& reason) {
        if (!run.failed) {
            errMsg_ = reason;
            run.failed = true;
        } else {
            Ui().Log(reason);
        }
    };
    if (run.startKnown) {
        // A stop pressed during the scan must not cut the return short.
        const bool cancelFlag = gCancelRequested.exchange(false);
        const bool failedBefore = run.failed;
        std::vector<IStageController*> deadLines;  // one wait for a silent controller is enough
        for (int32_t i = 0; i < run.used; ++i) {
            IAxis& a = *run.axes[static_cast<size_t>(i)];
            IStageController* c = a.Parent();
            if (c && std::find(deadLines.begin(), deadLines.end(), c) != deadLines.end()) continue;
            if (a.MoveA(run.start[static_cast<size_t>(i)])) continue;
            deadLines.push_back(c);
            const std::string reason = ErrTag(
                kCls, "Measure",
                DeviceError("軸 " + a.Name() + " を開始位置へ戻せませんでした。", a.ErrMsg()));
            fail(reason);
            // The operator must know that the stage is not where it started.
            if (failedBefore && errMsg_.find("開始位置") == std::string::npos)
                errMsg_ += " 軸は開始位置へ戻っていません。";
        }
        if (cancelFlag) gCancelRequested = true;
    }
    run.endTime = NowDateTime();
    if (run.file.IsOpen()) {
        if (!run.file.WriteFooter(run.startTime, run.endTime))
            fail(ErrTag(kCls, "Measure", run.file.ErrNumber(), run.file.ErrDescription()));
    }
    if (run.book.IsOpen()) {
        try {
            run.book.WriteTimes(run.startTime, run.endTime);
        } catch (const std::exception& e) {
            fail(ErrTag(kCls, "Measure", e));
        }
    }
    if (run.file.IsOpen() && !run.file.Close())
        fail(ErrTag(kCls, "Measure", run.file.ErrNumber(), run.file.ErrDescription()));
    if (run.prepared) run.meter->Terminate();
    if (run.wait) run.wait->Close();
    run.book.Release();
    if (!run.cancelled && !run.failed) RunDisplayStep(run.useExcel);
}

void RegisterPlanClasses() {
    RegisterPlanClass(CPlanXY::kClassName, [] { return std::make_shared<CPlanXY>(); });
}

}  // namespace orv
