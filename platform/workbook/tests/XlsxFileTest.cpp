// Workbooks written to .xlsx and read back; the chart parts checked by their
// XML; files from other producers read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <pugixml.hpp>

#include "NumberFormat.h"
#include "Workbook.h"
#include "XlsxTestUtil.h"

namespace orv::xl {
namespace {

using testutil::TempDir;

// Quits any running Application and attaches one before each test, quits it afterwards, and gives
// each test its own temporary folder.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto a = Application::Running()) a->Quit();
        app = Application::Attach();
    }
    void TearDown() override {
        if (auto a = Application::Running()) a->Quit();
    }
    // Saves wb, closes it and opens the file again.
    std::shared_ptr<Workbook> RoundTrip(std::shared_ptr<Workbook> wb, const std::string& path) {
        wb->SaveAs(path);
        wb->Close();
        // The returned workbook is what the engine reads back from disk; the object passed in is
        // closed by then.
        return app->Workbooks().Open(path);
    }
    std::shared_ptr<Application> app;
    TempDir dir;
};

// Every value, text and format of two sheets, cell by cell.
void ExpectSameSheet(Worksheet& a, Worksheet& b) {
    // Compares the used areas first, then every cell inside the first one. ASSERT_EQ here returns
    // only from this helper, not from the test.
    Area ua, ub;
    ASSERT_EQ(a.Store().UsedArea(ua), b.Store().UsedArea(ub));
    EXPECT_EQ(ua, ub);
    for (int32_t r = ua.r1; r <= ua.r2; ++r) {
        for (int32_t c = ua.c1; c <= ua.c2; ++c) {
            Variant va = a.GetValue(r, c), vb = b.GetValue(r, c);
            // Doubles are compared byte for byte. -0.0 against 0.0, or a last-bit change after
            // writing the number as text and reading it back, fails where == would pass.
            if (std::holds_alternative<double>(va) && std::holds_alternative<double>(vb)) {
                double x = std::get<double>(va), y = std::get<double>(vb);
                EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0)
                    << CellAddress(r, c) << " " << x << " " << y;
            } else {
                EXPECT_EQ(va, vb) << a.Name() << "!" << CellAddress(r, c);
            }
            EXPECT_EQ(a.GetText(r, c), b.GetText(r, c)) << CellAddress(r, c);
            const CellFormat& fa = a.GetFormat(r, c);
            const CellFormat& fb = b.GetFormat(r, c);
            EXPECT_EQ(fa.numberFormat, fb.numberFormat) << CellAddress(r, c);
            EXPECT_EQ(fa.align, fb.align) << CellAddress(r, c);
            // Fill and border indexes may differ between the two workbooks, so the test compares
            // what each index resolves to in its own workbook's styles.
            EXPECT_EQ(a.Parent().Styles().GetFill(fa.fill), b.Parent().Styles().GetFill(fb.fill))
                << CellAddress(r, c);
            EXPECT_EQ(a.Parent().Styles().GetBorder(fa.border),
                      b.Parent().Styles().GetBorder(fb.border))
                << CellAddress(r, c);
        }
    }
}

// Sheet names in the order AllSheets lists them.
std::vector<std::string> Names(Workbook& wb) {
    std::vector<std::string> n;
    for (auto& s : wb.AllSheets())
        n.push_back(s->Name());
    return n;
}

