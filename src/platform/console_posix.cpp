/*
 * Copies argv unchanged into owned strings; attaching a console does nothing here.
 */
#include "platform/console.hpp"

namespace quill {

void attach_parent_console() noexcept {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quill
