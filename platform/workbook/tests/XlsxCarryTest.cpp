// Workbooks other programs made: opened, changed in a few cells and saved,
// they keep everything the engine does not model (parts, names, merged cells,
// panes, row heights, conditional formats, validation, comments, links) and
// every formula. Fixtures: made once by openpyxl 3.0 and by LibreOffice 7.4.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "Workbook.h"
#include "XlsxTestUtil.h"

#ifndef ORV_WORKBOOK_FIXTURES
#error "ORV_WORKBOOK_FIXTURES must name the fixture folder"
#endif

namespace orv::xl {
namespace {

using testutil::TempDir;
using testutil::ZipMember;
using testutil::ZipNames;

std::string Fixture(const std::string& name) {
    return std::string(ORV_WORKBOOK_FIXTURES) + "/" + name;
}

std::string Xml(pugi::xml_node n) {
    struct W : pugi::xml_writer {
        std::string s;
        void write(const void* d, size_t n) override { s.append(static_cast<const char*>(d), n); }
    } w;
    n.print(w, "", pugi::format_raw);
    return w.s;
}

pugi::xml_node Root(pugi::xml_document& doc, const std::string& xml) {
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml.substr(0, 200);
    return doc.document_element();
}

// Children of the root as XML, without the ones the engine writes anew.
std::vector<std::string> KeptChildren(const std::string& xml, const std::set<std::string>& skip) {
    pugi::xml_document doc;
    std::vector<std::string> out;
    for (pugi::xml_node c : Root(doc, xml).children())
        if (c.type() == pugi::node_element && !skip.count(c.name())) out.push_back(Xml(c));
    return out;
}

// Relationships as (id, type, target, mode), targets resolved from the part's folder.
std::set<std::string> Rels(const std::string& xml, const std::string& folder) {
    std::set<std::string> out;
    pugi::xml_document doc;
    if (xml.empty()) return out;
    for (pugi::xml_node r : Root(doc, xml).children("Relationship")) {
        std::string t = r.attribute("Target").value();
        bool external = std::string(r.attribute("TargetMode").value()) == "External";
        if (!external && !t.empty() && t[0] == '/')
            t = t.substr(1);
        else if (!external) {
            t = folder + t;
            for (size_t p; (p = t.find("/../")) != std::string::npos;) {
                size_t q = t.rfind('/', p - 1);
                t.erase(q == std::string::npos ? 0 : q + 1,
                        p + 4 - (q == std::string::npos ? 0 : q + 1));
            }
        }
        out.insert(std::string(r.attribute("Id").value()) + "|" + r.attribute("Type").value() +
                   "|" + t + "|" + (external ? "External" : ""));
    }
    return out;
}

std::map<std::string, std::string> RowAttrs(const std::string& sheetXml) {
    std::map<std::string, std::string> out;
    pugi::xml_document doc;
    for (pugi::xml_node r : Root(doc, sheetXml).child("sheetData").children("row")) {
        std::string attrs;
        for (pugi::xml_attribute a : r.attributes())
            if (std::string(a.name()) != "r" && std::string(a.name()) != "spans")
                attrs += std::string(a.name()) + "=" + a.value() + ";";
        out[r.attribute("r").value()] = attrs;
    }
    return out;
}

std::string ContentType(const std::string& types, const std::string& part) {
    pugi::xml_document doc;
    for (pugi::xml_node o : Root(doc, types).children("Override"))
        if (o.attribute("PartName").value() == "/" + part)
            return o.attribute("ContentType").value();
    return {};
}

class Carry : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (auto a = Application::Running()) a->Quit();
        app = Application::Attach();
    }
    void TearDown() override {
        if (auto a = Application::Running()) a->Quit();
    }
    std::shared_ptr<Application> app;
    TempDir dir;
};

