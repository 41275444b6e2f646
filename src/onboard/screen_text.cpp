#include "onboard/screen_text.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "onboard/escape_sequence.hpp"

namespace quill {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// An escape sequence that stays unfinished this long is broken (no console
// writes one), so it is dropped rather than held back for ever.
constexpr std::size_t kMaxPending = 8192;

// A cursor-forward wider than any console row is clipped: the spaces only
// stand for the gap between two texts on one row.
constexpr long kMaxForward = 1024;

constexpr std::size_t npos = std::string_view::npos;

// Length of the UTF-8 character at s[pos]. `complete` is false when the bytes
// there are a valid beginning of a character that the text cuts off. A byte
// that cannot start or continue a character counts as one byte on its own
// (the lenient decoder turns it into U+FFFD).
std::size_t char_extent(std::string_view s, std::size_t pos, bool& complete) {
    const Utf8Char ch = utf8_char_at(s, pos);
    complete = ch.kind != Utf8Char::Kind::Cut;
    return ch.kind == Utf8Char::Kind::Invalid ? 1 : ch.length;
}

// The first numeric parameter of a control sequence's body ("12;3" gives
// 12, "" gives 0); nullopt when the body holds anything but digits and
// semicolons (private modes such as "?25").
std::optional<long> first_param(std::string_view body) {
    long first = 0;
    bool in_first = true;
    for (const char c : body) {
        if (c == ';') {
            in_first = false;
        } else if (c >= '0' && c <= '9') {
            if (in_first) first = std::min<long>(first * 10 + (c - '0'), 1'000'000);
        } else {
            return std::nullopt;
        }
    }
    return first;
}

}  // namespace

std::string ScreenText::feed(std::string_view bytes, TerminalQueries* queries) {
    std::string data;
    data.reserve(carry_.size() + bytes.size());
    data.append(carry_);
    data.append(bytes);
    carry_.clear();
    const std::string_view s = data;

    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    std::size_t text_from = 0;
    while (i < s.size()) {
        if (s[i] != kEsc) {
            ++i;
            continue;
        }
        text(out, s.substr(text_from, i - text_from));
        const std::size_t end = escape_sequence_end(s, i, EscapeRule::Text);
        if (end == npos) {
            // Cut off by the read: kept for the next one, unless it is
            // already longer than any sequence a console writes.
            if (s.size() - i <= kMaxPending) carry_ = std::string(s.substr(i));
            return out;
        }
        sequence(out, s.substr(i, end - i), queries);
        i = text_from = end;
    }
    const std::string_view rest = s.substr(text_from);
    const std::size_t keep = incomplete_utf8_tail(rest);
    text(out, rest.substr(0, rest.size() - keep));
    carry_ = std::string(rest.substr(rest.size() - keep));
    return out;
}

std::string ScreenText::finish() {
    std::string out;
    // What is held back is either an unfinished sequence (dropped) or an
    // unfinished character (decoded to U+FFFD).
    if (!carry_.empty() && carry_.front() != kEsc) text(out, carry_);
    carry_.clear();
    return out;
}

void ScreenText::text(std::string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    if (forward_ > 0) {
        // A cursor-forward stands for the blank cells before text further
        // along its row; with no text after it on that row (the renderer
        // parks the cursor at the end of a frame) it stands for nothing.
        const char first = bytes.front();
        if (first != '\r' && first != '\n') out.append(forward_, ' ');
        forward_ = 0;
    }
    track(bytes);
    // Text runs between sequences are many and short; valid ones (nearly
    // all) are copied as they are.
    if (is_valid_utf8(bytes))
        out.append(bytes);
    else
        out += decode_utf8_lenient(bytes);
    line_start_ = bytes.back() == '\n';
}

