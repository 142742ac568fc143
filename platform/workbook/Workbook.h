#pragma once
// Our own spreadsheet engine: the application, workbook, worksheet, range and
// chart objects the programs drive, stored as .xlsx files. The call sites keep
// the shape of the spreadsheet object model they were written against:
//
//   auto app = xl::Application::Attach();
//   auto wb = app->Workbooks().Add();
//   auto ws = wb->Worksheets().Add();
//   ws->SetName("測定標題");
//   ws->Range("A1").SetValue(std::string("測定日"));
//   ws->Cells(2, 3).SetValue(1.5);
//   ws->Columns("A:B").AutoFit();
//
// As in that object model, a failing call throws (OrvError, numbers in
// XlConstants.h); callers catch at their operation's boundary. Everything runs
// on the one user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CellRef.h"
#include "CellStore.h"
#include "Error.h"
#include "Styles.h"
#include "Variant.h"
#include "XlConstants.h"

namespace orv::xl {

class Application;
class Workbook;
class Sheet;
class Worksheet;
class Chart;

// ---------------------------------------------------------------------------
// Range: one or more rectangular areas of one worksheet.

class Interior;
class BorderRef;

class Range {
  public:
    Range() = default;
    Range(std::shared_ptr<Worksheet> sheet, Area area);
    Range(std::shared_ptr<Worksheet> sheet, std::vector<Area> areas);

    bool IsNothing() const { return !sheet_; }
    Worksheet& Parent() const;
    std::shared_ptr<Worksheet> SheetPtr() const { return sheet_; }
    const std::vector<Area>& Areas() const { return areas_; }
    const Area& First() const { return areas_.front(); }

    int32_t Row() const { return First().r1; }
    int32_t Column() const { return First().c1; }
    int32_t RowsCount() const { return First().Rows(); }
    int32_t ColumnsCount() const { return First().Columns(); }
    int64_t Count() const;
    // "$A$1:$B$3" (areas joined by ",").
    std::string Address() const;

    // Cell (row, column) counted from the range's top-left corner (1-based).
    Range Cells(int32_t row, int32_t column) const;
    Range Offset(int32_t rows, int32_t columns) const;
    Range Resize(int32_t rows, int32_t columns) const;
    // The block of filled cells around the first cell, bounded by empty rows
    // and columns.
    Range CurrentRegion() const;
    // The edge of the filled block in a direction (xlDown, xlUp, xlToLeft,
    // xlToRight), as the keyboard's Ctrl+arrow moves.
    Range End(int32_t direction) const;
    // The last filled cell of the unbroken block going down from the first
    // cell (the first cell itself when the cell below is empty).
    Range EndOfFilledColumn() const;
    Range EntireColumn() const;
    Range EntireRow() const;

    // Value of the first cell: Empty, double, string, bool, DateTime or
    // TimeOfDay (numbers under a date or time format).
    Variant Value() const;
    // Sets every cell of the range. An empty text empties the cell. A date or
    // time given to a cell without a number format also sets one.
    void SetValue(const Variant& v);
    // The text the first cell shows under its number format.
    std::string Text() const;
    bool HasFormula() const;
    void ClearContents();

    // Formats (read from the first cell, written to every cell).
    std::string NumberFormat() const;
    void SetNumberFormat(const std::string& code);
    int32_t HorizontalAlignment() const;
    void SetHorizontalAlignment(int32_t v);
    int32_t VerticalAlignment() const;
    void SetVerticalAlignment(int32_t v);
    bool WrapText() const;
    void SetWrapText(bool v);
    int32_t Orientation() const;
    void SetOrientation(int32_t v);
    bool AddIndent() const;
    void SetAddIndent(bool v);
    int32_t IndentLevel() const;
    void SetIndentLevel(int32_t v);
    xl::Interior Interior() const;
    BorderRef Borders(int32_t index) const;
    CellFormat Format() const;

    // Fits the width of the range's columns to the texts they show.
    void AutoFit();
    double ColumnWidth() const;
    void SetColumnWidth(double width);

    // Makes the first cell the active cell (activating its sheet and workbook).
    void Activate();
    void Select() { Activate(); }

