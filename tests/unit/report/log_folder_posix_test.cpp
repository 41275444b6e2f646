// Where the logs go when the program folder is not writable, and what the
// folder may be: never a shared temporary folder, never a link planted by
// someone else, always owner-only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "report/run_log.hpp"
#include "support/fallback_log_folder_rows.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace test::files;

TEST(FallbackLogFolder, FromTheUsersOwnHomeNeverTmp) {
    const test::FallbackLogFolderRow rows[] = {
        {"state folder", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/acct", {{"/s", "quillomar/logs"}}},
        {"home", {{"HOME", "/home/张三"}}, "/acct", {{"/home/张三", ".local/state/quillomar/logs"}}},
        {"relative values are not folders", {{"XDG_STATE_HOME", "rel"}, {"HOME", "h"}}, "/acct",
         {{"/acct", ".local/state/quillomar/logs"}}},
        {"HOME and XDG_STATE_HOME unset: the account's home", {}, "/root", {{"/root", ".local/state/quillomar/logs"}}},
        {"no home anywhere: no folder", {{"HOME", ""}}, std::nullopt, std::nullopt},
    };
    test::expect_fallback_log_folders(rows);
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(PrepareLogFolder, MadeOwnerOnlyAndTightenedWhenOurs) {
    TempDir dir;
    const LogFolder folder{dir.path() / "home", ".local/state/quillomar/logs"};
    auto made = prepare_log_folder(folder);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, folder.full());
    for (const char* part : {".local", ".local/state", ".local/state/quillomar", ".local/state/quillomar/logs"})
        EXPECT_EQ(mode_of(folder.base / part), 0700u) << part;

    ::chmod(folder.full().c_str(), 0777);
    ASSERT_TRUE(prepare_log_folder(folder).ok());
    EXPECT_EQ(mode_of(folder.full()), 0700u);
}

// Someone plants the log folder (or a folder above it) as a link to a folder
// of theirs or of a third user: the run must neither write there nor prune
// the files it finds there.
TEST(PrepareLogFolder, PlantedLinkIsRefusedAndItsTargetLeftUntouched) {
    for (const char* planted : {".local", ".local/state/quillomar/logs"}) {
        SCOPED_TRACE(planted);
        TempDir dir;
        const fs::path victim = dir.path() / "victim";
        fs::create_directories(victim);
        const auto now = fs::file_time_type::clock::now();
        for (int i = 0; i < 7; ++i) {
            write_all(victim / ("install_" + std::to_string(i) + ".log"), "theirs");
            fs::last_write_time(victim / ("install_" + std::to_string(i) + ".log"), now - std::chrono::hours(10 - i));
        }
        ::chmod(victim.c_str(), 0755);
        const LogFolder folder{dir.path() / "home", ".local/state/quillomar/logs"};
        fs::create_directories((folder.base / planted).parent_path());
        fs::create_directory_symlink(victim, folder.base / planted);

        auto chosen = choose_run_log_folder(Result<fs::path>(make_error("read-only program folder")), folder);
        ASSERT_FALSE(chosen.ok());
        EXPECT_NE(chosen.error().find("符号链接"), std::string::npos) << chosen.error();
        write_all(dir.path() / "program", "not a folder");
        EXPECT_FALSE(append_page_log_in(dir.path() / "program", folder, "x").ok());
        EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 7);
        EXPECT_EQ(mode_of(victim), 0755u) << "the link's target keeps its mode";
    }
}

TEST(PrepareLogFolder, AnotherAccountsFolderIsRefused) {
    TempDir dir;
    const LogFolder folder{dir.path(), "logs"};
    fs::create_directories(folder.full());
    if (::chown(folder.full().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give the folder away";
    auto r = prepare_log_folder(folder);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("其他用户"), std::string::npos) << r.error();
}

TEST(PruneRunLogs, LinkNamedLikeALogIsNotFollowedOrDeleted) {
    TempDir dir;
    write_all(dir.path() / "theirs.txt", "keep");
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 6; ++i) {
        const auto p = dir.path() / ("install_" + std::to_string(100 + i) + ".log");
        write_all(p, "x");
        fs::last_write_time(p, now - std::chrono::hours(10 - i));
    }
    fs::create_symlink(dir.path() / "theirs.txt", dir.path() / "install_1.log");
    prune_run_logs(dir.path());
    EXPECT_TRUE(fs::is_symlink(dir.path() / "install_1.log"));
    EXPECT_EQ(read_all(dir.path() / "theirs.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir.path() / "install_100.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "install_101.log"));
    EXPECT_TRUE(fs::exists(dir.path() / "install_102.log"));
}

}  // namespace
}  // namespace quill
