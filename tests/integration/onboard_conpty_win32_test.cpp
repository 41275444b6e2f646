// The Windows pseudo console (ConPTY) with a real console program, and a
// whole onboarding session through it. The helper opens CONOUT$/CONIN$
// itself (Wine 8 does not bind a pseudo console child's standard handles).
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "onboard/screen.hpp"
#include "onboard/session.hpp"
#include "platform/paths.hpp"
#include "platform/pty.hpp"
#include "support/console_drain.hpp"
#include "support/sleepers.hpp"
#include "support/fake_outside.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ConPty, MenuDrawnKeysReadExitCodeBack) {
    auto console = open_pseudo_console(PtySize{220, 60});
    ASSERT_TRUE(console.ok()) << console.error();
    auto& c = **console;
    EXPECT_EQ(c.state(), PtyState::Starting);
    Command cmd;
    cmd.program = test::helper("pty_wizard_win32");
    cmd.args = {"menu"};
    cmd.env = {{"TERM", "xterm-256color"}};
    auto child = c.spawn(cmd);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(c.state(), PtyState::Running);
    c.release_slave();
    test::ConsoleDrain drain(c.take_reader().value());
    auto writer = c.take_writer().value();
    ASSERT_TRUE(drain.wait_for_text("└", 20s));
    ASSERT_TRUE(writer->write_all("\x1b[B\x1b[B\r").ok());
    auto exit = (*child)->wait();
    ASSERT_TRUE(exit.ok()) << exit.error();
    EXPECT_EQ(describe_exit(*exit), "exit code: 2");
    c.program_ended();  // ConPTY ends its output only when closed
    drain.join();
    EXPECT_EQ(c.state(), PtyState::Closed);
    const std::string text = strip_escape_sequences(drain.text());
    EXPECT_NE(text.find("◆  选一个"), std::string::npos) << text;
    EXPECT_NE(text.find("● Gamma"), std::string::npos) << text;
}

// A package prefix as npm leaves it on Windows, with the helper standing in
// for node.exe: run_onboarding finds the entry, starts "node <entry> onboard"
// in the pseudo console and drives it.
struct WinSession {
    test::TempDir dir;
    test::FakeOutside outside;
    test::RecordingSink sink;
    test::FixedSleeper key_pause{50ms};
    OnboardDeps deps{outside, key_pause, open_pseudo_console};
    std::string entry;

    explicit WinSession(const std::string& behaviour) {
        const std::string prefix = path_to_utf8(dir.path() / "npm 全局");
        const auto& layout = outside.fake_layout;
        const std::string command_file = prefix + std::string(layout.command_in_prefix);
        entry = prefix + std::string(layout.entry_in_prefix);
        fs::create_directories(path_from_utf8(entry).parent_path());
        test::write_all(path_from_utf8(command_file), "@echo off\r\n");
        test::write_all(path_from_utf8(entry), behaviour);
        outside.answer("npm prefix -g", 0, prefix + "\r\n");
        outside.answer("where node", 0, path_to_utf8(test::helper("pty_wizard_win32")) + "\r\n");
        deps.hosts = OnboardHosts{"chat.sample.test", "portal.sample.test", "open.feishu.sample.test"};
        deps.limits.limit = 60s;
        deps.end_grace = 2s;
        deps.done_exit_wait = 20s;
    }

    std::vector<std::string> keys() const {
        std::ifstream f(path_from_utf8(entry + ".keys"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }

    std::string transcript() const {
        std::string out;
        for (const auto& l : sink.logs())
            if (l.rfind("[pty←hex]", 0) != 0) out += l + "\n";
        return out;
    }

    // Runs a wizard that never finishes under a short time limit: the run
    // fails with the time-out and ends the wizard's own process.
    void run_past_the_time_limit() {
        deps.limits.limit = 3s;
        deps.limits.receive = 1s;
        const auto r = run_onboarding(sink, deps);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kTimeoutText) << transcript();
        EXPECT_TRUE(sink.logged("[pty] 引导流程已失败，子进程仍在运行，正在结束子进程"));
        EXPECT_TRUE(sink.logged("[pty] 子进程退出: Ok(exit code: 1)")) << transcript();
    }
};

TEST(ConPtySession, WizardDrivenToDone) {
    WinSession s("");
    const auto r = run_onboarding(s.sink, s.deps);
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << s.transcript();
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"^[[A^M", "^M", "^[[B^[[B^M", "^M", "^M", "^[[B^M", "^[[B^M",
                                                  "^[[B ^M", "^[[B^M"}));
    EXPECT_TRUE(s.sink.logged("[pty] 模式: node.exe 直接运行 JS 入口"));
    EXPECT_TRUE(s.sink.logged("[drive] 已到达 Done，退出循环"));
    EXPECT_TRUE(s.sink.logged("[pty] 子进程退出: Ok(exit code: 0)")) << s.transcript();
}

TEST(ConPtySession, WizardThatExitsEarlyEndsTheLoop) {
    WinSession s("exit-early");
    const auto r = run_onboarding(s.sink, s.deps);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("引导流程异常退出（停留在 Init 步骤，共收到 ", 0), 0u) << r.error() << "\n" << s.transcript();
    EXPECT_TRUE(s.sink.logged("[pty] 子进程退出: Ok(exit code: 1)"));
    EXPECT_TRUE(s.sink.logged("[drive] PTY EOF，步骤: Init"));
}

TEST(ConPtySession, HangingWizardIsEndedAfterTheTimeLimit) {
    WinSession s("hang");
    s.run_past_the_time_limit();
}

// Ending a wizard ends its own process (and its console), not what it
// started: a browser or a gateway it opened keeps running.
TEST(ConPtySession, EndedWizardLeavesWhatItStartedRunning) {
    WinSession s("leave-running");
    ASSERT_NO_FATAL_FAILURE(s.run_past_the_time_limit());
    std::ifstream f(path_from_utf8(s.entry + ".pids"));
    unsigned long browser = 0, gateway = 0;
    f >> browser >> gateway;
    ASSERT_NE(browser, 0u);
    ASSERT_NE(gateway, 0u);
    for (const unsigned long pid : {browser, gateway}) {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        ASSERT_NE(h, nullptr) << "stand-in " << pid << " is gone";
        EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "stand-in " << pid << " was ended";
        TerminateProcess(h, 0);
        CloseHandle(h);
    }
}

}  // namespace
}  // namespace quill
