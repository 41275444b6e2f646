#pragma once
// The wizard's raw console output turned into plain text, read by read. A
// console cuts its output anywhere, inside a character or an escape sequence,
// so what a read leaves unfinished is held back until the next read completes
// it. Escape sequences are removed, with two exceptions that keep the text
// true to the screen: a cursor move to another row reads as a line break, and
// a cursor-forward reads as that many spaces (the Windows console host repaints
// with cursor positioning instead of line feeds and encodes runs of spaces as
// cursor-forward). Nothing here logs or touches a file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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
    /// The clean text of `bytes` (one read), UTF-8 with every invalid sequence
    /// replaced by U+FFFD. A character or escape sequence that the read cut
    /// off is held back and completed by the next call. `queries`, when
    /// given, receives the terminal queries completed in this call.
    std::string feed(std::string_view bytes, TerminalQueries* queries = nullptr);

    /// The end of the stream: an unfinished escape sequence is dropped, an
    /// unfinished character becomes U+FFFD.
    std::string finish();

    /// Bytes held back for the next read.
    std::size_t pending() const noexcept { return carry_.size(); }

private:
    void text(std::string& out, std::string_view bytes);
    void sequence(std::string& out, std::string_view seq, TerminalQueries* queries);
    void to_row(std::string& out, long row);
    void by_rows(std::string& out, long rows);
    void line_break(std::string& out);

    std::string carry_;
    std::optional<long> row_;  // the cursor's row as far as the stream shows it
    bool line_start_ = true;   // the text so far ends with a line feed (or is empty)
};

/// Removes escape sequences from one whole text (valid UTF-8) as ScreenText
/// does; a sequence unfinished at the end is dropped.
std::string strip_escape_sequences(std::string_view text);

}  // namespace quill
