// Damaged and hostile packages: each is refused with a clear error, nothing
// is added to the open workbooks, and nothing grows without bound.
#include <gtest/gtest.h>

#include <filesystem>

#include "Workbook.h"
#include "XlsxTestUtil.h"

namespace orv::xl {
namespace {

using testutil::MinimalPackage;
using testutil::SheetXml;
using testutil::TempDir;

// Fixture giving each test a freshly attached application and its own scratch folder. Quitting in
// both SetUp and TearDown keeps open workbooks and changed limits from passing from one test to
// the next.
class Hostile : public ::testing::Test {
  protected:
    // Any application left running is quit first, so Attach starts with no open workbooks and
    // default limits.
    void SetUp() override {
        if (auto a = Application::Running()) a->Quit();
        app = Application::Attach();
    }
    void TearDown() override {
        if (auto a = Application::Running()) a->Quit();
    }
    // Opens the file and returns the error, or "" when it opened.
    std::string OpenError(const std::string& path, int32_t* number = nullptr) {
        // The count taken before the open lets a refusal be checked for adding no workbook. On
        // success the workbook stays open and active, and later checks in the tests read it
        // through ActiveWorkbook.
        int32_t before = app->Workbooks().Count();
        try {
            app->Workbooks().Open(path);
        } catch (const OrvError& e) {
            // EXPECT rather than ASSERT, so a leaked workbook is reported and the message still
            // reaches the caller's own checks.
            EXPECT_EQ(app->Workbooks().Count(), before);
            // When the open succeeds, number keeps the caller's value (the tests pass 0), so a
            // success fails the number check as well as the text check.
            if (number) *number = e.number();
            return e.what();
        }
        return {};
    }
    std::shared_ptr<Application> app;
    TempDir dir;
};

// Always row 1; cases that need other rows write their row elements by hand.
std::string Row(const std::string& cells) {
    return "<row r=\"1\">" + cells + "</row>";
}

TEST_F(Hostile, DamagedPackagesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        testutil::Files files;  // empty: raw bytes below
        std::string raw;
        int32_t number;
        const char* says;
    };
    // Takes the member list by value and drops the named member, so one part is missing while the
    // rest of the minimal package stays as built.
    auto without = [](testutil::Files f, const std::string& member) {
        std::erase_if(f, [&](auto& p) { return p.first == member; });
        return f;
    };
    const std::string ok = SheetXml(Row("<c r=\"A1\"><v>1</v></c>"));
    // A document type declaration with nested entities, put ahead of otherwise valid parts, so the
    // expected refusal has to come from the declaration itself.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>";
    auto withWorkbook = [&](const std::string& xml) {
        // Index 2 is xl/workbook.xml, by the order in which MinimalPackage builds its members.
        auto f = MinimalPackage(ok);
        f[2].second = xml;
        return f;
    };
    // 1000 elements opened and never closed. The case expects the depth message rather than the
    // one for a document that ends early, so depth has to be refused while reading, before the end
    // is reached.
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<a>";
    // Each case gives an error number and a fragment of the expected message, matched as a
    // substring so the wording around it may change. In "duplicate sheet names", "S" and "s" must
    // clash, so sheet names compare without case.
    const Case cases[] = {
        {"text", {}, "just some text, not a zip", kErrXlFile, "zip として読めません"},
        {"legacy",
         {},
         std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
         kErrXlFile,
         "Excel 97-2003"},
        {"no workbook", without(MinimalPackage(ok), "xl/workbook.xml"), "", kErrXlFile,
         "ブックの本体"},
        {"no sheet part", without(MinimalPackage(ok), "xl/worksheets/sheet1.xml"), "", kErrXlFile,
         "sheet1.xml) がありません"},
        {"no sheets", withWorkbook("<workbook><sheets/></workbook>"), "", kErrXlFile,
         "シートがありません"},
        {"laughs in workbook", withWorkbook(laughs + "<workbook>&lol2;</workbook>"), "", kErrXlFile,
         "文書型宣言"},
        {"laughs in sheet", MinimalPackage(laughs + SheetXml(Row("<c r=\"A1\"><v>&lol2;</v></c>"))),
         "", kErrXlFile, "文書型宣言"},
        {"unknown entity", MinimalPackage(SheetXml(Row("<c r=\"A1\" t=\"str\"><v>&lol;</v></c>"))),
         "", kErrXlFile, "実体参照"},
        {"ten million columns", MinimalPackage(SheetXml("", "<dimension ref=\"A1:XXXXXXX1\"/>")),
         "", kErrXlLimit, "範囲外"},
        {"cell past the last column", MinimalPackage(SheetXml(Row("<c r=\"XFE1\"><v>1</v></c>"))),
         "", kErrXlLimit, "範囲外"},
        {"column range past the sheet",
         MinimalPackage(SheetXml("", "<cols><col min=\"1\" max=\"10000000\" width=\"9\"/></cols>")),
         "", kErrXlLimit, "範囲外"},
        {"row past the sheet", MinimalPackage(SheetXml("<row r=\"99999999999\"/>")), "",
         kErrXlLimit, "範囲外"},
        {"shared string out of range",
         MinimalPackage(SheetXml(Row("<c r=\"A1\" t=\"s\"><v>7</v></c>"))), "", kErrXlFile,
         "共有文字列"},
        {"style out of range", MinimalPackage(SheetXml(Row("<c r=\"A1\" s=\"99\"><v>1</v></c>"))),
         "", kErrXlFile, "書式番号"},
        {"not a number", MinimalPackage(SheetXml(Row("<c r=\"A1\"><v>1,5</v></c>"))), "",
         kErrXlFile, "数値"},
        {"truncated", MinimalPackage("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1"), "",
         kErrXlFile, "途中で終わって"},
        {"crossed tags", MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>")),
         "", kErrXlFile, "合いません"},
        {"deep nesting", MinimalPackage(SheetXml(deep)), "", kErrXlFile, "深すぎ"},
        {"broken workbook xml", withWorkbook("<workbook><sheets>"), "", kErrXlFile,
         "XML が正しくありません"},
        {"duplicate sheet names",
         withWorkbook("<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/>"
                      "<sheet name=\"s\" r:id=\"rId1\"/></sheets></workbook>"),
         "", kErrXlFile, "二つあります"},
        {"rows out of order",
         MinimalPackage(SheetXml("<row r=\"5\"><c r=\"A5\"><v>1</v></c></row>"
                                 "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>")),
         "", kErrXlFile, "後ろにありません"},
        {"UTF-16", MinimalPackage(std::string("\xFF\xFE<\0w\0", 6)), "", kErrXlFile, "UTF-16"},
    };
    // Each case writes a file named after itself; all of them stay in the scratch folder until the
    // fixture's TempDir removes it.
    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.name) + ".xlsx");
        // An empty member list selects the raw bytes, which is how the text and legacy cases write
        // files that are not zips at all.
        if (c.files.empty())
            testutil::WriteFileBytes(path, c.raw);
        else
            testutil::WriteZip(path, c.files);
        int32_t number = 0;
        // If a damaged file opens, err is "" and number stays 0, so both expectations fail and
        // name the case.
        std::string err = OpenError(path, &number);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(number, c.number) << c.name << ": " << err;
    }
}

