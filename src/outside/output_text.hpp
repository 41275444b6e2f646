#pragma once
// Reading what Node.js, npm and `where` print.
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// `text` without Unicode white space (the White_Space property: ASCII
/// space, TAB, LF, VT, FF, CR, U+0085, U+00A0, U+1680, U+2000–U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000) at either end. `text` is UTF-8;
/// invalid bytes are kept as they are.
std::string trim_unicode(std::string_view text);

/// The first line of `text` (up to the first LF, or all of it), trimmed with
/// trim_unicode; nullopt when `text` has no line at all (it is empty).
/// "\n" has one, empty, line.
std::optional<std::string> first_line_trimmed(std::string_view text);

}  // namespace quill
