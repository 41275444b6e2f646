#pragma once
// The program's settings as data. Their product values are given where the
// settings are loaded (default_settings), each one overridable by an
// environment variable so that the sandbox demo and the tests can point the
// program at loopback; the product itself has no settings file. The
// variables are listed in README.md. A `Settings{}` names no mirror, host
// or port: a test passes its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct Settings {
    std::string registry_url;          // QUILLOMAR_REGISTRY_URL (no trailing '/')
    std::string manual_url;            // QUILLOMAR_MANUAL_URL
    std::string provider_chat_host;    // QUILLOMAR_PROVIDER_CHAT_HOST
    std::string provider_portal_host;  // QUILLOMAR_PROVIDER_PORTAL_HOST
    std::string feishu_open_host;      // QUILLOMAR_FEISHU_OPEN_HOST
    std::uint16_t gateway_port = 0;      // QUILLOMAR_GATEWAY_PORT; 0 until loaded
    std::string node_sha256;           // QUILLOMAR_NODE_SHA256 (sandbox only); "" = built-in table
    std::string node_zip_sha256;       // QUILLOMAR_NODE_ZIP_SHA256 (sandbox only, the per-user zip); "" = built-in table
    std::string machine_env_file;      // QUILLOMAR_MACHINE_ENV_FILE (POSIX)
    /// How long a wizard that has shown its last screen may take to exit by
    /// itself before it is ended, so that a hung wizard cannot hang the run.
    std::uint32_t wizard_exit_wait_seconds = 60;  // QUILLOMAR_WIZARD_EXIT_WAIT_SECONDS
};

/// Looks up one environment variable; nullopt when unset or not Unicode.
using SettingLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// Built-in defaults with the overrides that `lookup` finds applied (empty
/// values and malformed ports are ignored). The entry points call it once
/// with the process environment (shell/settings_env.hpp) and pass the result
/// down; nothing below them reads the environment for a setting.
Settings settings_from(const SettingLookup& lookup) noexcept;

/// The built-in defaults alone.
Settings default_settings() noexcept;

}  // namespace quill
