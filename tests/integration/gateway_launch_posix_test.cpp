// The gateway chain against the sample kestrune-cn package run by the
// machine's node: real detached starts, real workers, real HTTP on loopback,
// and the real URL opener (xdg-open with $BROWSER). Every test stops every
// gateway the package started and checks the port is free again.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gateway/gateway.hpp"
#include "report/heartbeat.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/tcp_probe.hpp"
#include "shell/product_services.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"
#include "support/loopback_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The real outside layer with the gateway's log folder moved into the test's
// temporary folder (the package is told the same folder).
class TestOutside final : public Outside {
public:
    explicit TestOutside(const std::string& log_folder) : log_folder_(log_folder) {
        layout_ = system_outside().layout();
        layout_.gateway_log_folders = {log_folder_, ""};
    }
    /// Runs the package's commands with other limits from now on.
    void use_limits(const ChildLimits& limits) { own_ = make_system_outside(limits); }
    /// Called after the primary start was made.
    std::function<void()> after_start;

    const OutsideLayout& layout() const noexcept override { return layout_; }
    const ChildLimits& limits() const noexcept override { return real().limits(); }
    std::optional<std::string> account_home() const noexcept override { return real().account_home(); }
    Result<ProcessOutput> node_version() noexcept override { return real().node_version(); }
    Result<ProcessOutput> where(std::string_view p) noexcept override { return real().where(p); }
    Result<ProcessOutput> npm_prefix_global() noexcept override { return real().npm_prefix_global(); }
    Result<ProcessOutput> npm_install_global(std::string_view u, const OutputSink& sink,
                                             const std::vector<std::string>& extra) noexcept override {
        return real().npm_install_global(u, sink, extra);
    }
    Result<ProcessOutput> npm_cache_verify(const OutputSink& sink) noexcept override {
        return real().npm_cache_verify(sink);
    }
    Result<ProcessOutput> npm_config_get(std::string_view key) noexcept override { return real().npm_config_get(key); }
    Result<ProcessOutput> npm_uninstall_global() noexcept override { return real().npm_uninstall_global(); }
    Command onboard_command(std::string_view n, const std::optional<std::string>& e, std::string_view c) const override {
        return system_outside().onboard_command(n, e, c);
    }
    Result<void> start_gateway(std::string_view c, std::uint16_t port, const std::vector<EnvChange>& env,
                               const fs::path& cwd) noexcept override {
        auto r = real().start_gateway(c, port, env, cwd);
        if (after_start) after_start();
        return r;
    }
    Result<ProcessOutput> gateway_status(std::string_view c) noexcept override { return real().gateway_status(c); }
    Result<ProcessOutput> gateway_start(std::string_view c) noexcept override { return real().gateway_start(c); }
    TimedRun run_gateway_script(std::string_view s, const std::vector<EnvChange>& env, const fs::path& cwd,
                                std::chrono::milliseconds limit) noexcept override {
        return real().run_gateway_script(s, env, cwd, limit);
    }
    TimedRun run_entry_module(std::string_view n, std::string_view e, const std::vector<std::string>& a,
                              const std::vector<EnvChange>& env, const fs::path& cwd,
                              std::chrono::milliseconds limit) noexcept override {
        return real().run_entry_module(n, e, a, env, cwd, limit);
    }
    TimedRun dashboard_no_open(std::string_view c, std::chrono::milliseconds limit) noexcept override {
        return real().dashboard_no_open(c, limit);
    }

private:
    Outside& real() const { return own_ ? *own_ : system_outside(); }
    std::unique_ptr<Outside> own_;
    std::string log_folder_;
    OutsideLayout layout_;
};

