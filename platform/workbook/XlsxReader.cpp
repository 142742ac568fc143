// Reads an .xlsx package into a workbook. Every size a file could inflate is
// bounded (members, bytes per part and in all, cells, texts, one tag), sheets
// and shared strings are streamed, and document type declarations are refused,
// so a damaged or hostile file ends in a clear error instead of a crash, a
// hang or an exhausted memory.
#include <sys/stat.h>
#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "NumberFormat.h"
#include "StopSignals.h"
#include "Workbook.h"
#include "XlsxCommon.h"
#include "XmlPull.h"
#include "XmlText.h"

namespace orv::xl {

namespace {

// Throws with kErrXlFile, the number for a file that is not a readable workbook. TooLarge below
// throws kErrXlLimit instead, so a caller can tell a broken package from one that is only bigger
// than the limits allow.
[[noreturn]] void Damaged(const std::string& what) {
    throw OrvError(kErrXlFile, what);
}
[[noreturn]] void TooLarge(const std::string& what) {
    throw OrvError(kErrXlLimit, what);
}

// The limit a refusal names, in the unit it counts.
std::string Limit(uint64_t n, const char* unit) {
    // Builds the parenthesised suffix that every refusal message ends with: Limit(50000, unit)
    // gives the number 50000 followed by the unit, so the user sees the bound that was crossed.
    return "(上限 " + std::to_string(n) + " " + unit + ")";
}

[[noreturn]] void TooManyCells(const ReadLimits& lim) {
    // maxCells is signed, so it is cast to uint64_t to fit Limit's parameter.
    TooLarge("ブックのセルが多すぎます" + Limit(uint64_t(lim.maxCells), "セル") + "。");
}

[[noreturn]] void TooMuchText(const std::string& where, const ReadLimits& lim) {
    TooLarge(where + "文字列が多すぎます" + Limit(lim.maxStringBytes, "バイト") + "。");
}

// What the whole workbook may cost, summed over its parts.
struct Budget {
    // Refers to the limits passed to ReadPackage, already scaled to the file size. They outlive
    // the Budget because both live for the whole ReadPackage call.
    const ReadLimits& lim;
    // Decompressed bytes of every part opened so far. ZipStream::Read adds to it and ZipIn::Open
    // checks declared sizes against what is left of maxTotal.
    uint64_t total = 0;
    int64_t cells = 0;   // cells and column records
    int64_t series = 0;  // chart series
    uint64_t kept = 0;   // bytes kept as read
    // Room left for kept bytes; charging past it refuses the file.
    size_t KeepRoom() const { return size_t(lim.maxKept - std::min(lim.maxKept, kept)); }
    // Charges after the fact: callers first read at most KeepRoom() bytes, then call Keep with the
    // size actually kept. With maxKept 100 and kept 90, KeepRoom is 10, and Keep(11) makes kept
    // 101 and throws.
    void Keep(size_t n) {
        kept += n;
        if (kept > lim.maxKept) throw OrvError(kErrXlLimit, "ブックの保持する部品が大きすぎます。");
    }
};

// A ByteSource over one zip entry. It counts the bytes really inflated, per part and for the whole
// workbook, so an entry whose declared size is false is still stopped.
class ZipStream : public ByteSource {
  public:
    ZipStream(zip_file_t* f, std::string name, uint64_t limit, Budget& b)
        : f_(f), name_(std::move(name)), limit_(limit), b_(b) {}
    // Owns the libzip file handle: it is closed when the unique_ptr returned by ZipIn::Open goes
    // away, including when a limit error unwinds.
    ~ZipStream() override { zip_fclose(f_); }
    size_t Read(char* buf, size_t n) override {
        zip_int64_t got = zip_fread(f_, buf, n);
        // A negative count is a libzip read error, such as a CRC mismatch or a corrupt stream. It
        // is reported with libzip's text.
        if (got < 0) Damaged(name_ + ": 読めません (" + zip_file_strerror(f_) + ")。");
        count_ += uint64_t(got);
        b_.total += uint64_t(got);
        // The check follows the counting, so a part can overrun its limit by at most one buffer
        // before the refusal.
        if (count_ > limit_)
            TooLarge(name_ + ": 展開後の大きさが上限を超えています" + Limit(limit_, "バイト") +
                     "。");
        if (b_.total > b_.lim.maxTotal)
            TooLarge("ブック全体の展開後の大きさが上限を超えています" +
                     Limit(b_.lim.maxTotal, "バイト") + "。");
        // Zero means the entry is exhausted. ReadAll and XmlPull stop on it.
        return size_t(got);
    }

  private:
    zip_file_t* f_;
    std::string name_;
    uint64_t limit_;
    uint64_t count_ = 0;
    Budget& b_;
};

// Wraps the open archive: it looks up entries by name, ignoring case, and hands out bounded
// streams. All reads share one Budget.
class ZipIn {
  public:
    // Rejects a package with more entries than maxEntries before anything is listed or opened. A
    // negative count is libzip failing to report one.
    ZipIn(zip_t* z, Budget& b) : z_(z), b_(b) {
        zip_int64_t n = zip_get_num_entries(z_, 0);
        if (n < 0 || uint64_t(n) > b_.lim.maxEntries) {
            // The archive is discarded here because a constructor that throws never runs its
            // destructor, so ~ZipIn would not close it.
            zip_discard(z_);
            TooLarge("zip の中のファイルが多すぎます。");
        }
    }
    // zip_discard closes without writing anything back, which fits an archive opened read-only.
    ~ZipIn() { zip_discard(z_); }

    bool Has(const std::string& name) const { return Locate(name) >= 0; }

    // Lists every entry name, including directory entries ending in '/'. KeepTheRest skips those.
    // Entries whose name libzip cannot return are left out.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        zip_int64_t n = zip_get_num_entries(z_, 0);
        for (zip_int64_t i = 0; i < n; ++i)
            if (const char* name = zip_get_name(z_, zip_uint64_t(i), 0)) out.emplace_back(name);
        return out;
    }

    // Reads a whole part into memory through Open. The stream enforces `limit` and the workbook
    // total as bytes arrive, so this loop needs no checks of its own.
    std::string ReadAll(const std::string& name, uint64_t limit) {
        auto s = Open(name, limit);
        std::string out;
        char buf[65536];
        for (;;) {
            size_t n = s->Read(buf, sizeof buf);
            if (n == 0) break;
            out.append(buf, n);
        }
        return out;
    }