// Limits are lowered so each shape stays small: 8 MiB of spaces against a 1 MiB part, 1001 cells
// against 1000, the five members of the minimal package plus 30 against 20, and a 200,000-byte
// attribute against a 65,536-byte token.
TEST_F(Hostile, InflatedSizesHitTheLimits) {
    // A sheet that inflates a thousandfold, cells beyond the budget, too many
    // members, one endless tag: each stops at its limit.
    ReadLimits& lim = app->Limits();
    lim.maxPart = 1 << 20;
    lim.maxCells = 1000;
    lim.maxEntries = 20;
    lim.maxToken = 1 << 16;
    struct Case {
        const char* name;
        testutil::Files files;
        const char* says;
    };
    // The cells carry no r attribute, so they take consecutive columns from A; the 1001st is
    // column ALM (1·676 + 12·26 + 13), which the last check reads back.
    std::string cells;
    for (int c = 1; c <= 1001; ++c)
        cells += "<c><v>1</v></c>";
    testutil::Files many = MinimalPackage(SheetXml(Row("<c r=\"A1\"><v>1</v></c>")));
    for (int i = 0; i < 30; ++i)
        many.emplace_back("x/" + std::to_string(i), "x");
    const Case cases[] = {
        {"bomb", MinimalPackage(SheetXml(std::string(8 << 20, ' '))), "上限"},
        {"cells", MinimalPackage(SheetXml(Row(cells))), "セルが多すぎ"},
        {"members", many, "多すぎ"},
        {"endless tag", MinimalPackage("<worksheet a=\"" + std::string(200000, 'a') + "\"/>"),
         "長すぎ"},
    };
    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.name) + ".xlsx");
        testutil::WriteZip(path, c.files);
        int32_t number = 0;
        std::string err = OpenError(path, &number);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(number, kErrXlLimit) << c.name;
    }
    // Within the limits the same shapes open.
    lim = ReadLimits{};
    EXPECT_EQ(OpenError(dir / "cells.xlsx"), "");
    EXPECT_EQ(app->ActiveWorkbook()->Worksheets(1)->Range("ALM1").Value(), Variant(1.0));
}

