#pragma once
// The stage catalogue: per controller class, the stage models an axis can be
// set to, read from Stage.ini in the program folder. The file is installation
// data; the program only reads it and runs without it.
//
// Stage.ini layout (record syntax of the configuration files, key and value):
//   "Class","CPV120"          opens the section of a controller class
//   "StageID","ST-1"          starts an entry; the keys below fill it, any order
//   "ShortName",.. "Name",.. "AxesCount",.. "DivisionCount",.. "StepPerPulse",..
//   "Unit",.. "HHS"/"HHF"/"HHR" "HLS"/"HLF"/"HLR" "1S".."4R" "HOFFSET",..
//   "ReverseOriginPattern","X"|"Y"|"XY"
//   "ClassEnd",""             closes the section
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv {

class IAxis;
class IStageController;
class RecordReader;

struct StageEntry {
    std::string StageID;
    std::string ShortName;
    std::string Name;
    int32_t AxesCount = 1;  // 1 single-axis stage, 2 XY stage (both axes of the controller)
    int32_t DivisionCount = 0;
    double StepPerPulse = 0;
    std::string Unit;
    // Speed levels 0..5 (home high, home low, speed 1..4), each start, maximum, rate.
    std::array<std::array<int32_t, 3>, 6> Speeds{};
    int32_t HomeOffset = 0;  // pulses
    std::string ReverseOriginPattern;
};

class CStagesList {
  public:
    static constexpr const char* kFreeSettingName = "--自由設定--";
    static constexpr const char* kNotChosen = "(未選択)";

    CStagesList();

    const std::string& Class() const { return class_; }
    std::string GetLongestStageName() const;
    // Fills a list (the stage list box) with every entry's Name, entry 0 first.
    void SetStageNameList(std::vector<std::string>& list) const;
    // AxesCount of an entry; -1 with ErrMsg for an index outside the entries.
    int32_t GetStageAxesCountByListIndex(int32_t index) const;
    int32_t GetStageAxesCountByStageID(const std::string& stageId) const;
    std::string GetStageNameByStageID(const std::string& stageId) const;
    // Copies entry `index` into the axis and writes it to the controller; with
    // idOnly only the stage id changes. False with ErrMsg on a bad index.
    bool SetStageInfoToAxisByListIndex(int32_t index, IAxis& axis, bool idOnly);
    // Reads one section up to "ClassEnd" or the end of the text; the caller has
    // consumed the "Class" record. Throws OrvError on a malformed file.
    void LoadData(RecordReader& in, const std::string& className);

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    const StageEntry& Entry(int32_t index) const { return entries_.at(static_cast<size_t>(index)); }
    const std::string& ErrMsg() const { return errMsg_; }

  private:
    std::string class_;
    std::vector<StageEntry> entries_;
    mutable std::string errMsg_;
};

// Reads every section of a Stage.ini. A missing file gives no catalogue; a
// malformed file keeps the sections completed before the fault.
std::vector<std::shared_ptr<CStagesList>> ReadStageCatalogue(const std::string& path);
// Program folder + "/Stage.ini".
std::string StageCatalogueFile();

// ModStage. Whether `value` (user units) is a whole number of pulses of the
// axis: 0 it is; 1 it is not, and `proposed` is the next whole-pulse value
// above it; 3 the check failed (no axis, zero or absurd travel per pulse).
int32_t RoundUpToPulse(const IAxis* axis, double value, double& proposed);

// The choice of a stage for an axis in the main window's stage list, without
// the window: asks its questions through Ui() and returns the texts of the two
// stage labels of the controller. `axisNo` is the clicked axis (1 or 2).
struct StageLabels {
    std::string axis1, axis2;
};
bool ApplyStageChoice(CStagesList& list, IStageController& controller, int32_t axisNo,
                      int32_t listIndex, StageLabels& labels, std::string& errMsg);

}  // namespace orv
