// The install run over its three paths and every failure row, with the
// scripted outside layer and fakes for the Node.js installation, the
// onboarding session and the gateway: one table row per path or failure,
// asserting the exact sequence of progress and error events and the result.
#include "installer/install.hpp"
#include "installer/cleanup.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <future>
#include <thread>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "report/run_log.hpp"
#include "support/sleepers.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace test::files;
using test::FakeOutside;
using test::RecordingSink;

// A port that is not the product's, so that a text naming the default port
// instead of the configured one is caught.
constexpr std::uint16_t kGatewayPort = 28789;

Settings run_settings() {
    Settings s;
    s.registry_url = test::kMirror;
    s.gateway_port = kGatewayPort;
    return s;
}
const std::string wait_text = "即将安装 Node.js，请在弹出的权限对话框中点击\"是\"...";

// Passes the message through error_update, the function that builds an error event, so a row
// expects the text as the event carries it, in the form the recording sink writes.
std::string error_event(const std::string& message) { return "error: " + *error_update(message).error; }

// A machine for one run: the command file where npm's prefix points (a
// second prefix for the look-up after npm has run), the profile folder, and
// fakes that record how they were called.
struct Machine {
    TempDir dir;
    FakeOutside outside;
    RecordingSink sink;
    std::vector<int> node_installs;  // start percentages
    test::RecordingSleeper sleeper;
    // The command file's path and whether the launch was asked to open the dashboard.
    std::vector<std::pair<std::string, bool>> gateway_calls;
    int onboardings = 0;
    std::optional<std::string> install_error, onboarding_error;
    GatewayOutcome gateway_answers = GatewayOutcome::Ready;
    PortHolder port_holder = PortHolder::Nobody;  // before the wizard

    std::string before, after;  // command files of the first and second look-up

    // Sets up a machine where the package is not installed and nothing is configured. Tests then
    // add what they need with installed(), configured(), node() and npm() before they call
    // steps().
    Machine() {
        outside.fake_layout.home_variable = "QUILL_INSTALL_TEST_HOME";
        outside.fake_layout.fallback_folder_variable = "";
        // This folder is not created, so a look-up that falls back to it finds no command file and
        // cannot reach a real installation on the computer running the tests.
        fallback_ = path_to_utf8(dir.path() / "fallback");
        outside.fake_layout.fallback_folder_default = fallback_;
        const std::string first = path_to_utf8(dir.path() / "prefix1");
        const std::string second = path_to_utf8(dir.path() / "prefix2");
        before = first + std::string(outside.fake_layout.command_in_prefix);
        after = second + std::string(outside.fake_layout.command_in_prefix);
        // The answers are handed out in turn: the first look-up gets prefix1, the one after npm
        // has run gets prefix2. Because the two paths differ, a test can tell which look-up
        // supplied the path given to the gateway.
        outside.answer("npm prefix -g", 0, first + "\n");
        outside.answer("npm prefix -g", 0, second + "\n");
        make_file(after);  // npm "installed" the package under the second prefix
        // The variable is shared by the process, so the Machine built last decides the home. A run
        // that still has to read its profile must not overlap the building of another Machine.
        set_env("QUILL_INSTALL_TEST_HOME", home());
        outside.answer("npm uninstall -g kestrune-cn", 0, "");
        outside.answer("where npm", 0, "/usr/bin/npm\n");
        outside.answer("where node", 0, "/usr/bin/node\n");
    }
    /// npm's answer to the installation; the default is a clean success.
    void npm(std::optional<int> code, std::string out, std::string err) {
        outside.answer(test::kNpmInstallCall, code, std::move(out), std::move(err));
        // Tells steps() that the answer is already scripted, so it does not add its default
        // success.
        npm_scripted_ = true;
    }
    // The folder does not exist until configured() creates it, so on a machine without a
    // configuration the clean-up finds nothing to move.
    std::string home() const { return path_to_utf8(dir.path() / "home"); }
    // The content is a mere x: the checks for an installed command and an existing configuration
    // go by the file being there, not by what it holds.
    void make_file(const std::string& p) {
        fs::create_directories(path_from_utf8(p).parent_path());
        write_all(path_from_utf8(p), "x");
    }
    // Creates the command file of the first look-up. The one under the second prefix exists from
    // the start, so this call alone decides whether the run sees an installed package.
    void installed() { make_file(before); }
    void configured() { make_file(home() + "/.kestrune/kestrune.json"); }
    /// Answers of `node -v`, in turn: a version printed with exit code 0, or
    /// nullopt for a node that cannot be started.
    void node(std::vector<std::optional<std::string>> answers) {
        // The last answer repeats when node is asked more often than answers were given. A row
        // with a single nullopt therefore describes a Node.js that is missing both before and
        // after the installation.
        for (auto& a : answers) {
            if (a)
                outside.answer("node -v", 0, *a + "\n");
            else
                outside.fail_to_start("node -v", "找不到程序: node");
        }
    }

