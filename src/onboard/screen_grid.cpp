#include "onboard/screen_grid.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "onboard/escape_sequence.hpp"
#include "onboard/screen_text.hpp"

namespace quill {

// Named: the unity build puts this file beside screen_text.cpp, whose
// helpers of the same names differ.
namespace grid_bytes {

constexpr char kEsc = '\x1b';
constexpr std::size_t npos = std::string_view::npos;
// An escape sequence unfinished this long is broken (no console writes one):
// it is dropped rather than held back for ever.
constexpr std::size_t kMaxPending = 8192;
// The cell a wide character left empty at the end of a row it wrapped from.
constexpr char32_t kPad = 0x110000;
// More parameters than any sequence that moves or erases has.
constexpr std::size_t kMaxParams = 16;

struct Params {
    std::array<long, kMaxParams> v{};
    std::size_t count = 0;
    /// Parameter k, or `fallback` when it is absent or 0.
    long at(std::size_t k, long fallback) const { return k < count && v[k] != 0 ? v[k] : fallback; }
};

Params parse_params(std::string_view body) {
    Params p;
    long value = 0;
    bool any = false;
    for (const char c : body) {
        if (c >= '0' && c <= '9') {
            value = std::min<long>(value * 10 + (c - '0'), 1'000'000);
            any = true;
        } else if (c == ';') {
            if (p.count < kMaxParams) p.v[p.count++] = value;
            value = 0;
            any = true;
        } else if (c == ':') {
            continue;  // sub-parameters (colours) move nothing
        }
    }
    if (any && p.count < kMaxParams) p.v[p.count++] = value;
    return p;
}

}  // namespace grid_bytes

ScreenGrid::ScreenGrid(long columns, long rows)
    : cols_(std::max(columns, 2L)), rows_(std::max(rows, 1L)), bottom_(rows_ - 1) {
    grid_.assign(static_cast<std::size_t>(rows_), blank_row());
}

void ScreenGrid::feed(std::string_view bytes) {
    std::string joined;
    std::string_view s = bytes;
    if (!carry_.empty()) {
        joined = std::move(carry_);
        joined.append(bytes);
        s = joined;
    }
    carry_.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(grid_bytes::kEsc)) {
            const std::size_t end = escape_sequence_end(s, i, EscapeRule::Console);
            const bool finished = end != grid_bytes::npos;
            if ((finished ? end : s.size()) - i > grid_bytes::kMaxPending) {
                // Broken: its first bytes are dropped, whatever follows is
                // read again, at the same place however the reads were cut.
                i += grid_bytes::kMaxPending;
                continue;
            }
            if (!finished) {
                carry_.assign(s.substr(i));
                return;
            }
            escape(s.substr(i, end - i));
            i = end;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            control(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x80) {
            put(c);
            ++i;
            continue;
        }
        const Utf8Char ch = utf8_char_at(s, i);
        if (ch.kind == Utf8Char::Kind::Cut) {
            carry_.assign(s.substr(i));
            return;
        }
        put(ch.cp);
        i += ch.kind == Utf8Char::Kind::Invalid ? std::max<std::size_t>(ch.length, 1) : ch.length;
    }
}

void ScreenGrid::control(char c) {
    switch (c) {
        case '\r':
            x_ = 0;
            wrap_pending_ = false;
            break;
        case '\n':
        case '\v':
        case '\f': line_feed(); break;
        case '\b': move_to(x_ - 1, y_); break;
        case '\t': move_to(std::min((x_ / 8 + 1) * 8, cols_ - 1), y_); break;
        default: break;
    }
}

void ScreenGrid::escape(std::string_view seq) {
    const char kind = seq[1];
    if (kind == '[') {
        csi(seq.substr(2, seq.size() - 3), seq.back());
        return;
    }
    switch (kind) {
        case '7':
            saved_x_ = x_;
            saved_y_ = y_;
            break;
        case '8': move_to(saved_x_, saved_y_); break;
        case 'D': line_feed(); break;
        case 'E':
            line_feed();
            x_ = 0;
            break;
        case 'M': reverse_index(); break;
        case 'c':
            use_alternate(false);
            erase_rows(0, rows_ - 1);
            top_ = 0;
            bottom_ = rows_ - 1;
            saved_x_ = saved_y_ = 0;
            move_to(0, 0);
            break;
        default: break;  // OSC strings, character sets, keypad modes: no cell changes
    }
}

