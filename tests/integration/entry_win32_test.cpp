// quillomar.exe as a user starts it: a GUI-subsystem program that opens the
// window without arguments and runs a sub-command in the console it was
// started from. Under Wine there is no WebView2 runtime, which is exactly the
// case of a Windows machine without it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "onboard/screen.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "shell/window.hpp"
#include "shell/window_config.hpp"
#include "support/console_drain.hpp"
#include "support/helpers.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

std::filesystem::path program() {
    const char* bin = std::getenv("QUILL_BINARY_DIR");
    return path_from_utf8(bin ? bin : ".") / "quillomar.exe";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Entry, WithoutTheWebViewRuntimeSaysSoAndFails) {
    // The probe variable replaces the message box (nobody can click it here)
    // by a line naming its text.
    auto r = run_process(Command{program(), {}, {{kWindowProbeVariable, "1"}}, {}}, test::child_limit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->exit_code, std::optional<int>(0));
    EXPECT_TRUE(has(r->err, "未检测到 WebView2 运行时，请先安装 Microsoft Edge WebView2 运行时后重试。")) << r->err;
    EXPECT_TRUE(has(r->err, std::string(WindowConfig::webview2_download_page))) << r->err;
    EXPECT_TRUE(has(r->err, "probe: message box: 未检测到 WebView2 运行时")) << r->err;
    EXPECT_TRUE(r->out.empty()) << r->out;
}

TEST(Entry, ArgumentsArriveAsUnicode) {
    // The ANSI argv of a GUI program would turn 张三 into "??".
    auto r = run_process(Command{program(), {"bogus-张三 & O'Neil"}, {}, {}}, test::child_limit);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, std::optional<int>(2));
    EXPECT_TRUE(has(r->err, "未知命令: bogus-张三 & O'Neil")) << r->err;
}

struct ConsoleRun {
    std::optional<int> exit_code;
    std::string text;  // what the console showed, escape sequences removed
};

// A program typed into cmd: it runs in cmd's console, here a pseudo console
// whose output the test reads; cmd /c passes on the program's exit code.
ConsoleRun run_in_console(const std::filesystem::path& exe, std::vector<std::string> args,
                          std::vector<EnvChange> env = {}) {
    ConsoleRun out;
    auto console = open_pseudo_console(PtySize{120, 30});
    EXPECT_TRUE(console.ok()) << console.error();
    if (!console.ok()) return out;
    auto& c = **console;
    Command cmd;
    cmd.program = "C:\\windows\\system32\\cmd.exe";
    cmd.args = {"/c", path_to_utf8(exe)};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = std::move(env);
    auto child = c.spawn(cmd);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return out;
    c.release_slave();
    test::ConsoleDrain drain(c.take_reader().value());
    auto exit = (*child)->wait();
    c.program_ended();
    drain.wait_for_end(20s);
    c.close();
    drain.join();
    EXPECT_TRUE(exit.ok()) << exit.error();
    if (exit.ok()) out.exit_code = exit->exit_code;
    out.text = strip_escape_sequences(drain.text());
    return out;
}

bool names_a_state(const std::string& text) {
    return has(text, "not_installed") || has(text, "installed_only") || has(text, "installed_configured");
}

// `quillomar.exe status` typed into cmd: the program gets no standard
// handles of its own and must write into cmd's console.
TEST(Entry, StatusPrintsIntoTheConsoleItWasStartedFrom) {
    const auto r = run_in_console(program(), {"status"});
    EXPECT_EQ(r.exit_code, std::optional<int>(0));
    EXPECT_TRUE(names_a_state(r.text)) << "console output: " << r.text;
}

// The console companion, as a script runs it: its output in the console and
// its exit code through cmd, for a success and for a run that fails (the
// mirror is a loopback port nobody listens on, so Node.js cannot be fetched;
// or, with Node.js there, npm cannot install).
TEST(Entry, ConsoleCompanionPrintsAndReturnsTheExitCode) {
    const auto cli = program().parent_path() / "quillomar-cli.exe";
    const auto status = run_in_console(cli, {"status"});
    EXPECT_EQ(status.exit_code, std::optional<int>(0));
    EXPECT_TRUE(names_a_state(status.text)) << "console output: " << status.text;

    const auto install = run_in_console(cli, {"install"}, {{"QUILLOMAR_REGISTRY_URL", "http://127.0.0.1:9/"}});
    EXPECT_EQ(install.exit_code, std::optional<int>(1)) << install.text;
    EXPECT_TRUE(has(install.text, "安装失败")) << "console output: " << install.text;

    const auto wrong = run_in_console(cli, {"install", "--bogus"});
    EXPECT_EQ(wrong.exit_code, std::optional<int>(2));
    EXPECT_TRUE(has(wrong.text, "未知参数: --bogus")) << wrong.text;
}

}  // namespace
}  // namespace quill