    // Fills `destination` (which starts with this range) from the cells of
    // this range: a linear series when they are numbers and type is
    // xlFillDefault or xlFillSeries, copies otherwise.
    void AutoFill(const Range& destination, int32_t type = xlFillDefault);
    // The range's displayed texts as the clipboard carries them: cells joined
    // by TAB, every row ended by CR LF. Whole columns or rows are cut to the
    // filled part of the sheet.
    std::string CopyText() const;

  private:
    friend class xl::Interior;
    friend class BorderRef;
    Worksheet& Ws() const;
    void ForEachCell(const std::function<void(int32_t r, int32_t c)>& fn) const;
    void EditFormats(const std::function<void(CellFormat&)>& edit) const;

    std::shared_ptr<Worksheet> sheet_;
    std::vector<Area> areas_;
};

// The union of two ranges of the same sheet.
Range Union(const Range& a, const Range& b);

class Interior {
  public:
    explicit Interior(Range r) : r_(std::move(r)) {}
    int32_t ColorIndex() const;
    void SetColorIndex(int32_t v);
    int32_t Pattern() const;
    void SetPattern(int32_t v);
    int32_t PatternColorIndex() const;
    void SetPatternColorIndex(int32_t v);

  private:
    Range r_;
};

class BorderRef {
  public:
    BorderRef(Range r, int32_t index) : r_(std::move(r)), index_(index) {}
    int32_t Weight() const;
    void SetWeight(int32_t v);
    int32_t ColorIndex() const;
    void SetColorIndex(int32_t v);
    int32_t LineStyle() const;
    void SetLineStyle(int32_t v);

  private:
    // The cell sides the index stands for, as (row, column, side) triples.
    void Apply(const std::function<void(BorderSide&)>& edit) const;
    BorderSide Probe() const;
    Range r_;
    int32_t index_;
};

// ---------------------------------------------------------------------------
// Sheets

class Sheet : public std::enable_shared_from_this<Sheet> {
  public:
    virtual ~Sheet() = default;
    virtual int32_t Type() const = 0;  // xlWorksheet or xlChart

    const std::string& Name() const { return name_; }
    // Names are 1..31 characters without : \ / ? * [ ], unique in the
    // workbook regardless of letter case.
    void SetName(const std::string& name);
    Workbook& Parent() const;
    bool IsAttached() const { return book_ != nullptr; }
    // 1-based position in the tab order.
    int32_t Index() const;
    void Activate();
    void Move(Sheet* before, Sheet* after);
    void MoveAfter(Sheet& after) { Move(nullptr, &after); }
    void MoveBefore(Sheet& before) { Move(&before, nullptr); }
    void Delete();
    // Attributes of its entry in the workbook file besides name and id (its
    // visibility), as read.
    std::string keptSheetAttrs;

  protected:
    friend class Workbook;
    template <class T>
    friend class SheetList;
    void Touched() const;  // marks the workbook changed
    Workbook* book_ = nullptr;
    std::string name_;
};

struct ColumnInfo {
    double width = 0;  // in characters; 0 = the default width
    bool customWidth = false;
    bool hidden = false;
    uint32_t style = 0;
};

// A package relationship as read: its id, type and target (resolved to a
// part name unless external; `rawTarget` as written).
struct KeptRel {
    std::string id, type, target, rawTarget;
    bool external = false;
};

// What a worksheet's file held that the engine does not model, written back
// as it was read.
struct KeptSheetXml {
    std::string part;       // the part it was read from
    std::string rootAttrs;  // attributes of <worksheet> (namespace declarations)
    // Elements under <worksheet>, raw, with their place in the element order
    // the format prescribes.
    std::vector<std::pair<int32_t, std::string>> elements;
    std::string sheetViews;  // raw <sheetViews>, or empty
    std::vector<KeptRel> rels;
    // Row attributes besides the number (heights, hidden, outline), as
    // written; rows share identical texts.
    std::vector<std::string> rowAttrTexts;
    std::vector<std::pair<int32_t, uint32_t>> rowAttrs;  // row -> text, by row
    const std::string* RowAttrs(int32_t row) const;
};

struct Formula {
    std::string text;           // without "="
    std::string type, ref, si;  // shared and array formulas as stored
    std::string cm;             // the cell's metadata index (a dynamic array's marker)
};

class Worksheet : public Sheet {
  public:
    int32_t Type() const override { return xlWorksheet; }

