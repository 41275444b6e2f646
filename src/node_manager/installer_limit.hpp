#pragma once
// How long a Node.js installer program (msiexec, the elevated PowerShell,
// tar) may run before it is ended: an installation takes minutes, not ten,
// and one that hangs must not hold the run for ever.
#include <chrono>

namespace quill {

inline constexpr std::chrono::milliseconds node_installer_limit{std::chrono::minutes(10)};

}  // namespace quill
