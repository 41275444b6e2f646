// `quillomar install --json` as a user runs it, on each of the three paths:
// stand-in npm and node programs on PATH (npm "installs" the sample
// kestrune-cn package by linking it into a temporary prefix; node answers
// -v with a chosen version and runs scripts with the real Node.js), the
// sample package's real wizard driven through a real PTY, its real gateway,
// the sandbox's fake browser, and for the repair path a Node.js package from
// a loopback mirror. The NDJSON events must follow the install run's table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/sha256.hpp"
#include "shell/terminal_text.hpp"
#include "common/text.hpp"
#include "loopback_http.hpp"
#include "outside/node_package.hpp"
#include "platform/launch_posix.hpp"
#include "support/process_state_posix.hpp"
#include "support/temp_dir.hpp"
#include "support/helpers.hpp"

namespace quill {
namespace {

using namespace test::files;

const char* npm_stand_in = R"(#!/bin/sh
# npm for the install tests: the package "installed" is the sample package.
case "$1" in
  prefix) echo "$QUILL_TEST_PREFIX" ;;
  install)
    if [ -n "$QUILL_TEST_NPM_FAIL" ]; then
      [ -n "$QUILL_TEST_NPM_SAY" ] && echo "$QUILL_TEST_NPM_SAY" >&2
      echo "npm ERR! code E404" >&2; exit 1
    fi
    if [ -n "$QUILL_TEST_NPM_HANG" ]; then
      # An installation that never ends, with a child of its own. Each
      # process id appears whole (written aside, then renamed), ours first:
      # the tests read both once the child's file is there.
      echo $$ > "$QUILL_TEST_NPM_HANG.tmp"; mv "$QUILL_TEST_NPM_HANG.tmp" "$QUILL_TEST_NPM_HANG"
      sleep 300 & echo $! > "$QUILL_TEST_NPM_HANG.child.tmp"
      mv "$QUILL_TEST_NPM_HANG.child.tmp" "$QUILL_TEST_NPM_HANG.child"
      echo "npm http fetch GET 200 kestrune-cn"; wait; exit 1
    fi
    mkdir -p "$QUILL_TEST_PREFIX/bin" "$QUILL_TEST_PREFIX/lib/node_modules"
    ln -sfn "$QUILL_TEST_PACKAGE" "$QUILL_TEST_PREFIX/lib/node_modules/kestrune-cn"
    ln -sfn ../lib/node_modules/kestrune-cn/bin/kestrune-cn "$QUILL_TEST_PREFIX/bin/kestrune-cn"
    echo "added 1 package in 1s"; echo "npm WARN config stand-in" >&2 ;;
  uninstall)
    rm -f "$QUILL_TEST_PREFIX/bin/kestrune-cn" "$QUILL_TEST_PREFIX/lib/node_modules/kestrune-cn"
    echo "removed 1 package" ;;
  *) echo "npm stand-in: unexpected $*" >&2; exit 1 ;;
esac
)";

std::string node_stand_in(const std::string& version_source, const std::string& real_node) {
    return "#!/bin/sh\nif [ \"$1\" = \"-v\" ]; then " + version_source + "; exit 0; fi\nexec " + real_node +
           " \"$@\"\n";
}

struct Event {
    std::string status;
    unsigned progress;
    std::string detail;
    std::string error;
    std::string text() const { return status + " " + std::to_string(progress) + " " + (error.empty() ? detail : error); }
};

// Segments of the expected sequence that other parts of the program fill.
const std::string DOWNLOAD = "<download>";          // per-chunk progress of the Node.js download
const std::string WIZARD_GATEWAY = "<wizard+gateway>";  // wizard steps (83–97) and gateway steps (96–98)
const std::string GATEWAY = "<gateway>";            // gateway steps (96–98)

bool fits(const std::string& segment, const Event& e, unsigned start, unsigned& last_n) {
    if (segment == DOWNLOAD) {
        static const std::regex shape("正在下载 Node\\.js\\.\\.\\. ([0-9]+)%");
        std::smatch m;
        if (e.status != "downloading_node" || !std::regex_match(e.detail, m, shape)) return false;
        const unsigned n = std::stoul(m[1]);
        if (n < last_n || n < 5 || n > 50 || e.progress != std::max(n, start)) return false;
        last_n = n;
        return true;
    }
    if (segment == GATEWAY) return e.status == "completing" && e.progress >= 96 && e.progress <= 98;
    return (e.status == "configuring" || e.status == "waiting_oauth" || e.status == "completing") && e.progress >= 83 &&
           e.progress <= 98;
}

