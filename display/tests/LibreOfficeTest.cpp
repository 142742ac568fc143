// A result workbook from a short fake run, opened by LibreOffice: converted
// to PDF with its sheets and values, and saved back as .xlsx for the engine
// to read. Skipped, with a message, where LibreOffice is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Cp932.h"
#include "ModChart.h"
#include "ModExcelDisplay.h"
#include "OsServices.h"

extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string FindProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t colon = p.find(':', start);
        std::string dir =
            p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

// Runs a program (no shell) and waits; true when it exited with 0.
bool RunAndWait(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LibreOffice : public ::testing::Test {
  protected:
    void SetUp() override {
        soffice = FindProgram("soffice");
        if (soffice.empty()) soffice = FindProgram("libreoffice");
        if (soffice.empty())
            GTEST_SKIP() << "LibreOffice (soffice) is not installed: the check that it "
                            "opens our result workbooks did not run";
        if (auto a = xl::Application::Running()) a->Quit();
        std::string tmpl = (fs::temp_directory_path() / "orvlo-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (auto a = xl::Application::Running()) a->Quit();
        if (!dir.empty()) fs::remove_all(dir);
    }
    // The workbook a two-axis run of 3 x 2 points with two values per point writes.
    std::string FakeRun() {
        auto app = GetExcelApplication();
        auto wb = OpenResultBook(*app, kNewBookMarker);
        auto title = GetResultSheet(*wb, "測定標題");
        title->Range("A1").SetValue(std::string("測定日"));
        title->Range("B1").SetNumberFormat("yyyy/m/d");
        title->Range("B1").SetValue(DateTime{2024, 3, 5, 9, 0, 0});
        title->Range("A2").SetValue(std::string("設定ファイル名"));
        title->Range("B2").SetValue(std::string("/home/op/stage.orv"));
        title->Columns("A:B").AutoFit();
        auto result = GetResultSheet(*wb, "測定結果");
        WriteHeaderRow(*result, std::vector<std::string>{"X(mm)", "Y(mm)"},
                       std::vector<std::string>{"Data1", "Data2"});
        int row = 2;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x, ++row) {
                result->Cells(row, 1).SetValue(x * 0.5);
                result->Cells(row, 2).SetValue(y * 1.0);
                result->Cells(row, 3).SetValue(1000.0 + row);
                result->Cells(row, 4).SetValue(-1e308);
            }
        WriteMeasureTimes(*title, DateTime{2024, 3, 5, 9, 0, 0}, DateTime{2024, 3, 5, 9, 1, 30});
        std::string path = dir + "/result.xlsx";
        std::string err;
        EXPECT_TRUE(SaveLastResultBookAs(path, err)) << err;
        return path;
    }
    // LibreOffice with a profile of its own in the scratch folder, so a
    // desktop session of it does not get in the way.
    bool Convert(const std::string& to, const std::string& outDir, const std::string& file) {
        return RunAndWait(soffice, {"-env:UserInstallation=file://" + dir + "/profile",
                                    "--headless", "--convert-to", to, "--outdir", outDir, file});
    }
    std::string soffice, dir;
};

TEST_F(LibreOffice, ResultWorkbookConvertsToPdfWithItsValues) {
    std::string path = FakeRun();
    ASSERT_TRUE(Convert("pdf", dir, path));
    ASSERT_TRUE(fs::exists(dir + "/result.pdf"));
    EXPECT_GT(fs::file_size(dir + "/result.pdf"), 1000u);
    std::string pdftotext = FindProgram("pdftotext");
    if (pdftotext.empty()) return;  // the file is there; its text cannot be looked at
    ASSERT_TRUE(RunAndWait(pdftotext, {dir + "/result.pdf", dir + "/result.txt"}));
    std::ifstream in(dir + "/result.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* want : {"測定日", "2024/3/5", "X(mm)", "Data2", "1007", "測定時間", "0:1:30"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}

TEST_F(LibreOffice, OrvChartWorkbookConvertsToPdfWithItsChart) {
    // A one-axis data file of 11 points: a line chart sheet beside the data.
    std::string ovd =
        "\"[Version]\",\"Orv2_Range\"\r\n\"コメント\",\"LibreOffice\"\r\n\"[軸情報]\",1\r\n"
        "\"X軸\",\"\"\r\n\"測定範囲\",\"10\"\r\n\"測定ピッチ\",\"1\"\r\n\"\",\"\"\r\n"
        "\"[測定データ]\",1\r\n\"X軸(mm)\",\"Data\"\r\n";
    for (int x = 0; x <= 10; ++x)
        ovd += std::to_string(x) + "," + std::to_string(x * x) + ".5\r\n";
    ovd += "\r\n";
    std::ofstream(dir + "/line.ovd", std::ios::binary) << Utf8ToCp932(ovd);
    std::string err;
    ASSERT_TRUE(chart::ConvertFileToWorkbook(dir + "/line.ovd", dir + "/line.xlsx", true, err))
        << err;
    ASSERT_TRUE(Convert("pdf", dir, dir + "/line.xlsx"));
    ASSERT_TRUE(fs::exists(dir + "/line.pdf"));
    std::string pdftotext = FindProgram("pdftotext");
    if (pdftotext.empty()) return;
    ASSERT_TRUE(RunAndWait(pdftotext, {dir + "/line.pdf", dir + "/line.txt"}));
    std::ifstream in(dir + "/line.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The chart sheet with its axis titles, and the data sheet with its corner.
    for (const char* want : {"X [um]", "Z [um]", "Ｘ＼Ｙ", "100.5", "LibreOffice"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}

TEST_F(LibreOffice, WorkbookSavedByLibreOfficeReadsBack) {
    std::string path = FakeRun();
    fs::create_directory(dir + "/lo");
    ASSERT_TRUE(Convert("xlsx", dir + "/lo", path));
    // Our own result.xlsx is still open under the same name; books are told apart by name.
    if (auto a = xl::Application::Running()) a->Quit();
    auto app = GetExcelApplication();
    auto wb = app->Workbooks().Open(dir + "/lo/result.xlsx");
    auto title = wb->Worksheets("測定標題");
    auto result = wb->Worksheets("測定結果");
    EXPECT_EQ(title->Range("B1").Text(), "2024/3/5");
    EXPECT_EQ(title->Range("B2").Value(), Variant(std::string("/home/op/stage.orv")));
    EXPECT_EQ(title->Range("B17").Text(), "0:1:30");
    EXPECT_EQ(result->Range("A1").Text(), "X(mm)");
    EXPECT_EQ(result->Range("D1").Text(), "Data2");
    EXPECT_EQ(result->Range("C7").Value(), Variant(1007.0));
    EXPECT_EQ(result->Range("D7").Value(), Variant(-1e308));
    EXPECT_EQ(result->Range("C1").Interior().ColorIndex(), 40);
    EXPECT_EQ(result->Range("A1").CurrentRegion().Address(), "$A$1:$D$7");
}

}  // namespace
}  // namespace orv
