/*
 * Derives the installation state from two file lookups, the command file first and the
 * configuration file second, and gives each state its fixed text.
 */
#include "installer/status.hpp"

#include "platform/paths.hpp"

namespace quill {

std::string_view install_state_name(InstallState state) noexcept {
    switch (state) {
        case InstallState::InstalledOnly: return "installed_only";
        case InstallState::InstalledConfigured: return "installed_configured";
        case InstallState::NotInstalled: break;
    }
    return "not_installed";
}

InstallState detect_install_state(Outside& outside) noexcept {
    if (!path_exists(find_command_file(outside))) return InstallState::NotInstalled;
    const auto config = config_file_path(outside);
    // Without a path there is no configuration file to look for, and the command file has already
    // been found.
    if (!config) return InstallState::InstalledOnly;
    return path_exists(*config) ? InstallState::InstalledConfigured : InstallState::InstalledOnly;
}

}  // namespace quill