    xl::Range Cells(int32_t row, int32_t column);
    xl::Range Cells();  // every cell
    xl::Range Range(const std::string& ref);
    xl::Range Range(const xl::Range& corner1, const xl::Range& corner2);
    xl::Range Range(const std::string& corner1, const std::string& corner2) {
        return Range(Range(corner1), Range(corner2));
    }
    xl::Range Columns(const std::string& letters);  // "A" or "A:B"
    xl::Range Columns(int32_t column);
    xl::Range Rows(int32_t row);
    xl::Range UsedRange();
    // Pastes clipboard text at a cell: TAB moves one column on, a line break
    // (CR LF or LF) one row down to the starting column. Numbers become
    // numbers; everything else stays text.
    void PasteText(const xl::Range& at, const std::string& text);

    // Direct cell access (the display window, the file writer, tests).
    Variant GetValue(int32_t row, int32_t column) const;
    std::string GetText(int32_t row, int32_t column) const;
    const CellFormat& GetFormat(int32_t row, int32_t column) const;
    const Formula* GetFormula(int32_t row, int32_t column) const;
    void SetCell(int32_t row, int32_t column, const Variant& v);

    // The active cell of this sheet (A1 at first).
    int32_t ActiveRow() const { return activeRow_; }
    int32_t ActiveColumn() const { return activeCol_; }
    void SetActiveCell(int32_t row, int32_t column);

    double ColumnWidthOf(int32_t column) const;
    void SetColumnWidthOf(int32_t column, double width);

    const CellStore& Store() const { return store_; }
    CellStore& Store() { return store_; }
    const std::vector<std::pair<int32_t, ColumnInfo>>& ColumnInfos() const { return cols_; }
    ColumnInfo& ColumnAt(int32_t column);  // created on demand
    uint32_t ColumnStyle(int32_t column) const;
    std::unordered_map<uint64_t, Formula>& Formulas() { return formulas_; }
    const std::unordered_map<uint64_t, Formula>& Formulas() const { return formulas_; }
    static uint64_t CellKey(int32_t r, int32_t c) {
        return (uint64_t(uint32_t(r)) << 16) | uint32_t(c);
    }

    // Internal: store one value without notifying (bulk writers).
    void PutValue(int32_t row, int32_t column, const Variant& v);
    void NotifyCells(const Area& a) const;

    // What the file it came from held beyond the model (nullptr for a new sheet).
    const KeptSheetXml* Kept() const { return kept_.get(); }
    KeptSheetXml& KeepXml();

  private:
    friend class Workbook;
    // Removes the formula of a cell, first giving the cells of a filled-down
    // formula it heads their own formulas.
    void DropFormula(int32_t row, int32_t column);
    std::unique_ptr<KeptSheetXml> kept_;
    CellStore store_;
    std::vector<std::pair<int32_t, ColumnInfo>> cols_;  // sorted by column
    std::unordered_map<uint64_t, Formula> formulas_;
    int32_t activeRow_ = 1, activeCol_ = 1;
};

// A reference from a chart to cells: a sheet (by object, its name as read)
// and an area.
struct CellSource {
    std::weak_ptr<Worksheet> sheet;
    std::string sheetName;
    Area area;
    bool set = false;
    // "'Sheet'!$A$1:$A$9"
    std::string Formula() const;
};

struct ChartSeries {
    CellSource name, categories, values;
};

class Axis {
  public:
    explicit Axis(Chart* chart, int32_t type) : chart_(chart), type_(type) {}
    int32_t AxisType() const { return type_; }

    bool HasTitle() const { return hasTitle_; }
    void SetHasTitle(bool v) { hasTitle_ = v; }
    const std::string& TitleText() const { return title_; }
    void SetTitleText(const std::string& t) {
        title_ = t;
        hasTitle_ = true;
    }

