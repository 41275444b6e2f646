// The sample kestrune-cn wizard (real @clack/prompts, real Node.js) driven
// through a real pseudo terminal by run_onboarding, one scenario at a time and
// in three renderings (plain; every read cut again anywhere; as a Windows
// pseudo console re-encodes it): each reaches Done with the same keys, or
// ends with the right error and leaves no wizard process behind.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>

#include "onboard/session.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "shell/product_services.hpp"
#include "support/sleepers.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/env_guard.hpp"
#include "support/process_state_posix.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const OnboardHosts kHosts{"chat.sample.test", "portal.sample.test", "open.feishu.sample.test"};

// A loopback page that answers every request with 200, standing in for the
// dashboard the wizard opens at its end (the gateway is not started here).
class LoopbackPage {
public:
    LoopbackPage() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;  // shut down
                char buf[2048];
                [[maybe_unused]] auto n = ::recv(c, buf, sizeof buf, 0);
                const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                [[maybe_unused]] auto w = ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~LoopbackPage() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Hands on each read of the real console in pieces cut at random offsets
// (fixed seed), so that characters and escape sequences reach the drive loop
// split between reads wherever the cut falls.
class SplittingReader final : public PtyReader {
public:
    SplittingReader(std::unique_ptr<PtyReader> inner, unsigned seed) : inner_(std::move(inner)), rng_(seed) {}
    Result<std::size_t> read(char* buf, std::size_t cap) noexcept override {
        if (pending_.empty()) {
            char block[4096];
            auto n = inner_->read(block, sizeof block);
            if (!n || *n == 0) return n;
            pending_.assign(block, *n);
        }
        std::uniform_int_distribution<std::size_t> size(1, std::min<std::size_t>({pending_.size(), cap, 97}));
        const std::size_t k = size(rng_);
        std::memcpy(buf, pending_.data(), k);
        pending_.erase(0, k);
        return k;
    }

private:
    std::unique_ptr<PtyReader> inner_;
    std::mt19937 rng_;
    std::string pending_;
};

class SplittingConsole final : public PseudoConsole {
public:
    SplittingConsole(std::unique_ptr<PseudoConsole> inner, unsigned seed) : inner_(std::move(inner)), seed_(seed) {}
    Result<std::unique_ptr<PtyChild>> spawn(const Command& cmd) noexcept override { return inner_->spawn(cmd); }
    void release_slave() noexcept override { inner_->release_slave(); }
    Result<std::unique_ptr<PtyReader>> take_reader() noexcept override {
        auto r = inner_->take_reader();
        if (!r) return r;
        return std::unique_ptr<PtyReader>(std::make_unique<SplittingReader>(std::move(*r), seed_));
    }
    Result<std::unique_ptr<PtyWriter>> take_writer() noexcept override { return inner_->take_writer(); }
    void program_ended() noexcept override { inner_->program_ended(); }
    void close() noexcept override { inner_->close(); }
    PtyState state() const noexcept override { return inner_->state(); }

private:
    std::unique_ptr<PseudoConsole> inner_;
    unsigned seed_;
};

// The sample package "installed" under a private npm prefix the way npm lays
// out a global package on Linux, a home folder whose name needs UTF-8, and
// the sandbox's fake browser, which approves the sign-in.
struct SampleWizard {
    LoopbackPage dashboard;
    test::TempDir dir;
    fs::path home = dir.path() / "家 目录";
    fs::path prefix = dir.path() / "npm global";
    fs::path browser_log = dir.path() / "browser.jsonl";
    test::EnvGuard env;
    test::RecordingSink sink;
    // Key sequences follow each other after a short pause, not the rules' own.
    test::FixedSleeper key_pause{100ms};
    OnboardDeps deps = default_onboard_deps(default_settings());