void ScreenGrid::csi(std::string_view body, char final) {
    if (!body.empty() && (body.front() == '?' || body.front() == '>' || body.front() == '<' || body.front() == '=')) {
        if (body.front() == '?' && (final == 'h' || final == 'l')) private_mode(body.substr(1), final == 'h');
        return;
    }
    // A sequence with intermediate bytes (soft reset "! p", cursor style
    // " q") moves no cell.
    for (const char c : body)
        if (c >= 0x20 && c <= 0x2F) return;
    const grid_bytes::Params p = grid_bytes::parse_params(body);
    const long n = p.at(0, 1);
    switch (final) {
        case 'A': move_to(x_, y_ >= top_ ? std::max(y_ - n, top_) : y_ - n); break;
        case 'B': move_to(x_, y_ <= bottom_ ? std::min(y_ + n, bottom_) : y_ + n); break;
        case 'C': move_to(x_ + n, y_); break;
        case 'D': move_to(x_ - n, y_); break;
        case 'E': move_to(0, y_ + n); break;
        case 'F': move_to(0, y_ - n); break;
        case 'G':
        case '`': move_to(n - 1, y_); break;
        case 'd': move_to(x_, n - 1); break;
        case 'H':
        case 'f': move_to(p.at(1, 1) - 1, n - 1); break;
        case 'J': {
            const long mode = p.at(0, 0);
            if (mode == 0) {
                erase_cells(y_, x_, cols_ - 1);
                erase_rows(y_ + 1, rows_ - 1);
            } else if (mode == 1) {
                erase_rows(0, y_ - 1);
                erase_cells(y_, 0, x_);
            } else {
                erase_rows(0, rows_ - 1);
            }
            break;
        }
        case 'K': {
            const long mode = p.at(0, 0);
            if (mode == 0) erase_cells(y_, x_, cols_ - 1);
            else if (mode == 1) erase_cells(y_, 0, x_);
            else grid_[static_cast<std::size_t>(y_)] = blank_row();
            break;
        }
        case 'X': erase_cells(y_, x_, std::min(x_ + n - 1, cols_ - 1)); break;
        case '@': {
            auto& row = grid_[static_cast<std::size_t>(y_)].cells;
            const long k = std::min(n, cols_ - x_);
            // Inserting inside a wide character splits it: it shows blank.
            if (row[static_cast<std::size_t>(x_)].cp == 0) clear_cell(x_, y_);
            std::move_backward(row.begin() + x_, row.end() - k, row.end());
            std::fill(row.begin() + x_, row.begin() + x_ + k, Cell{});
            if (row.back().width == 2) row.back() = Cell{};
            break;
        }
        case 'P': {
            auto& row = grid_[static_cast<std::size_t>(y_)].cells;
            const long k = std::min(n, cols_ - x_);
            clear_cell(x_, y_);
            if (x_ + k < cols_) clear_cell(x_ + k - 1, y_);
            std::move(row.begin() + x_ + k, row.end(), row.begin() + x_);
            std::fill(row.end() - k, row.end(), Cell{});
            if (row[static_cast<std::size_t>(x_)].cp == 0) row[static_cast<std::size_t>(x_)] = Cell{};
            break;
        }
        case 'L':
            if (y_ >= top_ && y_ <= bottom_) scroll_down(y_, bottom_, n);
            x_ = 0;
            wrap_pending_ = false;
            break;
        case 'M':
            if (y_ >= top_ && y_ <= bottom_) scroll_up(y_, bottom_, n);
            x_ = 0;
            wrap_pending_ = false;
            break;
        case 'S': scroll_up(top_, bottom_, n); break;
        case 'T': scroll_down(top_, bottom_, n); break;
        case 'r': {
            const long top = p.at(0, 1) - 1;
            const long bottom = std::min(p.at(1, rows_), rows_) - 1;
            if (top < bottom) {
                top_ = top;
                bottom_ = bottom;
            }
            move_to(0, 0);
            break;
        }
        case 's':
            saved_x_ = x_;
            saved_y_ = y_;
            break;
        case 'u': move_to(saved_x_, saved_y_); break;
        default: break;  // colours (m), queries (n, c) and the rest: no cell changes
    }
}

void ScreenGrid::private_mode(std::string_view body, bool set) {
    const grid_bytes::Params p = grid_bytes::parse_params(body);
    for (std::size_t k = 0; k < p.count; ++k) {
        const long mode = p.v[k];
        if (mode == 1049) {
            if (set) {
                saved_x_ = x_;
                saved_y_ = y_;
                use_alternate(true);
            } else {
                use_alternate(false);
                move_to(saved_x_, saved_y_);
            }
        } else if (mode == 47 || mode == 1047) {
            use_alternate(set);
        }
    }
}

void ScreenGrid::use_alternate(bool on) {
    if (on == alternate_) return;
    alternate_ = on;
    std::swap(grid_, other_);
    // The alternate screen is blank each time it is shown.
    if (on || grid_.size() != static_cast<std::size_t>(rows_)) grid_.assign(static_cast<std::size_t>(rows_), blank_row());
    wrap_pending_ = false;
}

void ScreenGrid::move_to(long x, long y) {
    x_ = std::clamp(x, 0L, cols_ - 1);
    y_ = std::clamp(y, 0L, rows_ - 1);
    wrap_pending_ = false;
}