    // Refuses a missing part as damage. Callers that can cope with absence test Has first.
    std::unique_ptr<ZipStream> Open(const std::string& name, uint64_t limit) {
        zip_int64_t idx = Locate(name);
        if (idx < 0) Damaged("ブックの部品 " + name + " がありません。");
        zip_stat_t st;
        // The size the package claims is checked before a byte is inflated;
        // the bytes themselves are counted as they come.
        if (zip_stat_index(z_, zip_uint64_t(idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            // Compares the size the zip directory claims with the part limit, so an oversized part
            // is refused before any inflation.
            if (st.size > limit)
                TooLarge(name + ": 展開後の大きさが上限を超えています" + Limit(limit, "バイト") +
                         "。");
            // Compares the claimed size with the room left in the workbook total. With maxTotal
            // 1000 and total 900, any part claiming more than 100 bytes is refused here.
            if (st.size > b_.lim.maxTotal - std::min(b_.lim.maxTotal, b_.total))
                TooLarge("ブック全体の展開後の大きさが上限を超えています" +
                         Limit(b_.lim.maxTotal, "バイト") + "。");
        }
        // Opens by the index already found, so the name is looked up only once.
        zip_file_t* f = zip_fopen_index(z_, zip_uint64_t(idx), 0);
        if (!f) Damaged(name + ": 開けません (" + zip_strerror(z_) + ")。");
        // The stream carries the same limit, because the claimed size may be absent or false.
        return std::make_unique<ZipStream>(f, name, limit, b_);
    }

    // Parts parsed whole through pugixml (workbook, rels, styles, drawings, content types) are
    // capped at maxSmallPart. Sheets and shared strings are streamed instead.
    std::string ReadSmall(const std::string& name) { return ReadAll(name, b_.lim.maxSmallPart); }

  private:
    // ZIP_FL_NOCASE makes "XL/Workbook.xml" match "xl/workbook.xml". This agrees with the
    // lower-cased names kept in PartSet. The result is negative when there is no such entry.
    zip_int64_t Locate(const std::string& name) const {
        return zip_name_locate(z_, name.c_str(), ZIP_FL_NOCASE);
    }
    zip_t* z_;
    Budget& b_;
};

// ---------------------------------------------------------------------------
// Small parts through pugixml

std::string_view Local(const char* name) {
    // Strips a namespace prefix: "x:sheet" gives "sheet" and "sheet" stays "sheet". Elements are
    // therefore matched the same whether or not a producer prefixes them.
    std::string_view s(name);
    size_t colon = s.find(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// Returns the first element child with that local name, or a null node. A null node has no
// children, so a lookup chained on it finds nothing instead of failing.
pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element && Local(c.name()) == local) return c;
    return {};
}

// Calls fn on each element child with that local name, in document order. On a null node it calls
// nothing.
template <class Fn>
void ForChildren(pugi::xml_node n, std::string_view local, Fn fn) {
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element && Local(c.name()) == local) fn(c);
}

// Matches attributes by local name, so a relationship id written as "r:id" is found by "id".
pugi::xml_attribute AttrL(pugi::xml_node n, std::string_view local) {
    for (pugi::xml_attribute a : n.attributes())
        if (Local(a.name()) == local) return a;
    return {};
}

// Only "1", "true" and "on" count as true. Any other value present, including "0", is false. An
// absent attribute gives dflt.
bool BoolAttr(pugi::xml_node n, const char* name, bool dflt) {
    pugi::xml_attribute a = AttrL(n, name);
    if (!a) return dflt;
    std::string_view v = a.value();
    return v == "1" || v == "true" || v == "on";
}

// Parses a whole part held in memory and rejects it if it is malformed, has no root element, or
// carries a document type declaration.
void LoadXml(pugi::xml_document& doc, const std::string& data, const std::string& name) {
    pugi::xml_parse_result r =
        doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_doctype);
    if (!r) Damaged(name + ": XML が正しくありません (" + r.description() + ")。");
    for (pugi::xml_node c : doc.children())
        if (c.type() == pugi::node_doctype)
            Damaged(name + ": 文書型宣言 (DOCTYPE) や実体宣言は使えません。");
    if (!doc.document_element()) Damaged(name + ": XML の要素がありません。");
}

// Returns the folder of a part with its trailing slash: "xl/workbook.xml" gives "xl/", and a name
// without a slash gives "".
std::string DirOf(const std::string& part) {
    size_t slash = part.find_last_of('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Names the relationships part of a part: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
// The empty name gives "_rels/.rels", the package's own relationships, which is how ReadRels(zip,
// "") reads them.
std::string RelsOf(const std::string& part) {
    size_t slash = part.find_last_of('/');
    std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
    return DirOf(part) + "_rels/" + base + ".rels";
}

// Turns a relationship target into a part name. A leading '/' is package-absolute; anything else
// is relative to the source part's folder. From "xl/drawings/drawing1.xml", "../charts/chart1.xml"
// resolves to "xl/charts/chart1.xml", and "/xl/styles.xml" gives "xl/styles.xml".
std::string ResolveTarget(const std::string& fromPart, std::string target) {
    std::string path =
        !target.empty() && target[0] == '/' ? target.substr(1) : DirOf(fromPart) + target;
    std::vector<std::string> segs;
    size_t i = 0;
    // The `<=` lets the text after the last slash be handled as a segment. A trailing slash yields
    // an empty segment, which is dropped.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        // ".." at the top has nothing to pop and is ignored, so a target never resolves above the
        // package root.
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& s : segs)
        out += (out.empty() ? "" : "/") + s;
    return out;
}

// An internal relationship reduced to its type URI and resolved target, as the readers of the
// model need.
struct Rel {
    std::string type, target;
};

// Every relationship of a part, external ones included, in file order.
std::vector<KeptRel> ReadRelsAll(ZipIn& zip, const std::string& part) {
    // A part without a relationships part yields an empty list, not an error.
    std::vector<KeptRel> rels;
    std::string name = RelsOf(part);
    if (!zip.Has(name)) return rels;
    pugi::xml_document doc;
    LoadXml(doc, zip.ReadSmall(name), name);
    ForChildren(doc.document_element(), "Relationship", [&](pugi::xml_node r) {
        KeptRel k;
        k.id = r.attribute("Id").value();
        k.type = r.attribute("Type").value();
        k.rawTarget = r.attribute("Target").value();
        // Only the exact value "External" marks a target that lies outside the package, such as a
        // hyperlink address.
        k.external = std::string_view(r.attribute("TargetMode").value()) == "External";
        // External targets are kept as written, because they are not part names and resolving them
        // would change them.
        k.target = k.external ? k.rawTarget : ResolveTarget(part, k.rawTarget);
        rels.push_back(std::move(k));
    });
    return rels;
}

// The internal relationships of a part by id.
std::unordered_map<std::string, Rel> ReadRels(ZipIn& zip, const std::string& part) {
    // Relationships are keyed by id. If an id repeats, the later one wins. External ones are left
    // out because none of them names a part to read.
    std::unordered_map<std::string, Rel> rels;
    for (KeptRel& k : ReadRelsAll(zip, part))
        if (!k.external) rels[k.id] = Rel{k.type, k.target};
    return rels;
}

// Lowers ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Parts read into the model (and so written anew), by lower-case name.
using PartSet = std::unordered_set<std::string>;

// An element as XML text (for the small parts read through pugixml).
std::string NodeXml(pugi::xml_node n) {
    // Collects pugixml's output into a string instead of a stream.
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } w;
    // format_raw writes no indentation or line breaks, so the kept text is the element alone,
    // written back exactly as stored.
    n.print(w, "", pugi::format_raw, pugi::encoding_utf8);
    return w.out;
}

// Attributes of a root element for writing back, without the ones named.
std::string AttrsExcept(pugi::xml_node n, std::initializer_list<std::string_view> drop) {
    // Rewrites each attribute kept by pugixml, escaping the value again with AppendXmlAttr. Names
    // in `drop` are compared in full, prefix included.
    std::string out;
    for (pugi::xml_attribute a : n.attributes()) {
        std::string_view name = a.name();
        if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
        out += ' ';
        out += name;
        out += "=\"";
        AppendXmlAttr(out, a.value());
        out += '"';
    }
    return out;
}

// The same from a start tag as written: attributes are kept byte for byte.
std::string AttrsExcept(std::string_view tag, std::initializer_list<std::string_view> drop) {
    std::string out;
    // Starts after the '<' and skips the tag name. From `<row r="3" spans="1:4" ht="20"
    // customHeight="1">` with r and spans dropped, the result is ` ht="20" customHeight="1"`.
    size_t i = 1;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < tag.size() && !space(tag[i]) && tag[i] != '>' && tag[i] != '/')
        ++i;
    for (;;) {
        while (i < tag.size() && space(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') break;
        size_t n0 = i;
        while (i < tag.size() && tag[i] != '=' && !space(tag[i]))
            ++i;
        std::string_view name = tag.substr(n0, i - n0);
        // Either quote character may open a value, and the value ends only at the same character.
        // This lets a double quote sit inside single quotes.
        size_t q = tag.find_first_of("\"'", i);
        // A value with no opening or closing quote ends the scan. Attributes already collected are
        // still returned.
        if (q == std::string_view::npos) break;
        size_t q2 = tag.find(tag[q], q + 1);
        if (q2 == std::string_view::npos) break;
        // The kept text runs from the name through the closing quote, so the spacing around '='
        // and any entity references stay as the file wrote them.
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) {
            out += ' ';
            out += tag.substr(n0, q2 + 1 - n0);
        }
        i = q2 + 1;
    }
    return out;
}

// Places of the elements of a worksheet and of a workbook in the order the
// format prescribes; an element not listed keeps the place of the one before.
constexpr std::string_view kSheetOrder[] = {"sheetPr",
                                            "dimension",
                                            "sheetViews",
                                            "sheetFormatPr",
                                            "cols",
                                            "sheetData",
                                            "sheetCalcPr",
                                            "sheetProtection",
                                            "protectedRanges",
                                            "scenarios",
                                            "autoFilter",
                                            "sortState",
                                            "dataConsolidate",
                                            "customSheetViews",
                                            "mergeCells",
                                            "phoneticPr",
                                            "conditionalFormatting",
                                            "dataValidations",
                                            "hyperlinks",
                                            "printOptions",
                                            "pageMargins",
                                            "pageSetup",
                                            "headerFooter",
                                            "rowBreaks",
                                            "colBreaks",
                                            "customProperties",
                                            "cellWatches",
                                            "ignoredErrors",
                                            "smartTags",
                                            "drawing",
                                            "legacyDrawing",
                                            "legacyDrawingHF",
                                            "drawingHF",
                                            "picture",
                                            "oleObjects",
                                            "controls",
                                            "webPublishItems",
                                            "tableParts",
                                            "extLst"};
// Same idea for the children of the workbook root. KeepTheRest records each kept element's place
// from this list so the writer can put it back in order.
constexpr std::string_view kBookOrder[] = {"fileVersion",    "fileSharing",
                                           "workbookPr",     "workbookProtection",
                                           "bookViews",      "sheets",
                                           "functionGroups", "externalReferences",
                                           "definedNames",   "calcPr",
                                           "oleSize",        "customWorkbookViews",
                                           "pivotCaches",    "smartTagPr",
                                           "smartTagTypes",  "webPublishing",
                                           "fileRecoveryPr", "webPublishObjects",
                                           "extLst"};

// Returns the index of `name` in `order`, or `previous` for a name not listed. With kSheetOrder,
// "cols" gives 4. An unknown element met right after "cols" also gets 4 and is written after it.
template <size_t N>
int32_t PlaceOf(const std::string_view (&order)[N], std::string_view name, int32_t previous) {
    for (size_t i = 0; i < N; ++i)
        if (order[i] == name) return int32_t(i);
    return previous;
}

// Relationship types are matched by their tail, such as "/worksheet", so that any namespace base
// before it is accepted.
bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---------------------------------------------------------------------------
// Styles

Color ReadColor(pugi::xml_node n) {
    // A missing node gives a default Color. When a node carries several kinds, they are tried in
    // order auto, rgb, indexed, theme, and the first one present wins.
    Color c;
    if (!n) return c;
    if (BoolAttr(n, "auto", false)) {
        c.kind = Color::Auto;
    } else if (auto a = n.attribute("rgb")) {
        std::string_view v = a.value();
        uint32_t x = 0;
        // The whole value must be hexadecimal. Otherwise the colour keeps its default kind and is
        // ignored.
        auto r = std::from_chars(v.data(), v.data() + v.size(), x, 16);
        if (r.ec == std::errc() && r.ptr == v.data() + v.size()) {
            c.kind = Color::Rgb;
            // A value of six digits or fewer has no alpha byte, so opaque 0xFF is added: "FF0000"
            // becomes 0xFFFF0000, while "80FF0000" is kept as it is.
            c.value = v.size() <= 6 ? (0xFF000000u | x) : x;
        }
    } else if (auto a = n.attribute("indexed")) {
        c.kind = Color::Indexed;
        // Indexes and theme slots are capped (65 and 64), so a large number cannot reach past a
        // palette.
        c.value = std::min<uint32_t>(a.as_uint(), 65);
    } else if (auto a = n.attribute("theme")) {
        c.kind = Color::Theme;
        c.value = std::min<uint32_t>(a.as_uint(), 64);
    }
    if (auto t = n.attribute("tint")) {
        double tint = t.as_double();
        // A tint that is not finite is dropped. Any other is clamped to -1..1.
        if (std::isfinite(tint)) c.tint = std::clamp(tint, -1.0, 1.0);
    }
    return c;
}

// An absent side or style "none" leaves the style empty, which means no line.
BorderSide ReadSide(pugi::xml_node n) {
    BorderSide s;
    if (!n) return s;
    s.style = n.attribute("style").value();
    if (s.style == "none") s.style.clear();
    // A style name over 32 characters is replaced by "thin", so the side keeps a line without
    // storing arbitrary text.
    if (s.style.size() > 32) s.style = "thin";
    if (!s.style.empty()) s.color = ReadColor(Child(n, "color"));
    return s;
}

// Returns dflt both when the node is null and when it has no "val" attribute. This is how `<b/>`
// reads as bold through flag's "1" default.
std::string ValAttr(pugi::xml_node n, const char* dflt = "") {
    if (!n) return dflt;
    pugi::xml_attribute a = n.attribute("val");
    return a ? a.value() : dflt;
}

// The file's cellXfs index is what cells carry in their "s" attribute. xf translates it to an
// index in the workbook's StyleTable.
struct StyleMap {
    std::vector<uint32_t> xf;  // file xf index -> our format index
    std::vector<bool> isDate;  // by our format index
};

// Reads fonts, fills and borders into the StyleTable and records the table index each file index
// became. Only then are cell formats read, because readXf maps their fontId, fillId and borderId
// through those lists.
StyleMap ReadStyles(ZipIn& zip, const std::string& part, Workbook& wb, Budget& b) {
    const ReadLimits& lim = b.lim;
    StyleMap map;
    StyleTable& st = wb.Styles();
    // Without a styles part every cell uses format 0. The single entry makes "s" 0 valid and
    // anything higher fail in ReadCell.
    if (part.empty() || !zip.Has(part)) {
        map.xf.push_back(0);
        return map;
    }
    pugi::xml_document doc;
    LoadXml(doc, zip.ReadSmall(part), part);
    pugi::xml_node root = doc.document_element();
    std::unordered_map<int32_t, std::string> numFmts;
    // Custom number formats by id. If an id repeats, the later code wins. Codes over 255 bytes are
    // cut.
    ForChildren(Child(root, "numFmts"), "numFmt", [&](pugi::xml_node n) {
        std::string code = n.attribute("formatCode").value();
        if (code.size() > 255) code.resize(255);
        numFmts[n.attribute("numFmtId").as_int()] = code;
    });
    // The check runs before each append, so a list may reach maxStyles entries and the next one is
    // refused.
    auto countCheck = [&](size_t n, const char* what) {
        if (n > size_t(lim.maxStyles)) TooLarge(std::string(part) + ": " + what + "が多すぎます。");
    };
    std::vector<uint32_t> fonts, fills, borders;
    ForChildren(Child(root, "fonts"), "font", [&](pugi::xml_node n) {
        countCheck(fonts.size(), "フォント");
        // What a font does not say (its name, its size) is the default
        // font's: the file's first.
        Font f = fonts.empty() ? Font{} : st.GetFont(0);
        f.color = Color{};
        // An element present without "val" counts as on. `<b val="0"/>` and an absent `<b>` are
        // off.
        auto flag = [&](const char* tag) {
            pugi::xml_node e = Child(n, tag);
            if (!e) return false;
            std::string v = ValAttr(e, "1");
            return v == "1" || v == "true";
        };
        f.bold = flag("b");
        f.italic = flag("i");
        f.strike = flag("strike");
        f.outline = flag("outline");
        f.shadow = flag("shadow");
        f.underline.clear();
        // `<u/>` without a value means single underline. "none" is stored as empty.
        if (pugi::xml_node u = Child(n, "u")) f.underline = ValAttr(u, "single");
        if (f.underline == "none") f.underline.clear();
        f.vertAlign = ValAttr(Child(n, "vertAlign"));
        if (f.vertAlign == "baseline") f.vertAlign.clear();
        // A size outside 1..409 points, or one that is not a number, becomes 11.
        if (Child(n, "sz")) {
            double sz = std::atof(ValAttr(Child(n, "sz"), "11").c_str());
            f.size = (std::isfinite(sz) && sz >= 1 && sz <= 409) ? sz : 11;
        }
        f.color = ReadColor(Child(n, "color"));
        std::string name = ValAttr(Child(n, "name"));
        if (name.empty()) name = ValAttr(Child(n, "rFont"));
        // family, charset and scheme are read only with a name. Without one, the font keeps those
        // of the default font copied above.
        if (!name.empty()) {
            f.name = name.substr(0, 64);
            f.family = std::atoi(ValAttr(Child(n, "family"), "0").c_str());
            f.charset = std::atoi(ValAttr(Child(n, "charset"), "0").c_str());
            f.scheme = ValAttr(Child(n, "scheme"));
            if (f.scheme == "none") f.scheme.clear();
        }
        // The file's first font is its default: every cell without a format
        // of its own shows in it, so it stays the workbook's default.
        if (fonts.empty()) {
            st.SetDefaultFont(f);
            // The file's font 0 is the table's font 0 through SetDefaultFont, so no new entry is
            // added for it.
            fonts.push_back(0);
        } else {
            fonts.push_back(st.AddFont(f));
        }
    });
    ForChildren(Child(root, "fills"), "fill", [&](pugi::xml_node n) {
        countCheck(fills.size(), "塗りつぶし");
        Fill f;
        if (pugi::xml_node p = Child(n, "patternFill")) {
            // A patternFill without patternType is stored as "none". An overlong type becomes
            // "solid".
            f.pattern = p.attribute("patternType") ? p.attribute("patternType").value() : "none";
            if (f.pattern.size() > 32) f.pattern = "solid";
            f.fg = ReadColor(Child(p, "fgColor"));
            f.bg = ReadColor(Child(p, "bgColor"));
        } else if (pugi::xml_node g = Child(n, "gradientFill")) {
            // Gradients are not modelled: the element is kept as XML and its size charged to the
            // kept budget.
            f.gradient = NodeXml(g);
            b.Keep(f.gradient.size());
        }
        fills.push_back(st.AddFill(f));
    });
    ForChildren(Child(root, "borders"), "border", [&](pugi::xml_node n) {
        countCheck(borders.size(), "罫線");
        Border b;
        // "start" and "end" stand in for "left" and "right" when those are absent.
        b.left = ReadSide(Child(n, "left") ? Child(n, "left") : Child(n, "start"));
        b.right = ReadSide(Child(n, "right") ? Child(n, "right") : Child(n, "end"));
        b.top = ReadSide(Child(n, "top"));
        b.bottom = ReadSide(Child(n, "bottom"));
        b.diagonal = ReadSide(Child(n, "diagonal"));
        b.diagonalUp = BoolAttr(n, "diagonalUp", false);
        b.diagonalDown = BoolAttr(n, "diagonalDown", false);
        borders.push_back(st.AddBorder(b));
    });
    // Maps a file index through one of the lists. An id past the end, or a missing attribute
    // (as_uint gives 0), yields table entry 0.
    auto pick = [](const std::vector<uint32_t>& v, pugi::xml_attribute a) -> uint32_t {
        unsigned id = a.as_uint();
        return id < v.size() ? v[id] : 0;
    };
    auto readXf = [&](pugi::xml_node n) {
        CellFormat f;
        int32_t nid = n.attribute("numFmtId").as_int();
        auto it = numFmts.find(nid);
        // An id defined in the file wins over a built-in one. An empty custom code becomes
        // "General". An id that is neither keeps CellFormat's default format.
        if (it != numFmts.end())
            f.numberFormat = it->second.empty() ? "General" : it->second;
        else if (const char* b = ooxml::BuiltinNumberFormat(nid))
            f.numberFormat = b;
        f.font = pick(fonts, n.attribute("fontId"));
        f.fill = pick(fills, n.attribute("fillId"));
        f.border = pick(borders, n.attribute("borderId"));
        if (pugi::xml_node a = Child(n, "alignment")) {
            f.align.horizontal = a.attribute("horizontal").value();
            // "general" and "bottom" are the defaults and are stored as empty, like values over 32
            // characters.
            if (f.align.horizontal == "general" || f.align.horizontal.size() > 32)
                f.align.horizontal.clear();
            f.align.vertical = a.attribute("vertical").value();
            if (f.align.vertical == "bottom" || f.align.vertical.size() > 32)
                f.align.vertical.clear();
            int rot = a.attribute("textRotation").as_int();
            // Rotations 0..180 and 255 are kept. Any other value becomes 0.
            f.align.textRotation = (rot >= 0 && rot <= 180) || rot == 255 ? rot : 0;
            f.align.wrapText = BoolAttr(a, "wrapText", false);
            f.align.indent = std::clamp(a.attribute("indent").as_int(), 0, 250);
            f.align.shrinkToFit = BoolAttr(a, "shrinkToFit", false);
        }
        if (pugi::xml_node p = Child(n, "protection")) {
            // With a protection element present, a missing "locked" still means locked, as it does
            // for a format without one.
            f.locked = BoolAttr(p, "locked", true);
            f.hidden = BoolAttr(p, "hidden", false);
        }
        return f;
    };
    // Named styles: the formats they stand for, and their names as written.
    // A file with only the default style needs none of it.
    std::vector<CellFormat> bases;
    ForChildren(Child(root, "cellStyleXfs"), "xf", [&](pugi::xml_node n) {
        countCheck(bases.size(), "スタイル");
        bases.push_back(readXf(n));
    });
    pugi::xml_node named = Child(root, "cellStyles");
    size_t namedCount = 0;
    ForChildren(named, "cellStyle", [&](pugi::xml_node) { ++namedCount; });
    // Named styles are kept only when the file defines more than the default one and has
    // cellStyleXfs to back them. Otherwise namedBases stays empty and no xfId below is kept.
    if (namedCount > 1 && !bases.empty()) {
        st.namedBases = std::move(bases);
        st.namedStylesXml = NodeXml(named);
        // The charge estimates the memory of the base formats as their count times
        // sizeof(CellFormat).
        b.Keep(st.namedStylesXml.size() + st.namedBases.size() * sizeof(CellFormat));
    }
    ForChildren(Child(root, "cellXfs"), "xf", [&](pugi::xml_node n) {
        countCheck(map.xf.size(), "セルの書式");
        CellFormat f = readXf(n);
        const unsigned xfId = n.attribute("xfId").as_uint();
        // xfId ties a cell format to a named style. It is kept only when it points inside
        // namedBases.
        if (xfId < st.namedBases.size()) f.xfId = xfId;
        map.xf.push_back(st.AddFormat(f));
    });
    // A cellXfs list that is empty or missing still maps "s" 0 to format 0.
    if (map.xf.empty()) map.xf.push_back(0);
    // Differential formats (conditional formats point at them), colours,
    // table styles and extensions are kept as written.
    KeptPackage& kept = wb.Kept();
    // The root's attributes, without its default namespace, are kept for writing back.
    kept.stylesRootAttrs = AttrsExcept(root, {"xmlns"});
    int32_t place = 0;
    for (pugi::xml_node c : root.children()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view n = Local(c.name());
        // `place` is the element's index in this list, which lets the writer put the kept elements
        // back in this relative order.
        static constexpr std::string_view kKept[] = {"dxfs", "tableStyles", "colors", "extLst"};
        for (size_t i = 0; i < 4; ++i) {
            if (n != kKept[i]) continue;
            place = int32_t(i);
            std::string xml = NodeXml(c);
            b.Keep(xml.size());
            kept.styleElements.emplace_back(place, std::move(xml));
        }
    }
    return map;
}

// ---------------------------------------------------------------------------
// Shared strings: only the text runs of each item, never the phonetic guide.

std::vector<uint32_t> ReadSharedStrings(ZipIn& zip, const std::string& part, Workbook& wb,
                                        Budget& b) {
    // Streams the shared string table and returns, for each <si> in order, the workbook
    // string-pool index its text was interned as. A cell's "s" value indexes this vector. A
    // missing part gives an empty vector, so any "s" cell then fails.
    std::vector<uint32_t> out;
    if (part.empty() || !zip.Has(part)) return out;
    auto src = zip.Open(part, b.lim.maxPart);
    // maxToken bounds any one tag or text XmlPull holds at a time.
    XmlPull x(*src, b.lim.maxToken, part);
    uint64_t bytes = 0;
    std::string item, raw;
    for (XmlPull::Event e = x.Next(); e != XmlPull::Eof; e = x.Next()) {
        // Only <si> directly under the root (depth 2) starts an item. Anything else is passed
        // over.
        if (e != XmlPull::Start || x.Name() != "si" || x.Depth() != 2) continue;
        item.clear();
        raw.clear();
        // Formatted runs and phonetic guides are kept as written.
        bool rich = false;
        // The raw XML of the item is captured alongside, bounded by the room left in the kept
        // budget. It is stored only if the item turns out to be rich.
        x.BeginCapture(raw, b.KeepRoom());
        size_t depth = size_t(x.Depth());
        for (;;) {
            e = x.Next();
            // Stops at the end event that leaves the item's depth, which is </si>. Reaching end of
            // file first means the part was cut short.
            if (e == XmlPull::End && size_t(x.Depth()) < depth) break;
            if (e == XmlPull::Eof) x.Fail("XML が途中で終わっています。");
            if (e != XmlPull::Start) continue;
            rich = rich || x.Name() == "r" || x.Name() == "rPh";
            // <t> directly in <si> (plain text) or one level deeper inside a run <r> is text. A
            // <t> under <rPh> never gets here, because rPh is skipped whole.
            if (x.Name() == "t" &&
                (size_t(x.Depth()) == depth + 1 || size_t(x.Depth()) == depth + 2)) {
                // Runs add up: the item may not outgrow what is left of the budget.
                size_t left = size_t(b.lim.maxStringBytes - std::min(b.lim.maxStringBytes, bytes));
                if (item.size() >= left) TooMuchText(part + ": ", b.lim);
                // The read is capped both by the budget left and by maxToken, so one huge run
                // cannot be buffered in full.
                item += x.ReadElementText(std::min<size_t>(left - item.size(), b.lim.maxToken));
            } else if (x.Name() == "rPh" || x.Name() == "phoneticPr") {
                x.SkipElement();
            }
        }
        // The running total counts decoded item texts. Duplicates are counted each time even
        // though the pool may intern them once.
        bytes += item.size();
        if (bytes > b.lim.maxStringBytes) TooMuchText(part + ": ", b.lim);
        x.EndCapture();
        // Refuses the string beyond maxStrings, before it is interned.
        if (int64_t(out.size()) >= b.lim.maxStrings) TooLarge(part + ": 文字列が多すぎます。");
        // DecodeXString turns the escapes in the text into characters before interning.
        out.push_back(wb.Strings().Intern(DecodeXString(item)));
        // (Written back into a part without prefixes: only an unprefixed one.)
        if (rich && raw.starts_with("<si") && wb.Kept().richStrings.emplace(out.back(), raw).second)
            b.Keep(raw.size());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Worksheets

bool ParseDouble(std::string_view s, double& v) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v) && !s.empty();
}

// Reads an ISO date and time into a serial. At least year, month and day must parse; missing time
// fields stay 0, so a date alone is midnight.
bool ParseIsoDate(std::string_view s, double& serial) {
    DateTime d{};
    int sec = 0;
    if (std::sscanf(std::string(s).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &d.year, &d.month, &d.day,
                    &d.hour, &d.minute, &sec) < 3)
        return false;
    d.second = sec;
    // Fields outside their ranges make the value unreadable, and ReadCell then fails the file.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour < 0 || d.hour > 23 ||
        d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59)
        return false;
    serial = SerialFromDateTime(d);
    return true;
}