    // Builds the steps for one run, with fakes in place of the Node.js installation, the
    // onboarding, the gateway and the port check. The lambdas capture this, so the Machine must
    // outlive every run that uses them.
    InstallSteps steps() {
        if (!npm_scripted_) npm(0, "added 1 package\n", "");
        InstallSteps s(run_settings(), outside, sleeper, real_sleeper());
        s.open_run_log = [] { return std::string("/logs/install_1700000000.log"); };
        // The real clean-up runs here, with a fixed time, so its log lines and its npm uninstall
        // call show up in the tests of the whole run.
        s.cleanup = [](EventSink& app, Outside& o) { cleanup_previous_install(app, o, 1700000000, rename_folder); };
        s.install_node = [this](EventSink&, std::uint8_t start) -> Result<void> {
            // Recorded before the scripted failure is returned, so a row whose installation fails
            // still expects the start percentage: 5 on the repair path, 14 on the fresh path.
            node_installs.push_back(start);
            if (install_error) return make_error(*install_error);
            return {};
        };
        s.run_onboarding = [this](EventSink&) -> Result<void> {
            ++onboardings;
            if (onboarding_error) return make_error(*onboarding_error);
            return {};
        };
        s.launch_gateway = [this](EventSink&, std::string_view path, bool open) {
            // The path arrives as a string_view and is copied, because the test reads it after the
            // run has ended.
            gateway_calls.emplace_back(std::string(path), open);
            return gateway_answers;
        };
        s.port_holder = [this](EventSink&, std::string_view) { return port_holder; };
        return s;
    }

private:
    std::string fallback_;
    bool npm_scripted_ = false;
};

// Placeholders in the expected gateway calls.
constexpr const char* BEFORE = "<before>";
// The real paths exist only once a Machine has made its temporary folder, after the table is
// written, so run_row puts them in.
constexpr const char* AFTER = "<after>";

// One run of the table: arrange changes a new Machine, and the remaining fields are what must be
// seen afterwards. An empty gateway list means that the launch must not be reached.
struct Row {
    const char* name;
    std::function<void(Machine&)> arrange;
    std::vector<std::string> events;
    std::optional<std::string> error;  // nullopt: success
    std::vector<int> node_installs;
    std::vector<std::pair<std::string, bool>> gateway;
    int onboardings;
};

