// Application, workbooks and the sheet list.
#include "Workbook.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace orv::xl {

namespace {

// The single instance Attach hands out and Running reports; Quit resets it, so the next Attach
// builds a new one.
std::shared_ptr<Application> gApp;
bool gAttachRefused = false;
// Copied into each instance when Attach creates it, and pushed into the live one by
// SetDefaultListener.
std::function<void(const Change&)> gDefaultListener;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "測定標題" is 12 bytes but
// counts 4, which is what the 31-character sheet-name rule measures.
size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Splits on '/' only; a path without one is returned whole.
std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// On error the given path is kept as is; lexically_normal folds "a/./b/../c" to "a/c" without
// touching the file system, so Open and SaveAs compare spellings of one path alike.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

}  // namespace

// Only a-z change; UTF-8 bytes of other scripts are all 0x80 or above and pass through, so
// Japanese names compare exactly.
std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// ---------------------------------------------------------------------------
// Application

std::shared_ptr<Application> Application::Attach() {
    // Checked before the existing instance, so refusing also hides one that is already running.
    if (gAttachRefused) return nullptr;
    if (!gApp) {
        // The constructor is private, so make_shared cannot reach it.
        gApp = std::shared_ptr<Application>(new Application());
        gApp->listener_ = gDefaultListener;
    }
    return gApp;
}

void Application::SetDefaultListener(std::function<void(const Change&)> fn) {
    gDefaultListener = std::move(fn);
    if (gApp) gApp->listener_ = gDefaultListener;
}

std::shared_ptr<Application> Application::Running() {
    return gApp;
}

void Application::SetAttachRefused(bool refused) {
    gAttachRefused = refused;
}

Application::~Application() {
    // Detach clears each workbook's open flag and its sheets' back pointers, so handles still held
    // elsewhere throw kErrXlDetached instead of reaching a destroyed application.
    for (auto& b : books_)
        b->Detach();
}

void Application::SetVisible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    Notify({Change::Visible});
}

void Application::SetWindowState(int32_t v) {
    // Only xlNormal, xlMinimized and xlMaximized pass; an unchanged value sends no notification.
    if (v != xlNormal && v != xlMinimized && v != xlMaximized)
        throw OrvError(kErrXlObject, "ウィンドウの状態 " + std::to_string(v) + " は使えません。");
    if (windowState_ == v) return;
    windowState_ = v;
    Notify({Change::WindowState});
}

std::shared_ptr<Workbook> Application::ActiveWorkbook() const {
    // active_ is -1 when no workbook is open.
    if (active_ < 0 || active_ >= int32_t(books_.size())) return nullptr;
    return books_[size_t(active_)];
}

BookWindow Application::ActiveWindow() const {
    auto wb = ActiveWorkbook();
    if (!wb) throw OrvError(kErrNoObject, "開いているブックがありません。");
    return BookWindow(wb);
}

std::shared_ptr<Sheet> Application::ActiveSheet() const {
    auto wb = ActiveWorkbook();
    return wb ? wb->ActiveSheet() : nullptr;
}

Range Application::ActiveCell() const {
    // A chart sheet fails the cast, so an active chart throws just as no sheet does.
    auto ws = std::dynamic_pointer_cast<Worksheet>(ActiveSheet());
    if (!ws) throw OrvError(kErrNoObject, "アクティブなワークシートがありません。");
    return Range(ws,
                 Area{ws->ActiveRow(), ws->ActiveColumn(), ws->ActiveRow(), ws->ActiveColumn()});
}

void Application::Run(const std::string& macro) {
    if (!macroHost_)
        throw OrvError(
            kErrXlMacro,
            "マクロ \"" + macro + "\" は実行できません（マクロを実行する仕組みがありません）。");
    macroHost_->Run(*this, macro);
}

