#include "shell/terminal_text.hpp"

#include <utility>

#include "onboard/screen_text.hpp"

namespace quill {

namespace {

// One code point from `s` at `i`: its value and its length in bytes (an
// invalid byte is one "character" of its own).
std::pair<char32_t, std::size_t> next(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb >> 6) != 0x2) return {0xFFFD, 1};
        c = (c << 6) | (cb & 0x3F);
    }
    return {c, len};
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// "[tag] " at the start of a line: a short lower-case word (letters, digits,
// '_', '.', '-' and the arrow of "[pty←]").
std::size_t tag_length(std::string_view line) {
    if (line.empty() || line[0] != '[') return 0;
    const auto close = line.find("] ");
    if (close == std::string_view::npos || close < 2 || close > 20) return 0;
    for (std::size_t i = 1; i < close; ++i) {
        const char c = line[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!plain && static_cast<unsigned char>(c) < 0x80) return 0;
    }
    return close + 2;
}

// Control characters take no cell; the rest as the wizard's screen reader
// counts them (East Asian wide and full-width: 2, combining marks: 0).
unsigned cells_of(char32_t c) noexcept {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    return static_cast<unsigned>(cell_width(c));
}

}  // namespace

unsigned display_width(std::string_view utf8) noexcept {
    unsigned cells = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [c, len] = next(utf8, i);
        cells += cells_of(c);
        i += len;
    }
    return cells;
}

std::string cut_to_width(std::string_view utf8, unsigned cells) {
    if (display_width(utf8) <= cells) return std::string(utf8);
    if (cells < 3) return std::string(cells, '.');
    const unsigned room = cells - 3;
    std::size_t end = 0;
    unsigned used = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [c, len] = next(utf8, i);
        const unsigned w = cells_of(c);
        if (used + w > room) break;
        used += w;
        i += len;
        end = i;
    }
    return std::string(utf8.substr(0, end)) + "...";
}

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const bool warn = line.rfind("[warn] ", 0) == 0;
        line.remove_prefix(tag_length(line));
        if (warn && line.rfind("⚠", 0) != 0) out += "⚠ ";
        out += line;
        if (end == text.size()) break;
        out += '\n';
        start = end + 1;
    }
    // The window's buttons have no counterpart here: the run is started again
    // by running the command again, and a prompt is answered, not clicked.
    for (const char* retry : {"点击“重试”", "点击\"重试\"", "点击「重试」"}) replace_all(out, retry, "重新运行本命令");
    replace_all(out, "点击", "选择");
    return out;
}

}  // namespace quill
