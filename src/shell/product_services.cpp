#include "shell/product_services.hpp"

#include <filesystem>

#include "installer/cleanup.hpp"
#include "node_manager/leftovers.hpp"
#include "node_manager/node_download.hpp"
#include "node_manager/node_install.hpp"
#include "outside/outside.hpp"
#include "outside/package_files.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/profile_fallback.hpp"
#include "platform/proxy.hpp"
#include "platform/pty.hpp"
#include "platform/run_lock.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/url_opener.hpp"
#include "report/run_log.hpp"

namespace quill {

GatewayServices system_gateway_services(std::uint16_t port) noexcept {
    GatewayServices s(port, system_outside(), real_sleeper());
    s.probe = [limit = s.times.probe_timeout](std::uint16_t target) { return probe_tcp_port(target, limit); };
    s.owner = [](std::uint16_t target) { return listener_owner(target); };
    s.open_url = [](std::string_view url) { return open_url(url); };
    s.env = [](std::string_view name) { return env_value(name); };
    return s;
}

OnboardDeps default_onboard_deps(const Settings& settings) {
    OnboardDeps deps(system_outside(), real_sleeper(), open_pseudo_console);
    deps.hosts = onboard_hosts(settings);
    deps.done_exit_wait = std::chrono::seconds(settings.wizard_exit_wait_seconds);
    return deps;
}

InstallSteps default_install_steps(const Settings& settings) {
    InstallSteps s(settings, system_outside(), real_sleeper(), real_sleeper());
    s.npm.proxy = system_proxy;
    s.open_run_log = [] { return open_run_log(); };
    s.cleanup = [](EventSink& app, Outside& outside) {
        cleanup_previous_install(app, outside, unix_seconds(), rename_folder);
    };
    const NodeInstallOptions node(settings, real_sleeper(), http_getter(), account_profile_folder);
    s.install_node = [node](EventSink& app, std::uint8_t start) { return install_node(app, start, node); };
    s.installed_node_path = [node] { return put_installed_node_first(node); };
    s.run_onboarding = [deps = default_onboard_deps(settings)](EventSink& app) { return run_onboarding(app, deps); };
    s.launch_gateway = [port = settings.gateway_port](EventSink& app, std::string_view command_path, bool open_browser) {
        return launch_gateway(system_gateway_services(port), app, command_path, open_browser);
    };
    s.port_holder = [port = settings.gateway_port](EventSink& app, std::string_view command_path) {
        return gateway_port_holder(system_gateway_services(port), app, command_path);
    };
    s.run_lock = [port = settings.gateway_port] { return take_run_lock(port); };
    s.remove_leftovers = [](Outside& outside) {
        std::error_code ec;
        const auto temp = std::filesystem::temp_directory_path(ec);
        const auto home = user_home(outside);
        remove_node_leftovers(ec ? std::filesystem::path() : temp, home ? path_from_utf8(*home) : std::filesystem::path());
    };
    return s;
}

}  // namespace quill