// Matches `events` against `expected`, where a segment stands for one or more
// events of that kind; returns "" or a description of the first mismatch.
std::string match(const std::vector<Event>& events, const std::vector<std::string>& expected, unsigned start) {
    std::size_t i = 0;
    for (const auto& want : expected) {
        if (want == DOWNLOAD || want == WIZARD_GATEWAY || want == GATEWAY) {
            unsigned last_n = 0;
            const std::size_t from = i;
            while (i < events.size() && fits(want, events[i], start, last_n)) ++i;
            if (i == from) return "no events for " + want + " at " + std::to_string(i);
            if (want == DOWNLOAD && last_n != 50) return "download did not reach 50%";
            continue;
        }
        if (i >= events.size()) return "missing: " + want;
        if (events[i].text() != want) return "at " + std::to_string(i) + ": got '" + events[i].text() + "', want '" + want + "'";
        ++i;
    }
    if (i != events.size()) return "extra event: " + events[i].text();
    return "";
}

class InstallCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto real = find_on_path("node");
        ASSERT_TRUE(real) << "Node.js is needed to run the sample package";
        real_node_ = real->string();
        bin_ = dir_.path() / "bin";
        home_ = dir_.path() / "home";
        prefix_ = dir_.path() / "npm-global";
        mirror_ = dir_.path() / "mirror";
        tmp_ = dir_.path() / "tmp";
        for (const auto& d : {bin_, home_, prefix_, mirror_, tmp_}) fs::create_directories(d);
        make_executable(bin_ / "npm", npm_stand_in);
        make_executable(bin_ / "node", node_stand_in("cat \"$QUILL_TEST_NODE_VERSION\"", real_node_));
        write_all(dir_.path() / "environment", "PATH=\"" + bin_.string() + ":/usr/bin:/bin\"\n");
        std::random_device rd;
        port_ = 20000 + rd() % 40000;
        server_ = std::make_unique<test::LoopbackHttp>(mirror_.string());
        ASSERT_TRUE(server_->ready());
    }
    void TearDown() override {
        // The gateway the runs started, and anything else the package recorded.
        stop_gateways();
    }

    void node_version(const std::string& v) { write_all(dir_.path() / "node-version", v + "\n"); }

    void stop_gateways() {
        Command stop;
        stop.program = prefix_ / "bin" / "kestrune-cn";
        stop.args = {"gateway", "stop"};
        stop.env = env();
        if (fs::exists(stop.program)) (void)run_process(stop, test::child_limit);
    }

    // The official package layout with a node that reports v22.14.0 and
    // runs scripts with the real Node.js.
    // `padding`: bytes of noise in the package, so that its archive is at
    // least that large.
    std::string publish_node_package(std::size_t padding = 0) {
        const std::string file = native_node_package().file_name;
        const std::string top = file.substr(0, file.size() - std::string(".tar.xz").size());
        const fs::path src = dir_.path() / "node-src";
        fs::create_directories(src / top / "bin");
        if (padding > 0) {
            std::mt19937 noise(7);
            std::string bytes(padding, '\0');
            for (char& c : bytes) c = static_cast<char>(noise());
            write_all(src / top / "noise.bin", bytes);
        }
        fs::create_directories(src / top / "lib/node_modules/npm/bin");
        make_executable(src / top / "bin/node", node_stand_in("echo v22.14.0", real_node_));
        make_executable(src / top / "lib/node_modules/npm/bin/npm-cli.js", npm_stand_in);
        fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", src / top / "bin/npm");
        Command tar;
        tar.program = "tar";
        tar.args = {"-cJf", (mirror_ / file).string(), "-C", src.string(), top};
        auto r = run_process(tar, test::child_limit);
        EXPECT_TRUE(r && r->exit_code == 0);
        return sha256_hex(read_all(mirror_ / file));
    }

    std::vector<EnvChange> env() const {
        const fs::path browser = test::source_dir() / "scripts" / "sandbox" / "fake-browser.js";
        return {
            {"HOME", home_.string()},
            {"TMPDIR", tmp_.string()},
            {"PATH", bin_.string() + ":/usr/bin:/bin"},
            {"XDG_STATE_HOME", (home_ / ".local/state").string()},
            {"QUILL_TEST_PREFIX", prefix_.string()},
            {"QUILL_TEST_PACKAGE", (test::source_dir() / "tests/fixtures/kestrune-cn").string()},
            {"QUILL_TEST_NODE_VERSION", (dir_.path() / "node-version").string()},
            {"QUILL_TEST_NPM_FAIL", npm_fail_ ? std::optional<std::string>("1") : std::nullopt},
            {"QUILL_TEST_NPM_HANG", npm_hang_.empty() ? std::nullopt : std::optional<std::string>(npm_hang_.string())},
            {"BROWSER", browser.string()},
            {"QUILL_FAKE_BROWSER_LOG", (dir_.path() / "browser.log").string()},
            {"QUILLOMAR_GATEWAY_PORT", std::to_string(port_)},
            {"QUILLOMAR_MACHINE_ENV_FILE", (dir_.path() / "environment").string()},
            {"QUILLOMAR_REGISTRY_URL", server_->base()},
            {"QUILLOMAR_NODE_SHA256", node_sha_},
            {"KESTRUNE_LOG_DIR", (dir_.path() / "vashpike").string()},
            {"KESTRUNE_SAMPLE_SCENARIO", scenario_.empty() ? std::nullopt : std::optional<std::string>(scenario_)},
            {"HTTPS_PROXY", proxy_.empty() ? std::nullopt : std::optional<std::string>(proxy_)},
            {"QUILL_TEST_NPM_SAY", npm_says_.empty() ? std::nullopt : std::optional<std::string>(npm_says_)},
        };
    }

    struct CliRun {
        std::optional<int> exit_code;
        std::vector<Event> events;
        std::vector<std::string> logs;
        std::string err;
    };

    Command install_command() const {
        Command c;
        c.program = test::binary_dir() / "quillomar";
        c.args = {"install", "--json"};
        c.env = env();
        c.cwd = dir_.path();
        return c;
    }

    // install_command with a copy of the program in a folder of the test's
    // own, so that its run logs (next to the program) are not pruned by the
    // runs of tests beside it before they are read.
    Command private_install_command() const {
        const fs::path copy = dir_.path() / "program" / "quillomar";
        if (!fs::exists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::copy_file(test::binary_dir() / "quillomar", copy);
        }
        Command c = install_command();
        c.program = copy;
        return c;
    }

    CliRun install() {
        auto r = run_process(install_command(), test::child_limit);
        CliRun run;
        if (!r) {
            ADD_FAILURE() << r.error();
            return run;
        }
        run.exit_code = r->exit_code;
        run.err = r->err;
        parse_events(r->out, run);
        return run;
    }

    static void parse_events(const std::string& out, CliRun& run) {
        for (const auto& line : split_lines(out)) {
            const auto j = nlohmann::json::parse(line);  // every stdout line is one JSON object
            if (!j["log"].is_null()) {
                run.logs.push_back(j["log"]);
                continue;
            }
            run.events.push_back(Event{j["status"], j["progress"], j["detail"],
                                       j["error"].is_null() ? "" : j["error"].get<std::string>()});
        }
    }

    // `quillomar install --json` started as a separate program we can send
    // signals to, its output going to files.
    struct Started {
        pid_t pid = -1;
        fs::path out, err;
    };
    // With `closed_stdout`, its standard output is a pipe whose reader has
    // already gone, as under `| grep -m1 -q` once grep has its line.
    Started start_install(const std::string& name, bool closed_stdout = false) {
        Started s{-1, dir_.path() / (name + ".out"), dir_.path() / (name + ".err")};
        auto launch = posix::prepare_launch(install_command());
        EXPECT_TRUE(launch) << (launch ? "" : launch.error());
        if (!launch) return s;
        int p[2] = {-1, -1};
        if (closed_stdout) {
            EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
            ::close(p[0]);
        }
        const int out = closed_stdout ? p[1] : ::open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto pid = posix::spawn(*launch, {-1, out, err}, posix::ChildSession::OwnGroup);
        ::close(out);
        ::close(err);
        EXPECT_TRUE(pid) << (pid ? "" : pid.error());
        if (pid) s.pid = *pid;
        return s;
    }
    // The exit status once the program has ended, or nullopt while it runs.
    static std::optional<int> ended(pid_t pid, bool wait) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (r != pid) return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static bool logged(const CliRun& run, const std::string& part) {
        for (const auto& l : run.logs)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    TempDir dir_;
    fs::path bin_, home_, prefix_, mirror_, tmp_;
    std::string real_node_, node_sha_;
    unsigned port_ = 0;
    bool npm_fail_ = false;
    fs::path npm_hang_;
    std::string scenario_;
    std::string proxy_, npm_says_;
    std::unique_ptr<test::LoopbackHttp> server_;
};