    // Scale of the value axis: the fixed value when set, else the value the
    // chart chooses from its data.
    double MinimumScale() const;
    void SetMinimumScale(double v);
    bool MinimumScaleIsAuto() const { return !minFixed_; }
    void SetMinimumScaleIsAuto(bool v) { minFixed_ = !v; }
    double MaximumScale() const;
    void SetMaximumScale(double v);
    bool MaximumScaleIsAuto() const { return !maxFixed_; }
    void SetMaximumScaleIsAuto(bool v) { maxFixed_ = !v; }

    // Where the other axis crosses this one: xlAxisCrossesAutomatic,
    // xlMinimum, xlMaximum or xlAxisCrossesCustom (at CrossesAt).
    int32_t Crosses() const { return crosses_; }
    void SetCrosses(int32_t v);
    double CrossesAt() const { return crossesAt_; }
    void SetCrossesAt(double v) {
        crossesAt_ = v;
        crosses_ = xlAxisCrossesCustom;
    }

  private:
    friend class Chart;
    Chart* chart_;
    int32_t type_;
    bool hasTitle_ = false;
    std::string title_;
    bool minFixed_ = false, maxFixed_ = false;
    double min_ = 0, max_ = 0;
    int32_t crosses_ = xlAxisCrossesAutomatic;
    double crossesAt_ = 0;
};

class Chart : public Sheet {
  public:
    Chart();
    int32_t Type() const override { return xlChart; }

    // Builds the chart from a source range: gallery xlLine or xl3DSurface,
    // series by columns (xlColumns) or rows, the first categoryLabels
    // columns/rows as category labels, the first seriesLabels rows/columns
    // as series names.
    void ChartWizard(const xl::Range& source, int32_t gallery, int32_t format, int32_t plotBy,
                     int32_t categoryLabels, int32_t seriesLabels, bool hasLegend,
                     const std::string& title, const std::string& categoryTitle,
                     const std::string& valueTitle, const std::string& extraTitle);

    int32_t Gallery() const { return gallery_; }  // 0 until a chart is made
    int32_t Format() const { return format_; }
    void SetGallery(int32_t g, int32_t format);
    Axis& Axes(int32_t type);  // xlCategory, xlValue, xlSeriesAxis
    const Axis& Axes(int32_t type) const;

    bool HasLegend() const { return hasLegend_; }
    void SetHasLegend(bool v) { hasLegend_ = v; }
    bool HasTitle() const { return hasTitle_; }
    void SetHasTitle(bool v) { hasTitle_ = v; }
    const std::string& TitleText() const { return title_; }
    void SetTitleText(const std::string& t) {
        title_ = t;
        hasTitle_ = !t.empty();
    }

    // 3-D shape: depth 20..2000 and height 5..500 percent of the width.
    int32_t DepthPercent() const { return depthPercent_; }
    void SetDepthPercent(int32_t v);
    int32_t HeightPercent() const { return heightPercent_; }
    void SetHeightPercent(int32_t v);

    std::vector<ChartSeries>& Series() { return series_; }
    const std::vector<ChartSeries>& Series() const { return series_; }
    // Smallest and largest value of all series; false when there is none.
    bool ValueBounds(double& lo, double& hi) const;
    // The automatic value-axis scale for the data.
    void AutoScale(double& lo, double& hi) const;

    // A chart of a kind the engine does not draw (a bar or pie chart of
    // another program), read from a file: its part and that part's
    // relationships as read, written back byte for byte. Making a chart here
    // (SetGallery) replaces it.
    std::string keptXml, keptRelsXml;

  private:
    int32_t gallery_ = 0, format_ = 0;
    bool hasLegend_ = true, hasTitle_ = false;
    std::string title_;
    Axis cat_, val_, ser_;
    int32_t depthPercent_ = 100, heightPercent_ = 100;
    std::vector<ChartSeries> series_;
};

// ---------------------------------------------------------------------------
// Workbook

template <class T>
class SheetList {
  public:
    explicit SheetList(Workbook* wb) : wb_(wb) {}
    // New sheet before `before`, or after `after`, or before the active sheet;
    // it becomes the active sheet.
    std::shared_ptr<T> Add(Sheet* before = nullptr, Sheet* after = nullptr);
    int32_t Count() const;
    // 1-based position among these sheets; throws when there is none.
    std::shared_ptr<T> operator()(int32_t index) const;
    // By name (exact); throws when there is none.
    std::shared_ptr<T> operator()(const std::string& name) const;
    std::vector<std::shared_ptr<T>> Items() const;

