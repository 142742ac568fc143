// Damaged and hostile packages: each is refused with a clear error, nothing
// is added to the open workbooks, and nothing grows without bound.
#include <gtest/gtest.h>

#include "Workbook.h"
#include "XlsxTestUtil.h"

namespace orv::xl {
namespace {

using testutil::MinimalPackage;
using testutil::SheetXml;
using testutil::TempDir;

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto a = Application::Running()) a->Quit();
        app = Application::Attach();
    }
    void TearDown() override {
        if (auto a = Application::Running()) a->Quit();
    }
    // Opens the file and returns the error, or "" when it opened.
    std::string OpenError(const std::string& path, int32_t* number = nullptr) {
        int32_t before = app->Workbooks().Count();
        try {
            app->Workbooks().Open(path);
        } catch (const OrvError& e) {
            EXPECT_EQ(app->Workbooks().Count(), before);
            if (number) *number = e.number();
            return e.what();
        }
        return {};
    }
    std::shared_ptr<Application> app;
    TempDir dir;
};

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
    auto without = [](testutil::Files f, const std::string& member) {
        std::erase_if(f, [&](auto& p) { return p.first == member; });
        return f;
    };
    const std::string ok = SheetXml(Row("<c r=\"A1\"><v>1</v></c>"));
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>";
    auto withWorkbook = [&](const std::string& xml) {
        auto f = MinimalPackage(ok);
        f[2].second = xml;
        return f;
    };
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<a>";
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
    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.name) + ".xlsx");
        if (c.files.empty())
            testutil::WriteFileBytes(path, c.raw);
        else
            testutil::WriteZip(path, c.files);
        int32_t number = 0;
        std::string err = OpenError(path, &number);
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(number, c.number) << c.name << ": " << err;
    }
}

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

TEST_F(Hostile, ReadingFromMemoryRefusesTheSame) {
    auto wb = Workbook::Create(app.get(), "mem");
    const char junk[] = "PK\x03\x04 not really";
    EXPECT_THROW(ReadXlsxMemory(*wb, junk, sizeof junk, ReadLimits{}), OrvError);
    EXPECT_THROW(ReadXlsxMemory(*wb, "", 0, ReadLimits{}), OrvError);
}

}  // namespace
}  // namespace orv::xl
