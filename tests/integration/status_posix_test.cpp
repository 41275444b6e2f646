// Status detection and Node.js detection against real processes: substitute
// `npm` and `node` scripts on PATH, temporary profile folders, the real
// `quillomar status` program, and the machine's own Node.js.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/text.hpp"
#include "installer/cleanup.hpp"
#include "installer/npm_install.hpp"
#include "installer/status.hpp"
#include "outside/node_locations.hpp"
#include "platform/env.hpp"
#include "shell/commands.hpp"
#include "node_manager/node_check.hpp"
#include "node_manager/path_refresh.hpp"
#include "platform/paths.hpp"
#include "platform/sysinfo.hpp"
#include "report/system_section.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Replaces the whole file on a repeat call, so a test can change what a substitute does between
// two checks. The interpreter is given as an absolute path, so the script starts even when PATH
// holds only bin_.
void write_script(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    test::write_all(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
}

// npm that prints `out` and ends with `code`; printf is a shell built-in, so
// PATH may hold nothing but the substitute's own folder.
void write_npm(const fs::path& bin, const std::string& out, int code = 0) {
    std::string escaped;
    // The text goes inside a single-quoted shell word, which cannot hold a quote itself: each '
    // closes the word, adds an escaped quote and opens it again, so a'b is written as a'\''b.
    for (char c : out) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // A call with other arguments than `prefix -g` ends with 9, so a caller asking npm something
    // else sees a failure. printf '%s' adds no line end of its own; callers put "\n" into `out`
    // when they want one.
    write_script(bin / "npm", "[ \"$1 $2\" = 'prefix -g' ] || exit 9\nprintf '%s' '" + escaped + "'\nexit " +
                                  std::to_string(code));
}

// Keeps three folders apart: bin_ for the substitutes on PATH, prefix_ for what npm reports as its
// global folder, and home_ for the configuration. Each test starts with all three empty and adds
// the pieces its state needs.
class StatusPosix : public ::testing::Test {
protected:
    void SetUp() override {
        // The space, the & and the non-ASCII characters check that the folder survives npm's
        // output, its parsing and the later file lookup unchanged.
        prefix_ = root_.path() / path_from_utf8("张三 & co/npm global");
        home_ = root_.path() / path_from_utf8("home of 张三");
        bin_ = root_.path() / "bin";
        fs::create_directories(prefix_);
        fs::create_directories(home_);
        fs::create_directories(bin_);
    }
    // Joined as text, not as a path, because tests compare it character for character with
    // find_command_file's answer and with error texts.
    std::string command_file() const { return path_to_utf8(prefix_) + "/bin/kestrune-cn"; }
    void install_command_file() const { write_script(path_from_utf8(command_file()), "exit 0"); }
    void configure() const {
        fs::create_directories(home_ / ".kestrune");
        test::write_all(home_ / ".kestrune" / "kestrune.json", "{}");
    }

    // `quillomar status` in a child with only the substitutes on PATH.
    std::string status(std::optional<std::string> home, std::vector<EnvChange> more = {}) const {
        Command c;
        c.program = test::binary_dir() / "quillomar";
        c.args = {"status"};
        c.env = {{"PATH", path_to_utf8(bin_)}, {"HOME", home}};
        // Appended after the defaults: a caller that passes its own PATH, as the test with the
        // real npm does, relies on the later entry taking effect over bin_.
        c.env.insert(c.env.end(), more.begin(), more.end());
        auto r = run_process(c, test::child_limit);
        // Failures come back as text that equals none of the expected states, so the caller's
        // EXPECT_EQ fails and shows the cause. A child ended at the limit has no exit code and
        // reads as "exit -1".
        if (!r) return "start failed: " + r.error();
        if (r->exit_code != 0) return "exit " + std::to_string(r->exit_code.value_or(-1));
        return r->out;
    }

    // Members are destroyed in reverse order, so env_ goes before root_, while the folders that
    // PATH and HOME may name still exist.
    test::TempDir root_;
    fs::path prefix_, home_, bin_;
    test::EnvGuard env_;
};

TEST_F(StatusPosix, StatusCommandAnswersTheThreeStates) {
    // The lookup falls back to this path when npm gives no usable one, so a real file there would
    // turn the expected "not_installed" into another state.
    if (fs::exists("/usr/local/bin/kestrune-cn")) GTEST_SKIP() << "the fallback command file exists on this machine";
    const std::string home = path_to_utf8(home_);
    write_npm(bin_, path_to_utf8(prefix_) + "\n");
    EXPECT_EQ(status(home), "not_installed\n");
    install_command_file();
    EXPECT_EQ(status(home), "installed_only\n");
    configure();
    EXPECT_EQ(status(home), "installed_configured\n");
    // The command file is still found through npm, but without HOME the configuration cannot be
    // located, so the answer drops by one state.
    EXPECT_EQ(status(std::nullopt), "installed_only\n") << "HOME unset";
}

// The page's command answers from the same decision, on a worker of the table.
TEST_F(StatusPosix, CheckKestruneStatusCommandAnswersTheState) {
    // The command runs inside this process, so its own environment has to change here; status()
    // hands the same values to a child instead.
    env_.set("PATH", path_to_utf8(bin_));
    env_.set("HOME", path_to_utf8(home_));
    write_npm(bin_, path_to_utf8(prefix_) + "\n");
    install_command_file();
    configure();
    // Declared before the table, so the sink outlives the commands registered with it.
    test::RecordingSink sink;
    CommandTable table(2);
    register_page_commands(table, sink, [](std::string_view) { return Result<void>(); }, default_settings());
    const CommandReply reply = table.invoke_and_wait("check_kestrune_status", nullptr);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), "installed_configured");
    // The second call must look at the disk again: with the file removed, a remembered first
    // answer would be wrong. It also passes an empty object where the first passed null; both
    // count as no arguments.
    fs::remove(home_ / ".kestrune" / "kestrune.json");
    EXPECT_EQ(table.invoke_and_wait("check_kestrune_status", nlohmann::json::object()).value(), "installed_only");
}

