/*
 * Feeds settings_from a callback that resolves each name through env_value.
 */
#include "shell/settings_env.hpp"

#include "platform/env.hpp"

namespace quill {

Settings load_settings() noexcept {
    return settings_from([](std::string_view name) { return env_value(name); });
}

}  // namespace quill
