/*
 * Picks the end of the screen text by walking backwards from its last byte, so the newest lines
 * claim the space first. The collected lines are then reversed, and the joined form only adds the
 * separators already paid for.
 */
#include "onboard/last_lines.hpp"

#include <vector>

#include "common/text.hpp"
#include "report/progress.hpp"

namespace quill {

namespace {

bool is_blank(std::string_view line) {
    std::string rest = trim_unicode(line);
    // Bars go wherever they stand, so "│  │" is blank but "│ x" is not.
    for (std::size_t at; (at = rest.find("│")) != std::string::npos;) rest.erase(at, std::string_view("│").size());
    return trim_unicode(rest).empty();
}

}  // namespace

bool is_stack_frame(std::string_view trimmed) {
    return starts_with(trimmed, "at ") || trimmed.find("node:internal") != std::string_view::npos ||
           (trimmed.find("(/") != std::string_view::npos && trimmed.find(".js:") != std::string_view::npos);
}

std::vector<std::string> screen_lines(std::string_view screen, std::size_t max_lines, std::size_t limit,
                                      bool drop_stack_frames) {
    std::vector<std::string> kept;  // newest first
    std::size_t used = 0;
    std::size_t end = screen.size();
    while (end > 0 && kept.size() < max_lines) {
        const std::size_t cut = screen.find_last_of("\r\n", end - 1);
        const std::size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
        const std::string_view raw = screen.substr(begin, end - begin);
        // Excludes the break itself; CRLF therefore yields an empty piece, which is skipped as
        // blank.
        end = cut == std::string_view::npos ? 0 : cut;
        if (is_blank(raw)) continue;
        // Redacting precedes measuring and cutting, so a tail cannot start inside a secret not yet
        // recognised.
        std::string line = redact_secrets(trim_unicode(raw));
        if (drop_stack_frames && is_stack_frame(line)) continue;
        // With limit 10, lines of 4 and 5 bytes cost 4 + 6 and just fit.
        const std::size_t cost = line.size() + (kept.empty() ? 0 : 1);
        if (used + cost > limit) {
            if (kept.empty()) kept.push_back(text_tail(line, limit));
            // Stopping here keeps the result free of gaps.
            break;
        }
        used += cost;
        kept.push_back(std::move(line));
    }
    return {kept.rbegin(), kept.rend()};
}

std::string last_screen_lines(std::string_view screen, std::size_t limit, std::size_t max_lines,
                              bool drop_stack_frames) {
    std::string out;
    for (const std::string& line : screen_lines(screen, max_lines, limit, drop_stack_frames)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace quill