TEST_F(StatusPosix, NpmMissingFailingOrWithoutAFolderReadsAsNotInstalled) {
    if (fs::exists("/usr/local/bin/kestrune-cn")) GTEST_SKIP() << "the fallback command file exists on this machine";
    // Command file and configuration are both in place from the start, so each "not_installed"
    // below can come only from npm's answer.
    install_command_file();
    configure();
    const std::string home = path_to_utf8(home_);
    EXPECT_EQ(status(home), "not_installed\n") << "no npm on PATH";
    // The folder printed is the right one; the exit code alone makes the answer unusable.
    write_npm(bin_, path_to_utf8(prefix_), 1);
    EXPECT_EQ(status(home), "not_installed\n") << "npm exits 1";
    // Neither line is an absolute path: "npm-global" is relative and must not be taken as the
    // folder.
    write_npm(bin_, "npm warn config outdated\nnpm-global\n");
    EXPECT_EQ(status(home), "not_installed\n") << "no absolute folder";
    write_npm(bin_, "npm warn config outdated\n" + path_to_utf8(prefix_) + "\n");
    EXPECT_EQ(status(home), "installed_configured\n") << "a line before the folder";
    write_npm(bin_, "  " + path_to_utf8(prefix_) + " \n\n");
    EXPECT_EQ(status(home), "installed_configured\n") << "white space around one line";
}

TEST_F(StatusPosix, RealNpmLocatesThePackageInItsConfiguredPrefix) {
    auto npm = find_on_path("npm");
    if (!npm) GTEST_SKIP() << "no npm on this machine";
    if (fs::exists("/usr/local/bin/kestrune-cn")) GTEST_SKIP() << "the fallback command file exists on this machine";
    // The real npm, reached through the machine's PATH, told its global prefix
    // by the environment as a user's npmrc would.
    const std::vector<EnvChange> real = {{"PATH", std::string(::getenv("PATH"))},
                                         {"NPM_CONFIG_PREFIX", path_to_utf8(prefix_)},
                                         {"NPM_CONFIG_UPDATE_NOTIFIER", "false"}};
    const std::string home = path_to_utf8(home_);
    EXPECT_EQ(status(home, real), "not_installed\n");
    install_command_file();
    configure();
    EXPECT_EQ(status(home, real), "installed_configured\n");
}

TEST_F(StatusPosix, FindCommandFileFallsBackToUsrLocal) {
    env_.set("PATH", path_to_utf8(bin_));
    // bin_ has no npm yet. The fallback path is returned whether or not a file exists there, so
    // this check needs no skip.
    EXPECT_EQ(find_command_file(system_outside()), "/usr/local/bin/kestrune-cn");
    write_npm(bin_, path_to_utf8(prefix_) + "\n");
    install_command_file();
    EXPECT_EQ(find_command_file(system_outside()), command_file());
}