// Parses a 1-based row or column number made only of digits. A missing or empty value, or any
// other character, fails the XML. A number outside 1..max is a limit error.
int32_t ParsePositive(const std::string* s, int32_t max, XmlPull& x, const char* what) {
    int64_t v = 0;
    if (!s || s->empty()) x.Fail(std::string(what) + "がありません。");
    for (char c : *s) {
        if (c < '0' || c > '9')
            x.Fail(std::string(what) + " \"" + *s + "\" が数字ではありません。");
        v = v * 10 + (c - '0');
        // Accumulation stops as soon as the value passes max, so a long run of digits cannot
        // overflow int64_t. "0" or "99999999" still end in the range error.
        if (v > max) break;
    }
    if (v < 1 || v > max)
        throw OrvError(kErrXlLimit, std::string(what) + " " + *s + " はシートの範囲外です。");
    return int32_t(v);
}

// What one worksheet read needs. The style map and shared-string map are shared by all sheets. The
// budget is the workbook's.
struct SheetRead {
    Worksheet* ws;
    const StyleMap& styles;
    const std::vector<uint32_t>& sst;
    bool date1904;
    Budget& b;
    int32_t maxColumn = kMaxColumns;  // a wider sheet is refused (ReadLimits::narrowSheet)
};

// The message for an over-wide sheet is supplied by the caller through ReadLimits.
[[noreturn]] void TooWide(const SheetRead& sr) {
    throw OrvError(kErrXlLimit, sr.b.lim.narrowText);
}

