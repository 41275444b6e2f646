// quillomar.exe as a user starts it: a GUI-subsystem program that opens the
// window without arguments and runs a sub-command in the console it was
// started from. Under Wine there is no WebView2 runtime, which is exactly the
// case of a Windows machine without it.
#include <gtest/gtest.h>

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

std::filesystem::path program() { return test::binary_dir() / "quillomar.exe"; }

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

// `quillomar.exe status` typed into cmd: the program gets no standard
// handles of its own and must write into cmd's console, here a pseudo
// console whose output the test reads.
TEST(Entry, StatusPrintsIntoTheConsoleItWasStartedFrom) {
    auto console = open_pseudo_console(PtySize{120, 30});
    ASSERT_TRUE(console.ok()) << console.error();
    auto& c = **console;
    Command cmd;
    cmd.program = "C:\\windows\\system32\\cmd.exe";
    cmd.args = {"/c", path_to_utf8(program()), "status"};
    auto child = c.spawn(cmd);
    ASSERT_TRUE(child.ok()) << child.error();
    c.release_slave();
    test::ConsoleDrain drain(c.take_reader().value());
    auto exit = (*child)->wait();
    c.program_ended();
    drain.wait_for_end(20s);
    c.close();
    drain.join();
    ASSERT_TRUE(exit.ok()) << exit.error();
    EXPECT_EQ(exit->exit_code, std::optional<int>(0));
    const std::string out = drain.text();
    const std::string text = strip_escape_sequences(out);
    EXPECT_TRUE(has(text, "not_installed") || has(text, "installed_only") || has(text, "installed_configured"))
        << "console output: " << out;
}

}  // namespace
}  // namespace quill
