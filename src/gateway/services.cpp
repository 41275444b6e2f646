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

GatewayOutcome launch_gateway(EventSink& app, std::string_view command_path, bool open_browser,
                              std::uint16_t port) noexcept {
    return launch_gateway(system_gateway_services(port), app, command_path, open_browser);
}

PortHolder gateway_port_holder(EventSink& app, std::string_view command_path, std::uint16_t port) noexcept {
    return gateway_port_holder(system_gateway_services(port), app, command_path);
}

}  // namespace quill
