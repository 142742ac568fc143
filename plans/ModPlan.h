#pragma once
// Routines shared by the measurement plans and their windows: the file
// choosers, the check of the run's outputs, the text of data-file fields, the
// names of the meter's data columns and the check of an offset against the
// axis's travel per pulse. Operators are reached through Ui().
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ModExcelDisplay.h"  // kNewBookMarker
#include "Variant.h"

namespace orv {

class IAxis;
class IMeter;

// File choosers. Each returns the chosen path, or empty when the operator
// cancelled (or the chooser failed; that is shown in the program error box).
// Result workbook to open (an existing file; starts in <base>/Hyouji).
std::string GetExcelFileName(const std::string& currentName);
// Data file to write (starts in <base>/Data; always proposes "Data1.ovd").
std::string GetDataFileName(const std::string& currentName);
// Instruction workbook to open (starts in <base>/Zahyou).
std::string GetSijiFileName(const std::string& currentName);

// True when the run must not start (a warning has been shown). Otherwise the
// flags tell which outputs the run writes.
bool CheckOutputTargets(const std::string& excelFileName, const std::string& dataFileName,
                        bool& useExcel, bool& useDataFile);

// Data-line fields, each followed by ",": numbers (and texts that hold one)
// bare, anything else in double quotes. A single Empty value gives "", an
// Empty element of a list an empty field.
std::string FormatCsvFields(const Variant& value);
std::string FormatCsvFields(const std::vector<Variant>& values);

// "Data1" .. "Data<count>".
std::vector<std::string> MakeDataNames(int32_t count);

// Checks the offset typed for an axis: true when it is a whole number of
// pulses, or when the operator accepts the proposed whole-pulse value (which
// then replaces offsetText); false when refused (the window then focuses the
// box) or when the value cannot be checked.
bool ConfirmOffsetValue(const IAxis* axis, std::string& offsetText, const std::string& caption);

// A file name of the set-up as a run uses it: a relative name counts from the
// folder of the set-up in use (not from the working directory); an absolute
// name, an empty one and the new-workbook marker stay as they are.
std::string SetupFilePath(const std::string& name);

// Folder and file parts of a path; "/" and "\" both separate.
std::string PlanFolderOf(const std::string& path);
std::string PlanFileNameOf(const std::string& path);

// The registry's axis of that AxisID, kept alive through its controller;
// nullptr when the registry has no such axis.
std::shared_ptr<IAxis> RegistryAxis(const std::string& axisId);
// The same for an axis already in hand.
std::shared_ptr<IAxis> RegistryAxis(IAxis* axis);
// The registry's meter of that key, or nullptr.
std::shared_ptr<IMeter> RegistryMeter(const std::string& key);

}  // namespace orv