void ScreenText::track(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 1;
        int width = 1;
        if (c >= 0x80) {
            // Bytes that are no character take the one cell of the U+FFFD
            // the text shows for them (one for each maximal invalid run, as
            // the lenient decoder replaces them), however the reads cut them.
            const Utf8Char ch = utf8_char_at(bytes, i);
            len = ch.length;
            width = cell_width(ch.cp);
        }
        i += len;
        if (c == '\n') {
            if (row_) ++*row_;
            wrap_pending_ = false;
            continue;
        }
        if (c == '\r') {
            col_ = 0;
            wrap_pending_ = false;
            forward_ = 0;
            continue;
        }
        if (c == '\b') {
            if (col_ && *col_ > 0) --*col_;
            wrap_pending_ = false;
            continue;
        }
        if (c < 0x20 || width == 0 || !col_) continue;
        // The console writes the character that no longer fits on the
        // next row: only then has the row wrapped. A row filled to its last
        // cell waits there, so a move to the next row after it starts a
        // line of its own.
        if (wrap_pending_ || *col_ + width > columns_) {
            if (row_) ++*row_;
            col_ = 0;
            wrap_pending_ = false;
        }
        *col_ += width;
        if (*col_ >= columns_) {
            *col_ = columns_ - 1;
            wrap_pending_ = true;
        }
    }
}

void ScreenText::line_break(std::string& out) {
    forward_ = 0;
    wrap_pending_ = false;
    if (line_start_) return;
    out.push_back('\n');
    line_start_ = true;
}

void ScreenText::to_row(std::string& out, long row) {
    if (row_ && *row_ == row) {
        wrap_pending_ = false;
        return;
    }
    line_break(out);
    row_ = row;
}

void ScreenText::to_column(std::string& out, long column) {
    // A jump further along the row reads as the blank cells it passes,
    // like a cursor-forward; a jump back (or from an unknown column)
    // starts the row's text again from there.
    (void)out;
    if (col_ && !line_start_) {
        const long text_end = *col_ - static_cast<long>(forward_);
        forward_ = column > text_end ? static_cast<std::size_t>(std::min(column - text_end, kMaxForward)) : 0;
    } else {
        forward_ = 0;
    }
    col_ = column;
    wrap_pending_ = false;
}

void ScreenText::by_rows(std::string& out, long rows) {
    if (rows == 0) return;
    line_break(out);
    if (row_) *row_ = std::max<long>(1, *row_ + rows);
}

void ScreenText::sequence(std::string& out, std::string_view seq, TerminalQueries* queries) {
    if (seq.size() < 2) return;
    if (seq[1] == '[') {
        const char final = seq.back();
        const std::string_view body = seq.substr(2, seq.size() - 3);
        if (queries) {
            if (final == 'n' && body == "6") queries->cursor_position = true;
            if (final == 'n' && body == "5") queries->status = true;
            if (final == 'c' && (body.empty() || body == "0")) queries->device_attributes = true;
        }
        const auto first = first_param(body);
        if (!first) return;
        const long n = std::max<long>(*first, 1);
        switch (final) {
            case 'H':  // cursor position (row;column)
            case 'f': {
                const std::size_t semi = body.find(';');
                long column = 1;
                if (semi != std::string_view::npos) {
                    const auto c = first_param(body.substr(semi + 1));
                    column = std::max<long>(c.value_or(1), 1);
                }
                to_row(out, n);
                to_column(out, column - 1);
                break;
            }
            case 'd':  // row, column unchanged
                to_row(out, n);
                break;
            case 'G':  // column
            case '`':
                to_column(out, n - 1);
                break;
            case 'A':  // up
                by_rows(out, -n);
                break;
            case 'F':  // up, to the row's start
                by_rows(out, -n);
                col_ = 0;
                break;
            case 'B':  // down
            case 'e':
                by_rows(out, n);
                break;
            case 'E':  // down, to the row's start
                by_rows(out, n);
                col_ = 0;
                break;
            case 'D':  // back
                if (col_) *col_ = std::max<long>(0, *col_ - n);
                wrap_pending_ = false;
                forward_ = 0;
                break;
            case 'C':  // forward: the cells it passes read as spaces
            case 'a': {
                long cells = std::min(n, kMaxForward);
                if (col_) {
                    cells = std::min(cells, std::max<long>(0, columns_ - 1 - *col_));
                    *col_ += cells;
                }
                forward_ += static_cast<std::size_t>(cells);
                wrap_pending_ = false;
                break;
            }
            default:
                break;  // colours, erasing, columns, modes: nothing to read
        }
        return;
    }
    if (seq[1] == ']') {
        // A hyperlink: ESC ] 8 ; params ; target (BEL or ESC \). The closing
        // one has an empty target.
        std::string_view body = seq.substr(2);
        if (!body.empty() && body.back() == kBel) body.remove_suffix(1);
        else if (body.size() >= 2 && body[body.size() - 2] == kEsc) body.remove_suffix(2);
        if (starts_with(body, "8;")) {
            const auto semi = body.find(';', 2);
            if (semi != std::string_view::npos && semi + 1 < body.size() && links_.size() < kMaxPending) {
                links_.append(body.substr(semi + 1));
                links_.push_back('\n');
            }
        }
        return;
    }
    switch (seq[1]) {
        case 'M': by_rows(out, -1); break;  // reverse index
        case 'D':                           // index
        case 'E': by_rows(out, 1); break;   // next line
        case 'c': to_row(out, 1); break;    // reset: home
        default: break;
    }
}

