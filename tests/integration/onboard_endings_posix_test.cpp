// Ending a wizard touches the wizard alone. The wizard here is a script in a
// real pseudo terminal that starts a stand-in browser and a stand-in gateway
// the way a program on a terminal starts helpers (in the wizard's process group,
// surviving a hang-up), then asks a question nobody answers and ignores
// SIGTERM. The session ends it after its time limit; both stand-ins must
// still be running.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "onboard/session.hpp"
#include "platform/paths.hpp"
#include "support/fake_outside.hpp"
#include "support/helpers.hpp"
#include "support/process_state_posix.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(OnboardEndings, EndedWizardLeavesWhatItStartedRunning) {
    test::TempDir dir;
    test::FakeOutside outside;
    const std::string prefix = path_to_utf8(dir.path() / "npm 全局");
    const auto& layout = outside.fake_layout;
    const std::string command_file = prefix + std::string(layout.command_in_prefix);
    const std::string entry = prefix + std::string(layout.entry_in_prefix);
    fs::create_directories(path_from_utf8(command_file).parent_path());
    fs::create_directories(path_from_utf8(entry).parent_path());
    test::write_all(path_from_utf8(command_file), "#!/bin/sh\n");
    test::write_all(path_from_utf8(entry),
                    "nohup sleep 300 >/dev/null 2>&1 & echo $! > \"$0.browser\"\n"
                    "nohup sleep 300 >/dev/null 2>&1 & echo $! > \"$0.gateway\"\n"
                    "trap '' TERM\n"
                    "printf '◆  请输入工作区目录\\r\\n│  \\r\\n└\\r\\n'\n"
                    "while :; do sleep 1; done\n");
    outside.answer("npm prefix -g", 0, prefix + "\n");
    outside.answer("where node", 0, "/bin/sh\n");
    OnboardDeps deps(outside, real_sleeper(), open_pseudo_console);
    deps.hosts = OnboardHosts{"chat.sample.test", "portal.sample.test", "open.feishu.sample.test"};
    deps.limits.limit = 1500ms;
    deps.limits.receive = 500ms;
    deps.end_grace = 500ms;
    test::RecordingSink sink;

    const auto r = run_onboarding(sink, deps);
    EXPECT_EQ(r.error(), kTimeoutText);
    EXPECT_TRUE(sink.logged("[pty] 引导流程已失败，子进程仍在运行，正在结束子进程"));
    EXPECT_TRUE(sink.logged("[pty] 子进程未在限定时间内结束，强制结束"));
    EXPECT_TRUE(sink.logged("[pty] 子进程退出: Ok(signal: 9)"));
    const pid_t browser = test::pid_in(path_from_utf8(entry + ".browser"));
    const pid_t gateway = test::pid_in(path_from_utf8(entry + ".gateway"));
    ASSERT_GT(browser, 0);
    ASSERT_GT(gateway, 0);
    EXPECT_TRUE(test::process_running(browser)) << "the stand-in browser was ended with the wizard";
    EXPECT_TRUE(test::process_running(gateway)) << "the stand-in gateway was ended with the wizard";
    ::kill(browser, SIGKILL);
    ::kill(gateway, SIGKILL);
}

}  // namespace
}  // namespace quill
