// The launch chain against fakes: which fallback runs when, what each one
// logs, the progress sequence, the pauses, and what reaches the browser.
#include <algorithm>
#include <functional>

#include "gateway/gateway_detail.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

using test::GatewayRig;
using test::logged_in_order;

// Progress lines as the sink records them: stage, percentage, message. The percentage stays at 97
// through the waits and fallbacks and reaches 98 only with the final verdict, so the message is
// what tells the steps apart.
const std::string p96 = "completing 96 正在启动 Kestrune 网关服务...";
const std::string p97 = "completing 97 等待网关服务就绪...";
const std::string p97_start = "completing 97 尝试任务计划方式启动...";
const std::string p97_script = "completing 97 直接运行网关脚本...";
const std::string p98_ready = "completing 98 网关已就绪，正在打开浏览器...";
const std::string p98_timeout = "completing 98 网关启动超时，尝试打开浏览器（若页面无法访问请稍等片刻再刷新）";

// One launch scenario: setup scripts the fakes, and the other fields say what the launch must then
// show. progress must match exactly, while logs lists only the lines of interest, so other lines
// may stand between them.
struct ChainCase {
    const char* name;
    std::function<void(GatewayRig&)> setup;
    std::vector<std::string> progress;
    // Written as a sum, one term per wait. A readiness wait pauses once for each check: up to 15
    // after the primary start, 8 after gateway start, 5 after the script and 8 after the entry
    // module. A script that keeps running adds up to 5 pauses for its own port checks.
    std::size_t pauses;  // 2-second pauses in all
    // A function rather than a list, because some lines hold paths and commands that are known
    // only once the rig exists.
    std::function<std::vector<std::string>(const GatewayRig&)> logs;  // expected in order (prefixes)
};

// An entry module that runs: package.json names bin/kestrune-cn, "serve" is
// refused, "gateway run" keeps running.
void entry_that_runs(GatewayRig& r) {
    // "main" names dist/index.js, but only the "bin" file is created, so the chain gets an entry
    // to run only by following "bin".
    r.write_package_json(R"({"name":"kestrune-cn","main":"dist/index.js","bin":{"kestrune-cn":"bin/kestrune-cn"}})");
    const std::string entry = r.make_package_file("bin/kestrune-cn");
    const std::string node = r.make_node();
    r.outside.answer(r.where_call(), 0, node + "\n");
    r.outside.answer(node + " " + entry + " serve", 1, "", "error: unknown command 'serve'\n");
    r.outside.keep_running(node + " " + entry + " gateway run");
    // The port opens once this call has been made, so a launch that stops at "serve" would not
    // become ready.
    r.opens_after = node + " " + entry + " gateway run";
}