TEST_F(StatusPosix, WhereListsEveryMatchInPathOrder) {
    const fs::path other = root_.path() / "other bin";
    write_script(bin_ / "node", "exit 0");
    write_script(other / "node", "exit 0");
    test::write_all(root_.path() / "node", "");  // not executable: not listed
    // root_ comes first on PATH but its `node` lacks the execute bit, so the first match is the
    // one in bin_, followed by the one in `other`.
    env_.set("PATH", path_to_utf8(root_.path()) + ":" + path_to_utf8(bin_) + ":" + path_to_utf8(other));
    auto r = system_outside().where("node");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, path_to_utf8(bin_ / "node") + "\n" + path_to_utf8(other / "node") + "\n");
    EXPECT_EQ(node_for_wizard(system_outside()), path_to_utf8(bin_ / "node"));
    EXPECT_EQ(node_for_gateway(system_outside()), path_to_utf8(bin_ / "node"));

    // A relative PATH entry is printed as a full path.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_.path());
    env_.set("PATH", "bin");
    auto relative = system_outside().where("node");
    // The working folder belongs to the whole process and is put back before the assertions,
    // because a failing ASSERT_TRUE leaves the test at once.
    fs::current_path(cwd);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->out, path_to_utf8(bin_ / "node") + "\n");

    // Finding nothing is a successful result with exit code 1 and no output, not an error.
    auto none = system_outside().where("quill-no-such-program");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->exit_code, 1);
    EXPECT_EQ(none->out, "");
}

TEST_F(StatusPosix, DetectNodeWithSubstitutePrograms) {
    env_.set("PATH", path_to_utf8(bin_));
    const NodeCheck none = detect_node(system_outside());
    EXPECT_FALSE(none.available);
    EXPECT_EQ(none.version, std::nullopt);

    write_script(bin_ / "node", "echo v22.14.0\nexit 1");
    EXPECT_FALSE(detect_node(system_outside()).available) << "version printed but exit 1";

    // A silent program that exits 0 counts as available with an empty version, which is distinct
    // from the nullopt of a missing one; the version check then rejects it.
    write_script(bin_ / "node", "exit 0");
    const NodeCheck silent = detect_node(system_outside());
    EXPECT_TRUE(silent.available);
    EXPECT_EQ(silent.version, "");
    EXPECT_FALSE(node_version_supported(*silent.version));

    // Octal 377 and 376 are the bytes FF and FE, which are never valid in UTF-8. Each becomes one
    // U+FFFD (EF BF BD), and the line on stderr stays out of the version.
    write_script(bin_ / "node", "printf '\\377\\376 not a version'\necho 'v9 on stderr' >&2");
    const NodeCheck garbage = detect_node(system_outside());
    EXPECT_TRUE(garbage.available);
    EXPECT_EQ(garbage.version, "\xef\xbf\xbd\xef\xbf\xbd not a version");
    EXPECT_FALSE(node_version_supported(*garbage.version));
}

TEST_F(StatusPosix, DetectNodeWithTheMachinesNode) {
    auto found = find_on_path("node");
    if (!found) GTEST_SKIP() << "no Node.js on this machine";
    const NodeCheck check = detect_node(system_outside());
    ASSERT_TRUE(check.available);
    ASSERT_TRUE(check.version);
    EXPECT_TRUE(starts_with(*check.version, "v")) << *check.version;
    EXPECT_EQ(check.version->find('\n'), std::string::npos);
}

