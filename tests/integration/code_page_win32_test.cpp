// A Chinese Windows (code page 936): cmd, where and other console programs
// write in the console's code page, Node.js and npm in UTF-8. Run with
// LANG=zh_CN.UTF-8 (the CTest entry win32.chinese_windows), which makes Wine
// a Chinese Windows; elsewhere these tests are skipped.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/settings.hpp"
#include "common/text.hpp"
#include "installer/npm_install.hpp"
#include "installer/status.hpp"
#include "platform/env.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"
#include "platform/utf16_win32.hpp"
#include "support/env_guard.hpp"
#include "support/helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

class ChineseWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (GetOEMCP() != 936) GTEST_SKIP() << "not a Chinese Windows (OEM code page " << GetOEMCP() << ")";
        bin_ = root_.path() / "bin";
        prefix_ = root_.path() / path_from_utf8("张三的 npm");
        profile_ = root_.path() / path_from_utf8("Users\\张三");
        for (const auto& p : {bin_, prefix_, profile_}) fs::create_directories(p);
        env_.set("PATH", path_to_utf8(bin_) + ";C:\\windows\\system32;C:\\windows");
        env_.set("APPDATA", path_to_utf8(root_.path() / "appdata"));
        env_.set("USERPROFILE", path_to_utf8(profile_));
        env_.set("QUILL_PREFIX", path_to_utf8(prefix_));
    }

    test::TempDir root_;
    fs::path bin_, prefix_, profile_;
    test::EnvGuard env_;
};

TEST_F(ChineseWindows, OutputDecodedFromTheConsoleCodePageUnlessUtf8) {
    struct Case {
        const char* name;
        std::string raw, text;
    } cases[] = {
        {"code page 936", "C:\\Users\\\xd5\xc5\xc8\xfd\r\n", "C:\\Users\\张三\r\n"},
        {"UTF-8 stays", "C:\\Users\\张三\r\n", "C:\\Users\\张三\r\n"},
        {"mixed, line by line", "npm 错误\n\xd5\xd2\xb2\xbb\xb5\xbd\r\n", "npm 错误\n找不到\r\n"},
        {"ASCII", "v22.14.0\n", "v22.14.0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(process_detail::decode_output(c.raw), c.text) << c.name;
}

// cmd writes what it echoes in code page 936; the path comes back whole.
TEST_F(ChineseWindows, CmdEchoOfAChinesePath) {
    test::write_all(bin_ / "show.cmd", "@echo %QUILL_PREFIX%\r\n");
    auto r = run_process(Command{"cmd", {"/c", path_to_utf8(bin_ / "show.cmd")}, {}, {}}, test::child_limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(trim(r->out), path_to_utf8(prefix_));
}

// npm reached through cmd prints its prefix through cmd's echo, as cmd's own
// messages are printed: the package is found under the Chinese folder, and
// the configuration under the Chinese profile folder.
TEST_F(ChineseWindows, StatusFindsThePackageUnderAChinesePath) {
    test::write_all(bin_ / "npm.cmd", "@echo off\r\nif \"%1 %2\"==\"prefix -g\" echo %QUILL_PREFIX%\r\n");
    test::write_all(prefix_ / "kestrune-cn.cmd", "@echo off\r\n");
    EXPECT_EQ(find_command_file(system_outside()), path_to_utf8(prefix_) + "\\kestrune-cn.cmd");
    EXPECT_EQ(detect_install_state(system_outside()), InstallState::InstalledOnly);
    fs::create_directories(profile_ / ".kestrune");
    test::write_all(profile_ / ".kestrune" / "kestrune.json", "{}");
    EXPECT_EQ(detect_install_state(system_outside()), InstallState::InstalledConfigured);
}

// The failure tail the user reads is Chinese text, not U+FFFD.
TEST_F(ChineseWindows, NpmFailureTailInChinese) {
    env_.set("QUILL_TAIL", "npm 错误：找不到 " + path_to_utf8(prefix_));
    test::write_all(bin_ / "npm.cmd", "@echo off\r\n>&2 echo %QUILL_TAIL%\r\nexit /b 1\r\n");
    test::write_all(bin_ / "where.cmd", "@echo off\r\n");
    test::RecordingSink sink;
    auto r = npm_install_package(sink, system_outside(), "http://127.0.0.1:9", NpmInstallOptions(real_sleeper()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "npm 安装失败（退出码 Some(1)）：npm 错误：找不到 " + path_to_utf8(prefix_) + "\r\n");
    EXPECT_EQ(r.error().find("\xef\xbf\xbd"), std::string::npos);
}

// A Win32 failure that std::filesystem reports (libstdc++ gives most of its
// failures as errno, but a Win32 call's own code in the system category, as
// space() does) is said in the user's language (FormatMessageW), as valid
// UTF-8 with Chinese in it, with its kind; never in the ANSI code page.
TEST_F(ChineseWindows, OsErrorsInTheUsersLanguage) {
    std::error_code ec;
    (void)fs::space(root_.path() / "no-such-folder" / "x", ec);
    ASSERT_EQ(ec.category(), std::system_category()) << ec.value();
    const Error e = os_error("无法读取磁盘空间: ", ec);
    EXPECT_EQ(e.kind, ErrorKind::NotFound) << e.text;
    EXPECT_EQ(e.text.find("\xef\xbf\xbd"), std::string::npos) << e.text;
    EXPECT_EQ(win32::narrow(win32::widen(e.text)), e.text) << "valid UTF-8";
    const std::wstring wide = win32::widen(e.text.substr(std::string("无法读取磁盘空间: ").size()));
    EXPECT_TRUE(std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return c >= 0x4E00 && c <= 0x9FFF; }))
        << e.text;
}

}  // namespace
}  // namespace quill