    explicit SampleWizard(const std::string& scenario) {
        const fs::path source = fs::absolute(test::source_dir());
        const fs::path package = source / "tests/fixtures/kestrune-cn";
        fs::create_directories(home);
        fs::create_directories(prefix / "lib/node_modules");
        fs::create_directories(prefix / "bin");
        fs::create_directory_symlink(package, prefix / "lib/node_modules/kestrune-cn");
        fs::create_symlink("../lib/node_modules/kestrune-cn/bin/kestrune-cn", prefix / "bin/kestrune-cn");
        env.set("HOME", path_to_utf8(home));
        env.set("npm_config_prefix", path_to_utf8(prefix));
        env.set("BROWSER", path_to_utf8(source / "scripts/sandbox/fake-browser.js"));
        env.set("QUILL_FAKE_BROWSER_LOG", path_to_utf8(browser_log));
        env.set("KESTRUNE_SAMPLE_SCENARIO", scenario);
        env.set("KESTRUNE_LOG_DIR", path_to_utf8(dir.path() / "logs"));
        env.set("KESTRUNE_SAMPLE_HANG_SECONDS", "120");
        env.set("QUILLOMAR_GATEWAY_PORT", std::to_string(dashboard.port()));
        // The sample wizard prints the hosts it finds in these variables;
        // our side is handed the same values.
        env.set("QUILLOMAR_PROVIDER_CHAT_HOST", kHosts.provider_chat_host);
        env.set("QUILLOMAR_PROVIDER_PORTAL_HOST", kHosts.provider_portal_host);
        env.set("QUILLOMAR_FEISHU_OPEN_HOST", kHosts.feishu_open_host);
        deps.hosts = kHosts;
        deps.limits.limit = 90s;
        deps.limits.sleeper = key_pause;
        deps.done_exit_wait = 30s;
    }

    Result<void> run() { return run_onboarding(sink, deps); }

    /// The fake browser is started detached by the wizard and ends by itself
    /// once its page answered; it is given time to, and ended otherwise, so
    /// that no test leaves a process behind. True when none had to be ended.
    bool browsers_finished() const {
        const std::string mark = path_to_utf8(dir.path());
        const auto ours = [&] {
            std::vector<pid_t> pids;
            for (const auto& e : fs::directory_iterator("/proc")) {
                const std::string env = test::proc_file(e.path() / "environ");
                if (env.find(mark) != std::string::npos) {
                    const std::string name = e.path().filename().string();
                    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) pids.push_back(std::stoi(name));
                }
            }
            return pids;
        };
        if (test::eventually([&] { return ours().empty(); }, 15s)) return true;
        for (pid_t p : ours()) ::kill(p, SIGKILL);
        return false;
    }

    ~SampleWizard() { browsers_finished(); }

    /// Processes whose command line names this test's folder (the wizard is
    /// started as "node <prefix>/lib/node_modules/…/kestrune-cn onboard").
    int processes_left() const {
        const std::string mark = path_to_utf8(dir.path());
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string cmd = test::proc_file(e.path() / "cmdline");
            if (cmd.find(mark) != std::string::npos) ++n;
        }
        return n;
    }

    /// "From→To keys" of every key action, in order.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& l : sink.logs()) {
            if (l.rfind("[drive] ", 0) != 0 || l.find(" | 按键: ") == std::string::npos) continue;
            const auto arrow = l.find(" → ");
            const auto bar = l.find(" | 按键: ");
            const auto delay = l.find(" | 延迟: ");
            out.push_back(l.substr(8, arrow - 8) + "→" + l.substr(arrow + 5, bar - arrow - 5) + " " +
                          l.substr(bar + 11, delay - bar - 11));
        }
        return out;
    }

    /// The log without the chunk lines, for failure messages.
    std::string transcript() const {
        std::string out;
        for (const auto& l : sink.logs())
            if (l.rfind("[pty←hex]", 0) != 0) out += l + "\n";
        return out;
    }

    /// The exit line shows the wizard has gone and how.
    std::string exit_line() const {
        for (const auto& l : sink.logs())
            if (l.rfind("[pty] 子进程退出: ", 0) == 0) return l;
        return {};
    }
};

using Actions = std::vector<std::string>;

const Actions kStart = {"Init→SecurityWarning \"⏎\"", "SecurityWarning→SetupMode \"⏎\""};
const Actions kProvider = {"SetupMode→ModelProvider \"↓↓↓↓⏎\"", "ModelProvider→QwenAuth \"⏎\""};
const Actions kSignIn = {"QwenAuth→WaitingOAuth \"\"", "WaitingOAuth→DefaultModel \"\"",
                         "DefaultModel→ChannelSelect \"⏎\""};
