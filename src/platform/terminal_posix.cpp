#include <unistd.h>

#include "platform/terminal.hpp"

namespace quill {

bool stdout_is_terminal() noexcept { return ::isatty(1) == 1; }

void prepare_console_output() noexcept {}

}  // namespace quill