// Texts of the whole workbook (shared, inline and formula results) share one
// budget.
size_t StringRoom(const SheetRead& sr) {
    // Room left in the text budget, measured on the workbook's string pool. Inline and
    // formula-result texts are therefore counted with the shared ones.
    uint64_t used = sr.ws->Parent().Strings().Bytes();
    return size_t(sr.b.lim.maxStringBytes - std::min(sr.b.lim.maxStringBytes, used));
}

// Run after each intern: refuses once the pool passes the byte or count limit.
void CheckStrings(const SheetRead& sr) {
    const StringPool& pool = sr.ws->Parent().Strings();
    if (pool.Bytes() > sr.b.lim.maxStringBytes || int64_t(pool.Size()) > sr.b.lim.maxStrings)
        TooMuchText("ブックの", sr.b.lim);
}

// Reads one <c> into the sheet's CellStore. lastCol carries the previous cell's column within the
// row, so a cell without "r" takes the next column.
void ReadCell(XmlPull& x, SheetRead& sr, int32_t row, int32_t& lastCol) {
    int32_t col;
    // An explicit reference must parse and lie in the current row. A cell claiming another row
    // fails instead of being filed there.
    if (const std::string* ref = x.Attr("r")) {
        int32_t rr;
        if (!ParseCellRef(*ref, rr, col))
            throw OrvError(kErrXlLimit,
                           "セル番地 \"" + *ref + "\" はシートの範囲外か、正しくありません。");
        if (rr != row)
            x.Fail("セル " + *ref + " が行 " + std::to_string(row) + " の中にあります。");
    } else {
        // Without "r", the column is the previous one plus 1: the first such cell in a row is
        // column 1.
        col = lastCol + 1;
        if (col > kMaxColumns) throw OrvError(kErrXlLimit, "列がシートの範囲を超えています。");
    }
    lastCol = col;
    // Checked on every cell, since "dimension" may be missing or understate the sheet.
    if (col > sr.maxColumn) TooWide(sr);
    uint32_t style = 0;
    // "s" indexes the file's cellXfs. It is translated through StyleMap, and an index past it
    // fails the file.
    if (const std::string* s = x.Attr("s")) {
        uint32_t id = 0;
        auto r = std::from_chars(s->data(), s->data() + s->size(), id);
        if (r.ec != std::errc() || id >= sr.styles.xf.size())
            x.Fail("セルの書式番号 " + *s + " が範囲外です。");
        style = sr.styles.xf[id];
    }
    // A cell without "t" is a number.
    std::string type = x.Attr("t") ? *x.Attr("t") : std::string("n");
    // Without its metadata index a dynamic-array formula would come back as
    // a legacy array formula.
    std::string cm = x.Attr("cm") ? x.Attr("cm")->substr(0, 16) : std::string();
    // Charged before the cell is stored. A cell erased at the end still counts.
    if (++sr.b.cells > sr.b.lim.maxCells) TooManyCells(sr.b.lim);
    CellStore& st = sr.ws->Store();
    // Rows and cells come in ascending order in every producer's files;
    // anything else would make each cell an insertion into the middle.
    CellRec* cell = st.AppendInOrder(row, col);
    // AppendInOrder returns null for a cell not after the previous one. The read refuses it
    // instead of inserting.
    if (!cell) x.Fail("セル " + CellAddress(row, col) + " が前のセルより後ろにありません。");
    *cell = CellRec{};
    // Stored 0-based. 16384 columns fit in uint16_t as 0..16383.
    cell->col = uint16_t(col - 1);
    cell->style = style;
    std::string value, inlineText;
    bool hasValue = false, hasInline = false;
    Formula f;
    bool hasFormula = false;
    // The loop below reads the cell's children until </c>. Elements it does not know are skipped
    // whole.
    size_t depth = size_t(x.Depth());
    for (;;) {
        XmlPull::Event e = x.Next();
        if (e == XmlPull::End && size_t(x.Depth()) < depth) break;
        if (e == XmlPull::Eof) x.Fail("XML が途中で終わっています。");
        if (e != XmlPull::Start) continue;
        // A value of only whitespace counts as none, so the cell keeps no cached value.
        if (x.Name() == "v") {
            value = x.ReadElementText();
            // Some writers (openpyxl for every formula) leave the value
            // empty: the cell has no cached value.
            hasValue = value.find_first_not_of(" \t\r\n") != std::string::npos;
        } else if (x.Name() == "f") {
            hasFormula = true;
            // Formula attributes are cut to short lengths and the text to 8192 bytes, so one
            // formula cannot hold much memory.
            if (const std::string* a = x.Attr("t")) f.type = a->substr(0, 16);
            if (const std::string* a = x.Attr("ref")) f.ref = a->substr(0, 64);
            if (const std::string* a = x.Attr("si")) f.si = a->substr(0, 16);
            f.cm = cm;
            f.text = x.ReadElementText(8192);
        } else if (x.Name() == "is") {
            size_t d = size_t(x.Depth());
            for (;;) {
                XmlPull::Event e2 = x.Next();
                if (e2 == XmlPull::End && size_t(x.Depth()) < d) break;
                if (e2 != XmlPull::Start) continue;
                if (x.Name() == "t") {
                    size_t left = StringRoom(sr);
                    if (inlineText.size() >= left) TooMuchText("ブックの", sr.b.lim);
                    inlineText += x.ReadElementText(
                        std::min<size_t>(left - inlineText.size(), sr.b.lim.maxToken));
                } else if (x.Name() == "rPh")
                    x.SkipElement();
            }
            hasInline = true;
        } else {
            x.SkipElement();
        }
    }
    // An inlineStr cell without <is> stays empty and may be erased below.
    if (type == "inlineStr") {
        if (hasInline) {
            cell->kind = CellKind::String;
            cell->idx = sr.ws->Parent().Strings().Intern(DecodeXString(inlineText));
            CheckStrings(sr);
        }
    } else if (hasValue) {
        // "s" must be a number below the count of shared strings read. It is mapped to the pool
        // index ReadSharedStrings recorded.
        if (type == "s") {
            uint32_t id = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), id);
            if (r.ec != std::errc() || id >= sr.sst.size())
                x.Fail("共有文字列の番号 " + value + " が範囲外です。");
            cell->kind = CellKind::String;
            cell->idx = sr.sst[id];
        } else if (type == "str") {
            cell->kind = CellKind::String;
            cell->idx = sr.ws->Parent().Strings().Intern(DecodeXString(value));
            CheckStrings(sr);
        } else if (type == "b") {
            cell->kind = CellKind::Bool;
            cell->idx = (value == "1" || value == "true") ? 1 : 0;
        } else if (type == "e") {
            int32_t k = ErrorIndex(value);
            cell->kind = CellKind::Error;
            cell->idx = uint32_t(k < 0 ? ErrorIndex("#VALUE!") : k);
        } else if (type == "d") {
            double serial;
            if (!ParseIsoDate(value, serial)) x.Fail("日付 \"" + value + "\" が読めません。");
            cell->kind = CellKind::Number;
            cell->num = serial;
        } else if (type == "n") {
            double v;
            if (!ParseDouble(value, v))
                x.Fail("数値 \"" + value.substr(0, 40) + "\" が読めません。");
            // A workbook counting from 1904 stores dates 1462 days lower. A date-formatted number
            // is raised by that, so 0 there becomes 1462 in the 1900 system. Other numbers are
            // left alone.
            if (sr.date1904 && style < sr.styles.isDate.size() && sr.styles.isDate[style])
                v += ooxml::kDays1900To1904;
            cell->kind = CellKind::Number;
            cell->num = v;
        } else {
            x.Fail("セルの型 \"" + type.substr(0, 16) + "\" は使えません。");
        }
    }
    if (hasFormula) {
        // Formulas are kept as written and never evaluated; the value is the
        // one the file carries.
        cell->flags |= kCellHasFormula;
        // The formula is kept in the sheet's map by CellKey(row, col), apart from the cell record.
        // The flag marks that the cell has one.
        sr.ws->Formulas()[Worksheet::CellKey(row, col)] = std::move(f);
    }
    // A cell with no value, the default format and no formula, such as `<c r="A1"/>`, leaves no
    // record.
    if (cell->kind == CellKind::Empty && cell->style == 0 && !hasFormula) st.Erase(row, col);
}

