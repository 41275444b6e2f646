#include "onboard/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "shell/product_services.hpp"
#include "support/sleepers.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"
#include "unit/onboard/fake_console.hpp"
#include "support/recording_sink.hpp"
#include "unit/onboard/wizard_screens.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// Returns the first entry of that name, or nothing when it is absent. A duplicate further on goes
// unnoticed, so a test that cares about duplicates has to count them itself.
std::optional<std::string> env_of(const Command& c, const std::string& name) {
    for (const auto& [k, v] : c.env)
        if (k == name) return v;
    return std::nullopt;
}

// A package prefix laid out as npm leaves it on this platform, with the
// command file and (optionally) the script entry present.
struct Session {
    test::TempDir dir;
    test::FakeOutside outside;
    std::shared_ptr<test::FakeWizard> wizard = std::make_shared<test::FakeWizard>();
    test::RecordingSink sink;
    test::RecordingSleeper sleeper;
    OnboardDeps deps{outside, sleeper, [w = wizard](PtySize size) -> Result<std::unique_ptr<PseudoConsole>> {
                         w->size = size;
                         return std::unique_ptr<PseudoConsole>(std::make_unique<test::FakeConsole>(w));
                     }};
    std::string command_file;
    std::string entry;
    std::string fallback_folder;
    std::string fallback_file;

    explicit Session(bool with_entry, bool with_command_file = true) {
        const std::string prefix = path_to_utf8(dir.path() / "npm prefix");
        const auto& layout = outside.fake_layout;
        fallback_folder = path_to_utf8(dir.path() / "no-fallback");
        outside.fake_layout.fallback_folder_variable = "QUILL_TEST_NEVER_SET";
        outside.fake_layout.fallback_folder_default = fallback_folder;
        fallback_file = fallback_folder + std::string(layout.fallback_command_in_folder);
        command_file = prefix + std::string(layout.command_in_prefix);
        entry = prefix + std::string(layout.entry_in_prefix) + ".js";
        std::filesystem::create_directories(path_from_utf8(command_file).parent_path());
        if (with_command_file) test::write_all(path_from_utf8(command_file), "#!/bin/sh\n");
        if (with_entry) {
            std::filesystem::create_directories(path_from_utf8(entry).parent_path());
            test::write_all(path_from_utf8(entry), "// entry\n");
        }
        outside.answer("npm prefix -g", 0, prefix + "\n");
        outside.answer("where node", 0, "/opt/node/bin/node\n/usr/bin/node\n");
        deps.hosts = test::kWizardHosts;
        deps.end_grace = 2s;
    }
};

// With neither the prefix file nor the fallback file present, the error names the fallback path,
// the last place looked at. The exact log shows that the console is opened before the command file
// is checked.
TEST(RunOnboarding, MissingCommandFileIsReportedAndNothingStarts) {
    Session s(false, false);
    const auto r = run_onboarding(s.sink, s.deps);
    ASSERT_FALSE(r.ok());
    const std::string& fallback = s.fallback_file;
    const std::string message = "找不到 kestrune-cn 命令文件（" + fallback + "），npm 安装可能未完成或路径解析错误，请重试。";
    EXPECT_EQ(r.error(), message);
    EXPECT_EQ(s.sink.logs(), (std::vector<std::string>{"[pty] PTY 创建成功",
                                                       "[pty] kestrune-cn.cmd 路径: " + fallback + "  (存在=false)"}));
    ASSERT_EQ(s.sink.progress().size(), 1u);
    // rfind with position 0 tests for a prefix, so whatever follows the message in the progress
    // text is left open.
    EXPECT_EQ(s.sink.progress()[0].rfind("error: " + message, 0), 0u);
    EXPECT_FALSE(s.wizard->spawned.has_value());
}

