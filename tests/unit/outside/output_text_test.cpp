/*
 * Checks how the first line is taken from a program's output.
 */
#include "outside/output_text.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

// A lone line break still counts as a line, an empty one.
TEST(FirstLineTrimmed, NoLineOnlyForEmptyText) {
    EXPECT_EQ(first_line_trimmed(""), std::nullopt);
    EXPECT_EQ(first_line_trimmed("\n"), "");
    EXPECT_EQ(first_line_trimmed(" C:\\a b\\node.exe\r\nC:\\x\\node.exe\r\n"), "C:\\a b\\node.exe");
    EXPECT_EQ(first_line_trimmed("only"), "only");
}

}  // namespace
}  // namespace quill