const Actions kChannels = {"ChannelSelect→ConfigureSkills \"↓↓↓↓↓⏎\""};
const Actions kSkills = {"ConfigureSkills→EnableHooks \"↓⏎\""};
const Actions kHooks = {"EnableHooks→HatchBot \" ⏎\""};
const Actions kHatch = {"HatchBot→Done \"↓⏎\""};

Actions join(std::initializer_list<Actions> parts) {
    Actions out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void expect_configured(const SampleWizard& w) {
    std::ifstream f(w.home / ".kestrune/kestrune.json");
    ASSERT_TRUE(f) << "kestrune.json missing";
    const auto j = nlohmann::json::parse(f);
    EXPECT_EQ(j["gateway"]["auth"]["token"].get<std::string>().size(), 48u);
    EXPECT_TRUE(fs::exists(w.home / ".kestrune/gateway.sh"));
    std::ifstream log(w.browser_log);
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("https://chat.sample.test/authorize?"), std::string::npos) << all;
    EXPECT_NE(all.find("\"kind\":\"sign-in\",\"status\":200"), std::string::npos) << all;
}

struct Scenario {
    const char* name;
    Actions want;
};

// How the wizard's output reaches the drive loop: as the toolkit writes it;
// the same with every read cut again at random offsets; re-encoded the way a
// Windows pseudo console passes it on (full repaints by cursor positioning,
// space runs as cursor-forward, 4 KiB pieces cut anywhere); or painted as
// the console host really does, only the cells that changed, with relative
// cursor moves and frames in the middle of a redraw, on the full screen and
// on a screen of a few rows that scrolls.
enum class Render { Plain, Split, ConPty, Cells, CellsScrolling };

const char* render_switches(Render r) {
    switch (r) {
        case Render::ConPty: return "conpty-render";
        case Render::Cells: return "conpty-cells";
        case Render::CellsScrolling: return "conpty-cells,small-console";
        default: return "";
    }
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << '"' << s.name << '"'; }
void PrintTo(Render r, std::ostream* os) {
    *os << (r == Render::Split ? "split anywhere" : r == Render::Plain ? "plain" : render_switches(r));
}

class WizardScenario : public ::testing::TestWithParam<std::tuple<Scenario, Render>> {};

TEST_P(WizardScenario, ReachesDoneWithTheExpectedKeys) {
    const auto& [sc, render] = GetParam();
    std::string switches = sc.name;
    const std::string mode = render_switches(render);
    if (!mode.empty()) switches += (switches.empty() ? "" : ",") + mode;
    SampleWizard w(switches);
    // The console host's screen is the console's: a small console is small
    // for the program reading it too.
    if (render == Render::CellsScrolling) w.deps.console = PtySize{220, 16};
    if (render == Render::Split) {
        const auto seed = static_cast<unsigned>(std::hash<std::string>{}(switches));
        w.deps.open_console = [seed](PtySize size) -> Result<std::unique_ptr<PseudoConsole>> {
            auto c = open_pseudo_console(size);
            if (!c) return c;
            return std::unique_ptr<PseudoConsole>(std::make_unique<SplittingConsole>(std::move(*c), seed));
        };
    }
    const auto r = w.run();
    EXPECT_TRUE(r.ok()) << r.error() << "\n" << w.transcript();
    EXPECT_EQ(w.actions(), sc.want) << w.transcript();
    EXPECT_EQ(w.processes_left(), 0);
    EXPECT_TRUE(w.browsers_finished());
    EXPECT_EQ(w.exit_line(), "[pty] 子进程退出: Ok(exit code: 0)");
    expect_configured(w);
}