// One <col> record: a 1-based inclusive column range and what it sets.
struct ColumnSpec {
    int32_t min, max;
    ColumnInfo info;
};

// Column ranges may overlap and repeat (the later one wins); each column is
// settled once, so a file repeating "every column" costs no more than one
// that says it once.
void ApplyColumns(const std::vector<ColumnSpec>& specs, SheetRead& sr) {
    if (specs.empty()) return;
    auto charge = [&](int64_t n) {
        sr.b.cells += n;
        if (sr.b.cells > sr.b.lim.maxCells) TooManyCells(sr.b.lim);
    };
    // The usual file: ranges ascending, none overlapping.
    bool plain = true;
    for (size_t i = 1; i < specs.size() && plain; ++i)
        plain = specs[i].min > specs[i - 1].max;
    if (plain) {
        for (const ColumnSpec& s : specs) {
            // Each range is charged one cell per column, so writing 16384 columns counts 16384.
            charge(s.max - s.min + 1);
            for (int32_t c = s.min; c <= s.max; ++c)
                sr.ws->ColumnAt(c) = s.info;
        }
        return;
    }
    // Bounds of all ranges. The arrays below cover columns lo..hi plus one sentinel slot.
    int32_t lo = kMaxColumns, hi = 1;
    for (const ColumnSpec& s : specs) {
        lo = std::min(lo, s.min);
        hi = std::max(hi, s.max);
    }
    // owner[c] is the index of the spec that gives column c its settings, or -1 if none does.
    std::vector<int32_t> owner(size_t(hi) + 2, -1);
    // next[c]: the first column >= c not yet settled (path-halving find).
    std::vector<int32_t> next(size_t(hi) + 2);
    // Slot hi+1 points to itself. It is the sentinel find returns once every column from c to hi
    // is settled, which ends the inner loop.
    for (size_t i = size_t(lo); i < next.size(); ++i)
        next[i] = int32_t(i);
    // Follows next[] to the first unsettled column at or after c, halving the path on the way.
    // Settled runs are therefore jumped, not walked.
    auto find = [&](int32_t c) {
        while (next[size_t(c)] != c) {
            next[size_t(c)] = next[size_t(next[size_t(c)])];
            c = next[size_t(c)];
        }
        return c;
    };
    int64_t settled = 0;
    // Specs are taken from last to first, so the last range covering a column claims it, and
    // earlier ones find it already settled.
    for (size_t i = specs.size(); i-- > 0;) {
        for (int32_t c = find(specs[i].min); c <= specs[i].max; c = find(c)) {
            owner[size_t(c)] = int32_t(i);
            // Marks c settled. The next find from c skips to c+1 or beyond. Given [1..16384 width
            // 10] then [1..16384 width 12], the second settles all 16384 columns. For the first,
            // find(1) returns 16385 at once, so settled is 16384, not 32768.
            next[size_t(c)] = c + 1;
            ++settled;
        }
    }
    charge(settled);
    // Settings are applied once per owned column, after charging.
    for (int32_t c = lo; c <= hi; ++c)
        if (owner[size_t(c)] >= 0) sr.ws->ColumnAt(c) = specs[size_t(owner[size_t(c)])].info;
}

// Streams one worksheet part. Cells, columns, the dimension and the first selection are read into
// the model. The first sheetViews, the root attributes, row attributes and every other top-level
// element are kept as written, each with its place in kSheetOrder.
void ReadWorksheet(ZipIn& zip, const std::string& part, SheetRead& sr) {
    auto src = zip.Open(part, sr.b.lim.maxPart);
    XmlPull x(*src, sr.b.lim.maxToken, part);
    int32_t lastRow = 0;
    bool firstView = true;
    std::vector<ColumnSpec> colSpecs;
    KeptSheetXml& kept = sr.ws->KeepXml();
    kept.part = part;
    int32_t place = 0;
    std::unordered_map<std::string, uint32_t> rowTexts;
    for (XmlPull::Event e = x.Next(); e != XmlPull::Eof; e = x.Next()) {
        // The only capture this loop starts is the one for sheetViews. An end event back at depth
        // 1 while capturing is that element closing, and its bytes are charged then.
        if (e == XmlPull::End && x.Depth() == 1 && x.Capturing()) {
            x.EndCapture();  // the end of <sheetViews>
            sr.b.Keep(kept.sheetViews.size());
        }
        if (e != XmlPull::Start) continue;
        std::string_view name = x.Name();
        int depth = x.Depth();
        // The root must be <worksheet>. Its attributes are kept without the two default namespace
        // declarations.
        if (depth == 1) {
            if (name != "worksheet") x.Fail("ワークシートではありません。");
            kept.rootAttrs = AttrsExcept(x.RawStartTag(), {"xmlns", "xmlns:r"});
            sr.b.Keep(kept.rootAttrs.size());
            continue;
        }
        // Each top-level element updates `place`, so an element kept later records the slot of the
        // last one seen.
        if (depth == 2) place = PlaceOf(kSheetOrder, name, place);
        // Only the first sheetViews is captured. A later one falls through to the kept-elements
        // branch below.
        if (depth == 2 && name == "sheetViews" && kept.sheetViews.empty()) {
            x.BeginCapture(kept.sheetViews, sr.b.KeepRoom());
            continue;
        }
        // Kept raw, bounded by the room left in the kept budget, then charged.
        if (depth == 2 && name != "dimension" && name != "cols" && name != "sheetData") {
            // Not modelled: kept as written, in its place.
            kept.elements.emplace_back(place, x.ReadElementRaw(sr.b.KeepRoom()));
            sr.b.Keep(kept.elements.back().second.size());
            continue;
        }
        // The dimension is only validated: it is not stored, but a range past the allowed width
        // refuses the sheet early.
        if (depth == 2 && name == "dimension") {
            if (const std::string* ref = x.Attr("ref")) {
                Area a;
                if (!ParseAreaRef(*ref, a))
                    throw OrvError(kErrXlLimit, part + ": シートの大きさ \"" + ref->substr(0, 40) +
                                                    "\" は範囲外か、正しくありません。");
                if (a.c2 > sr.maxColumn) TooWide(sr);
            }
        } else if (depth == 2 && (name == "sheetViews" || name == "cols" || name == "sheetData")) {
            // descend
        } else if (depth == 3 && name == "sheetView") {
            // descend
        } else if (depth == 4 && name == "selection" && firstView) {
            // Only the first selection found (at depth 4, within a sheetView) sets the active
            // cell. An unparsable activeCell is ignored.
            firstView = false;
            if (const std::string* ac = x.Attr("activeCell")) {
                int32_t r, c;
                if (ParseCellRef(*ac, r, c)) sr.ws->SetActiveCell(r, c);
            }
        } else if (depth == 3 && name == "col") {
            // min and max must both be present, numeric and within the sheet. A reversed range
            // fails the file.
            int32_t mn = ParsePositive(x.Attr("min"), kMaxColumns, x, "列番号");
            int32_t mx = ParsePositive(x.Attr("max"), kMaxColumns, x, "列番号");
            if (mx < mn) x.Fail("列の範囲が逆です。");
            ColumnInfo ci;
            if (const std::string* w = x.Attr("width")) {
                double v;
                // A width outside 0..255, or not a number, leaves the default.
                if (ParseDouble(*w, v) && v >= 0 && v <= 255) ci.width = v;
            }
            ci.customWidth = x.Attr("customWidth") &&
                             (*x.Attr("customWidth") == "1" || *x.Attr("customWidth") == "true");
            ci.hidden =
                x.Attr("hidden") && (*x.Attr("hidden") == "1" || *x.Attr("hidden") == "true");
            if (const std::string* s = x.Attr("style")) {
                uint32_t id = 0;
                // A style that does not parse reads as 0. An id past the map also gives table
                // entry 0.
                std::from_chars(s->data(), s->data() + s->size(), id);
                ci.style = id < sr.styles.xf.size() ? sr.styles.xf[id] : 0;
            }
            // A range over every column is kept only where it says something.
            if (++sr.b.cells > sr.b.lim.maxCells) TooManyCells(sr.b.lim);
            if (ci.width > 0 || ci.hidden || ci.style) colSpecs.push_back({mn, mx, ci});
        } else if (depth == 3 && name == "row") {
            // A row without "r" follows the previous one. That number can step past kMaxRows,
            // which the next check refuses.
            int32_t r =
                x.Attr("r") ? ParsePositive(x.Attr("r"), kMaxRows, x, "行番号") : lastRow + 1;
            if (r > kMaxRows) throw OrvError(kErrXlLimit, "行がシートの範囲を超えています。");
            // Heights, hidden rows, outlines: kept as written.
            std::string attrs = AttrsExcept(x.RawStartTag(), {"r", "spans"});
            // Identical attribute texts are stored once. 100000 rows all with the same height
            // attributes keep one text and 100000 (row, index) pairs. A row not after the previous
            // one keeps none.
            if (!attrs.empty() && r > lastRow) {
                auto [it, added] = rowTexts.emplace(attrs, uint32_t(kept.rowAttrTexts.size()));
                if (added) {
                    sr.b.Keep(attrs.size());
                    kept.rowAttrTexts.push_back(std::move(attrs));
                }
                sr.b.Keep(sizeof(kept.rowAttrs[0]));
                kept.rowAttrs.emplace_back(r, it->second);
            }
            lastRow = r;
            // Called once per row, so whatever it checks is looked at between rows of a large
            // sheet.
            StopSignals::Check();
            int32_t lastCol = 0;
            size_t rowDepth = size_t(depth);
            for (;;) {
                XmlPull::Event e2 = x.Next();
                if (e2 == XmlPull::End && size_t(x.Depth()) < rowDepth) break;
                if (e2 == XmlPull::Eof) x.Fail("XML が途中で終わっています。");
                if (e2 != XmlPull::Start) continue;
                // Only <c> children are read. Anything else inside a row is skipped whole.
                if (x.Name() == "c")
                    ReadCell(x, sr, r, lastCol);
                else
                    x.SkipElement();
            }
        } else {
            x.SkipElement();
        }
    }
    // Columns are applied after the whole part, when every <col> is known, so overlaps are settled
    // in one pass.
    ApplyColumns(colSpecs, sr);
}

