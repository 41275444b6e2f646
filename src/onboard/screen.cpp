#include "onboard/screen.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace quill {

namespace {

constexpr std::string_view kActive = "◆";
constexpr std::string_view kAnswered = "◇";
constexpr std::string_view kCancelled = "■";
// The toolkit draws the active question with "▲" instead of "◆" while it
// shows a validation error ("Please select at least one option."), which is
// exactly the screen on which the hooks question is answered a second time.
constexpr std::string_view kActiveError = "▲";
constexpr std::string_view kBar = "│";
constexpr std::string_view kEnd = "└";
constexpr std::string_view kFrame = "┌";
constexpr std::string_view kRule = "─";
constexpr std::string_view kSelected = "●";
constexpr std::string_view kOption = "○";
// Multi-select options: "◻" unticked (also the cursor), "◼" ticked.
constexpr std::string_view kBox = "◻";
constexpr std::string_view kBoxTicked = "◼";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Byte position of the target in a line, or npos. A target that begins with
// an ASCII letter or digit must not continue a longer ASCII word: the
// toolkit's package-manager menu lists "pnpm", which holds "npm".
std::size_t find_target(std::string_view line, std::string_view target) {
    const bool word = !target.empty() && is_ascii_alnum(target.front());
    for (auto at = line.find(target); at != std::string_view::npos; at = line.find(target, at + 1)) {
        if (!word || at == 0 || !is_ascii_alnum(line[at - 1])) return at;
    }
    return std::string_view::npos;
}

bool has_target(std::string_view line, std::string_view target) {
    return find_target(line, target) != std::string_view::npos;
}

// What a line shows from its first column: the text after its last carriage
// return (which wrote over what came before), without leading blanks.
std::string_view visible_start(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto cr = line.rfind('\r');
    if (cr != std::string_view::npos) line.remove_prefix(cr + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

bool has_letter_or_digit(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char ch = utf8_char_at(s, i);
        if (is_letter_or_digit(ch.cp)) return true;
        i += ch.length;
    }
    return false;
}

// Two title rows of one question: the same text after the marker for the
// first two characters at least (a title rewritten while it loads).
bool same_title(std::string_view a, std::string_view b) {
    std::string_view x = visible_start(a), y = visible_start(b);
    for (std::string_view* t : {&x, &y})
        for (const std::string_view marker : {kActive, kActiveError})
            if (starts_with(*t, marker)) t->remove_prefix(marker.size());
    const std::string tx = trim(x), ty = trim(y);
    std::size_t common = 0;
    while (common < tx.size() && common < ty.size() && tx[common] == ty[common]) ++common;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < common; ++i)
        if ((static_cast<unsigned char>(tx[i]) & 0xC0) != 0x80) ++chars;
    return chars >= 2 && common >= 4;
}

}  // namespace

bool is_letter_or_digit(char32_t cp) noexcept {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    }
    // Beyond ASCII: everything is a letter or digit except the blocks (or the
    // parts of blocks) that hold only spaces, punctuation, symbols, marks,
    // controls and private use. Enough for the wizard's texts in any script
    // without carrying the Unicode tables.
    if (cp <= 0xBF) {
        constexpr std::array<char32_t, 9> keep{0xAA, 0xB2, 0xB3, 0xB5, 0xB9, 0xBA, 0xBC, 0xBD, 0xBE};
        for (char32_t k : keep)
            if (cp == k) return true;
        return false;
    }
    static constexpr std::pair<char32_t, char32_t> kNot[] = {
        {0xD7, 0xD7},         {0xF7, 0xF7},         {0x300, 0x36F},       {0x2000, 0x206F},
        {0x20A0, 0x20FF},     {0x2190, 0x245F},     {0x2500, 0x2775},     {0x2794, 0x2BFF},
        {0x2E00, 0x2E7F},     {0x3000, 0x3004},     {0x3008, 0x3020},     {0x3030, 0x3030},
        {0x303D, 0x303F},     {0xD800, 0xF8FF},     {0xFE00, 0xFE0F},     {0xFE10, 0xFE1F},
        {0xFE30, 0xFE6F},     {0xFF00, 0xFF0F},     {0xFF1A, 0xFF20},     {0xFF3B, 0xFF40},
        {0xFF5B, 0xFF65},     {0xFFF0, 0xFFFF},     {0x1F000, 0x1FAFF},   {0xE0000, 0x10FFFF},
    };
    for (const auto& [lo, hi] : kNot)
        if (cp >= lo && cp <= hi) return false;
    return true;
}

