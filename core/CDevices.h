#pragma once
// The device registry: every instrument the operator registered, in
// registration order, under a unique key "Dev<n>".
//
// The system object (CSystem) owns the one registry in use and replaces it by
// a new one for a new set-up and for every load; gobjDevices() (CSystem.h)
// reaches it. Devices are shared objects so that a window may keep the device
// it edits alive; the registry alone decides membership.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "Interfaces.h"

namespace orv {

class CStagesList;
class IPlan;
class RecordReader;
class RecordWriter;
class Field;

using DeviceList = std::vector<std::shared_ptr<IDevice>>;

struct DeviceKind {
    std::string displayName;
    std::string className;
};

class CDevices {
  public:
    CDevices();
    // Releases the axis objects of every device (ClearChildObject); each device
    // closes its own port or unit when the last reference to it goes.
    ~CDevices();
    CDevices(const CDevices&) = delete;
    CDevices& operator=(const CDevices&) = delete;

    // Own flag (devices added or deleted) or any device changed.
    bool IsDirty() const;
    // Devices in collection order (for range-for).
    DeviceList::const_iterator begin() const { return devices_.begin(); }
    DeviceList::const_iterator end() const { return devices_.end(); }
    int32_t Count() const { return static_cast<int32_t>(devices_.size()); }

    // Gives the device the lowest free key "Dev<n>", appends it and returns the
    // key; empty (with ErrMsg) for no device.
    std::string AddDevice(std::shared_ptr<IDevice> device);
    // The device at a 1-based position, or with that key; nullptr when none.
    std::shared_ptr<IDevice> GetDevice(int32_t index) const;
    std::shared_ptr<IDevice> GetDevice(const std::string& key) const;
    // Drops a device: the current plan forgets it, it is disconnected and
    // releases its axes, and every remaining device rechecks its connection
    // (one that shared its serial port has lost it). False when there is no
    // such device.
    bool DeleteDevice(int32_t index);
    bool DeleteDevice(const std::string& key);

    // False without devices, else true only if every device is Enabled.
    bool IsReady() const;
    // Tests every device in order (also after a failure); true only if all
    // passed. False without devices. Each result stays in the device's
    // Enabled and ErrMsg.
    bool ConnectTestAllDevices();
    void CheckConnection();

    // Devices of that DeviceType, or all for 0; collection order.
    DeviceList GetDevicesCollection(int32_t deviceType) const;
    DeviceList GetEnableDevicesCollection(int32_t deviceType) const;
    // Controllers that emit trigger pulses ("CPVU32", "CPV520").
    DeviceList GetTriggerSTsCollection() const;
    // Meters that sample on a trigger ("CAV88").
    DeviceList GetTriggerMTsCollection() const;

    // "Dev2->1": axis 1 of controller Dev2. nullptr for anything that does not
    // name an existing axis.
    IAxis* GetAxisObject(const std::string& axisId) const;
    // As GetAxisObject, and "Dev3->0" is the device Dev3 itself (a meter or a
    // controller that takes instructions).
    IAxisExcel* GetAxisExcelObject(const std::string& axisId) const;

    // A new, unregistered device of one of the seven classes (ClassTable.h);
    // nullptr for any other name.
    static std::shared_ptr<IDevice> CreateDeviceObject(const std::string& className);
    static std::string GetDeviceIconKey(const std::string& className);
    // The six kinds the operator can add, in list order.
    static const std::vector<DeviceKind>& DeviceKindTable();
    // Clears combo and adds the six display names in table order.
    static void SetDeviceNameCombo(std::vector<std::string>& combo);
    static std::shared_ptr<IDevice> CreateDeviceObjectByListIndex(int32_t index);

    // Stage catalogues, kept under the controller class name in file order.
    void AddStagesList(const std::string& className, std::shared_ptr<CStagesList> list);
    // The catalogue of the device's class, else the first; the first for no
    // device; nullptr when no catalogue was read.
    CStagesList* GetStagesListObject(const IDevice* device) const;

    // Reads the device blocks up to "[DevicesEnd]" (or the end of the text):
    // each "[Device]" record creates a device of that class, which reads its
    // own records and joins under the key it read. A block of a class this
    // build does not know (a set-up from a newer or fuller installation) is
    // kept as it was read and written back in its place by SaveToFile
    // (KeptBlocks() names them). False with ErrMsg on a file error, a device
    // that fails to read its block, a block cut before "[DeviceEnd]", a
    // missing or repeated device key.
    bool LoadFromFile(RecordReader& in);
    // Writes every device block and "[DevicesEnd]". False with ErrMsg.
    bool SaveToFile(RecordWriter& out);
    // Fills the kind table (fixed) and reads the stage catalogue (Stage.ini in
    // the program folder; none when it is missing).
    void Initiate();

    std::string ErrMsg() const { return errMsg_; }
    // A device block kept without being understood.
    struct KeptBlock {
        std::string className;
        std::string deviceKey;  // as the block names it; no new device takes it
        std::string text;       // the records as read, line ends included
        std::string after;      // key of the device it followed; empty: first
    };
    const std::vector<KeptBlock>& KeptBlocks() const { return kept_; }

    // How DeleteDevice reaches the current plan (set by the system object).
    void SetPlanProvider(std::function<IPlan*()> provider) { planOf_ = std::move(provider); }

  private:
    friend class CSystem;

    std::string NewDeviceKey() const;
    int32_t IndexOf(const std::string& key) const;  // 0-based, -1 when absent
    bool DeleteAt(size_t index, const std::string& planKey);
    // The throwing forms used inside operations.
    void ReadDevices(RecordReader& in);
    void WriteDevices(RecordWriter& out);

    DeviceList devices_;
    std::vector<std::string> keys_;  // parallel to devices_
    std::vector<std::pair<std::string, std::shared_ptr<CStagesList>>> stages_;
    bool dirty_ = false;
    std::string errMsg_;
    std::vector<KeptBlock> kept_;
    std::function<IPlan*()> planOf_;
};

// Turns a device's or plan's tagged error text "[Class_Op] n:description" back
// into an error (number n, the description prefixed by context); a text
// without the tag keeps number kErrBadRecord.
OrvError ErrorFromText(const std::string& context, const std::string& errMsg);

}  // namespace orv
