/*
 * Keeps the ordered set of devices of one set-up, with a key list parallel to the device list so
 * that a key's index is the device's index, and resolves axis identifiers such as "Dev2->1" to
 * axis objects. Loading creates each device from its "[Device]" record through the class table and
 * lets it read its own records. A block whose class is unknown is stored verbatim with the key of
 * the device it followed, and saving writes it back in that place. Adding and deleting set the
 * dirty flag, while a completed load or save clears it. Deleting tells the plan first, then
 * disconnects the device and makes the remaining ones recheck their connection.
 */
#include "CDevices.h"

#include <cctype>
#include <climits>

#include "CStagesList.h"
#include "ClassTable.h"
#include "DeviceBase.h"
#include "IPlan.h"
#include "Record.h"

namespace orv {

namespace {

// "Dev2->1" into key and number; false for anything else. Blanks around the
// number are allowed, nothing else.
bool SplitAxisId(const std::string& axisId, std::string& key, int32_t& number) {
    // The key is everything before the first "->"; an empty key passes here and simply finds no
    // device later.
    const size_t arrow = axisId.find("->");
    if (axisId.empty() || arrow == std::string::npos) return false;
    key = axisId.substr(0, arrow);
    std::string digits = axisId.substr(arrow + 2);
    // Trimming a rest made only of blanks leaves it empty, which the next check rejects; e.g.
    // "Dev2-> 1 " gives key "Dev2" and number 1.
    digits.erase(0, digits.find_first_not_of(" \t"));
    digits.erase(digits.find_last_not_of(" \t") + 1);
    // At most nine digits, so std::stoi cannot overflow an int32 (999999999 fits); a sign or any
    // other character fails the digit test.
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = std::stoi(digits);
    return true;
}

}  // namespace

// Example: "[CPV120_Load] 13:port busy" with context "X: " gives number 13 and the text "X: port
// busy [CPV120_Load]"; the tag moves to the end.
OrvError ErrorFromText(const std::string& context, const std::string& errMsg) {
    // "[Class_Op] 13:description"
    if (!errMsg.empty() && errMsg.front() == '[') {
        const size_t close = errMsg.find("] ");
        // The colon is searched only after "] ", so a colon inside the tag does not count; without
        // "] " both positions stay npos and the text falls through.
        const size_t colon = close == std::string::npos ? close : errMsg.find(':', close);
        if (colon != std::string::npos) {
            const std::string number = errMsg.substr(close + 2, colon - close - 2);
            double n = 0;
            // A number part that does not parse, or lies outside the int32 range, also falls
            // through to kErrBadRecord with the whole text kept.
            if (ParseNumber(number, n) && n >= INT_MIN && n <= INT_MAX)
                return OrvError(static_cast<int32_t>(n), context + errMsg.substr(colon + 1) + " " +
                                                             errMsg.substr(0, close + 1));
        }
    }
    return OrvError(kErrBadRecord, context + errMsg);
}

CDevices::CDevices() = default;

// Exceptions from a device are swallowed so that the destructor never throws and each later device
// still gets cleared.
CDevices::~CDevices() {
    for (auto& d : devices_) {
        try {
            d->ClearChildObject();
        } catch (...) {
        }
    }
}

bool CDevices::IsDirty() const {
    if (dirty_) return true;
    for (const auto& d : devices_)
        if (d->IsDirty()) return true;
    return false;
}

int32_t CDevices::IndexOf(const std::string& key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return static_cast<int32_t>(i);
    return -1;
}

std::string CDevices::NewDeviceKey() const {
    // A kept block's key stays taken, so that the installation that knows
    // its class finds no second device under it.
    auto taken = [&](const std::string& key) {
        if (IndexOf(key) >= 0) return true;
        for (const auto& k : kept_)
            if (k.deviceKey == key) return true;
        return false;
    };
    // Counts up from 1 and returns the first free key; e.g. with Dev1 and Dev3 registered and Dev2
    // named by a kept block, the result is Dev4.
    for (int32_t i = 1;; ++i) {
        const std::string key = "Dev" + std::to_string(i);
        if (!taken(key)) return key;
    }
}

std::string CDevices::AddDevice(std::shared_ptr<IDevice> device) {
    if (!device) {
        errMsg_ = ErrTag("CDevices", "AddDevice", kErrNoObject, "デバイスが指定されていません。");
        return {};
    }
    const std::string key = NewDeviceKey();
    // The key is set on the device before it joins, and devices_ and keys_ grow together so their
    // indexes stay parallel.
    device->SetKey(key);
    devices_.push_back(std::move(device));
    keys_.push_back(key);
    dirty_ = true;
    return key;
}

std::shared_ptr<IDevice> CDevices::GetDevice(int32_t index) const {
    // Positions are 1-based: 1 is devices_[0], Count() is the last.
    if (index < 1 || index > Count()) return nullptr;
    return devices_[static_cast<size_t>(index - 1)];
}

std::shared_ptr<IDevice> CDevices::GetDevice(const std::string& key) const {
    const int32_t i = IndexOf(key);
    return i < 0 ? nullptr : devices_[static_cast<size_t>(i)];
}

bool CDevices::DeleteAt(size_t index, const std::string& planKey) {
    // Keep the device alive until every step is done.
    std::shared_ptr<IDevice> device = devices_[index];
    // The plan drops its reference by key while the device still exists; without a provider, or
    // when it yields no plan, this step is skipped.
    if (planOf_) {
        if (IPlan* plan = planOf_()) plan->ClearDeviceReference(planKey);
    }
    device->Disconnect();
    device->ClearChildObject();
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(index));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
    // Runs after the erase, so only the remaining devices recheck; one that shared the deleted
    // device's port finds it lost.
    CheckConnection();
    dirty_ = true;
    return true;
}