// A sheet a caller knows to be narrow (GraphData for a data file) is refused
// at its size record, or at its first cell past the column, before the
// cells the rest of the file holds are read: the text is the caller's, not
// the cell budget's.
TEST_F(Hostile, ASheetWiderThanItsCallerAcceptsIsRefusedBeforeItsCells) {
    // The sheet in MinimalPackage is named "S", so the rule reaches it only because the name
    // compares without case.
    ReadLimits& lim = app->Limits();
    lim.maxCells = 1000;
    lim.narrowSheet = "s";  // any case
    lim.narrowColumns = 256;
    lim.narrowText = "too wide";
    // 600 rows of two cells make 1200 cells, past the budget of 1000. A "too wide" message
    // therefore shows that the column check ran before the cells were counted.
    std::string rows;
    for (int r = 1; r <= 600; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c><c><v>2</v></c></row>";
    // In the second case, IW is column 257 (9·26 + 23), one past narrowColumns, and the rows from
    // row 2 on follow it, so the file still holds 1200 cells. In the third, IV600 is exactly 256
    // columns wide, so the cell budget refuses instead.
    struct Case {
        const char* name;
        std::string sheet;
        const char* says;
    } cases[] = {
        {"its size record", SheetXml(rows, "<dimension ref=\"A1:XFD1048576\"/>"), "too wide"},
        {"no size record, the first row to the sheet's edge",
         SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"IW1\"><v>1</v></c></row>" +
                      rows.substr(rows.find("<row r=\"2\"")),
                  ""),
         "too wide"},
        {"as wide as accepted: the cell budget still holds",
         SheetXml(rows, "<dimension ref=\"A1:IV600\"/>"), "セルが多すぎ"},
    };
    for (const Case& c : cases) {
        // Every case reuses one path; WriteZip truncates it each time.
        std::string path = dir / "narrow.xlsx";
        testutil::WriteZip(path, MinimalPackage(c.sheet));
        int32_t number = 0;
        const std::string err = OpenError(path, &number);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(number, kErrXlLimit) << c.name;
    }
    // Other sheets are not concerned.
    lim.narrowSheet = "Other";
    lim.maxCells = 2000;
    testutil::WriteZip(dir / "wide.xlsx",
                       MinimalPackage(SheetXml(rows, "<dimension ref=\"A1:XFD1048576\"/>")));
    EXPECT_EQ(OpenError(dir / "wide.xlsx"), "");
}

