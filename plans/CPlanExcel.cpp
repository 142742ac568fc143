/*
 * Runs a measurement plan from a spreadsheet of instructions. Each data row of an instruction
 * sheet holds one command per axis column, plus a row-command cell in the column after the last
 * axis. After the axes move, the meters are read and the positions and readings go to a result
 * workbook, a data file and the OnPoint callback. Settings are kept in the plan, saved and loaded
 * as key/value records, and checked by CheckReady and CheckInstructions before a start. Measure
 * builds a Run, calls Setup, runs ProcessSheet for each sheet, then FinishOwn and the shared
 * frame's Finish. run_ points at that Run only while Measure is under way, so the services the
 * targets call can reach its wait box.
 */
#include "CPlanExcel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "CDevices.h"
#include "CPVU32.h"
#include "CSystem.h"
#include "DataFileWriter.h"
#include "Error.h"
#include "Forms.h"
#include "Globals.h"
#include "ModDevice.h"
#include "ModExcelDisplay.h"
#include "ModMsComm.h"
#include "ModPlan.h"
#include "OsServices.h"
#include "Paths.h"
#include "PlanRun.h"
#include "PlanStart.h"
#include "Record.h"
#include "ResultBook.h"
#include "UiServices.h"

namespace orv {

namespace {

// Class tag passed to ErrTag so that error texts name where they came from.
const char* kCls = "CPlanExcel";
// An instruction cell the plan cannot carry out.
constexpr int32_t kErrInstruction = 1101;
// A result column right of a column without result.
constexpr int32_t kErrColumnOrder = 9;
// Waits from this many seconds on show a countdown.
constexpr int32_t kLongWait = 3;

// Converts ASCII letters only; other bytes, such as the Japanese text in a message command, pass
// through unchanged.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Strips spaces and tabs only, at both ends; a blank or all-blank string gives an empty result,
// e.g. "  W5\t" gives "W5".
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A cell value as the row command text.
std::string CellText(const Variant& v) {
    // An empty cell, or any other alternative of the variant, gives an empty string, which
    // RowCommands treats as "no row commands".
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* d = std::get_if<double>(&v)) return FormatNumber(*d);
    if (auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    return {};
}

// A double counts only when finite and text only when it is non-blank and parses to a finite
// value; bools and empty cells give false. For a double, out is set even when false is returned.
bool NumberOf(const Variant& v, double& out) {
    if (auto* d = std::get_if<double>(&v)) {
        out = *d;
        return std::isfinite(*d);
    }
    if (auto* i = std::get_if<int32_t>(&v)) {
        out = *i;
        return true;
    }
    if (auto* s = std::get_if<std::string>(&v))
        return !Trim(*s).empty() && ParseNumber(*s, out) && std::isfinite(out);
    return false;
}

// "A", "B", ... "AA" for a 1-based column.
std::string ColumnLetters(int32_t c) {
    std::string s;
    // Bijective base 26: for 28, (28-1)%26 = 1 gives "B", then c = 27/26 = 1 puts "A" in front,
    // giving "AB". Zero or a negative column gives an empty string.
    for (; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// The controller behind an axis target, when it is one.
IStageController* ControllerOf(IAxisExcel& t) {
    // A key of 0 marks a target that is not an axis; a positive key whose parent is not a stage
    // controller also gives nullptr.
    return t.Key() > 0 ? As<IStageController>(t.Parent()) : nullptr;
}

// The position of a target in pulses; an axis through its controller's
// query, which reports a failed read (the axis's own query gives 0 then).
int32_t ReadPosition(IAxisExcel& t) {
    if (IStageController* c = ControllerOf(t)) {
        int32_t p1 = 0, p2 = 0;
        // The controller's query returns both axes at once, so a failure is raised here instead of
        // silently reading 0.
        if (!c->GetPosition(p1, p2))
            throw DeviceError("軸 " + t.Name() + " の現在位置を読めません。", c->ErrMsg());
        // Key 2 takes the second pulse count; any other positive key takes the first.
        return t.Key() == 2 ? p2 : p1;
    }
    return t.GetPosition();
}

// The PV-320 axis behind a target, when it is one.
CPVU32J* Pv320AxisOf(IAxisExcel& t) {
    // Null when the parent is not a PV-320 board; otherwise the board's axis with the target's
    // key.
    auto* board = dynamic_cast<CPVU32*>(t.Parent());
    return board ? board->Axis(t.Key()) : nullptr;
}

// The old binary workbook format starts with the compound-file signature.
bool IsBinaryXls(const std::string& path) {
    static const unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::ifstream f(path, std::ios::binary);
    char head[8] = {};
    // A missing file, or one shorter than eight bytes, is not treated as the old format, so the
    // normal open reports it instead.
    if (!f.read(head, sizeof head)) return false;
    return std::memcmp(head, kSig, sizeof head) == 0;
}

bool IsInstructionSheet(const std::string& name) {
    // Only a prefix match; a name shorter than the prefix fails the compare and is no instruction
    // sheet.
    return name.compare(0, std::strlen(CPlanExcel::kSheetPrefix), CPlanExcel::kSheetPrefix) == 0;
}

// One instruction sheet: its table's size.
struct SheetTable {
    // The rows count includes the heading in row 1, which is why every loop over a table starts at
    // row 2.
    std::shared_ptr<xl::Worksheet> ws;
    int32_t rows = 0, columns = 0;
};

SheetTable TableOf(std::shared_ptr<xl::Worksheet> ws) {
    SheetTable t;
    t.ws = std::move(ws);
    // The table is the block the workbook library reports around A1, so its size comes from that
    // block, not from the last used cell.
    xl::Range region = t.ws->Range("A1").CurrentRegion();
    t.rows = region.RowsCount();
    t.columns = region.ColumnsCount();
    // An empty A1 with nothing around it is no table.
    if (t.rows == 1 && t.columns == 1 && IsEmpty(t.ws->GetValue(1, 1))) t.rows = t.columns = 0;
    return t;
}

// "指示シート「座標指示」の 3 行 A 列"
std::string CellPlace(const std::string& sheet, int32_t row, int32_t column) {
    // Builds the location text for messages, e.g. sheet, row 3, column 28 gives row 3 and column
    // "AB".
    return "指示シート「" + sheet + "」の " + std::to_string(row) + " 行 " + ColumnLetters(column) +
           " 列";
}

// What a stage axis can carry out: a number, H, R, RH, or an empty cell.
// Anything else (a text, an error value) is nothing for the axis.
bool AxisCellCarriesOut(const xl::CellRec* rec, const Variant& v) {
    // An error value is refused even when its text would read as a valid word.
    if (rec && rec->kind == xl::CellKind::Error) return false;
    double num = 0;
    const std::string word = Upper(Trim(CellText(v)));
    // Example: a cell holding " rh" is trimmed and upper-cased to "RH" and accepted; the text
    // "5.0" parses as a number and is accepted; the text "X" is refused.
    return IsEmpty(v) || NumberOf(v, num) || word == "H" || word == "R" || word == "RH";
}

// A row command cell with an MSG command that waits for the operator.
bool WaitsForOperator(const std::string& cell) {
    // Splits on commas without trimming the pieces, the same way RowCommands does. Any piece
    // starting with MSG and at least 8 characters long counts, which is the same length
    // RowCommands needs before it shows a message and waits.
    size_t pos = 0;
    for (;;) {
        const size_t comma = cell.find(',', pos);
        const std::string cmd =
            Upper(cell.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (cmd.rfind("MSG", 0) == 0 && cmd.size() >= 8) return true;
        if (comma == std::string::npos) return false;
        pos = comma + 1;
    }
}

// At most this many cells are named in a list; the rest are counted.
constexpr size_t kListedCells = 20;

// With 23 cells, lists the first 20 on their own lines and ends with a count of the remaining 3.
std::string CellList(const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < cells.size() && i < kListedCells; ++i)
        s += "\r\n  " + cells[i];
    if (cells.size() > kListedCells)
        s += "\r\n  ほか " + std::to_string(cells.size() - kListedCells) + " セル";
    return s;
}

// Null when no device registry exists or the key is empty.
std::shared_ptr<IDevice> RegistryDevice(const std::string& key) {
    CDevices* devices = gobjDevices();
    return devices && !key.empty() ? devices->GetDevice(key) : nullptr;
}

}  // namespace

// The state of one run.
struct CPlanExcel::Run {
    // Outputs, wait box, meters' release, return of unsynchronised axes,
    // footer and first-error-wins are the frame every plan shares.
    PlanRun frame{"CPlanExcel"};
    // Copied from the frame once Begin succeeds; Setup and ProcessSheet branch on them.
    bool useExcel = false, useData = false;
    std::vector<IMeter*> meters;
    // Same index as the plan's columns; every index-based vector below (start, results) follows
    // this order.
    std::vector<IAxisExcel*> targets;
    DateTime startTime{}, endTime{};
    std::shared_ptr<xl::Application> app;
    // Also compared case-insensitively against open workbooks, so a workbook the user already had
    // open is left open at the end.
    std::string siji;  // the instruction workbook's path
    std::shared_ptr<xl::Workbook> sijiBook;
    bool sijiWasOpen = false;
    std::vector<SheetTable> sheets;
    std::string sheetName;
    // total is the number of data rows over all used sheets, clamped to int32; counter is the
    // number of rows done and is shown as "counter / total".
    int32_t total = 0, counter = 0;
    // Each target's position in pulses, read once in Setup; only the return to the start uses it.
    std::vector<int32_t> start;
    // One value per target for the current row. Only the first resultColumns are written to the
    // result workbook, while the data file gets all of them.
    std::vector<Variant> results;
    // Number of leading targets that give a position; Setup refuses a plan where such a target
    // comes after one that does not.
    int32_t resultColumns = 0;
    std::vector<std::string> labels, dataNames;
    // Sum of every meter's DataCount, used to build the data column names.
    int32_t dataCount = 0;
    // Synchronous start: the command-list columns and their time limit.
    std::vector<size_t> listGroup;
    int32_t limitA = 0;
    // ... and the PV-320 columns, their boards, the board with unit 0 that
    // gives the start, and their time limit.
    std::vector<size_t> pvGroup;
    std::vector<CPVU32*> pvBoards;
    // The board whose unit number is 0; it holds and releases the synchronous start for all
    // boards.
    CPVU32* master = nullptr;
    int32_t limitB = 0;
    // A PV-320 axis could not be taken back to its start.
    bool pvNotReturned = false;
    // Borrowed from the frame after OpenWaitBox, so it is null for a run that failed before step 8
    // of Setup.
    IWaitBox* wait = nullptr;  // the frame's
    // True only when both return-to-start and synchronous start are set, and Setup got as far as
    // reading the start positions; FinishOwn returns the axes together only then.
    bool syncStartKnown = false;
};

// Every wait and time limit in this file goes through tick_ and sleep_, so tests can replace them
// with SetClockForTests.
CPlanExcel::CPlanExcel() : PlanBase(true), tick_(TickCountMs), sleep_(SleepMs) {}
CPlanExcel::~CPlanExcel() = default;

void CPlanExcel::SetClockForTests(std::function<int64_t()> tick,
                                  std::function<void(int32_t)> sleep) {
    tick_ = std::move(tick);
    sleep_ = std::move(sleep);
}

// ---- settings ----

void CPlanExcel::SetSijiFileName(const std::string& v) {
    // dirty_ marks settings that differ from the saved plan.
    sijiFileName_ = v;
    dirty_ = true;
}
std::string CPlanExcel::SijiFilePath() const {
    return SetupFilePath(sijiFileName_);
}

void CPlanExcel::SetAxesCount(int32_t count) {
    // A negative count is taken as 0; every column is reset to empty, so all targets and their
    // owners are dropped.
    columns_.assign(static_cast<size_t>(std::max(count, 0)), Column{});
    dirty_ = true;
}
IAxisExcel* CPlanExcel::AxisTarget(int32_t index) const {
    if (index < 0 || index >= AxesCount()) return nullptr;
    return columns_[static_cast<size_t>(index)].target;
}
void CPlanExcel::SetAxisTarget(int32_t index, std::shared_ptr<IDevice> owner, IAxisExcel* target) {
    if (index < 0 || index >= AxesCount()) return;
    // The owner's shared_ptr is kept next to the raw target so the device behind it stays alive
    // while the column uses it; a null target clears both.
    columns_[static_cast<size_t>(index)] = target ? Column{std::move(owner), target} : Column{};
    dirty_ = true;
}
bool CPlanExcel::SetAxisTargetById(int32_t index, const std::string& axisId) {
    CDevices* devices = gobjDevices();
    // Looks up the axis by its ID and then its owner in the registry by the parent's key. If
    // either is missing, the column is cleared and false is returned.
    IAxisExcel* t = devices && !axisId.empty() ? devices->GetAxisExcelObject(axisId) : nullptr;
    std::shared_ptr<IDevice> owner =
        t && t->Parent() ? RegistryDevice(t->Parent()->Key()) : nullptr;
    SetAxisTarget(index, owner, owner ? t : nullptr);
    return owner != nullptr;
}
void CPlanExcel::MetersAdd(std::shared_ptr<IMeter> meter) {
    if (!meter) return;
    // A meter whose key is already present is ignored, so the first entry with that key stays.
    for (auto& m : meters_)
        if (m->Key() == meter->Key()) return;  // one entry per key
    meters_.push_back(std::move(meter));
    dirty_ = true;
}
void CPlanExcel::MetersRemove(const Variant& indexKey) {
    // indexKey is either a key or a 1-based index, resolved by Meters; an unknown entry changes
    // nothing.
    IMeter* m = Meters(indexKey);
    if (!m) return;
    meters_.erase(
        std::find_if(meters_.begin(), meters_.end(), [m](const auto& p) { return p.get() == m; }));
    dirty_ = true;
}
void CPlanExcel::MetersRemoveAll() {
    meters_.clear();
    dirty_ = true;
}
void CPlanExcel::SetMultiSheet(bool v) {
    multiSheet_ = v;
    dirty_ = true;
}
void CPlanExcel::SetSyncDriveStart(bool v) {
    syncDriveStart_ = v;
    dirty_ = true;
}
void CPlanExcel::SetReturnToStartPosition(bool v) {
    returnToStart_ = v;
    dirty_ = true;
}

std::unique_ptr<IForm> CPlanExcel::CreatePlanForm() {
    return MakeForm("Plan", kClassName, this);
}

std::vector<IAxis*> CPlanExcel::NexusAxes() {
    std::vector<IAxis*> axes;
    // Matches a column's target against each axis 1..AxesCount of the owning controller. Axes
    // already collected are skipped, so two columns on one axis give a single entry.
    for (const auto& c : columns_) {
        // A column of an axis: the axis of its controller whose instruction side it is.
        auto* ctl = As<IStageController>(c.owner.get());
        for (int32_t n = 1; ctl && c.target && n <= ctl->AxesCount(); ++n) {
            IAxis* a = ctl->Axes(n);
            if (a && As<IAxisExcel>(a) == c.target &&
                std::find(axes.begin(), axes.end(), a) == axes.end())
                axes.push_back(a);
        }
    }
    return axes;
}

IMeter* CPlanExcel::Meters(const Variant& indexKey) {
    // A string is matched exactly against the meter keys.
    if (auto* s = std::get_if<std::string>(&indexKey)) {
        for (auto& m : meters_)
            if (m->Key() == *s) return m.get();
        return nullptr;
    }
    double n = 0;
    if (!NumberOf(indexKey, n)) return nullptr;
    // Any other value must be numeric; it is made whole and used as a 1-based index, e.g. 2 gives
    // the second meter, and 0 or a value beyond the count gives nullptr.
    const double i = Whole(n);
    if (i < 1 || i > static_cast<double>(meters_.size())) return nullptr;
    return meters_[static_cast<size_t>(i) - 1].get();
}

// Drops the meters with that key and clears every column whose target belongs to that device;
// dirty_ is set only when something was removed.
void CPlanExcel::ClearDeviceReference(const std::string& deviceKey) {
    const size_t before = meters_.size();
    std::erase_if(meters_, [&](const auto& m) { return m->Key() == deviceKey; });
    if (meters_.size() != before) dirty_ = true;
    for (auto& c : columns_) {
        if (c.target && c.target->Parent() && c.target->Parent()->Key() == deviceKey) {
            c = Column{};
            dirty_ = true;
        }
    }
}

std::string CPlanExcel::PlanInfo() {
    const std::string nl = "\r\n";
    std::string s = "●指示ﾌｧｲﾙ名" + nl + sijiFileName_;
    if (syncDriveStart_) s += nl + "●同期して駆動開始　する";
    s += nl + "●使用軸";
    // With no columns, the "none" mark follows the heading on the same line.
    if (columns_.empty()) {
        s += "-なし-";
    } else {
        for (const auto& c : columns_)
            if (c.target) s += nl + c.target->Name();
    }
    s += nl + "●計測器";
    for (const auto& m : meters_)
        if (auto* dev = As<IDevice>(m.get())) s += nl + DeviceCaption(*dev);
    return s + OutputInfo();
}

bool CPlanExcel::IsReady() const {
    std::string ignored;
    return CheckReady(ignored);
}

// Checks run in a fixed order and the first failure wins. The file name comes first, then meters,
// columns, each meter's connection, each column's target and its device, and last the outputs.
bool CPlanExcel::CheckReady(std::string& reason) const {
    reason.clear();
    if (sijiFileName_.empty()) {
        reason = "指示ファイルが指定されていません。";
    } else if (meters_.empty()) {
        reason = "計測器が設定されていません。";
    } else if (columns_.empty()) {
        reason = "指示対象の列がありません。";
    } else {
        for (const auto& m : meters_) {
            if (m->Enabled()) continue;
            std::string name = m->Key();
            if (auto* dev = As<IDevice>(m.get())) name = dev->Name();
            reason = "計測器 " + name + " が接続されていません。";
            return false;
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            if (!c.target || !c.target->Parent()) {
                reason = ColumnLetters(static_cast<int32_t>(i) + 1) +
                         " 列の指示対象が設定されていません。";
                return false;
            }
            if (!c.target->Parent()->Enabled()) {
                reason = c.target->Parent()->Name() + " が接続されていません。";
                return false;
            }
        }
        // At least one output, workbook display or data file, must be chosen; this is the only
        // case that does not return at once but falls through to the final test.
        if (excelFileName_.empty() && dataFileName_.empty())
            reason = "Csvﾌｧｲﾙ保存かExcel表示か、いずれか一つは指定が必要です。";
    }
    return reason.empty();
}

// The only start-time check this plan adds is the instruction workbook.
bool CPlanExcel::CheckPlan(StartIssue& issue) {
    return CheckInstructions(issue);
}

// Clears the accepted notices as well, so the next start asks about unreadable cells and operator
// waits again; Measure calls this at its end.
void CPlanExcel::ForgetAnswers() {
    PlanBase::ForgetAnswers();
    slipsTaken_.clear();
    waitsTaken_.clear();
}

// Opens the instruction workbook and examines every used sheet's data rows, columns 1 to n+1. Hard
// faults refuse the start at once; unreadable axis cells and operator waits become notices that
// must be accepted.
bool CPlanExcel::CheckInstructions(StartIssue& issue) {
    const std::string siji = SijiFilePath();
    if (siji.empty()) return RefuseStart(issue, "指示ファイルが指定されていません。");
    if (!FileExists(siji)) return RefuseStart(issue, "指示ファイルがみつかりません。 " + siji);
    if (IsBinaryXls(siji))
        return RefuseStart(
            issue,
            "指示ファイルは旧形式 (.xls) のブックです。.xlsx 形式で保存し直してください。 " + siji);
    std::vector<std::string> slips, waits;
    try {
        auto app = GetExcelApplication();
        if (!app) return RefuseStart(issue, "表計算エンジンを使えません。");
        bool wasOpen = false;
        // Names are compared case-insensitively in ASCII, so a workbook already open under a
        // different letter case is still recognised and left open.
        for (auto& b : app->Workbooks().Items())
            wasOpen = wasOpen || xl::UpperAscii(b->FullName()) == xl::UpperAscii(siji);
        auto book = app->Workbooks().Open(siji);
        // Closes the workbook on every return path, including the refusals and the exception
        // caught below, unless it was already open before the check.
        struct CloseAfter {
            std::shared_ptr<xl::Workbook> book;
            bool keep;
            ~CloseAfter() {
                if (!keep && book && book->IsOpen()) book->Close();
            }
        } closeAfter{book, wasOpen};
        std::vector<SheetTable> sheets;
        for (auto& ws : book->Worksheets().Items())
            if (IsInstructionSheet(ws->Name())) sheets.push_back(TableOf(ws));
        if (sheets.empty())
            return RefuseStart(issue, "この指示ファイルには指示シートが一枚もありません。 " + siji);
        // Single-sheet mode uses the first instruction sheet in workbook order, the same sheet
        // Setup picks.
        if (!multiSheet_) sheets.resize(1);
        const int32_t n = AxesCount();
        for (const SheetTable& s : sheets) {
            const std::string sheet = s.ws->Name();
            for (int32_t row = 2; row <= s.rows; ++row) {
                for (int32_t c = 1; c <= n + 1; ++c) {
                    const xl::CellRec* rec = s.ws->Store().Find(row, c);
                    // A cell with no stored record is empty and needs no check.
                    if (!rec) continue;
                    const Variant v = s.ws->GetValue(row, c);
                    // Formulas are never computed here: without the value a
                    // spreadsheet program stored, the cell would read as empty.
                    if ((rec->flags & xl::kCellHasFormula) && rec->kind == xl::CellKind::Empty)
                        return RefuseStart(
                            issue,
                            CellPlace(sheet, row, c) +
                                " の数式には計算された値が保存されていません。"
                                "数式を計算する表計算ソフトでブックを保存し直してください。");
                    // Only columns whose target gives a position tolerate unreadable cells; an
                    // error value there becomes a notice through AxisCellCarriesOut, and the error
                    // test below is skipped by continue.
                    IAxisExcel* t = c <= n ? columns_[static_cast<size_t>(c - 1)].target : nullptr;
                    if (t && t->HaveResult()) {
                        if (!AxisCellCarriesOut(rec, v))
                            slips.push_back(CellPlace(sheet, row, c) + " (" + t->Name() + ") 「" +
                                            CellText(v) + "」");
                        continue;
                    }
                    // In any other column, including the row-command column, an error value
                    // refuses the start.
                    if (rec->kind == xl::CellKind::Error)
                        return RefuseStart(issue, CellPlace(sheet, row, c) + "が数式のエラー (" +
                                                      CellText(v) + ") です。");
                    // Only the row-command column can hold MSG commands.
                    if (c == n + 1 && WaitsForOperator(CellText(v)))
                        waits.push_back(CellPlace(sheet, row, c));
                }
            }
        }
    } catch (const std::exception& e) {
        return RefuseStart(issue, ErrTag(kCls, "CheckStart", e));
    }
    if (!slips.empty()) {
        const std::string text =
            "次のセルは位置として読めません。その行ではその軸を動かしません。" + CellList(slips) +
            "\r\n\r\n計測を続けますか？";
        // The notice is asked once per exact text. Accepting it stores the text, so a later start
        // with the same list passes, while a changed list asks again. Unreadable cells are asked
        // before operator waits.
        if (text != slipsTaken_) {
            issue.kind = StartIssue::Kind::Notice;
            issue.text = text;
            issue.accept = [this, text] { slipsTaken_ = text; };
            return false;
        }
    }
    if (!waits.empty()) {
        const std::string text =
            "次の行の MSG は操作者が OK を押すまで待ちます。応答する人のいない実行はできません。" +
            CellList(waits);
        if (text != waitsTaken_) {
            issue.kind = StartIssue::Kind::Operator;
            issue.text = text;
            issue.accept = [this, text] { waitsTaken_ = text; };
            return false;
        }
    }
    return true;
}

// One PlanAxis record is written per column, with an empty ID for an empty column, so column
// positions survive a reload.
bool CPlanExcel::SaveToFile(RecordWriter& out) {
    return SaveRecords(out, [&] {
        out.Write("PlanMTsCount", static_cast<int32_t>(meters_.size()));
        for (const auto& m : meters_)
            out.Write("PlanMT", m->Key());
        out.Write("PlanAxesCount", AxesCount());
        for (const auto& c : columns_)
            out.Write("PlanAxis", c.target ? c.target->AxisID() : std::string());
        out.Write("PlanSijiFileName", sijiFileName_);
        out.Write("PlanMultiSheet", multiSheet_);
        out.Write("PlanSyncDriveStart", syncDriveStart_);
        out.Write("PlanReturnToStartPosition", returnToStart_);
        WriteOutputRecords(out);
    });
}

bool CPlanExcel::LoadFromFile(RecordReader& in) {
    return LoadRecords([&] {
        size_t next = 0;
        std::string key;
        Field v;
        bool ended = false;
        // Reads pairs until the end marker; keys not handled here go to the output settings or the
        // base class.
        while (in.ReadPair(key, v)) {
            if (key == "[PlanEnd]") {
                ended = true;
                break;
            }
            if (key == "PlanMT") {
                const std::string k = v.AsString();
                // A key not found in the registry, or a device that is not a meter, is dropped
                // without a message.
                if (auto m = std::dynamic_pointer_cast<IMeter>(RegistryDevice(k))) MetersAdd(m);
            } else if (key == "PlanAxesCount") {
                double n = 0;
                // Accepts 0 to 256 columns. Setting the count clears all columns and restarts the
                // PlanAxis position, so the following records fill from column A.
                if (ParseNumber(v.AsString(), n) && n >= 0 && n <= 256) {
                    SetAxesCount(static_cast<int32_t>(Whole(n)));
                    next = 0;
                }
            } else if (key == "PlanAxis") {
                // PlanAxis records beyond the column count are ignored, but the position still
                // advances.
                if (next < columns_.size())
                    SetAxisTargetById(static_cast<int32_t>(next), v.AsString());
                ++next;
            } else if (key == "PlanSijiFileName") {
                sijiFileName_ = v.AsString();
            } else if (key == "PlanMultiSheet") {
                multiSheet_ = v.AsBool();
            } else if (key == "PlanSyncDriveStart") {
                syncDriveStart_ = v.AsBool();
            } else if (key == "PlanReturnToStartPosition") {
                returnToStart_ = v.AsBool();
            } else if (key != "PlanMTsCount") {  // the count: the entries say it
                OutputOrOtherRecord(key, v);
            }
        }
        // A file cut short would silently run with half its settings.
        if (!ended)
            throw OrvError(kErrBadRecord,
                           "計測プランの設定が途中で終わっています ([PlanEnd] がありません)。");
    });
}

// Returns the row-1 texts of the first instruction sheet, one per table column. Failures are
// reported as text in err with false.
bool CPlanExcel::ReadInstructionHeadings(const std::string& path,
                                         std::vector<std::string>& headings, std::string& err) {
    headings.clear();
    try {
        if (!FileExists(path))
            throw OrvError(kErrFileNotFound, "指示ファイルがみつかりません。 " + path);
        if (IsBinaryXls(path))
            throw OrvError(
                kErrInstruction,
                "指示ファイルは旧形式 (.xls) のブックです。.xlsx 形式で保存し直してください。 " +
                    path);
        auto app = GetExcelApplication();
        if (!app) throw OrvError(kErrNoObject, "表計算エンジンを使えません。");
        bool wasOpen = false;
        for (auto& b : app->Workbooks().Items())
            wasOpen = wasOpen || b->FullName() == path;
        auto book = app->Workbooks().Open(path);
        for (auto& ws : book->Worksheets().Items()) {
            if (!IsInstructionSheet(ws->Name())) continue;
            SheetTable t = TableOf(ws);
            for (int32_t c = 1; c <= t.columns; ++c)
                headings.push_back(ws->GetText(1, c));
            // Only the first instruction sheet is read.
            break;
        }
        if (!wasOpen) book->Close();
        // A sheet with an empty table yields no headings and is reported the same way as a file
        // with no instruction sheet.
        if (headings.empty())
            throw OrvError(kErrInstruction, path + " には[" + kSheetPrefix + "]ｼｰﾄがありません。");
        return true;
    } catch (const std::exception& e) {
        err = e.what();
        return false;
    }
}

// ---- services for the targets ----

void CPlanExcel::ShowMessageOnly(const std::string& message) {
    // Outside a run, run_ is null and the message is not shown.
    if (run_ && run_->wait) run_->wait->ShowMessageOnly(message);
}

void CPlanExcel::HideMessage() {
    if (run_ && run_->wait) run_->wait->HideMessage();
}

void CPlanExcel::MySleepEx(double seconds) {
    // Zero, negative and NaN durations all return at once, because the test is written as
    // !(seconds > 0).
    if (!(seconds > 0)) return;
    // Up to kLongWait seconds is a plain sleep without UI pumping, e.g. 2.5 s gives sleep_ with
    // 2500 ms after Whole.
    if (seconds <= kLongWait) {
        sleep_(static_cast<int32_t>(Whole(seconds * 1000)));
        return;
    }
    // Outside a run there is no wait box, so a long wait is a plain sleep capped at one day.
    if (!run_) {
        sleep_(static_cast<int32_t>(Whole(std::min(seconds, 86400.0) * 1000)));
        return;
    }
    // Inside a run, a long wait shows a countdown the operator can end.
    WaitSeconds(*run_, static_cast<int32_t>(Whole(std::min(seconds, 86400.0))));
}

void CPlanExcel::WaitSeconds(Run& run, int32_t seconds) {
    // Waits under kLongWait poll quietly every 10 ms, keeping the UI alive, until the time is up
    // or a stop is requested.
    if (seconds <= 0) return;
    const int64_t end = tick_() + int64_t(seconds) * 1000;
    if (seconds < kLongWait) {
        while (tick_() < end && !gCancelRequested) {
            Ui().DoEvents();
            sleep_(10);
        }
        return;
    }
    run.wait->ShowWaitTime(seconds);
    int32_t shown = seconds;
    for (;;) {
        Ui().DoEvents();
        const int64_t now = tick_();
        // The wait ends at the deadline, on a stop request, or when the operator presses the box's
        // button (flgReturn).
        if (now >= end || gCancelRequested || run.wait->flgReturn()) break;
        // Whole seconds left, rounded up: 1200 ms left gives (1200+999)/1000 = 2. The box is
        // refreshed only when this number changes.
        const int32_t left = static_cast<int32_t>((end - now + 999) / 1000);
        if (left != shown) {
            shown = left;
            run.wait->RefreshWaitTime(left);
        }
        sleep_(50);
    }
    run.wait->HideMessage();
}

// ---- the run ----

bool CPlanExcel::Measure() {
    // The Run lives only for this call; run_ points at it from after the checks until just before
    // the return.
    auto owned = std::make_unique<Run>();
    Run& run = *owned;
    lastCancelled_ = lastReturnAbandoned_ = false;
    if (!run.frame.Begin(ExcelFilePath(), DataFilePath())) return false;
    PrepareNexus(run.frame);
    run.useExcel = run.frame.UseWorkbook();
    run.useData = run.frame.UseDataFile();
    // Progress counters that callers can read during and after the run.
    rowsDone_ = rowsTotal_ = 0;
    if (!FileExists(SijiFilePath())) {
        errMsg_ = "指示ファイルがみつかりません。 " + SijiFilePath();
        return false;
    }
    // Set here so that targets calling back into this plan during DoCommand (sleep, messages)
    // reach this run's wait box.
    run_ = &run;
    try {
        Setup(run);
        if (!multiSheet_) {
            ProcessSheet(run, 0);
        } else {
            // A stop request ends the run before the next sheet starts.
            for (size_t i = 0; i < run.sheets.size() && !run.frame.StopAsked(); ++i) {
                // The results of sheet i + 1 go to a sheet of their own.
                if (run.useExcel && i > 0)
                    run.frame.Book().NextSheet("測定結果" + std::to_string(i + 1));
                ProcessSheet(run, i);
            }
        }
        run.frame.StopAsked();
    } catch (const std::exception& e) {
        run.frame.Fail(e);
    }
    // FinishOwn runs before the frame's Finish, so failures of the return moves and of closing the
    // instruction workbook count in the run's result.
    FinishOwn(run);
    const bool ok = run.frame.Finish();
    if (!ok) errMsg_ = run.frame.ErrMsg();
    // The operator must know that the stage is not where it started.
    if (!ok && run.pvNotReturned && errMsg_.find("開始位置") == std::string::npos)
        errMsg_ += " 軸は開始位置へ戻っていません。";
    // Kept so callers can tell a stop or an abandoned return after run_ is cleared.
    lastCancelled_ = run.frame.Cancelled();
    lastReturnAbandoned_ = run.frame.ReturnAbandoned();
    run_ = nullptr;
    // Accepted notices hold for one start only.
    ForgetAnswers();
    return ok;
}

void CPlanExcel::Setup(Run& run) {
    run.siji = SijiFilePath();
    for (const auto& m : meters_)
        run.meters.push_back(m.get());
    for (size_t i = 0; i < columns_.size(); ++i) {
        // Every column needs a target; an empty one ends the run before anything moves.
        if (!columns_[i].target)
            throw OrvError(kErrNoObject, ColumnLetters(static_cast<int32_t>(i) + 1) +
                                             " 列の指示対象が設定されていません。");
        run.targets.push_back(columns_[i].target);
    }
    if (run.meters.empty()) throw OrvError(kErrNoObject, "計測器が設定されていません。");
    if (run.targets.empty()) throw OrvError(kErrNoObject, "指示対象の列がありません。");

    // 1. Synchronous start: which columns start together. PV-320 axes start
    // from their boards (their command lists do nothing); the serial
    // controllers' axes through their command lists.
    if (syncDriveStart_) {
        // Targets that are neither PV-320 axes nor stage-controller axes join neither group and
        // are driven one after another in DriveRowSync.
        for (size_t i = 0; i < run.targets.size(); ++i) {
            IAxisExcel& t = *run.targets[i];
            if (CPVU32J* a = Pv320AxisOf(t)) {
                CPVU32* board = a->Controller();
                run.pvGroup.push_back(i);
                if (std::find(run.pvBoards.begin(), run.pvBoards.end(), board) ==
                    run.pvBoards.end()) {
                    run.pvBoards.push_back(board);
                    // Each board is counted once; the group's time limit is the largest
                    // StopTimeOut among the boards.
                    run.limitB = std::max(run.limitB, board->StopTimeOut());
                    // If several boards report unit 0, the last one found is the master.
                    if (board->UnitNo() == 0) run.master = board;
                }
            } else if (IStageController* c = ControllerOf(t)) {
                run.listGroup.push_back(i);
                run.limitA = std::max(run.limitA, c->StopTimeOut());
            }
        }
        if (!run.pvGroup.empty()) {
            if (!run.master)
                throw OrvError(kErrInstruction,
                               "同期して駆動を開始する計測方法には同期駆動開始を指示できるUnit_"
                               "Noが0番のPV-320が必要です。");
            // Both axes of every board leave the synchronous wait before the first row, so each
            // row starts from a known state.
            for (CPVU32* board : run.pvBoards)
                for (int32_t n = 1; n <= 2; ++n)
                    if (!board->Axis(n)->SetSync(false))
                        throw DeviceError("軸 " + board->Axis(n)->Name() +
                                              " の同期駆動開始の待機を解除できません。",
                                          board->Axis(n)->ErrMsg());
        }
    }

    // 2. Meters, speed, start time.
    for (IMeter* m : run.meters)
        run.frame.PrepareMeter(*m);
    // Every target is set to speed level 5; any failure ends the run before it starts.
    for (IAxisExcel* t : run.targets)
        if (!t->SetSpeedLevel(5))
            throw DeviceError("軸 " + t->Name() + " の速度を設定できません。", "");
    run.frame.MarkStart();
    run.startTime = run.frame.StartTime();

    // 3. Result columns: the leftmost columns whose targets give a position.
    bool gap = false;
    // Example: targets [axis, axis, no-result] give two result columns; [no-result, axis] is
    // refused, because WriteResultRow writes the leftmost resultColumns values.
    for (size_t i = 0; i < run.targets.size(); ++i) {
        if (!run.targets[i]->HaveResult()) {
            gap = true;
            continue;
        }
        if (gap)
            throw OrvError(kErrColumnOrder,
                           "位置を返す列 (" + ColumnLetters(static_cast<int32_t>(i) + 1) + " 列 " +
                               run.targets[i]->Name() +
                               ") の左に位置を返さない列があります。軸の列を左に寄せてください。");
        run.labels.push_back(run.targets[i]->Name() + "(" + run.targets[i]->Unit() + ")");
    }
    run.resultColumns = static_cast<int32_t>(run.labels.size());
    for (IMeter* m : run.meters)
        run.dataCount += m->DataCount();
    run.dataNames = MakeDataNames(run.dataCount);

    // 4, 5. The instruction workbook and its sheets.
    if (IsBinaryXls(run.siji))
        throw OrvError(
            kErrInstruction,
            "指示ファイルは旧形式 (.xls) のブックです。.xlsx 形式で保存し直してください。 " +
                run.siji);
    run.app = GetExcelApplication();
    if (!run.app) throw OrvError(kErrNoObject, "表計算エンジンを使えません。");
    // The spreadsheet application is shown while the run works in it.
    run.app->SetVisible(true);
    for (auto& b : run.app->Workbooks().Items())
        run.sijiWasOpen =
            run.sijiWasOpen || xl::UpperAscii(b->FullName()) == xl::UpperAscii(run.siji);
    run.sijiBook = run.app->Workbooks().Open(run.siji);
    for (auto& ws : run.sijiBook->Worksheets().Items())
        if (IsInstructionSheet(ws->Name())) run.sheets.push_back(TableOf(ws));
    if (run.sheets.empty())
        throw OrvError(kErrInstruction,
                       "この指示ファイルには指示シートが一枚もありません。 " + run.siji);
    if (!multiSheet_) run.sheets.resize(1);

    // 6. Rows in all.
    int64_t total = 0;
    // The heading row is not counted and an empty table adds 0; e.g. tables of 11 rows and 1 row
    // give 10 rows.
    for (const auto& s : run.sheets)
        total += std::max(s.rows - 1, 0);
    run.total = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
    rowsTotal_ = run.total;

    // 7. The outputs.
    run.counter = 0;
    if (run.useExcel) {
        ResultBook::Setup b = BookSetup(run.startTime);
        b.instructionFile = run.siji;
        b.labels = run.labels;
        b.dataNames = run.dataNames;
        // In multi-sheet mode the first sheet is numbered 1; Measure opens the following ones
        // before each later sheet.
        b.resultSheet = multiSheet_ ? "測定結果1" : "測定結果";
        b.resultSheetLast = multiSheet_;
        b.maximizeAtEnd = true;
        run.frame.Book().Open(b);
    }
    if (run.useData) {
        ExcelHeader h;
        h.measureDate = run.startTime;
        h.configFileName = gobjSystem ? gobjSystem->CurrentFile() : std::string();
        h.comment = comment_;
        h.resultColumns = run.resultColumns;
        h.instructionFile = run.siji;
        h.dataCount = run.dataCount;
        h.columnLabels = run.labels;
        run.frame.CreateDataFile(DataFilePath());
        run.frame.Check(run.frame.File().WriteExcelHeader(h));
    }

    // 8. The wait box.
    run.frame.OpenWaitBox(run.total);
    run.wait = run.frame.WaitBox();

    // 9. Where every target stands.
    run.results.assign(run.targets.size(), Variant(0.0));
    // Positions are read even when no return is asked; a failed read ends the run here.
    for (IAxisExcel* t : run.targets)
        run.start.push_back(ReadPosition(*t));
    if (returnToStart_) {
        if (syncDriveStart_) {
            run.syncStartKnown = true;  // back together, in FinishOwn
        } else {
            // The frame takes the stage axes back, column by column.
            std::vector<IAxis*> axes;
            for (IAxisExcel* t : run.targets)
                if (IStageController* c = ControllerOf(*t)) axes.push_back(c->Axes(t->Key()));
            run.frame.RememberStart(axes);
        }
    }
}

void CPlanExcel::ProcessSheet(Run& run, size_t sheet) {
    const SheetTable& s = run.sheets.at(sheet);
    run.sheetName = s.ws->Name();
    const int32_t n = static_cast<int32_t>(run.targets.size());
    for (int32_t row = 2; row <= s.rows; ++row) {
        Ui().DoEvents();
        // A stop leaves the current row uncounted and unwritten.
        if (gCancelRequested) return;
        // Every cell was looked at before the start (CheckStart): a text or
        // an error value in an axis cell is nothing for that axis.
        std::vector<Variant> cells;
        for (int32_t c = 1; c <= n + 1; ++c) {
            const xl::CellRec* rec = s.ws->Store().Find(row, c);
            Variant v = s.ws->GetValue(row, c);
            const bool axis = c <= n && run.targets[static_cast<size_t>(c - 1)]->HaveResult();
            // An axis cell that cannot be carried out is replaced by an empty value, the same as
            // an empty cell. This matches the notice accepted at the start.
            if (axis && !AxisCellCarriesOut(rec, v)) {
                v = Empty{};
            } else if (rec && rec->kind == xl::CellKind::Error) {
                throw OrvError(kErrInstruction, CellPlace(run.sheetName, row, c) +
                                                    "が数式のエラー (" + CellText(v) + ") です。");
            }
            cells.push_back(std::move(v));
        }
        // Cleared per row, so a target that is not driven in this row leaves an empty field
        // instead of the previous row's value.
        run.results.assign(run.targets.size(), Variant(Empty{}));
        if (syncDriveStart_) {
            DriveRowSync(run, cells);
        } else {
            for (size_t i = 0; i < run.targets.size(); ++i) {
                run.results[i] = run.targets[i]->DoCommand(cells[i], this);
                if (gCancelRequested) return;
            }
        }
        if (gCancelRequested) return;
        // The last cell is the row-command column n+1; a true result asks for one reading of the
        // meters.
        const bool reading = RowCommands(run, CellText(cells.back()));
        if (gCancelRequested) return;
        // A row whose commands took their own readings (MW) or held an unknown command writes no
        // single reading.
        if (reading) WriteResultRow(run, ReadMeters(run));
        if (gCancelRequested) return;
        // Rows are counted whether or not a reading was written.
        ++run.counter;
        rowsDone_ = run.counter;
        run.frame.PointDone(std::to_string(run.counter) + " / " + std::to_string(run.total) +
                            " 指示行");
    }
}

void CPlanExcel::DriveRowSync(Run& run, const std::vector<Variant>& cells) {
    // Both groups take their commands by target index from the row's cells.
    auto cell = [&](size_t i) { return cells[i]; };
    // 1. The PV-320 group.
    if (!StartPv320Group(run, cell, true)) return;
    // 2. The command-list group.
    if (!RunCommandList(run, cell, true)) return;
    // 3. The rest, one after another.
    auto in = [](const std::vector<size_t>& group, size_t i) {
        return std::find(group.begin(), group.end(), i) != group.end();
    };
    for (size_t i = 0; i < run.targets.size(); ++i) {
        if (in(run.listGroup, i) || in(run.pvGroup, i)) continue;
        run.results[i] = run.targets[i]->DoCommand(cell(i), this);
        if (gCancelRequested) return;
    }
}

// Arms each group axis with its command, releases them together from the master board, and waits
// until every board stands. When takeResults is set, each axis position is stored in its result
// slot. Every fault goes to AbortPv320Group, which throws, so no later step runs after one.
bool CPlanExcel::StartPv320Group(Run& run, const std::function<Variant(size_t)>& command,
                                 bool takeResults) {
    if (run.pvGroup.empty()) return true;
    std::vector<CPVU32J*> axes;
    for (size_t i : run.pvGroup)
        axes.push_back(Pv320AxisOf(*run.targets[i]));
    auto name = [](CPVU32J* a) { return "軸 " + a->Name() + " (" + a->AxisID() + ")"; };

    // Armed: the board with unit 0 holds the start, every axis waits for it.
    if (!run.master->SetSync(true))
        AbortPv320Group(run, "PV-320 (USB_ID: 0) を同期駆動開始の待機にできません。",
                        run.master->ErrMsg());
    for (CPVU32J* a : axes)
        if (!a->SetSync(true))
            AbortPv320Group(run, name(a) + " を同期駆動開始の待機にできません。", a->ErrMsg());
    std::vector<Variant> armed(axes.size());
    for (size_t k = 0; k < axes.size(); ++k) {
        const size_t i = run.pvGroup[k];
        // With the synchronous wait set, DoCommand only arms the axis; nothing moves until the
        // master is released.
        armed[k] = run.targets[i]->DoCommand(command(i), this);
        // One that cannot start must not let the others go without it.
        if (axes[k]->ArmFailed())
            AbortPv320Group(run, name(axes[k]) + " の駆動を開始できません。", axes[k]->ErrMsg());
    }
    // Released together.
    if (!run.master->SetSync(false))
        AbortPv320Group(run, "PV-320 (USB_ID: 0) から同期駆動を開始できません。",
                        run.master->ErrMsg());

    // Until every board stands. A board that no longer answers cannot say
    // where its axes are; one that is still driving at the limit is stopped:
    // both end the run rather than measure at no known place. A stop of the
    // operator brings the axes to a stand and measures nothing.
    const int64_t end = tick_() + int64_t(std::max(run.limitB, 1)) * 1000;
    bool stopped = false;
    for (;;) {
        bool busy = false;
        for (CPVU32* board : run.pvBoards) {
            // IsBusy is called for every board on each pass, not just until the first busy one.
            busy = board->IsBusy() || busy;
            for (int32_t n = 1; n <= 2; ++n)
                if (board->Axis(n)->BusyQueryFailed())
                    AbortPv320Group(run, name(board->Axis(n)) + " の駆動状態を読めません。",
                                    board->Axis(n)->ErrMsg());
        }
        if (!busy) break;
        Ui().DoEvents();
        // A stop sends one ordinary stop to every board and keeps polling, so the axes still come
        // to a stand before returning.
        if (gCancelRequested && !stopped) {
            for (CPVU32* board : run.pvBoards)
                board->DriveStop(false);
            stopped = true;
        }
        if (tick_() >= end)
            AbortPv320Group(run,
                            "PV-320 の同期駆動が " + std::to_string(run.limitB) +
                                " 秒以内に終わりませんでした。",
                            "");
        sleep_(10);
    }
    // The synchronous wait is cleared on every axis after the stand, also after a stop.
    for (CPVU32J* a : axes)
        if (!a->SetSync(false))
            AbortPv320Group(run, name(a) + " の同期駆動開始の待機を解除できません。", a->ErrMsg());
    if (stopped) return false;

    // An "H" only searched the limit: now the whole home return, then the
    // plan's speed again (the search left the home-return speed in force).
    for (size_t k = 0; k < axes.size(); ++k) {
        // Only an axis whose DoCommand returned exactly the text H gets the full home return.
        if (armed[k] != Variant(std::string("H"))) continue;
        if (!axes[k]->ReturnH())
            AbortPv320Group(run, name(axes[k]) + " の原点復帰が完了しませんでした。",
                            axes[k]->ErrMsg());
        if (!axes[k]->SetSpeedLevel(5))
            AbortPv320Group(run, name(axes[k]) + " の速度を設定できません。", axes[k]->ErrMsg());
    }
    if (takeResults) {
        for (size_t k = 0; k < axes.size(); ++k) {
            int32_t counter = 0;
            if (!axes[k]->ReadAddressCounter(counter))
                AbortPv320Group(run, name(axes[k]) + " の現在位置を読めません。",
                                axes[k]->ErrMsg());
            // The address counter is in pulses; StepPerPulse turns it into the units the results
            // use.
            run.results[run.pvGroup[k]] = counter * axes[k]->StepPerPulse();
        }
    }
    return true;
}

// Stops every board, takes every axis and the master out of the synchronous mode, ignoring their
// results, and then always throws with the given text and device message.
void CPlanExcel::AbortPv320Group(Run& run, const std::string& what, const std::string& why) {
    // Stopped first: leaving the synchronous mode would start what is armed.
    for (CPVU32* board : run.pvBoards)
        board->DriveStop(true);
    for (size_t i : run.pvGroup)
        Pv320AxisOf(*run.targets[i])->SetSync(false);
    run.master->SetSync(false);
    throw DeviceError(what, why);
}

// First tries a synchronous return of the PV-320 group; if that throws, each axis is moved back
// alone.
void CPlanExcel::ReturnPv320Group(Run& run) {
    if (run.pvGroup.empty()) return;
    try {
        // The start positions are pulses; the armed instruction takes units.
        auto start = [&](size_t i) {
            // Example: a start of 200 pulses with a StepPerPulse of 0.005 arms a target of 1.0
            // unit.
            return Variant(run.start[i] * Pv320AxisOf(*run.targets[i])->StepPerPulse());
        };
        if (!StartPv320Group(run, start, false))
            run.frame.Fail(ErrTag(kCls, "Measure", kErrDevice,
                                  "同期駆動で開始位置へ戻る途中で中止しました。"));
        // A stop during the synchronous return is recorded as a failure, but the axes are not then
        // moved back one by one.
        return;
    } catch (const std::exception& e) {
        run.frame.Fail(e);
    }
    // Together they could not go back: every axis that still answers goes
    // back on its own.
    for (size_t i : run.pvGroup) {
        CPVU32J* a = Pv320AxisOf(*run.targets[i]);
        // MoveA is given the start in pulses; every axis that fails marks the run so Measure adds
        // the not-returned note.
        if (a->MoveA(run.start[i])) continue;
        run.pvNotReturned = true;
        run.frame.Fail(ErrTag(
            kCls, "Measure",
            DeviceError("軸 " + a->Name() + " を開始位置へ戻せませんでした。", a->ErrMsg())));
    }
}

// Loads one command per group axis, parses them, starts them all, and polls until each reports
// finished. Returns false on a stop and throws when the time limit runs out.
bool CPlanExcel::RunCommandList(Run& run, const std::function<Variant(size_t)>& command,
                                bool takeResults) {
    if (run.listGroup.empty()) return true;
    std::vector<IAxisExcel*> group;
    for (size_t i : run.listGroup)
        group.push_back(run.targets[i]);
    for (IAxisExcel* t : group)
        t->CommandClear();
    for (size_t k = 0; k < group.size(); ++k)
        group[k]->CommandAdd(command(run.listGroup[k]));
    for (IAxisExcel* t : group)
        t->CommandPerse();
    Ui().DoEvents();
    // A stop after parsing leaves the lists unstarted.
    if (gCancelRequested) return false;
    for (IAxisExcel* t : group)
        t->CommandRun();
    std::vector<bool> done(group.size(), false);
    // As for the PV-320 group, the limit is at least one second.
    const int64_t end = tick_() + int64_t(std::max(run.limitA, 1)) * 1000;
    for (;;) {
        bool all = true;
        for (size_t k = 0; k < group.size(); ++k) {
            // A finished axis is not asked again, so an axis only needs to report finished once.
            if (!done[k]) done[k] = group[k]->CommandIsFinshed();
            all = all && done[k];
        }
        if (all) break;
        Ui().DoEvents();
        // On a stop the controllers get an ordinary stop and the method returns without waiting
        // for the axes to stand.
        if (gCancelRequested) {
            for (IAxisExcel* t : group)
                if (auto* c = ControllerOf(*t)) c->DriveStop(false);
            return false;
        }
        if (tick_() >= end) {
            // Measuring while the stage still moves would give readings at no
            // known place: the run stops here.
            for (IAxisExcel* t : group)
                if (auto* c = ControllerOf(*t)) c->DriveStop(true);
            throw OrvError(kErrDevice, "同期駆動が " + std::to_string(run.limitA) +
                                           " 秒以内に終わりませんでした。");
        }
        sleep_(10);
    }
    // Positions are read only after every axis has finished.
    if (takeResults)
        for (size_t i : run.listGroup)
            run.results[i] = run.targets[i]->GetPositionByUnit();
    return true;
}

// Runs the comma-separated commands of the row-command cell in order, upper-cased but not trimmed.
// It returns whether the row still wants one reading; an empty cell gives true, and empty pieces
// are ignored.
bool CPlanExcel::RowCommands(Run& run, const std::string& cell) {
    if (cell.empty()) return true;
    bool reading = true;
    size_t pos = 0;
    for (;;) {
        const size_t comma = cell.find(',', pos);
        const std::string cmd =
            Upper(cell.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? std::string::npos : comma + 1;
        if (gCancelRequested) return false;
        // MSG is tested before MW, since both start with M; a shorter MSG piece does nothing.
        if (cmd.rfind("MSG", 0) == 0) {
            if (cmd.size() >= 8) {
                // Shows the characters from index 5 up to two before the end, e.g. a 10-character
                // command shows 3 characters.
                run.wait->ShowMessage(cmd.substr(5, cmd.size() - 7));
                // Waits in 500 ms steps until the operator presses OK or a stop is requested.
                while (!run.wait->flgReturn() && !gCancelRequested) {
                    Ui().DoEvents();
                    if (!run.wait->flgReturn() && !gCancelRequested) sleep_(500);
                }
                run.wait->HideMessage();
            }
        } else if (cmd.rfind("MW", 0) == 0) {
            // An MW piece always suppresses the row's single reading, even when its text cannot be
            // parsed.
            reading = false;
            const std::string rest = cmd.substr(2);
            const size_t slash = rest.find('/');
            double total = 0, interval = 0;
            if (slash != std::string::npos && ParseNumber(Trim(rest.substr(0, slash)), total) &&
                ParseNumber(Trim(rest.substr(slash + 1)), interval)) {
                // Both values are in milliseconds. Example: MW10/0.5 gives t = 10000 and i = 500,
                // so k = 20 readings at 500, 1000, ..., 10000 ms after the start, with at least
                // one reading and at most 1e9.
                const double t = Whole(total * 1000), i = Whole(interval * 1000);
                if (i > 0 && std::isfinite(t)) {
                    const int64_t k =
                        std::max<int64_t>(1, static_cast<int64_t>(std::min(Whole(t / i), 1e9)));
                    run.wait->ShowMessageOnly("　★★★時系列測定中★★★\r\n\r\n　測定時間：" +
                                              Trim(rest.substr(0, slash)) + " 秒\r\n　測定間隔：" +
                                              Trim(rest.substr(slash + 1)) + " 秒");
                    const int64_t begin = tick_();
                    for (int64_t n = 1; n <= k && !gCancelRequested; ++n) {
                        // Due times count from a fixed beginning, so a slow reading does not shift
                        // the later ones.
                        const int64_t due = begin + n * static_cast<int64_t>(i);
                        while (tick_() < due && !gCancelRequested) {
                            Ui().DoEvents();
                            const int64_t left = due - tick_();
                            if (left > 0) sleep_(static_cast<int32_t>(std::min<int64_t>(left, 10)));
                        }
                        if (gCancelRequested) break;
                        WriteResultRow(run, ReadMeters(run));
                    }
                    run.wait->HideMessage();
                }
            }
        } else if (cmd.rfind("W", 0) == 0) {
            // W takes seconds; a text that does not parse waits nothing.
            double seconds = 0;
            const std::string rest = cmd.substr(1);
            if (!Trim(rest).empty() && ParseNumber(rest, seconds) && std::isfinite(seconds))
                WaitSeconds(run, static_cast<int32_t>(std::clamp(Whole(seconds), -1.0, 86400.0)));
        } else if (!cmd.empty()) {
            // Any other non-empty command suppresses the row's single reading.
            reading = false;
        }
        if (pos == std::string::npos) break;
    }
    return reading;
}

// Joins each meter's reading with commas in meter order; a stop returns the part read so far,
// which WriteResultRow then drops.
std::string CPlanExcel::ReadMeters(Run& run) {
    std::string reading;
    for (size_t k = 0; k < run.meters.size(); ++k) {
        IMeter& m = *run.meters[k];
        const std::string one = run.frame.Read(m);
        Ui().DoEvents();
        if (gCancelRequested) return reading;
        if (k > 0) reading += ",";
        reading += one;
    }
    return reading;
}

void CPlanExcel::WriteResultRow(Run& run, const std::string& reading) {
    // Nothing is written once a stop is requested, so a partial reading never reaches the outputs.
    if (gCancelRequested) return;
    // The result columns are the leftmost (Setup checks it).
    if (run.frame.Book().IsOpen())
        run.frame.Book().WritePoint(
            std::vector<Variant>(run.results.begin(), run.results.begin() + run.resultColumns),
            reading);
    // The data file gets every target's value, not only the result columns, followed by the
    // reading.
    if (run.frame.File().IsOpen())
        run.frame.Check(run.frame.File().WriteLine(FormatCsvFields(run.results) + reading));
    if (OnPoint) {
        // Non-numeric results, such as empty ones, reach OnPoint as NaN, e.g. results [1.5, empty]
        // give {1.5, NaN}.
        std::vector<double> at(static_cast<size_t>(run.resultColumns),
                               std::numeric_limits<double>::quiet_NaN());
        for (size_t i = 0; i < at.size(); ++i) {
            double v = 0;
            if (NumberOf(run.results[i], v)) at[i] = v;
        }
        OnPoint(at.data(), run.resultColumns, reading);
    }
}

void CPlanExcel::FinishOwn(Run& run) {
    // Synchronised axes go back together, the PV-320 ones from their boards
    // and the others through the command lists, also after a stop (which
    // must not cut the return short).
    if (run.syncStartKnown) {
        // The stop flag is cleared during the return so the return loops do not end early, and it
        // is restored afterwards so the run still ends as stopped.
        const bool stopFlag = gCancelRequested.exchange(false);
        if (run.wait) run.wait->SetReturning();
        ReturnPv320Group(run);
        try {
            // The command-list axes go back to their start values given in pulses; a stop during
            // this is recorded as a failure.
            if (!RunCommandList(
                    run, [&](size_t i) { return Variant(double(run.start[i])); }, false))
                run.frame.Fail(ErrTag(kCls, "Measure", kErrDevice,
                                      "同期駆動で開始位置へ戻る途中で中止しました。"));
        } catch (const std::exception& e) {
            run.frame.Fail(e);
        }
        if (stopFlag) gCancelRequested = true;
    }
    // The result workbook's times and window are the frame's (Finish).
    try {
        // The instruction workbook is closed only when this run opened it; a failure to close
        // counts as a run failure.
        if (run.sijiBook && !run.sijiWasOpen && run.sijiBook->IsOpen()) run.sijiBook->Close();
    } catch (const std::exception& e) {
        run.frame.Fail(e);
    }
}

}  // namespace orv