  private:
    Workbook* wb_;
};

// A workbook's window (Windows(1), ActiveWindow): its window state.
class BookWindow {
  public:
    explicit BookWindow(std::shared_ptr<Workbook> wb) : wb_(std::move(wb)) {}
    int32_t WindowState() const;
    void SetWindowState(int32_t v);
    const std::shared_ptr<Workbook>& Parent() const { return wb_; }

  private:
    std::shared_ptr<Workbook> wb_;
};

// What a workbook's package held beyond the model: parts, relationships,
// content types, workbook and style elements, written back as they were read.
struct KeptPackage {
    struct Part {
        std::string name, contentType, data;
    };
    std::vector<Part> parts;
    std::vector<std::pair<std::string, std::string>> defaults;  // extension -> content type
    std::vector<KeptRel> packageRels;                           // besides the main part
    std::vector<KeptRel> bookRels;  // besides sheets, styles and shared strings
    std::string bookPart;           // the main part's name as read
    std::string bookContentType;    // the main part's, when not the plain one
    std::string bookRootAttrs;      // namespace declarations of <workbook>
    std::vector<std::pair<int32_t, std::string>> bookElements;  // by place, raw
    // <workbookPr> as read, but its date system: dates counted from 1904
    // are held as from 1900 (date1904 then writes them back as read).
    std::string workbookPrAttrs;
    bool date1904 = false;
    // Shared strings with formatted runs or phonetic guides, as read (the
    // pool holds their plain text): pool index -> <si>.
    std::unordered_map<uint32_t, std::string> richStrings;
    // Defined names; one local to a sheet follows that sheet.
    struct Name {
        std::string xml;
        bool local = false;
        std::weak_ptr<Sheet> sheet;
    };
    std::vector<Name> names;
    std::string stylesRootAttrs;
    std::vector<std::pair<int32_t, std::string>> styleElements;  // dxfs, colors, ...
    uint64_t bytes = 0;
    bool Empty() const {
        return parts.empty() && packageRels.empty() && bookRels.empty() && bookElements.empty() &&
               names.empty() && styleElements.empty() && richStrings.empty();
    }
};

class Workbook : public std::enable_shared_from_this<Workbook> {
  public:
    ~Workbook();

    const std::string& Name() const { return name_; }
    // Absolute path once saved or opened; the name alone for a new workbook.
    const std::string& FullName() const { return fullName_; }
    std::string Path() const;
    Application& App() const;
    bool IsOpen() const { return open_; }

    SheetList<Worksheet> Worksheets() { return SheetList<Worksheet>(this); }
    std::shared_ptr<Worksheet> Worksheets(const std::string& name) { return Worksheets()(name); }
    std::shared_ptr<Worksheet> Worksheets(int32_t index) { return Worksheets()(index); }
    SheetList<Chart> Charts() { return SheetList<Chart>(this); }
    SheetList<Sheet> Sheets() { return SheetList<Sheet>(this); }
    // nullptr when there is no worksheet of that name (exact comparison).
    std::shared_ptr<Worksheet> FindWorksheet(const std::string& name) const;
    const std::vector<std::shared_ptr<Sheet>>& AllSheets() const { return sheets_; }

    std::shared_ptr<Sheet> ActiveSheet() const;
    void Activate();

    // Closes without saving (the object model's Close with SaveChanges False).
    void Close();
    // Writes the workbook to its file (FullName); throws when it has none yet.
    void Save();
    // Writes the workbook as .xlsx to path; it then has that name. Writing
    // goes through a temporary file, so a failure leaves the old file intact.
    void SaveAs(const std::string& path);
    // Where a save dialog for this workbook starts while it has no file of
    // its own (the folder of the run whose results it holds); empty: the
    // caller's default.
    const std::string& SaveFolder() const { return saveFolder_; }
    void SetSaveFolder(const std::string& folder) { saveFolder_ = folder; }
    // False once anything changed since it was opened or saved.
    bool Saved() const { return saved_; }
    void SetSaved(bool v);
    // The state of the workbook's first window (Windows(1).WindowState).
    int32_t WindowState() const { return windowState_; }
    void SetWindowState(int32_t v);
    // Its one window; index 1 only.
    BookWindow Windows(int32_t index);

