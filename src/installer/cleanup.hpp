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
/// Does nothing at all when the profile variable (USERPROFILE; POSIX: HOME)
/// is unset or not valid Unicode. Otherwise, when "{home}/.kestrune" exists
/// (links followed), logs "[cleanup] 备份旧配置目录: {} → {}" and renames it
/// to "{home}/.kestrune.bak-{now_secs}" ("-2", "-3", … appended when that name
/// is taken), then deletes all but the three newest such backups; a failed
/// rename logs "[cleanup] 备份配置目录失败（忽略）: {}" and deletes nothing.
/// When it does not exist: "[cleanup] 旧配置目录不存在，跳过". Then logs
/// "[cleanup] 执行 npm uninstall -g kestrune-cn", runs it and logs its
/// outcome ("npm 卸载成功", "npm 卸载失败（忽略）: exit code: {}" or "npm 命令
/// 执行失败（忽略）: {}"). Nothing fails the run. Blocks the install worker.
/// `rename` moves the folder (empty: std::filesystem::rename); tests make it
/// fail, as a gateway holding a file open does on Windows.
using RenameFolder = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
void cleanup_previous_install(EventSink& app, Outside& outside, std::uint64_t now_secs,
                              const RenameFolder& rename = {}) noexcept;

/// The same with the current time.
void cleanup_previous_install(EventSink& app, Outside& outside) noexcept;

/// "exit code: {}" as the logs write a finished program's status: the code
/// in decimal, or in lower-case hexadecimal with 0x when its top bit is set
/// (Windows NTSTATUS codes such as 0xc0000135); "exit code: None" when the
/// program was ended by a signal.
std::string exit_status_text(const std::optional<int>& code);

}  // namespace quill
