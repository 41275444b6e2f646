/*
 * Walks the screen text backwards, collecting redacted lines until the byte limit is reached, then
 * reverses them for the end of an error message.
 */
#include "onboard/last_lines.hpp"

#include <vector>

#include "common/text.hpp"
#include "report/progress.hpp"

namespace quill {

namespace {

bool is_blank(std::string_view line) {
    std::string rest = trim_unicode(line);
    for (std::size_t at; (at = rest.find("│")) != std::string::npos;) rest.erase(at, std::string_view("│").size());
    return trim_unicode(rest).empty();
}

}  // namespace

std::string last_screen_lines(std::string_view screen, std::size_t limit) {
    std::vector<std::string> kept;  // newest first
    std::size_t used = 0;
    std::size_t end = screen.size();
    while (end > 0) {
        const std::size_t cut = screen.find_last_of("\r\n", end - 1);
        const std::size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
        const std::string_view raw = screen.substr(begin, end - begin);
        // Stops at the break itself, so the next search starts before it; CR LF gives an empty
        // line between the two, skipped as blank.
        end = cut == std::string_view::npos ? 0 : cut;
        if (is_blank(raw)) continue;
        // Redacted before it is measured and cut, since a tail cut first could leave part of a
        // secret that no longer matches.
        std::string line = redact_secrets(trim_unicode(raw));
        // The extra byte is the joining LF: lines of 5 and 4 bytes use 10.
        const std::size_t cost = line.size() + (kept.empty() ? 0 : 1);
        if (used + cost > limit) {
            if (kept.empty()) kept.push_back(text_tail(line, limit));
            break;
        }
        used += cost;
        kept.push_back(std::move(line));
    }
    std::string out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!out.empty()) out += '\n';
        out += *it;
    }
    return out;
}

std::string with_last_screen_lines(std::string message, std::string_view screen) {
    const std::string lines = last_screen_lines(screen);
    if (!lines.empty()) message += "\n向导最后输出：\n" + lines;
    return message;
}

}  // namespace quill