void append_to_screen_buffer(std::string& buffer, std::string_view clean) {
    // The row the new text continues is settled again with it: a carriage
    // return or backspace in it writes over what that row showed before.
    const auto row = buffer.rfind('\n');
    const std::size_t from = row == std::string::npos ? 0 : row + 1;
    buffer.append(clean);
    const std::string_view tail = std::string_view(buffer).substr(from);
    std::string settled;
    bool changed = false;
    const bool may_rewrite = tail.find_first_of("\r\b") != std::string_view::npos;
    for (std::size_t at = 0; may_rewrite && at < tail.size();) {
        const auto lf = tail.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? tail.size() : lf;
        std::string_view line = tail.substr(at, end - at);
        // Only a carriage return inside the row (not the one before its line
        // feed) or a backspace rewrites it.
        std::string_view body = line;
        if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
        if (body.find_first_of("\r\b") != std::string_view::npos) {
            settled += apply_overwrites(line);
            changed = true;
        } else {
            settled += line;
        }
        if (lf != std::string_view::npos) settled.push_back('\n');
        at = end + 1;
    }
    if (changed) buffer.replace(from, std::string::npos, settled);
    if (buffer.size() > kScreenBufferLimit) buffer = text_tail(buffer, kScreenBufferKeep);
}

std::string current_prompt_block(std::string_view screen_buffer) {
    const std::vector<std::string> lines = split_lines(screen_buffer);
    // The closing "└" at or after line `from`, or the lines' count.
    const auto closing = [&](std::size_t from) {
        for (std::size_t k = from; k < lines.size(); ++k)
            if (contains(lines[k], kEnd)) return k;
        return lines.size();
    };
    std::size_t start = lines.size();
    for (std::size_t k = lines.size(); k-- > 0;) {
        const std::string_view head = visible_start(lines[k]);
        if (starts_with(head, kAnswered) || starts_with(head, kCancelled)) {
            if (start == lines.size()) return {};
            break;
        }
        const bool active = starts_with(head, kActive);
        const bool flagged = starts_with(head, kActiveError);
        if (!active && !flagged) continue;
        if (start == lines.size()) {
            start = k;
            // A question in its error state ends with its own "└"; a "▲"
            // line with none after it is the toolkit's warning, printed
            // below a question that still waits: that question is the one
            // asked, when it is complete.
            if (active || closing(k) < lines.size()) break;
            continue;
        }
        if (closing(k) < start) start = k;
        break;
    }
    if (start == lines.size()) return {};
    std::size_t end = closing(start);
    const auto starts_question = [&](std::size_t k) {
        const std::string_view head = visible_start(lines[k]);
        return starts_with(head, kActive) || starts_with(head, kActiveError) || starts_with(head, kAnswered) ||
               starts_with(head, kCancelled);
    };
    std::size_t title = start;
    if (end == lines.size()) {
        // A title row rewritten in place (up, erase the row, the row, down)
        // comes after the whole question it retitles: the question is that
        // title with the body drawn under the old one.
        bool rest_blank = true;
        for (std::size_t k = start + 1; k < lines.size(); ++k) rest_blank = rest_blank && trim(lines[k]).empty();
        // Going back over earlier rewrites of the same title row (a burst
        // of them) to the question as it was drawn whole.
        std::size_t prev = start;
        bool found = false;
        while (rest_blank && prev-- > 0) {
            if (!starts_question(prev)) continue;
            if (!starts_with(visible_start(lines[prev]), kActive) || !same_title(lines[prev], lines[start])) break;
            if (closing(prev) < start) {
                found = true;
                break;
            }
        }
        if (found) {
            title = start;
            start = prev;
            end = closing(prev);
        }
    }
    std::vector<std::string_view> body;
    if (end == lines.size()) end = lines.size() - 1;
    for (std::size_t k = start + 1; k <= end; ++k) body.push_back(lines[k]);
    // The toolkit redraws a question from its first changed row down (a
    // highlight moved, a list scrolled): the rows drawn after the question's
    // end, up to the next end, are its body now. Rows of something else (a
    // status row, a note) are not the toolkit's bar rows and stay out.
    for (std::size_t from = end + 1; from < lines.size() && title == start;) {
        const std::size_t next = closing(from);
        if (next == lines.size()) break;
        bool other = false;
        std::vector<std::string_view> redrawn;
        for (std::size_t k = from; k < next && !other; ++k) {
            other = starts_question(k);
            if (starts_with(visible_start(lines[k]), kBar)) redrawn.push_back(lines[k]);
        }
        if (other || redrawn.empty()) break;
        redrawn.push_back(lines[next]);
        body = std::move(redrawn);
        from = next + 1;
    }
    std::string block = lines[title];
    for (const std::string_view line : body) {
        block.push_back('\n');
        block += line;
    }
    return block;
}

