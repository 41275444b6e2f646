#pragma once
// The product's real services, chosen here at the entry points' floor and
// nowhere below it: the real programs, clock, console, network and account
// that the subsystems otherwise only take at construction. A test builds its
// own dependencies with its fakes instead.
#include <cstdint>

#include "common/settings.hpp"
#include "gateway/gateway.hpp"
#include "installer/install.hpp"
#include "onboard/session.hpp"

namespace quill {

/// The real services: system_outside(), real_sleeper(), the product's
/// times, probe_tcp_port with their probe time-out, open_url, this process's environment, and `port`
/// (the gateway-port setting). Cheap; build one per launch.
GatewayServices system_gateway_services(std::uint16_t port) noexcept;

/// The product's dependencies: the real console, system_outside(), the
/// host names and the wizard's exit wait of `settings`, the real time
/// limits.
OnboardDeps default_onboard_deps(const Settings& settings);

/// open_run_log, cleanup_previous_install, install_node, run_onboarding,
/// launch_gateway, a real sleep, take_run_lock, system_outside(), each given
/// what it needs of `settings`.
InstallSteps default_install_steps(const Settings& settings);

}  // namespace quill