// Builds a title sheet and a result sheet with awkward content and round-trips the workbook, then
// checks the values, formats and sheet order. It then saves what was read a second time and
// compares that, cell by cell, with the first file.
TEST_F(Files, ResultWorkbookReadsBackEqual) {
    auto wb = app->Workbooks().Add();
    auto title = wb->Worksheets().Add();
    title->SetName("測定標題");
    title->Range("A1").SetValue(std::string("測定日"));
    title->Range("B1").SetNumberFormat("yyyy/m/d");
    title->Range("B1").SetValue(DateTime{2024, 3, 5, 9, 0, 0});
    title->Range("A2").SetValue(std::string("設定ファイル名"));
    // Text with <, & and quotes, which must be escaped in the XML and come back unchanged.
    title->Range("B2").SetValue(std::string("/home/op/設定 <1> & \"2\".orv"));
    title->Range("A3").SetValue(std::string("コメント"));
    // Leading and trailing spaces, CR LF, a literal _x0041_ shaped like an OOXML character escape,
    // and a control character. All must read back exactly as written.
    title->Range("B3").SetValue(std::string("  two\r\nlines_x0041_ \x01 end "));
    title->Range("B15").SetValue(DateTime{2024, 3, 5, 9, 0, 0});
    title->Range("B16").SetValue(DateTime{2024, 3, 5, 10, 30, 15});
    // 1.5/24 of a day is 1:30:00; with h:m:s the text reads "1:30:0", with no padding.
    title->Range("B17").SetValue(1.5 / 24);
    title->Range("B15:B17").SetNumberFormat("h:m:s");
    title->Columns("A:B").AutoFit();
    auto result = wb->Worksheets().Add();
    result->SetName("測定結果");
    Range hdr = result->Range("A1:E1");
    result->Range("A1").SetValue(std::string("X(mm)"));
    result->Range("E1").SetValue(std::string("Data3"));
    hdr.SetHorizontalAlignment(xlCenter);
    hdr.Interior().SetColorIndex(40);
    hdr.Interior().SetPattern(xlSolid);
    for (int32_t side : {xlLeft, xlRight, xlTop, xlBottom})
        hdr.Borders(side).SetWeight(xlThin);
    // Values that lose bits if written with too few digits: 0.1+0.2 is not 0.3, there are extremes
    // near the double range, a negative zero and a third. Each row is divided by its column
    // number, 1 to 5.
    const double values[] = {0.1 + 0.2, -1e308, 1e-300, 123456789.123456789, -0.0, 2.5e15, 1.0 / 3};
    for (int r = 0; r < 7; ++r)
        for (int c = 1; c <= 5; ++c)
            result->Cells(r + 2, c).SetValue(values[r] / c);
    result->Range("F2").SetValue(true);
    result->Range("A5").Activate();
    // Sheet1 is moved to the end. The expected order after reading back puts 測定結果, the sheet added
    // last, before 測定標題.
    wb->Worksheets("Sheet1")->MoveAfter(*wb->AllSheets().back());

    auto back = RoundTrip(wb, dir / "result.xlsx");
    ASSERT_EQ(Names(*back), (std::vector<std::string>{"測定結果", "測定標題", "Sheet1"}));
    EXPECT_EQ(back->Name(), "result.xlsx");
    EXPECT_EQ(back->FullName(), dir / "result.xlsx");
    EXPECT_TRUE(back->Saved());
    EXPECT_EQ(back->ActiveSheet()->Name(), "測定結果");
    // The cell activated before saving is the active cell again after opening.
    EXPECT_EQ(app->ActiveCell().Address(), "$A$5");
    // Compare with a second copy built the same way (the first was closed).
    auto t = back->Worksheets("測定標題");
    EXPECT_EQ(t->Range("B1").Value(), Variant(DateTime{2024, 3, 5, 9, 0, 0}));
    EXPECT_EQ(t->Range("B1").Text(), "2024/3/5");
    EXPECT_EQ(t->Range("B2").Value(), Variant(std::string("/home/op/設定 <1> & \"2\".orv")));
    EXPECT_EQ(t->Range("B3").Value(), Variant(std::string("  two\r\nlines_x0041_ \x01 end ")));
    EXPECT_EQ(t->Range("B17").Text(), "1:30:0");
    EXPECT_EQ(t->Range("B16").NumberFormat(), "h:m:s");
    EXPECT_GT(t->Range("A1").ColumnWidth(), 10.0);
    auto r = back->Worksheets("測定結果");
    // Column 3 holds values[i] / 3, and each must match bit for bit.
    for (int i = 0; i < 7; ++i) {
        double want = values[i] / 3, got = std::get<double>(r->Cells(i + 2, 3).Value());
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << i;
    }
    EXPECT_EQ(r->Range("F2").Value(), Variant(true));
    EXPECT_EQ(r->Range("C1").Interior().ColorIndex(), 40);
    EXPECT_EQ(r->Range("C1").Borders(xlLeft).Weight(), xlThin);
    EXPECT_EQ(r->Range("C1").HorizontalAlignment(), xlCenter);
    // F1 lies outside the styled header A1:E1, so it has no fill.
    EXPECT_EQ(r->Range("F1").Interior().ColorIndex(), xlColorIndexNone);

    // Written again from what was read: the same cells, formats and values.
    auto again = RoundTrip(back, dir / "again.xlsx");
    auto first = app->Workbooks().Open(dir / "result.xlsx");
    for (const char* name : {"測定結果", "測定標題", "Sheet1"})
        ExpectSameSheet(*first->Worksheets(name), *again->Worksheets(name));
}

