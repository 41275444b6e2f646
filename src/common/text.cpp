/*
 * Text helpers built around UTF-8 held in plain byte strings. One strict decoder classifies the
 * sequence at an offset as valid, invalid or cut off by the end; the prefix scan, the lenient
 * decoding and the check for an unfinished tail all rest on it. The excerpt functions only look
 * for continuation bytes, so they keep characters whole in valid text but do not validate it. The
 * rest quotes, trims, splits and compares text for display and parsing.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quill {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }
bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// The caller must pass a valid code point, as neither surrogates nor values above U+10FFFF are
// refused. U+4E2D takes the three-byte branch and gives E4 B8 AD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            // A surrogate without its partner becomes U+FFFD, and only that unit is consumed, so
            // the next one is still decoded by itself.
            append_utf8(out, is_high_surrogate(u) || is_low_surrogate(u) ? kReplacement : u);
        }
    }
    return out;
}

// Tells how many final bytes belong to a character whose remainder has not arrived. Three steps
// back suffice because a sequence has at most four bytes. For "a" E4 B8 the first step meets a
// continuation byte, the second finds E4 cut short, and the result is 2.
std::size_t incomplete_utf8_tail(std::string_view s) noexcept {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const std::size_t pos = s.size() - back;
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c >= 0x80 && c <= 0xBF) continue;  // continuation: look further back
        return utf8_char_at(s, pos).kind == Utf8Char::Kind::Cut ? back : 0;
    }
    return 0;
}

// `i` must be inside `s`. On failure the length counts the bytes accepted so far, at least one, so
// a caller can skip them and resume: E4 B8 41 is Invalid with length 2, and 41 is then read
// afresh. Cut means the bytes ended while still well formed.
Utf8Char utf8_char_at(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {Utf8Char::Kind::Valid, c, 1};
    std::size_t len;
    // Narrowing this range refuses overlong forms after E0 and F0, and values above U+10FFFF after
    // F4.
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {Utf8Char::Kind::Invalid, 0xFFFD, 1};
    }
    // Keeps the lead byte's payload bits: for three bytes the mask is 0xFF >> 4 = 0x0F, so E4
    // contributes 4.
    char32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {Utf8Char::Kind::Cut, 0xFFFD, k};
        const auto ck = static_cast<unsigned char>(s[i + k]);
        if (ck < (k == 1 ? lo : 0x80) || ck > (k == 1 ? hi : 0xBF)) return {Utf8Char::Kind::Invalid, 0xFFFD, k};
        cp = (cp << 6) | (ck & 0x3F);
    }
    return {Utf8Char::Kind::Valid, cp, len};
}

// Returns an offset from the start of `bytes`, not from `from`, which must lie on a character
// boundary. The scan stops at the first invalid or cut sequence.
std::size_t valid_utf8_prefix(std::string_view bytes, std::size_t from) noexcept {
    // ASCII is passed over eight bytes at a time: npm's and the wizard's
    // output is mostly that.
    const std::size_t n = bytes.size();
    std::size_t i = from;
    while (i < n) {
        while (i + 8 <= n) {
            // memcpy permits any alignment, and the mask tests the top bit of all eight bytes at
            // once, so byte order does not matter.
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char ch = utf8_char_at(bytes, i);
        if (ch.kind != Utf8Char::Kind::Valid) break;
        i += ch.length;
    }
    return i;
}

bool is_valid_utf8(std::string_view bytes) noexcept { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string decode_utf8_lenient(std::string_view bytes) {
    // Valid runs are copied whole.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t valid_end = valid_utf8_prefix(bytes, i);
        out.append(bytes.substr(i, valid_end - i));
        if (valid_end == bytes.size()) break;
        append_utf8(out, kReplacement);
        // The length is at least 1, so the loop advances. A sequence cut off at the end also
        // becomes a single U+FFFD.
        i = valid_end + utf8_char_at(bytes, valid_end).length;
    }
    return out;
}

// Returns at most `n` bytes. The cut moves forward past continuation bytes, so a three-byte
// character with `n` = 2 yields an empty string rather than half a character.
std::string text_tail(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    std::size_t cut = text.size() - n;
    while (cut < text.size() && is_cont(static_cast<unsigned char>(text[cut]))) ++cut;
    return std::string(text.substr(cut));
}

// Counts characters, not bytes: two three-byte characters followed by "a" with `n` = 2 give six
// bytes.
std::string utf8_prefix_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        ++i;
        while (i < text.size() && is_cont(static_cast<unsigned char>(text[i]))) ++i;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

std::string trim(std::string_view text) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(ws);
    return std::string(text.substr(b, e - b + 1));
}

std::string hex_lower(std::string_view bytes, std::string_view separator) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k) out += separator;
        const auto c = static_cast<unsigned char>(bytes[k]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string quote_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // Other control characters would garble the log line.
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string optional_text(const std::optional<std::string>& text) {
    return text ? "Some(" + quote_text(*text) + ")" : std::string("None");
}

std::string optional_code_text(const std::optional<int>& code) {
    return code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
}

// Returns the byte length of the white space at `i`, or 0 if there is none. Reads past the end
// yield 0, which matches nothing, so `i` may equal the size and a truncated sequence is not taken
// for a space.
std::size_t unicode_space_at(std::string_view t, std::size_t i) {
    const auto b = [&](std::size_t k) { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
    const unsigned c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && (b(i + 1) == 0x85 || b(i + 1) == 0xa0)) return 2;
    if (c == 0xe1 && b(i + 1) == 0x9a && b(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && b(i + 1) == 0x80) {
        const unsigned d = b(i + 2);
        if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;  // U+2000–200A, 2028, 2029, 202F
    }
    if (c == 0xe2 && b(i + 1) == 0x81 && b(i + 2) == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (const std::size_t n = unicode_space_at(text, begin)) begin += n;
    std::size_t end = text.size();
    for (bool more = true; more && end > begin;) {
        more = false;
        const std::string_view head = text.substr(0, end);
        // UTF-8 spaces are recognised from their first byte, so each possible start is tried. The
        // match must span exactly to `end`; for "a", U+3000 and a blank, length 1 removes the
        // blank, then length 3 removes U+3000.
        for (std::size_t len = 1; len <= 3 && len <= end - begin; ++len) {
            if (unicode_space_at(head, end - len) == len) {
                end -= len;
                more = true;
                break;
            }
        }
    }
    return std::string(text.substr(begin, end - begin));
}

// A final line feed adds no empty line, but empty lines between others are kept: "a\r\n\nb\n"
// gives "a", "" and "b". A last line without a line feed keeps its carriage return.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        lines.emplace_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Changes A to Z only, whatever the locale, so multi-byte characters stay intact.
std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); });
    return out;
}

std::string token_excerpt(std::string_view token) { return utf8_prefix_chars(token, 8) + "..."; }

}  // namespace quill