TEST_F(Hostile, SmallFilesCannotBuyUnboundedWork) {
    // Shapes that once cost minutes or gigabytes from files of a few hundred
    // kilobytes. Each limit holds for the whole workbook, however the bytes
    // are spread over parts, runs, cells or comments.
    ReadLimits& lim = app->Limits();
    // Each text fits in the 4096-byte token, but the totals do not. Twenty runs of 4000 bytes add
    // up to 80,000, and inline texts of 3501 to 3520 bytes add up to 70,210, both past 65,536. The
    // comment-split value is 5001 characters and the CDATA formula 10,001, so pieces are joined
    // before the token is measured.
    lim.maxStringBytes = 1 << 16;
    lim.maxToken = 1 << 12;
    lim.maxSeries = 300;
    auto repeat = [](const std::string& piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += piece;
        return s;
    };
    const std::string sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // Runs of 4 KB each (every one within a token) add up past the budget.
    const std::string runs =
        sst + "<si>" + repeat("<r><t>" + std::string(4000, 'a') + "</t></r>", 20) + "</si></sst>";
    // Many small texts each within the token, in cells of their own.
    std::string inlineCells;
    for (int c = 1; c <= 20; ++c)
        inlineCells += "<c t=\"inlineStr\"><is><t>" + std::string(3500 + c, 'b') + "</t></is></c>";
    struct Case {
        const char* name;
        testutil::Files files;
        const char* says;
    };
    const Case cases[] = {
        {"one item of many runs", MinimalPackage(SheetXml(""), runs), "文字列が"},
        {"inline strings", MinimalPackage(SheetXml(Row(inlineCells))), "文字列が"},
        {"one value split by comments",
         MinimalPackage(SheetXml(Row("<c><v>1" + repeat("<!---->1", 5000) + "</v></c>"))),
         "長すぎ"},
        {"one formula split by CDATA",
         MinimalPackage(SheetXml(Row("<c><f>1" + repeat("<![CDATA[+1]]>", 5000) + "</f></c>"))),
         "長すぎ"},
        {"a tag of many attributes",
         MinimalPackage(SheetXml(Row("<c " +
                                     [] {
                                         // 2000 short attributes on one tag, each name distinct.
                                         std::string a;
                                         for (int i = 0; i < 2000; ++i)
                                             a += "a" + std::to_string(i) + "=\"\" ";
                                         return a;
                                     }() +
                                     "/>"))),
         "属性が多すぎ"},
    };
    // One path for all cases; each write truncates the previous file.
    for (const Case& c : cases) {
        std::string path = dir / "hostile.xlsx";
        testutil::WriteZip(path, c.files);
        int32_t number = 0;
        std::string err = OpenError(path, &number);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(number, kErrXlLimit) << c.name << ": " << err;
    }
}

// The workbook has 4 or 5 chart sheets, all reaching the same chart of 100 series through one
// chartsheet and drawing. Four give 400 series, within 450; five give 500 and are refused, so
// series are counted per sheet reached and not per part.
TEST_F(Hostile, ChartSeriesCountForTheWholeWorkbook) {
    // One chart part of 100 series behind 5 chart sheets: 500 series in all,
    // however few parts carry them.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
    // Sheet S is rId1, and chart sheets C2 to C(sheets+1) are rId2 onward, each relationship
    // targeting the same chartsheets/sheet1.xml.
    auto wbook = [&](int sheets) {
        std::string xml =
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
            "main\" xmlns:r=\"" +
            rel + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>";
        std::string rels = "<Relationships xmlns=\"" + pkgRel +
                           "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
        for (int i = 2; i <= sheets + 1; ++i) {
            std::string n = std::to_string(i);
            xml += "<sheet name=\"C" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
            rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel +
                    "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>";
        }
        return std::make_pair(xml + "</sheets></workbook>", rels + "</Relationships>");
    };
    std::string series;
    for (int i = 0; i < 100; ++i)
        series += "<c:ser><c:val><c:numRef><c:f>S!$A$1:$A$3</c:f></c:numRef></c:val></c:ser>";
    // Replaces the workbook and its relationships in the minimal package, then adds the shared
    // chain from chartsheet to drawing to chart, each with its own rId1.
    auto files = [&](int sheets) {
        testutil::Files f = MinimalPackage(SheetXml(Row("<c r=\"A1\"><v>1</v></c>")));
        auto [book, rels] = wbook(sheets);
        for (auto& [name, data] : f) {
            if (name == "xl/workbook.xml") data = book;
            if (name == "xl/_rels/workbook.xml.rels") data = rels;
        }
        f.emplace_back("xl/chartsheets/sheet1.xml",
                       "<chartsheet xmlns:r=\"" + rel + "\"><drawing r:id=\"rId1\"/></chartsheet>");
        f.emplace_back("xl/chartsheets/_rels/sheet1.xml.rels",
                       "<Relationships xmlns=\"" + pkgRel + "\"><Relationship Id=\"rId1\" Type=\"" +
                           rel +
                           "/drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>");
        f.emplace_back("xl/drawings/drawing1.xml",
                       "<wsDr xmlns:r=\"" + rel + "\"><chart r:id=\"rId1\"/></wsDr>");
        f.emplace_back("xl/drawings/_rels/drawing1.xml.rels",
                       "<Relationships xmlns=\"" + pkgRel + "\"><Relationship Id=\"rId1\" Type=\"" +
                           rel + "/chart\" Target=\"../charts/chart1.xml\"/></Relationships>");
        f.emplace_back("xl/charts/chart1.xml",
                       "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/"
                       "chart\"><c:chart><c:plotArea><c:lineChart>" +
                           series + "</c:lineChart></c:plotArea></c:chart></c:chartSpace>");
        return f;
    };
    app->Limits().maxSeries = 450;
    app->Limits().growWithFile = false;  // the count itself, whatever the file's size
    testutil::WriteZip(dir / "four.xlsx", files(4));
    testutil::WriteZip(dir / "five.xlsx", files(5));
    ASSERT_EQ(OpenError(dir / "four.xlsx"), "");
    EXPECT_EQ(app->ActiveWorkbook()->Charts().Count(), 4);
    // Charts()(4) is the fourth chart; its 100 series show that the shared part is read in full
    // for each sheet.
    EXPECT_EQ(app->ActiveWorkbook()->Charts()(4)->Series().size(), 100u);
    int32_t number = 0;
    EXPECT_NE(OpenError(dir / "five.xlsx", &number).find("系列が多すぎ"), std::string::npos);
    EXPECT_EQ(number, kErrXlLimit);
    // At the programs' own limits a file of a few kilobytes buys no 400 series.
    app->Workbooks()(1)->Close();  // four.xlsx, open since above
    app->Limits() = ReadLimits{};
    // The expected text stops just before the limit's figure, so the refusal must state the limit
    // it met.
    EXPECT_NE(OpenError(dir / "four.xlsx").find("系列が多すぎます(上限 "), std::string::npos);
}

