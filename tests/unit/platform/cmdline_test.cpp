#include "platform/cmdline.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quill {
namespace {

// Splits a command line by the C runtime's rules (Visual C++ 2008 and later,
// which Node.js and Wine's msvcrt follow): the reader on the far side of
// every command line built here.
std::vector<std::string> crt_split(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) return out;
        std::string arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
            if (s[i] == '\\') {
                std::size_t k = 0;
                while (i < s.size() && s[i] == '\\') ++k, ++i;
                if (i < s.size() && s[i] == '"') {
                    arg.append(k / 2, '\\');
                    if (k % 2) arg += '"', ++i;
                } else {
                    arg.append(k, '\\');
                }
            } else if (s[i] == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        out.push_back(arg);
    }
}

// cmd.exe's reading of a command line in the two respects that matter:
// %NAME% expansion (also inside quotes; an undefined name is left as it is)
// and which characters it sees outside quotes. `outside` collects every
// character cmd would read as syntax.
std::string cmd_expand(std::string_view s, std::string& outside) {
    const std::map<std::string, std::string> vars = {
        {"cd", "C:\\work"}, {"PATH", "C:\\Windows"}, {"USERPROFILE", "C:\\Users\\x"}, {"OS", "Windows_NT"}};
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        const auto close = s.find('%', i + 1);
        if (close == std::string_view::npos) {
            out += s.substr(i);
            break;
        }
        std::string name(s.substr(i + 1, close - i - 1));
        std::string range;
        if (auto colon = name.find(":~"); colon != std::string::npos) range = name.substr(colon), name.resize(colon);
        if (auto v = vars.find(name); v != vars.end() && !name.empty()) {
            out += range == ":~," ? std::string() : v->second;
            i = close + 1;
        } else {
            out += '%';
            i = close;  // the closing % may open the next reference
        }
    }
    bool quoted = false;
    for (char c : out) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) outside += c;
    }
    return out;
}

const std::vector<std::string> kAwkward = {
    "C:\\Users\\A&B", "C:\\Users\\O'Neil 张三", "a b", "", "trail\\", "C:\\dir with space\\",
    "\"quoted\"", "a\"b", "\\\"", "a\\\\\"b c", "&|<>^()", "^", "a^^b", "%PATH%", "100%", "%%",
    "%cd%", "a%PATH%b%OS%", "!PATH!", "x & calc", "a\"&calc&\"b", "\"&calc", "(a) [b] {c} ;,=",
    "tab\there", "--port=18789", "\\\\server\\share\\", "end\\\\", "张三\\"};

TEST(QuoteWindowsArg, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"C:\\Users\\A&B", "C:\\Users\\A&B"},
        {"tab\there", "\"tab\there\""},
        {"C:\\Users\\O'Neil 张三", "\"C:\\Users\\O'Neil 张三\""},
    };
    for (const auto& [arg, want] : cases) EXPECT_EQ(quote_windows_arg(arg), want) << arg;
}

TEST(QuoteWindowsArg, EveryAwkwardArgumentSurvivesTheRuntimeSplit) {
    std::vector<std::string> argv = {"C:\\x\\child.exe"};
    argv.insert(argv.end(), kAwkward.begin(), kAwkward.end());
    EXPECT_EQ(crt_split(windows_command_line(argv)), argv);
}

TEST(CmdExeCommandLine, FixedSwitchesOuterQuotesAndMinimalQuoting) {
    auto line = cmd_exe_command_line("npm", {"install", "-g", "kestrune-cn@latest", "--registry=http://127.0.0.1:4873/"});
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(*line, "cmd.exe /e:on /v:off /d /s /c \"npm install -g kestrune-cn@latest \"--registry=http://127.0.0.1:4873/\"\"");

    line = cmd_exe_command_line("C:\\Users\\A&B\\kestrune-cn.cmd", {"gateway", "100%", "a\"b", "C:\\x y\\"});
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(*line,
              "cmd.exe /e:on /v:off /d /s /c \"\"C:\\Users\\A&B\\kestrune-cn.cmd\" gateway \"100%%cd:~,%\" "
              "\"a\"\"b\" \"C:\\x y\\\\\"\"");
}

TEST(CmdExeCommandLine, NoArgumentReachesCmdAsSyntaxOrAsAVariable) {
    for (const std::string command : {"npm", "C:\\Users\\A&B (x)\\100% O'Neil 张三\\fwd.cmd"}) {
        auto line = cmd_exe_command_line(command, kAwkward);
        ASSERT_TRUE(line.ok()) << line.error();
        const std::string_view prefix = "cmd.exe /e:on /v:off /d /s /c \"";
        ASSERT_EQ(line->substr(0, prefix.size()), prefix);
        ASSERT_EQ(line->back(), '"');
        // /s: cmd drops the first and the last quote of the text after /c.
        const std::string inner = line->substr(prefix.size(), line->size() - prefix.size() - 1);
        std::string outside;
        const std::string expanded = cmd_expand(inner, outside);
        EXPECT_EQ(outside, "") << *line;
        std::vector<std::string> want = {command};
        want.insert(want.end(), kAwkward.begin(), kAwkward.end());
        EXPECT_EQ(crt_split(expanded), want) << *line;
    }
}

TEST(CmdExeCommandLine, RefusesWhatCannotBeMadeSafe) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"npm", {"a\nb"}},
        {"npm", {"ok", "a\r"}},
        {"npm", {std::string("a\0b", 3)}},
        {"", {}},
        {"C:\\x\"y.cmd", {}},
        {"C:\\dir\\", {}},
        {"C:\\x\ny.cmd", {}},
    };
    for (const auto& [command, args] : cases) EXPECT_FALSE(cmd_exe_command_line(command, args).ok()) << command;
}

TEST(CmdExeLiteralCommandLine, PassesTheTextUnchanged) {
    EXPECT_EQ(cmd_exe_literal_command_line("wmic LogicalDisk where DeviceID='C:' get FreeSpace /value"),
              "cmd.exe /e:on /v:off /d /s /c \"wmic LogicalDisk where DeviceID='C:' get FreeSpace /value\"");
}

}  // namespace
}  // namespace quill
