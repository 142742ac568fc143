#pragma once
// The system object: the current measuring set-up (device registry, plan,
// the configuration file it came from) and the program settings of orv.ini.
//
// A program creates one CSystem at start (it becomes gobjSystem), calls
// LoadSettingFromIniFile, and destroys it at the end, which writes orv.ini
// back. Tests create a fresh CSystem per case; one that is created while
// gobjSystem is empty takes its place until it is destroyed.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "CDevices.h"

namespace orv {

class IForm;
class IPlan;
class CSystem;

// The system object in use, or nullptr.
extern CSystem* gobjSystem;
// Its registry, or nullptr when there is no system object.
CDevices* gobjDevices();

// Drive direction tables (entry 0 for the first axis of a window, 1 for the
// second); "+" positive, anything else negative. Read from and written to orv.ini.
extern std::array<std::string, 2> DirectionButtonF;
extern std::array<std::string, 2> DirectionButtonB;
extern std::array<std::string, 2> DirectionKeyF;
extern std::array<std::string, 2> DirectionKeyB;

class CSystem {
  public:
    // Starts with an empty set-up (Initiate).
    CSystem();
    // Writes orv.ini when the settings were read from it without error
    // (LoadSettingFromIniFile), then drops the plan and the registry.
    ~CSystem();
    CSystem(const CSystem&) = delete;
    CSystem& operator=(const CSystem&) = delete;

    std::string ErrMsg() const { return errMsg_; }
    // Own flag (plan kind changed), the registry's, or the plan's.
    bool IsDirty() const;
    std::string CurrentFile() const { return currentFile_; }
    std::string TemplateConfigFileName() const { return templateConfigFileName_; }
    void SetTemplateConfigFileName(const std::string& name) { templateConfigFileName_ = name; }
    std::string DefaultConfigFileName() const { return defaultConfigFileName_; }
    void SetDefaultConfigFileName(const std::string& name) { defaultConfigFileName_ = name; }
    bool ConnectTestInLoading() const { return connectTestInLoading_; }
    void SetConnectTestInLoading(bool on) { connectTestInLoading_ = on; }

    // A new plan of that class replaces the current one (none for an unknown
    // name); the set-up counts as changed.
    void SetCurrentPlanByClassName(const std::string& className);
    std::shared_ptr<IPlan> GetCurrentPlan() const { return plan_; }
    // The plan's window with the plan handed over, not yet shown; nullptr
    // without a plan or without a desktop.
    std::unique_ptr<IForm> CreateCurrentPlanForm();

    // Loads TemplateConfigFileName as a new set-up without a file of its own.
    // With no template name: an empty set-up and false (not an error).
    bool LoadTemplateConfigFile();
    // Loads a configuration file. A name with a folder part is used as it is,
    // a bare name is taken in the base folder. The new set-up replaces the
    // current one only when the whole file was read; on failure the current
    // set-up stays and ErrMsg says why. Never writes anything.
    bool LoadFromFile(const std::string& name);
    // Saves the set-up (names resolved as for loading). The file is replaced
    // whole only when everything was written; a failure leaves the old file
    // and keeps the set-up marked changed.
    bool SaveToFile(const std::string& name);
    // Resets the settings to their defaults and reads gBasePath/orv.ini, then
    // loads the default configuration file when it names an existing file
    // (a failure of that load is silent; ErrMsg keeps it). False when orv.ini
    // could not be read whole: what was read stays in force, and the file is
    // then not written back at the end.
    bool LoadSettingFromIniFile();
    // Writes the settings to orv.ini now. False with ErrMsg.
    bool SaveSettingToIniFile();
    // An empty set-up: a new registry (with the stage catalogue), no plan, no
    // current file, not changed.
    void Initiate();

    // A new plan of one of the four plan classes (ClassTable.h), or nullptr.
    static std::shared_ptr<IPlan> CreatePlanObject(const std::string& className);

    CDevices& Devices() { return *devices_; }
    const CDevices& Devices() const { return *devices_; }
    // What the last successful load kept without understanding it (device or
    // plan blocks of classes this build does not know), for the operator.
    const std::vector<std::string>& LoadWarnings() const { return warnings_; }

  private:
    std::unique_ptr<CDevices> NewRegistry();
    void ResetSettings();

    std::unique_ptr<CDevices> devices_;
    std::shared_ptr<IPlan> plan_;
    std::string errMsg_;
    bool ownDirty_ = false;
    std::string currentFile_;
    std::string templateConfigFileName_;
    std::string defaultConfigFileName_;
    bool connectTestInLoading_ = false;
    std::vector<std::string> warnings_;
    std::string keptPlan_;        // the plan block of an unknown class, as read
    std::string iniPath_;         // where the settings came from
    bool writeIniAtEnd_ = false;  // they were read without error
};

// The operator's message after a load that kept blocks it did not understand:
// the file, then one line for each block.
std::string KeptBlocksText(const CSystem& system);

}  // namespace orv
