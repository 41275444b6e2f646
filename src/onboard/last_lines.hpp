#pragma once
// What the wizard last showed, for the error text of a wizard that stopped
// on its own (a crash, a read-only home): its own error line is what tells
// the user, and support, why.
#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

/// The last non-empty lines of the wizard's screen text (escape sequences
/// already removed; lines end at LF or CR; a line of only white space and
/// the prompt's "│" bar counts as empty), each trimmed and redacted, oldest
/// first, joined with LF: as many whole lines from the end as fit in `limit`
/// bytes, or the tail of the last line when even it does not. "" when none.
std::string last_screen_lines(std::string_view screen, std::size_t limit = 300);

/// `message`, followed by "\n向导最后输出：\n" and last_screen_lines(screen)
/// when there are any.
std::string with_last_screen_lines(std::string message, std::string_view screen);

}  // namespace quill
