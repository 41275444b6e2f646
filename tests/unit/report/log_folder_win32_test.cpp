// Where the logs go when the program folder is not writable: LOCALAPPDATA,
// else the account's own profile; never APPDATA (it roams) or the Default
// profile every new account is made from.
#include <gtest/gtest.h>

#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "support/fallback_log_folder_rows.hpp"

namespace quill {
namespace {

TEST(FallbackLogFolder, LocalAppDataElseTheAccountsProfile) {
    const test::FallbackLogFolderRow rows[] = {
        {"LOCALAPPDATA", {{"LOCALAPPDATA", "C:\\Users\\张三\\AppData\\Local"}, {"APPDATA", "R:\\"}}, "C:\\Users\\acct",
         {{"C:\\Users\\张三\\AppData\\Local", "Quillomar\\logs"}}},
        {"only APPDATA: the profile", {{"APPDATA", "\\\\server\\roaming"}}, "C:\\Users\\张三",
         {{"C:\\Users\\张三", "AppData\\Local\\Quillomar\\logs"}}},
        {"nothing known", {{"LOCALAPPDATA", ""}}, std::nullopt, std::nullopt},
    };
    test::expect_fallback_log_folders(rows);
}

}  // namespace
}  // namespace quill