// Each row goes one step further down the chain or changes how a step ends. The order of the chain
// is primary start, gateway start, script, entry module, with a readiness wait after each.
const ChainCase chain_cases[] = {
    {"ready at the first check on TCP",
     [](GatewayRig& r) { r.opens_after = r.primary_call(); },
     {p96, p97, p98_ready},
     1,
     [](const GatewayRig& r) {
         // The last line is the dashboard step: the test launches with the browser switched off,
         // and the step still logs that it was skipped.
         return std::vector<std::string>{"[dashboard] 主方案: cmd /c " + r.command + " gateway --port 28781",
                                         "[dashboard] 检查网关 (1/15)...", "[dashboard] 网关就绪（TCP 成功）✓",
                                         "[dashboard] 网关已就绪 ✓", "[dashboard] 跳过浏览器打开（CLI 已自动打开）"};
     }},
    {"ready when status reports success on the third check",
     [](GatewayRig& r) {
         // Answers to the same call are used up in order, one for each check. The port stays
         // closed, so only the third text can end the wait, which gives 3 pauses. The second one
         // shows that "running" does not count beside a failed probe.
         r.outside.answer(r.status_call(), 0, "网关地址: 127.0.0.1:28781\nRPC 探测: 失败\n");
         r.outside.answer(r.status_call(), 0, "Service: running\nProbe: failed\n");
         r.outside.answer(r.status_call(), 0, "\n  网关地址: 127.0.0.1:28781\nRPC 探测: 成功\n");
     },
     {p96, p97, p98_ready},
     3,
     [](const GatewayRig&) {
         // The third status text began with a line feed and two spaces; its log line has neither.
         return std::vector<std::string>{
             "[dashboard] 检查网关 (1/15)...", "[dashboard] status: 网关地址: 127.0.0.1:28781\nRPC 探测: 失败",
             "[dashboard] 检查网关 (2/15)...", "[dashboard] status: Service: running\nProbe: failed",
             "[dashboard] 检查网关 (3/15)...", "[dashboard] status: 网关地址: 127.0.0.1:28781\nRPC 探测: 成功",
             "[dashboard] 网关就绪（status 检测通过）✓", "[dashboard] 网关已就绪 ✓"};
     }},
    {"ready only after fallback 1 (gateway start)",
     [](GatewayRig& r) {
         // A primary command that cannot start does not shorten the wait: all 15 checks still run
         // before gateway start is tried, and the 16th pause belongs to the check that succeeds.
         r.outside.fail_to_start(r.primary_call(), "no such program");
         r.outside.answer(r.start_call(), 0, "已安排网关在后台启动\n", "  \n");
         r.opens_after = r.start_call();
     },
     {p96, p97, p97_start, p98_ready},
     15 + 1,
     [](const GatewayRig&) {
         return std::vector<std::string>{"[dashboard] 检查网关 (15/15)...",
                                         "[dashboard] 备用①: kestrune-cn gateway start（任务计划方式）",
                                         "[dashboard] gateway start 退出码: Some(0)",
                                         "[dashboard] gateway start stdout: 已安排网关在后台启动",
                                         "[dashboard] 检查网关 (1/8)...", "[dashboard] 网关就绪（TCP 成功）✓"};
     }},
    {"gateway start cannot start; the script keeps running and its port answers",
     [](GatewayRig& r) {
         // The 8 checks after gateway start run even though it could not start. The script's port
         // answers at the first look, before a pause is spent, so the one pause after 15 + 8
         // belongs to readiness check 1/5.
         r.outside.fail_to_start(r.start_call(), "boom");
         r.write_script("#!/bin/sh\nexec kestrune-cn gateway --port 28781\n");
         r.outside.keep_running(r.script_call());
         r.opens_after = r.script_call();
     },
     {p96, p97, p97_start, p97_script, p98_ready},
     15 + 8 + 1,
     [](const GatewayRig& r) {
         return std::vector<std::string>{"[dashboard] gateway start 启动失败: boom",
                                         "[dashboard] 备用②: 直接运行 gateway.cmd",
                                         "[gateway.cmd] 内容:\n#!/bin/sh\nexec kestrune-cn gateway --port 28781\n",
                                         "[gateway.cmd] 进程持续运行（可能是服务器），检查端口...",
                                         "[gateway.cmd] 端口 28781 已就绪 ✓", "[dashboard] 检查网关 (1/5)...",
                                         "[dashboard] 网关已就绪 ✓"};
         (void)r;
     }},
    {"the script exits quickly but leaves a gateway behind",
     [](GatewayRig& r) {
         // Exit codes do not decide readiness. gateway start ends with 1 and the script with 3,
         // yet the launch is ready because the port opens after the script call.
         r.outside.answer(r.start_call(), 1, "", "");
         r.write_script("start /b kestrune-cn gateway\r\n");
         r.outside.answer(r.script_call(), 3, "", "  bad things\n");
         r.opens_after = r.script_call();
     },
     {p96, p97, p97_start, p97_script, p98_ready},
     15 + 8 + 1,
     [](const GatewayRig&) {
         return std::vector<std::string>{"[dashboard] gateway start 退出码: Some(1)",
                                         "[gateway.cmd] ⚠ 快速退出，退出码: Some(3)",
                                         "[gateway.cmd] stderr: bad things", "[dashboard] 检查网关 (1/5)...",
                                         "[dashboard] 网关就绪（TCP 成功）✓"};
     }},
    {"ready only after fallback 3; a missing script is not run",
     [](GatewayRig& r) {
         // gateway start reports success but no port opens, so its exit code 0 must not end the
         // chain. No script is written here, and its wait of 5 checks still takes place: 15 + 8 +
         // 5 + 1 = 29 pauses.
         r.outside.answer(r.start_call(), 0, "");
         entry_that_runs(r);
     },
     {p96, p97, p97_start, p97_script, p98_ready},
     15 + 8 + 5 + 1,
     [](const GatewayRig& r) {
         // The expected text stops at the opening bracket, because the reason that follows comes
         // from the system and varies.
         return std::vector<std::string>{"[gateway.cmd] 文件读取失败: " + r.script_path() + " (",
                                         "[dashboard] 检查网关 (5/5)...",
                                         "[dashboard] 备用③: node.exe 直接运行入口模块",
                                         "[node-direct] (serve) 快速退出 Some(1): stdout= stderr=error: unknown command 'serve'",
                                         "[node-direct] (gateway run) 进程持续运行（可能是服务器）",
                                         "[dashboard] 检查网关 (1/8)...", "[dashboard] 网关就绪（TCP 成功）✓"};
     }},
    {"never ready: the script runs without a port, every entry form exits",
     [](GatewayRig& r) {
         r.write_script("@echo off\r\n");
         r.outside.keep_running(r.script_call());
         // An empty package.json names no entry, so the chain has to find dist/index.js by itself.
         r.write_package_json("{}");
         const std::string entry = r.make_package_file("dist/index.js");
         const std::string node = r.make_node();
         r.outside.answer(r.where_call(), 0, node + "\n");
         // Every form exits at once with code 0. That still counts as a form that did not stay up,
         // so the next one is tried until none is left.
         for (const char* v : {" serve", " gateway run", " gateway"}) r.outside.answer(node + " " + entry + v, 0, "");
         // One answer is enough for the whole launch: the last one given keeps being returned for
         // later checks.
         r.outside.answer(r.status_call(), 0, "RPC 探测: 失败");
         std::filesystem::create_directories(path_from_utf8(r.log_folder_a));
         // The file has CRLF line ends, while the expected log entry has plain line feeds. This
         // tail of the gateway's own log is shown when the launch ran out of time.
         test::write_all(path_from_utf8(r.log_folder_a) / "kestrune-2026-01-01.log",
                         "first\r\n[gateway:primary] 错误: 端口 28781 已被占用\r\n");
     },
     {p96, p97, p97_start, p97_script, p98_timeout},
     15 + 8 + 5 + 5 + 8,
     [](const GatewayRig&) {
         // The script keeps running without opening its port, so 5 port checks come on top of the
         // readiness checks: 15 + 8 + 5 + 5 + 8 = 41 pauses.
         return std::vector<std::string>{"[gateway.cmd] 进程持续运行（可能是服务器），检查端口...",
                                         "[gateway.cmd] 进程在跑但端口未就绪",
                                         "[node-direct] (serve) 快速退出 Some(0)",
                                         "[node-direct] (gateway run) 快速退出 Some(0)",
                                         "[node-direct] (gateway) 快速退出 Some(0)",
                                         "[dashboard] 检查网关 (8/8)...",
                                         "[vashpike-log] ↓ 最新 30 行 ↓\nfirst\n[gateway:primary] 错误: 端口 28781 已被占用",
                                         "[dashboard] 跳过浏览器打开（CLI 已自动打开）"};
     }},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it only carries the parameter, and each test builds its own rig so that no
// scripted answer or log line passes to the next case.
class Chain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Chain, FallbacksProgressAndLogLines) {
    const ChainCase& c = GetParam();
    GatewayRig r;
    c.setup(r);
    // The false switches the browser off, which is why the checks below expect no opened address
    // and a "skipped" line at the end.
    const bool ready = launch_gateway(r.services(), r.sink, r.command, false) == GatewayOutcome::Ready;