// Every program the run and the status query wait for is ended at its limit
// (here a few hundred milliseconds) together with what it started, and each
// caller takes its failure path with a text naming the command and the limit.
TEST_F(StatusPosix, HungProgramsAreEndedAtTheirLimits) {
    using namespace std::chrono_literals;
    const fs::path late = root_.path() / "late";
    // The echo comes before the sleep so that there is output to capture at the limit. If only the
    // sleep were ended, the shell would go on to its touch and leave `late` behind.
    const std::string hang = "echo \"$0 $1 began\"\nsleep 30\ntouch '" + path_to_utf8(late) + "'";
    write_script(bin_ / "npm", hang);
    write_script(bin_ / "node", hang);
    write_script(path_from_utf8(command_file()), hang);
    // The scripts need the system's sleep and touch, and bin_ stands first so that the substitutes
    // win over a real npm or node.
    env_.set("PATH", path_to_utf8(bin_) + ":/usr/bin:/bin");
    env_.set("HOME", path_to_utf8(home_));
    configure();
    // The differing values show in the texts below which limit applied: 400 ms for npm install,
    // 500 ms for npm uninstall, 300 ms for `node -v` and the gateway status.
    const auto outside = make_system_outside({300ms, 400ms, 500ms, 300ms});
    const auto limit_text = [](const std::string& command, const char* limit) {
        return command + " 超过 " + limit + "仍未结束，已被终止";
    };

    // The status query answers as for a failed `npm prefix -g`.
    EXPECT_EQ(find_command_file(*outside), "/usr/local/bin/kestrune-cn");
    if (!fs::exists("/usr/local/bin/kestrune-cn")) {
        EXPECT_EQ(detect_install_state(*outside), InstallState::NotInstalled);
    }

    const NodeCheck node = detect_node(*outside);
    EXPECT_FALSE(node.available);
    EXPECT_EQ(node.problem, limit_text("node -v", "300 毫秒"));

    test::RecordingSink sink;
    // A hung uninstall is only logged as ignored; the cleanup returns no error to check.
    cleanup_previous_install(sink, *outside, 1700000000, rename_folder);
    EXPECT_TRUE(sink.logged("[cleanup] npm 命令执行失败（忽略）: " +
                            limit_text("npm uninstall -g kestrune-cn", "500 毫秒")));

    // Unlike the cleanup, the install fails, and its error carries both the limit text and what
    // npm printed before it was ended.
    auto npm = npm_install_package(sink, *outside, "http://127.0.0.1:9", NpmInstallOptions(real_sleeper()));
    ASSERT_FALSE(npm.ok());
    EXPECT_EQ(npm.error(), "npm 安装失败（" + limit_text("npm install -g kestrune-cn", "400 毫秒") + "）：" +
                               path_to_utf8(bin_ / "npm") + " install began\n");

    auto status = outside->gateway_status(command_file());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), limit_text(command_file() + " gateway status", "300 毫秒"));

    // The machine snapshot shows the placeholder and says which program hung.
    const SystemProbe probe = probe_system(300ms);
    EXPECT_EQ(probe.node_version, std::nullopt);
    EXPECT_EQ(probe.ended_at_limit,
              (std::vector<std::string>{limit_text("node -v", "300 毫秒"), limit_text("npm -v", "300 毫秒")}));
    const std::string section = format_system_section(
        probe, [](std::string_view) { return std::string(); }, "HOME");
    EXPECT_NE(section.find("  node -v   : (not found)\n"), std::string::npos) << section;
    EXPECT_NE(section.find("\n  ⚠ 超时    : " + limit_text("node -v", "300 毫秒")), std::string::npos) << section;

    // Nothing they started lived on to finish its work.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(late));
}

// A Node.js installed into ~/.local/bin must win over an older one that was
// already on PATH, for this process and the children it starts afterwards.
TEST_F(StatusPosix, RefreshMakesTheFreshNodeWin) {
    const fs::path old_bin = root_.path() / "old";
    write_script(old_bin / "node", "echo v18.20.0");
    env_.set("PATH", path_to_utf8(old_bin));
    env_.set("HOME", path_to_utf8(home_));
    // This file names bin_, which holds no node in this test, so the new version can come only
    // from the folder under HOME.
    test::write_all(root_.path() / "environment", "PATH=\"" + path_to_utf8(bin_) + "\"\n");

    const NodeCheck before = detect_node(system_outside());
    ASSERT_EQ(before.version, "v18.20.0");
    EXPECT_FALSE(node_version_supported(*before.version));

    write_script(home_ / ".local" / "bin" / "node", "echo v22.14.0");
    // Called after the new node is in place; detect_node then runs in the same process and must
    // see the changed PATH without a restart.
    refresh_path_from_registry(path_to_utf8(root_.path() / "environment"));
    const NodeCheck after = detect_node(system_outside());
    EXPECT_EQ(after.version, "v22.14.0");
    EXPECT_TRUE(node_version_supported(after.version.value_or("")));
}

}  // namespace
}  // namespace quill