// Runs one row on a Machine of its own, so no scripted answer or file passes from row to row. The
// events are compared as a whole list, which makes a missing, extra or misplaced one fail.
void run_row(const Row& row) {
    SCOPED_TRACE(row.name);
    Machine m;
    row.arrange(m);
    auto result = run_install(m.sink, m.steps());
    EXPECT_EQ(m.sink.progress(), row.events);
    EXPECT_EQ(result.ok(), !row.error);
    // The text is read only when an error was expected and one came back; a mismatch between the
    // two has been reported by the line above.
    if (row.error && !result.ok()) {
        EXPECT_EQ(result.error(), *row.error);
    }
    EXPECT_EQ(m.node_installs, row.node_installs);
    std::vector<std::pair<std::string, bool>> gateway;
    // The comparison is by text, and anything other than the first placeholder stands for the
    // second look-up's path.
    for (auto [path, open] : row.gateway) gateway.emplace_back(path == BEFORE ? m.before : m.after, open);
    EXPECT_EQ(m.gateway_calls, gateway);
    EXPECT_EQ(m.onboardings, row.onboardings);
    const auto logs = m.sink.logs();
    // Fatal, so that a run with too few log lines ends the check here and does not index past the
    // end.
    ASSERT_GE(logs.size(), 4u);
    EXPECT_EQ(logs[0], "[init] ★ 日志文件: /logs/install_1700000000.log");
    EXPECT_EQ(logs[1], "[run_install] 安装流程启动");
}

// Events are written as stage, percentage and message. The version is part of the text, so rows
// that expect this event must script exactly v22.0.0.
const std::string fresh_ready = "checking 12 Node.js v22.0.0 已就绪 ✓";
const std::string npm_72 = "installing_kestrune 72 正在安装 Kestrune（约需1分钟）...";
const std::string npm_80 = "installing_kestrune 80 Kestrune 安装完成 ✓";
const std::string onboard_82 = "configuring 82 正在初始化 Kestrune 配置...";
// Differs from the direct start's last event by its opening words, which say that an installation
// took place; a run that ends on the wrong path's message is caught.
const std::string fresh_done = "done 100 安装完成！Kestrune 已在浏览器中打开 ✓";
const std::string direct_done = "done 100 Kestrune 已在浏览器中打开 ✓";
const std::string check_2 = "checking 2 正在检测 Node.js 版本...";
const std::string missing_12 = "downloading_node 12 未检测到 Node.js，正在自动下载安装...";
const std::string wait_13 = "installing_node 13 " + wait_text;
const std::string verify_71 = "installing_node 71 正在验证 Node.js 安装结果...";

// The command file and the configuration together decide the path. With both present the run
// starts directly, or repairs Node.js first when it is missing or below version 22; with either
// absent it is fresh. v22.0.0 is just enough and v21.7.3 is not. The direct and repair paths use
// the first look-up's command and open the dashboard at launch, while the fresh path uses the
// second look-up's and leaves the opening to the wizard.
TEST(RunInstall, Paths) {
    const Row rows[] = {
        {"direct start",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({"v22.14.0"});
         },
         {"completing 95 检测到 Kestrune 已安装，正在启动...", direct_done},
         std::nullopt, {}, {{BEFORE, true}}, 0},
        {"repair: node missing",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({std::nullopt, "v22.14.0"});
         },
         {"checking 5 检测到 Node.js 环境损坏（未检测到），正在修复...",
          "completing 85 Node.js 修复完成，正在启动 Kestrune...", direct_done},
         std::nullopt, {5}, {{BEFORE, true}}, 0},
        {"repair: node too old",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({"v18.20.4", "v22.14.0"});
         },
         {"checking 5 检测到 Node.js 环境损坏（v18.20.4），正在修复...",
          "completing 85 Node.js 修复完成，正在启动 Kestrune...", direct_done},
         std::nullopt, {5}, {{BEFORE, true}}, 0},
        {"fresh: node usable",
         [](Machine& m) { m.node({"v22.0.0"}); },
         {check_2, fresh_ready, npm_72, npm_80, onboard_82, fresh_done},
         std::nullopt, {}, {{AFTER, false}}, 1},
        {"fresh: node too old, answers after the installation",
         [](Machine& m) { m.node({"v21.7.3", "v22.14.0"}); },
         {check_2, "downloading_node 12 Node.js v21.7.3 版本过低，自动升级到 v22+...", wait_13, verify_71, npm_72,
          npm_80, onboard_82, fresh_done},
         std::nullopt, {14}, {{AFTER, false}}, 1},
        {"fresh: node missing and still not answering after the installation",
         [](Machine& m) { m.node({std::nullopt}); },
         {check_2, missing_12, wait_13, verify_71, "installing_node 71 Node.js 已安装，PATH 刷新中，继续安装...",
          npm_72, npm_80, onboard_82, fresh_done},
         std::nullopt, {14}, {{AFTER, false}}, 1},
        {"installed only: fresh path over the old installation",
         [](Machine& m) {
             m.installed();
             m.node({"v22.0.0"});
         },
         {check_2, fresh_ready, npm_72, npm_80, onboard_82, fresh_done},
         std::nullopt, {}, {{AFTER, false}}, 1},
    };
    for (const auto& row : rows) run_row(row);
}