// A listener of this test's own program on a chosen loopback port: another
// program as far as the gateway check can tell.
class OwnListener {
public:
    explicit OwnListener(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    }
    ~OwnListener() { ::close(fd_); }
    OwnListener(const OwnListener&) = delete;
    OwnListener& operator=(const OwnListener&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Pauses of a tenth of the product's: the package's commands still take
// their real time, the chain just walks through its attempts faster.
GatewayTimes short_pauses() {
    // Only pause is shortened. Whatever else GatewayTimes holds keeps its default, and the
    // expected attempt counts, such as 15/15, stay as they are.
    GatewayTimes t;
    t.pause /= 10;
    return t;
}

class GatewayLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns before command_ is set. GoogleTest still calls TearDown after it, and
        // the empty command_ tells TearDown that there is nothing to stop.
        if (!find_on_path("node")) GTEST_SKIP() << "no node on PATH";
        // A space and non-ASCII letters in the home path, and a space in the prefix below, put
        // quoting and UTF-8 conversion to the test all along the chain.
        home_ = path_to_utf8(root_.path() / path_from_utf8("home 张三"));
        const fs::path prefix = root_.path() / "npm global";
        // Must be the same folder as the one given to outside_ below, which is built before SetUp
        // runs. If the two names differ, the package writes its logs in one folder and
        // launch_gateway looks for them in the other.
        logs_ = path_to_utf8(root_.path() / "vashpike");
        fs::create_directories(path_from_utf8(home_));
        fs::create_directories(prefix / "lib" / "node_modules");
        fs::create_directories(prefix / "bin");
        // npm's global layout: the package folder, and a link to its command in bin/.
        fs::create_directory_symlink(fs::absolute(test::source_dir()) / "tests" / "fixtures" / "kestrune-cn",
                                     prefix / "lib" / "node_modules" / "kestrune-cn");
        // A relative link target is resolved from the folder holding the link, here bin/, so it
        // leads to lib/node_modules/kestrune-cn/bin/kestrune-cn under the prefix.
        fs::create_symlink("../lib/node_modules/kestrune-cn/bin/kestrune-cn", prefix / "bin" / "kestrune-cn");
        // From here on TearDown does its full work, even when a later assertion in SetUp fails.
        command_ = path_to_utf8(prefix / "bin" / "kestrune-cn");
        // This one number goes into the environment, kestrune.json, the gateway script and
        // system_gateway_services. All four have to agree, or the chain probes a port that its
        // gateway does not use.
        port_ = test::free_port();

        // Child processes inherit these variables, so they have to be set before the first one is
        // started, which is the node run below.
        env_.set("HOME", home_);
        env_.set("QUILLOMAR_GATEWAY_PORT", std::to_string(port_));
        env_.set("KESTRUNE_LOG_DIR", logs_);
        // A process this test fails to stop still ends by itself.
        env_.set("KESTRUNE_SAMPLE_HANG_SECONDS", "120");
        // A scenario left over in the caller's environment would change which routes work. The
        // tests that need one set it after SetUp.
        env_.unset("KESTRUNE_SAMPLE_SCENARIO");
        // xdg-open uses this variable to choose a desktop's own opener, which would bypass the
        // $BROWSER the tests set.
        env_.unset("XDG_CURRENT_DESKTOP");

        // With port 43117 the token is tok43117 followed by 32 more characters. The first eight,
        // tok43117, are all that the log may show of it.
        token_ = "tok" + std::to_string(port_) + "0123456789abcdef0123456789abcdef";
        fs::create_directories(path_from_utf8(home_) / ".kestrune");
        test::write_all(path_from_utf8(home_) / ".kestrune" / "kestrune.json",
                        R"({"gateway":{"port":)" + std::to_string(port_) + R"(,"auth":{"mode":"token","token":")" +
                            token_ + "\"}}}\n");
        // The gateway script as the package's own wizard writes it.
        Command write_script;
        write_script.program = "node";
        // With node -e, process.argv[1] is the first argument after the script text: here the
        // package folder, and argv[2] is the port.
        write_script.args = {"-e", "const f=require(process.argv[1]+'/lib/files');"
                                   "f.write_gateway_script(require(process.argv[1]+'/lib/settings').load(),"
                                   "Number(process.argv[2]))",
                             path_to_utf8(test::source_dir() / "tests" / "fixtures" / "kestrune-cn"),
                             std::to_string(port_)};
        auto r = run_process(write_script, test::child_limit);
        // A run that started but failed reports its standard error; one that gave no result
        // reports the error of run_process. A failure here skips the test body but not TearDown.
        ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
        ASSERT_TRUE(fs::exists(path_from_utf8(home_) / ".kestrune" / "gateway.sh"));
    }

    void TearDown() override {
        if (!command_.empty()) {
            Command stop;
            stop.program = path_from_utf8(command_);
            // The result of the stop is ignored, since a test may end with no gateway running. The
            // port and the run folder below decide whether the clean-up worked.
            stop.args = {"gateway", "stop"};
            (void)run_process(stop, test::child_limit);
            EXPECT_TRUE(test::eventually([&] { return !probe_tcp_port(port_); }))
                << "a gateway is still listening on " << port_;
            const fs::path run_dir = path_from_utf8(home_) / ".kestrune" / "run";
            // A run folder that was never created counts as empty.
            EXPECT_TRUE(test::eventually([&] { return !fs::exists(run_dir) || fs::is_empty(run_dir); }))
                << "a package process is still running";
        }
    }

    GatewayServices services(const GatewayTimes& times = {}) {
        GatewayServices s = system_gateway_services(port_);
        s.outside = outside_;
        s.times = times;
        return s;
    }

    // HTTP status of the dashboard for `query`, fetched with curl.
    std::string http_status(const std::string& query) const {
        // The body is thrown away and only the status code printed. When nothing answers, curl
        // prints 000, so a gateway that is down shows up as a wrong status, not as an error text.
        Command c;
        c.program = "curl";
        c.args = {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                  "http://127.0.0.1:" + std::to_string(port_) + "/" + query};
        auto r = run_process(c, test::child_limit);
        return r ? r->out : "curl: " + r.error();
    }

    // Has to stay ahead of outside_, whose initializer already asks root_ for its path; members
    // are built in the order they are declared.
    test::TempDir root_;
    std::string home_, logs_, command_, token_;
    std::uint16_t port_ = 0;
    TestOutside outside_{path_to_utf8(root_.path() / "vashpike")};
    test::RecordingSink sink_;
    // Puts the variables back after TearDown has stopped the gateway with them.
    test::EnvGuard env_;
};

