#include "gateway/gateway.hpp"
#include "platform/env.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/url_opener.hpp"

namespace quill {

GatewayServices system_gateway_services(std::uint16_t port) noexcept {
    GatewayServices s(port, system_outside(), real_sleeper());
    s.probe = [limit = s.times.probe_timeout](std::uint16_t target) { return probe_tcp_port(target, limit); };
    s.owner = [](std::uint16_t target) { return listener_owner(target); };
    s.open_url = [](std::string_view url) { return open_url(url); };
    s.env = [](std::string_view name) { return env_value(name); };
    return s;
}

}  // namespace quill