// The events stop at the step that failed, and the later steps must not have run: a foreign port
// holder before the wizard leaves the onboarding count at 0. The error event may put a heading
// before the text, such as the one for a failed repair, while the result carries the text without
// it. A failed onboarding adds no event of its own here, since the session has the duty to report
// it.
TEST(RunInstall, Failures) {
    const std::string admin = "Node.js 安装需要管理员权限，请在弹窗中点击\"是\"";
    const std::string npm_failed = "npm 安装失败（退出码 Some(1)）：npm ERR! 404 Not Found";
    // Both texts are made by the production functions from the test's port, so the rows check
    // which text is used and with which port, not its wording.
    const std::string not_ready = gateway_not_ready_text(kGatewayPort);
    const std::string foreign = foreign_listener_text(kGatewayPort);
    const Row rows[] = {
        {"repair: installation fails",
         [&](Machine& m) {
             m.installed();
             m.configured();
             m.node({std::nullopt});
             m.install_error = admin;
         },
         {"checking 5 检测到 Node.js 环境损坏（未检测到），正在修复...", error_event("Node.js 修复失败：" + admin)},
         admin, {5}, {}, 0},
        // An installer that reported success but left no usable Node.js is
        // no repair: the gateway would not start.
        {"repair: Node.js still missing after the installation",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({std::nullopt});
         },
         {"checking 5 检测到 Node.js 环境损坏（未检测到），正在修复...",
          error_event("Node.js 修复失败：安装后仍未检测到可用的 Node.js，请关闭软件重新打开后重试")},
         "安装后仍未检测到可用的 Node.js，请关闭软件重新打开后重试", {5}, {}, 0},
        {"repair: Node.js still too old after the installation",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({"v18.20.4"});
         },
         {"checking 5 检测到 Node.js 环境损坏（v18.20.4），正在修复...",
          error_event("Node.js 修复失败：安装后检测到的 Node.js 版本 v18.20.4 仍低于 v22，请关闭软件重新打开后重试")},
         "安装后检测到的 Node.js 版本 v18.20.4 仍低于 v22，请关闭软件重新打开后重试", {5}, {}, 0},
        {"fresh: installation fails",
         [&](Machine& m) {
             m.node({std::nullopt});
             m.install_error = "Node.js 安装失败，退出码: 1603";
         },
         {check_2, missing_12, wait_13, error_event("Node.js 安装失败：Node.js 安装失败，退出码: 1603")},
         "Node.js 安装失败，退出码: 1603", {14}, {}, 0},
        // Checked again after any installation: never "done" on an older
        // Node.js than the package runs on.
        {"fresh: Node.js still too old after the installation",
         [](Machine& m) { m.node({"v20.11.1", "v20.11.1"}); },
         {check_2, "downloading_node 12 Node.js v20.11.1 版本过低，自动升级到 v22+...", wait_13, verify_71,
          error_event("Node.js 安装失败：安装后检测到的 Node.js 版本 v20.11.1 仍低于 v22，请关闭软件重新打开后重试")},
         "安装后检测到的 Node.js 版本 v20.11.1 仍低于 v22，请关闭软件重新打开后重试", {14}, {}, 0},
        {"fresh: npm exits non-zero",
         [&](Machine& m) {
             m.node({"v22.0.0"});
             m.npm(1, "", "npm ERR! 404 Not Found");
         },
         {check_2, fresh_ready, npm_72, error_event(npm_failed)},
         npm_failed, {}, {}, 0},
        {"direct start: the gateway never answers",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({"v22.14.0"});
             m.gateway_answers = GatewayOutcome::NotReady;
         },
         {"completing 95 检测到 Kestrune 已安装，正在启动...", error_event(not_ready)},
         not_ready, {}, {{BEFORE, true}}, 0},
        {"fresh: the gateway never answers after the wizard",
         [](Machine& m) {
             m.node({"v22.0.0"});
             m.gateway_answers = GatewayOutcome::NotReady;
         },
         {check_2, fresh_ready, npm_72, npm_80, onboard_82, error_event(not_ready)},
         not_ready, {}, {{AFTER, false}}, 1},
        // Another program on the gateway's port: the token must reach it
        // neither through the dashboard opening nor through the wizard.
        {"direct start: another program holds the port",
         [](Machine& m) {
             m.installed();
             m.configured();
             m.node({"v22.14.0"});
             m.gateway_answers = GatewayOutcome::ForeignListener;
         },
         {"completing 95 检测到 Kestrune 已安装，正在启动...", error_event(foreign)},
         foreign, {}, {{BEFORE, true}}, 0},
        {"fresh: another program holds the port before the wizard",
         [](Machine& m) {
             m.node({"v22.0.0"});
             m.port_holder = PortHolder::Foreign;
         },
         {check_2, fresh_ready, npm_72, npm_80, error_event(foreign)},
         foreign, {}, {}, 0},
        {"fresh: onboarding fails, reported by the session alone",
         [](Machine& m) {
             m.node({"v22.0.0"});
             m.onboarding_error = "Kestrune 配置向导超时（600 秒），请重试。";
         },
         {check_2, fresh_ready, npm_72, npm_80, onboard_82},
         "Kestrune 配置向导超时（600 秒），请重试。", {}, {}, 1},
    };
    for (const auto& row : rows) run_row(row);
}

