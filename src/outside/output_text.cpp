/*
 * Extracts the first line of captured output; without an LF, substr keeps everything.
 */
#include "outside/output_text.hpp"

#include "common/text.hpp"

namespace quill {

std::optional<std::string> first_line_trimmed(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return trim_unicode(text.substr(0, text.find('\n')));
}

}  // namespace quill
