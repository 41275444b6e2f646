// Where the logs go when the program folder is not writable: LOCALAPPDATA,
// else the account's own profile; never APPDATA (it roams) or the Default
// profile every new account is made from.
#include <gtest/gtest.h>

#include <map>

#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "platform/profile_fallback.hpp"

namespace quill {
namespace {

TEST(FallbackLogFolder, LocalAppDataElseTheAccountsProfile) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> account;
        std::optional<std::pair<std::string, std::string>> want;  // base, below
    } rows[] = {
        {"LOCALAPPDATA", {{"LOCALAPPDATA", "C:\\Users\\张三\\AppData\\Local"}, {"APPDATA", "R:\\"}}, "C:\\Users\\acct",
         {{"C:\\Users\\张三\\AppData\\Local", "Quillomar\\logs"}}},
        {"only APPDATA: the profile", {{"APPDATA", "\\\\server\\roaming"}}, "C:\\Users\\张三",
         {{"C:\\Users\\张三", "AppData\\Local\\Quillomar\\logs"}}},
        {"nothing known", {{"LOCALAPPDATA", ""}}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = row.env.find(std::string(name));
            if (it == row.env.end()) return std::nullopt;
            return it->second;
        };
        const auto got = fallback_log_folder(env, row.account);
        ASSERT_EQ(got.has_value(), row.want.has_value()) << row.name;
        if (!got) continue;
        EXPECT_EQ(got->base, path_from_utf8(row.want->first)) << row.name;
        EXPECT_EQ(got->below, path_from_utf8(row.want->second)) << row.name;
    }
}

TEST(AccountProfileFolder, TheSystemNamesOne) {
    const auto folder = account_profile_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->empty());
}

}  // namespace
}  // namespace quill
