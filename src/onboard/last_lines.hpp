#pragma once
// What the wizard last showed, for the error text of a wizard that stopped
// on its own (a crash, a read-only home): its own error line is what tells
// the user, and support, why.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

/// The last non-empty lines of the wizard's screen text (escape sequences
/// already removed; lines end at LF or CR; a line of only white space and
/// the prompt's "│" bar counts as empty), each trimmed and redacted, oldest
/// first, joined with LF: as many whole lines from the end as fit in `limit`
/// bytes, or the tail of the last line when even it does not. "" when none.
/// At most `max_lines` lines are kept; with `drop_stack_frames` the lines of
/// a stack trace ("at …" frames, "node:internal" places) are left out, as
/// they may carry a secret and never tell the user anything.
std::string last_screen_lines(std::string_view screen, std::size_t limit = 300, std::size_t max_lines = 1000,
                              bool drop_stack_frames = false);

/// A line (trimmed) of a stack trace as Node.js prints one: "at fn (file:1:2)",
/// "at file:1:2", or a place inside Node.js itself.
bool is_stack_frame(std::string_view trimmed);

/// The lines last_screen_lines joins, oldest first: the non-empty lines of
/// `screen`, each trimmed and redacted, the last `max_lines` of them that fit
/// in `limit` bytes (counting one separator between two), or the tail of the
/// last line when even it does not.
std::vector<std::string> screen_lines(std::string_view screen, std::size_t max_lines,
                                      std::size_t limit = std::string_view::npos, bool drop_stack_frames = false);

}  // namespace quill
