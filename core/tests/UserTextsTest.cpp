// Every text the program shows its operator is Japanese. This reads the
// program's sources and looks at each message handed to the user-interface
// services or left as an ErrMsg (the box texts, the status lines, the
// failure texts): none may carry an English sentence. Library and function
// names and the upper-case texts of the vendor calls ("PIO WRITE ERROR")
// are names, not sentences, and pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where a text goes to the operator: the start of the statement that hands
// it on ("=" stands for an assignment, not a comparison).
const char* const kSinks[] = {
    "SetErrMsg(",        "Fail(",     "MessageBox(",  "QMessageBox", "ShowMessage",  "SetStatus(",
    "ShowProgramError(", "OrvError(", "DeviceError(", "ErrTag(",     "refuse(",      "errMsg_ =",
    "errMsg =",          "ErrMsg =",  "why =",        "missing =",   "issue.text =",
};

struct Literal {
    std::string text;
    int line = 0;
};

// The source with its comments dropped and every string literal replaced by
// "#n", n its index in literals.
std::string Tokenize(const std::string& src, std::vector<Literal>& literals) {
    std::string code;
    int line = 1;
    size_t i = 0;
    auto countLines = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < src.size(); ++k)
            if (src[k] == '\n') ++line;
    };
    while (i < src.size()) {
        const char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            const size_t end = src.find('\n', i);
            i = end == std::string::npos ? src.size() : end;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            const size_t end = src.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? src.size() : end + 2;
            countLines(i, stop);
            i = stop;
            code += ' ';
        } else if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
            const size_t open = src.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            const size_t end = src.find(close, open);
            const size_t stop = end == std::string::npos ? src.size() : end + close.size();
            literals.push_back({src.substr(open + 1, end - open - 1), line});
            code += "\"#" + std::to_string(literals.size() - 1) + "\"";
            countLines(i, stop);
            i = stop;
        } else if (c == '"' || c == '\'') {
            std::string text;
            size_t k = i + 1;
            while (k < src.size() && src[k] != c && src[k] != '\n') {
                if (src[k] == '\\' && k + 1 < src.size()) text += src[k++];
                text += src[k++];
            }
            if (c == '"') {
                literals.push_back({text, line});
                code += "\"#" + std::to_string(literals.size() - 1) + "\"";
            } else {
                code += "' '";
            }
            i = k + 1;
        } else {
            if (c == '\n') ++line;
            code += c;
            ++i;
        }
    }
    return code;
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsWordChar(char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// Two English words in a row, the second in lower case ("is outside",
// "Cannot load"): the mark of a sentence rather than a name.
bool HasEnglishSentence(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (!IsLetter(s[i]) || (i > 0 && IsWordChar(s[i - 1]))) continue;
        size_t k = i;
        while (k < s.size() && IsLetter(s[k]))
            ++k;
        if (k - i < 2 || k >= s.size() || s[k] != ' ') continue;
        size_t m = k + 1;
        while (m < s.size() && s[m] >= 'a' && s[m] <= 'z')
            ++m;
        if (m - k - 1 >= 2 && (m == s.size() || !IsLetter(s[m]))) return true;
    }
    return false;
}

// The texts of one source that reach the operator in English, as
// "file:line: text".
std::vector<std::string> EnglishMessages(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Literal> literals;
    const std::string code = Tokenize(ss.str(), literals);
    std::vector<std::string> found;
    for (const char* sink : kSinks) {
        const std::string s = sink;
        const bool assignment = s.size() > 2 && s.substr(s.size() - 2) == " =";
        const std::string name = assignment ? s.substr(0, s.size() - 2) : s;
        for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
            if (at > 0 && IsWordChar(code[at - 1])) continue;
            size_t after = at + name.size();
            if (assignment) {
                while (after < code.size() && code[after] == ' ')
                    ++after;
                if (after + 1 >= code.size() || code[after] != '=' || code[after + 1] == '=')
                    continue;
            }
            const size_t end = code.find(';', after);
            const std::string statement =
                code.substr(at, end == std::string::npos ? end : end - at);
            for (size_t q = statement.find("\"#"); q != std::string::npos;
                 q = statement.find("\"#", q + 2)) {
                const size_t n = std::stoul(statement.substr(q + 2));
                if (n < literals.size() && HasEnglishSentence(literals[n].text))
                    found.push_back(file.string() + ":" + std::to_string(literals[n].line) + ": " +
                                    literals[n].text);
            }
        }
    }
    return found;
}

TEST(UserTexts, TheSentenceMarkFindsEnglishAndPassesNames) {
    const struct {
        const char* text;
        bool english;
    } cases[] = {
        {" (USB_ID 16 is outside 0..15)", true},
        {"cannot load ", true},
        {"Cannot open the port", true},
        {"[CPVU32_SetTrigger] Tusbpmc_Trig_DataSet Error:", false},
        {"[CAV88_SendCommand] PIO WRITE ERROR", false},
        {"[CAV88_ConnectTest] USB接続エラー (Tusboem8_Device_Open: 3)", false},
        {"最大速度は125000μm/sまでです。", false},
        {"計測器には AV-880 を指定してください。", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(HasEnglishSentence(k.text), k.english) << k.text;

    std::vector<Literal> literals;
    const std::string code = Tokenize(
        "// SetErrMsg(\"in a comment\");\nSetErrMsg(tag + \" is outside\"); x = \"a b;\";\n",
        literals);
    ASSERT_EQ(literals.size(), 2u);
    EXPECT_EQ(literals[0].line, 2);
    EXPECT_EQ(code.find("comment"), std::string::npos);
}

TEST(UserTexts, EveryMessageToTheOperatorIsJapanese) {
    const fs::path root = ORV_SOURCE_DIR;
    std::vector<std::string> found;
    size_t files = 0;
    for (const char* dir : {"base", "core", "controllers", "meters", "plans", "datafile", "display",
                            "ui", "converter", "scribe", "platform"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = e.path();
            if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h"))
                continue;
            if (p.string().find("/tests/") != std::string::npos) continue;
            ++files;
            for (auto& f : EnglishMessages(p))
                found.push_back(std::move(f));
        }
    }
    ASSERT_GT(files, 0u) << "no sources under " << root;
    for (const auto& f : found)
        ADD_FAILURE() << "an English message: " << f;
}

}  // namespace
