#pragma once
// Installation status: where the installed kestrune-cn package is, and in
// which of the three states the machine is. The install run and the wizard's
// pseudo console locate the package only through these functions.
#include <optional>
#include <string>
#include <string_view>

#include "outside/outside.hpp"

namespace quill {

enum class InstallState { NotInstalled, InstalledOnly, InstalledConfigured };

/// "not_installed", "installed_only" or "installed_configured".
std::string_view install_state_name(InstallState state) noexcept;

/// True when asking the file system for the metadata of `path` (UTF-8,
/// following links) succeeds: a folder counts as existing; a path that cannot
/// be queried (no access, bad syntax, empty, a NUL inside) counts as missing.
bool path_exists(std::string_view path) noexcept;

/// The package's command file: npm's global prefix (from `npm prefix -g`,
/// exit code 0, output trimmed) with the command file name appended when
/// that exists; otherwise the fallback command file under APPDATA (POSIX:
/// /usr/local/bin/kestrune-cn), not tested. Never fails; always a path, which
/// need not exist. Costs one npm start; callers call it only when they need
/// the answer afresh.
std::string find_command_file(Outside& outside) noexcept;

/// The package's script entry for a command file: the prefix is the path
/// without the exact, case-sensitive command-file suffix (else the whole
/// path); of the entry base under it, base, base + ".js", base + ".cjs", the
/// first that exists; nullopt when none does.
std::optional<std::string> find_js_entry(const Outside& outside, std::string_view command_file) noexcept;

/// The platform configuration file of the current user ("{home}/.kestrune/
/// kestrune.json"), or nullopt when the profile variable (USERPROFILE, POSIX
/// HOME) is unset or not valid Unicode.
std::optional<std::string> config_file_path(const Outside& outside) noexcept;

/// The installation state: not_installed when the command file does not
/// exist; installed_only when the profile variable is unreadable or the
/// configuration file does not exist; installed_configured otherwise.
/// Stateless; Node.js is not examined. Runs on a blocking worker.
InstallState detect_install_state(Outside& outside) noexcept;

}  // namespace quill
