/*
 * Checks that arguments joined into one Windows command line come back unchanged when it is read
 * again. A direct child's line is read by crt_split alone; a line for cmd.exe passes through
 * cmd_expand first. Both routes use kAwkward, so an entry added there is tried on each.
 */
#include "platform/cmdline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/windows_cmdline_readers.hpp"

namespace quill {
namespace {

using test::cmd_expand;
using test::crt_split;

// Entries must not contain CR, LF or NUL: the cmd.exe route refuses those, and its round trip
// would fail.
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

// The runtime reads the program name by simpler rules than the arguments, so an ordinary path
// comes first.
TEST(QuoteWindowsArg, EveryAwkwardArgumentSurvivesTheRuntimeSplit) {
    std::vector<std::string> argv = {"C:\\x\\child.exe"};
    argv.insert(argv.end(), kAwkward.begin(), kAwkward.end());
    EXPECT_EQ(crt_split(windows_command_line(argv)), argv);
}

// Of the two quotes at the end, one closes the last argument and the other the outer pair.
TEST(CmdExeCommandLine, FixedSwitchesOuterQuotesAndMinimalQuoting) {
    auto line = cmd_exe_command_line("npm", {"install", "-g", "kestrune-cn@latest", "--registry=http://127.0.0.1:4873/"});
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(*line, "cmd.exe /e:on /v:off /d /s /c \"npm install -g kestrune-cn@latest \"--registry=http://127.0.0.1:4873/\"\"");

    line = cmd_exe_command_line("C:\\Users\\A&B\\kestrune-cn.cmd", {"gateway", "100%", "a\"b", "C:\\x y\\"});
    ASSERT_TRUE(line.ok()) << line.error();
    // cmd has no escape for a percent sign here, so %cd:~,% follows it: that expands to nothing
    // and leaves 100%. It needs the extensions that /e:on enables.
    EXPECT_EQ(*line,
              "cmd.exe /e:on /v:off /d /s /c \"\"C:\\Users\\A&B\\kestrune-cn.cmd\" gateway \"100%%cd:~,%\" "
              "\"a\"\"b\" \"C:\\x y\\\\\"\"");
}

// Arguments must survive both readers in turn, cmd's expansion and then the runtime's split,
// whether the command itself is plain or awkward.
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

// The command is held to stricter rules than the arguments: a quote or a trailing backslash is
// refused in it, yet both occur in kAwkward.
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

// Nothing is quoted or escaped, so the caller must supply valid cmd syntax.
TEST(CmdExeLiteralCommandLine, PassesTheTextUnchanged) {
    EXPECT_EQ(cmd_exe_literal_command_line("wmic LogicalDisk where DeviceID='C:' get FreeSpace /value"),
              "cmd.exe /e:on /v:off /d /s /c \"wmic LogicalDisk where DeviceID='C:' get FreeSpace /value\"");
}

}  // namespace
}  // namespace quill