bool CDevices::DeleteDevice(int32_t index) {
    // An out-of-range position returns false with no change and no ErrMsg.
    if (index < 1 || index > Count()) return false;
    const size_t i = static_cast<size_t>(index - 1);
    return DeleteAt(i, keys_[i]);
}

bool CDevices::DeleteDevice(const std::string& key) {
    const int32_t i = IndexOf(key);
    if (i < 0) return false;
    return DeleteAt(static_cast<size_t>(i), key);
}

bool CDevices::IsReady() const {
    // An empty registry is not ready even though no device is disabled.
    if (devices_.empty()) return false;
    for (const auto& d : devices_)
        if (!d->Enabled()) return false;
    return true;
}

bool CDevices::ConnectTestAllDevices() {
    if (devices_.empty()) return false;
    bool all = true;
    // A copy: a device's test must not disturb the walk.
    const DeviceList devices = devices_;
    for (const auto& d : devices) {
        // The message is discarded here; the outcome stays on the device.
        std::string message;
        if (!d->ConnectTest(message)) all = false;
    }
    return all;
}

void CDevices::CheckConnection() {
    const DeviceList devices = devices_;
    for (const auto& d : devices)
        d->CheckConnection();
}

DeviceList CDevices::GetDevicesCollection(int32_t deviceType) const {
    DeviceList out;
    for (const auto& d : devices_)
        if (deviceType == kDeviceTypeAll || d->DeviceType() == deviceType) out.push_back(d);
    return out;
}

DeviceList CDevices::GetEnableDevicesCollection(int32_t deviceType) const {
    DeviceList out;
    for (const auto& d : GetDevicesCollection(deviceType))
        if (d->Enabled()) out.push_back(d);
    return out;
}

DeviceList CDevices::GetTriggerSTsCollection() const {
    DeviceList out;
    for (const auto& d : devices_) {
        // Membership is decided by class name alone, not by device type.
        const std::string cls = d->ClassName();
        if (cls == "CPVU32" || cls == "CPV520") out.push_back(d);
    }
    return out;
}

DeviceList CDevices::GetTriggerMTsCollection() const {
    DeviceList out;
    for (const auto& d : devices_)
        if (d->ClassName() == "CAV88") out.push_back(d);
    return out;
}

IAxis* CDevices::GetAxisObject(const std::string& axisId) const {
    std::string key;
    int32_t number = 0;
    // A malformed id, an unknown key, a device that is no stage controller, number 0 or a number
    // past AxesCount all give nullptr.
    if (!SplitAxisId(axisId, key, number)) return nullptr;
    auto device = GetDevice(key);
    auto* controller = As<IStageController>(device.get());
    if (!controller || number < 1 || number > controller->AxesCount()) return nullptr;
    return controller->Axes(number);
}