TEST(RunOnboarding, NodeModeCommandEnvironmentAndFolder) {
    Session s(true);
    test::TempDir home;
    const auto old_home = env_value(home_variable());
    const auto old_ci = env_value("CI");
    set_env(home_variable(), path_to_utf8(home.path()));
    // CI is set to true on purpose, so that the false seen in the child's environment can only
    // come from the session's override.
    set_env("CI", "true");
    // The output, its end and the exit are all queued before the start, so the session needs no
    // second thread to drive the wizard.
    s.wizard->output("hello\r\n");
    s.wizard->end_output();
    s.wizard->exit(3);
    const auto r = run_onboarding(s.sink, s.deps);
    // Both variables are put back before the first ASSERT, since a failing ASSERT leaves the test
    // at once and would carry the changed home into later tests.
    set_env(home_variable(), old_home.value_or(""));
    set_env("CI", old_ci.value_or(""));

    ASSERT_FALSE(r.ok());  // the wizard ended at Init
    // The 7B are the bytes of "hello" with CR and LF. The exit code 3 is not part of this checked
    // prefix; it is looked for in the log further down.
    EXPECT_EQ(r.error().rfind("引导流程异常退出（停留在 Init 步骤，共收到 7B PTY 数据）", 0), 0u);
    ASSERT_TRUE(s.wizard->size);
    EXPECT_EQ(s.wizard->size->cols, 220);
    EXPECT_EQ(s.wizard->size->rows, 60);
    ASSERT_TRUE(s.wizard->spawned);
    const Command& c = *s.wizard->spawned;
    EXPECT_EQ(path_to_utf8(c.program), "/opt/node/bin/node");
    EXPECT_EQ(c.args, (std::vector<std::string>{s.entry, "onboard"}));
    EXPECT_EQ(env_of(c, "TERM"), "xterm-256color");
    EXPECT_EQ(env_of(c, "FORCE_COLOR"), "1");
    EXPECT_EQ(env_of(c, "CI"), "false");
    // An inherited CI must be replaced, not joined by a second entry, and env_of would show only
    // the first of two.
    EXPECT_EQ(std::count_if(c.env.begin(), c.env.end(), [](auto& kv) { return kv.first == "CI"; }), 1);
    EXPECT_EQ(c.cwd, home.path());
    EXPECT_TRUE(s.wizard->slave_released);
    EXPECT_EQ(s.wizard->program_ended_calls.load(), 1);
    EXPECT_TRUE(s.wizard->closed);

    const auto logs = s.sink.logs();
    // The wizard here has exited before the session starts, so its exit line
    // may come at any point after the start; the six set-up lines come first.
    const std::vector<std::string> head(logs.begin(), logs.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "[pty] PTY 创建成功",
                        "[pty] kestrune-cn.cmd 路径: " + s.command_file + "  (存在=true)",
                        "[pty] Node.js 入口: " + s.entry + "  (已找到)",
                        "[pty] node.exe 路径: /opt/node/bin/node",
                        "[pty] 模式: node.exe 直接运行 JS 入口",
                        "[pty] 子进程已启动",
                    }));
    EXPECT_TRUE(s.sink.logged("[drive] 开始 PTY 读取循环（通道模式，心跳每 10 秒）"));
    EXPECT_TRUE(s.sink.logged("[pty] 子进程退出: Ok(exit code: 3)"));
    // The wizard ended by itself, so the session had no reason to signal it.
    EXPECT_EQ(s.wizard->terminates + s.wizard->kills, 0);
}

// The command file exists but no script entry does, so the session runs the command file itself
// with "onboard" as its only argument, instead of node with the entry.
TEST(RunOnboarding, FallbackModeWithoutScriptEntry) {
    Session s(false);
    s.wizard->end_output();
    s.wizard->exit(0);
    run_onboarding(s.sink, s.deps);
    // Drops the three characters of ".js", because the log line shows the bare path followed by
    // the endings that were tried.
    const std::string base = s.entry.substr(0, s.entry.size() - 3);
    EXPECT_TRUE(s.sink.logged("[pty] Node.js 入口未找到（尝试路径: " + base + "[/.js/.cjs]），将使用回退方案"));
    EXPECT_TRUE(s.sink.logged("[pty] 模式: cmd.exe /c 调用 .cmd 文件（回退）"));
    ASSERT_TRUE(s.wizard->spawned);
    EXPECT_EQ(path_to_utf8(s.wizard->spawned->program), s.command_file);
    EXPECT_EQ(s.wizard->spawned->args, std::vector<std::string>{"onboard"});
}

TEST(RunOnboarding, ConsoleOrSpawnFailureReturnsThePlatformTextOnly) {
    {
        Session s(true);
        // Replaces the fixture's opener. As the console comes first, its failure must leave no
        // event at all, not even the line that reports its creation.
        s.deps.open_console = [](PtySize) -> Result<std::unique_ptr<PseudoConsole>> {
            return make_error("CreatePseudoConsole failed (0x80070057)");
        };
        const auto r = run_onboarding(s.sink, s.deps);
        EXPECT_EQ(r.error(), "CreatePseudoConsole failed (0x80070057)");
        EXPECT_TRUE(s.sink.events().empty());
    }
    {
        Session s(true);
        // A text here makes the fake's spawn fail before it records the command. Log lines from
        // the set-up may exist by then, but no progress event and no line saying that the child
        // started.
        s.wizard->spawn_error = "无法启动 node: No such file or directory (os error 2)";
        const auto r = run_onboarding(s.sink, s.deps);
        EXPECT_EQ(r.error(), "无法启动 node: No such file or directory (os error 2)");
        EXPECT_TRUE(s.sink.progress().empty());
        EXPECT_FALSE(s.sink.logged("[pty] 子进程已启动"));
    }
}