TEST_F(Hostile, RepeatedColumnRangesSettleEachColumnOnce) {
    // Every column set 300 times over: the last word holds, and it costs the
    // budget each column once, not once per repetition.
    std::string cols = "<cols>";
    // Widths cycle from 2 up to 50 and then 1. The 300th range sets 300 % 50 + 1 = 1 on every
    // column, which is the "last word" checked below.
    for (int i = 1; i <= 300; ++i)
        cols += "<col min=\"1\" max=\"16384\" width=\"" + std::to_string(i % 50 + 1) + "\"/>";
    // Column 3 is then set to 20. min 5 with max 4 is a reversed range, refused on the first open.
    cols += "<col min=\"3\" max=\"3\" width=\"20\"/><col min=\"5\" max=\"4\"/></cols>";
    testutil::WriteZip(dir / "cols.xlsx",
                       MinimalPackage(SheetXml(Row("<c r=\"A1\"><v>1</v></c>"), cols)));
    EXPECT_NE(OpenError(dir / "cols.xlsx").find("列の範囲が逆"), std::string::npos);
    // The reversed element is exactly 22 characters; removing it leaves a valid file.
    cols.replace(cols.find("<col min=\"5\" max=\"4\"/>"), 22, "");
    testutil::WriteZip(dir / "cols.xlsx",
                       MinimalPackage(SheetXml(Row("<c r=\"A1\"><v>1</v></c>"), cols)));
    app->Limits().maxCells = 16384 + 301 + 1;  // the columns, the ranges, the one cell
    ASSERT_EQ(OpenError(dir / "cols.xlsx"), "");
    auto ws = app->ActiveWorkbook()->Worksheets(1);
    EXPECT_EQ(ws->ColumnInfos().size(), 16384u);
    EXPECT_EQ(ws->ColumnWidthOf(1), 300 % 50 + 1);
    EXPECT_EQ(ws->ColumnWidthOf(3), 20);
    EXPECT_EQ(ws->ColumnWidthOf(16384), 300 % 50 + 1);
    app->ActiveWorkbook()->Close();
    // 16384 + 301 + 1 = 16,686 opens and one less is refused, so each column is charged once
    // however many of the 301 ranges cover it.
    app->Limits().maxCells = 16384 + 301;
    EXPECT_NE(OpenError(dir / "cols.xlsx").find("セルが多すぎ"), std::string::npos);
}

