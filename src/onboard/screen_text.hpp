#pragma once
// The wizard's raw console output turned into plain text, read by read. A
// console cuts its output anywhere, inside a character or an escape sequence,
// so what a read leaves unfinished is held back until the next read completes
// it. Escape sequences are removed, with two exceptions that keep the text
// true to the screen: a cursor move to another row reads as a line break, and
// a cursor-forward (or a jump along the row) reads as the blank cells it
// passes when text follows on that row, as nothing when none does (the
// Windows console host repaints with cursor moves instead of line feeds,
// encodes runs of spaces as cursor-forward and parks the cursor with one).
// The cursor's column is followed so that a row that wraps at the console's
// width stays one line. Nothing here logs or touches a file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quill {

/// Terminal status queries found complete in the output of one read.
struct TerminalQueries {
    bool cursor_position = false;    // ESC [ 6 n
    bool status = false;             // ESC [ 5 n
    bool device_attributes = false;  // ESC [ c  or  ESC [ 0 c
};

/// Cleans one console's output stream. One per session, fed by the drive
/// loop with each read in order; keeps no more than one unfinished character
/// or escape sequence between reads.
class ScreenText {
public:
    /// `columns`: the console's width, where its rows wrap.
    explicit ScreenText(long columns = 220) : columns_(columns) {}

    /// The clean text of `bytes` (one read), UTF-8 with every invalid sequence
    /// replaced by U+FFFD. A character or escape sequence that the read cut
    /// off is held back and completed by the next call. `queries`, when
    /// given, receives the terminal queries completed in this call.
    std::string feed(std::string_view bytes, TerminalQueries* queries = nullptr);

    /// The end of the stream: an unfinished escape sequence is dropped, an
    /// unfinished character becomes U+FFFD.
    std::string finish();

    /// The targets of the hyperlinks (OSC 8) completed since the last call,
    /// each followed by a line feed: a link shows only its label on screen,
    /// and the address it stands for may be what the wizard printed.
    std::string take_links() { return std::exchange(links_, {}); }

    /// Bytes held back for the next read.
    std::size_t pending() const noexcept { return carry_.size(); }

private:
    void text(std::string& out, std::string_view bytes);
    void track(std::string_view bytes);
    void to_column(std::string& out, long column);
    void sequence(std::string& out, std::string_view seq, TerminalQueries* queries);
    void to_row(std::string& out, long row);
    void by_rows(std::string& out, long rows);
    void line_break(std::string& out);

    std::string carry_;
    std::string links_;
    std::optional<long> row_;  // the cursor's row as far as the stream shows it
    bool line_start_ = true;   // the text so far ends with a line feed (or is empty)
    std::optional<long> col_;  // the cursor's column (0-based) as far as the stream shows it
    bool wrap_pending_ = false;  // the last cell of the row was written
    std::size_t forward_ = 0;    // blank cells passed that count once text follows on the row
    long columns_;
};

/// Cells a character takes on the console: 2 for wide (East Asian, full
/// width, emoji), 0 for combining marks, else 1.
int cell_width(char32_t cp) noexcept;

/// `text` (valid UTF-8, no line feeds) as the console row shows it once
/// written: after a carriage return the row is written again from its first
/// cell, a backspace steps one cell back, and what is written replaces the
/// cells it covers (half of a wide character becomes a space). A carriage
/// return at the very end is kept: what follows it has not arrived yet.
std::string apply_overwrites(std::string_view text);

/// Removes escape sequences from one whole text (valid UTF-8) as ScreenText
/// does; a sequence unfinished at the end is dropped.
std::string strip_escape_sequences(std::string_view text);

}  // namespace quill