const Scenario kScenarios[] = {
    {"", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"no-notice", join({{"Init→SetupMode \"⏎\""}, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"notice-no", join({{"Init→SecurityWarning \"↑⏎\"", "SecurityWarning→SetupMode \"⏎\""}, kProvider, kSignIn,
                        kChannels, kSkills, kHooks, kHatch})},
    {"manual-gateway", join({kStart, {"SetupMode→SetupMode \"⏎\""}, kProvider, kSignIn, kChannels, kSkills, kHooks,
                             kHatch})},
    {"gateway-remote-highlighted", join({kStart, {"SetupMode→SetupMode \"↓⏎\""}, kProvider, kSignIn, kChannels,
                                         kSkills, kHooks, kHatch})},
    {"qwen-first", join({kStart, {"SetupMode→ModelProvider \"⏎\"", "ModelProvider→QwenAuth \"⏎\""}, kSignIn,
                         kChannels, kSkills, kHooks, kHatch})},
    {"qwen-preselected", join({kStart, {"SetupMode→ModelProvider \"⏎\"", "ModelProvider→QwenAuth \"⏎\""}, kSignIn,
                               kChannels, kSkills, kHooks, kHatch})},
    {"wrong-provider", join({kStart, {"SetupMode→ModelProvider \"↓↓↓↓⏎\"", "ModelProvider→SetupMode \"↓↓⏎\""},
                             kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"oauth-no-pause", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"oauth-portal-only", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"feishu", join({kStart, kProvider, kSignIn, kChannels, {"ConfigureSkills→ChannelSelect \"\\u{1b}\""}, kChannels,
                     kSkills, kHooks, kHatch})},
    {"skills-pm", join({kStart, kProvider, kSignIn, kChannels, kSkills, {"EnableHooks→EnableHooks \"⏎\""}, kHooks,
                        kHatch})},
    {"pm-pnpm-highlighted", join({kStart, kProvider, kSignIn, kChannels, kSkills, {"EnableHooks→EnableHooks \"↓↓⏎\""},
                                  kHooks, kHatch})},
    {"hooks-retry", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, {"HatchBot→HatchBot \" ⏎\""},
                          kHatch})},
    {"hooks-skip-last", join({kStart, kProvider, kSignIn, kChannels, kSkills, {"EnableHooks→HatchBot \"↓↓↓ ⏎\""},
                              kHatch})},
    // The retry ticks 暂时跳过 where the first attempt left the cursor: from
    // the top it would tick session-memory instead.
    {"hooks-skip-last,hooks-retry", join({kStart, kProvider, kSignIn, kChannels, kSkills,
                                          {"EnableHooks→HatchBot \"↓↓↓ ⏎\"", "HatchBot→HatchBot \" ⏎\""}, kHatch})},
    {"gateway-service", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, {"HatchBot→HatchBot \"↓↓⏎\""},
                              kHatch})},
    {"no-hatch", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, {"HatchBot→Done \"\""}})},
    {"term-queries,strict-env", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    // Forms another toolkit or console draws: a rejection on the active
    // marker, repaints of the same question, a title rewritten in place, a
    // status row, a sign-in address only inside a hyperlink.
    {"hooks-reject-active", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, {"HatchBot→HatchBot \" ⏎\""},
                                  kHatch})},
    {"hooks-preticked", join({kStart, kProvider, kSignIn, kChannels, kSkills, {"EnableHooks→HatchBot \" ↓↓↓ ⏎\""},
                              kHatch})},
    {"windowed-list", join({kStart, kProvider, kSignIn,
                            {"ChannelSelect→ChannelSelect \"↓↓↓↓\"", "ChannelSelect→ConfigureSkills \"↓⏎\""}, kSkills,
                            kHooks, kHatch})},
    {"repaint-burst", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"title-rewrite", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"status-row", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    {"oauth-link-osc8", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch})},
    // Exits 0 after writing its configuration, without the last screens.
    {"exit-after-config", join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks})},
    {"repaint-burst,notice-no,wrong-provider,feishu,skills-pm,hooks-reject-active,gateway-service",
     join({{"Init→SecurityWarning \"↑⏎\"", "SecurityWarning→SetupMode \"⏎\"", "SetupMode→ModelProvider \"↓↓↓↓⏎\"",
            "ModelProvider→SetupMode \"↓↓⏎\""},
           kProvider, kSignIn, kChannels, {"ConfigureSkills→ChannelSelect \"\\u{1b}\""}, kChannels, kSkills,
           {"EnableHooks→EnableHooks \"⏎\""}, kHooks, {"HatchBot→HatchBot \" ⏎\"", "HatchBot→HatchBot \"↓↓⏎\""},
           kHatch})},
    // Every detour in one run: no step may act on an echo of the one before.
    {"notice-no,gateway-remote-highlighted,wrong-provider,feishu,pm-pnpm-highlighted,hooks-retry,gateway-service",
     join({{"Init→SecurityWarning \"↑⏎\"", "SecurityWarning→SetupMode \"⏎\"", "SetupMode→SetupMode \"↓⏎\"",
            "SetupMode→ModelProvider \"↓↓↓↓⏎\"", "ModelProvider→SetupMode \"↓↓⏎\""},
           kProvider, kSignIn, kChannels, {"ConfigureSkills→ChannelSelect \"\\u{1b}\""}, kChannels, kSkills,
           {"EnableHooks→EnableHooks \"↓↓⏎\""}, kHooks, {"HatchBot→HatchBot \" ⏎\"", "HatchBot→HatchBot \"↓↓⏎\""},
           kHatch})},
};