void Application::Quit() {
    // Close calls RemoveBook, which erases from books_, so the loop walks a copy.
    auto books = books_;
    for (auto& b : books)
        b->Close();
    visible_ = false;
    // Only the global instance notifies and gives up its listener; resetting gApp comes last
    // because it may drop the final reference to this object.
    if (gApp.get() == this) {
        Notify({Change::Structure});
        listener_ = nullptr;
        gApp.reset();
    }
}

void Application::ActivateBook(Workbook* wb) {
    // An unknown workbook is ignored; a notification goes out only when the active index really
    // changes.
    for (size_t i = 0; i < books_.size(); ++i) {
        if (books_[i].get() == wb) {
            if (active_ != int32_t(i)) {
                active_ = int32_t(i);
                Notify({Change::Structure, wb});
            }
            return;
        }
    }
}

void Application::RemoveBook(Workbook* wb) {
    for (size_t i = 0; i < books_.size(); ++i) {
        if (books_[i].get() != wb) continue;
        // Holds a reference so the workbook's destructor cannot run inside the erase.
        auto keep = books_[i];
        books_.erase(books_.begin() + std::ptrdiff_t(i));
        if (books_.empty()) {
            active_ = -1;
        } else if (active_ >= int32_t(i)) {
            active_ = std::max(0, active_ - 1);
            if (active_ >= int32_t(books_.size())) active_ = int32_t(books_.size()) - 1;
        }
        Notify({Change::Structure});
        return;
    }
}

std::shared_ptr<Workbook> Application::AddBook(std::shared_ptr<Workbook> wb) {
    books_.push_back(wb);
    // A new or opened workbook always becomes the active one.
    active_ = int32_t(books_.size()) - 1;
    Notify({Change::Structure, wb.get()});
    return wb;
}

std::string Application::NextBookName() {
    // The counter never goes back, and names in use (ASCII case ignored) are skipped: with a
    // workbook named "book1" open, a counter at 0 yields "Book2".
    for (;;) {
        std::string name = "Book" + std::to_string(++bookCounter_);
        bool used = false;
        for (auto& b : books_)
            used = used || UpperAscii(b->Name()) == UpperAscii(name);
        if (!used) return name;
    }
}

// ---------------------------------------------------------------------------
// Workbook list

std::shared_ptr<Workbook> WorkbookList::Add() {
    // Built through the internal appenders, which do not notify; AddBook sends the one Structure
    // change.
    auto wb = Workbook::Create(app_, app_->NextBookName());
    wb->AppendWorksheet("Sheet1");
    return app_->AddBook(wb);
}

std::shared_ptr<Workbook> WorkbookList::Open(const std::string& path) {
    if (path.empty()) throw OrvError(kErrFileNotFound, "ブックのファイル名がありません。");
    std::string full = AbsolutePath(path);
    // Reopening an open file returns the same object and activates it; the file is not read again.
    for (auto& b : app_->Books()) {
        if (b->FullName() == full) {
            app_->ActivateBook(b.get());
            return b;
        }
    }
    std::string name = FileNameOf(full);
    // Workbooks are looked up by name, so another file with the same name (ASCII case ignored) is
    // refused.
    for (auto& b : app_->Books()) {
        if (UpperAscii(b->Name()) == UpperAscii(name))
            throw OrvError(kErrXlObject,
                           "同じ名前のブック \"" + name + "\" がすでに開いています。");
    }
    struct stat st;
    // stat follows links; only a regular file is accepted, so a directory counts as not found.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw OrvError(kErrFileNotFound, "ファイル \"" + path + "\" が見つかりません。");
    auto wb = Workbook::Create(app_, name);
    // A macro host that claims the file gets a placeholder with one sheet, marked host-managed so
    // SaveAs refuses it.
    if (app_->MacroHost() && app_->MacroHost()->OpensFile(full)) {
        wb->AppendWorksheet("Sheet1");
        wb->SetHostManaged(true);
    } else {
        ReadXlsxFile(*wb, full, app_->Limits());
    }
    wb->SetFile(full);
    // Whatever state reading left, a freshly opened workbook counts as saved.
    wb->SetSaved(true);
    return app_->AddBook(wb);
}

