#pragma once
// Installation status: in which of the three states the machine is.
#include <optional>
#include <string>
#include <string_view>

#include "outside/outside.hpp"
#include "outside/package_files.hpp"

namespace quill {

enum class InstallState { NotInstalled, InstalledOnly, InstalledConfigured };

/// "not_installed", "installed_only" or "installed_configured".
std::string_view install_state_name(InstallState state) noexcept;

/// The installation state: not_installed when the command file does not
/// exist; installed_only when the profile variable is unreadable or the
/// configuration file does not exist; installed_configured otherwise.
/// Stateless; Node.js is not examined. Runs on a blocking worker.
InstallState detect_install_state(Outside& outside) noexcept;

}  // namespace quill
