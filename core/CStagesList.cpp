/*
 * Holds the stage models of one controller class, read from a "Class" section of the stage
 * catalogue up to "ClassEnd"; each "StageID" record opens a new entry, and later records fill it.
 * Entry 0 is always the free setting made by the constructor, with zero axes and no stage ID, so
 * the operator's list index maps straight to an entry. Choosing an entry copies its step, unit,
 * speeds, division, origin offset and origin direction onto an axis. ApplyStageChoice does this
 * for axes 1 and 2 of a controller, handling two-axis models and asking the operator before
 * changing settings. Also finds the catalogue file and rounds values to whole pulses.
 */
#include "CStagesList.h"

#include <cmath>
#include <limits>

#include "Error.h"
#include "Globals.h"
#include "Interfaces.h"
#include "OsServices.h"
#include "Paths.h"
#include "Record.h"
#include "UiServices.h"

namespace orv {

namespace {

const char* kAskDefaults = "軸の設定を選択したポジショナ用の既定値に変更しますか？";
const char* kAskXY =
    "このポジショナはXY２軸品です。このポジショナを選択すると他の軸の設定も変化します。"
    "よろしいですか？";

// File keys of the six speed triples, in speed-level order.
const char* const kSpeedKeys[6][3] = {
    {"HHS", "HHF", "HHR"}, {"HLS", "HLF", "HLR"}, {"1S", "1F", "1R"},
    {"2S", "2F", "2R"},    {"3S", "3F", "3R"},    {"4S", "4F", "4R"},
};

// Keys that match no field and no speed key are ignored.
void SetEntryField(StageEntry& e, const std::string& key, const Field& v) {
    if (key == "ShortName") {
        e.ShortName = v.AsString();
    } else if (key == "Name") {
        e.Name = v.AsString();
    } else if (key == "AxesCount") {
        e.AxesCount = v.AsInt32();
    } else if (key == "DivisionCount") {
        e.DivisionCount = v.AsInt32();
    } else if (key == "StepPerPulse") {
        e.StepPerPulse = v.AsDouble();
    } else if (key == "Unit") {
        e.Unit = v.AsString();
    } else if (key == "HOFFSET") {
        e.HomeOffset = v.AsInt32();
    } else if (key == "ReverseOriginPattern") {
        e.ReverseOriginPattern = v.AsString();
    } else {
        for (int level = 0; level < 6; ++level) {
            for (int k = 0; k < 3; ++k) {
                if (key == kSpeedKeys[level][k]) {
                    // Level and position come from where the key sits in kSpeedKeys; e.g. "2F"
                    // sets Speeds[3][1].
                    e.Speeds[level][k] = v.AsInt32();
                    return;
                }
            }
        }
    }
}

}  // namespace

CStagesList::CStagesList() {
    // The free setting keeps an empty StageID, so no lookup by a non-empty ID finds it.
    StageEntry free;
    free.AxesCount = 0;
    free.ShortName = kFreeSettingName;
    free.Name = kFreeSettingName;
    entries_.push_back(std::move(free));
}

std::string CStagesList::GetLongestStageName() const {
    // Longest by characters on screen, not by UTF-8 bytes.
    auto chars = [](const std::string& s) {
        size_t n = 0;
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); e.g. a three-byte
        // Japanese character counts once.
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    };
    std::string longest;
    size_t best = 0;
    for (const auto& e : entries_) {
        const size_t n = chars(e.Name);
        // Strictly greater, so on a tie the earlier entry wins.
        if (n > best) {
            best = n;
            longest = e.Name;
        }
    }
    return longest;
}

void CStagesList::SetStageNameList(std::vector<std::string>& list) const {
    list.clear();
    for (const auto& e : entries_)
        list.push_back(e.Name);
}

int32_t CStagesList::GetStageAxesCountByListIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        errMsg_ = ErrTag("CStagesList", "GetStageAxesCountByListIndex", kErrSubscript,
                         "インデックスが有効範囲にありません。");
        return -1;
    }
    return entries_[static_cast<size_t>(index)].AxesCount;
}

int32_t CStagesList::GetStageAxesCountByStageID(const std::string& stageId) const {
    // An empty or unknown ID counts as one axis, so an axis with no stage behaves as a single-axis
    // model.
    if (stageId.empty()) return 1;
    for (const auto& e : entries_)
        if (e.StageID == stageId) return e.AxesCount;
    return 1;
}

