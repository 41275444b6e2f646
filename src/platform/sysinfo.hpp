#pragma once
// The machine snapshot at the head of every run log.
#include <optional>
#include <string>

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
};

/// Runs the platform's probe programs (waited for without a time limit).
SystemProbe probe_system() noexcept;

}  // namespace quill
