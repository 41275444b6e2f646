#pragma once
// Where an escape sequence in a console's raw output ends. Both readers of the
// wizard's screen (its text and its cells) cut the stream by this one rule, so
// they agree on which bytes are drawn and which only steer the console.
#include <cstddef>
#include <string_view>

namespace quill {

/// How far a sequence reaches. The screen's text keeps to its stripping rule
/// (only the operating-system command is a string, and of a character-set
/// choice such as ESC ( B the B stays in the text); the console's cells
/// follow what a console does (DCS, APC and PM are strings too, and a
/// character-set choice takes its one byte with it).
enum class EscapeRule { Text, Console };

/// End (one past) of the escape sequence that starts at s[i] (an ESC), or
/// npos when the text ends before the sequence does: a control sequence up to
/// its final byte; a string up to BEL, or up to ESC and the character after
/// it (the string terminator ESC \); otherwise ESC and one more character,
/// which may take several bytes.
std::size_t escape_sequence_end(std::string_view s, std::size_t i, EscapeRule rule) noexcept;

}  // namespace quill
