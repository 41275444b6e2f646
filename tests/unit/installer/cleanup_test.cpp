// Clean-up before a fresh installation: the configuration folder is moved
// aside (never deleted), old backups beyond three are pruned, and the npm
// uninstall's outcome is only logged.
#include "installer/cleanup.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

using namespace test::files;
using test::FakeOutside;
using test::RecordingSink;

// Gives each test its own temporary folder as the home of the account, reached through an
// environment variable used by these tests alone, so the clean-up works on real folders without
// touching the user's own configuration.
class Cleanup : public ::testing::Test {
protected:
    void SetUp() override {
        outside_.fake_layout.home_variable = "QUILL_CLEANUP_TEST_HOME";
        // The variable belongs to the whole process and is set again for each test, because dir_
        // is a new folder every time.
        set_env("QUILL_CLEANUP_TEST_HOME", home());
        outside_.answer("npm uninstall -g kestrune-cn", 0, "removed 1 package\n");
    }
    std::string home() const { return path_to_utf8(dir_.path()); }
    fs::path at(const std::string& name) const { return dir_.path() / name; }
    // Lists the top level only. directory_iterator gives no fixed order, so the names are sorted
    // before a test compares them with a literal list; '-' sorts before '.', which puts
    // .kestrune-other ahead of .kestrune.bak-1000.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(path_to_utf8(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    FakeOutside outside_;
    RecordingSink sink_;
};

TEST_F(Cleanup, NoConfigFolderSkipsToUninstall) {
    // 1000 is the current time in seconds and becomes the number in the backup's name. The
    // function that moves the folder is passed in as well, so that FailedMoveDeletesNothing can
    // replace it with one that fails.
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_EQ(sink_.logs(), (std::vector<std::string>{"[cleanup] 旧配置目录不存在，跳过",
                                                      "[cleanup] 执行 npm uninstall -g kestrune-cn",
                                                      "[cleanup] npm 卸载成功"}));
    EXPECT_TRUE(sink_.progress().empty());
}

TEST_F(Cleanup, ConfigFolderIsMovedAsideWithItsContents) {
    fs::create_directories(at(".kestrune/workspace"));
    write_all(at(".kestrune/workspace/notes.md"), "my notes");
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);

    const std::string from = home() + "/.kestrune";
    // The whole log is compared, so an extra line, such as one about pruning, would fail here too.
    EXPECT_EQ(sink_.logs(), (std::vector<std::string>{"[cleanup] 备份旧配置目录: " + from + " → " + from + ".bak-1000",
                                                      "[cleanup] 执行 npm uninstall -g kestrune-cn",
                                                      "[cleanup] npm 卸载成功"}));
    EXPECT_FALSE(fs::exists(at(".kestrune")));
    EXPECT_EQ(read_all(at(".kestrune.bak-1000/workspace/notes.md")), "my notes");
}

// Five folders count as backups: 1, 5, 7, 7-2 and the new 1000. The newest three are 1000, 7-2 and
// 7, so 1 and 5 are removed. bak-x and bak- carry no number and the other two names lack the
// prefix, so pruning must pass over them.
TEST_F(Cleanup, KeepsTheThreeNewestBackupsAndNothingElseIsTouched) {
    for (const char* name : {".kestrune.bak-1", ".kestrune.bak-5", ".kestrune.bak-7", ".kestrune.bak-7-2",
                             ".kestrune.bak-x", ".kestrune.bak-", ".kestrune-other", "kestrune.bak-2"})
        fs::create_directories(at(name));
    fs::create_directories(at(".kestrune"));
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_EQ(entries(), (std::vector<std::string>{".kestrune-other", ".kestrune.bak-", ".kestrune.bak-1000",
                                                   ".kestrune.bak-7", ".kestrune.bak-7-2", ".kestrune.bak-x",
                                                   "kestrune.bak-2"}));
}

// The new backup has the lowest number here. Ranking by number alone would keep 5000, 6000 and
// 7000 and delete the configuration just saved; instead the new one takes one of the three places
// and 5000 goes.
TEST_F(Cleanup, BackupJustMadeSurvivesAClockSetBack) {
    for (const char* name : {".kestrune.bak-5000", ".kestrune.bak-6000", ".kestrune.bak-7000"})
        fs::create_directories(at(name));
    fs::create_directories(at(".kestrune"));
    write_all(at(".kestrune/kestrune.json"), "{}");
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_EQ(read_all(at(".kestrune.bak-1000/kestrune.json")), "{}");
    EXPECT_EQ(entries(), (std::vector<std::string>{".kestrune.bak-1000", ".kestrune.bak-6000", ".kestrune.bak-7000"}));
}

TEST_F(Cleanup, TwoRunsInOneSecondKeepBothBackups) {
    fs::create_directories(at(".kestrune"));
    write_all(at(".kestrune/a"), "first");
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    fs::create_directories(at(".kestrune"));  // an empty one: rename would replace an empty target
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_EQ(read_all(at(".kestrune.bak-1000/a")), "first");
    // The name with 1000 is taken, so the second backup gets -2 after the same number. Overwriting
    // the first would lose the only copy of its contents.
    EXPECT_TRUE(fs::is_directory(at(".kestrune.bak-1000-2")));
    EXPECT_TRUE(sink_.logged("→ " + home() + "/.kestrune.bak-1000-2"));
}

