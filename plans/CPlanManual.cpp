/*
 * Holds a manual-position plan: lists of axes and meters, looked up by 1-based position or key,
 * saved to and loaded from the configuration records, and a result sheet filled one row per
 * operator request. A run starts only after the operator has accepted the notice from CheckPlan.
 * OpenDataSheet must come before FetchData: it checks the outputs, prepares the meters, opens the
 * result workbook, writes the header and selects A2. Each FetchData call then reads every axis and
 * meter and writes one row at the active cell. In teaching mode no meters are used and only
 * positions are written. Terminate ends the prepared meters, including on destruction.
 */
#include "CPlanManual.h"

#include <algorithm>
#include <cmath>

#include "DeviceBase.h"
#include "Error.h"
#include "Forms.h"
#include "ModDevice.h"
#include "ModExcelDisplay.h"
#include "ModPlan.h"
#include "PlanRun.h"
#include "Record.h"
#include "ResultBook.h"
#include "Workbook.h"

namespace orv {

namespace {

const char* kCls = "CPlanManual";

std::string AxisKey(const IAxis& a) {
    return a.AxisID();
}
std::string MeterKey(const IMeter& m) {
    return m.Key();
}

// The entry of a list at a 1-based position (a number) or with a key (a text).
template <class T, class KeyOf>
T* Item(const std::vector<std::shared_ptr<T>>& list, const Variant& indexKey, KeyOf keyOf) {
    // A text is matched against each entry's key and gives the first entry with that key; any
    // other kind of value is taken as a position.
    if (auto* s = std::get_if<std::string>(&indexKey)) {
        for (const auto& p : list)
            if (keyOf(*p) == *s) return p.get();
        return nullptr;
    }
    double n = 0;
    if (auto* i = std::get_if<int32_t>(&indexKey)) {
        n = *i;
    } else if (auto* d = std::get_if<double>(&indexKey)) {
        if (!std::isfinite(*d)) return nullptr;
        // Whole decides how a fractional number maps to a position; infinities and NaN were
        // refused just above.
        n = Whole(*d);
    } else {
        return nullptr;
    }
    // With three entries, 0 and 4 give nullptr and 2 gives list[1].
    if (n < 1 || n > static_cast<double>(list.size())) return nullptr;
    return list[static_cast<size_t>(n) - 1].get();
}

template <class T, class KeyOf>
bool Remove(std::vector<std::shared_ptr<T>>& list, const Variant& indexKey, KeyOf keyOf) {
    T* item = Item(list, indexKey, keyOf);
    if (!item) return false;
    // Entries are erased by pointer identity, so only the entry found is removed, not others that
    // happen to compare equal.
    std::erase_if(list, [item](const auto& p) { return p.get() == item; });
    return true;
}

std::string DeviceName(IMeter& m) {
    // Used in error texts; a meter that is not a device is named by its key.
    if (auto* dev = As<IDevice>(&m)) return dev->Name();
    return m.Key();
}

}  // namespace

CPlanManual::CPlanManual() : PlanBase(true) {}

CPlanManual::~CPlanManual() {
    Terminate();
}

std::unique_ptr<IForm> CPlanManual::CreatePlanForm() {
    return MakeForm("Plan", kClassName, this);
}

// ---- lists and settings ----

bool CPlanManual::AxesAdd(std::shared_ptr<IAxis> axis) {
    // A null axis, or one whose ID is already listed, is refused, so a lookup by key finds at most
    // one axis.
    if (!axis || Axes(axis->AxisID())) return false;
    axes_.push_back(std::move(axis));
    dirty_ = true;
    return true;
}

void CPlanManual::AxesRemove(const Variant& indexKey) {
    if (Remove(axes_, indexKey, AxisKey)) dirty_ = true;
}

void CPlanManual::AxesRemoveAll() {
    axes_.clear();
    dirty_ = true;
}

IAxis* CPlanManual::Axes(const Variant& indexKey) {
    return Item(axes_, indexKey, AxisKey);
}

bool CPlanManual::MetersAdd(std::shared_ptr<IMeter> meter) {
    if (!meter || Meters(meter->Key())) return false;
    meters_.push_back(std::move(meter));
    dirty_ = true;
    return true;
}

void CPlanManual::MetersRemove(const Variant& indexKey) {
    if (Remove(meters_, indexKey, MeterKey)) dirty_ = true;
}

void CPlanManual::MetersRemoveAll() {
    meters_.clear();
    dirty_ = true;
}

IMeter* CPlanManual::Meters(const Variant& indexKey) {
    return Item(meters_, indexKey, MeterKey);
}

void CPlanManual::ClearDeviceReference(const std::string& deviceKey) {
    const size_t meters = meters_.size(), axes = axes_.size();
    // Meters go by their own key, axes by their parent device's key; an axis without a parent is
    // kept.
    std::erase_if(meters_, [&](const auto& m) { return m->Key() == deviceKey; });
    std::erase_if(axes_,
                  [&](const auto& a) { return a->Parent() && a->Parent()->Key() == deviceKey; });
    // The plan is marked changed only when something was actually removed.
    if (meters_.size() != meters || axes_.size() != axes) dirty_ = true;
}

std::string CPlanManual::PlanInfo() {
    const std::string nl = "\r\n";
    std::string s = "●使用軸";
    for (const auto& a : axes_)
        s += nl + a->Name();
    s += nl + "●計測器";
    for (const auto& m : meters_)
        if (auto* dev = As<IDevice>(m.get())) s += nl + DeviceCaption(*dev);
    s += nl + "●出力先";
    s += nl + "[Excel] " + excelFileName_;
    return s;
}

// ---- configuration file ----

bool CPlanManual::SaveToFile(RecordWriter& out) {
    return SaveRecords(out, [&] {
        out.Write("PlanMTsCount", static_cast<int32_t>(meters_.size()));
        for (const auto& m : meters_)
            out.Write("PlanMT", m->Key());
        for (const auto& a : axes_)
            out.Write("PlanAxis", a->AxisID());
        out.Write("PlanExcelFileName", excelFileName_);
    });
}

bool CPlanManual::LoadFromFile(RecordReader& in) {
    return LoadRecords([&] {
        // The count is only for readers that need it ahead; the entries
        // themselves say how many there are. A block cut short fails the load,
        // as it does for the other plans.
        ReadRecordsUntil(in, "[PlanEnd]", true, [&](const std::string& key, const Field& v) {
            // Entries go through MetersAdd and AxesAdd, so a null or duplicate entry is dropped
            // without failing the load.
            if (key == "PlanMT") {
                MetersAdd(RegistryMeter(v.AsString()));
            } else if (key == "PlanAxis") {
                AxesAdd(RegistryAxis(v.AsString()));
            } else if (key != "PlanMTsCount") {
                OutputOrOtherRecord(key, v);
            }
        });
    });
}

bool CPlanManual::CheckPlan(StartIssue& issue) {
    // Every row is taken when the operator says so: there is no run without
    // the window.
    if (acknowledged_) return true;
    issue.kind = StartIssue::Kind::Operator;
    issue.text =
        "マニュアル・ポジション計測は操作者が行ごとに取り込みを指示します。"
        "ウィンドウなしでは実行できません。";
    // Accepting sets acknowledged_, so the next CheckPlan passes without asking again.
    issue.accept = [this] { acknowledged_ = true; };
    return false;
}

// ---- output ----

bool CPlanManual::IsReady() const {
    if (axes_.empty() || excelFileName_.empty()) return false;
    for (const auto& a : axes_)
        if (!a->Parent() || !a->Parent()->Enabled()) return false;
    // Teaching records positions only, so meters are neither required nor checked.
    if (IsTeaching()) return true;
    if (meters_.empty()) return false;
    for (const auto& m : meters_)
        if (!m->Enabled()) return false;
    return true;
}

bool CPlanManual::OpenDataSheet() {
    errMsg_.clear();
    try {
        bool useExcel = false, useData = false;
        // A true result stops the open and returns false before anything is prepared or opened.
        if (CheckOutputTargets(ExcelFilePath(), std::string(), useExcel, useData)) return false;

        std::vector<std::string> labels;
        for (const auto& a : axes_)
            labels.push_back(a->Name() + "(" + a->Unit() + ")");
        std::vector<std::string> dataNames;
        if (IsTeaching()) {
            dataNames.push_back(kTeachingColumn);
        } else {
            // A second start prepares the meters once more; each is ended once.
            Terminate();
            int32_t count = 0;
            for (const auto& m : meters_) {
                count += m->DataCount();
                m->Prepare();
                prepared_.push_back(m);
            }
            // The count is the sum of DataCount over the meters; for example, meters giving 2 and
            // 3 values make 5 data names.
            dataNames = MakeDataNames(count);
        }

        app_ = GetExcelApplication();
        if (!app_) throw OrvError(kErrNoObject, "表計算アプリケーションを起動できません。");
        app_->SetVisible(true);
        auto book = OpenResultBook(*app_, ExcelFilePath());
        sheet_ = GetResultSheet(*book, IsTeaching() ? kTeachingSheet : kResultSheet);
        WriteHeaderRow(*sheet_, labels, dataNames);
        sheet_->Activate();
        // Row 1 holds the header, so the first FetchData writes to row 2.
        sheet_->Range("A2").Activate();
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(kCls, "OpenDataSheet", e);
        return false;
    }
}

bool CPlanManual::FetchData() {
    errMsg_.clear();
    try {
        if (!app_) throw OrvError(kErrNoObject, "出力先のシートが開かれていません。");
        // Everything is read before anything is written: a row is whole or
        // not there at all, and a position that cannot be read is an error
        // rather than a 0 in the sheet.
        std::vector<double> positions;
        for (const auto& a : axes_)
            positions.push_back(ReadAxisPosition(*a) * a->StepPerPulse());
        std::string reading;
        if (!IsTeaching()) {
            for (size_t k = 0; k < meters_.size(); ++k) {
                IMeter& m = *meters_[k];
                const std::string one = m.GetData();
                // Only an empty text that comes with an error message fails the row; an empty text
                // without an error is written as an empty field.
                if (one.empty() && !m.ErrMsg().empty())
                    throw DeviceError("計測器 " + DeviceName(m) + " から測定値を受け取れません。",
                                      m.ErrMsg());
                if (k > 0) reading += ",";
                reading += one;
            }
        }

        // The row goes wherever the active cell is now, so a selection the operator moves in the
        // sheet changes where the next row lands.
        xl::Range target = app_->ActiveCell();
        std::vector<Variant> cells(positions.begin(), positions.end());
        if (IsTeaching()) {
            // The command column right of the positions stays as it is.
            for (size_t k = 0; k < cells.size(); ++k)
                target.Offset(0, static_cast<int32_t>(k)).SetValue(cells[k]);
        } else {
            WriteRowCells(target, cells, reading);
        }
        // Moving down one row lets successive requests fill the sheet downward.
        target.Offset(1, 0).Activate();
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag(kCls, "FetchData", e);
        return false;
    }
}

void CPlanManual::Terminate() {
    // Errors are swallowed so every prepared meter gets its Terminate call and the destructor
    // never throws.
    for (const auto& m : prepared_) {
        try {
            m->Terminate();
        } catch (...) {
        }
    }
    prepared_.clear();
    sheet_.reset();
}

}  // namespace orv