TEST_F(Files, OpeningTheSameFileGivesTheOpenWorkbook) {
    auto wb = app->Workbooks().Add();
    wb->Worksheets(1)->Range("A1").SetValue(1.0);
    wb->SaveAs(dir / "one.xlsx");
    // Opening a path that is already open returns that open workbook object itself and adds no
    // second workbook.
    EXPECT_EQ(app->Workbooks().Open(dir / "one.xlsx"), wb);
    EXPECT_EQ(app->Workbooks().Count(), 1);
    // Another workbook may not take the same name.
    auto other = app->Workbooks().Add();
    // sub/../one.xlsx spells the file already open as wb, and saving another workbook under it
    // must throw.
    EXPECT_THROW(other->SaveAs(dir.path() + "/sub/../one.xlsx"), OrvError);
}

TEST_F(Files, SaveFailuresLeaveTheWorkbookAsItWas) {
    auto wb = app->Workbooks().Add();
    wb->Worksheets(1)->Range("A1").SetValue(1.0);
    // Save needs a file name from an earlier SaveAs or Open.
    EXPECT_THROW(wb->Save(), OrvError);  // no file yet
    try {
        wb->SaveAs(dir / "missing-folder/x.xlsx");
        FAIL() << "saved into a missing folder";
    } catch (const OrvError& e) {
        // The failure carries kErrXlSave. Afterwards the workbook stays unsaved and keeps its
        // default name "Book1".
        EXPECT_EQ(e.number(), kErrXlSave);
    }
    EXPECT_FALSE(wb->Saved());
    EXPECT_EQ(wb->FullName(), "Book1");
    // A folder in the way of the file: refused, the folder untouched.
    std::filesystem::create_directory(dir / "taken.xlsx");
    EXPECT_THROW(wb->SaveAs(dir / "taken.xlsx"), OrvError);
    // The refused save must leave the folder in place.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.xlsx"));
    EXPECT_EQ(wb->FullName(), "Book1");
}

// Returns the first node matching the XPath, or a null node, which tests false and whose text and
// attributes read as empty strings. pugixml matches c: and a: as literal parts of element names,
// so these paths depend on the prefixes the writer uses.
pugi::xml_node Find(pugi::xml_node root, const char* path) {
    return root.select_node(path).node();
}

