// Variables holding bytes that are not UTF-8 can only be made on POSIX.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "installer/status.hpp"
#include "platform/paths.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

TEST(StatusWithNonUnicodeVariables, ProfileAndFallbackFolderReadAsUnset) {
    test::TempDir prefix, home;
    test::FakeOutside fake;
    fake.fake_layout.home_variable = "QUILL_STATUS_POSIX_HOME";
    fake.fake_layout.fallback_folder_variable = "QUILL_STATUS_POSIX_APPDATA";
    fake.fake_layout.fallback_folder_default = "/fixed";
    ::setenv("QUILL_STATUS_POSIX_HOME", (path_to_utf8(home.path()) + "\xff").c_str(), 1);
    ::setenv("QUILL_STATUS_POSIX_APPDATA", "/data\xfe", 1);

    fake.fail_to_start("npm prefix -g");
    EXPECT_EQ(find_command_file(fake), "/fixed" + std::string(fake.fake_layout.fallback_command_in_folder));

    const std::string command_file = path_to_utf8(prefix.path()) + std::string(fake.fake_layout.command_in_prefix);
    std::filesystem::create_directories(path_from_utf8(command_file));
    // The configuration exists under the raw bytes too: still not read.
    std::filesystem::create_directories(home.path().string() + "\xff/.kestrune/kestrune.json");
    test::FakeOutside installed;
    installed.fake_layout = fake.fake_layout;
    installed.answer("npm prefix -g", 0, path_to_utf8(prefix.path()));
    EXPECT_EQ(detect_install_state(installed), InstallState::InstalledOnly);
    std::filesystem::remove_all(home.path().string() + "\xff");
}

}  // namespace
}  // namespace quill