std::string question_head(std::string_view block) {
    const std::string_view first = block.substr(0, std::min(block.find('\n'), block.size()));
    std::string_view head = visible_start(first);
    for (const std::string_view marker : {kActive, kActiveError})
        if (starts_with(head, marker)) head.remove_prefix(marker.size());
    return trim(head);
}

bool question_rejected(std::string_view block) {
    const std::string_view first = block.substr(0, std::min(block.find('\n'), block.size()));
    return starts_with(visible_start(first), kActiveError);
}

bool shows_answer(std::string_view text) {
    for (const std::string& line : split_lines(text)) {
        const std::string_view head = visible_start(line);
        if (starts_with(head, kAnswered) || starts_with(head, kCancelled)) return true;
    }
    return false;
}

bool question_complete(std::string_view block) { return contains(block, kEnd); }

std::size_t find_provider_position(std::string_view block, std::string_view target, WarnSink warn,
                                   void* context) {
    if (contains(block, kSelected)) return find_position_from_selected(block, target);
    std::size_t count = 0;
    bool in_list = false;
    for (const std::string& raw : split_lines(block)) {
        const std::string line = trim(raw);
        if (line.empty()) continue;
        if (starts_with(line, kEnd) || starts_with(line, kFrame) || starts_with(line, kRule)) continue;
        if (has_target(line, target)) return count;
        if (contains(line, kOption) || contains(line, kSelected) || contains(line, kBox) ||
            contains(line, kBoxTicked)) {
            in_list = true;
            ++count;
            continue;
        }
        if (in_list) continue;
        if (starts_with(line, kBar) || starts_with(line, kActive) || starts_with(line, kAnswered) ||
            starts_with(line, kActiveError))
            continue;
        if (has_letter_or_digit(line)) {
            in_list = true;
            ++count;
        }
    }
    const std::string line =
        "[warn] find_provider_position: '" + std::string(target) + "' 未在列表中找到，回退默认值 2";
    if (warn) warn(line, context);
    return 2;
}

std::size_t find_position_from_selected(std::string_view block, std::string_view target) {
    const std::vector<std::string> lines = split_lines(block);
    std::size_t count = 0;
    bool after_selected = false;
    for (const std::string& line : lines) {
        if (after_selected) {
            ++count;
            if (has_target(line, target)) return count;
            continue;
        }
        const auto sel = line.find(kSelected);
        if (sel == std::string::npos) continue;
        const auto at = find_target(line, target);
        if (at == std::string::npos) {
            after_selected = true;
            continue;
        }
        if (at >= sel) {
            const std::string_view between = std::string_view(line).substr(sel, at - sel);
            return contains(between, kOption) ? 1 : 0;
        }
        after_selected = true;
    }
    // The target is above the highlight, or there is none: look at the
    // option lines ("│  ○" / "│  ●") alone.
    const std::string bar_option = std::string(kBar) + "  " + std::string(kOption);
    const std::string bar_selected = std::string(kBar) + "  " + std::string(kSelected);
    std::size_t options = 0;
    std::optional<std::size_t> highlight, wanted;
    for (const std::string& line : lines) {
        const bool option = contains(line, bar_option) || contains(line, bar_selected);
        if (!wanted && has_target(line, target)) wanted = options;
        if (!option) continue;
        if (!highlight && contains(line, kSelected)) highlight = options;
        ++options;
    }
    if (!wanted) return options;
    // Down presses move the highlight and wrap from the last option to the
    // first (as the toolkit's select does), so a target above the highlight
    // is reached by going round: counting it from the top would stop on the
    // highlighted option itself. A target on the highlighted line (before its
    // "●") keeps the count from the top.
    if (highlight && *wanted < *highlight) return options - *highlight + *wanted;
    return *wanted;
}

}  // namespace quill
