#pragma once
// The user's profile folder when the profile variable (USERPROFILE, POSIX
// HOME) does not name it: the account's own folder as the system records it
// (what Node.js's os.homedir() falls back to, and so where the package
// writes its configuration), and the product's rule for programs that must
// be started somewhere sensible all the same (the detached gateway).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// Reads one environment variable: its value, or nullopt when unset or not
/// valid Unicode. Injected so the rule can be tested with any environment.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

/// The account's own profile folder, from the system and not from the
/// environment. POSIX: the home folder in the password database
/// (getpwuid_r); Windows: GetUserProfileDirectoryW of this process's token.
/// nullopt when the system names none.
std::optional<std::string> account_profile_folder() noexcept;

/// Windows: HOMEPATH when set and not empty; otherwise "{SystemDrive}\Users\Default"
/// with "C:" when SystemDrive is unset. POSIX: the account's home folder from
/// the password database, or "/" when it has none. Never fails.
std::string profile_fallback_folder(const EnvReader& env) noexcept;

}  // namespace quill