TEST_F(InstallCli, FreshThenDirectThenRepair) {
    // Fresh: nothing installed, Node.js new enough.
    node_version("v22.14.0");
    auto fresh = install();
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_EQ(match(fresh.events,
                    {"checking 2 正在检测 Node.js 版本...", "checking 12 Node.js v22.14.0 已就绪 ✓",
                     "installing_kestrune 72 正在安装 Kestrune（约需1分钟）...",
                     "installing_kestrune 80 Kestrune 安装完成 ✓", "configuring 82 正在初始化 Kestrune 配置...",
                     WIZARD_GATEWAY, "done 100 安装完成！Kestrune 已在浏览器中打开 ✓"},
                    0),
              "");
    EXPECT_TRUE(logged(fresh, "[run_install] 已安装=false, 已配置=false"));
    EXPECT_TRUE(logged(fresh, "[cleanup] 旧配置目录不存在，跳过"));
    ASSERT_TRUE(fs::exists(home_ / ".kestrune/kestrune.json"));
    stop_gateways();

    // Direct start: installed and configured, Node.js usable.
    auto direct = install();
    EXPECT_EQ(direct.exit_code, 0) << direct.err;
    EXPECT_EQ(match(direct.events,
                    {"completing 95 检测到 Kestrune 已安装，正在启动...", GATEWAY, "done 100 Kestrune 已在浏览器中打开 ✓"}, 0),
              "");
    EXPECT_TRUE(logged(direct, "[run_install] 已安装=true, 已配置=true"));
    EXPECT_FALSE(logged(direct, "[cleanup]"));
    stop_gateways();

    // Repair: Node.js too old; the package comes from the loopback mirror.
    node_version("v18.20.4");
    node_sha_ = publish_node_package();
    auto repair = install();
    EXPECT_EQ(repair.exit_code, 0) << repair.err;
    EXPECT_EQ(match(repair.events,
                    {"checking 5 检测到 Node.js 环境损坏（v18.20.4），正在修复...",
                     "downloading_node 5 正在下载 Node.js 安装包...", DOWNLOAD,
                     "installing_node 55 正在安装 Node.js，请稍候...", "installing_node 70 Node.js 安装完成",
                     "completing 85 Node.js 修复完成，正在启动 Kestrune...", GATEWAY,
                     "done 100 Kestrune 已在浏览器中打开 ✓"},
                    5),
              "");
    EXPECT_TRUE(fs::is_symlink(home_ / ".local/bin/node"));
    EXPECT_TRUE(fs::exists(home_ / ".kestrune/kestrune.json")) << "the repair path never cleans up";
    stop_gateways();

    // Before the next login ~/.local/bin is not on PATH, where the old
    // Node.js still answers first: the installed one is found, nothing is
    // downloaded again.
    auto later = install();
    EXPECT_EQ(later.exit_code, 0) << later.err;
    EXPECT_EQ(match(later.events,
                    {"completing 95 检测到 Kestrune 已安装，正在启动...", GATEWAY, "done 100 Kestrune 已在浏览器中打开 ✓"}, 0),
              "");
    EXPECT_TRUE(logged(later, "[node] 本程序安装的 Node.js 所在目录 " + (home_ / ".local/bin").string() + " 已加入 PATH"));
}