std::string CStagesList::GetStageNameByStageID(const std::string& stageId) const {
    // No ID gives the not-chosen label, while an ID missing from the catalogue gives an empty
    // string.
    if (stageId.empty()) return kNotChosen;
    for (const auto& e : entries_)
        if (e.StageID == stageId) return e.ShortName;
    return {};
}

bool CStagesList::SetStageInfoToAxisByListIndex(int32_t index, IAxis& axis, bool idOnly) {
    if (index < 0 || index >= Count()) {
        errMsg_ = ErrTag("CStagesList", "SetStageInfoToAxisByListIndex", kErrSubscript,
                         "インデックスが有効範囲にありません。");
        return false;
    }
    const StageEntry& e = entries_[static_cast<size_t>(index)];
    // Index 0 clears only the stage ID and returns before idOnly is looked at.
    if (index == 0) {
        // The free setting keeps everything the operator set by hand.
        axis.SetStageID({});
        return true;
    }
    axis.SetStageID(e.StageID);
    // With idOnly the model is recorded without overwriting the axis parameters.
    if (idOnly) return true;
    axis.SetStepPerPulse(e.StepPerPulse);
    axis.SetUnit(e.Unit);
    for (int32_t level = 0; level < 6; ++level)
        axis.SetSpeedLevelData(level, e.Speeds[level][0], e.Speeds[level][1], e.Speeds[level][2]);
    axis.SetDivisionCount(e.DivisionCount);
    axis.SetOriginOffset(e.HomeOffset);
    const std::string& p = e.ReverseOriginPattern;
    // The axis keyed 1 reverses for pattern "X" or "XY", any other axis for "Y" or "XY"; e.g. "Y"
    // flips only axis 2.
    const bool reverse = axis.Key() == 1 ? (p == "X" || p == "XY") : (p == "Y" || p == "XY");
    axis.SetReverseOrigin(reverse);
    // Not every controller takes axis parameters (the PV-120 and PV-320 axes
    // answer false and do nothing), so the answer is no failure here.
    axis.SetDeviceParam();
    return true;
}

void CStagesList::LoadData(RecordReader& in, const std::string& className) {
    // The class is set even when no entries follow.
    class_ = className;
    std::string key;
    Field value;
    StageEntry* current = nullptr;
    try {
        while (in.ReadPair(key, value)) {
            // Returns at "ClassEnd"; running out of records also ends the section without an
            // error.
            if (key == "ClassEnd") return;
            if (key == "StageID") {
                entries_.emplace_back();
                current = &entries_.back();
                current->StageID = value.AsString();
                continue;
            }
            // Keys before the first StageID belong to no entry.
            if (current) SetEntryField(*current, key, value);
        }
    } catch (...) {
        // The entries read whole stay; the one the error broke into is
        // dropped, so that no half-filled stage model can reach an axis.
        if (current) entries_.pop_back();
        throw;
    }
}

std::vector<std::shared_ptr<CStagesList>> ReadStageCatalogue(const std::string& path) {
    std::vector<std::shared_ptr<CStagesList>> out;
    // A missing file gives an empty result, so Initiate ends with no catalogues.
    if (!FileExists(path)) return out;
    try {
        RecordReader in = RecordReader::OpenFile(path);
        std::string key;
        Field value;
        while (in.ReadPair(key, value)) {
            if (key != "Class") continue;  // records outside a section
            auto list = std::make_shared<CStagesList>();
            // The list joins before it reads, so a section cut by an error still keeps its whole
            // entries.
            out.push_back(list);
            list->LoadData(in, value.AsString());
        }
    } catch (const std::exception&) {
        // A damaged catalogue ends reading; what was read stays (LoadData
        // drops only the entry the error broke into).
    }
    return out;
}

std::string StageCatalogueFile() {
    // Beside the program in a build tree; an installed program reads the
    // copy in the user's base folder, else the shipped one.
    const std::string program = ProgramFolder();
    const std::string beside = JoinPath(program, "Stage.ini");
    if (FileExists(beside)) return beside;
    const std::string data = InstalledDataFolder(program);
    // Without an installed data folder the path beside the program is returned even though it does
    // not exist; the reader then finds no file.
    if (data.empty()) return beside;
    const std::string user = JoinPath(gBasePath, "Stage.ini");
    return FileExists(user) ? user : JoinPath(data, "Stage.ini");
}

