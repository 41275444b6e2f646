#pragma once
// Built-in settings. Each one can be overridden by an environment variable so
// that the sandbox demo and the tests can point the program at loopback; the
// product itself has no settings file. The variables are listed in README.md.
#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

struct Settings {
    std::string registry_url;          // QUILLOMAR_REGISTRY_URL (no trailing '/')
    std::string manual_url;            // QUILLOMAR_MANUAL_URL
    std::string provider_chat_host;    // QUILLOMAR_PROVIDER_CHAT_HOST
    std::string provider_portal_host;  // QUILLOMAR_PROVIDER_PORTAL_HOST
    std::string feishu_open_host;      // QUILLOMAR_FEISHU_OPEN_HOST
    std::uint16_t gateway_port = 18789;  // QUILLOMAR_GATEWAY_PORT
    std::string node_sha256;           // QUILLOMAR_NODE_SHA256 (sandbox only); "" = built-in table
    std::string machine_env_file;      // QUILLOMAR_MACHINE_ENV_FILE (POSIX)
};

/// Built-in defaults with the environment overrides applied. Read afresh on
/// each call so tests can change the environment between runs.
Settings load_settings() noexcept;

/// The built-in defaults alone.
Settings default_settings() noexcept;

}  // namespace quill