TEST(RunInstall, LogLinesOfTheDecisionAndTheChecks) {
    Machine m;
    m.installed();
    // Installed but not configured, so this run is fresh. The first answer is too old and causes
    // an installation, the second passes the check after it.
    m.node({"v21.7.3", "v22.14.0"});
    ASSERT_TRUE(run_install(m.sink, m.steps()).ok());
    const auto logs = m.sink.logs();
    EXPECT_EQ(logs[2], "[run_install] kestrune-cn 路径: " + m.before);
    EXPECT_EQ(logs[3], "[run_install] 已安装=true, 已配置=false");
    EXPECT_TRUE(m.sink.logged("[node] 检测结果: 已安装=true, 版本=Some(\"v21.7.3\")"));
    EXPECT_TRUE(m.sink.logged("[node] 安装后验证: 可用=true, 版本=Some(\"v22.14.0\")"));
    EXPECT_TRUE(m.sink.logged("[npm] 安装完成，kestrune-cn 路径: " + m.after));
    EXPECT_TRUE(m.sink.logged("[onboard] 开始 PTY 引导流程"));
    // Exactly one pause of two seconds in the entire run. The recording sleeper notes it for the
    // test to read.
    EXPECT_EQ(m.sleeper.pauses(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
    // Clean-up came first, and the old package was uninstalled before npm ran.
    const auto calls = m.outside.call_texts();
    const auto uninstall = std::find(calls.begin(), calls.end(), "npm uninstall -g kestrune-cn");
    const auto install = std::find(calls.begin(), calls.end(), test::kNpmInstallCall);
    // Fatal, because a call that was not found gives the end iterator, and comparing positions
    // would then say nothing about order. The list is in the order of the calls, so the smaller
    // iterator is the earlier call.
    ASSERT_NE(uninstall, calls.end());
    EXPECT_LT(uninstall, install);

    // Despite its name this machine takes the repair path: it is installed and configured, but its
    // first node -v cannot start.
    Machine direct;
    direct.installed();
    direct.configured();
    direct.node({std::nullopt, "v22.14.0"});
    ASSERT_TRUE(run_install(direct.sink, direct.steps()).ok());
    EXPECT_TRUE(direct.sink.logged("[run_install] Node.js 检查（已安装路径）: 可用=false, 版本=None"));
    EXPECT_TRUE(direct.sink.logged("[node] node -v 未得到结果: 找不到程序: node"));
    EXPECT_TRUE(direct.sink.logged("[node] 修复后验证: 可用=true, 版本=Some(\"v22.14.0\")"));
    EXPECT_TRUE(direct.sink.logged("[run_install] 已安装=true, 已配置=true"));
    const auto direct_calls = direct.outside.call_texts();
    EXPECT_EQ(std::count(direct_calls.begin(), direct_calls.end(), "npm uninstall -g kestrune-cn"), 0)
        << "the direct-start and repair paths never clean up";
    // The repair also installs Node.js, yet it makes no pause, unlike the fresh run above.
    EXPECT_TRUE(direct.sleeper.pauses().empty());
}

// A gateway that never answered must not end the run as a success: the
// error tells the user what retrying does, and so does the run log's last line.
TEST(RunInstall, GatewayNeverReadyEndsTheRunLogWithTheSameText) {
    Machine m;
    m.installed();
    m.configured();
    m.node({"v22.14.0"});
    m.gateway_answers = GatewayOutcome::NotReady;
    TempDir logs;
    InstallSteps steps = m.steps();
    // Replaces the fixed path of steps() with a real log in a temporary folder, since this test
    // reads the file's contents.
    steps.open_run_log = [&] { return open_run_log_in(logs.path(), {}); };
    auto r = run_install(m.sink, steps);
    ASSERT_FALSE(r.ok());
    const std::string text = gateway_not_ready_text(kGatewayPort);
    EXPECT_EQ(r.error(), text);
    EXPECT_NE(text.find(std::to_string(kGatewayPort)), std::string::npos);
    EXPECT_NE(text.find("重试"), std::string::npos);
    for (const auto& e : m.sink.events()) EXPECT_NE(e.status, "done");
    // Reads the log that the run has just opened. It has to end with an empty line and then the
    // closing line, which is why at least two lines are required before indexing from the back.
    const auto lines = split_lines(test::read_all(path_from_utf8(current_log_path())));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "[未完成] ★ " + text + " ★");
}

// The run's error says whether the gateway never answered or another program
// holds its port, on the direct start and before the wizard alike.
TEST(RunInstall, AGatewayFailureSaysItsKind) {
    // Arranges a direct start in which only the gateway's answer differs between the cases.
    const auto direct = [](Machine& m, GatewayOutcome answer) {
        m.installed();
        m.configured();
        m.node({"v22.14.0"});
        m.gateway_answers = answer;
    };
    struct Case {
        const char* name;
        std::function<void(Machine&)> set_up;
        ErrorKind kind;
    } cases[] = {
        {"never ready", [&](Machine& m) { direct(m, GatewayOutcome::NotReady); }, ErrorKind::TimedOut},
        {"foreign on the direct start", [&](Machine& m) { direct(m, GatewayOutcome::ForeignListener); },
         ErrorKind::Foreign},
        {"foreign before the wizard",
         [](Machine& m) {
             m.node({"v22.0.0"});
             // Here the port check before the wizard finds the stranger, so gateway_answers stays
             // at Ready and plays no part. The kind must still equal that of the direct start.
             m.port_holder = PortHolder::Foreign;
         },
         ErrorKind::Foreign},
    };
    for (const auto& c : cases) {
        Machine m;
        c.set_up(m);
        auto r = run_install(m.sink, m.steps());
        ASSERT_FALSE(r.ok()) << c.name;
        // Compared as integers so that a failure prints readable values for the enumeration.
        EXPECT_EQ(static_cast<int>(r.kind()), static_cast<int>(c.kind)) << c.name << ": " << r.error();
    }
}

// A step that waits long without news gets heartbeat details with its own
// stage and percentage; the wizard's stages are left to the wizard's own.
TEST(RunInstall, LongWaitsShowTheRunIsAlive) {
    using namespace std::chrono_literals;
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "slow gateway on the direct path" : "slow wizard on the fresh path");
        Machine m;
        if (direct) {
            m.installed();
            m.configured();
        }
        m.node({"v22.14.0"});
        InstallSteps steps = m.steps();
        // These times are much shorter than the 300 ms the slow step takes, so a heartbeat is due
        // well before the step ends.
        steps.times.heartbeat = {40ms, 20ms, 5ms};
        // Wraps an answer in a function that waits in real time before returning it. It accepts
        // whatever arguments it is given, so the same helper can replace both launch_gateway and
        // run_onboarding.
        auto slow = [](auto answer) {
            return [answer](auto&&...) {
                std::this_thread::sleep_for(300ms);
                return answer;
            };
        };
        if (direct)
            steps.launch_gateway = slow(GatewayOutcome::Ready);
        else
            steps.run_onboarding = slow(Result<void>{});
        ASSERT_TRUE(run_install(m.sink, steps).ok());
        int beats = 0;
        for (const auto& e : m.sink.progress())
            if (e.find("仍在等待") != std::string::npos) {
                ++beats;
                // rfind with position 0 tests for a prefix. Each heartbeat must carry the stage
                // and percentage of the step that is waiting, or the progress shown would jump.
                EXPECT_EQ(e.rfind("completing 95 仍在等待网关服务响应（已等待 ", 0), 0u) << e;
            }
        // The number of beats depends on real timing, so only their presence is checked: at least
        // one on the direct path, none during the slow wizard.
        EXPECT_EQ(beats > 0, direct);
        // No heartbeat may follow the end of the run, as it would replace the final message with
        // one about waiting.
        EXPECT_EQ(m.sink.progress().back().rfind("done 100", 0), 0u);
    }
}