int32_t WorkbookList::Count() const {
    return int32_t(app_->Books().size());
}

std::shared_ptr<Workbook> WorkbookList::operator()(int32_t index) const {
    // Indexes are 1-based: with two workbooks open only 1 and 2 are valid.
    if (index < 1 || index > Count())
        throw OrvError(kErrXlSubscript, "ブック " + std::to_string(index) + " はありません。");
    return app_->Books()[size_t(index - 1)];
}

std::shared_ptr<Workbook> WorkbookList::operator()(const std::string& name) const {
    // ASCII-case-insensitive, unlike the exact sheet lookups.
    for (auto& b : app_->Books())
        if (UpperAscii(b->Name()) == UpperAscii(name)) return b;
    throw OrvError(kErrXlSubscript, "ブック \"" + name + "\" は開いていません。");
}

std::vector<std::shared_ptr<Workbook>> WorkbookList::Items() const {
    return app_->Books();
}

// ---------------------------------------------------------------------------
// Workbook

std::shared_ptr<Workbook> Workbook::Create(Application* app, const std::string& name) {
    auto wb = std::shared_ptr<Workbook>(new Workbook());
    wb->app_ = app;
    wb->name_ = name;
    // Until SetFile the full name has no '/', which is how Save and Path tell a workbook without a
    // file.
    wb->fullName_ = name;
    return wb;
}

Workbook::~Workbook() {
    Detach();
}

void Workbook::Detach() {
    for (auto& s : sheets_)
        s->book_ = nullptr;
    open_ = false;
}

std::string Workbook::Path() const {
    size_t slash = fullName_.find_last_of('/');
    return slash == std::string::npos ? std::string() : fullName_.substr(0, slash);
}

Application& Workbook::App() const {
    // Throws once Close or the application's destructor has detached the workbook.
    if (!app_ || !open_)
        throw OrvError(kErrXlDetached, "ブック \"" + name_ + "\" は閉じられています。");
    return *app_;
}

std::shared_ptr<Worksheet> Workbook::FindWorksheet(const std::string& name) const {
    for (auto& s : sheets_)
        if (s->Type() == xlWorksheet && s->Name() == name)
            return std::static_pointer_cast<Worksheet>(s);
    return nullptr;
}

std::shared_ptr<Sheet> Workbook::ActiveSheet() const {
    if (sheets_.empty()) return nullptr;
    // The clamp keeps a stale active_ from indexing past the sheet list.
    return sheets_[size_t(std::clamp(active_, 0, int32_t(sheets_.size()) - 1))];
}

void Workbook::Activate() {
    App().ActivateBook(this);
}

void Workbook::Close() {
    // Closing twice is a no-op.
    if (!open_) return;
    // RemoveBook drops the application's reference, which may be the last; self keeps the object
    // alive until Detach has run.
    auto self = shared_from_this();
    if (app_) app_->RemoveBook(this);
    Detach();
}

void Workbook::Save() {
    // A new workbook's FullName is its bare name, so it has no file to save to.
    if (fullName_.find('/') == std::string::npos)
        throw OrvError(kErrXlSave, "ブック \"" + name_ + "\" にはまだ保存先がありません。");
    SaveAs(fullName_);
}

void Workbook::SaveAs(const std::string& path) {
    if (!open_) throw OrvError(kErrXlDetached, "ブック \"" + name_ + "\" は閉じられています。");
    // Host-managed workbooks were never read by this engine, so writing them would lose their
    // content.
    if (hostManaged_)
        throw OrvError(kErrXlSave,
                       "ブック \"" + name_ + "\" はこのアプリケーションでは保存できません。");
    if (path.empty()) throw OrvError(kErrXlSave, "保存先のファイル名がありません。");
    std::string full = AbsolutePath(path);
    std::string name = FileNameOf(full);
    if (app_) {
        for (auto& b : app_->Books()) {
            // The workbook's own current name does not count, so SaveAs under the same name
            // succeeds.
            if (b.get() != this && UpperAscii(b->Name()) == UpperAscii(name))
                throw OrvError(kErrXlSave, "同じ名前のブック \"" + name +
                                               "\" が開いているため保存できません。");
        }
    }
    // If writing throws, SetFile is not reached and the name and path stay as before.
    WriteXlsx(*this, full);
    SetFile(full);
    SetSaved(true);
}