// A multi-select walked down through its window, its cursor counted from
// the top; a ticked hook is unticked on the way. Through the cell-diff
// renderer the scrolled rows arrive as changed cells only: the console's
// cells put them together.
const Scenario kWindowedMultiSelect[] = {
    {"windowed-hooks", join({kStart, kProvider, kSignIn, kChannels, kSkills,
                             {"EnableHooks→EnableHooks \"↓↓↓↓\"", "EnableHooks→EnableHooks \"↓↓\"",
                              "EnableHooks→HatchBot \"↓ ⏎\""},
                             kHatch})},
    {"windowed-hooks,hooks-preticked", join({kStart, kProvider, kSignIn, kChannels, kSkills,
                                             {"EnableHooks→EnableHooks \"↓↓ ↓↓\"", "EnableHooks→EnableHooks \"↓↓\"",
                                              "EnableHooks→HatchBot \"↓ ⏎\""},
                                             kHatch})},
    // The first tick lost: the retry ticks where the walk left the cursor.
    {"windowed-hooks,hooks-retry", join({kStart, kProvider, kSignIn, kChannels, kSkills,
                                         {"EnableHooks→EnableHooks \"↓↓↓↓\"", "EnableHooks→EnableHooks \"↓↓\"",
                                          "EnableHooks→HatchBot \"↓ ⏎\"", "HatchBot→HatchBot \" ⏎\""},
                                         kHatch})},
    // The rejection puts the cursor back on the first option, shown by its
    // "›": the retry walks down from there, through the window again.
    {"windowed-hooks,hooks-reject-cursor-top",
     join({kStart, kProvider, kSignIn, kChannels, kSkills,
           {"EnableHooks→EnableHooks \"↓↓↓↓\"", "EnableHooks→EnableHooks \"↓↓\"", "EnableHooks→HatchBot \"↓ ⏎\"",
            "HatchBot→HatchBot \"↓↓↓↓\"", "HatchBot→HatchBot \"↓↓\"", "HatchBot→HatchBot \"↓ ⏎\""},
           kHatch})},
};

std::string scenario_test_name(const ::testing::TestParamInfo<std::tuple<Scenario, Render>>& info) {
    std::string n = std::get<0>(info.param).name;
    if (n.empty()) n = "default";
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const Render r = std::get<1>(info.param);
    static const char* const suffix[] = {"_plain", "_split", "_conpty", "_cells", "_cells_scrolling"};
    return n + suffix[static_cast<int>(r)];
}

INSTANTIATE_TEST_SUITE_P(Sample, WizardScenario,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::Values(Render::Plain, Render::Split, Render::ConPty,
                                                              Render::Cells, Render::CellsScrolling)),
                         scenario_test_name);

INSTANTIATE_TEST_SUITE_P(WindowedMultiSelect, WizardScenario,
                         ::testing::Combine(::testing::ValuesIn(kWindowedMultiSelect),
                                            ::testing::Values(Render::Plain, Render::Split, Render::ConPty,
                                                              Render::Cells, Render::CellsScrolling)),
                         scenario_test_name);

// The default run with the product's own key delays and progress updates.
TEST(SampleWizardRun, DefaultWithRealDelaysAndProgress) {
    SampleWizard w("");
    w.deps.limits.sleeper = real_sleeper();
    const auto r = w.run();
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << w.transcript();
    EXPECT_EQ(w.actions(), join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch}));
    EXPECT_EQ(w.sink.progress(), (std::vector<std::string>{
                                     "configuring 83 自动确认安全提示...",
                                     "configuring 84 选择快速安装模式...",
                                     "configuring 85 选择 Qwen 免费模型（第5项，按4次↓）...",
                                     "configuring 86 选择 OAuth 认证方式...",
                                     "waiting_oauth 87 浏览器已打开，请登录千问账号并授权...",
                                     "configuring 90 授权成功！继续配置...",
                                     "configuring 91 保持默认模型配置...",
                                     "configuring 92 跳过通道配置...",
                                     "configuring 93 跳过技能配置...",
                                     "configuring 94 跳过钩子配置...",
                                     "completing 96 正在打开 Kestrune 网页界面...",
                                 }));
    EXPECT_TRUE(w.sink.logged("[pty] 模式: node.exe 直接运行 JS 入口"));
    EXPECT_EQ(w.exit_line(), "[pty] 子进程退出: Ok(exit code: 0)");
    expect_configured(w);
}