    StyleTable& Styles() { return styles_; }
    const StyleTable& Styles() const { return styles_; }
    StringPool& Strings() { return strings_; }
    const StringPool& Strings() const { return strings_; }
    KeptPackage& Kept() { return kept_; }
    const KeptPackage& Kept() const { return kept_; }

    // Internal (the file reader, the macro host).
    static std::shared_ptr<Workbook> Create(Application* app, const std::string& name);
    std::shared_ptr<Worksheet> AppendWorksheet(const std::string& name);
    std::shared_ptr<Chart> AppendChart(const std::string& name);
    void SetActiveSheetIndex(int32_t zeroBased);
    void SetFile(const std::string& fullName);
    void MarkChanged();
    bool HostManaged() const { return hostManaged_; }
    void SetHostManaged(bool v) { hostManaged_ = v; }
    void SetAppForTests(Application* app) { app_ = app; }

  private:
    template <class T>
    friend class SheetList;
    friend class Sheet;
    friend class Worksheet;
    friend class Application;
    Workbook() = default;
    int32_t IndexOf(const Sheet* s) const;
    std::string UniqueSheetName(const std::string& stem, int32_t sameKind) const;
    void InsertSheet(std::shared_ptr<Sheet> s, Sheet* before, Sheet* after);
    void Detach();

    Application* app_ = nullptr;
    std::string name_, fullName_;
    std::string saveFolder_;
    std::vector<std::shared_ptr<Sheet>> sheets_;
    int32_t active_ = 0;
    bool saved_ = true;
    bool open_ = true;
    bool hostManaged_ = false;
    int32_t windowState_ = xlNormal;
    StyleTable styles_;
    StringPool strings_;
    KeptPackage kept_;
};

// ---------------------------------------------------------------------------
// Application

// What changed, for a window that shows the workbooks live.
struct Change {
    enum Kind { Structure, Cells, ActiveCell, WindowState, Visible, Saved };
    Change(Kind k, Workbook* b = nullptr, const Worksheet* s = nullptr, Area a = Area{})
        : kind(k), book(b), sheet(s), area(a) {}
    Kind kind;
    Workbook* book;
    const Worksheet* sheet;
    Area area;
};

// Runs macros of workbooks the engine cannot read (a display workbook with
// its macro). None is installed by default: no macro runs here.
class IMacroHost {
  public:
    virtual ~IMacroHost() = default;
    // True when this host opens the file itself.
    virtual bool OpensFile(const std::string& path) = 0;
    // Runs "Book!Macro" on the application's active workbook. Throws OrvError.
    virtual void Run(Application& app, const std::string& macro) = 0;
};

// Bounds on what a file may make the reader spend. The largest workbook the
// suite writes or reads is OrvChart's grid of 1,048,575 x 255 numbers with
// its positions (268 M cells, some 8 GB of sheet XML); the bounds on parts,
// cells and their total allow it. With growWithFile, what the decompressed
// parts, the cells and the texts may cost also grows with the size of the
// file itself (XlsxReader.cpp says how much per byte), so that a small file
// cannot buy what only a large one holds.
struct ReadLimits {
    uint64_t maxEntries = 10000;         // members of the zip
    uint64_t maxSmallPart = 4ull << 20;  // workbook, styles, relationships (read as trees)
    uint64_t maxPart = 16ull << 30;      // one sheet, the shared strings, a chart
    uint64_t maxTotal = 16ull << 30;     // all parts together
    int64_t maxCells = 270'000'000;      // cells of the whole workbook
    bool growWithFile = true;
    uint64_t maxStringBytes = 512ull << 20;  // texts of the shared strings
    int64_t maxStrings = 4'000'000;          // entries of the shared strings
    uint64_t maxToken = 32ull << 20;         // one XML tag or text
    int32_t maxSheets = 4096;
    int32_t maxStyles = 65536;
    int64_t maxSeries = 65536;        // chart series of the whole workbook
    uint64_t maxKept = 256ull << 20;  // parts and elements kept as read
    // A sheet of this name (ASCII case ignored) may not reach past column
    // narrowColumns: a caller that knows what the sheet holds has a wider one
    // refused with narrowText at its size record, or at its first cell past
    // that column, before the rest of it is read. Empty name: no such sheet.
    std::string narrowSheet;
    int32_t narrowColumns = 0;
    std::string narrowText;
};

class WorkbookList {
  public:
    explicit WorkbookList(Application* app) : app_(app) {}
    // A new workbook with one sheet "Sheet1"; it becomes the active workbook.
    std::shared_ptr<Workbook> Add();
    // Opens an .xlsx file (or returns the workbook already open from it); it
    // becomes the active workbook. Throws OrvError when the file cannot be read.
    std::shared_ptr<Workbook> Open(const std::string& path);
    int32_t Count() const;
    std::shared_ptr<Workbook> operator()(int32_t index) const;            // 1-based
    std::shared_ptr<Workbook> operator()(const std::string& name) const;  // by Name
    std::vector<std::shared_ptr<Workbook>> Items() const;

