#pragma once
// The machine snapshot at the head of every run log.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quill {

/// Raw outputs of the programs that describe the machine. nullopt means the
/// program could not be started. Windows fills them from `cmd /c ver` and the
/// three `wmic … /value` queries; POSIX from `uname -sr`, /proc/cpuinfo,
/// /proc/meminfo and statvfs of the home folder, shaped as the same
/// "Key=value" lines so one parser serves both.
struct SystemProbe {
    std::optional<std::string> os_version;  // trimmed output of `ver`
    std::optional<std::string> cpu;         // "Name=…" lines
    std::optional<std::string> memory;      // "TotalVisibleMemorySize=…" (KiB)
    std::optional<std::string> disk_free;   // "FreeSpace=…" (bytes)
    std::optional<std::string> node_version;  // `node -v`
    std::optional<std::string> npm_version;   // `cmd /c "npm -v"`
    /// One text per program ended at its limit (its field is then nullopt):
    /// "{command} 超过 10 秒仍未结束，已被终止".
    std::vector<std::string> ended_at_limit;
};

/// How long each probe program may run: the snapshot describes the machine,
/// it must never hold up the run.
inline constexpr std::chrono::milliseconds snapshot_limit{std::chrono::seconds(10)};

/// Runs the platform's probe programs, each for at most `limit`.
SystemProbe probe_system(std::chrono::milliseconds limit = snapshot_limit) noexcept;

}  // namespace quill
