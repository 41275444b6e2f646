#pragma once
// Reading what Node.js, npm and `where` print.
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// The first line of `text` (up to the first LF, or all of it), trimmed with
/// trim_unicode; nullopt when `text` has no line at all (it is empty).
/// "\n" has one, empty, line.
std::optional<std::string> first_line_trimmed(std::string_view text);

}  // namespace quill
