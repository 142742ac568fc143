// Start-up of the desktop program: a settings file that cannot be read is
// named in the message, so the operator knows which file to mend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CSystem.h"
#include "Desktop.h"
#include "Globals.h"
#include "UiServices.h"

using namespace orv;

namespace {

TEST(Startup, AnUnreadableSettingsFileIsNamedInTheMessage) {
    ScriptedUi ui;
    IUiServices* previous = SetUi(&ui);
    char tmpl[] = "/tmp/devwin_startXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    gBasePath = dir;
    const std::string ini = dir + "/orv.ini";
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"a quote left open", "\"DefaultConfigFileName\",\"bench.orv\r\n", false},
        {"bytes that are not Shift_JIS", "\"TemplateConfigFileName\",\"\x81\x7f\"\r\n", false},
        {"a sound file", "\"ConnectTestInLoading\",#TRUE#\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(ini, std::ios::binary) << c.text;
        CSystem system;
        const auto problems = ui::LoadStartupFiles(system, "");
        if (c.readable) {
            EXPECT_TRUE(problems.empty()) << problems.front();
            EXPECT_TRUE(system.ConnectTestInLoading());
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind(ini + " を読み込めませんでした。\r\n", 0), 0u) << problems[0];
        // The reason follows the file name.
        EXPECT_FALSE(system.ErrMsg().empty());
        EXPECT_NE(problems[0].find(system.ErrMsg()), std::string::npos) << problems[0];
    }
    SetUi(previous);
    std::filesystem::remove_all(dir);
}

}  // namespace