// ---------------------------------------------------------------------------
// Charts

bool ParseSourceFormula(std::string_view f, CellSource& out) {
    size_t bang = f.rfind('!');
    if (bang == std::string_view::npos) return false;
    std::string_view sheet = f.substr(0, bang);
    std::string name;
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
        sheet = sheet.substr(1, sheet.size() - 2);
        for (size_t i = 0; i < sheet.size(); ++i) {
            name += sheet[i];
            if (sheet[i] == '\'' && i + 1 < sheet.size() && sheet[i + 1] == '\'') ++i;
        }
    } else {
        name = std::string(sheet);
    }
    if (!ParseAreaRef(f.substr(bang + 1), out.area)) return false;
    out.sheetName = name;
    out.set = true;
    return true;
}

// Streams a chart part and keeps only what a line or 3-D surface chart needs: series references,
// titles, legend, value-axis scale and crossing, and depth and height. The chart is configured
// only if it is one of those two kinds and nothing else. Otherwise the Chart is left without a
// gallery.
void ReadChart(ZipIn& zip, const std::string& part, Chart& ch, Budget& b) {
    auto src = zip.Open(part, b.lim.maxPart);
    XmlPull x(*src, b.lim.maxToken, part);
    std::vector<std::string> path;
    ChartSeries* ser = nullptr;
    bool surface = false, line = false, markerNone = false, legend = false, other = false;
    std::string chartTitle;
    bool titleDeleted = false;
    std::string axisTitle[3];
    bool minSet = false, maxSet = false;
    double mn = 0, mx = 0;
    int32_t crosses = xlAxisCrossesAutomatic;
    double crossesAt = 0;
    int32_t depthPct = 100, heightPct = 100;
    // True when any open element on the path has that local name. The search is linear, but chart
    // paths are shallow.
    auto inside = [&](std::string_view n) {
        for (auto& p : path)
            if (p == n) return true;
        return false;
    };
    // Maps the enclosing axis to an index into axisTitle: category or date 0, value 1, series 2,
    // none -1.
    auto axisIndex = [&]() {
        if (inside("catAx") || inside("dateAx")) return 0;
        if (inside("valAx")) return 1;
        if (inside("serAx")) return 2;
        return -1;
    };
    for (XmlPull::Event e = x.Next(); e != XmlPull::Eof; e = x.Next()) {
        // Pops the path on every end tag. Leaving a <ser> ends the series that text and references
        // are filed under.
        if (e == XmlPull::End) {
            if (!path.empty()) path.pop_back();
            if (x.Name() == "ser") ser = nullptr;
            continue;
        }
        if (e == XmlPull::Text) {
            if (path.empty()) continue;
            const std::string& last = path.back();
            // Title text comes from <t> runs under a title. It is filed under the enclosing axis,
            // or under the chart when no axis or series encloses it. Several runs are
            // concatenated.
            if (last == "t" && inside("title")) {
                int ai = axisIndex();
                if (ai >= 0)
                    axisTitle[ai] += x.TextValue();
                else if (!inside("ser"))
                    chartTitle += x.TextValue();
            } else if (last == "f" && ser) {
                // A reference in a series goes to its name (under tx), categories (cat) or values
                // (val). One elsewhere is ignored. One that cannot be parsed fails the part.
                CellSource* target = inside("tx")    ? &ser->name
                                     : inside("cat") ? &ser->categories
                                     : inside("val") ? &ser->values
                                                     : nullptr;
                if (target && !ParseSourceFormula(x.TextValue(), *target))
                    x.Fail("グラフの参照 \"" + x.TextValue().substr(0, 60) + "\" が読めません。");
            }
            continue;
        }
        std::string_view n = x.Name();
        path.emplace_back(n);
        const std::string* val = x.Attr("val");
        // A line or surface chart is recognised at its element. Its series are then read through
        // the "ser" branch.
        if (n == "lineChart" || n == "line3DChart") {
            line = true;
        } else if (n == "surface3DChart" || n == "surfaceChart") {
            surface = true;
        } else if (n.size() > 5 && n.ends_with("Chart") && inside("plotArea")) {
            other = true;  // bars, pies, areas, ...: not drawn here
        } else if (n == "ser" && (inside("lineChart") || inside("line3DChart") ||
                                  inside("surface3DChart") || inside("surfaceChart"))) {
            // Caps series per chart and, through the budget, across the workbook.
            if (ch.Series().size() >= 4096) TooLarge(part + ": 系列が多すぎます。");
            if (++b.series > b.lim.maxSeries)
                TooLarge("ブックのグラフの系列が多すぎます" +
                         Limit(uint64_t(b.lim.maxSeries), "系列") + "。");
            ch.Series().emplace_back();
            ser = &ch.Series().back();
        } else if (n == "symbol" && ser && val && *val == "none") {
            markerNone = true;
        } else if (n == "autoTitleDeleted" && val) {
            titleDeleted = *val == "1" || *val == "true";
        } else if (n == "legend") {
            legend = true;
        } else if (n == "depthPercent" && val) {
            // Depth and height percentages are clamped to 20..2000 and 5..500. A value that is not
            // a number reads as 0 and becomes the minimum.
            depthPct = std::clamp(std::atoi(val->c_str()), 20, 2000);
        } else if (n == "hPercent" && val) {
            heightPct = std::clamp(std::atoi(val->c_str()), 5, 500);
        } else if ((n == "min" || n == "max") && val && inside("valAx") && inside("scaling")) {
            double v;
            if (ParseDouble(*val, v)) {
                (n == "min" ? mn : mx) = v;
                (n == "min" ? minSet : maxSet) = true;
            }
        } else if (n == "crosses" && val && (inside("catAx") || inside("dateAx"))) {
            // Category-axis crossing: "max" and "min" map to the object-model constants. Anything
            // else is automatic.
            crosses = *val == "max"   ? xlAxisCrossesMaximum
                      : *val == "min" ? xlAxisCrossesMinimum
                                      : xlAxisCrossesAutomatic;
        } else if (n == "crossesAt" && val && (inside("catAx") || inside("dateAx"))) {
            double v;
            if (ParseDouble(*val, v)) {
                crosses = xlAxisCrossesCustom;
                crossesAt = v;
            }
        } else if (n == "numCache" || n == "strCache") {
            // The cells are the data; the cached copy is not needed.
            x.SkipElement();
            // The skipped element's end tag never reaches the End branch above, so its name is
            // popped here instead.
            path.pop_back();
        }
    }
    // A chart type we do not draw (alone or beside a line) is kept as read.
    if (other || (!surface && !line)) return;
    // Surface charts get format 1. Line charts get format 2 when markers are off, else 1.
    ch.SetGallery(surface ? xl3DSurface : xlLine, surface ? 1 : (markerNone ? 2 : 1));
    ch.SetHasLegend(legend);
    if (!titleDeleted && !chartTitle.empty()) ch.SetTitleText(chartTitle);
    if (!axisTitle[0].empty()) ch.Axes(xlCategory).SetTitleText(axisTitle[0]);
    if (!axisTitle[1].empty()) ch.Axes(xlValue).SetTitleText(axisTitle[1]);
    if (surface && !axisTitle[2].empty()) ch.Axes(xlSeriesAxis).SetTitleText(axisTitle[2]);
    Axis& va = ch.Axes(xlValue);
    if (minSet) va.SetMinimumScale(mn);
    if (maxSet) va.SetMaximumScale(mx);
    // A crossesAt value takes precedence over crosses, because reading it set crosses to custom.
    if (crosses == xlAxisCrossesCustom)
        va.SetCrossesAt(crossesAt);
    else
        va.SetCrosses(crosses);
    if (surface) {
        ch.SetDepthPercent(depthPct);
        ch.SetHeightPercent(heightPct);
    }
}