// However a run ends, its rejection is a Chinese text: a step that failed
// with a bare code is named by its own error event, or else by a sentence
// around the code; a Chinese error is kept as it is.
TEST(RunInstall, EveryEndingRejectsWithAChineseText) {
    struct Case {
        const char* name;
        std::optional<std::string> event;  // the error event the wizard sent
        std::string code;                  // what the wizard's step returned
        std::string rejection;
    } cases[] = {
        {"the wizard's time-out", "安装超时（超过10分钟），请重试", "timeout", "安装超时（超过10分钟），请重试"},
        {"a bare code and no event", std::nullopt, "drive loop failed", "安装未能完成（drive loop failed），请点击“重试”"},
        {"a Chinese error is kept", "向导失败：退出码 1", "向导进程提前退出（退出码 1）", "向导进程提前退出（退出码 1）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.node({"v22.0.0"});
        InstallSteps steps = m.steps();
        steps.open_run_log = [] { return std::string("/logs/install_1700000000.log"); };
        // The event goes out before the step returns, as in the real session, so the run already
        // knows its text when the bare code arrives. With the code "timeout" the rejection is the
        // event's sentence; with no event the code is placed inside a general one.
        steps.run_onboarding = [&c](EventSink& app) -> Result<void> {
            if (c.event) emit_progress(app, error_update(*c.event));
            return make_error(c.code);
        };
        auto r = run_install(m.sink, steps);
        ASSERT_FALSE(r.ok());
        // In the third case the event and the returned error are both Chinese but differ, which
        // shows that the returned error takes precedence.
        EXPECT_EQ(r.error(), c.rejection);
    }
}

// The configuration file does exist, but the variable leading to it is unset, so the run counts as
// not configured and goes the fresh way. The clean-up cannot find the profile either: it neither
// moves the folder nor uninstalls the package, and the wizard then runs once over what is there.
TEST(RunInstall, UnreadableProfileTakesTheFreshPathWithoutCleanUp) {
    Machine m;
    m.installed();
    m.configured();
    m.outside.fake_layout.home_variable = "QUILL_INSTALL_TEST_NEVER_SET";
    m.node({"v22.0.0"});
    ASSERT_TRUE(run_install(m.sink, m.steps()).ok());
    EXPECT_TRUE(m.sink.logged("[run_install] 已安装=true, 已配置=false"));
    const auto calls = m.outside.call_texts();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "npm uninstall -g kestrune-cn"), 0);
    EXPECT_FALSE(m.sink.logged("[cleanup]"));
    EXPECT_TRUE(fs::exists(path_from_utf8(m.home() + "/.kestrune/kestrune.json")));
    EXPECT_EQ(m.onboardings, 1);
}