TEST_F(GatewayLaunch, PrimaryStartServesTheDashboardOpenedWithTheToken) {
    if (!find_on_path("xdg-open") || !find_on_path("curl")) GTEST_SKIP() << "xdg-open or curl missing";
    // The browser: fetches what it is given and writes the address and the
    // HTTP status it got.
    const fs::path seen = root_.path() / "browser-saw.txt";
    const fs::path browser = root_.path() / "browser.sh";
    // The first command writes the address and a space, the second appends the status, so the file
    // ends up as one line: address, space, 200.
    test::write_all(browser, "#!/bin/sh\nprintf '%s ' \"$1\" > '" + path_to_utf8(seen) +
                                 "'\ncurl -s -o /dev/null -w '%{http_code}' \"$1\" >> '" + path_to_utf8(seen) + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    env_.set("BROWSER", path_to_utf8(browser));

    // The last argument asks for the browser to be opened; the fallback test passes false.
    launch_gateway(services(), sink_, command_, true);

    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    // A single 97 step means that the first route was enough. Each further route that announces
    // itself would add another one.
    EXPECT_EQ(sink_.progress(), (std::vector<std::string>{"completing 96 正在启动 Kestrune 网关服务...",
                                                          "completing 97 等待网关服务就绪...",
                                                          "completing 98 网关已就绪，正在打开浏览器..."}));
    EXPECT_TRUE(sink_.logged("[dashboard] 网关就绪（TCP 成功）✓"));
    EXPECT_TRUE(sink_.logged("[dashboard] 最终 URL: " + base + "/?token=" + token_.substr(0, 8) + "..."));
    EXPECT_TRUE(sink_.logged("[dashboard] 浏览器已打开"));
    for (const auto& line : sink_.logs()) EXPECT_EQ(line.find(token_), std::string::npos) << line;

    // Read without waiting, so this holds only if the browser script has finished by the time
    // launch_gateway returns.
    EXPECT_EQ(test::read_all(seen), base + "/?token=" + token_ + " 200");
    EXPECT_EQ(http_status("?token=" + token_), "200");
    // The wrong token ends with the right one, so a check that merely searched for the token would
    // let it through.
    EXPECT_EQ(http_status("?token=wrong" + token_), "401");
    EXPECT_EQ(http_status(""), "401");
    // Served by the primary route: the detached start, not a fallback.
    std::string gateway_log;
    for (const auto& e : fs::directory_iterator(path_from_utf8(logs_))) gateway_log += test::read_all(e.path());
    EXPECT_NE(gateway_log.find("[gateway:primary] 正在监听"), std::string::npos) << gateway_log;
}

TEST_F(GatewayLaunch, TokenWithQueryCharactersReachesTheGatewayUnchanged) {
    if (!find_on_path("xdg-open") || !find_on_path("curl")) GTEST_SKIP() << "xdg-open or curl missing";
    // Each of these would end, cut or change the query value if written raw.
    token_ = "a&b#c+d \"<>e%20张三f";
    const std::string json_token = "a&b#c+d \\\"<>e%20张三f";
    test::write_all(path_from_utf8(home_) / ".kestrune" / "kestrune.json",
                    R"({"gateway":{"port":)" + std::to_string(port_) + R"(,"auth":{"mode":"token","token":")" +
                        json_token + "\"}}}\n");
    const fs::path seen = root_.path() / "browser-saw.txt";
    const fs::path browser = root_.path() / "browser.sh";
    test::write_all(browser, "#!/bin/sh\ncurl -s -o /dev/null -w '%{http_code}' \"$1\" > '" + path_to_utf8(seen) + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    env_.set("BROWSER", path_to_utf8(browser));

    EXPECT_EQ(launch_gateway(services(), sink_, command_, true), GatewayOutcome::Ready);
    // The sample gateway decodes the query and compares the token itself.
    EXPECT_EQ(test::read_all(seen), "200");
}

// The gateway log the sample package wrote, all files joined.
std::string gateway_log_text(const std::string& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path_from_utf8(folder), ec)) text += test::read_all(e.path());
    return text;
}

