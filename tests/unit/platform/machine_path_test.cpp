/*
 * Checks how the PATH value is read from the text of an environment file.
 */
#include "platform/machine_path.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

// An empty assignment gives an empty string, while a missing one gives nullopt. Quotes are removed
// only as a matching pair, so an unbalanced one stays part of the value.
TEST(PathFromEnvironmentFile, TakesTheLastPathAssignmentWithoutQuotes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"LANG=C.UTF-8\n", std::nullopt},
        {"# PATH=/commented\n", std::nullopt},
        {"MYPATH=/x\nPATHS=/y\n", std::nullopt},
        {"PATH=/a:/b\n", "/a:/b"},
        {"PATH=\"/usr/local/bin:/usr/bin\"\n", "/usr/local/bin:/usr/bin"},
        {"PATH='/q'\r\n", "/q"},
        {"PATH=\"/unbalanced\n", "\"/unbalanced"},
        {"  export PATH=/e  \n", "/e"},
        {"PATH=/first\nPATH=/second\n", "/second"},
        {"PATH=\n", ""},
        {"PATH=/no/final/newline", "/no/final/newline"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(path_from_environment_file(text), expected) << text;
}

}  // namespace
}  // namespace quill