// Leftover child: a wizard still running when the loop has failed is ended,
// politely first and by force when it ignores that.
TEST(RunOnboarding, LeftoverWizardIsEndedAfterAFailedLoop) {
    for (const bool obeys : {true, false}) {
        Session s(true);
        s.deps.limits.limit = 300ms;
        s.deps.limits.receive = 100ms;
        s.deps.end_grace = 100ms;
        s.wizard->obeys_terminate = obeys;
        s.wizard->output("◆  一个没人认识的问题\r\n");
        const auto r = run_onboarding(s.sink, s.deps);
        EXPECT_EQ(r.error(), kTimeoutText);
        EXPECT_EQ(s.wizard->terminates, 1);
        EXPECT_EQ(s.wizard->kills, obeys ? 0 : 1);
        EXPECT_TRUE(s.sink.logged("[pty] 引导流程已失败，子进程仍在运行，正在结束子进程"));
        EXPECT_TRUE(s.sink.logged(obeys ? "[pty] 子进程退出: Ok(exit code: 143)" : "[pty] 子进程退出: Ok(exit code: 137)"));
        // The exit line comes before the result is taken, after the time-out.
        const auto logs = s.sink.logs();
        EXPECT_EQ(logs.back().rfind("[pty] 子进程退出:", 0), 0u);
    }
}

TEST(RunOnboarding, WriteFailureToADeadWizardEndsTheSession) {
    Session s(true);
    s.deps.end_grace = 100ms;
    s.wizard->fail_writes("write: Input/output error (os error 5)");
    // The cursor query makes the loop write a reply, and that first write fails. The wizard has
    // neither exited nor ended its output, so the session has to terminate it.
    s.wizard->output("\x1b[6n");
    const auto r = run_onboarding(s.sink, s.deps);
    EXPECT_EQ(r.error(), "write: Input/output error (os error 5)");
    EXPECT_EQ(s.wizard->terminates, 1);
}

TEST(RunOnboarding, DoneSucceedsAndALingeringWizardIsEnded) {
    for (const bool lingers : {false, true}) {
        Session s(true);
        s.deps.done_exit_wait = 200ms;
        s.deps.end_grace = 100ms;
        std::size_t turn = 0;
        test::FakeWizard* w = s.wizard.get();  // not a shared_ptr: the wizard keeps this responder
        w->on_write([&turn, w, lingers](const std::string&) {
            // Each write releases the next group of output. With n groups, writes 1 to n-1 release
            // groups 1 to n-1, and write n, the answer to the last group, lets the wizard finish
            // unless it is to linger.
            if (++turn < test::kWizardRun.size()) {
                for (const auto& c : test::kWizardRun[turn]) w->output(c);
            } else if (!lingers) {
                w->output("└  安装引导完成\r\n");
                w->end_output();
                w->exit(0);
            }
        });
        for (const auto& c : test::kWizardRun[0]) w->output(c);
        const auto r = run_onboarding(s.sink, s.deps);
        // Once Done is reached the result is a success in both cases, even when the wizard has to
        // be terminated afterwards.
        EXPECT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(s.sink.logged("[drive] 已到达 Done，退出循环"));
        EXPECT_EQ(s.wizard->terminates, lingers ? 1 : 0);
        // The log gives whole seconds, so the 200 ms wait set above appears as 0.
        EXPECT_EQ(s.sink.logged("[pty] 引导已完成，但子进程 0s 后仍未退出，正在结束子进程"), lingers);
        if (lingers) {
            EXPECT_TRUE(s.sink.logged("[pty] 引导已完成，等待子进程自行退出（最多 0 秒）"));
        }
    }
}

// The bound on the wizard's exit after Done is a setting, not a constant.
TEST(RunOnboarding, ExitWaitAfterDoneComesFromTheSetting) {
    auto wait_for = [](SettingLookup lookup) { return default_onboard_deps(settings_from(lookup)).done_exit_wait; };
    // Builds a lookup that answers for this one setting and reports all others as unset. It keeps
    // only the pointer, which is enough because the callers pass string literals.
    auto with = [](const char* value) {
        return [value](std::string_view name) -> std::optional<std::string> {
            if (name == "QUILLOMAR_WIZARD_EXIT_WAIT_SECONDS") return value;
            return std::nullopt;
        };
    };
    EXPECT_EQ(wait_for([](std::string_view) { return std::optional<std::string>(); }), std::chrono::seconds(60));
    EXPECT_EQ(wait_for(with("5")), std::chrono::seconds(5));
    EXPECT_EQ(wait_for(with("soon")), std::chrono::seconds(60)) << "malformed: the default stays";
}

}  // namespace
}  // namespace quill