TEST_P(Carry, ChangedInAFewCellsEverythingElseStays) {
    const std::string in = Fixture(GetParam());
    auto wb = app->Workbooks().Open(in);
    auto ws = wb->Worksheets("Data");
    // Formulas read as formulas, those without a cached value (openpyxl) too.
    ASSERT_NE(ws->GetFormula(1, 2), nullptr);
    EXPECT_EQ(ws->GetFormula(1, 2)->text, "A1*2");
    ASSERT_NE(ws->GetFormula(1, 3), nullptr);
    EXPECT_EQ(ws->GetFormula(1, 3)->text, "SUM(Rate)");
    ws->Range("A1").SetValue(99.0);
    ws->Range("D1").SetValue(std::string("changed"));
    ws->Range("G9").SetValue(7.0);
    wb->Worksheets("Other")->Range("B1").SetValue(std::string("新しい"));
    ws->Range("C3").Select();
    const std::string out = dir / "out.xlsx";
    wb->SaveAs(out);

    // Parts the engine does not write anew come back byte for byte, with
    // their content types.
    const std::string typesIn = ZipMember(in, "[Content_Types].xml");
    const std::string typesOut = ZipMember(out, "[Content_Types].xml");
    const std::set<std::string> rewritten = {"[Content_Types].xml",
                                             "_rels/.rels",
                                             "xl/workbook.xml",
                                             "xl/_rels/workbook.xml.rels",
                                             "xl/styles.xml",
                                             "xl/sharedStrings.xml",
                                             "xl/worksheets/sheet1.xml",
                                             "xl/worksheets/sheet2.xml",
                                             "xl/worksheets/_rels/sheet1.xml.rels"};
    int carried = 0;
    for (const std::string& name : ZipNames(in)) {
        if (rewritten.count(name)) continue;
        ++carried;
        EXPECT_EQ(ZipMember(out, name), ZipMember(in, name)) << name;
        EXPECT_EQ(ContentType(typesOut, name), ContentType(typesIn, name)) << name;
    }
    EXPECT_GE(carried, 4);  // comments, their drawing, document properties, ...

    // Relationships keep their ids and targets.
    EXPECT_EQ(Rels(ZipMember(out, "_rels/.rels"), ""), Rels(ZipMember(in, "_rels/.rels"), ""));
    auto withoutRewritten = [](std::set<std::string> rels) {
        std::erase_if(rels, [](const std::string& r) {
            return r.find("/worksheet|") != std::string::npos ||
                   r.find("/styles|") != std::string::npos ||
                   r.find("/sharedStrings|") != std::string::npos ||
                   r.find("/officeDocument|") != std::string::npos;
        });
        return rels;
    };
    std::set<std::string> bookRelsIn = Rels(ZipMember(in, "xl/_rels/workbook.xml.rels"), "xl/");
    std::set<std::string> bookRelsOut = Rels(ZipMember(out, "xl/_rels/workbook.xml.rels"), "xl/");
    const auto isTheme = [](const std::string& r) {
        return r.find("/theme|") != std::string::npos;
    };
    if (std::none_of(bookRelsIn.begin(), bookRelsIn.end(), isTheme)) {
        EXPECT_EQ(std::erase_if(bookRelsOut, isTheme), 1u);  // one written for the charts
    }
    EXPECT_EQ(withoutRewritten(bookRelsOut), withoutRewritten(bookRelsIn));
    EXPECT_EQ(Rels(ZipMember(out, "xl/worksheets/_rels/sheet1.xml.rels"), "xl/worksheets/"),
              Rels(ZipMember(in, "xl/worksheets/_rels/sheet1.xml.rels"), "xl/worksheets/"));

    // Workbook: defined names and the elements not modelled.
    const std::set<std::string> bookOwn = {"workbookPr", "bookViews", "sheets", "calcPr"};
    EXPECT_EQ(KeptChildren(ZipMember(out, "xl/workbook.xml"), bookOwn),
              KeptChildren(ZipMember(in, "xl/workbook.xml"), bookOwn));
    // Styles: the differential formats conditional formats point at.
    pugi::xml_document si, so;
    EXPECT_EQ(Xml(Root(so, ZipMember(out, "xl/styles.xml")).child("dxfs")),
              Xml(Root(si, ZipMember(in, "xl/styles.xml")).child("dxfs")));
    EXPECT_TRUE(Root(so, ZipMember(out, "xl/styles.xml")).child("dxfs").first_child());

    // The sheet: every element besides the cells, columns and views as it
    // was, in the same order; the frozen pane; every row's height.
    const std::set<std::string> sheetOwn = {"dimension", "sheetViews", "cols", "sheetData"};
    const std::string sheetIn = ZipMember(in, "xl/worksheets/sheet1.xml");
    const std::string sheetOut = ZipMember(out, "xl/worksheets/sheet1.xml");
    auto keptIn = KeptChildren(sheetIn, sheetOwn);
    EXPECT_EQ(KeptChildren(sheetOut, sheetOwn), keptIn);
    for (const char* must : {"<mergeCells", "<conditionalFormatting", "<dataValidations",
                             "<hyperlinks", "<legacyDrawing"})
        EXPECT_NE(sheetOut.find(must), std::string::npos) << must;
    pugi::xml_document vi, vo;
    pugi::xml_node viewIn = Root(vi, sheetIn).child("sheetViews").child("sheetView");
    pugi::xml_node viewOut = Root(vo, sheetOut).child("sheetViews").child("sheetView");
    EXPECT_EQ(Xml(viewOut.child("pane")), Xml(viewIn.child("pane")));
    bool activeFound = false;
    for (pugi::xml_node s : viewOut.children("selection"))
        activeFound = activeFound || std::string(s.attribute("activeCell").value()) == "C3";
    EXPECT_TRUE(activeFound);
    auto rowsIn = RowAttrs(sheetIn), rowsOut = RowAttrs(sheetOut);
    EXPECT_EQ(rowsOut.count("9"), 1u);  // the new row
    rowsOut.erase("9");
    EXPECT_EQ(rowsOut, rowsIn);

    // And it reads back: the changes, the formulas, the names they use.
    auto back = app->Workbooks().Open(out);
    auto bs = back->Worksheets("Data");
    EXPECT_EQ(bs->Range("A1").Value(), Variant(99.0));
    EXPECT_EQ(bs->Range("D1").Value(), Variant(std::string("changed")));
    EXPECT_EQ(bs->Range("G9").Value(), Variant(7.0));
    EXPECT_EQ(back->Worksheets("Other")->Range("B1").Value(), Variant(std::string("新しい")));
    for (int32_t r = 1; r <= 5; ++r) {
        ASSERT_NE(bs->GetFormula(r, 2), nullptr) << r;
        EXPECT_EQ(bs->GetFormula(r, 2)->text, "A" + std::to_string(r) + "*2");
    }
    ASSERT_NE(bs->GetFormula(1, 3), nullptr);
    EXPECT_EQ(bs->GetFormula(1, 3)->text, "SUM(Rate)");
    ASSERT_NE(back->Worksheets("Other")->GetFormula(1, 1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Carry,
                         ::testing::Values("openpyxl-features.xlsx", "libreoffice-features.xlsx"));

TEST(CarryShared, OverwritingTheHeadOfAFilledDownFormulaKeepsTheOthers) {
    // B1:B5 filled down as Excel stores it: the text in B1, the rest point at it.
    if (auto a = Application::Running()) a->Quit();
    auto app = Application::Attach();
    TempDir dir;
    std::string rows;
    for (int r = 1; r <= 5; ++r) {
        std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\">" +
                (r == 1 ? "<f t=\"shared\" ref=\"B1:B5\" si=\"0\">A1*$C$1+SUM(A$1:A1)</f>"
                        : "<f t=\"shared\" si=\"0\"/>") +
                "<v>0</v></c></row>";
    }
    testutil::WriteZip(dir / "shared.xlsx", testutil::MinimalPackage(testutil::SheetXml(rows)));
    for (const char* change : {"value", "clear"}) {
        auto wb = app->Workbooks().Open(dir / "shared.xlsx");
        auto ws = wb->Worksheets(1);
        if (std::string(change) == "value")
            ws->Range("B1").SetValue(42.0);
        else
            ws->Range("B1").ClearContents();
        wb->SaveAs(dir / (std::string(change) + ".xlsx"));
        wb->Close();
        auto back = app->Workbooks().Open(dir / (std::string(change) + ".xlsx"));
        auto bs = back->Worksheets(1);
        EXPECT_EQ(bs->GetFormula(1, 2), nullptr) << change;
        for (int32_t r = 2; r <= 5; ++r) {
            const Formula* f = bs->GetFormula(r, 2);
            ASSERT_NE(f, nullptr) << change << " B" << r;
            const std::string n = std::to_string(r);
            EXPECT_EQ(f->text, "A" + n + "*$C$1+SUM(A$1:A" + n + ")") << change;
            EXPECT_TRUE(f->type.empty() && f->si.empty()) << change;
        }
        back->Close();
    }
    // Overwriting one of the others leaves the block as it was.
    auto wb = app->Workbooks().Open(dir / "shared.xlsx");
    wb->Worksheets(1)->Range("B3").SetValue(1.0);
    EXPECT_EQ(wb->Worksheets(1)->GetFormula(2, 2)->type, "shared");
    EXPECT_EQ(wb->Worksheets(1)->GetFormula(1, 2)->ref, "B1:B5");
    app->Quit();
}

TEST(CarryNew, ANewWorkbookHasATheme) {
    if (auto a = Application::Running()) a->Quit();
    auto app = Application::Attach();
    TempDir dir;
    auto wb = app->Workbooks().Add();
    wb->Worksheets(1)->Range("A1").SetValue(1.0);
    wb->SaveAs(dir / "new.xlsx");
    const std::string rels = ZipMember(dir / "new.xlsx", "xl/_rels/workbook.xml.rels");
    EXPECT_NE(rels.find("/theme\" Target=\"theme/theme1.xml\""), std::string::npos) << rels;
    pugi::xml_document doc;
    EXPECT_STREQ(Root(doc, ZipMember(dir / "new.xlsx", "xl/theme/theme1.xml")).name(), "a:theme");
    // Saved again after opening, it still has one theme, the same.
    auto again = app->Workbooks().Open(dir / "new.xlsx");
    again->SaveAs(dir / "again.xlsx");
    int themes = 0;
    for (const std::string& n : ZipNames(dir / "again.xlsx"))
        themes += n.find("theme") != std::string::npos;
    EXPECT_EQ(themes, 1);
    app->Quit();
}

// ---- the look of others' workbooks ----

// A node's children as XML, in any order (writers order some of them freely).
std::multiset<std::string> ChildrenXml(pugi::xml_node n) {
    std::multiset<std::string> out;
    for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element) out.insert(Xml(c));
    return out;
}

// A font as it shows: each setting by name, flags as "1", what the font does
// not say taken from the file's first font (the default).
std::map<std::string, std::string> FontLook(pugi::xml_node font, pugi::xml_node first) {
    std::map<std::string, std::string> out;
    static const std::set<std::string> kFlags = {"b",      "i",       "strike", "condense",
                                                 "extend", "outline", "shadow"};
    for (pugi::xml_node c : font.children()) {
        if (c.type() != pugi::node_element) continue;
        std::string v = c.attribute("val") ? c.attribute("val").value() : "1";
        if (kFlags.count(c.name())) {
            if (v == "0" || v == "false") continue;
            v = "1";
        }
        if (std::string(c.name()) == "color") v = Xml(c);
        if (std::string(c.name()) == "family" && v == "0") continue;  // no family
        out[c.name()] = v;
    }
    if (font != first) {
        const auto base = FontLook(first, first);
        if (!out.count("name"))
            for (const char* k : {"name", "family", "charset", "scheme"})
                if (base.count(k)) out[k] = base.at(k);
        if (!out.count("sz") && base.count("sz")) out["sz"] = base.at("sz");
    }
    return out;
}

// The i-th child of a list (a null node past its end).
pugi::xml_node Nth(pugi::xml_node list, unsigned i) {
    pugi::xml_node n = list.first_child();
    for (; n && i > 0; --i)
        n = n.next_sibling();
    return n;
}

// A cell's format in the styles part (parsed into st), and that part's root.
pugi::xml_node XfOf(const std::string& book, const std::string& sheetPart, const std::string& ref,
                    pugi::xml_document& st, pugi::xml_node& styles) {
    pugi::xml_document sd;
    unsigned s = 0;
    for (pugi::xml_node r : Root(sd, ZipMember(book, sheetPart)).child("sheetData").children())
        for (pugi::xml_node c : r.children("c"))
            if (ref == c.attribute("r").value()) s = c.attribute("s").as_uint();
    styles = Root(st, ZipMember(book, "xl/styles.xml"));
    return Nth(styles.child("cellXfs"), s);
}

// The font and the fill a cell shows, found through its format in styles.
struct CellLook {
    std::map<std::string, std::string> font;
    std::multiset<std::string> fill;
};

CellLook LookOf(const std::string& book, const std::string& sheetPart, const std::string& ref) {
    pugi::xml_document st;
    pugi::xml_node styles;
    const pugi::xml_node xf = XfOf(book, sheetPart, ref, st, styles);
    CellLook look;
    look.font = FontLook(Nth(styles.child("fonts"), xf.attribute("fontId").as_uint()),
                         styles.child("fonts").first_child());
    pugi::xml_node fill = Nth(styles.child("fills"), xf.attribute("fillId").as_uint());
    // A pattern without a type is none.
    if (pugi::xml_node p = fill.child("patternFill"); p && !p.attribute("patternType"))
        p.append_attribute("patternType") = "none";
    look.fill = ChildrenXml(fill);
    return look;
}

// openpyxl's workbook, and LibreOffice's save of it, opened and saved: the
// cells keep their default font,
// their gradient fill, their outlined and shadowed font; the dates keep
// their 1904 count, and so does a plain number a formula shows as a date;
// cells keep their named styles; its bar and pie chart sheets keep their
// charts.
class CarryLook : public Carry {};

TEST_P(CarryLook, FontsFillsStylesChartsAndTheDateSystemStay) {
    const std::string in = Fixture(GetParam());
    auto wb = app->Workbooks().Open(in);
    wb->Worksheets("Data")->Range("B3").SetValue(1.0);
    const std::string out = dir / "out.xlsx";
    wb->SaveAs(out);
    const std::string sheet = "xl/worksheets/sheet1.xml";
    struct Case {
        const char* cell;
        const char* what;
    } cases[] = {{"A2", "the default font (Calibri 11)"},
                 {"E1", "a gradient fill"},
                 {"E2", "a font with outline and shadow"},
                 {"D1", "a user's own named style"},
                 {"D2", "the named style Good"}};
    for (const auto& c : cases) {
        const CellLook a = LookOf(in, sheet, c.cell), b = LookOf(out, sheet, c.cell);
        EXPECT_EQ(b.font, a.font) << c.what;
        EXPECT_EQ(b.fill, a.fill) << c.what;
    }
    pugi::xml_document bi, bo;
    EXPECT_STREQ(Root(bo, ZipMember(out, "xl/workbook.xml"))
                     .child("workbookPr")
                     .attribute("date1904")
                     .value(),
                 "1");
    pugi::xml_document si, so;
    auto value = [](pugi::xml_node root, const char* ref) {
        for (pugi::xml_node r : root.child("sheetData").children())
            for (pugi::xml_node c : r.children("c"))
                if (std::string(ref) == c.attribute("r").value()) return Xml(c.child("v"));
        return std::string();
    };
    pugi::xml_node ri = Root(si, ZipMember(in, sheet)), ro = Root(so, ZipMember(out, sheet));
    for (const char* ref : {"B1", "C1"})
        EXPECT_EQ(value(ro, ref), value(ri, ref)) << ref;
    // The named styles, and the cells that use them point at them still.
    auto styleOf = [](const std::string& book, const std::string& sheetPart,
                      const std::string& ref) {
        pugi::xml_document st;
        pugi::xml_node styles;
        const unsigned id = XfOf(book, sheetPart, ref, st, styles).attribute("xfId").as_uint();
        for (pugi::xml_node cs : styles.child("cellStyles").children("cellStyle"))
            if (cs.attribute("xfId").as_uint() == id)
                return std::string(cs.attribute("name").value());
        return std::string("?");
    };
    for (const char* ref : {"D1", "D2", "A2"})
        EXPECT_EQ(styleOf(out, sheet, ref), styleOf(in, sheet, ref)) << ref;
    EXPECT_EQ(styleOf(out, sheet, "D1"), "Mine");
    // The bar chart (with its title) and the pie chart: byte for byte.
    auto charts = [](const std::string& book) {
        std::multiset<std::string> out;
        for (const std::string& n : ZipNames(book))
            if (n.rfind("xl/charts/chart", 0) == 0) out.insert(ZipMember(book, n));
        return out;
    };
    EXPECT_EQ(charts(out), charts(in));
    EXPECT_EQ(charts(out).size(), 2u);
    // The engine itself sees the date as the day it is.
    EXPECT_EQ(std::get<DateTime>(wb->Worksheets("Data")->GetValue(1, 3)),
              (DateTime{2024, 1, 1, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CarryLook,
                         ::testing::Values("openpyxl-look.xlsx", "libreoffice-look.xlsx"));

// Shared strings with formatted runs and phonetic guides come back as
// written; a cell changed to a plain text gets a plain one.
// A fresh engine for one workbook made here.
class CarryMade : public Carry {};

TEST_F(CarryMade, RunsAndPhoneticGuidesOfSharedStringsStay) {
    const std::string rich =
        "<si><r><rPr><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><rFont val=\"Calibri\"/></rPr>"
        "<t>赤い</t></r><r><t xml:space=\"preserve\"> 字</t></r>"
        "<rPh sb=\"0\" eb=\"2\"><t>アカイ</t></rPh><phoneticPr fontId=\"0\" type=\"noConversion\"/>"
        "</si>";
    const std::string sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + rich +
        "<si><t>plain</t></si></sst>";
    testutil::WriteZip(
        dir / "rich.xlsx",
        testutil::MinimalPackage(testutil::SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                                    "<c r=\"B1\" t=\"s\"><v>1</v></c></row>"),
                                 sst));
    auto wb = app->Workbooks().Open(dir / "rich.xlsx");
    EXPECT_EQ(wb->Worksheets(1)->GetText(1, 1), "赤い 字");
    wb->Worksheets(1)->Range("C1").SetValue(std::string("new"));
    wb->SaveAs(dir / "out.xlsx");
    pugi::xml_document b;
    auto items = [](pugi::xml_node sstRoot) {
        std::multiset<std::string> out;
        for (pugi::xml_node si : sstRoot.children("si"))
            out.insert(Xml(si));
        return out;
    };
    pugi::xml_document r;
    Root(r, "<x>" + rich + "</x>");
    const std::multiset<std::string> got =
        items(Root(b, ZipMember(dir / "out.xlsx", "xl/sharedStrings.xml")));
    EXPECT_EQ(got.count(Xml(r.document_element().child("si"))), 1u);
    EXPECT_EQ(got.size(), 3u);
}

// A dynamic-array formula keeps its metadata marker (cm): without it the
// formula comes back as a legacy array formula.
TEST_F(CarryMade, ADynamicArrayStaysOne) {
    const std::string cell =
        "<c r=\"A1\" cm=\"1\"><f t=\"array\" ref=\"A1:A3\">_xlfn.SEQUENCE(3)</f><v>1</v></c>";
    testutil::WriteZip(
        dir / "dyn.xlsx",
        testutil::MinimalPackage(testutil::SheetXml("<row r=\"1\">" + cell + "</row>")));
    auto wb = app->Workbooks().Open(dir / "dyn.xlsx");
    wb->SaveAs(dir / "out.xlsx");
    pugi::xml_document d;
    pugi::xml_node c = Root(d, ZipMember(dir / "out.xlsx", "xl/worksheets/sheet1.xml"))
                           .child("sheetData")
                           .child("row")
                           .child("c");
    EXPECT_STREQ(c.attribute("cm").value(), "1");
    EXPECT_STREQ(c.child("f").attribute("t").value(), "array");
    EXPECT_STREQ(c.child("f").attribute("ref").value(), "A1:A3");
}

}  // namespace
}  // namespace orv::xl