// Another program on the port, as the system names the socket's owner: the
// launch stops at once, nothing is started, no status is asked and the
// token goes nowhere.
TEST_F(GatewayLaunch, ListenerOfAnotherProgramGetsNothingAtOnce) {
    const fs::path seen = root_.path() / "browser-saw.txt";
    const fs::path browser = root_.path() / "browser.sh";
    test::write_all(browser, "#!/bin/sh\nprintf '%s' \"$1\" > '" + path_to_utf8(seen) + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    env_.set("BROWSER", path_to_utf8(browser));
    for (const bool node : {false, true}) {
        SCOPED_TRACE(node ? "node running something else" : "this test's own program");
        test::RecordingSink sink;
        std::optional<OwnListener> own;
        std::thread other;
        if (node) {
            Command c;
            c.program = "node";
            c.args = {"-e",
                      "require('net').createServer((c) => { c.on('error', () => {});"
                      " c.on('data', (d) => { if (String(d).includes('quit')) process.exit(0); }); })"
                      ".listen(Number(process.argv[1]), '127.0.0.1')",
                      std::to_string(port_)};
            other = std::thread([c] { (void)run_process(c, std::chrono::seconds(60)); });
        } else {
            own.emplace(port_);
            ASSERT_TRUE(own->ok());
        }
        ASSERT_TRUE(test::eventually([&] { return probe_tcp_port(port_); }));

        EXPECT_EQ(launch_gateway(services(), sink, command_, true), GatewayOutcome::ForeignListener);
        EXPECT_TRUE(sink.logged(fmt::format("[port] ⚠ 端口 {} 由其他程序监听（pid ", port_)));
        EXPECT_TRUE(sink.logged(node ? "node 运行的不是 Kestrune" : "integration_tests"));
        EXPECT_FALSE(sink.logged("[port] status:")) << "the owner decided; the package was not asked";
        EXPECT_FALSE(fs::exists(seen)) << "nothing was opened";
        EXPECT_EQ(gateway_log_text(logs_).find("[gateway:primary]"), std::string::npos) << "nothing was started";

        if (node) {
            test::LoopbackSocket quit;
            quit.send_to(port_, "quit");
            other.join();
        }
    }
}

// The fresh path: the gateway's first start fails and another program binds
// the port during the readiness wait. The wait passes on TCP, and the check
// that follows turns the listener away: the run does not end ready, and the
// wizard's dashboard is the only one opened.
TEST_F(GatewayLaunch, ListenerAppearingDuringTheWaitIsNotTakenForTheGateway) {
    env_.set("KESTRUNE_SAMPLE_SCENARIO", "gw-never");
    std::optional<OwnListener> stranger;
    outside_.after_start = [&] {
        if (!stranger) stranger.emplace(port_);
    };
    EXPECT_EQ(launch_gateway(services(short_pauses()), sink_, command_, false), GatewayOutcome::ForeignListener);
    ASSERT_TRUE(stranger && stranger->ok());
    EXPECT_TRUE(sink_.logged("[dashboard] 网关就绪（TCP 成功）✓"));
    EXPECT_TRUE(sink_.logged(fmt::format("[port] ⚠ 端口 {} 由其他程序监听（pid ", port_)));
    EXPECT_FALSE(sink_.logged("[dashboard] 跳过浏览器打开")) << "the launch stopped before the dashboard step";
}

// A gateway of the package that is up on TCP before its RPC answers (its
// status says "running" with "Probe: failed" for 6 s): taken for the gateway
// by its socket's owner, and also when the owner cannot be told, by asking
// its status until it says ready.
TEST_F(GatewayLaunch, WarmingGatewayIsNotTurnedAway) {
    if (!find_on_path("xdg-open") || !find_on_path("curl")) GTEST_SKIP() << "xdg-open or curl missing";
    env_.set("KESTRUNE_SAMPLE_SCENARIO", "status-warming");
    const fs::path seen = root_.path() / "browser-saw.txt";
    const fs::path browser = root_.path() / "browser.sh";
    test::write_all(browser, "#!/bin/sh\ncurl -s -o /dev/null -w '%{http_code}' \"$1\" > '" + path_to_utf8(seen) + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    env_.set("BROWSER", path_to_utf8(browser));
    for (const bool owner_known : {true, false}) {
        SCOPED_TRACE(owner_known ? "owner named by the system" : "owner unknown: the status decides");
        test::RecordingSink sink;
        GatewayServices s = services(short_pauses());
        if (!owner_known) s.owner = [](std::uint16_t) -> Result<ListenerOwner> { return make_error("access denied"); };
        EXPECT_EQ(launch_gateway(s, sink, command_, true), GatewayOutcome::Ready);
        EXPECT_EQ(test::read_all(seen), "200");
        if (owner_known) {
            EXPECT_TRUE(sink.logged("node 运行 Kestrune"));
        } else {
            EXPECT_TRUE(sink.logged("Probe: failed"));
            EXPECT_TRUE(sink.logged("Probe: ok"));
        }
        fs::remove(seen);
        // The next round starts from a gateway that warms up afresh.
        Command stop;
        stop.program = path_from_utf8(command_);
        stop.args = {"gateway", "stop"};
        (void)run_process(stop, test::child_limit);
        ASSERT_TRUE(test::eventually([&] { return !probe_tcp_port(port_); }));
    }
}

// A `gateway status` that never finishes: each wait asks it once, ends it at
// its limit and asks it no more; the whole chain keeps to its budget, and
// the page keeps hearing that the run waits (the run's heartbeat, here with
// short times, in front of the page's sink).
TEST_F(GatewayLaunch, HangingStatusCostsItsLimitOncePerWaitAndTheChainItsBudget) {
    using namespace std::chrono_literals;
    env_.set("KESTRUNE_SAMPLE_SCENARIO", "gw-never status-hang");
    ChildLimits limits;
    limits.status = 1s;
    outside_.use_limits(limits);
    GatewayTimes times = short_pauses();
    times.budget = 8s;
    times.script_wait = 1s;
    times.entry_wait = 1s;
    {
        Heartbeat beat(sink_, [](std::string_view) { return std::string("网关服务响应"); }, real_sleeper(),
                       {1s, 1s, 50ms});
        EXPECT_EQ(launch_gateway(services(times), beat, command_, false), GatewayOutcome::NotReady);
    }
    int asked = 0;
    for (const auto& line : sink_.logs())
        if (line.find("[dashboard] gateway status 失败，本轮不再询问") != std::string::npos) {
            ++asked;
            EXPECT_NE(line.find("超过 1 秒仍未结束"), std::string::npos) << line;
        }
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 4) << "at most once in each of the four waits";
    int beats = 0;
    for (const auto& p : sink_.progress())
        if (p.rfind("completing 97 仍在等待网关服务响应（已等待 ", 0) == 0) ++beats;
    EXPECT_GE(beats, 1);
    EXPECT_EQ(sink_.progress().back(), "completing 98 网关启动超时，尝试打开浏览器（若页面无法访问请稍等片刻再刷新）");
}

struct FallbackCase {
    const char* scenario;
    std::vector<std::string> progress_pcts;  // detail texts of the 97 steps
    std::vector<std::string> logs;           // expected, in order (substrings)
    const char* route;                       // the log line of the route that came up
};

// Each case goes one route further: gateway start, then the script, then the entry module. The
// last two expect the same progress steps, so only their logs and the route line tell them apart.
const FallbackCase fallback_cases[] = {
    {"gw-only-start",
     {"等待网关服务就绪...", "尝试任务计划方式启动..."},
     {"[dashboard] 检查网关 (15/15)...", "[dashboard] status: ", "RPC 探测: 失败",
      "[dashboard] gateway start 退出码: Some(0)", "[dashboard] gateway start stdout: 已安排网关在后台启动",
      "[dashboard] 网关就绪"},
     "[gateway:start] 正在监听"},
    {"gw-only-script",
     {"等待网关服务就绪...", "尝试任务计划方式启动...", "直接运行网关脚本..."},
     {"[gateway.cmd] 内容:\n#!/bin/sh", "[gateway.cmd] 进程持续运行（可能是服务器），检查端口...",
      "[gateway.cmd] 端口 ", "已就绪 ✓", "[dashboard] 检查网关 (1/5)...", "[dashboard] 网关就绪（TCP 成功）✓"},
     "[gateway:script] 正在监听"},
    {"gw-only-entry",
     {"等待网关服务就绪...", "尝试任务计划方式启动...", "直接运行网关脚本..."},
     {"[gateway.cmd] ⚠ 快速退出，退出码: Some(1)", "[dashboard] 备用③: node.exe 直接运行入口模块",
      R"([node-direct] package.json bin={"kestrune-cn":"bin/kestrune-cn"} main="dist/index.js")",
      "/lib/node_modules/kestrune-cn/bin/kestrune-cn\", exists=true, node=Some(\"",
      "[node-direct] (serve) 快速退出 Some(1): stdout= stderr=error: unknown command 'serve'",
      "[node-direct] (gateway run) 进程持续运行（可能是服务器）", "[dashboard] 网关就绪（TCP 成功）✓"},
     "[gateway:entry] 正在监听"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.scenario; }

class GatewayFallback : public GatewayLaunch, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(GatewayFallback, OnlyThisRouteBringsTheGatewayUp) {
    const FallbackCase& c = GetParam();
    env_.set("KESTRUNE_SAMPLE_SCENARIO", c.scenario);
    launch_gateway(services(short_pauses()), sink_, command_, false);

    // For gw-only-start this gives four entries: 96, two 97 steps and 98.
    std::vector<std::string> want = {"completing 96 正在启动 Kestrune 网关服务..."};
    for (const auto& d : c.progress_pcts) want.push_back("completing 97 " + d);
    want.push_back("completing 98 网关已就绪，正在打开浏览器...");
    EXPECT_EQ(sink_.progress(), want);
    // The position only moves forward, which enforces the order. It stays on a matching line, so
    // one line can satisfy two parts in a row. A missing part runs it to the end, and every later
    // part then fails as well; the first message is the one to read.
    std::size_t at = 0;
    const auto logs = sink_.logs();
    for (const auto& part : c.logs) {
        while (at < logs.size() && logs[at].find(part) == std::string::npos) ++at;
        EXPECT_LT(at, logs.size()) << "not logged in order: " << part;
    }
    EXPECT_EQ(http_status("?token=" + token_), "200");
    // The gateway's own log says which route listens.
    std::string gateway_log;
    for (const auto& e : fs::directory_iterator(path_from_utf8(logs_))) gateway_log += test::read_all(e.path());
    EXPECT_NE(gateway_log.find(c.route), std::string::npos) << gateway_log;
    EXPECT_EQ(logs.back(), "[dashboard] 跳过浏览器打开（CLI 已自动打开）");
}

INSTANTIATE_TEST_SUITE_P(Sample, GatewayFallback, ::testing::ValuesIn(fallback_cases), [](const auto& info) {
    std::string n;
    // GoogleTest allows only letters, digits and underscores in these names, so gw-only-start
    // becomes gw_only_start.
    for (const char* p = info.param.scenario; *p; ++p) n += *p == '-' ? '_' : *p;
    return n;
});

TEST_F(GatewayLaunch, NeverUpShowsTheGatewayLogAndStillOpensTheDashboard) {
    env_.set("KESTRUNE_SAMPLE_SCENARIO", "gw-never");
    // The command true succeeds without opening anything, so the opener runs with no browser.
    env_.set("BROWSER", "true");
    launch_gateway(services(short_pauses()), sink_, command_, true);

    const auto progress = sink_.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "completing 98 网关启动超时，尝试打开浏览器（若页面无法访问请稍等片刻再刷新）");
    std::string tail;
    // There is no break, so the last matching entry is kept.
    for (const auto& l : sink_.logs())
        if (l.rfind("[vashpike-log] ↓ 最新 30 行 ↓\n", 0) == 0) tail = l;
    // The first and the last route must both have left their error in the tail, so it covers the
    // whole chain of attempts.
    EXPECT_NE(tail.find("[gateway:primary] 错误: 网关启动失败（示例包场景设定）"), std::string::npos) << tail;
    EXPECT_NE(tail.find("[gateway:entry] 错误: unknown command 'serve'"), std::string::npos) << tail;
    EXPECT_TRUE(sink_.logged("[node-direct] (gateway) 快速退出 Some(1)"));
    EXPECT_TRUE(sink_.logged("[dashboard] 最终 URL: http://127.0.0.1:" + std::to_string(port_) + "/?token=" +
                             token_.substr(0, 8) + "..."));
    EXPECT_FALSE(probe_tcp_port(port_));
}

}  // namespace
}  // namespace quill
