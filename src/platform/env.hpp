#pragma once
// Environment variables and where the running program lives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quill {

enum class EnvState { Unset, NotUnicode, Value };

struct EnvValue {
    EnvState state = EnvState::Unset;
    std::string value;  // UTF-8; only meaningful for EnvState::Value
};

/// Reads a variable of this process, telling unset from not-valid-Unicode.
EnvValue read_env(std::string_view name) noexcept;

/// The value, or nullopt when unset or not valid Unicode.
std::optional<std::string> env_value(std::string_view name) noexcept;

/// The value, or "" when unset or not valid Unicode.
std::string env_or_empty(std::string_view name) noexcept;

/// Sets a variable of this process (used by the PATH refresh).
void set_env(std::string_view name, std::string_view value) noexcept;

/// Folder that contains the running program.
Result<std::filesystem::path> program_folder() noexcept;

/// Name of the variable that holds the user's profile folder
/// (Windows: USERPROFILE, POSIX: HOME).
const char* home_variable() noexcept;

/// Separator of PATH entries (';' on Windows, ':' elsewhere).
char path_list_separator() noexcept;

}  // namespace quill