int32_t RoundUpToPulse(const IAxis* axis, double value, double& proposed) {
    // Result 3: no axis, a non-finite value or step, a zero step, or a pulse count beyond the
    // int32 range; proposed is changed only for result 1.
    if (!axis) return 3;
    const double step = axis->StepPerPulse();
    if (!std::isfinite(value) || !std::isfinite(step) || step == 0) return 3;
    const double ratio = value / step;
    if (!std::isfinite(ratio) || std::fabs(ratio) > std::numeric_limits<int32_t>::max() - 1.0)
        return 3;
    const double pulses = std::nearbyint(ratio);
    // Equality is judged on the formatted numbers, so a value off a whole pulse count only past
    // the shown digits counts as exact (result 0).
    if (FormatNumber(pulses * step) == FormatNumber(value)) return 0;
    // The next whole pulse above the value. (Nearest + 1 would skip a pulse
    // whenever the value lies just above a half pulse.)
    proposed = (std::floor(ratio) + 1) * step;
    return 1;
}

bool ApplyStageChoice(CStagesList& list, IStageController& controller, int32_t axisNo,
                      int32_t listIndex, StageLabels& labels, std::string& errMsg) {
    // Any axisNo other than 1 pairs with axis 1 as the other axis; all four lookups must succeed,
    // so the controller needs axes 1 and 2.
    IAxis* clicked = controller.Axes(axisNo);
    IAxis* other = controller.Axes(axisNo == 1 ? 2 : 1);
    IAxis* axis1 = controller.Axes(1);
    IAxis* axis2 = controller.Axes(2);
    if (!clicked || !other || !axis1 || !axis2) {
        errMsg = ErrTag("CStagesList", "ApplyStageChoice", kErrNoObject,
                        "オブジェクト変数が設定されていません。");
        return false;
    }
    // Labels start from the current stage IDs, so they are current even when the function returns
    // early.
    labels.axis1 = list.GetStageNameByStageID(axis1->StageID());
    labels.axis2 = list.GetStageNameByStageID(axis2->StageID());
    std::string& clickedLabel = axisNo == 1 ? labels.axis1 : labels.axis2;
    std::string& otherLabel = axisNo == 1 ? labels.axis2 : labels.axis1;

    // Whether a two-axis model is in place is judged from axis 1 alone.
    const int32_t oldCount = list.GetStageAxesCountByStageID(axis1->StageID());
    const int32_t newCount = list.GetStageAxesCountByListIndex(listIndex);
    auto fail = [&] {
        errMsg = list.ErrMsg();
        return false;
    };
    if (newCount < 0) return fail();

    // A one-axis model goes to the clicked axis only; if a two-axis model was in place, the other
    // axis returns to the free setting.
    if (newCount == 1) {
        const bool idOnly =
            Ui().MessageBox(kAskDefaults, MsgButtons::YesNo, MsgIcon::Question) == MsgResult::No;
        if (!list.SetStageInfoToAxisByListIndex(listIndex, *clicked, idOnly)) return fail();
        clickedLabel = list.GetStageNameByStageID(clicked->StageID());
        if (oldCount > 1) {
            if (!list.SetStageInfoToAxisByListIndex(0, *other, false)) return fail();
            otherLabel = CStagesList::kNotChosen;
        }
    } else if (newCount == 2) {
        // Declining the XY warning changes nothing and counts as no failure.
        if (Ui().MessageBox(kAskXY, MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes)
            return true;
        const bool idOnly =
            Ui().MessageBox(kAskDefaults, MsgButtons::YesNo, MsgIcon::Question) == MsgResult::No;
        if (!list.SetStageInfoToAxisByListIndex(listIndex, *axis1, idOnly)) return fail();
        if (!list.SetStageInfoToAxisByListIndex(listIndex, *axis2, idOnly)) return fail();
        labels.axis1 = labels.axis2 = list.Entry(listIndex).ShortName;
    } else {
        if (!list.SetStageInfoToAxisByListIndex(0, *clicked, false)) return fail();
        clickedLabel = CStagesList::kNotChosen;
        if (oldCount >= 2) {
            if (!list.SetStageInfoToAxisByListIndex(0, *other, false)) return fail();
            otherLabel = CStagesList::kNotChosen;
        }
    }
    return true;
}

}  // namespace orv
