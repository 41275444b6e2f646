// Package locating through Wine's real cmd.exe, with a substitute npm.cmd on
// PATH that prints a prefix read from a UTF-8 file (as npm prints UTF-8).
#include <windows.h>

#include <gtest/gtest.h>

#include "installer/status.hpp"
#include "outside/node_locations.hpp"
#include "node_manager/node_check.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

class StatusWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = root_.path() / "bin";
        prefix_ = root_.path() / path_from_utf8("张三 & co\\npm global");
        appdata_ = root_.path() / "appdata";
        home_ = root_.path() / path_from_utf8("profile 张三");
        for (const auto& p : {bin_, prefix_, appdata_, home_}) fs::create_directories(p);
        env_.set("PATH", path_to_utf8(bin_) + ";C:\\windows\\system32;C:\\windows");
        env_.set("APPDATA", path_to_utf8(appdata_));
        env_.set("USERPROFILE", path_to_utf8(home_));
    }
    void write_npm(const std::string& printed, int code = 0) {
        test::write_all(bin_ / "prefix.txt", printed);
        test::write_all(bin_ / "npm.cmd", "@echo off\r\nif not \"%1 %2\"==\"prefix -g\" exit /b 9\r\n"
                                          "type \"%~dp0prefix.txt\"\r\nexit /b " + std::to_string(code) + "\r\n");
    }
    std::string in_prefix() const { return path_to_utf8(prefix_) + "\\kestrune-cn.cmd"; }
    std::string fallback() const { return path_to_utf8(appdata_) + "\\npm\\kestrune-cn.cmd"; }

    test::TempDir root_;
    fs::path bin_, prefix_, appdata_, home_;
    test::EnvGuard env_;
};

TEST_F(StatusWin32, CommandFileInNpmsPrefixThroughCmd) {
    write_npm(path_to_utf8(prefix_) + "\r\n");
    EXPECT_EQ(find_command_file(system_outside()), fallback()) << "prefix without the command file";
    test::write_all(path_from_utf8(in_prefix()), "@echo off\r\n");
    fs::create_directories(appdata_ / "npm");
    test::write_all(path_from_utf8(fallback()), "@echo off\r\n");  // present too, and not chosen
    EXPECT_EQ(find_command_file(system_outside()), in_prefix());
    EXPECT_EQ(detect_install_state(system_outside()), InstallState::InstalledOnly);
    fs::create_directories(home_ / ".kestrune");
    test::write_all(home_ / ".kestrune" / "kestrune.json", "{}");
    EXPECT_EQ(detect_install_state(system_outside()), InstallState::InstalledConfigured);
    env_.unset("USERPROFILE");
    EXPECT_EQ(detect_install_state(system_outside()), InstallState::InstalledOnly);
}

TEST_F(StatusWin32, FallbackUnderAppdataWhenNpmFailsOrIsMissing) {
    test::write_all(path_from_utf8(in_prefix()), "@echo off\r\n");
    EXPECT_EQ(find_command_file(system_outside()), fallback()) << "no npm: cmd itself exits non-zero";
    write_npm(path_to_utf8(prefix_), 1);
    EXPECT_EQ(find_command_file(system_outside()), fallback()) << "npm exits 1";
    write_npm("npm warn config\r\nnpm\r\n");
    EXPECT_EQ(find_command_file(system_outside()), fallback()) << "no absolute folder";
    env_.unset("APPDATA");
    EXPECT_EQ(find_command_file(system_outside()), "C:\\Users\\Default\\AppData\\Roaming\\npm\\kestrune-cn.cmd");
    // What Wine's cmd adds: the `::` comment of npm's shim before the folder.
    write_npm(":: Created by npm, please don't edit manually.\r\n" + path_to_utf8(prefix_) + "\r\n");
    EXPECT_EQ(find_command_file(system_outside()), in_prefix()) << "a line before the folder";
}

TEST_F(StatusWin32, ScriptEntryNextToTheCommandFile) {
    const std::string base = path_to_utf8(prefix_) + "\\node_modules\\kestrune-cn\\bin\\kestrune-cn";
    fs::create_directories(path_from_utf8(base).parent_path());
    test::write_all(path_from_utf8(base + ".js"), "");
    EXPECT_EQ(find_js_entry(system_outside(), in_prefix()), base + ".js");
    // Letter case of the file name matters: the whole path is then the prefix.
    EXPECT_EQ(find_js_entry(system_outside(), path_to_utf8(prefix_) + "\\KESTRUNE-CN.CMD"), std::nullopt);
}

// Wine's where.exe is a stub that prints nothing, so a substitute where.cmd
// ahead of it on PATH answers as Windows' own does: full paths, one a line.
TEST_F(StatusWin32, NodeLookupsThroughWhere) {
    test::write_all(bin_ / "node.exe", "");
    test::write_all(bin_ / "where.cmd", "@echo off\r\nif \"%1\"==\"node\" echo %~dp0node.exe\r\n"
                                        "if \"%1\"==\"node.exe\" echo %~dp0%WHERE_FIRST%\r\n"
                                        "echo %~dp0node.exe\r\n");
    env_.set("WHERE_FIRST", "node.exe");
    EXPECT_EQ(node_for_wizard(system_outside()), path_to_utf8(bin_ / "node.exe"));
    EXPECT_EQ(node_for_gateway(system_outside()), path_to_utf8(bin_ / "node.exe"));
    // Only the first line counts for the gateway, and it must exist.
    env_.set("WHERE_FIRST", "missing.exe");
    const auto none = node_for_gateway(system_outside());
    if (!fs::exists("C:\\Program Files\\nodejs\\node.exe") && !fs::exists("C:\\Program Files (x86)\\nodejs\\node.exe")) {
        EXPECT_EQ(none, std::nullopt);
    }
    fs::remove(bin_ / "where.cmd");
    EXPECT_EQ(node_for_wizard(system_outside()), "node") << "nothing printed";
}

}  // namespace
}  // namespace quill
