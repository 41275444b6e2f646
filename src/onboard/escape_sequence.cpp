#include "onboard/escape_sequence.hpp"

#include "common/text.hpp"

namespace quill {

// Named: the unity build puts this file beside the screen readers, whose
// helpers of the same names differ.
namespace escape_bytes {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr std::size_t npos = std::string_view::npos;

// End of the character at s[pos], or npos when the text cuts it off; an
// invalid byte counts as one character of its own.
std::size_t char_end(std::string_view s, std::size_t pos) noexcept {
    const Utf8Char ch = utf8_char_at(s, pos);
    if (ch.kind == Utf8Char::Kind::Cut) return npos;
    return pos + (ch.kind == Utf8Char::Kind::Invalid ? 1 : ch.length);
}

}  // namespace escape_bytes

std::size_t escape_sequence_end(std::string_view s, std::size_t i, EscapeRule rule) noexcept {
    using namespace escape_bytes;
    const std::size_t n = s.size();
    if (i + 1 >= n) return npos;
    const char kind = s[i + 1];
    if (kind == '[') {
        // Up to and including the final byte 0x40–0x7E. Bytes of other
        // characters are all >= 0x80, so a byte test works.
        for (std::size_t j = i + 2; j < n; ++j) {
            const auto c = static_cast<unsigned char>(s[j]);
            if (c >= 0x40 && c <= 0x7E) return j + 1;
        }
        return npos;
    }
    const bool console = rule == EscapeRule::Console;
    if (kind == ']' || (console && (kind == 'P' || kind == '_' || kind == '^'))) {
        for (std::size_t j = i + 2; j < n; ++j) {
            if (s[j] == kBel) return j + 1;
            if (s[j] == kEsc) return j + 1 < n ? char_end(s, j + 1) : npos;
        }
        return npos;
    }
    if (console && (kind == '(' || kind == ')' || kind == '*' || kind == '+' || kind == '#' || kind == '%'))
        return i + 2 < n ? char_end(s, i + 2) : npos;
    return char_end(s, i + 1);
}

}  // namespace quill
