#pragma once
// What the system object, the main window and the registry ask of a
// measurement plan. The four plan classes live in the plans library and join
// the plan class table (ClassTable.h); their other members are their own.
#include <cstdint>
#include <memory>
#include <string>

#include "Interfaces.h"
#include "Variant.h"

namespace orv {

class IForm;
class RecordReader;
class RecordWriter;

class IPlan : public virtual IObject {
  public:
    virtual std::string ClassName() const = 0;  // "CPlanXY", ... (case-sensitive identity)
    virtual std::string Name() const = 0;       // display name
    virtual std::string PlanInfo() = 0;         // summary for the main window, CR LF lines
    virtual bool IsDirty() const = 0;
    // A new window for this plan, not yet shown; nullptr without a desktop.
    virtual std::unique_ptr<IForm> CreatePlanForm() = 0;
    virtual int32_t MetersCount() const = 0;
    // indexKey: a 1-based position (int32_t or double) or a key (string).
    // nullptr when there is no such item.
    virtual IMeter* Meters(const Variant& indexKey) = 0;
    virtual int32_t AxesCount() const = 0;
    virtual IAxis* Axes(const Variant& indexKey) = 0;
    // Drops every reference to the device with that registry key; each drop
    // marks the plan changed.
    virtual void ClearDeviceReference(const std::string& deviceKey) = 0;
    // Reads the plan's records after "[Plan]" up to and including "[PlanEnd]"
    // (or the end of the text). False with the reason in ErrMsg.
    virtual bool LoadFromFile(RecordReader& in) = 0;
    // Writes the plan's records ending with "[PlanEnd]". False with ErrMsg.
    virtual bool SaveToFile(RecordWriter& out) = 0;
    virtual std::string ErrMsg() const = 0;
};

}  // namespace orv
