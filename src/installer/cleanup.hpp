#pragma once
// Clearing away what an earlier installation left before a fresh one: the
// platform's configuration folder is moved aside (never deleted: it may hold
// the user's own data) and the global npm package is uninstalled.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "outside/outside.hpp"
#include "report/progress.hpp"

namespace quill {

/// How many ".kestrune.bak-{secs}" folders are kept; older ones are deleted.
inline constexpr std::size_t kept_config_backups = 3;

/// Called by the install run as the first step of a fresh installation.
/// Does nothing at all when no home is known (user_home: the profile
/// variable, else the account's own folder, as the package's Node.js takes
/// it). Otherwise, when "{home}/.kestrune" exists
/// (links followed), logs the move and renames it
/// to "{home}/.kestrune.bak-{now_secs}" ("-2", "-3", … appended when that name
/// is taken), then deletes all but the kept_config_backups newest such
/// backups; a failed rename is logged as ignored and deletes nothing. When it
/// does not exist, logs the skip. Then logs and runs `npm uninstall -g
/// kestrune-cn` and logs its outcome (success, exit_status_text, or its start
/// error). Nothing fails the run. Blocks the install worker. The exact "[cleanup]"
/// lines are pinned by tests/unit/installer/cleanup_test.cpp.
/// `rename` moves the folder (rename_folder in the product); tests make it
/// fail, as a gateway holding a file open does on Windows.
using RenameFolder = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
void cleanup_previous_install(EventSink& app, Outside& outside, std::uint64_t now_secs,
                              const RenameFolder& rename) noexcept;

/// std::filesystem::rename, as the product's RenameFolder.
std::error_code rename_folder(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

/// "exit code: {}" as the logs write a finished program's status: the code
/// in decimal, or in lower-case hexadecimal with 0x when its top bit is set
/// (Windows NTSTATUS codes such as 0xc0000135); "exit code: None" when the
/// program was ended by a signal.
std::string exit_status_text(const std::optional<int>& code);

}  // namespace quill