void Workbook::SetFile(const std::string& fullName) {
    fullName_ = fullName;
    name_ = FileNameOf(fullName);
    if (app_) app_->Notify({Change::Structure, this});
}

void Workbook::SetSaved(bool v) {
    if (saved_ == v) return;
    saved_ = v;
    // A detached workbook changes its flag silently.
    if (app_ && open_) app_->Notify({Change::Saved, this});
}

void Workbook::MarkChanged() {
    if (saved_) SetSaved(false);
}

void Workbook::SetWindowState(int32_t v) {
    if (v != xlNormal && v != xlMinimized && v != xlMaximized)
        throw OrvError(kErrXlObject, "ウィンドウの状態 " + std::to_string(v) + " は使えません。");
    // Unlike the application's window state, this notifies even when the value is unchanged.
    windowState_ = v;
    if (app_ && open_) app_->Notify({Change::WindowState, this});
}

BookWindow Workbook::Windows(int32_t index) {
    if (index != 1)
        throw OrvError(kErrXlSubscript, "ウィンドウ " + std::to_string(index) + " はありません。");
    return BookWindow(shared_from_this());
}

int32_t BookWindow::WindowState() const {
    return wb_->WindowState();
}

void BookWindow::SetWindowState(int32_t v) {
    wb_->SetWindowState(v);
}

int32_t Workbook::IndexOf(const Sheet* s) const {
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i].get() == s) return int32_t(i);
    return -1;
}

std::string Workbook::UniqueSheetName(const std::string& stem, int32_t sameKind) const {
    // Numbering starts after the sheets of that kind: with two worksheets "Sheet3" is tried first,
    // then "Sheet4" if any sheet already has that name in any ASCII case.
    for (int32_t n = sameKind + 1;; ++n) {
        std::string name = stem + std::to_string(n);
        bool used = false;
        for (auto& s : sheets_)
            used = used || UpperAscii(s->Name()) == UpperAscii(name);
        if (!used) return name;
    }
}

void Workbook::InsertSheet(std::shared_ptr<Sheet> s, Sheet* before, Sheet* after) {
    if (!open_) throw OrvError(kErrXlDetached, "ブック \"" + name_ + "\" は閉じられています。");
    int32_t pos;
    // before takes precedence over after; with neither, the new sheet goes in front of the active
    // one. The clamp also allows the end of the list.
    if (before) {
        pos = IndexOf(before);
        if (pos < 0) throw OrvError(kErrXlObject, "指定のシートはこのブックにありません。");
    } else if (after) {
        pos = IndexOf(after);
        if (pos < 0) throw OrvError(kErrXlObject, "指定のシートはこのブックにありません。");
        ++pos;
    } else {
        pos = sheets_.empty() ? 0 : std::clamp(active_, 0, int32_t(sheets_.size()));
    }
    // The back pointer is set before insertion, and the new sheet becomes active.
    s->book_ = this;
    sheets_.insert(sheets_.begin() + pos, s);
    active_ = pos;
    MarkChanged();
    if (app_) app_->Notify({Change::Structure, this});
}

// Bypasses InsertSheet's checks, change marking and notification, for building a workbook from a
// file or a placeholder.
std::shared_ptr<Worksheet> Workbook::AppendWorksheet(const std::string& name) {
    auto ws = std::make_shared<Worksheet>();
    ws->name_ = name;
    ws->book_ = this;
    sheets_.push_back(ws);
    return ws;
}