IAxisExcel* CDevices::GetAxisExcelObject(const std::string& axisId) const {
    std::string key;
    int32_t number = 0;
    if (!SplitAxisId(axisId, key, number)) return nullptr;
    auto device = GetDevice(key);
    if (!device) return nullptr;
    // Number 0 names the device itself, cast to IAxisExcel.
    if (number == 0) return As<IAxisExcel>(device.get());
    auto* controller = As<IStageController>(device.get());
    // SplitAxisId accepts digits only, so number is never negative here and only the upper bound
    // needs a check.
    if (!controller || number > controller->AxesCount()) return nullptr;
    return As<IAxisExcel>(controller->Axes(number));
}

std::shared_ptr<IDevice> CDevices::CreateDeviceObject(const std::string& className) {
    return NewDeviceOfClass(className);
}

std::string CDevices::GetDeviceIconKey(const std::string& className) {
    // These two classes share one icon; an unknown class gets an empty key.
    if (className == "CAV88" || className == "CTUSB16DIF") return "AV880";
    if (className == "CPV120") return "PV120";
    if (className == "CPV520") return "PV520";
    if (className == "CPVU32") return "PV320";
    if (className == "CMeterRS") return "MeterRS";
    if (className == "CMeterDummy") return "MeterDummy";
    return {};
}

const std::vector<DeviceKind>& CDevices::DeviceKindTable() {
    // Built once on the first call; its order is the order of the kind combo and of
    // CreateDeviceObjectByListIndex.
    static const std::vector<DeviceKind> table{
        {"ポジショナコントローラ PV-120", "CPV120"},
        {"ポジショナコントローラ PV-320", "CPVU32"},
        {"ポジショナコントローラ PV-520", "CPV520"},
        {"アナログコントローラ AV-880", "CAV88"},
        {"汎用RS232C計測器", "CMeterRS"},
        {"ダミー計測器", "CMeterDummy"},
    };
    return table;
}

void CDevices::SetDeviceNameCombo(std::vector<std::string>& combo) {
    combo.clear();
    for (const auto& kind : DeviceKindTable())
        combo.push_back(kind.displayName);
}

std::shared_ptr<IDevice> CDevices::CreateDeviceObjectByListIndex(int32_t index) {
    const auto& table = DeviceKindTable();
    // The index is 0-based, as in the combo; anything outside the table gives nullptr.
    if (index < 0 || index >= static_cast<int32_t>(table.size())) return nullptr;
    return CreateDeviceObject(table[static_cast<size_t>(index)].className);
}

void CDevices::AddStagesList(const std::string& className, std::shared_ptr<CStagesList> list) {
    // A null list is ignored; a second list for the same class replaces the first in its old
    // place, so the classes keep file order.
    if (!list) return;
    for (auto& entry : stages_) {
        if (entry.first == className) {
            entry.second = std::move(list);
            return;
        }
    }
    stages_.emplace_back(className, std::move(list));
}

CStagesList* CDevices::GetStagesListObject(const IDevice* device) const {
    if (stages_.empty()) return nullptr;
    if (device) {
        const std::string cls = device->ClassName();
        for (const auto& entry : stages_)
            if (entry.first == cls) return entry.second.get();
    }
    // An unknown class or no device: the first catalogue read stands in.
    return stages_.front().second.get();
}

namespace {

// The records of a device block of an unknown class, from its "[Device]" line
// to its "[DeviceEnd]" line, exactly as they were read.
CDevices::KeptBlock ReadKeptBlock(RecordReader& in, size_t start, bool startsALine,
                                  const std::string& className, const std::string& after) {
    // The device key stays empty unless a DeviceKey record appears inside the block.
    CDevices::KeptBlock block{className, {}, {}, after};
    // Only whole lines can go back into a file as they were.
    const auto notWhole = [&] {
        return OrvError(kErrBadRecord, className + " の設定が行の区切りで始まり終わっていません。");
    };
    // A block that starts mid-line cannot be copied back whole, so it fails the load.
    if (!startsALine) throw notWhole();
    std::string key;
    Field value;
    while (in.ReadPair(key, value)) {
        if (key == "[DeviceEnd]") {
            if (!in.BetweenRecords()) throw notWhole();
            // The text runs from the start of the "[Device]" record to just past "[DeviceEnd]", so
            // both markers are included.
            block.text = in.Text(start, in.Position());
            // A block that ends the file without a line end gets one, so the
            // records written after it stay records of their own.
            if (block.text.back() != '\n' && block.text.back() != '\r') block.text += "\r\n";
            return block;
        }
        // Meeting the next device or the list end before "[DeviceEnd]" means the block is cut;
        // running out of records does too, and both reach the throw below.
        if (key == "[Device]" || key == "[DevicesEnd]") break;
        if (key == "DeviceKey") block.deviceKey = value.AsString();
    }
    throw OrvError(kErrInputPastEnd, className + " の設定が [DeviceEnd] の前で終わっています。");
}

}  // namespace

