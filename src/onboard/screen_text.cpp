#include "onboard/screen_text.hpp"

#include <algorithm>

#include "common/text.hpp"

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

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Length of the UTF-8 character at s[pos]. `complete` is false when the bytes
// there are a valid beginning of a character that the text cuts off. A byte
// that cannot start or continue a character counts as one byte on its own
// (the lenient decoder turns it into U+FFFD).
std::size_t char_extent(std::string_view s, std::size_t pos, bool& complete) {
    complete = true;
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t need = 1;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (pos + k >= s.size()) {
            complete = false;
            return s.size() - pos;
        }
        const auto c = static_cast<unsigned char>(s[pos + k]);
        const bool ok = k == 1 ? (c >= lo && c <= hi) : continuation(c);
        if (!ok) return 1;
    }
    return need;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        bool complete = true;
        const std::size_t len = char_extent(s, i, complete);
        if (!complete || len == 1) return false;
        i += len;
    }
    return true;
}

// Bytes at the end of `s` that begin a character the text cuts off.
std::size_t unfinished_char_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const std::size_t pos = s.size() - back;
        const auto c = static_cast<unsigned char>(s[pos]);
        if (continuation(c)) continue;
        bool complete = true;
        char_extent(s, pos, complete);
        return complete ? 0 : back;
    }
    return 0;
}

// End (one past) of the escape sequence that starts at s[i] (an ESC), or npos
// when the text ends before the sequence does.
std::size_t sequence_end(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    if (i + 1 >= n) return npos;
    const char kind = s[i + 1];
    if (kind == '[') {
        // Control sequence: up to and including the final byte 0x40–0x7E.
        // Bytes of other characters are all >= 0x80, so a byte test works.
        for (std::size_t j = i + 2; j < n; ++j) {
            const auto c = static_cast<unsigned char>(s[j]);
            if (c >= 0x40 && c <= 0x7E) return j + 1;
        }
        return npos;
    }
    if (kind == ']') {
        // Operating-system command: up to BEL, or up to ESC and the character
        // after it (the string terminator ESC \).
        for (std::size_t j = i + 2; j < n; ++j) {
            if (s[j] == kBel) return j + 1;
            if (s[j] == kEsc) {
                if (j + 1 >= n) return npos;
                bool complete = true;
                const std::size_t len = char_extent(s, j + 1, complete);
                return complete ? j + 1 + len : npos;
            }
        }
        return npos;
    }
    // ESC and one more character, which may take several bytes.
    bool complete = true;
    const std::size_t len = char_extent(s, i + 1, complete);
    return complete ? i + 1 + len : npos;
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
        const std::size_t end = sequence_end(s, i);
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
    const std::size_t keep = unfinished_char_tail(rest);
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
    if (row_) *row_ += static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
    // Text runs between sequences are many and short; valid ones (nearly
    // all) are copied as they are.
    if (valid_utf8(bytes))
        out.append(bytes);
    else
        out += decode_utf8_lenient(bytes);
    line_start_ = bytes.back() == '\n';
}

void ScreenText::line_break(std::string& out) {
    if (line_start_) return;
    out.push_back('\n');
    line_start_ = true;
}

void ScreenText::to_row(std::string& out, long row) {
    if (row_ && *row_ == row) return;
    line_break(out);
    row_ = row;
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
            case 'f':
            case 'd':  // row, column unchanged
                to_row(out, n);
                break;
            case 'A':  // up
            case 'F':  // up, to the row's start
                by_rows(out, -n);
                break;
            case 'B':  // down
            case 'E':  // down, to the row's start
            case 'e':
                by_rows(out, n);
                break;
            case 'C':  // forward: the cells it passes read as spaces
            case 'a':
                out.append(static_cast<std::size_t>(std::min(n, kMaxForward)), ' ');
                line_start_ = false;
                break;
            default:
                break;  // colours, erasing, columns, modes: nothing to read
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

std::string strip_escape_sequences(std::string_view text) {
    ScreenText s;
    std::string out = s.feed(text);
    out += s.finish();
    return out;
}

}  // namespace quill