std::shared_ptr<Chart> Workbook::AppendChart(const std::string& name) {
    auto ch = std::make_shared<Chart>();
    ch->name_ = name;
    ch->book_ = this;
    sheets_.push_back(ch);
    return ch;
}

void Workbook::SetActiveSheetIndex(int32_t zeroBased) {
    // An index outside the list is ignored and the active sheet stays.
    if (zeroBased >= 0 && zeroBased < int32_t(sheets_.size())) active_ = zeroBased;
}

// ---------------------------------------------------------------------------
// Sheet lists

template <class T>
static bool IsKind(const Sheet& s) {
    // For SheetList<Sheet> both tests are compiled out and every sheet matches.
    if constexpr (std::is_same_v<T, Worksheet>) return s.Type() == xlWorksheet;
    if constexpr (std::is_same_v<T, Chart>) return s.Type() == xlChart;
    return true;
}

template <class T>
std::shared_ptr<T> SheetList<T>::Add(Sheet* before, Sheet* after) {
    std::shared_ptr<T> s;
    if constexpr (std::is_same_v<T, Chart>) {
        s = std::make_shared<Chart>();
        // The name counts only sheets of the same kind: with one chart and three worksheets a new
        // chart tries "Chart2" first.
        s->name_ = wb_->UniqueSheetName("Chart", SheetList<Chart>(wb_).Count());
    } else {
        auto ws = std::make_shared<Worksheet>();
        ws->name_ = wb_->UniqueSheetName("Sheet", SheetList<Worksheet>(wb_).Count());
        s = ws;
    }
    wb_->InsertSheet(s, before, after);
    return s;
}

template <class T>
int32_t SheetList<T>::Count() const {
    int32_t n = 0;
    for (auto& s : wb_->sheets_)
        n += IsKind<T>(*s);
    return n;
}

template <class T>
std::shared_ptr<T> SheetList<T>::operator()(int32_t index) const {
    int32_t n = 0;
    for (auto& s : wb_->sheets_) {
        // n counts only sheets of this kind, so Worksheets()(2) is the second worksheet even with
        // a chart between.
        if (IsKind<T>(*s) && ++n == index) return std::static_pointer_cast<T>(s);
    }
    throw OrvError(kErrXlSubscript, "シート " + std::to_string(index) + " はありません。");
}

template <class T>
std::shared_ptr<T> SheetList<T>::operator()(const std::string& name) const {
    for (auto& s : wb_->sheets_) {
        if (IsKind<T>(*s) && s->Name() == name) return std::static_pointer_cast<T>(s);
    }
    throw OrvError(kErrXlSubscript, "シート \"" + name + "\" はありません。");
}

template <class T>
std::vector<std::shared_ptr<T>> SheetList<T>::Items() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& s : wb_->sheets_)
        if (IsKind<T>(*s)) out.push_back(std::static_pointer_cast<T>(s));
    return out;
}

template class SheetList<Worksheet>;
template class SheetList<Chart>;
// Sheets().Add makes a worksheet, named and counted among worksheets.
template <>
std::shared_ptr<Sheet> SheetList<Sheet>::Add(Sheet* before, Sheet* after) {
    return SheetList<Worksheet>(wb_).Add(before, after);
}
// The remaining members are instantiated one by one, so the specialised Add is not instantiated a
// second time.
template int32_t SheetList<Sheet>::Count() const;
template std::shared_ptr<Sheet> SheetList<Sheet>::operator()(int32_t) const;
template std::shared_ptr<Sheet> SheetList<Sheet>::operator()(const std::string&) const;
template std::vector<std::shared_ptr<Sheet>> SheetList<Sheet>::Items() const;

// ---------------------------------------------------------------------------
// Sheet

Workbook& Sheet::Parent() const {
    if (!book_ || !book_->open_)
        throw OrvError(kErrXlDetached, "シート \"" + name_ + "\" のブックは閉じられています。");
    return *book_;
}

