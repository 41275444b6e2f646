#include "node_manager/path_refresh.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "node_manager/node_install.hpp"
#include "platform/machine_path.hpp"
#include "platform/paths.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

// Saves HOME and PATH and puts them back, so each case starts from what it
// sets itself. The machine environment file is handed in as the setting.
class PathRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the name is set here; the file does not exist until a case writes it.
        env_file_ = path_to_utf8(dir_.path() / "environment");
        env_.set("HOME", "/home/someone");
        env_.set("PATH", "/old/bin:/usr/bin");
    }
    void write_env_file(const std::string& text) { test::write_all(path_from_utf8(env_file_), text); }
    // Building a std::string from a null getenv result is undefined, so an unset PATH gets its own
    // marker.
    static std::string path() { return ::getenv("PATH") ? ::getenv("PATH") : "<unset>"; }

    test::TempDir dir_;
    std::string env_file_;
    test::EnvGuard env_;
};

TEST_F(PathRefresh, PutsLocalBinAndTheMachinePathInFront) {
    write_env_file("LANG=C\nPATH=\"/usr/local/sbin:/usr/local/bin\"\n");
    refresh_path_from_registry(env_file_);
    EXPECT_EQ(path(), "/home/someone/.local/bin:/usr/local/sbin:/usr/local/bin:/old/bin:/usr/bin");
}

// Entries are not deduplicated: each call prepends both again.
TEST_F(PathRefresh, CallingTwiceDoublesTheFront) {
    write_env_file("PATH=/m\n");
    refresh_path_from_registry(env_file_);
    refresh_path_from_registry(env_file_);
    EXPECT_EQ(path(), "/home/someone/.local/bin:/m:/home/someone/.local/bin:/m:/old/bin:/usr/bin");
}

// The joining colon stays with nothing after it, hence the trailing ":".
TEST_F(PathRefresh, UnsetPathGivesTheMachineValueAndOneSeparator) {
    write_env_file("PATH=/m\n");
    env_.unset("PATH");
    refresh_path_from_registry(env_file_);
    EXPECT_EQ(path(), "/home/someone/.local/bin:/m:");
}

// The byte 0xff never occurs in UTF-8, so the whole old value is dropped, "/bad" included.
TEST_F(PathRefresh, NonUnicodePathCountsAsEmpty) {
    write_env_file("PATH=/m\n");
    env_.set("PATH", "/bad\xff");
    refresh_path_from_registry(env_file_);
    EXPECT_EQ(path(), "/home/someone/.local/bin:/m:");
}

// Debian ships an empty /etc/environment: the freshly installed Node.js in
// ~/.local/bin must still come first.
TEST_F(PathRefresh, FileWithoutPathLineOrMissingStillAddsLocalBin) {
    write_env_file("# nothing here\nLANG=C\n");
    refresh_path_from_registry(env_file_);
    EXPECT_EQ(path(), "/home/someone/.local/bin:/old/bin:/usr/bin");
    // Reset first, or the second refresh would prepend to the already extended value.
    env_.set("PATH", "/old/bin");
    refresh_path_from_registry(path_to_utf8(dir_.path() / "missing"));
    EXPECT_EQ(path(), "/home/someone/.local/bin:/old/bin");
}

TEST_F(PathRefresh, NothingReadableLeavesPathAlone) {
    env_.unset("HOME");
    write_env_file("LANG=C\n");
    refresh_path_from_registry(env_file_);
    EXPECT_EQ(path(), "/old/bin:/usr/bin");
    // A HOME that is not UTF-8 yields no local bin entry, just like an unset one.
    env_.set("HOME", "/h\xff");
    const std::string folder = path_to_utf8(dir_.path());  // a folder cannot be read
    refresh_path_from_registry(folder);
    EXPECT_EQ(path(), "/old/bin:/usr/bin");
    EXPECT_EQ(read_machine_path(folder), std::nullopt);
}

// /dev/zero never reaches end of file, so reading to the end would not return.
TEST_F(PathRefresh, DeviceAsEnvironmentFileDoesNotHang) {
    EXPECT_EQ(read_machine_path("/dev/zero"), "/home/someone/.local/bin");
}

// The install home is decided one way for the install, the detection and
// the PATH refresh: HOME when it names an absolute folder, else the
// account's home.
TEST_F(PathRefresh, InstallHomeIsAnAbsoluteHomeElseTheAccounts) {
    NodeInstallOptions o{Settings{}, real_sleeper(), http_getter(), [] { return std::optional<std::string>("/home/account"); }};
    const struct {
        std::optional<std::string> home;
        std::string want;
    } rows[] = {{"/home/someone", "/home/someone"}, {std::nullopt, "/home/account"}, {"", "/home/account"},
                {"relative/home", "/home/account"}, {".", "/home/account"}};
    for (const auto& row : rows) {
        if (row.home) env_.set("HOME", *row.home);
        else env_.unset("HOME");
        const auto home = node_install_home(o);
        ASSERT_TRUE(home) << row.home.value_or("(unset)");
        EXPECT_EQ(path_to_utf8(*home), row.want) << row.home.value_or("(unset)");
        EXPECT_EQ(read_machine_path("/nonexistent"),
                  row.want == "/home/someone" ? std::optional<std::string>("/home/someone/.local/bin") : std::nullopt);
    }
}

// A Node.js this program installed in ~/.local/bin is found although that
// folder is on PATH only after the next login.
TEST_F(PathRefresh, InstalledNodeComesFirstOnPath) {
    const std::string home = path_to_utf8(dir_.path() / "home");
    const std::string bin = home + "/.local/bin";
    NodeInstallOptions o{Settings{}, real_sleeper(), http_getter(), [home] { return std::optional<std::string>(home); }};
    env_.unset("HOME");  // the account's home decides
    EXPECT_EQ(put_installed_node_first(o), std::nullopt) << "no Node.js installed there";
    EXPECT_EQ(path(), "/old/bin:/usr/bin");
    std::filesystem::create_directories(path_from_utf8(bin));
    test::write_all(path_from_utf8(bin + "/node"), "");
    const struct {
        std::string path, want;
        bool changed;
    } rows[] = {{"/old/bin:/usr/bin", bin + ":/old/bin:/usr/bin", true},
                {"/usr/bin:" + bin, bin + ":/usr/bin:" + bin, true},
                {bin + ":/usr/bin", bin + ":/usr/bin", false},
                {"", bin, true}};
    for (const auto& row : rows) {
        env_.set("PATH", row.path);
        EXPECT_EQ(put_installed_node_first(o).has_value(), row.changed) << row.path;
        EXPECT_EQ(path(), row.want);
    }
}

}  // namespace
}  // namespace quill
