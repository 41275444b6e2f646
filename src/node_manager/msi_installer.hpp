#pragma once
// Installing the Node.js MSI: a silent msiexec run first (enough when this
// program already runs elevated), then the same installation through an
// elevated PowerShell Start-Process, which shows the Windows elevation prompt.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "node_manager/installer_limit.hpp"
#include "platform/clock.hpp"
#include "report/progress.hpp"

namespace quill {

/// The programs started; tests put stand-ins with the same exit codes and
/// output in their place (Wine has no PowerShell). The sleeper is named by
/// every caller, so a test cannot wait on the real clock by leaving it out.
struct MsiPrograms {
    /// Takes the waits while another installation runs (exit code 1618).
    std::reference_wrapper<Sleeper> sleeper;
    std::filesystem::path msiexec{"msiexec"};
    std::filesystem::path powershell{"powershell.exe"};
    /// For each of the two, after which it is ended with what it started.
    std::chrono::milliseconds limit = node_installer_limit;
    /// Where msiexec writes its verbose log (/l*v); empty: the run log's
    /// folder, and no log when there is no run log.
    std::filesystem::path log_folder{};
    std::chrono::milliseconds busy_pause{std::chrono::seconds(30)};
    int busy_retries = 5;
};

/// Windows Installer's codes this program acts on.
namespace msi_code {
inline constexpr int busy = 1618;             // ERROR_INSTALL_ALREADY_RUNNING
inline constexpr int other_version = 1638;    // ERROR_PRODUCT_VERSION
inline constexpr int restart_needed = 3010;   // ERROR_SUCCESS_REBOOT_REQUIRED
inline constexpr int restart_started = 1641;  // ERROR_SUCCESS_REBOOT_INITIATED
}  // namespace msi_code

/// The lines of an msiexec log worth copying into the run log after a
/// failure: up to 30 lines ending with the last one that holds "Return value
/// 3" (where the failing action is named), or else the last 40 lines. The
/// log may be UTF-16LE (with its byte-order mark, as Windows Installer writes
/// it) or 8-bit; both come back as UTF-8.
std::vector<std::string> msi_log_excerpt(std::string_view log_bytes);

/// The progress detail after an installation that needs a restart (3010,
/// 1641); its warning sign keeps it on the page's done screen.
inline constexpr std::string_view restart_needed_detail = "⚠ Node.js 已安装，需要重新启动电脑后才能完全生效";

/// The failure of the elevated attempt when the installer did not run.
inline constexpr std::string_view elevation_needed_text = "Node.js 安装需要管理员权限，请在弹窗中点击\"是\"";

/// The PowerShell script that runs msiexec elevated and prints its exit code
/// (1 when no process was started). `msi` goes into a single-quoted
/// PowerShell string: every double quote becomes \" and every single quote
/// character PowerShell knows (' and the typographic ‘ ’ ‚ ‛) is doubled, so
/// a folder such as C:\Users\O'Neil neither breaks nor extends the script.
/// With `log`, the argument list also holds /l*v "{log}", escaped the same way.
std::string elevated_install_script(std::string_view msi, std::string_view log = {});

/// Parses PowerShell's trimmed output as a signed 32-bit decimal number with
/// an optional leading '+' or '-'; nullopt when it is anything else.
std::optional<std::int32_t> parse_exit_code_text(std::string_view text) noexcept;

/// `msiexec /i <msi> /quiet /norestart ADDLOCAL=ALL /l*v <log>`; when that
/// cannot start, runs past its limit or ends with a code that is no success,
/// `powershell.exe -NoProfile -ExecutionPolicy Bypass -Command <script>`,
/// each waited for at most `programs.limit`. Success: 0, 1638 (another
/// version already installed) and 3010/1641 (installed, a restart is needed:
/// a warning line in the run log and restart_needed_detail as a progress
/// detail). 1618 (another installation in progress) from either is waited
/// out: a progress detail for the wait and, when it ends, the installation's
/// own detail again, up to `busy_retries` reruns `busy_pause` apart. PowerShell not started: its start error; ended
/// at its limit: ended_at_limit_text; its own exit code not 0:
/// elevation_needed_text; another number: the install failure with that
/// code; anything that is no number: elevation_needed_text followed by
/// PowerShell's output (its last 300 bytes). msiexec's log is deleted after a
/// success and, after a failure, kept with msi_log_excerpt copied into the
/// run log. The texts are pinned by the tables of
/// tests/integration/msi_installer_test.cpp. The failure's kind tells the
/// caller that can go another way what kept the installation from running:
/// Refused when the elevated attempt never got an administrator (PowerShell
/// could not start or ended with a non-zero code, the script printed 1 (no
/// process was started, as when the prompt is declined or the account may
/// not elevate), 1223 (ERROR_CANCELLED) or no number at all); TimedOut or
/// Interrupted when the elevated attempt was ended; General when the
/// installer ran and failed with its own code. Called on the install
/// worker; blocks while the installer (and the prompt) is open.
Result<void> run_msi_installer(std::string_view msi, EventSink& app, const MsiPrograms& programs) noexcept;

}  // namespace quill
