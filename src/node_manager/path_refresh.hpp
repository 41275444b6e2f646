#pragma once
// Making a freshly installed Node.js visible to this process's children.
#include <string_view>

namespace quill {

/// Puts the machine search path (platform/machine_path.hpp) in front of this
/// process's PATH: "{machine}{sep}{current}", sep ';' on Windows and ':' on
/// POSIX; on Windows the user's own Path (HKCU\Environment, as stored) comes
/// between the two when it is set and not empty, the current value read as "" when unset or not valid Unicode. When
/// the machine path cannot be read, PATH is left as it is. Calling it twice
/// puts the machine path in front twice. Logs and reports nothing; called on
/// the install worker after a Node.js installation. Not synchronised with
/// other threads starting processes (they see the old or the new PATH).
/// `machine_env_file` is the POSIX setting handed to read_machine_path.
void refresh_path_from_registry(std::string_view machine_env_file) noexcept;

}  // namespace quill