// Follows chartsheet to drawing to the first chart it references, checking each link's type and
// existence, and reads that chart. Every part reached is added to `used` so KeepTheRest does not
// keep it again. A missing link leaves the Chart empty without error.
void ReadChartsheet(ZipIn& zip, const std::string& part, Chart& ch, Budget& b, PartSet& used) {
    pugi::xml_document doc;
    LoadXml(doc, zip.ReadSmall(part), part);
    // The chartsheet's rels part is written anew with the sheet, so it is marked used even when
    // the chain below breaks off.
    used.insert(Lower(RelsOf(part)));
    auto rels = ReadRels(zip, part);
    pugi::xml_node drawing = Child(doc.document_element(), "drawing");
    if (!drawing) return;
    auto it = rels.find(AttrL(drawing, "id").value());
    // The drawing must be reached through a relationship of drawing type that names an existing
    // part. Otherwise the chartsheet stays an empty chart.
    if (it == rels.end() || !EndsWith(it->second.type, "/drawing") || !zip.Has(it->second.target))
        return;
    std::string dpart = it->second.target;
    used.insert(Lower(dpart));
    used.insert(Lower(RelsOf(dpart)));
    pugi::xml_document ddoc;
    LoadXml(ddoc, zip.ReadSmall(dpart), dpart);
    auto drels = ReadRels(zip, dpart);
    // The first chart reference anywhere in the drawing.
    pugi::xml_node chartRef;
    std::vector<pugi::xml_node> stack{ddoc.document_element()};
    size_t visited = 0;
    // Depth-first search for the first element named "chart" with an id attribute. It stops after
    // 100000 nodes, so a vast drawing cannot keep it busy.
    while (!stack.empty() && !chartRef && visited < 100000) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        ++visited;
        if (Local(n.name()) == "chart" && AttrL(n, "id")) {
            chartRef = n;
            break;
        }
        for (pugi::xml_node c : n.children())
            if (c.type() == pugi::node_element) stack.push_back(c);
    }
    if (!chartRef) return;
    auto ct = drels.find(AttrL(chartRef, "id").value());
    if (ct == drels.end() || !EndsWith(ct->second.type, "/chart") || !zip.Has(ct->second.target))
        return;
    const std::string& cpart = ct->second.target;
    used.insert(Lower(cpart));
    used.insert(Lower(RelsOf(cpart)));
    ReadChart(zip, cpart, ch, b);
    if (ch.Gallery() == 0) {
        // A kind of chart the engine does not draw goes back as it came, with
        // what hangs off it (kept as parts of their own).
        ch.Series().clear();
        // The chart XML is kept byte for byte, bounded by both the part limit and the room left to
        // keep, and then charged.
        ch.keptXml = zip.ReadAll(cpart, std::min<uint64_t>(b.lim.maxPart, b.KeepRoom()));
        b.Keep(ch.keptXml.size());
        if (zip.Has(RelsOf(cpart))) {
            ch.keptRelsXml = zip.ReadSmall(RelsOf(cpart));
            b.Keep(ch.keptRelsXml.size());
        }
        return;
    }
    // The chart is written anew, so what hangs off it (styles, colours) goes too.
    for (auto& [id, rel] : ReadRels(zip, cpart))
        used.insert(Lower(rel.target));
}

// ---------------------------------------------------------------------------

// What the model does not hold is kept to be written back as it was read:
// workbook elements and defined names, relationships, and every part not
// read into the model, with its content type.
void KeepTheRest(ZipIn& zip, pugi::xml_node book, const std::string& bookPart,
                 const std::vector<std::shared_ptr<Sheet>>& bySheetIndex, const PartSet& used,
                 Workbook& wb, Budget& b) {
    // Records everything the writer reproduces as read: the workbook root's attributes and its
    // elements not modelled, defined names tied to their sheets, package and workbook
    // relationships, content types, and every part not in `used`. All of it is charged to the kept
    // budget.
    KeptPackage& kept = wb.Kept();
    kept.bookPart = bookPart;
    kept.bookRootAttrs = AttrsExcept(book, {"xmlns", "xmlns:r"});
    b.Keep(kept.bookRootAttrs.size());
    int32_t place = 0;
    for (pugi::xml_node c : book.children()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view n = Local(c.name());
        // Elements outside kBookOrder take the place of the element before them.
        place = PlaceOf(kBookOrder, n, place);
        if (n == "workbookPr") {
            // date1904 is stored as a flag and dropped from the kept attributes, so it is written
            // once, from the flag.
            kept.workbookPrAttrs = AttrsExcept(c, {"date1904"});
            kept.date1904 = BoolAttr(c, "date1904", false);
            b.Keep(kept.workbookPrAttrs.size());
            continue;
        }
        // Written anew from the model.
        if (n == "bookViews" || n == "sheets" || n == "calcPr") continue;
        if (n == "definedNames") {
            for (pugi::xml_node d : c.children()) {
                if (d.type() != pugi::node_element) continue;
                KeptPackage::Name name;
                name.xml = NodeXml(d);
                // A name local to a sheet is tied to the sheet object by its position in the
                // workbook's sheet list. A position outside that list, or one naming a sheet kind
                // not kept, drops the name.
                if (pugi::xml_attribute a = d.attribute("localSheetId")) {
                    name.local = true;
                    unsigned i = a.as_uint(~0u);
                    if (i >= bySheetIndex.size() || !bySheetIndex[i]) continue;
                    name.sheet = bySheetIndex[i];
                }
                b.Keep(name.xml.size());
                kept.names.push_back(std::move(name));
            }
            continue;
        }
        std::string xml = NodeXml(c);
        b.Keep(xml.size());
        kept.bookElements.emplace_back(place, std::move(xml));
    }
    // The package's relationship to the workbook part is left out. The other package relationships
    // are kept.
    for (KeptRel& r : ReadRelsAll(zip, "")) {
        if (EndsWith(r.type, "/officeDocument")) continue;
        kept.packageRels.push_back(std::move(r));
    }
    // Internal relationships to parts read into the model are dropped. So are all sheet
    // relationships, which are rebuilt from the sheets. External ones are always kept.
    for (KeptRel& r : ReadRelsAll(zip, bookPart)) {
        if (!r.external && used.count(Lower(r.target))) continue;
        if (EndsWith(r.type, "/worksheet") || EndsWith(r.type, "/chartsheet")) continue;
        kept.bookRels.push_back(std::move(r));
    }
    // Content types: the defaults by extension, and each kept part's own.
    std::unordered_map<std::string, std::string> overrides;
    // Defaults are kept by extension, and overrides are indexed by part name so that each kept
    // part can take its own content type below.
    if (zip.Has("[Content_Types].xml")) {
        pugi::xml_document doc;
        LoadXml(doc, zip.ReadSmall("[Content_Types].xml"), "[Content_Types].xml");
        for (pugi::xml_node c : doc.document_element().children()) {
            std::string_view n = Local(c.name());
            if (n == "Default") {
                std::string ext = Lower(c.attribute("Extension").value());
                // Defaults for "rels" and "xml" are not kept.
                if (ext != "rels" && ext != "xml")
                    kept.defaults.emplace_back(ext, c.attribute("ContentType").value());
            } else if (n == "Override") {
                std::string name = c.attribute("PartName").value();
                // PartName is absolute in the content types. The slash is removed and the name
                // lowered to match zip names as `used` stores them.
                if (!name.empty() && name[0] == '/') name.erase(0, 1);
                overrides[Lower(name)] = c.attribute("ContentType").value();
            }
        }
    }
    // Only a workbook content type containing "macroEnabled" is kept. Any other leaves
    // bookContentType empty.
    if (auto it = overrides.find(Lower(bookPart));
        it != overrides.end() && it->second.find("macroEnabled") != std::string::npos)
        kept.bookContentType = it->second;
    // Every remaining file is kept whole. Directory entries are skipped, as are parts in `used`
    // and the relationships of a used part.
    for (const std::string& name : zip.Names()) {
        if (name.empty() || name.back() == '/') continue;
        std::string low = Lower(name);
        if (used.count(low)) continue;
        // The relationships of a part written anew go with it.
        size_t rels = low.find("_rels/");
        if (rels != std::string::npos && EndsWith(low, ".rels")) {
            // For "xl/worksheets/_rels/sheet1.xml.rels" this gives
            // "xl/worksheets/sheet1.xml.rels", and removing ".rels" leaves the source part
            // "xl/worksheets/sheet1.xml".
            std::string source = low.substr(0, rels) + low.substr(rels + 6);
            source.resize(source.size() - 5);
            if (used.count(source)) continue;
        }
        KeptPackage::Part p;
        p.name = name;
        // Each kept part is read whole, bounded by the part limit and the room left to keep. Its
        // bytes and name are then charged.
        p.data = zip.ReadAll(name, std::min<uint64_t>(b.lim.maxPart, b.KeepRoom()));
        b.Keep(p.data.size() + name.size());
        if (auto it = overrides.find(low); it != overrides.end()) p.contentType = it->second;
        kept.parts.push_back(std::move(p));
    }
    // Records the total kept, including what the styles, shared strings and sheets kept earlier.
    kept.bytes = b.kept;
}

