#pragma once
// Data files for the converter tests, written as ORV3T writes them
// (Shift_JIS, CR LF), and a look into the parts of a written workbook.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Cp932.h"
#include "TempDir.h"
#include "UiServices.h"
#include "Workbook.h"
#include "XlsxTestUtil.h"

namespace orv::chart::test {

inline std::string FileBytes(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return Utf8ToCp932(crlf);
}

inline void WriteText(const std::string& path, const std::string& utf8) {
    xl::testutil::WriteFileBytes(path, FileBytes(utf8));
}

inline std::string Fixture(const std::string& name) {
    return std::string(ORV_CHART_FIXTURES) + "/" + name;
}

// A data file of one value per point (as the high-speed plans and the
// rewrites write it): value(y, x) = 100 y + x + 0.25.
inline std::string OvdText(int axes, double xRange, double xPitch, int xPoints, double yRange = 0,
                           double yPitch = 0, int yPoints = 1, bool footer = true,
                           const std::string& version = "Orv2_Range") {
    auto num = [](double v) {
        char b[40];
        std::snprintf(b, sizeof b, "%.15g", v);
        return std::string(b);
    };
    std::string t = "\"[Version]\",\"" + version + "\"\n";
    t += "\"測定日\",#2024-03-05 09:05:03#\n\"設定ファイル名\",\"C:\\ORV\\設定.orv\"\n";
    t += "\"コメント\",\"試験～①\"\n\"[軸情報]\"," + std::to_string(axes) + "\n";
    t += "\"X軸\",\"\"\n\"測定範囲\",\"" + num(xRange) + "\"\n\"測定ピッチ\",\"" + num(xPitch) +
         "\"\n\"単位\",\"mm\"\n";
    if (axes == 2)
        t += "\"Y軸\",\"\"\n\"測定範囲\",\"" + num(yRange) + "\"\n\"測定ピッチ\",\"" + num(yPitch) +
             "\"\n\"単位\",\"mm\"\n";
    t += "\"[計測器情報]\",\"AV-880\"\n\"欠損値\",-1E+308\n\"\",\"\"\n\"[測定データ]\",1\n";
    t += axes == 2 ? "\"X軸(mm)\",\"Y軸(mm)\",\"Data\"\n" : "\"X軸(mm)\",\"Data\"\n";
    for (int y = 0; y < yPoints; ++y)
        for (int x = 0; x < xPoints; ++x) {
            t += num(x * xPitch) + ",";
            if (axes == 2) t += num(y * yPitch) + ",";
            t += num(100.0 * y + x + 0.25) + "\n";
        }
    if (footer)
        t += "\n\"測定開始時刻\",\"9:5:3\"\n\"測定終了時刻\",\"9:6:3\"\n\"測定時間\",\"0:1:0\"\n";
    return t;
}

// The chart part of a workbook file, parsed.
inline pugi::xml_document ChartXml(const std::string& book, int n = 1) {
    pugi::xml_document doc;
    const std::string xml =
        xl::testutil::ZipMember(book, "xl/charts/chart" + std::to_string(n) + ".xml");
    doc.load_string(xml.c_str());
    return doc;
}

// A new workbook of the engine with the converter's two sheets, GraphData
// empty and GraphTitle holding one record (key, value) in row 1.
inline std::shared_ptr<xl::Workbook> GraphBook(const std::string& key, const std::string& value) {
    auto wb = xl::Application::Attach()->Workbooks().Add();
    wb->Worksheets(1)->SetName("GraphData");
    auto title = wb->Worksheets().Add();
    title->SetName("GraphTitle");
    title->SetCell(1, 1, key);
    title->SetCell(1, 2, value);
    return wb;
}

// Each test gets a fresh engine and a scripted operator.
class ChartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto app = xl::Application::Running()) app->Quit();
        prev_ = SetUi(&ui_);
    }
    void TearDown() override {
        SetUi(prev_);
        xl::Application::SetAttachRefused(false);
        if (auto app = xl::Application::Running()) app->Quit();
    }
    std::string Path(const std::string& name) const { return dir_ / name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(dir_.path()))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> v;
        for (const auto& s : ui_.shown)
            v.push_back(s.text);
        return v;
    }
    orv::test::TempDir dir_;
    ScriptedUi ui_;
    IUiServices* prev_ = nullptr;
};

}  // namespace orv::chart::test