TEST_F(InstallCli, FailureEndsWithTheErrorEventAndExitCodeOne) {
    node_version("v22.14.0");
    fs::create_directories(home_ / ".kestrune");
    write_all(home_ / ".kestrune/notes.md", "keep me");
    npm_fail_ = true;
    auto run = install();
    EXPECT_EQ(run.exit_code, 1);
    const std::string message = "npm 安装失败（退出码 Some(1)）：npm ERR! code E404\n";
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().status, "error");
    EXPECT_EQ(run.events.back().error.rfind(message + "\n\n📋 日志文件：", 0), 0u) << run.events.back().error;
    EXPECT_NE(run.err.find("安装失败: " + message), std::string::npos) << run.err;
    // The old configuration was moved aside, not deleted.
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(home_))
        if (e.path().filename().string().rfind(".kestrune.bak-", 0) == 0) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_all(backups[0] / "notes.md"), "keep me");
}

// The screen of a terminal `columns` wide as the bytes it is sent leave it:
// rows of text, the cursor, carriage return, line feed, erase-line, and
// automatic wrapping at the right margin always on (it ignores "auto-wrap
// off", so that a line counted too narrow shows as the wrap it would be on
// a terminal that does not honour it). Other escape sequences draw nothing.
class Screen {
public:
    explicit Screen(unsigned columns) : columns_(columns) {}
    void feed(std::string_view bytes) {
        pending_ += bytes;
        std::size_t i = 0;
        while (i < pending_.size()) {
            const auto b = static_cast<unsigned char>(pending_[i]);
            if (b == 0x1b) {
                std::size_t end = i + 1;
                if (end >= pending_.size()) break;
                if (pending_[end] == '[') {
                    ++end;
                    while (end < pending_.size() && !(pending_[end] >= 0x40 && pending_[end] <= 0x7e)) ++end;
                    if (end >= pending_.size()) break;
                    if (pending_.compare(i, end - i + 1, "\x1b[2K") == 0) row().clear(), col_ = 0;
                }
                i = end + 1;
                continue;
            }
            const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
            if (i + len > pending_.size()) break;  // a character cut between two reads
            const std::string ch = pending_.substr(i, len);
            i += len;
            if (ch == "\r") {
                col_ = 0;
            } else if (ch == "\n") {
                ++row_;
                col_ = 0;
            } else {
                const unsigned w = display_width(ch);
                if (col_ + w > columns_) {
                    ++row_;
                    col_ = 0;
                }
                auto& r = row();
                r.resize(std::max<std::size_t>(r.size(), col_), " ");
                if (r.size() > col_) r.resize(col_);
                r.push_back(ch);
                for (unsigned k = 1; k < w; ++k) r.push_back("");
                col_ += w;
            }
        }
        pending_.erase(0, i);
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const auto& r : rows_) {
            std::string line;
            for (const auto& c : r) line += c;
            out.push_back(line);
        }
        return out;
    }

