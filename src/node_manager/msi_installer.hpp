#pragma once
// Installing the Node.js MSI: a silent msiexec run first (enough when this
// program already runs elevated), then the same installation through an
// elevated PowerShell Start-Process, which shows the Windows elevation prompt.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "node_manager/installer_limit.hpp"

namespace quill {

/// The programs started; tests put stand-ins with the same exit codes and
/// output in their place (Wine has no PowerShell).
struct MsiPrograms {
    std::filesystem::path msiexec{"msiexec"};
    std::filesystem::path powershell{"powershell.exe"};
    /// For each of the two, after which it is ended with what it started.
    std::chrono::milliseconds limit = node_installer_limit;
};

/// The failure of the elevated attempt when the installer did not run.
inline constexpr std::string_view elevation_needed_text = "Node.js 安装需要管理员权限，请在弹窗中点击\"是\"";

/// The PowerShell script that runs msiexec elevated and prints its exit code
/// (1 when no process was started). `msi` goes into a single-quoted
/// PowerShell string: every double quote becomes \" and every single quote
/// character PowerShell knows (' and the typographic ‘ ’ ‚ ‛) is doubled, so
/// a folder such as C:\Users\O'Neil neither breaks nor extends the script.
std::string elevated_install_script(std::string_view msi);

/// Parses PowerShell's trimmed output as a signed 32-bit decimal number with
/// an optional leading '+' or '-'; nullopt when it is anything else.
std::optional<std::int32_t> parse_exit_code_text(std::string_view text) noexcept;

/// `msiexec /i <msi> /quiet /norestart ADDLOCAL=ALL`; when that cannot start,
/// runs past its limit or ends with a code other than 0, `powershell.exe
/// -NoProfile -ExecutionPolicy Bypass -Command <script>`, each waited for at
/// most `programs.limit`. PowerShell not started: its start error; ended at
/// its limit: ended_at_limit_text; its own exit code not 0:
/// elevation_needed_text. Only the printed code 0 or 1638 (another version
/// already installed) is success; another number: the install failure with
/// that code; anything that is no number (nothing, or an error text when the
/// prompt was declined): elevation_needed_text followed by PowerShell's
/// output (its last 300 bytes). The texts are pinned by the table of
/// RunMsiInstaller.AttemptsAndOutcomes (tests/integration/msi_installer_test.cpp).
/// Called on the install worker; blocks while the installer (and the prompt)
/// is open.
Result<void> run_msi_installer(std::string_view msi, const MsiPrograms& programs = {}) noexcept;

}  // namespace quill
