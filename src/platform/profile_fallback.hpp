#pragma once
// The folder to treat as the user's profile when the profile variable
// (USERPROFILE, POSIX HOME) is unset or empty, for programs that must be
// started somewhere sensible all the same (the detached gateway).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// Reads one environment variable: its value, or nullopt when unset or not
/// valid Unicode. Injected so the rule can be tested with any environment.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

/// Windows: HOMEPATH when set and not empty; otherwise "{SystemDrive}\Users\Default"
/// with "C:" when SystemDrive is unset. POSIX: the account's home folder from
/// the password database, or "/" when it has none. Never fails.
std::string profile_fallback_folder(const EnvReader& env) noexcept;

}  // namespace quill
