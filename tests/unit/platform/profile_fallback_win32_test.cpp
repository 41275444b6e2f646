// The Windows rules for the account's folders: the primary start's folder
// when USERPROFILE is unset or empty, and the account's own profile as the
// system names it.
#include <map>

#include <gtest/gtest.h>

#include "platform/profile_fallback.hpp"

namespace quill {
namespace {

TEST(ProfileFallbackWin32, HomePathThenSystemDriveThenC) {
    struct Row {
        std::map<std::string, std::string> env;
        std::string want;
    } rows[] = {
        {{{"HOMEPATH", "\\Users\\张三"}, {"SystemDrive", "D:"}}, "\\Users\\张三"},
        {{{"HOMEPATH", ""}, {"SystemDrive", "D:"}}, "D:\\Users\\Default"},
        {{{"SystemDrive", ""}}, "\\Users\\Default"},
        {{}, "C:\\Users\\Default"},
    };
    for (const auto& row : rows) {
        const EnvReader env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = row.env.find(std::string(name));
            if (it == row.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(profile_fallback_folder(env), row.want);
    }
}

TEST(AccountProfileFolder, TheSystemNamesOne) {
    const auto folder = account_profile_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->empty());
}

}  // namespace
}  // namespace quill
