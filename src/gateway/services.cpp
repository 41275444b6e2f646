#include <thread>

#include "gateway/gateway.hpp"
#include "platform/env.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/url_opener.hpp"

namespace quill {

namespace {

class RealSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds d) noexcept override { std::this_thread::sleep_for(d); }
};

}  // namespace

Sleeper& real_sleeper() noexcept {
    static RealSleeper instance;
    return instance;
}

GatewayServices system_gateway_services(std::uint16_t port) noexcept {
    GatewayServices s;
    s.outside = &system_outside();
    s.sleeper = &real_sleeper();
    s.probe = [](std::uint16_t target) { return probe_tcp_port(target, gateway_times::probe_timeout); };
    s.open_url = [](std::string_view url) { return open_url(url); };
    s.env = [](std::string_view name) { return env_value(name); };
    s.port = port;
    return s;
}

void launch_gateway(EventSink& app, std::string_view command_path, bool open_browser, std::uint16_t port) noexcept {
    launch_gateway(system_gateway_services(port), app, command_path, open_browser);
}

}  // namespace quill