// Holds the first run inside its onboarding step while a second is started from another thread.
// The second must be turned away at once, before it opens a log, sends an event or calls an
// outside program.
TEST(RunInstall, SecondRunIsRefusedWhileOneIsInProgress) {
    Machine first;
    first.node({"v22.0.0"});
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    InstallSteps first_steps = first.steps();
    // entered can be set only once, a second set_value would throw, so the step must be reached a
    // single time. The thread then stays here until the test releases it.
    first_steps.run_onboarding = [&](EventSink&) -> Result<void> {
        entered.set_value();
        release_future.wait();
        return {};
    };
    // Starts as an error so that a run which stored no result cannot pass for a success; the
    // second result starts as a success for the opposite reason.
    Result<void> first_result = make_error("not run");
    std::thread a([&] { first_result = run_install(first.sink, first_steps); });
    // Waits until the first run is certainly in progress. Without this the second could begin
    // first and be the one accepted.
    entered.get_future().wait();

    // Building this Machine points the home variable at a new folder. The first run is already at
    // its onboarding, past its clean-up, so it is not disturbed.
    Machine second;
    second.node({"v22.0.0"});
    int second_logs_opened = 0;
    InstallSteps second_steps = second.steps();
    second_steps.open_run_log = [&] {
        ++second_logs_opened;
        return std::string("/logs/second.log");
    };
    Result<void> second_result;
    std::thread b([&] { second_result = run_install(second.sink, second_steps); });
    // Joined while the first run is still held, which proves that the second was refused and did
    // not queue. If it waited for its turn, the test would hang here.
    b.join();
    // Must come before joining the first thread, which is blocked on this promise.
    release.set_value();
    a.join();

    ASSERT_FALSE(second_result.ok());
    EXPECT_EQ(second_result.error(), "安装正在进行中，请等待当前安装完成");
    EXPECT_TRUE(second.sink.events().empty());
    EXPECT_EQ(second_logs_opened, 0);
    EXPECT_TRUE(second.outside.calls().empty());

    // The refusal must leave the first run unharmed: it still succeeds and ends with its usual
    // last event.
    ASSERT_TRUE(first_result.ok()) << first_result.error();
    EXPECT_EQ(first.sink.progress().back(), fresh_done);

    // Once the first run has ended, the next one runs.
    Machine third;
    // Shows that the mark of a run in progress is cleared when a run ends; otherwise every later
    // retry in the same process would be refused.
    third.node({"v22.0.0"});
    EXPECT_TRUE(run_install(third.sink, third.steps()).ok());
}

}  // namespace
}  // namespace quill
