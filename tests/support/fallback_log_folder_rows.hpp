#pragma once
// Checking where the logs go when the program folder is not writable, row by
// row: each platform's test lists its own variables and answers, the check
// is the same.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/log_file.hpp"
#include "platform/paths.hpp"

namespace quill::test {

struct FallbackLogFolderRow {
    const char* name;
    std::map<std::string, std::string> env;  // the variables set; all others unset
    std::optional<std::string> account;      // the account's own home, if the system names one
    std::optional<std::pair<std::string, std::string>> want;  // base, below; nullopt: no folder
};

template <std::size_t N>
void expect_fallback_log_folders(const FallbackLogFolderRow (&rows)[N]) {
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

}  // namespace quill::test