private:
    std::vector<std::string>& row() {
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        return rows_[row_];
    }
    unsigned columns_;
    std::size_t row_ = 0;
    unsigned col_ = 0;
    std::vector<std::vector<std::string>> rows_;
    std::string pending_;
};

// What a progress line shows: a percentage and a stage's caption.
bool is_progress_row(const std::string& row) {
    static const std::regex shape("[0-9]+% (检查环境|下载 Node\\.js|安装 Node\\.js|安装 Kestrune|配置向导|等待授权|启动服务|完成|失败)");
    return std::regex_search(row, shape);
}

// `quillomar install` as a person runs it in a terminal 60 columns wide:
// standard output and standard error are one real pseudo terminal. However
// the events arrive, the screen holds one progress line at most, never a
// wrapped one, and a failure shows its error block once.
TEST_F(InstallCli, InATerminalOfSixtyColumns) {
    node_version("v22.14.0");
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "npm fails" : "fresh installation");
        npm_fail_ = fail;
        int master = -1, slave = -1;
        winsize size{};
        size.ws_col = 60;
        size.ws_row = 24;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
        Command c = install_command();
        c.args = {"install"};
        auto launch = posix::prepare_launch(c);
        ASSERT_TRUE(launch) << (launch ? "" : launch.error());
        auto pid = posix::spawn(*launch, {-1, slave, slave}, posix::ChildSession::OwnGroup);
        ::close(slave);
        ASSERT_TRUE(pid) << (pid ? "" : pid.error());
        Screen screen(60);
        std::string transcript;
        std::size_t most_progress_rows = 0;
        const auto deadline = std::chrono::steady_clock::now() + test::child_limit;
        for (char buf[512];;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline) break;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            // One small read at a time, so the screen is looked at between
            // the pieces of a redraw, as a person would catch it.
            const auto n = ::read(master, buf, 37);
            if (n <= 0) break;  // EIO once the program and its children let go of the terminal
            transcript.append(buf, static_cast<std::size_t>(n));
            screen.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            std::size_t progress_rows = 0;
            for (const auto& row : screen.rows()) progress_rows += is_progress_row(row);
            most_progress_rows = std::max(most_progress_rows, progress_rows);
        }
        ::close(master);
        EXPECT_EQ(ended(*pid, true), fail ? 1 : 0) << transcript;
        EXPECT_EQ(most_progress_rows, 1u) << transcript;
        const auto rows = screen.rows();
        for (const auto& row : rows) EXPECT_LE(display_width(row), 60u) << row;
        // A line that filled the last column would wrap on some terminals.
        for (const auto& row : rows) {
            if (is_progress_row(row)) {
                EXPECT_LT(display_width(row), 60u) << "wrapped: " << row;
            }
        }
        std::size_t blocks = 0, paths = 0;
        for (const auto& row : rows) {
            blocks += row.rfind("安装失败: ", 0) == 0;
            paths += row.rfind("日志文件: ", 0) == 0;
        }
        EXPECT_EQ(blocks, fail ? 1u : 0u) << transcript;
        EXPECT_EQ(paths, 1u) << transcript;
        for (const char* hidden : {"[run_install]", "[dashboard]", "[npm]", "📋", "点击"})
            EXPECT_EQ(transcript.find(hidden), std::string::npos) << hidden << " in " << transcript;
        if (fail) {
            EXPECT_NE(transcript.find("72% 失败"), std::string::npos) << "the line stops where the run did";
        } else {
            EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find("100% 完成") != std::string::npos; }), 1)
                << transcript;
            stop_gateways();
        }
    }
}

