/*
 * Implements the system object: loading and saving a configuration file as a device registry
 * followed by an optional plan block, and reading and writing the program settings of orv.ini.
 * LoadFromFile reads into a fresh registry while the old registry and plan are held aside, and
 * puts them back on any exception, so the current set-up changes only after a whole read. A plan
 * block whose class the class table cannot create is kept as raw text in keptPlan_, and SaveToFile
 * writes it back when there is no plan. The direction tables are globals shared with the rest of
 * the program, and ResetSettings sets them back to their defaults before each read of orv.ini.
 */
#include "CSystem.h"

#include "ClassTable.h"
#include "ComPort.h"
#include "Forms.h"
#include "Globals.h"
#include "IPlan.h"
#include "OsServices.h"
#include "Paths.h"
#include "Record.h"
#include "UiServices.h"
#include "UsbLibraries.h"

namespace orv {

CSystem* gobjSystem = nullptr;

// Null while no system object exists, so callers must check the result before use.
CDevices* gobjDevices() {
    return gobjSystem ? &gobjSystem->Devices() : nullptr;
}

// These defaults are restored by ResetSettings, and the two places must keep the same values.
std::array<std::string, 2> DirectionButtonF{"-", "-"};
std::array<std::string, 2> DirectionButtonB{"+", "+"};
std::array<std::string, 2> DirectionKeyF{"+", "+"};
std::array<std::string, 2> DirectionKeyB{"-", "-"};

namespace {

const char* kNoFileName = "設定ファイル名を指定してください。";

// orv.ini keys "COM1Device".."COM8Device": the Linux device behind a COM number.
std::string ComDeviceKey(int32_t port) {
    // Example: port 3 gives "COM3Device".
    return "COM" + std::to_string(port) + "Device";
}

// Inverts ComDeviceKey by trying ports 1 to 8. The result 0 means the key is not a COM device key,
// and the settings loop reads it as false.
int32_t ComDeviceKeyPort(const std::string& key) {
    for (int32_t port = 1; port <= 8; ++port)
        if (key == ComDeviceKey(port)) return port;
    return 0;
}

}  // namespace

CSystem::CSystem() {
    // Only a system object created while gobjSystem is empty becomes the global one, and the
    // destructor clears gobjSystem only when it points to this object.
    if (!gobjSystem) gobjSystem = this;
    Initiate();
}

CSystem::~CSystem() {
    // The result of the save is ignored; a failure only leaves errMsg_ set.
    if (writeIniAtEnd_) SaveSettingToIniFile();  // errors are of no use any more
    if (gobjSystem == this) gobjSystem = nullptr;
    plan_.reset();
    devices_.reset();
}

bool CSystem::IsDirty() const {
    // plan_ may be null. devices_ is set by the constructor through Initiate, and LoadFromFile
    // always leaves it set when it returns.
    return ownDirty_ || devices_->IsDirty() || (plan_ && plan_->IsDirty());
}

std::unique_ptr<CDevices> CSystem::NewRegistry() {
    auto devices = std::make_unique<CDevices>();
    // The registry asks for the plan through this lambda on every call, so it sees whichever plan
    // is current, including the one being read during LoadFromFile. The lambda captures this
    // CSystem.
    devices->SetPlanProvider([this] { return plan_.get(); });
    return devices;
}

void CSystem::Initiate() {
    plan_.reset();
    // keptPlan_ must be cleared here because SaveToFile writes it whenever there is no plan, so a
    // stale block would otherwise reappear in the new set-up.
    keptPlan_.clear();
    devices_ = NewRegistry();
    devices_->Initiate();
    currentFile_.clear();
    ownDirty_ = false;
}

std::shared_ptr<IPlan> CSystem::CreatePlanObject(const std::string& className) {
    return NewPlanOfClass(className);
}

void CSystem::SetCurrentPlanByClassName(const std::string& className) {
    // For an unknown or unregistered name plan_ becomes null, and with keptPlan_ cleared a later
    // save writes no plan block at all.
    plan_ = CreatePlanObject(className);
    keptPlan_.clear();  // the operator chose another plan
    ownDirty_ = true;
}

std::unique_ptr<IForm> CSystem::CreateCurrentPlanForm() {
    if (!plan_) return nullptr;
    std::unique_ptr<IForm> form = plan_->CreatePlanForm();
    if (form) form->SetObject(plan_.get());
    return form;
}

bool CSystem::LoadFromFile(const std::string& name) {
    if (name.empty()) {
        errMsg_ = kNoFileName;
        return false;
    }
    const std::string path = ResolveConfigPath(name);
    if (!FileExists(path)) {
        errMsg_ = "設定ファイルが存在しません。 " + path;
        return false;
    }
    // The current set-up stays aside until the new one is read whole. The new
    // registry is in place while the plan reads, so that the plan resolves its
    // device keys against the devices of the same file.
    std::unique_ptr<CDevices> oldDevices = std::move(devices_);
    std::shared_ptr<IPlan> oldPlan = std::move(plan_);
    std::vector<std::string> warnings;
    std::string keptPlan;
    try {
        RecordReader in = RecordReader::OpenFile(path);
        devices_ = NewRegistry();
        devices_->Initiate();
        devices_->ReadDevices(in);
        // Warnings are collected locally and become visible only if the whole file reads.
        for (const auto& k : devices_->KeptBlocks())
            warnings.push_back("このプログラムが扱えない機器 " + k.className +
                               (k.deviceKey.empty() ? "" : " (" + k.deviceKey + ")") +
                               " の設定は、読んだまま保存します。");
        keptPlan.clear();
        std::string key;
        Field value;
        // before and startsALine describe the position just ahead of the record that ReadPair
        // reads next. The loop step updates them after each record, so on a "[Plan]" record they
        // mark where that record starts.
        size_t before = in.Position();
        bool startsALine = in.BetweenRecords();
        for (; in.ReadPair(key, value); before = in.Position(), startsALine = in.BetweenRecords()) {
            // Records outside a plan block that are not [Plan] are skipped here.
            if (key != "[Plan]") continue;
            const std::string className = value.AsString();
            // Each [Plan] record replaces plan_ and overwrites keptPlan, so with several plan
            // blocks the last one read decides what is kept.
            plan_ = CreatePlanObject(className);
            if (!plan_) {
                // A plan of a newer or fuller installation: its block goes
                // back into the file as it was read.
                bool ended = false;
                while (!ended && in.ReadPair(key, value))
                    ended = key == "[PlanEnd]";
                if (!ended)
                    throw OrvError(kErrInputPastEnd,
                                   className + " の設定が [PlanEnd] の前で終わっています。");
                // Only whole lines can go back into a file as they were.
                if (!startsALine || !in.BetweenRecords())
                    throw OrvError(kErrBadRecord,
                                   className + " の設定が行の区切りで始まり終わっていません。");
                // The text runs from the start of the [Plan] record through [PlanEnd]. It is never
                // empty, so back() below is valid.
                keptPlan = in.Text(before, in.Position());
                // A block that ends the text without a line break gets CRLF, so that whatever
                // follows it in a saved file starts on a new line.
                if (keptPlan.back() != '\n' && keptPlan.back() != '\r') keptPlan += "\r\n";
                warnings.push_back("このプログラムが扱えない計測プラン " + className +
                                   " の設定は、読んだまま保存します。");
                continue;
            }
            // The plan reads its own records from the same reader, continuing after the [Plan]
            // record.
            if (!plan_->LoadFromFile(in))
                throw ErrorFromText(className + " の設定を読めません: ", plan_->ErrMsg());
        }
    } catch (const std::exception& e) {
        // Any failure, including a throw from OpenFile before devices_ is reassigned, puts both
        // old parts back. warnings_ and keptPlan_ stay as they were because the new ones were
        // built only locally.
        errMsg_ = ErrTag("CSystem", "LoadFromFile", e);
        plan_ = std::move(oldPlan);
        devices_ = std::move(oldDevices);
        return false;
    }
    warnings_ = std::move(warnings);
    keptPlan_ = std::move(keptPlan);
    for (const auto& w : warnings_)
        Ui().Log(path + ": " + w);
    currentFile_ = path;
    ownDirty_ = false;
    // The old parts are released only after the new set-up is fully in place.
    oldPlan.reset();
    oldDevices.reset();
    return true;
}

bool CSystem::SaveToFile(const std::string& name) {
    if (name.empty()) {
        errMsg_ = kNoFileName;
        return false;
    }
    const std::string path = ResolveConfigPath(name);
    // This is captured before writing because writing clears the flags of the parts.
    const bool wasDirty = IsDirty();
    try {
        RecordWriter out;
        devices_->WriteDevices(out);
        if (plan_) {
            out.Write("[Plan]", plan_->ClassName());
            if (!plan_->SaveToFile(out))
                throw ErrorFromText(plan_->ClassName() + ": ", plan_->ErrMsg());
        } else {
            // Without a plan, the kept unknown block (or nothing) is written as it was read, so
            // the block survives repeated saves.
            out.WriteRaw(keptPlan_);
        }
        out.Commit(path);
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CSystem", "SaveToFile", e);
        // The parts have cleared their flags while writing; the set-up is
        // still unsaved.
        ownDirty_ = ownDirty_ || wasDirty;
        return false;
    }
    currentFile_ = path;
    ownDirty_ = false;
    return true;
}

bool CSystem::LoadTemplateConfigFile() {
    try {
        if (templateConfigFileName_.empty()) {
            // With no template name the set-up is still emptied.
            Initiate();
            return false;
        }
        if (!LoadFromFile(templateConfigFileName_)) return false;
        // Clearing currentFile_ means the template file is not recorded as the file this set-up
        // came from.
        currentFile_.clear();
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CSystem", "LoadTemplateConfigFile", e);
    }
    return false;
}

void CSystem::ResetSettings() {
    templateConfigFileName_.clear();
    defaultConfigFileName_.clear();
    connectTestInLoading_ = false;
    DirectionButtonF = {"-", "-"};
    DirectionButtonB = {"+", "+"};
    DirectionKeyF = {"+", "+"};
    DirectionKeyB = {"-", "-"};
}

bool CSystem::LoadSettingFromIniFile() {
    ResetSettings();
    // iniPath_ is remembered so that SaveSettingToIniFile, and through it the destructor, writes
    // to the same place.
    iniPath_ = JoinPath(gBasePath, "orv.ini");
    writeIniAtEnd_ = false;
    if (!FileExists(iniPath_)) {
        // A missing orv.ini is not an error: the defaults stay and the file is written at the end.
        writeIniAtEnd_ = true;
        return true;
    }
    try {
        RecordReader in = RecordReader::OpenFile(iniPath_);
        // Each direction key comes twice: entry 0, then entry 1; later ones are ignored.
        struct Table {
            const char* key;
            std::array<std::string, 2>* entries;
            int seen;
        } tables[] = {{"DirectionButtonF", &DirectionButtonF, 0},
                      {"DirectionButtonB", &DirectionButtonB, 0},
                      {"DirectionKeyF", &DirectionKeyF, 0},
                      {"DirectionKeyB", &DirectionKeyB, 0}};
        std::string key;
        Field value;
        while (in.ReadPair(key, value)) {
            if (key == "TemplateConfigFileName") {
                templateConfigFileName_ = value.AsString();
            } else if (key == "DefaultConfigFileName") {
                defaultConfigFileName_ = value.AsString();
            } else if (key == "ConnectTestInLoading") {
                connectTestInLoading_ = value.AsBool();
            } else if (const int32_t port = ComDeviceKeyPort(key)) {
                SetComDevicePath(port, value.AsString());
            } else if (usb::IsUsbSettingKey(key)) {
                usb::SetUsbSetting(key, value.AsString());
            } else {
                // Any key that matches no table falls through here and is ignored.
                for (auto& t : tables) {
                    if (key != t.key) continue;
                    // The seen < 2 check keeps the index inside the two-entry array, while seen
                    // goes on counting past it.
                    if (t.seen < 2) (*t.entries)[static_cast<size_t>(t.seen)] = value.AsString();
                    ++t.seen;
                }
            }
        }
    } catch (const std::exception& e) {
        // Settings read before the fault stay in force, and writeIniAtEnd_ stays false, so the
        // destructor does not overwrite this orv.ini.
        errMsg_ = ErrTag("CSystem", "LoadSettingFromIniFile", e);
        return false;
    }
    writeIniAtEnd_ = true;
    // The result of this load is ignored. Its failure stays only in errMsg_, and the function
    // still returns true.
    if (!defaultConfigFileName_.empty() && FileExists(ResolveConfigPath(defaultConfigFileName_)))
        LoadFromFile(defaultConfigFileName_);
    return true;
}

bool CSystem::SaveSettingToIniFile() {
    try {
        RecordWriter out;
        out.Write("TemplateConfigFileName", templateConfigFileName_);
        out.Write("DefaultConfigFileName", defaultConfigFileName_);
        out.Write("ConnectTestInLoading", connectTestInLoading_);
        // Each direction key is written twice, entry 0 first, matching the order in which the
        // reader fills them.
        out.Write("DirectionButtonF", DirectionButtonF[0]);
        out.Write("DirectionButtonF", DirectionButtonF[1]);
        out.Write("DirectionButtonB", DirectionButtonB[0]);
        out.Write("DirectionButtonB", DirectionButtonB[1]);
        out.Write("DirectionKeyF", DirectionKeyF[0]);
        out.Write("DirectionKeyF", DirectionKeyF[1]);
        out.Write("DirectionKeyB", DirectionKeyB[0]);
        out.Write("DirectionKeyB", DirectionKeyB[1]);
        // Only ports with a device path set are written, so an unset port is absent from the file
        // rather than written as an empty value.
        for (int32_t port = 1; port <= 8; ++port) {
            const std::string path = ComDevicePathSetting(port);
            if (!path.empty()) out.Write(ComDeviceKey(port), path);
        }
        for (const auto& [key, value] : usb::UsbSettings())
            out.Write(key, value);
        // iniPath_ is empty when the settings were never loaded, and the default location is used
        // then.
        out.Commit(iniPath_.empty() ? JoinPath(gBasePath, "orv.ini") : iniPath_);
        return true;
    } catch (const std::exception& e) {
        errMsg_ = ErrTag("CSystem", "SaveSettingToIniFile", e);
    }
    return false;
}

std::string KeptBlocksText(const CSystem& system) {
    // The heading names the current file, and each load warning follows on its own CRLF line.
    std::string text = system.CurrentFile() +
                       " には、このプログラムが扱えない設定があります。変更せずに保存します。";
    for (const auto& w : system.LoadWarnings())
        text += "\r\n" + w;
    return text;
}

}  // namespace orv