    EXPECT_EQ(r.sink.progress(), c.progress);
    // What the launch returns is what it reported.
    EXPECT_EQ(ready, r.sink.progress().back() == "completing 98 网关已就绪，正在打开浏览器...");
    // The sleeper records pauses instead of waiting, so even the case of 41 pauses, 82 seconds in
    // real time, ends at once.
    const auto pauses = r.sleeper.pauses();
    EXPECT_EQ(pauses.size(), c.pauses);
    for (auto p : pauses) EXPECT_EQ(p, std::chrono::milliseconds(2000));
    EXPECT_TRUE(logged_in_order(r.logs(), c.logs(r)));
    // Only one row makes the primary start fail with this text; for the others the check holds
    // trivially.
    EXPECT_FALSE(r.sink.logged("no such program")) << "a failed primary start is not reported";
    // The dashboard opening always ends the launch, ready or not.
    ASSERT_FALSE(r.logs().empty());
    EXPECT_EQ(r.logs().back(), "[dashboard] 跳过浏览器打开（CLI 已自动打开）");
    EXPECT_TRUE(r.opened.empty());
    // The workers are waited for the product's real limits.
    for (auto l : r.outside.limits)
        EXPECT_TRUE(l == GatewayTimes{}.script_wait || l == GatewayTimes{}.entry_wait) << l.count();
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
// Case names must therefore still differ once their other characters have become underscores.
INSTANTIATE_TEST_SUITE_P(Gateway, Chain, ::testing::ValuesIn(chain_cases),
                         [](const auto& info) {
                             std::string n;
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Builds the same path as make_package_file("bin/kestrune-cn"), but with the layout's own
// separator, so that it matches the recorded call text.
std::string entry_of(const GatewayRig& r) {
    return r.package + r.outside.layout().separator + "bin" + r.outside.layout().separator + "kestrune-cn";
}

TEST(GatewayChain, FallbacksAreSkippedOnceReadyAndEachStepCallsWhatItShould) {
    GatewayRig r;
    r.outside.answer(r.start_call(), 0, "");
    entry_that_runs(r);
    launch_gateway(r.services(), r.sink, r.command, false);
    const auto calls = r.outside.call_texts();
    // primary, status (which cannot start, so it is not asked again in that
    // wait), gateway start, status, (script unreadable: not run), status,
    // where, serve, gateway run; then the ready check passes on TCP, the
    // listener's owner is the gateway, so neither the "gateway" form nor
    // another status runs.
    const std::vector<std::string> want = {r.primary_call(), r.status_call(), r.start_call(), r.status_call(),
                                           r.status_call(), r.where_call(),
                                           r.make_node() + " " + entry_of(r) + " serve",
                                           r.make_node() + " " + entry_of(r) + " gateway run"};
    // Compares the whole list, so an extra call fails the test just as a missing or misplaced one
    // does.
    EXPECT_EQ(calls, want);
    // One limit for each program that is waited for: "serve" and "gateway run". The script was not
    // run, so its limit does not appear.
    EXPECT_EQ(r.outside.limits, (std::vector<std::chrono::milliseconds>{GatewayTimes{}.entry_wait, GatewayTimes{}.entry_wait}));
}

// Failing to start and still running after the limit both come without an exit code to report, and
// the chain must keep them apart: only a running script gets port checks.
TEST(GatewayChain, ScriptThatCannotStartIsReportedNotTakenForAServer) {
    GatewayRig r;
    r.write_script("run\n");
    r.outside.fail_to_start(r.script_call(), "sh: not found");
    launch_gateway(r.services(), r.sink, r.command, false);
    EXPECT_TRUE(logged_in_order(r.logs(), {"[dashboard] 备用②: 直接运行 gateway.cmd", "[gateway.cmd] 内容:\nrun\n",
                                           "[gateway.cmd] 启动失败: sh: not found", "[dashboard] 检查网关 (1/5)..."}));
    EXPECT_FALSE(r.sink.logged("[gateway.cmd] 进程持续运行"));
    // No port checks after the script: 15 + 8 + 5 + 8 readiness pauses only.
    EXPECT_EQ(r.sleeper.pauses().size(), 36u);
}

// The programs the chain starts get the profile folder as their home and
// working folder, the gateway's own run its package folder; the status
// checks inherit the environment. With the profile variable unset (the
// package's Node.js then takes the account's own home) the chain looks for
// the gateway's files in the account's home and gives its programs that home.
TEST(GatewayChain, ChildEnvironmentAndWorkingFolders) {
    // Both rounds expect the same values: with the variable erased, the account's home is set to
    // the rig's home, so only the way the chain finds the folder differs.
    for (const bool profile_variable_set : {true, false}) {
        SCOPED_TRACE(profile_variable_set ? "profile variable set" : "unset: the account's home");
        GatewayRig r;
        if (!profile_variable_set) {
            r.env.erase(std::string(r.outside.layout().home_variable));
            r.outside.fake_account_home = r.home;
        }
        r.write_script("run\n");
        // The script has to end without opening the port, or the chain would stop before the entry
        // module, whose folder is checked below.
        r.outside.answer(r.script_call(), 0, "");
        entry_that_runs(r);
        launch_gateway(r.services(), r.sink, r.command, false);

        // Compared as a list, so the order of the variables counts too.
        const std::vector<EnvChange> plain = {
            {"PATH", "/opt/node/bin"}, {"USERPROFILE", r.home}, {"HOME", r.home}, {"APPDATA", "appdata-value"}};
        int checked = 0;
        for (const auto& call : r.outside.calls()) {
            if (call.text == r.primary_call() || call.text == r.script_call()) {
                EXPECT_EQ(call.env, plain) << call.text;
                EXPECT_EQ(path_to_utf8(call.cwd), r.home) << call.text;
                ++checked;
            } else if (call.text.find(" gateway run") != std::string::npos) {
                // The entry form shares the environment of the others but runs in the package
                // folder, not in the home.
                EXPECT_EQ(call.env, plain);
                EXPECT_EQ(path_to_utf8(call.cwd), r.package);
                ++checked;
            } else if (call.text == r.status_call() || call.text == r.start_call()) {
                EXPECT_TRUE(call.env.empty()) << "inherits the environment: " << call.text;
            }
        }
        // Primary, script and "gateway run", once each. Without this count the loop would also
        // pass if none of the calls had been made.
        EXPECT_EQ(checked, 3);
        // Shows that the script was found in the home folder in both rounds.
        EXPECT_FALSE(r.sink.logged("[gateway.cmd] 文件读取失败"));
    }
}

// Here no account home is set up either. Programs then run in the fallback folder, while the
// script is looked for under an empty home, so the two paths do not share a base.
TEST(GatewayChain, ProfileVariableUnsetUsesTheFallbackFolderAndTheBareScriptPath) {
    GatewayRig r;
    const std::string home_var(r.outside.layout().home_variable);
    r.env.erase(home_var);
    r.env.erase("APPDATA");
    launch_gateway(r.services(), r.sink, r.command, false);

    const std::string fallback = profile_fallback_folder(r.services().env);
    const std::string bare_script = gateway_script_in(r.outside.layout(), "");
    const auto calls = r.outside.calls();
    ASSERT_FALSE(calls.empty());
    // Nothing listens on the port yet, so no status check comes before the primary start and it is
    // the first call.
    EXPECT_EQ(calls[0].text, r.primary_call());
    EXPECT_EQ(path_to_utf8(calls[0].cwd), fallback);
    // An unset APPDATA is handed on as an empty value, not left out of the list.
    EXPECT_EQ(calls[0].env, (std::vector<EnvChange>{
                                {"PATH", "/opt/node/bin"}, {"USERPROFILE", fallback}, {"HOME", fallback}, {"APPDATA", ""}}));
    EXPECT_TRUE(logged_in_order(r.logs(), {"[gateway.cmd] 文件读取失败: " + bare_script + " ("}));
}

TEST(GatewayChain, PackageOutputReachesTheLogWithTokensRedacted) {
    GatewayRig r;
    const std::string secret = "s3cr3tT0kenValue0123456789abcdef";
    // The same token comes in four shapes: a URL parameter here, then a JSON member, a plain
    // key=value on standard error and a variable set in the script.
    r.outside.answer(r.status_call(), 0, "dashboard: http://127.0.0.1:28781/?token=" + secret + "\nProbe: failed\n");
    r.outside.answer(r.start_call(), 0, "{\"gatewayToken\": \"" + secret + "\"}\n", "token=" + secret);
    r.write_script("set KESTRUNE_GATEWAY_TOKEN=" + secret + "\r\nkestrune-cn gateway\r\n");
    r.outside.answer(r.script_call(), 0, "");
    launch_gateway(r.services(), r.sink, r.command, false);

    int mentions = 0;
    for (const auto& line : r.logs()) {
        // Two checks work together: the full token must be in no line, and its first eight
        // characters with "..." must be counted below. Dropping the lines altogether would pass
        // the first and fail the second.
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        if (line.find("s3cr3tT0...") != std::string::npos) ++mentions;
    }
    // status (15 + 8 + 5 + 8 checks), start stdout and stderr, the script.
    EXPECT_EQ(mentions, 36 + 2 + 1);
}

// The match is case-sensitive, so "Probe: OK" does not count while "Probe: ok" does, and one
// failed probe outweighs a success in the same text.
TEST(GatewayChain, StatusTextRules) {
    struct Row {
        const char* text;
        bool ready;
    } rows[] = {
        {"RPC 探测: 成功", true},
        {"Probe: ok", true},
        {"Service: running", true},
        {"Service: running\nProbe: failed", false},
        {"RPC 探测: 成功\nRPC 探测: 失败", false},
        {"Probe: OK", false},
        {"Service: Running", false},
        {"", false},
        {"网关未运行", false},
        // "not running" holds "running", but says the opposite.
        {"Service: not running", false},
    };
    for (const auto& row : rows) EXPECT_EQ(gateway_detail::status_says_ready(row.text), row.ready) << row.text;
}

// Each character takes 3 bytes, so the 500 that are kept are 1500 bytes; a cut by bytes would give
// far fewer. The three white space characters in front go before the count, or only 497 would
// remain.
TEST(GatewayChain, StatusExcerptIsTrimmedAndCutByCharacters) {
    GatewayRig r;
    std::string long_status = "\n\t ";
    for (int i = 0; i < 600; ++i) long_status += "网";
    r.outside.answer(r.status_call(), 0, long_status, "");
    // Matches no call, so the port stays closed and the single check has to ask for the status.
    r.opens_after = "never";
    EXPECT_EQ(wait_gateway_ready(r.services(), r.sink, r.command, 1), Readiness::NotReady);
    std::string want = "[dashboard] status: ";
    for (int i = 0; i < 500; ++i) want += "网";
    EXPECT_EQ(r.logs(), (std::vector<std::string>{"[dashboard] 检查网关 (1/1)...", want}));
}

// Whatever listens on the port before the start, and again before the
// dashboard is opened, must be vouched for by the package's own status
// probe: a plain TCP answer from another program gets nothing, least of all
// the token.
TEST(GatewayChain, OnlyThePackagesGatewayIsGivenTheToken) {
    const std::string foreign_line = "[port] ⚠ 端口 28781 上有程序在监听，但 Kestrune 未确认它是网关，不发送 token";
    struct Case {
        const char* name;
        std::function<void(GatewayRig&)> status;
        GatewayOutcome outcome;
    } cases[] = {
        {"status probe fails", [](GatewayRig& r) { r.outside.answer(r.status_call(), 0, "RPC 探测: 失败\n"); },
         GatewayOutcome::ForeignListener},
        {"status cannot run", [](GatewayRig& r) { r.outside.fail_to_start(r.status_call(), "gone"); },
         GatewayOutcome::ForeignListener},
        {"the command file prints nothing; the entry's own status vouches",
         [](GatewayRig& r) {
             // An empty answer from the command file is not yet a refusal: the chain then runs the
             // installed entry with Node.js and asks it for the status, and that "Probe: ok" is
             // accepted.
             r.outside.answer(r.status_call(), 0, "");
             const std::string node = r.make_node();
             r.outside.answer(r.where_call(), 0, node + "\n");
             const std::string entry = r.prefix + std::string(r.outside.layout().entry_in_prefix);
             std::filesystem::create_directories(path_from_utf8(entry).parent_path());
             test::write_all(path_from_utf8(entry), "// entry\n");
             r.outside.answer(node + " " + entry + " gateway status", 0, "Probe: ok\n");
         },
         GatewayOutcome::Ready},
        {"status vouches for the listener",
         [](GatewayRig& r) {
             for (int i = 0; i < 3; ++i) r.outside.answer(r.status_call(), 0, "RPC 探测: 成功\n");
         },
         GatewayOutcome::Ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome must not depend on the browser switch; only the number of opened addresses
        // may.
        for (bool open_browser : {true, false}) {
            GatewayRig r;
            // With no known owner for the listener, the status probe has to decide. Left as the
            // rig sets it, the owner would already identify the gateway.
            r.owner.reset();
            r.config_json(R"({"gateway":{"auth":{"token":"0123456789abcdef"}}})");
            // The port is taken before the launch begins, so the check ahead of the primary start
            // is the one under test.
            r.listening = true;
            c.status(r);
            EXPECT_EQ(launch_gateway(r.services(), r.sink, r.command, open_browser), c.outcome);
            const auto calls = r.outside.call_texts();
            const bool started = std::find(calls.begin(), calls.end(), r.primary_call()) != calls.end();
            if (c.outcome == GatewayOutcome::ForeignListener) {
                EXPECT_TRUE(r.sink.logged(foreign_line));
                EXPECT_FALSE(started) << "nothing is started for another program's port";
                EXPECT_TRUE(r.opened.empty());
                EXPECT_FALSE(r.sink.logged("token: 01234567")) << "the configuration is not even read";
            } else {
                EXPECT_TRUE(started) << "the primary start is still attempted";
                // A confirmed listener gets the dashboard opened once, and only if the caller
                // asked for it.
                EXPECT_EQ(r.opened.size(), open_browser ? 1u : 0u);
            }
        }
    }
}

// The port changes hands during the waits: the check right before the
// dashboard opening catches it, and nothing is opened.
TEST(GatewayChain, ListenerThatIsNotTheGatewayAtTheDashboardGetsNothing) {
    GatewayRig r;
    r.owner.reset();
    r.config_json(R"({"gateway":{"auth":{"token":"0123456789abcdef"}}})");
    // The port is closed at the start and opens with the primary call, so the first check has
    // nothing to object to. The TCP answer then ends the wait, and the failed probe is met only at
    // the dashboard step.
    r.opens_after = r.primary_call();
    r.outside.answer(r.status_call(), 0, "Probe: failed\n");
    EXPECT_EQ(launch_gateway(r.services(), r.sink, r.command, true), GatewayOutcome::ForeignListener);
    EXPECT_TRUE(r.opened.empty());
    // The refusal comes before the configuration is read, so the token is not even loaded.
    EXPECT_FALSE(r.sink.logged("[dashboard] 从配置文件读取到 token"));
}

}  // namespace
}  // namespace quill