// Reads the whole package in the order the data depends on. The workbook part comes first, then
// styles, so the style map exists, then shared strings, then sheets in listed order. Chartsheets
// come after all sheets, so a series can name a sheet listed after it. Everything else is kept
// last.
void ReadPackage(Workbook& wb, zip_t* z, const ReadLimits& lim) {
    Budget budget{lim};
    ZipIn zip(z, budget);
    // The main part: named by the package relationships, else the usual place.
    std::string bookPart = "xl/workbook.xml";
    for (auto& [id, rel] : ReadRels(zip, "")) {
        (void)id;
        if (EndsWith(rel.type, "/officeDocument")) bookPart = rel.target;
    }
    if (!zip.Has(bookPart)) Damaged("ブックの本体 (" + bookPart + ") がありません。");
    // Parts always written anew start out used: the content types, the package rels, the workbook
    // part and its rels.
    PartSet used{"[content_types].xml", "_rels/.rels", Lower(bookPart), Lower(RelsOf(bookPart))};
    pugi::xml_document bookDoc;
    LoadXml(bookDoc, zip.ReadSmall(bookPart), bookPart);
    pugi::xml_node book = bookDoc.document_element();
    if (Local(book.name()) != "workbook") Damaged(bookPart + ": ブックではありません。");
    auto rels = ReadRels(zip, bookPart);
    std::string stylesPart, sstPart;
    for (auto& [id, rel] : rels) {
        (void)id;
        if (EndsWith(rel.type, "/styles")) stylesPart = rel.target;
        if (EndsWith(rel.type, "/sharedStrings")) sstPart = rel.target;
        // The calculation chain would not match the cells once they change.
        if (EndsWith(rel.type, "/calcChain")) used.insert(Lower(rel.target));
    }
    // When there is no styles or shared-strings part, the empty name is inserted. No zip entry has
    // that name.
    used.insert(Lower(stylesPart));
    used.insert(Lower(sstPart));
    // The same flag KeepTheRest stores. Here it tells ReadCell to shift date-formatted numbers.
    bool date1904 = BoolAttr(Child(book, "workbookPr"), "date1904", false);
    StyleMap styles = ReadStyles(zip, stylesPart, wb, budget);
    // The date test runs over every format in the table after styles are read, so ReadCell only
    // indexes a vector.
    styles.isDate.resize(wb.Styles().FormatCount());
    for (size_t i = 0; i < styles.isDate.size(); ++i) {
        FormatKind k = ClassifyFormat(wb.Styles().Format(uint32_t(i)).numberFormat);
        styles.isDate[i] =
            k == FormatKind::Date || k == FormatKind::DateTime || k == FormatKind::Time;
    }
    // Read before any sheet, since cells of type "s" are mapped through its result.
    std::vector<uint32_t> sst = ReadSharedStrings(zip, sstPart, wb, budget);

    std::vector<std::pair<std::shared_ptr<Chart>, std::string>> charts;
    std::vector<std::shared_ptr<Sheet>> bySheetIndex;  // as listed, nullptr for kinds not kept
    std::unordered_set<std::string> seenNames;
    int32_t count = 0;
    ForChildren(Child(book, "sheets"), "sheet", [&](pugi::xml_node s) {
        // maxSheets bounds sheet entries of every kind, including dropped ones.
        if (++count > lim.maxSheets) TooLarge("シートが多すぎます。");
        std::string name = s.attribute("name").value();
        size_t cps = 0;
        // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): a name of two
        // three-byte characters is 6 bytes and 2 code points. Names must have 1..31 and none of
        // the reserved characters.
        for (unsigned char c : name)
            cps += (c & 0xC0) != 0x80;
        if (cps == 0 || cps > 31 || name.find_first_of(":\\/?*[]") != std::string::npos)
            Damaged("シート名 \"" + name.substr(0, 64) + "\" が正しくありません。");
        // Names must be unique, ignoring the case of ASCII letters: "Data" and "DATA" collide.
        if (!seenNames.insert(UpperAscii(name)).second)
            Damaged("シート名 \"" + name + "\" が二つあります。");
        auto it = rels.find(AttrL(s, "id").value());
        if (it == rels.end()) Damaged("シート \"" + name + "\" の部品がありません。");
        const Rel& rel = it->second;
        std::shared_ptr<Sheet> added;
        if (EndsWith(rel.type, "/worksheet")) {
            if (!zip.Has(rel.target))
                Damaged("シート \"" + name + "\" の部品 (" + rel.target + ") がありません。");
            auto ws = wb.AppendWorksheet(name);
            added = ws;
            SheetRead sr{ws.get(), styles, sst, date1904, budget};
            // The sheet named by narrowSheet, matched ignoring ASCII case, is refused past
            // narrowColumns columns instead of the full sheet width.
            if (!lim.narrowSheet.empty() && UpperAscii(name) == UpperAscii(lim.narrowSheet))
                sr.maxColumn = lim.narrowColumns;
            ReadWorksheet(zip, rel.target, sr);
            used.insert(Lower(rel.target));
            used.insert(Lower(RelsOf(rel.target)));
            KeptSheetXml& kept = ws->KeepXml();
            // The sheet's relationships are kept as read, external ones included.
            kept.rels = ReadRelsAll(zip, rel.target);
        } else if (EndsWith(rel.type, "/chartsheet")) {
            auto ch = wb.AppendChart(name);
            added = ch;
            used.insert(Lower(rel.target));
            // A chartsheet whose part is missing still becomes an empty chart sheet. Only existing
            // parts are read below.
            if (zip.Has(rel.target)) charts.emplace_back(ch, rel.target);
        }
        // Other sheet kinds (dialog and macro sheets) are not kept.
        if (added) {
            added->keptSheetAttrs = AttrsExcept(s, {"name", "sheetId", "r:id"});
            budget.Keep(added->keptSheetAttrs.size());
        }
        // Pushed for every entry, null for kinds not kept, so a defined name's localSheetId still
        // indexes by listed position.
        bySheetIndex.push_back(added);
    });
    if (wb.AllSheets().empty()) Damaged("ブックにシートがありません。");
    // Runs after all sheets exist, so FindWorksheet can resolve every series reference by name.
    for (auto& [ch, part] : charts) {
        ReadChartsheet(zip, part, *ch, budget, used);
        for (ChartSeries& s : ch->Series()) {
            for (CellSource* src : {&s.name, &s.categories, &s.values})
                if (src->set) src->sheet = wb.FindWorksheet(src->sheetName);
        }
    }
    pugi::xml_node view = Child(Child(book, "bookViews"), "workbookView");
    if (view) {
        // The first workbook view gives the active tab and whether the window is minimized.
        wb.SetActiveSheetIndex(view.attribute("activeTab").as_int());
        if (BoolAttr(view, "minimized", false)) wb.SetWindowState(xlMinimized);
    }
    KeepTheRest(zip, book, bookPart, bySheetIndex, used, wb, budget);
}

// What a file may make the reader spend when the limits grow with it
// (ReadLimits::growWithFile): a small file's allowance, and so much more per
// byte of the file. Our own workbooks need far less: a grid of numbers as
// OrvChart writes it inflates 6 to 12 times and holds 0.46 cells per byte
// of the file even when every value is 0. A file of 10 MB may thus cost at
// most some 6.3 M cells (about 2 s and 160 MB) and 321 MB of XML.
constexpr uint64_t kInflatePerByte = 32;  // decompressed bytes of all parts
constexpr uint64_t kInflateFloor = 1ull << 20;
constexpr uint64_t kCellsPerKiB = 640;  // cells per 1024 bytes of the file
constexpr uint64_t kCellsFloor = 50'000;
constexpr uint64_t kTextPerByte = 4;  // bytes of the texts
constexpr uint64_t kTextFloor = 1ull << 20;
constexpr uint64_t kKeptPerByte = 4;  // bytes of parts and elements kept as read
constexpr uint64_t kKeptFloor = 1ull << 20;
constexpr uint64_t kSeriesPerKiB = 16;  // chart series (a chart of ours: up to 255)
constexpr uint64_t kSeriesFloor = 256;

// Returns the limits unchanged unless growWithFile is set. Otherwise each one becomes floor plus
// an amount per byte of the file, within the caller's cap. For a 2048-byte file, maxCells is 50000
// plus 2 times 640, which is 51280, if the cap allows.
ReadLimits Scaled(const ReadLimits& lim, uint64_t fileSize) {
    if (!lim.growWithFile) return lim;
    ReadLimits l = lim;
    // floor + fileSize * num / den, within cap
    auto grow = [&](uint64_t cap, uint64_t floor, uint64_t num, uint64_t den = 1) {
        // Divides first and adds the remainder's share, so the result equals fileSize times num
        // divided by den (rounded down) without multiplying the whole file size. For 1500 bytes
        // per 1024: 1 times 640 plus 476 times 640 divided by 1024 (297) gives 937.
        const uint64_t more = fileSize / den * num + fileSize % den * num / den;
        return std::min(cap, floor + std::min(more, cap));
    };
    l.maxTotal = grow(lim.maxTotal, kInflateFloor, kInflatePerByte);
    // A single part may not be allowed more than the whole workbook.
    l.maxPart = std::min(lim.maxPart, l.maxTotal);
    l.maxCells = int64_t(grow(uint64_t(lim.maxCells), kCellsFloor, kCellsPerKiB, 1024));
    l.maxStringBytes = grow(lim.maxStringBytes, kTextFloor, kTextPerByte);
    l.maxKept = grow(lim.maxKept, kKeptFloor, kKeptPerByte);
    l.maxSeries = int64_t(grow(uint64_t(lim.maxSeries), kSeriesFloor, kSeriesPerKiB, 1024));
    return l;
}

// Compares the first 8 bytes with a fixed signature. A match makes NotAZip give the legacy-format
// message instead of the generic one.
bool LooksLikeLegacyXls(const void* data, size_t size) {
    static const unsigned char kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return size >= 8 && std::memcmp(data, kOle, 8) == 0;
}

// Both branches throw kErrXlFile. `legacy` only chooses the message.
[[noreturn]] void NotAZip(const std::string& label, bool legacy) {
    if (legacy)
        Damaged(label +
                " は Excel 97-2003 形式 (.xls) のブックです。.xlsx 形式で保存し直してください。");
    Damaged(label + " は .xlsx 形式のブックではありません（zip として読めません）。");
}

}  // namespace

// Reads an .xlsx file into wb. The first bytes are read before zip_open, so a non-zip file can be
// told apart for the message. A file that cannot be opened gives kErrFileNotFound. Out-of-memory
// during the read becomes kErrOutOfMemory.
void ReadXlsxFile(Workbook& wb, const std::string& path, const ReadLimits& limits) {
    // Zeroed, so a file shorter than 8 bytes leaves got below 8 and is not taken for the legacy
    // format.
    unsigned char head[8] = {0};
    size_t got = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    } else {
        throw OrvError(kErrFileNotFound, "ファイル \"" + path + "\" を開けません。");
    }
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    // ZipIn takes over the archive from here and discards it on every path.
    if (!z) NotAZip("\"" + path + "\"", LooksLikeLegacyXls(head, got));
    struct stat st {};
    // If stat fails, the size is 0 and scaled limits fall to their floors.
    const uint64_t size = ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    try {
        ReadPackage(wb, z, Scaled(limits, size));
    } catch (const std::bad_alloc&) {
        throw OrvError(kErrOutOfMemory, "\"" + path + "\" を読むためのメモリが足りません。");
    }
}

// Reads an .xlsx image held in memory. The limits scale with the buffer size.
void ReadXlsxMemory(Workbook& wb, const void* data, size_t size, const ReadLimits& limits) {
    zip_error_t ze;
    zip_error_init(&ze);
    // freep is 0, so libzip does not free `data`. The caller keeps it and must keep it valid until
    // the read ends.
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &ze);
    if (!src) {
        zip_error_fini(&ze);
        NotAZip("データ", false);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
    zip_error_fini(&ze);
    if (!z) {
        // Opening failed, so the source was not taken over by an archive and is freed here.
        zip_source_free(src);
        NotAZip("データ", LooksLikeLegacyXls(data, size));
    }
    try {
        ReadPackage(wb, z, Scaled(limits, size));
    } catch (const std::bad_alloc&) {
        throw OrvError(kErrOutOfMemory, "ブックを読むためのメモリが足りません。");
    }
}

}  // namespace orv::xl