void ScreenGrid::line_feed() {
    if (y_ == bottom_) scroll_up(top_, bottom_, 1);
    else if (y_ < rows_ - 1) ++y_;
    wrap_pending_ = false;
}

void ScreenGrid::reverse_index() {
    if (y_ == top_) scroll_down(top_, bottom_, 1);
    else if (y_ > 0) --y_;
    wrap_pending_ = false;
}

void ScreenGrid::scroll_up(long top, long bottom, long n) {
    n = std::min(n, bottom - top + 1);
    const auto first = grid_.begin() + top;
    const auto last = grid_.begin() + bottom + 1;
    std::rotate(first, first + n, last);
    for (auto it = last - n; it != last; ++it) *it = blank_row();
}

void ScreenGrid::scroll_down(long top, long bottom, long n) {
    n = std::min(n, bottom - top + 1);
    const auto first = grid_.begin() + top;
    const auto last = grid_.begin() + bottom + 1;
    std::rotate(first, last - n, last);
    for (auto it = first; it != first + n; ++it) *it = blank_row();
}

// A cell written over or erased takes the whole of a wide character it was
// half of with it: the other half shows blank.
void ScreenGrid::clear_cell(long x, long y) {
    auto& row = grid_[static_cast<std::size_t>(y)].cells;
    const auto at = static_cast<std::size_t>(x);
    if (row[at].cp == 0 && at > 0) row[at - 1] = Cell{};
    if (row[at].width == 2 && at + 1 < row.size()) row[at + 1] = Cell{};
    row[at] = Cell{};
}

void ScreenGrid::erase_cells(long y, long from, long to) {
    for (long x = std::max(from, 0L); x <= std::min(to, cols_ - 1); ++x) clear_cell(x, y);
}

void ScreenGrid::erase_rows(long from, long to) {
    for (long y = std::max(from, 0L); y <= std::min(to, rows_ - 1); ++y) grid_[static_cast<std::size_t>(y)] = blank_row();
}

void ScreenGrid::put(char32_t cp) {
    const int width = cell_width(cp);
    if (width == 0) return;  // a combining mark stays with the cell before it
    if (wrap_pending_ || x_ + width > cols_) {
        // Autowrap: the row is full, the character starts the next one. A
        // wide character that does not fit the last cell leaves it empty,
        // not a space of the text.
        if (!wrap_pending_) {
            clear_cell(x_, y_);
            grid_[static_cast<std::size_t>(y_)].cells[static_cast<std::size_t>(x_)].cp = grid_bytes::kPad;
        }
        grid_[static_cast<std::size_t>(y_)].wrapped = true;
        x_ = 0;
        line_feed();
    }
    clear_cell(x_, y_);
    if (width == 2) clear_cell(x_ + 1, y_);
    auto& row = grid_[static_cast<std::size_t>(y_)].cells;
    row[static_cast<std::size_t>(x_)] = Cell{cp, static_cast<std::uint8_t>(width)};
    if (width == 2) row[static_cast<std::size_t>(x_ + 1)] = Cell{0, 0};
    if (x_ + width >= cols_) {
        x_ = cols_ - 1;
        wrap_pending_ = true;
    } else {
        x_ += width;
    }
}

namespace grid_bytes {

// The cells [0, end) of a row as UTF-8; the second halves of wide
// characters have nothing of their own.
template <typename Cells>
void append_cells(std::string& out, const Cells& row, std::size_t end) {
    for (std::size_t k = 0; k < end; ++k) {
        const char32_t cp = row[k].cp;
        if (cp == 0 || cp == kPad) continue;
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else append_utf8(out, cp);
    }
}

template <typename Cells>
std::size_t shown_end(const Cells& row) {
    std::size_t end = row.size();
    while (end > 0 && (row[end - 1].cp == U' ' || row[end - 1].cp == 0 || row[end - 1].cp == kPad)) --end;
    return end;
}

}  // namespace grid_bytes

std::string ScreenGrid::row_text(long y) const {
    std::string out;
    if (y < 0 || y >= rows_) return out;
    const auto& row = grid_[static_cast<std::size_t>(y)].cells;
    grid_bytes::append_cells(out, row, grid_bytes::shown_end(row));
    return out;
}

std::string ScreenGrid::text() const {
    std::string out;
    std::size_t shown = 0;  // out's size up to the end of the last row that shows anything
    for (long y = 0; y < rows_; ++y) {
        const Row& row = grid_[static_cast<std::size_t>(y)];
        const bool joined = row.wrapped && y + 1 < rows_;
        const std::size_t end = joined ? row.cells.size() : grid_bytes::shown_end(row.cells);
        grid_bytes::append_cells(out, row.cells, end);
        if (end > 0) shown = out.size();
        if (!joined) out.push_back('\n');
    }
    out.resize(shown);
    return out;
}

}  // namespace quill