// Only a line that names the provider as configured completes the sign-in;
// here that is the default-model question's own option text, so the step
// changes on a chunk of that question, never on the baseUrl line.
TEST(SampleWizardRun, BaseUrlLineAloneDoesNotCompleteTheSignIn) {
    SampleWizard w("oauth-baseurl-only");
    const auto r = w.run();
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << w.transcript();
    const auto logs = w.sink.logs();
    std::string chunk_before;
    for (const auto& l : logs) {
        if (l.rfind("[drive] WaitingOAuth → DefaultModel", 0) == 0) break;
        if (l.rfind("[pty←] WaitingOAuth | ", 0) == 0) chunk_before = l;
    }
    // The chunk that completed the step holds the option text, not (only)
    // the baseUrl line.
    EXPECT_NE(chunk_before.find("qwen-portal/coder-model"), std::string::npos) << chunk_before;
    EXPECT_TRUE(w.sink.logged("baseUrl: https://"));
}

TEST(SampleWizardRun, TerminalQueriesAreAnswered) {
    SampleWizard w("term-queries");
    const auto r = w.run();
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << w.transcript();
    EXPECT_TRUE(w.sink.logged("[pty] 响应光标位置查询 ESC[6n → ESC[1;1R"));
    EXPECT_TRUE(w.sink.logged("[pty] 响应终端就绪查询 ESC[5n → ESC[0n"));
    EXPECT_TRUE(w.sink.logged("[pty] 响应设备类型查询 ESC[c → ESC[?1;2c"));
}

// ---- endings with an error: the right text, and no wizard left running ----

TEST(SampleWizardRun, WizardThatExitsEarly) {
    SampleWizard w("exit-early");
    const auto r = w.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("引导流程异常退出（停留在 SetupMode 步骤，共收到 ", 0), 0u) << r.error();
    // The wizard's own reason reaches the user.
    EXPECT_NE(r.error().find("\n向导最后输出：\n"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("无法创建配置目录（示例包场景 exit-early）"), std::string::npos) << r.error();
    EXPECT_EQ(w.exit_line(), "[pty] 子进程退出: Ok(exit code: 1)");
    EXPECT_EQ(w.processes_left(), 0);
    EXPECT_TRUE(w.sink.logged("[drive] PTY EOF，步骤: SetupMode"));
    const auto progress = w.sink.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().rfind("error: 引导流程异常退出（停留在 SetupMode 步骤", 0), 0u);
}

TEST(SampleWizardRun, HangingWizardTimesOutAndIsKilled) {
    SampleWizard w("hang");
    w.deps.limits.limit = 4s;
    w.deps.limits.receive = 1s;
    w.deps.end_grace = 1s;
    const auto r = w.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kTimeoutText);
    EXPECT_EQ(w.processes_left(), 0);
    EXPECT_TRUE(w.sink.logged("[drive] 超时 4s！步骤: Init | 缓冲区末尾: ")) << w.transcript();
    EXPECT_TRUE(w.sink.logged("[pty] 引导流程已失败，子进程仍在运行，正在结束子进程"));
    // Ended by the session (SIGTERM, or SIGKILL after the grace time).
    EXPECT_EQ(w.exit_line().rfind("[pty] 子进程退出: Ok(", 0), 0u) << w.transcript();
    ASSERT_FALSE(w.sink.progress().empty());
    EXPECT_EQ(w.sink.progress().back().rfind("error: 安装超时（超过10分钟），请重试", 0), 0u);
}

// A run that cannot go on ends soon, in Chinese, quoting what the wizard
// showed, never its stack trace; and no wizard is left behind. In every
// rendering.
struct Stop {
    const char* name;
    const char* starts;    // the error's beginning
    const char* contains;  // from the wizard's screen
};

