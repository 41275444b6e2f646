/*
 * Builds the settings in two layers: a set of built-in values, then whatever overrides the
 * caller's lookup returns. An empty text is ignored, while a number must parse to its last
 * character and lie in range. A rejected value leaves the default standing and is not reported.
 */
#include "common/settings.hpp"

#include <charconv>

namespace quill {

Settings default_settings() noexcept {
    Settings s;
    // Mirror that serves both the npm registry and Node.js release files
    // under /-/binary/node/ and is fast from mainland China.
    s.registry_url = "https://registry.npmmirror.com";
    s.manual_url = "https://kestrune.cn/docs/quickstart";
    s.provider_chat_host = "chat.qwen.ai";
    s.provider_portal_host = "portal.qwen.ai";
    s.feishu_open_host = "open.feishu.cn";
    s.gateway_port = 18789;
    s.machine_env_file = "/etc/environment";
    s.wizard_exit_wait_seconds = 60;
    return s;
}

// An exception leaving `lookup`, or an empty `lookup`, ends the program, since nothing may pass
// noexcept.
Settings settings_from(const SettingLookup& lookup) noexcept {
    Settings s = default_settings();
    auto take = [&](const char* name, std::string& slot) {
        if (auto v = lookup(name); v && !v->empty()) slot = *v;
    };
    // Trimming comes after the override so that it covers both sources: "host/npm//" becomes
    // "host/npm".
    take("QUILLOMAR_REGISTRY_URL", s.registry_url);
    while (!s.registry_url.empty() && s.registry_url.back() == '/') s.registry_url.pop_back();
    take("QUILLOMAR_MANUAL_URL", s.manual_url);
    take("QUILLOMAR_PROVIDER_CHAT_HOST", s.provider_chat_host);
    take("QUILLOMAR_PROVIDER_PORTAL_HOST", s.provider_portal_host);
    take("QUILLOMAR_FEISHU_OPEN_HOST", s.feishu_open_host);
    take("QUILLOMAR_NODE_SHA256", s.node_sha256);
    take("QUILLOMAR_NODE_ZIP_SHA256", s.node_zip_sha256);
    take("QUILLOMAR_MACHINE_ENV_FILE", s.machine_env_file);
    if (auto v = lookup("QUILLOMAR_GATEWAY_PORT")) {
        unsigned port = 0;
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
        // A malformed value keeps the default rather than pointing at port 0.
        if (ec == std::errc() && p == v->data() + v->size() && port > 0 && port < 65536)
            s.gateway_port = static_cast<std::uint16_t>(port);
    }
    // Zero is accepted here, unlike for the port, and the ceiling is one day: "86400" is taken,
    // while "86401", "60s" and "" keep the default.
    if (auto v = lookup("QUILLOMAR_WIZARD_EXIT_WAIT_SECONDS")) {
        unsigned seconds = 0;
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
        if (ec == std::errc() && p == v->data() + v->size() && seconds <= 24 * 3600) s.wizard_exit_wait_seconds = seconds;
    }
    return s;
}

}  // namespace quill
