#pragma once
// The current user's own environment (Windows: HKCU\Environment), which a
// program installed for this user alone extends, and the folder such
// programs live in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quill {

/// How a user search path value is stored.
enum class UserPathType { Plain, Expandable };

struct UserPathValue {
    std::string text;  // as stored, references such as %USERPROFILE% unexpanded
    UserPathType type = UserPathType::Expandable;
};

/// Windows: the value `Path` of HKCU\{subkey} (the user's environment with the
/// default subkey), REG_SZ or REG_EXPAND_SZ of any length, trailing NULs
/// dropped. nullopt when the key or the value is missing; an error for a
/// value of another type (which this program does not rewrite) or one that
/// cannot be read. POSIX: always nullopt.
Result<std::optional<UserPathValue>> read_user_path(std::string_view subkey = "Environment") noexcept;

/// Windows: writes `value` as the value `Path` of HKCU\{subkey}, creating the
/// key when needed, as REG_EXPAND_SZ or REG_SZ as `value.type` says. POSIX:
/// fails (there is no user environment store).
Result<void> write_user_path(const UserPathValue& value, std::string_view subkey = "Environment") noexcept;

/// Windows: tells every top-level window (Explorer first) that the
/// environment changed (WM_SETTINGCHANGE with "Environment"), waiting at most
/// 5 s for a window that hangs; programs started from Explorer afterwards see
/// the new user Path. POSIX: nothing.
void broadcast_environment_change() noexcept;

/// Where this platform installs Node.js for the current user alone: Windows
/// "%LOCALAPPDATA%\Programs\nodejs" (the known folder when LOCALAPPDATA is
/// unset); POSIX nullopt (the tarball has its own home, tarball_installer).
std::optional<std::filesystem::path> user_node_folder() noexcept;

}  // namespace quill
