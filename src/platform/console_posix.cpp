/*
 * Passes bytes and arguments through unconverted; `argv` must hold at least `argc` valid strings,
 * as main's does.
 */
#include "platform/console.hpp"

#include <cstdio>

namespace quill {

void attach_parent_console() noexcept {}

void write_text(std::FILE* stream, std::string_view utf8) noexcept {
    if (!utf8.empty()) std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quill