// The proxy's password, known from the environment, is masked wherever a
// program prints it, however bare: in the events, the run log and the
// terminal's closing "安装失败:" line alike.
TEST_F(InstallCli, ProxyPasswordNeverLeavesTheProgram) {
    node_version("v22.14.0");
    npm_fail_ = true;
    proxy_ = "http://alice:S3cretPw0rd@127.0.0.1:9";
    npm_says_ = "npm ERR! proxy login alice / S3cretPw0rd refused";
    auto r = run_process(private_install_command(), test::child_limit);
    ASSERT_TRUE(r) << r.error();
    CliRun run;
    run.exit_code = r->exit_code;
    run.err = r->err;
    parse_events(r->out, run);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.events.empty());
    const std::string& error = run.events.back().error;
    EXPECT_NE(error.find("alice / *** refused"), std::string::npos) << error;
    EXPECT_NE(run.err.find("安装失败: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("S3cretPw0rd"), std::string::npos) << run.err;
    for (const auto& l : run.logs) EXPECT_EQ(l.find("S3cretPw0rd"), std::string::npos) << l;
    const std::string marker = "📋 日志文件：";
    const std::string log = read_all(error.substr(error.find(marker) + marker.size()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("S3cretPw0rd"), std::string::npos);
}

// True once the process is gone (or only a zombie left for init to reap).
bool process_gone(pid_t pid) { return !test::process_running(pid); }

// Two programs started at once: one runs, the other is refused with the text
// of a second run. The one running is then sent SIGTERM in the middle of npm:
// npm and what it started end with it, the run log is closed with a line of
// its own and the last event says the installation was interrupted.
TEST_F(InstallCli, SecondProgramRefusedAndSigtermEndsNpm) {
    node_version("v22.14.0");
    npm_hang_ = dir_.path() / "npm-pid";
    Started a = start_install("a");
    Started b = start_install("b");
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);

    std::optional<int> a_code, b_code;
    ASSERT_TRUE(test::eventually(
        [&] {
            if (!a_code) a_code = ended(a.pid, false);
            if (!b_code) b_code = ended(b.pid, false);
            return (a_code || b_code) && fs::exists(npm_hang_) && fs::exists(npm_hang_.string() + ".child");
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(!a_code || !b_code) << "both ended";
    Started& refused = a_code ? a : b;
    Started& running = a_code ? b : a;
    EXPECT_EQ(a_code ? *a_code : *b_code, 1);
    EXPECT_NE(read_all(refused.err).find("安装失败: 安装正在进行中，请等待当前安装完成"), std::string::npos)
        << read_all(refused.err);
    EXPECT_EQ(read_all(refused.out), "") << "a refused run sends no event";

    const pid_t npm = test::pid_in(npm_hang_);
    const pid_t npm_child = test::pid_in(npm_hang_.string() + ".child");
    ASSERT_FALSE(process_gone(npm));
    ASSERT_EQ(::kill(running.pid, SIGTERM), 0);
    EXPECT_EQ(ended(running.pid, true), 128 + SIGTERM);
    EXPECT_TRUE(test::eventually([&] { return process_gone(npm) && process_gone(npm_child); }))
        << "npm " << npm << " or its child " << npm_child << " still runs";

    CliRun run;
    parse_events(read_all(running.out), run);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().status, "error");
    EXPECT_EQ(run.events.back().error.rfind("安装已被中断\n\n📋 日志文件：", 0), 0u) << run.events.back().error;
    for (const auto& e : run.events) EXPECT_EQ(e.error.find("npm 安装失败"), std::string::npos) << e.error;
    EXPECT_NE(read_all(running.err).find("安装失败: 安装已被中断"), std::string::npos);
    const std::string log_path = run.events.back().error.substr(run.events.back().error.find("：") + 3);
    const std::string log = read_all(log_path);
    EXPECT_NE(log.find("\n\n[中断] ★ 安装已被中断，安装未完成 ★\n"), std::string::npos) << log;
    EXPECT_TRUE(ends_with(log, "[ERROR] 安装已被中断\n\n📋 日志文件：" + log_path + "\n")) << log;
    EXPECT_EQ(log.find("[npm] 退出码"), std::string::npos) << "the run reports nothing after its npm was ended";
}

// The run log named in the last event of a run's output file.
std::string log_of(const std::string& out) {
    const auto at = out.rfind("📋 日志文件：");
    if (at == std::string::npos) return "";
    const std::string rest = out.substr(at + std::string("📋 日志文件：").size());
    return read_all(rest.substr(0, rest.find('"')));
}

// The terminal closing (SIGHUP) in the middle of npm and of the wizard ends
// the run as SIGTERM does: the child is ended, the run log gets its closing
// line and the last event says the installation was interrupted.
TEST_F(InstallCli, SighupEndsTheRunLikeSigterm) {
    struct Case {
        const char* during;
        bool npm_hangs;
        const char* scenario;
        const char* reached;  // in the output once the run is there
    } cases[] = {
        {"npm", true, "", "installing_kestrune"},
        {"the wizard", false, "hang", "[pty] 子进程已启动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        node_version("v22.14.0");
        npm_hang_ = c.npm_hangs ? dir_.path() / "npm-pid" : fs::path();
        scenario_ = c.scenario;
        Started run = start_install(std::string("hup-") + c.scenario);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(test::eventually(
            [&] {
                return read_all(run.out).find(c.reached) != std::string::npos &&
                       (!c.npm_hangs || fs::exists(npm_hang_.string() + ".child"));
            },
            std::chrono::seconds(120)))
            << read_all(run.err);
        ASSERT_EQ(::kill(run.pid, SIGHUP), 0);
        EXPECT_EQ(ended(run.pid, true), 128 + SIGHUP);
        if (c.npm_hangs) {
            const pid_t npm = test::pid_in(npm_hang_), child = test::pid_in(npm_hang_.string() + ".child");
            EXPECT_TRUE(test::eventually([&] { return process_gone(npm) && process_gone(child); }));
        }
        const std::string out = read_all(run.out);
        EXPECT_NE(out.find("\"error\":\"安装已被中断"), std::string::npos) << out;
        EXPECT_NE(log_of(out).find("[中断] ★ 安装已被中断，安装未完成 ★"), std::string::npos) << out;
        stop_gateways();
        fs::remove_all(prefix_);
        fs::remove_all(home_ / ".kestrune");
        fs::create_directories(prefix_);
    }
}

// Standard output read by a program that went away: the run goes on to the
// end (wizard and gateway included) and closes its log; the writes fail.
TEST_F(InstallCli, ClosedStandardOutputDoesNotEndTheRun) {
    node_version("v22.14.0");
    Started run = start_install("pipe", true);
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(ended(run.pid, true), 0) << read_all(run.err);
    EXPECT_TRUE(fs::exists(home_ / ".kestrune/kestrune.json")) << "the wizard ran";
    EXPECT_EQ(read_all(run.err), "");
}

// Another program listening on 127.0.0.1:port: answers every request with
// a plain 200 and keeps every byte it was sent.
class ForeignListener {
public:
    explicit ForeignListener(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~ForeignListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    std::string received() {
        std::lock_guard lock(m_);
        return received_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            pollfd q{c, POLLIN, 0};
            char buf[4096];
            // What a client sends within a moment; a TCP probe sends nothing.
            while (::poll(&q, 1, 300) > 0) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lock(m_);
                received_.append(buf, static_cast<std::size_t>(n));
                if (received_.find("\r\n\r\n") != std::string::npos) break;
            }
            static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nhi\n";
            [[maybe_unused]] const auto w = ::write(c, answer, sizeof answer - 1);
            ::close(c);
        }
    }
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::string received_;
};

// Another program on the gateway's port: on the fresh path the run stops
// before the wizard (which would open the dashboard with the token), on the
// direct path before the gateway is started; the error names the port and
// the listener never sees the token.
TEST_F(InstallCli, ForeignListenerOnThePortEndsTheRunWithoutTheToken) {
    node_version("v22.14.0");
    const std::string error = "端口 " + std::to_string(port_) + " 已被其他程序占用，它不是 Kestrune 网关";
    {
        ForeignListener other(static_cast<std::uint16_t>(port_));
        ASSERT_TRUE(other.ok());
        auto fresh = install();
        EXPECT_EQ(fresh.exit_code, 1);
        ASSERT_FALSE(fresh.events.empty());
        EXPECT_EQ(fresh.events.back().error.rfind(error, 0), 0u) << fresh.events.back().error;
        EXPECT_FALSE(fs::exists(home_ / ".kestrune/kestrune.json")) << "the wizard ran";
        EXPECT_EQ(other.received().find("token"), std::string::npos) << other.received();
    }
    // A configured machine, its gateway stopped, and the port taken again.
    auto configured = install();
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    stop_gateways();
    const auto config = nlohmann::json::parse(read_all(home_ / ".kestrune/kestrune.json"));
    const std::string token = config["gateway"]["auth"]["token"];
    // The stopped gateway lets go of the port a moment later.
    std::unique_ptr<ForeignListener> listener;
    ASSERT_TRUE(test::eventually([&] {
        listener = std::make_unique<ForeignListener>(static_cast<std::uint16_t>(port_));
        return listener->ok();
    }));
    ForeignListener& other = *listener;
    auto direct = install();
    EXPECT_EQ(direct.exit_code, 1);
    ASSERT_FALSE(direct.events.empty());
    EXPECT_EQ(direct.events.back().error.rfind(error, 0), 0u) << direct.events.back().error;
    EXPECT_TRUE(logged(direct, "[port] ⚠ 端口 " + std::to_string(port_) + " 由其他程序监听"));
    EXPECT_EQ(other.received().find(token), std::string::npos) << other.received();
    EXPECT_EQ(other.received().find("token="), std::string::npos) << other.received();
}

// Entries of `folder` whose names begin with `prefix`.
std::vector<std::string> named(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path().filename().string());
    return found;
}

// An interrupt in the middle of the Node.js download, and in the middle of
// its unpacking (tar hangs after writing part of the tree): neither the
// partial archive nor the unpacking folder is left behind.
TEST_F(InstallCli, InterruptDuringDownloadOrUnpackLeavesNoFiles) {
    node_version("v18.20.4");
    node_sha_ = publish_node_package();
    const std::string archive = native_node_package().file_name;
    const fs::path nodejs = home_ / ".local/lib/nodejs";
    const fs::path downloads = home_ / ".local/state/quillomar/downloads";
    const fs::path tar_pid = dir_.path() / "tar-pid";
    struct Case {
        const char* during;
        bool stall_download;
        bool hang_tar;
    } cases[] = {{"download", true, false}, {"unpack", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        if (c.stall_download) write_all(mirror_ / (archive + ".stall"), "");
        else fs::remove(mirror_ / (archive + ".stall"));
        if (c.hang_tar)
            make_executable(bin_ / "tar", "#!/bin/sh\n/bin/tar \"$@\"\necho $$ > '" + tar_pid.string() +
                                              "'\nexec sleep 300\n");
        Started run = start_install(c.during);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(test::eventually(
            [&] {
                if (c.hang_tar) return fs::exists(tar_pid) && !named(nodejs, ".unpack-").empty();
                // The part file is made when the mirror answers; the stalled
                // body (smaller than one write block) may not reach it yet.
                return fs::exists(downloads / (archive + ".part"));
            },
            std::chrono::seconds(120)))
            << read_all(run.err);
        ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
        EXPECT_EQ(ended(run.pid, true), 128 + SIGTERM);
        EXPECT_EQ(named(tmp_, "quillomar-node-"), std::vector<std::string>{});
        EXPECT_EQ(named(downloads, archive), std::vector<std::string>{});
        EXPECT_EQ(named(nodejs, ".unpack-"), std::vector<std::string>{});
        if (c.hang_tar) {
            EXPECT_TRUE(test::eventually([&] { return process_gone(test::pid_in(tar_pid)); }));
        }
    }
}

// A file-size limit (`ulimit -f`) below the size of the download: the write
// past it fails, and the run ends with its error event, exit code 1 and a
// run log whose last line is whole, instead of being ended by SIGXFSZ.
TEST_F(InstallCli, FileSizeLimitEndsTheRunWithItsError) {
    node_version("v18.20.4");
    node_sha_ = publish_node_package(512 * 1024);
    Command c = private_install_command();
    c.args.insert(c.args.begin(), {"-c", "ulimit -f 256 && exec \"$@\"", "sh", c.program.string()});
    c.program = "/bin/sh";
    auto r = run_process(c, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 1) << r->err;
    CliRun run;
    parse_events(r->out, run);
    ASSERT_FALSE(run.events.empty());
    const Event& last = run.events.back();
    EXPECT_EQ(last.status, "error");
    EXPECT_NE(last.error.find("写入安装包文件失败"), std::string::npos) << last.error;
    const std::string marker = "📋 日志文件：";
    const std::size_t at = last.error.find(marker);
    ASSERT_NE(at, std::string::npos) << last.error;
    const std::string log = read_all(last.error.substr(at + marker.size()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the run log ends mid-line";
    EXPECT_NE(log.find("写入安装包文件失败"), std::string::npos);
}

// A successful run removes what killed runs left (folders named as the
// program names them, the user's own), and nothing else.
TEST_F(InstallCli, SuccessfulRunRemovesLeftoversOfEarlierRuns) {
    node_version("v22.14.0");
    const fs::path nodejs = home_ / ".local/lib/nodejs";
    for (const fs::path& p : {tmp_ / "quillomar-node-a1B2c3", nodejs / ".unpack-Z9y8X7/node-v22/bin"})
        fs::create_directories(p);
    write_all(tmp_ / "quillomar-node-a1B2c3" / "node.tar.xz", "partial");
    fs::create_directories(tmp_ / "quillomar-node-");  // not a name the program gives
    write_all(tmp_ / "quillomar-node-file", "");
    auto run = install();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(named(tmp_, "quillomar-node-"), (std::vector<std::string>{"quillomar-node-", "quillomar-node-file"}));
    EXPECT_EQ(named(nodejs, ".unpack-"), std::vector<std::string>{});
}

// The program killed outright (SIGKILL: no handler runs) in the middle of
// npm: npm does not go on without it.
TEST_F(InstallCli, NpmEndsWhenTheProgramIsKilled) {
    node_version("v22.14.0");
    npm_hang_ = dir_.path() / "npm-pid";
    Started run = start_install("kill");
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(npm_hang_.string() + ".child"); }, std::chrono::seconds(120)));
    const pid_t npm = test::pid_in(npm_hang_);
    ASSERT_FALSE(process_gone(npm));
    ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
    EXPECT_EQ(ended(run.pid, true), 128 + SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return process_gone(npm); }, std::chrono::seconds(1)))
        << "npm " << npm << " outlived the program";
    ::kill(test::pid_in(npm_hang_.string() + ".child"), SIGKILL);
}

}  // namespace
}  // namespace quill