  private:
    Application* app_;
};

class Application : public std::enable_shared_from_this<Application> {
  public:
    // The one in-process instance, made on first use. Returns nullptr only
    // when attaching has been refused (SetAttachRefused), which stands for a
    // machine without the engine.
    static std::shared_ptr<Application> Attach();
    // The running instance or nullptr.
    static std::shared_ptr<Application> Running();
    static void SetAttachRefused(bool refused);

    ~Application();

    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    int32_t WindowState() const { return windowState_; }
    void SetWindowState(int32_t v);
    bool CutCopyMode() const { return cutCopyMode_; }
    void SetCutCopyMode(bool v) { cutCopyMode_ = v; }

    WorkbookList Workbooks() { return WorkbookList(this); }
    std::shared_ptr<Workbook> ActiveWorkbook() const;
    // The window of the active workbook; throws when none is open.
    BookWindow ActiveWindow() const;
    std::shared_ptr<Sheet> ActiveSheet() const;
    // The active cell of the active worksheet; throws when there is none.
    Range ActiveCell() const;

    // Runs a macro ("Book!Macro"). Throws OrvError(kErrXlMacro) without a
    // macro host.
    void Run(const std::string& macro);
    bool CanRunMacros() const { return macroHost_ != nullptr; }
    void SetMacroHost(std::shared_ptr<IMacroHost> host) { macroHost_ = std::move(host); }
    IMacroHost* MacroHost() const { return macroHost_.get(); }

    // Closes every workbook without saving and ends this instance.
    void Quit();

    void SetChangeListener(std::function<void(const Change&)> fn) { listener_ = std::move(fn); }
    // A listener every instance gets, this one and those attached after a
    // Quit (the desktop's workbook window); nullptr removes it.
    static void SetDefaultListener(std::function<void(const Change&)> fn);
    bool HasListener() const { return static_cast<bool>(listener_); }
    void Notify(const Change& c) const {
        if (listener_) listener_(c);
    }

    ReadLimits& Limits() { return limits_; }

    // Internal
    void ActivateBook(Workbook* wb);
    void RemoveBook(Workbook* wb);
    std::shared_ptr<Workbook> AddBook(std::shared_ptr<Workbook> wb);
    const std::vector<std::shared_ptr<Workbook>>& Books() const { return books_; }
    std::string NextBookName();

  private:
    Application() = default;
    std::vector<std::shared_ptr<Workbook>> books_;
    int32_t active_ = -1;
    bool visible_ = false;
    int32_t windowState_ = xlNormal;
    bool cutCopyMode_ = false;
    int32_t bookCounter_ = 0;
    std::shared_ptr<IMacroHost> macroHost_;
    std::function<void(const Change&)> listener_;
    ReadLimits limits_;
};

// ASCII upper case (the name comparisons of the programs).
std::string UpperAscii(std::string s);

// File I/O (XlsxWriter.cpp, XlsxReader.cpp).
void WriteXlsx(Workbook& wb, const std::string& path);
// Reads an .xlsx from a file or from memory into an empty workbook.
void ReadXlsxFile(Workbook& wb, const std::string& path, const ReadLimits& limits);
void ReadXlsxMemory(Workbook& wb, const void* data, size_t size, const ReadLimits& limits);

}  // namespace orv::xl