class WizardStops : public ::testing::TestWithParam<std::tuple<Stop, Render>> {};

TEST_P(WizardStops, EndsSoonWithTheScreenInChinese) {
    const auto& [stop, render] = GetParam();
    std::string switches = stop.name;
    const std::string mode = render_switches(render);
    if (!mode.empty()) switches += "," + mode;
    SampleWizard w(switches);
    // The console host's screen is the console's: a small console is small
    // for the program reading it too.
    if (render == Render::CellsScrolling) w.deps.console = PtySize{220, 16};
    if (render == Render::Split) {
        w.deps.open_console = [](PtySize size) -> Result<std::unique_ptr<PseudoConsole>> {
            auto c = open_pseudo_console(size);
            if (!c) return c;
            return std::unique_ptr<PseudoConsole>(std::make_unique<SplittingConsole>(std::move(*c), 7));
        };
    }
    w.deps.limits.stall = 3s;
    w.deps.end_grace = 2s;
    const auto r = w.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(stop.starts, 0), 0u) << r.error() << "\n" << w.transcript();
    EXPECT_NE(r.error().find(stop.contains), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find(" at "), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("timeout"), std::string::npos) << r.error();
    EXPECT_LE(std::count(r.error().begin(), r.error().end(), '\n'), 11) << r.error();
    EXPECT_TRUE(w.sink.logged("[drive] 最后画面（已隐去密钥）:"));
    EXPECT_EQ(w.processes_left(), 0);
    ASSERT_FALSE(w.sink.progress().empty());
    EXPECT_EQ(w.sink.progress().back().rfind(std::string("error: ") + stop.starts, 0), 0u);
}

const Stop kStops[] = {
    {"unknown-screen", "向导出现了无法自动回答的问题：「", "请输入工作区目录"},
    {"exit-early", "引导流程异常退出（停留在 SetupMode 步骤", "无法创建配置目录"},
    {"crash", "引导流程异常退出（停留在 SetupMode 步骤", "配置服务无响应"},
};

std::string stop_test_name(const ::testing::TestParamInfo<std::tuple<Stop, Render>>& info) {
    std::string n = std::get<0>(info.param).name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    static const char* const suffix[] = {"_plain", "_split", "_conpty", "_cells", "_cells_scrolling"};
    return n + suffix[static_cast<int>(std::get<1>(info.param))];
}

void PrintTo(const Stop& s, std::ostream* os) { *os << '"' << s.name << '"'; }

INSTANTIATE_TEST_SUITE_P(Sample, WizardStops,
                         ::testing::Combine(::testing::ValuesIn(kStops),
                                            ::testing::Values(Render::Plain, Render::Split, Render::ConPty,
                                                              Render::Cells, Render::CellsScrolling)),
                         stop_test_name);

// The user's time in the browser is not the wizard's: a sign-in longer than
// the whole limit still ends done, and the page hears how long it has waited.
TEST(SampleWizardRun, SlowSignInIsNotCountedAgainstTheLimit) {
    SampleWizard w("slow-sign-in");
    w.env.set("KESTRUNE_SAMPLE_SIGN_IN_SECONDS", "7");
    w.deps.limits.limit = 5s;
    w.deps.limits.sign_in_detail = 2s;
    const auto r = w.run();
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << w.transcript();
    EXPECT_EQ(w.actions(), join({kStart, kProvider, kSignIn, kChannels, kSkills, kHooks, kHatch}));
    bool detail = false;
    for (const auto& p : w.sink.progress())
        detail = detail || p.rfind("waiting_oauth 87 浏览器已打开，请登录千问账号并授权...（已等待 0 分 ", 0) == 0;
    EXPECT_TRUE(detail) << w.transcript();
}

TEST(SampleWizardRun, SignInHasItsOwnLimit) {
    SampleWizard w("slow-sign-in");
    w.env.set("KESTRUNE_SAMPLE_SIGN_IN_SECONDS", "60");
    w.deps.limits.sign_in = 2s;
    w.deps.end_grace = 2s;
    const auto r = w.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSignInTimeoutText);
    EXPECT_EQ(w.processes_left(), 0);
}

}  // namespace
}  // namespace quill