TEST_F(Files, ChartsAreNativeChartParts) {
    auto wb = app->Workbooks().Add();
    auto data = wb->Worksheets(1);
    data->SetName("GraphData");
    // A2 to A5 hold x = 0, 0.5, 1, 1.5, and B1 to D1 hold 0, 2, 4. Each body cell is x*y - 2 of
    // the integer loop counters, so column B (y = 0) is -2 throughout, and pt idx 3, which is B5,
    // reads -2.
    data->Range("A1").SetValue(std::string("Ｘ＼Ｙ"));
    for (int x = 0; x < 4; ++x) {
        data->Cells(x + 2, 1).SetValue(x * 0.5);
        for (int y = 0; y < 3; ++y)
            data->Cells(x + 2, y + 2).SetValue(double(x * y) - 2);
    }
    for (int y = 0; y < 3; ++y)
        data->Cells(1, y + 2).SetValue(y * 2.0);
    auto surf = wb->Charts().Add();
    // The surface takes the whole table as three series, B to D. The last three strings are the
    // category, value and series axis titles.
    surf->ChartWizard(data->Range("A1").CurrentRegion(), xl3DSurface, 1, xlColumns, 1, 1, true, "",
                      "X [um]", "Z [um]", "Y [um]");
    surf->Axes(xlValue).SetCrosses(xlMaximum);
    surf->SetDepthPercent(150);
    surf->SetHeightPercent(40);
    auto line = wb->Charts().Add();
    // The union of A1:A5 and B1:B5 gives one series, B, with categories from column A and its name
    // from B1.
    line->ChartWizard(Union(data->Range("A1:A5"), data->Range("B1:B5")), xlLine, 2, xlColumns, 1, 1,
                      true, "", "X [um]", "Z [um]", "");
    line->Axes(xlValue).SetMinimumScale(-3);
    line->Axes(xlValue).SetMaximumScale(4);
    // Crossing at the value axis minimum, -3, is written as catAx crossesAt -3 and is read back as
    // xlAxisCrossesCustom.
    line->Axes(xlValue).SetCrossesAt(line->Axes(xlValue).MinimumScale());
    wb->SaveAs(dir / "chart.xlsx");

    // Chart sheets come in tab order: the line chart (added last) first.
    std::string lineXml = testutil::ZipMember(dir / "chart.xlsx", "xl/charts/chart1.xml");
    std::string surfXml = testutil::ZipMember(dir / "chart.xlsx", "xl/charts/chart2.xml");
    pugi::xml_document ld, sd;
    ASSERT_TRUE(ld.load_string(lineXml.c_str()));
    ASSERT_TRUE(sd.load_string(surfXml.c_str()));
    // Line chart: one series B over categories A, value axis fixed, category axis at the minimum.
    auto lc = Find(ld, "//c:plotArea/c:lineChart");
    ASSERT_TRUE(lc);
    EXPECT_EQ(lc.select_nodes("c:ser").size(), 1u);
    EXPECT_STREQ(Find(lc, "c:ser/c:tx/c:strRef/c:f").text().get(), "'GraphData'!$B$1");
    EXPECT_STREQ(Find(lc, "c:ser/c:cat/c:numRef/c:f").text().get(), "'GraphData'!$A$2:$A$5");
    EXPECT_STREQ(Find(lc, "c:ser/c:val/c:numRef/c:f").text().get(), "'GraphData'!$B$2:$B$5");
    // pt idx 3 is the fourth cached value, B5.
    EXPECT_STREQ(Find(lc, "c:ser/c:val/c:numRef/c:numCache/c:pt[@idx='3']/c:v").text().get(), "-2");
    EXPECT_STREQ(Find(lc, "c:ser/c:marker/c:symbol").attribute("val").value(), "none");
    EXPECT_STREQ(Find(ld, "//c:valAx/c:scaling/c:min").attribute("val").value(), "-3");
    EXPECT_STREQ(Find(ld, "//c:valAx/c:scaling/c:max").attribute("val").value(), "4");
    EXPECT_STREQ(Find(ld, "//c:catAx/c:crossesAt").attribute("val").value(), "-3");
    EXPECT_STREQ(Find(ld, "//c:catAx/c:title//a:t").text().get(), "X [um]");
    EXPECT_STREQ(Find(ld, "//c:valAx/c:title//a:t").text().get(), "Z [um]");
    EXPECT_TRUE(Find(ld, "//c:chart/c:legend"));
    // The test expects autoTitleDeleted set to 1 for a chart given an empty title.
    EXPECT_STREQ(Find(ld, "//c:chart/c:autoTitleDeleted").attribute("val").value(), "1");
    // A line chart has no series axis.
    EXPECT_FALSE(Find(ld, "//c:serAx"));
    // Surface chart: three series, three axes, the 3-D shape.
    auto sc = Find(sd, "//c:plotArea/c:surface3DChart");
    ASSERT_TRUE(sc);
    EXPECT_STREQ(Find(sc, "c:wireframe").attribute("val").value(), "0");
    EXPECT_EQ(sc.select_nodes("c:ser").size(), 3u);
    // Three axis ids: the category, value and series axes.
    EXPECT_EQ(sc.select_nodes("c:axId").size(), 3u);
    EXPECT_STREQ(Find(sc, "c:ser[3]/c:val/c:numRef/c:f").text().get(), "'GraphData'!$D$2:$D$5");
    EXPECT_STREQ(Find(sc, "c:ser[3]/c:tx/c:strRef/c:f").text().get(), "'GraphData'!$D$1");
    EXPECT_STREQ(Find(sd, "//c:view3D/c:depthPercent").attribute("val").value(), "150");
    EXPECT_STREQ(Find(sd, "//c:view3D/c:hPercent").attribute("val").value(), "40");
    // The value axis set to cross at its maximum shows up on catAx as crosses="max".
    EXPECT_STREQ(Find(sd, "//c:catAx/c:crosses").attribute("val").value(), "max");
    EXPECT_STREQ(Find(sd, "//c:serAx/c:title//a:t").text().get(), "Y [um]");
    EXPECT_FALSE(Find(sd, "//c:valAx/c:scaling/c:min"));  // automatic scale
    // The sheets point at the charts through their drawings.
    std::string rels =
        testutil::ZipMember(dir / "chart.xlsx", "xl/chartsheets/_rels/sheet2.xml.rels");
    // Chart sheet 2, the surface, reaches chart2.xml through drawing2.xml.
    EXPECT_NE(rels.find("../drawings/drawing2.xml"), std::string::npos);
    EXPECT_NE(testutil::ZipMember(dir / "chart.xlsx", "xl/drawings/_rels/drawing2.xml.rels")
                  .find("../charts/chart2.xml"),
              std::string::npos);

    // Read back by the engine, the charts keep what was set.
    wb->Close();
    auto back = app->Workbooks().Open(dir / "chart.xlsx");
    // Charts() counts from 1 in tab order, so (1) is the line chart.
    auto l2 = back->Charts()(1);
    auto s2 = back->Charts()(2);
    EXPECT_EQ(l2->Gallery(), xlLine);
    EXPECT_EQ(l2->Axes(xlValue).MinimumScale(), -3);
    EXPECT_EQ(l2->Axes(xlValue).Crosses(), xlAxisCrossesCustom);
    EXPECT_EQ(s2->Gallery(), xl3DSurface);
    EXPECT_EQ(s2->DepthPercent(), 150);
    EXPECT_EQ(s2->HeightPercent(), 40);
    EXPECT_EQ(s2->Axes(xlValue).Crosses(), xlMaximum);
    EXPECT_EQ(s2->Axes(xlSeriesAxis).TitleText(), "Y [um]");
    ASSERT_EQ(s2->Series().size(), 3u);
    // The series refers to its sheet weakly, and that reference must resolve to GraphData in the
    // reopened workbook.
    EXPECT_EQ(s2->Series()[2].values.sheet.lock(), back->Worksheets("GraphData"));
}