void Sheet::Touched() const {
    if (book_) book_->MarkChanged();
}

void Sheet::SetName(const std::string& name) {
    // Parent comes first, so a detached sheet throws even when the name is unchanged.
    Workbook& wb = Parent();
    if (name == name_) return;
    // n > 0 also makes front() and back() below defined.
    size_t n = CodePoints(name);
    if (n == 0 || n > 31)
        throw OrvError(kErrXlObject,
                       "シート名 \"" + name + "\" は 1 文字から 31 文字にしてください。");
    if (name.find_first_of(":\\/?*[]") != std::string::npos || name.front() == '\'' ||
        name.back() == '\'')
        throw OrvError(kErrXlObject, "シート名 \"" + name + "\" には使えない文字があります。");
    // Excludes this sheet, so "sheet1" may be renamed "Sheet1" though the names match without
    // case.
    for (auto& s : wb.sheets_) {
        if (s.get() != this && UpperAscii(s->Name()) == UpperAscii(name))
            throw OrvError(kErrXlObject, "シート名 \"" + name + "\" はすでに使われています。");
    }
    name_ = name;
    Touched();
    if (wb.app_) wb.app_->Notify({Change::Structure, &wb});
}

int32_t Sheet::Index() const {
    return Parent().IndexOf(this) + 1;
}

void Sheet::Activate() {
    Workbook& wb = Parent();
    int32_t i = wb.IndexOf(this);
    if (wb.app_) wb.app_->ActivateBook(&wb);
    // Activating the workbook first means both changes notify when both change.
    if (wb.active_ != i) {
        wb.active_ = i;
        if (wb.app_) wb.app_->Notify({Change::Structure, &wb});
    }
}

void Sheet::Move(Sheet* before, Sheet* after) {
    Workbook& wb = Parent();
    // before wins when both are given; a missing anchor or the sheet itself leaves the order
    // unchanged.
    Sheet* anchor = before ? before : after;
    if (!anchor || anchor == this) return;
    if (wb.IndexOf(anchor) < 0)
        throw OrvError(kErrXlObject, "移動先のシートはこのブックにありません。");
    auto active = wb.ActiveSheet();
    // Holds a reference while the sheet is out of the list.
    auto self = shared_from_this();
    wb.sheets_.erase(wb.sheets_.begin() + wb.IndexOf(this));
    // The anchor's index is taken after the erase: with A, B, C, moving A after C leaves B, C, so
    // the insert goes at 1 + 1 = 2, giving B, C, A.
    int32_t pos = wb.IndexOf(anchor) + (before ? 0 : 1);
    wb.sheets_.insert(wb.sheets_.begin() + pos, self);
    // Recomputed by object, so the sheet active before the move stays active.
    wb.active_ = wb.IndexOf(active.get());
    Touched();
    if (wb.app_) wb.app_->Notify({Change::Structure, &wb});
}

void Sheet::Delete() {
    Workbook& wb = Parent();
    // The last sheet cannot be deleted.
    if (wb.sheets_.size() <= 1)
        throw OrvError(kErrXlObject, "ブックには少なくとも 1 枚のシートが必要です。");
    auto active = wb.ActiveSheet();
    auto self = shared_from_this();
    int32_t i = wb.IndexOf(this);
    wb.sheets_.erase(wb.sheets_.begin() + i);
    // Deleting the active sheet selects the one that takes its place, or the new last: with A, B,
    // C and B active, deleting B makes C active (min(1, 1)); deleting an active C also gives 1, B.
    wb.active_ = active.get() == this ? std::min(i, int32_t(wb.sheets_.size()) - 1)
                                      : wb.IndexOf(active.get());
    // Cleared after removal, so later calls on this sheet handle throw kErrXlDetached.
    book_ = nullptr;
    wb.MarkChanged();
    if (wb.app_) wb.app_->Notify({Change::Structure, &wb});
}

}  // namespace orv::xl
