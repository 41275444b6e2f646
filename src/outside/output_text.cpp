#include "outside/output_text.hpp"

#include <array>
#include <cstdint>

namespace quill {

namespace {

bool is_unicode_space(char32_t c) {
    static constexpr std::array<char32_t, 8> others{0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (char32_t o : others)
        if (o == c) return true;
    return false;
}

// Length in bytes of the well-formed sequence that starts at s[i], 0 if none.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms are not characters (C0 A0 must not pass for a space).
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    return len;
}

// Byte length of the white-space character ending at s[end-1], 0 if none.
std::size_t space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        char32_t cp = 0;
        if (sequence_length(s, end - len, cp) == len && is_unicode_space(cp)) return len;
    }
    return 0;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t len = sequence_length(text, begin, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t len = space_before(text.substr(begin), end - begin);
        if (len == 0) break;
        end -= len;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> first_line_trimmed(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return trim_unicode(text.substr(0, text.find('\n')));
}

}  // namespace quill