// At the programs' own limits a small file cannot buy the work only a large
// one holds: cells and inflated bytes are bounded by the file's own size,
// and the refusal names the limit met. The same shapes open when the
// limits do not grow with the file (the absolute bounds allow them).
TEST_F(Hostile, WhatAFileCostsGrowsWithWhatItHolds) {
    // 100 rows of 1000 empty cells: 100,000 cells from one short repeated row.
    std::string row = "<row>";
    for (int c = 0; c < 1000; ++c)
        row += "<c/>";
    row += "</row>";
    std::string rows;
    for (int r = 0; r < 100; ++r)
        rows += row;  // 100,000 cells in a few kilobytes (and 400 kB of XML)
    struct Case {
        const char* name;
        std::string sheet;
        const char* says;
    } cases[] = {
        {"cells", SheetXml(rows), "ブックのセルが多すぎます(上限 "},
        {"inflated bytes", SheetXml("", std::string(20 << 20, ' ')),
         "展開後の大きさが上限を超えています(上限 "},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "small.xlsx";
        testutil::WriteZip(path, MinimalPackage(c.sheet));
        // Guards the premise: the package must stay under 1 MiB for the size-scaled limits to
        // bite.
        ASSERT_LT(std::filesystem::file_size(path), 1u << 20) << c.name;
        // Reset on each pass, because the previous pass turned growWithFile off.
        app->Limits() = ReadLimits{};
        int32_t number = 0;
        const std::string err = OpenError(path, &number);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(number, kErrXlLimit) << c.name;
        // With the limits no longer scaled by the file, the same file opens, so the refusal came
        // from the scaled limit and not from the absolute bound.
        app->Limits().growWithFile = false;
        EXPECT_EQ(OpenError(path), "") << c.name;
        app->ActiveWorkbook()->Close();
    }
}

TEST_F(Hostile, ManyStylesStayDistinctAndCheap) {
    // 20,000 fonts and formats that differ only in size and colour: each kept
    // once, and the same again folds onto the first.
    std::string fonts, xfs;
    // Font i has size 8 + i % 40 and colour digits 100000 + i / 40, so the pair differs for every
    // i below 20,000.
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        fonts += "<font><sz val=\"" + std::to_string(8 + i % 40) + "\"/><color rgb=\"FF" +
                 std::to_string(100000 + i / 40) + "\"/><name val=\"A\"/></font>";
        xfs += "<xf numFmtId=\"0\" fontId=\"" + std::to_string(i) + "\"/>";
    }
    // 40,000 fonts whose second half repeats the first. A count of 20,000 shows the repeats fold
    // onto earlier entries.
    fonts += fonts;  // the second half repeats the first
    std::string styles =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
        "main\"><fonts>" +
        fonts + "</fonts><cellXfs>" + xfs + "</cellXfs></styleSheet>";
    testutil::WriteZip(
        dir / "styles.xlsx",
        MinimalPackage(SheetXml(Row("<c r=\"A1\" s=\"19999\"><v>1</v></c>")), {}, styles));
    ASSERT_EQ(OpenError(dir / "styles.xlsx"), "");
    const StyleTable& st = app->ActiveWorkbook()->Styles();
    EXPECT_EQ(st.FontCount(), size_t(n));  // the file's; its first is the default
    auto ws = app->ActiveWorkbook()->Worksheets(1);
    // A1 uses style 19999, whose fontId is 19999, giving size 8 + 19999 % 40 = 47.
    EXPECT_EQ(st.GetFont(ws->GetFormat(1, 1).font).size, 8 + 19999 % 40);
}

TEST_F(Hostile, ReadingFromMemoryRefusesTheSame) {
    auto wb = Workbook::Create(app.get(), "mem");
    const char junk[] = "PK\x03\x04 not really";
    // sizeof counts the literal's terminating zero byte, so every byte of the literal is passed.
    EXPECT_THROW(ReadXlsxMemory(*wb, junk, sizeof junk, ReadLimits{}), OrvError);
    // A zero-length buffer must throw as well, not yield an empty workbook.
    EXPECT_THROW(ReadXlsxMemory(*wb, "", 0, ReadLimits{}), OrvError);
}

}  // namespace
}  // namespace orv::xl
