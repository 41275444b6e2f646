#include "common/text.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(TextTail, NeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcdef", 2, "ef"},
        {"", 4, ""},
        // "张" is 3 bytes: a cut inside it moves forward to the next boundary.
        {"a张三", 4, "三"},
        {"a张三", 6, "张三"},
        {"a张三", 5, "三"},
        {"x😀", 3, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_tail(c.text, c.n), c.want) << c.text << " / " << c.n;
}

TEST(DecodeUtf8Lenient, ReplacesEachInvalidSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(decode_utf8_lenient("plain 张三 😀"), "plain 张三 😀");
    EXPECT_EQ(decode_utf8_lenient("a\xFF" "b"), "a" + fffd + "b");
    // A truncated 3-byte sequence is one maximal invalid subpart.
    EXPECT_EQ(decode_utf8_lenient("\xE5\xBC" "x"), fffd + "x");
    // Encoded surrogates and overlong forms are invalid.
    EXPECT_EQ(decode_utf8_lenient("\xED\xA0\x80"), fffd + fffd + fffd);
    EXPECT_EQ(decode_utf8_lenient("\xC0\xAF"), fffd + fffd);
    EXPECT_EQ(decode_utf8_lenient(std::string("\0z", 2)), std::string("\0z", 2));
}

// The one encoder: each length's first and last code point, read back by
// the one reader.
TEST(AppendUtf8, EachLengthAtItsBounds) {
    struct Case {
        char32_t cp;
        std::string want;
    } cases[] = {
        {0x00, std::string("\0", 1)}, {0x7F, "\x7F"},           {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0x5F20, "张"},
        {0xFFFD, "\xEF\xBF\xBD"},    {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "😀"},               {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        std::string out = "a";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "a" + c.want) << std::hex << static_cast<std::uint32_t>(c.cp);
        const Utf8Char back = utf8_char_at(out, 1);
        EXPECT_EQ(back.kind, Utf8Char::Kind::Valid);
        EXPECT_EQ(back.cp, c.cp);
        EXPECT_EQ(back.length, c.want.size());
    }
}

TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesLoneOnes) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::u16string units;
        std::string want;
    } cases[] = {
        {u"", ""},
        {u"C:\\Users\\张三", "C:\\Users\\张三"},
        {u"😀x", "😀x"},                                   // a pair is one character
        {{u'a', char16_t(0xD83D)}, "a" + fffd},            // a high surrogate cut off at the end
        {{char16_t(0xDE00), u'b'}, fffd + "b"},            // a low surrogate with no high one
        {{char16_t(0xD83D), u'c'}, fffd + "c"},            // a high one followed by no low one
        {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, fffd + "😀"},
        {{char16_t(0xDBFF), char16_t(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
        {{char16_t(0xFFFF)}, "\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.want) << c.want;
}

// The one reader every UTF-8 scan uses: a character cut off at the end of a
// read is told apart from one that can never be completed.
TEST(Utf8CharAt, ValidInvalidOrCut) {
    using K = Utf8Char::Kind;
    struct Case {
        std::string text;
        std::size_t at;
        K kind;
        char32_t cp;
        std::size_t length;
    } cases[] = {
        {"a", 0, K::Valid, U'a', 1},
        {"x张", 1, K::Valid, U'张', 3},
        {"😀", 0, K::Valid, U'😀', 4},
        {"\xE5\xBC", 0, K::Cut, 0xFFFD, 2},           // the end of a read inside "张"
        {"\xF0\x9F\x98", 0, K::Cut, 0xFFFD, 3},
        {"\xE5\xBCx", 0, K::Invalid, 0xFFFD, 2},      // cannot be completed any more
        {"\xBC", 0, K::Invalid, 0xFFFD, 1},            // a stray continuation byte
        {"\xED\xA0\x80", 0, K::Invalid, 0xFFFD, 1},  // a surrogate
        {"\xC0\xAF", 0, K::Invalid, 0xFFFD, 1},       // overlong
        {"\xF4\x90\x80\x80", 0, K::Invalid, 0xFFFD, 1},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        const Utf8Char ch = utf8_char_at(c.text, c.at);
        EXPECT_EQ(ch.kind, c.kind) << c.text;
        EXPECT_EQ(ch.cp, c.cp) << c.text;
        EXPECT_EQ(ch.length, c.length) << c.text;
    }
}

TEST(IncompleteUtf8Tail, HoldsBackOnlyACharacterThatCanStillBeCompleted) {
    const struct {
        std::string text;
        std::size_t tail;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"x张", 0},
        {"x\xE5", 1},
        {"x\xE5\xBC", 2},          // "张" cut after its second byte
        {"\xF0\x9F\x98", 3},       // "😀" cut after its third byte
        {"\xBC\xBC\xBC", 0},       // continuation bytes with no beginning
        {"\xE5\xBCx", 0},
        {"a\xED\xA0", 0},           // the beginning of a surrogate never becomes one
        {"\xC0", 0},                 // nor does an overlong form's
    };
    for (const auto& c : cases) EXPECT_EQ(incomplete_utf8_tail(c.text), c.tail) << testing::PrintToString(c.text);
}

TEST(HexLower, WithOrWithoutSeparator) {
    EXPECT_EQ(hex_lower(std::string("\x00\x1b[\xff", 4)), "001b5bff");
    EXPECT_EQ(hex_lower(std::string("\x00\x1b[\xff", 4), " "), "00 1b 5b ff");
    EXPECT_EQ(hex_lower("", " "), "");
}

TEST(SplitLines, CrLfAndFinalNewline) {
    EXPECT_EQ(split_lines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(split_lines("a\rb\n\n"), (std::vector<std::string>{"a\rb", ""}));
    EXPECT_TRUE(split_lines("").empty());
}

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

TEST(QuoteText, EscapesLikeTheLogs) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"", "\"\""},
        {"v22.14.0", "\"v22.14.0\""},
        {"C:\\Users\\张三\\a \"b\".js", "\"C:\\\\Users\\\\张三\\\\a \\\"b\\\".js\""},
        {"a\nb\r\tc\x1b", "\"a\\nb\\r\\tc\\u{1b}\""},
        {std::string("n\0l", 3), "\"n\\0l\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        // Bytes from 0x80 up are kept, whether they form a character or not.
        {"\xff\xc3", "\"\xff\xc3\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.text), c.want) << c.text;
}

TEST(OptionalText, SomeOrNone) {
    EXPECT_EQ(optional_text(std::nullopt), "None");
    EXPECT_EQ(optional_text(std::string("")), "Some(\"\")");
    EXPECT_EQ(optional_text(std::string("a\"b\\c\nd\x1b")), "Some(\"a\\\"b\\\\c\\nd\\u{1b}\")");
    EXPECT_EQ(optional_code_text(std::nullopt), "None");
    EXPECT_EQ(optional_code_text(0), "Some(0)");
    EXPECT_EQ(optional_code_text(-1), "Some(-1)");
}

TEST(TokenExcerpt, FirstEightCharactersByCharacter) {
    EXPECT_EQ(token_excerpt("abcdef0123456789"), "abcdef01...");
    EXPECT_EQ(token_excerpt("令牌令牌令牌令牌令牌"), "令牌令牌令牌令牌...");
}

}  // namespace
}  // namespace quill