// Saves 300 by 40 numbers and one text, then checks the package: [Content_Types].xml comes first
// and every member parses as XML.
TEST_F(Files, PackageIsWellFormedAndPlain) {
    auto wb = app->Workbooks().Add();
    auto ws = wb->Worksheets(1);
    for (int r = 1; r <= 300; ++r)
        for (int c = 1; c <= 40; ++c)
            ws->Cells(r, c).SetValue(r * 1000.0 + c);
    ws->Range("A1").SetValue(std::string("ひらがな"));
    wb->SaveAs(dir / "plain.xlsx");
    auto names = testutil::ZipNames(dir / "plain.xlsx");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "[Content_Types].xml");
    for (const std::string& n : names) {
        std::string xml = testutil::ZipMember(dir / "plain.xlsx", n);
        pugi::xml_document d;
        EXPECT_TRUE(d.load_string(xml.c_str())) << n;
    }
    // Sizes are known up front, so no member needs ZIP64 records.
    std::string bytes = testutil::ReadFileBytes(dir / "plain.xlsx");
    EXPECT_EQ(bytes.find(std::string("\x01\x00", 2) + std::string("\x10\x00", 2)),
              std::string::npos);
    std::string sheet = testutil::ZipMember(dir / "plain.xlsx", "xl/worksheets/sheet1.xml");
    // AN is column 40, so its cell in row 300 holds 300*1000 + 40 = 300040, and the dimension
    // spans A1:AN300.
    EXPECT_NE(sheet.find("<c r=\"AN300\"><v>300040</v></c>"), std::string::npos);
    EXPECT_NE(sheet.find("<dimension ref=\"A1:AN300\"/>"), std::string::npos);
}

