/*
 * Puts a program's end into words, preferring the exit code over a signal.
 */
#include "platform/pty.hpp"

namespace quill {

std::string describe_exit(const PtyExit& e) {
    if (e.exit_code) return "exit code: " + std::to_string(*e.exit_code);
    if (e.signal) return "signal: " + std::to_string(*e.signal);
    return "exit code: unknown";
}

}  // namespace quill