TEST_F(Cleanup, PlainFileNamedKestruneIsMovedAsideToo) {
    write_all(at(".kestrune"), "not a folder");
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_EQ(read_all(at(".kestrune.bak-1000")), "not a folder");
}

// Four old backups are one more than the limit, so pruning would show if it ran. With the
// configuration folder still in place, five entries must remain.
TEST_F(Cleanup, FailedMoveDeletesNothing) {
    for (const char* name : {".kestrune.bak-1", ".kestrune.bak-2", ".kestrune.bak-3", ".kestrune.bak-4"})
        fs::create_directories(at(name));
    fs::create_directories(at(".kestrune"));
    write_all(at(".kestrune/kestrune.json"), "{}");
    const auto busy = std::make_error_code(std::errc::device_or_resource_busy);
    cleanup_previous_install(sink_, outside_, 1000, [&](const fs::path&, const fs::path&) { return busy; });
    EXPECT_EQ(sink_.logs().at(1), "[cleanup] 备份配置目录失败（忽略）: " + busy.message());
    EXPECT_EQ(sink_.logs().at(2), "[cleanup] 执行 npm uninstall -g kestrune-cn");
    EXPECT_EQ(read_all(at(".kestrune/kestrune.json")), "{}");
    EXPECT_EQ(entries().size(), 5u) << "old backups are not pruned when nothing new was made";
}

// Covers how an exit code is written: a small one in decimal, a negative one as unsigned 32-bit
// hexadecimal (-1073741515 becomes 0xc0000135), and a process that ended without a code as None. A
// command that could not start has its own wording.
TEST_F(Cleanup, UninstallOutcomesAreOnlyLogged) {
    struct Case {
        const char* name;
        std::optional<int> exit_code;  // nullopt with started=false: cannot start
        bool started;
        std::string line;
    } cases[] = {
        {"npm not found by cmd", 1, true, "[cleanup] npm 卸载失败（忽略）: exit code: 1"},
        {"NTSTATUS code", -1073741515, true, "[cleanup] npm 卸载失败（忽略）: exit code: 0xc0000135"},
        {"killed", std::nullopt, true, "[cleanup] npm 卸载失败（忽略）: exit code: None"},
        {"cannot start", std::nullopt, false, "[cleanup] npm 命令执行失败（忽略）: 系统找不到指定的文件。"},
    };
    for (const auto& c : cases) {
        // Each case needs its own fake, because SetUp has already scripted a successful uninstall
        // on the fixture's one.
        FakeOutside outside;
        outside.fake_layout.home_variable = "QUILL_CLEANUP_TEST_HOME";
        if (c.started)
            outside.answer("npm uninstall -g kestrune-cn", c.exit_code, "", "npm ERR! something");
        else
            outside.fail_to_start("npm uninstall -g kestrune-cn", "系统找不到指定的文件。");
        RecordingSink sink;
        cleanup_previous_install(sink, outside, 1000, rename_folder);
        EXPECT_EQ(sink.logs().back(), c.line) << c.name;
        EXPECT_FALSE(sink.logged("npm ERR!")) << "captured output is discarded";
    }
}

// Without the variable the wizard's Node.js still wrote the configuration
// under the account's own home: that is the one moved aside.
TEST_F(Cleanup, UnsetProfileVariableCleansUpTheAccountsHome) {
    outside_.fake_layout.home_variable = "QUILL_CLEANUP_TEST_NEVER_SET";
    // A second temporary folder, apart from the fixture's, shows which of the two homes was
    // cleaned.
    test::TempDir account;
    outside_.fake_account_home = path_to_utf8(account.path());
    fs::create_directories(account.path() / ".kestrune");
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_FALSE(fs::exists(account.path() / ".kestrune"));
    EXPECT_TRUE(fs::exists(account.path() / ".kestrune.bak-1000"));
    EXPECT_EQ(outside_.call_texts(), std::vector<std::string>{"npm uninstall -g kestrune-cn"});
}

// The variable is unset and the fake is given no account home either, so there is no profile to
// work on. The clean-up then stops before its first step: even the npm uninstall, which needs no
// home, is not run.
TEST_F(Cleanup, UnreadableProfileVariableDoesNothingAtAll) {
    outside_.fake_layout.home_variable = "QUILL_CLEANUP_TEST_NEVER_SET";
    fs::create_directories(at(".kestrune"));
    cleanup_previous_install(sink_, outside_, 1000, rename_folder);
    EXPECT_TRUE(sink_.events().empty());
    EXPECT_TRUE(outside_.calls().empty());
    EXPECT_TRUE(fs::exists(at(".kestrune")));
}

}  // namespace
}  // namespace quill