TEST_F(Files, SharedStringsSkipPhoneticRuns) {
    // Three shared strings: a plain one with a phonetic reading, a two-run rich string with a
    // reading, and one made of escapes.
    std::string sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>測定</t><rPh sb=\"0\" eb=\"2\"><t>ソクテイ</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><r><rPr><b/></rPr><t>座標</t></r><r><t xml:space=\"preserve\">指示 </t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>ザヒョウ</t></rPh></si>"
        "<si><t>a_x000D_b&amp;&#x41;</t></si></sst>";
    std::string sheet = testutil::SheetXml(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>");
    testutil::WriteZip(dir / "sst.xlsx", testutil::MinimalPackage(sheet, sst));
    auto wb = app->Workbooks().Open(dir / "sst.xlsx");
    auto ws = wb->Worksheets("S");
    // The rPh reading text is not part of the value.
    EXPECT_EQ(ws->Range("A1").Value(), Variant(std::string("測定")));
    // The runs are joined, and the trailing space kept by xml:space="preserve" stays.
    EXPECT_EQ(ws->Range("B1").Value(), Variant(std::string("座標指示 ")));
    // _x000D_ becomes CR, and the entity and the character reference are decoded.
    EXPECT_EQ(ws->Range("C1").Value(), Variant(std::string("a\rb&A")));
}

TEST_F(Files, OtherProducersLayoutsAreRead) {
    // Prefixed elements, cells without references, inline strings, a
    // built-in date format, the 1904 calendar.
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // No row or cell carries an r attribute, so cells are placed in document order: the inline
    // strings land in A1 and B1, the five values in A2 to E2. 1.5E+1 reads as 15.
    std::string sheet =
        "<x:worksheet xmlns:x=\"" + ns +
        "\"><x:sheetData><x:row><x:c t=\"inlineStr\"><x:is><x:t>X軸</x:t></x:is></x:c>"
        "<x:c t=\"inlineStr\"><x:is><x:t>計測</x:t></x:is></x:c></x:row>"
        "<x:row><x:c><x:v>1.5E+1</x:v></x:c><x:c s=\"1\"><x:v>0</x:v></x:c><x:c "
        "t=\"b\"><x:v>1</x:v></x:c>"
        "<x:c t=\"e\"><x:v>#N/A</x:v></x:c><x:c "
        "t=\"d\"><x:v>2024-03-05T10:20:30</x:v></x:c></x:row>"
        "</x:sheetData></x:worksheet>";
    // Style index 1 uses built-in number format 14, a date, without any numFmts entry of its own.
    std::string styles = "<styleSheet xmlns=\"" + ns +
                         "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                         "</cellXfs></styleSheet>";
    auto files = testutil::MinimalPackage(sheet, {}, styles);
    // Replaces the package's third member with a workbook part that sets date1904 and names the
    // one sheet S.
    files[2].second = "<workbook xmlns=\"" + ns +
                      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships\"><workbookPr date1904=\"1\"/><sheets><sheet name=\"S\" "
                      "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    testutil::WriteZip(dir / "other.xlsx", files);
    auto ws = app->Workbooks().Open(dir / "other.xlsx")->Worksheets("S");
    EXPECT_EQ(ws->Range("A1").Value(), Variant(std::string("X軸")));
    EXPECT_EQ(ws->Range("B1").Text(), "計測");
    EXPECT_EQ(ws->Range("A2").Value(), Variant(15.0));
    EXPECT_EQ(ws->Range("B2").Text(), "1904/1/1");  // day 0 of the 1904 calendar
    EXPECT_EQ(ws->Range("C2").Value(), Variant(true));
    EXPECT_EQ(ws->Range("D2").Text(), "#N/A");
    // The t="d" ISO date is stored as its serial number and shown in the General format, not as a
    // date.
    EXPECT_EQ(ws->Range("E2").Text(), FormatGeneral(SerialFromDateTime({2024, 3, 5, 10, 20, 30})));
    // Cells placed without references still form one region, A1:E2.
    EXPECT_EQ(ws->Range("A1").CurrentRegion().Address(), "$A$1:$E$2");
}

TEST_F(Files, FormulasKeepTheirTextAndValue) {
    std::string sheet = testutil::SheetXml(
        "<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f>A1*5</f><v>10</v></c>"
        "<c r=\"C1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c><c "
        "r=\"D1\"><f>NOW()</f></c></row>");
    testutil::WriteZip(dir / "f.xlsx", testutil::MinimalPackage(sheet));
    auto wb = app->Workbooks().Open(dir / "f.xlsx");
    auto ws = wb->Worksheets("S");
    EXPECT_EQ(ws->Range("B1").Value(), Variant(10.0));  // the stored value; nothing is calculated
    EXPECT_TRUE(ws->Range("B1").HasFormula());
    EXPECT_EQ(ws->Range("C1").Value(), Variant(std::string("ab")));
    // A formula with no cached value reads as empty.
    EXPECT_TRUE(IsEmpty(ws->Range("D1").Value()));
    wb->SaveAs(dir / "f2.xlsx");
    std::string xml = testutil::ZipMember(dir / "f2.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<c r=\"B1\"><f>A1*5</f><v>10</v></c>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<c r=\"C1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"),
              std::string::npos);
    // The saved workbook asks the application that opens it to recalculate on load.
    EXPECT_NE(testutil::ZipMember(dir / "f2.xlsx", "xl/workbook.xml").find("fullCalcOnLoad"),
              std::string::npos);
    // A value written over a formula replaces it.
    ws->Range("B1").SetValue(3.0);
    EXPECT_FALSE(ws->Range("B1").HasFormula());
}

TEST_F(Files, LargeSheetsStreamBothWays) {
    auto wb = app->Workbooks().Add();
    auto ws = wb->Worksheets(1);
    // 2000 rows by 100 columns make 200000 cells. CV is column 100, so CV2000 holds 2000 +
    // 100/1000.
    for (int r = 1; r <= 2000; ++r)
        for (int c = 1; c <= 100; ++c)
            ws->PutValue(r, c, r + c / 1000.0);
    auto back = RoundTrip(wb, dir / "big.xlsx");
    auto s = back->Worksheets(1);
    EXPECT_EQ(s->Store().CellCount(), 200000);
    EXPECT_EQ(s->Range("CV2000").Value(), Variant(2000.1));
}

}  // namespace
}  // namespace orv::xl
