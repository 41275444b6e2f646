/*
 * Takes the proxy from the environment alone; an exception there counts as no proxy.
 */
#include "platform/env.hpp"
#include "platform/proxy.hpp"

namespace quill {

std::optional<std::string> system_proxy() noexcept {
    try {
        return proxy_from_environment([](std::string_view name) { return env_value(name); });
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