void CDevices::ReadDevices(RecordReader& in) {
    std::string key;
    Field value;
    // The position and line state are taken before each ReadPair (again in the loop header), so a
    // "[Device]" record knows where it began.
    size_t before = in.Position();
    bool startsALine = in.BetweenRecords();
    for (; in.ReadPair(key, value); before = in.Position(), startsALine = in.BetweenRecords()) {
        if (key == "[DevicesEnd]") break;
        if (key != "[Device]") continue;  // also the records of a skipped device
        const std::string className = value.AsString();
        std::shared_ptr<IDevice> device = CreateDeviceObject(className);
        if (!device) {
            // An unknown class: the block is kept with the key of the last device loaded so far,
            // or empty when it precedes them all.
            kept_.push_back(ReadKeptBlock(in, before, startsALine, className,
                                          keys_.empty() ? "" : keys_.back()));
            continue;
        }
        if (!device->LoadFromFile(in))
            throw ErrorFromText(className + " の設定を読めません: ", device->ErrMsg());
        // The key comes from the device's own records, not from NewDeviceKey, so saved keys
        // survive a reload.
        const std::string deviceKey = device->Key();
        if (deviceKey.empty())
            throw OrvError(kErrBadRecord, className + " のデバイスキーがありません。");
        if (IndexOf(deviceKey) >= 0)
            throw OrvError(
                kErrDuplicateKey,
                "このキーは既にこのコレクションの要素に割り当てられています。 (" + deviceKey + ")");
        devices_.push_back(std::move(device));
        keys_.push_back(deviceKey);
    }
    // Only a complete read clears the flag; a throw leaves the devices loaded before it in place.
    dirty_ = false;
}

bool CDevices::LoadFromFile(RecordReader& in) {
    try {
        ReadDevices(in);
        return true;
    } catch (const std::exception& e) {
        // Any std::exception from the read becomes false with ErrMsg tagged by class and
        // operation.
        errMsg_ = ErrTag("CDevices", "LoadFromFile", e);
    }
    return false;
}

void CDevices::WriteDevices(RecordWriter& out) {
    // Kept blocks go back where they were: after the device they followed.
    auto keptAfter = [&](const std::string& key) {
        for (const auto& k : kept_)
            if (k.after == key) out.WriteRaw(k.text);
    };
    // Blocks that came before every device go first.
    keptAfter("");
    for (const auto& d : devices_) {
        out.Write("[Device]", d->ClassName());
        // A device that fails to save stops the write; its tagged message becomes an error again,
        // with its key as context.
        if (!d->SaveToFile(out)) throw ErrorFromText(d->Key() + ": ", d->ErrMsg());
        keptAfter(d->Key());
    }
    for (const auto& k : kept_)  // the device they followed was deleted
        if (!k.after.empty() && IndexOf(k.after) < 0) out.WriteRaw(k.text);
    out.Write("[DevicesEnd]", std::string());
    // Cleared only after "[DevicesEnd]" is written.
    dirty_ = false;
}

bool CDevices::SaveToFile(RecordWriter& out) {
    try {
        WriteDevices(out);
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CDevices", "SaveToFile", e);
    }
    return false;
}

void CDevices::Initiate() {
    // Cleared first so that a repeated call keeps no lists from an earlier read.
    stages_.clear();
    try {
        for (auto& list : ReadStageCatalogue(StageCatalogueFile())) {
            // Null lists from the reader are skipped.
            if (list) AddStagesList(list->Class(), list);
        }
    } catch (...) {
        // No catalogue: the stage labels read "(未選択)".
    }
}

}  // namespace orv
