#include "outside/output_text.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"  v22.1.0 \r\n", "v22.1.0"},
        {"\xe3\x80\x80\xc2\xa0x\xe2\x80\xa8\xe2\x80\x80", "x"},  // U+3000, U+00A0, U+2028, U+2000
        {"a \xe3\x80\x80 b", "a \xe3\x80\x80 b"},                  // inner space stays
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                        // U+200B is not white space
        {"\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},                // overlong space is not a space
        {"x\xff \t", "x\xff"},                                     // invalid byte kept
        {" \n\t ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode(in), out) << '"' << in << '"';
}

TEST(FirstLineTrimmed, NoLineOnlyForEmptyText) {
    EXPECT_EQ(first_line_trimmed(""), std::nullopt);
    EXPECT_EQ(first_line_trimmed("\n"), "");
    EXPECT_EQ(first_line_trimmed(" C:\\a b\\node.exe\r\nC:\\x\\node.exe\r\n"), "C:\\a b\\node.exe");
    EXPECT_EQ(first_line_trimmed("only"), "only");
}

}  // namespace
}  // namespace quill