int cell_width(char32_t cp) noexcept {
    if (cp == 0) return 0;
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F))
        return 0;
    static constexpr std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    for (const auto& [lo, hi] : kWide)
        if (cp >= lo && cp <= hi) return 2;
    return 1;
}

std::string apply_overwrites(std::string_view text) {
    struct Cell {
        std::string ch;  // empty: the second half of the wide character before it
        int width = 1;
    };
    std::vector<Cell> cells;
    std::size_t col = 0;
    // A cell that is half of a wide character loses the whole character.
    const auto clear = [&](std::size_t at) {
        if (at >= cells.size()) return;
        if (cells[at].width == 0 && at > 0) cells[at - 1] = Cell{" ", 1};
        if (cells[at].width == 2 && at + 1 < cells.size()) cells[at + 1] = Cell{" ", 1};
        cells[at] = Cell{" ", 1};
    };
    bool trailing_cr = false;
    for (std::size_t i = 0; i < text.size();) {
        bool complete = true;
        const std::size_t len = char_extent(text, i, complete);
        const std::string_view bytes = text.substr(i, len);
        const std::string one = len == 1 && static_cast<unsigned char>(text[i]) >= 0x80 ? std::string("\xEF\xBF\xBD")
                                                                                        : std::string(bytes);
        i += len;
        trailing_cr = one == "\r";
        if (one == "\r") {
            col = 0;
            continue;
        }
        if (one == "\b") {
            if (col > 0) --col;
            continue;
        }
        const char32_t cp = utf8_char_at(one, 0).cp;
        const int w = cell_width(cp);
        if (w == 0) {
            if (col > 0 && col <= cells.size()) {
                std::size_t at = col - 1;
                if (cells[at].width == 0 && at > 0) --at;
                cells[at].ch += one;
            }
            continue;
        }
        while (cells.size() < col + static_cast<std::size_t>(w)) cells.push_back(Cell{" ", 1});
        clear(col);
        if (w == 2) clear(col + 1);
        cells[col] = Cell{one, w};
        if (w == 2) cells[col + 1] = Cell{"", 0};
        col += static_cast<std::size_t>(w);
    }
    std::string out;
    out.reserve(text.size());
    for (const Cell& c : cells) out += c.ch;
    if (trailing_cr) out.push_back('\r');
    return out;
}

std::string strip_escape_sequences(std::string_view text) {
    ScreenText s;
    std::string out = s.feed(text);
    out += s.finish();
    return out;
}

}  // namespace quill
