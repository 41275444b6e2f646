#pragma once
// Where the installed kestrune-cn package is: its command file, its script
// entry and the platform configuration file. The status decision, the
// wizard's pseudo console, the gateway fallback and the Node.js checks locate
// the package only through these functions.
#include <optional>
#include <string>
#include <string_view>

#include "outside/outside.hpp"

namespace quill {

/// The last non-empty line of `out` that is an absolute path (POSIX `/…`,
/// `X:\…` or `X:/…`, `\\server\…`), trimmed. npm prints only the folder
/// there on every platform, but a shell may print more before it (Wine's
/// cmd echoes the `::` comment of npm's shim); nullopt when no line is one.
std::optional<std::string> last_absolute_line(std::string_view out);

/// The package's command file: npm's global prefix (from `npm prefix -g`,
/// exit code 0, its last_absolute_line) with the command file name appended when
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

/// The user's home as the package sees it, which is where Node.js's
/// os.homedir() points: the profile variable (USERPROFILE, POSIX HOME) when
/// it is set and not empty; otherwise the account's own profile folder
/// (Outside::account_home). nullopt when the variable is not valid Unicode
/// (no text names that folder) or neither is known.
std::optional<std::string> user_home(const Outside& outside) noexcept;

/// The platform configuration file of the current user ("{home}/.kestrune/
/// kestrune.json" in user_home), or nullopt when no home is known.
std::optional<std::string> config_file_path(const Outside& outside) noexcept;

}  // namespace quill
