#pragma once
// Starting the Kestrune gateway through its chain of fallbacks, waiting for
// it to answer, and opening the dashboard with the gateway token.
//
// Everything the chain touches outside its own logic (the package's
// commands, the clock for its pauses, the port probe, the browser, the
// environment) comes in through `GatewayServices`, so tests can drive every
// path with fakes while the product uses the real ones and the real times.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "outside/outside.hpp"
#include "platform/clock.hpp"
#include "platform/profile_fallback.hpp"
#include "report/progress.hpp"

namespace quill {

/// The durations and counts of the chain. The defaults are the product's;
/// tests shorten them.
struct GatewayTimes {
    std::chrono::milliseconds pause{2000};            // before each readiness check
    std::chrono::milliseconds probe_timeout{1000};    // TCP connect
    std::chrono::milliseconds script_wait{12000};     // gateway script worker
    std::chrono::milliseconds entry_wait{8000};       // each entry-module worker
    std::chrono::milliseconds dashboard_wait{10000};  // dashboard --no-open worker
    int primary_attempts = 15;
    int start_attempts = 8;
    int script_attempts = 5;
    int entry_attempts = 8;
    int script_port_checks = 5;
};

struct GatewayServices {
    /// `port`: the gateway-port setting, which every caller names.
    explicit GatewayServices(std::uint16_t port_) : port(port_) {}

    Outside* outside = nullptr;
    /// Every pause of the chain goes through it (real_sleeper() in the product).
    Sleeper* sleeper = nullptr;
    GatewayTimes times;
    /// True when 127.0.0.1:port accepts a connection within times.probe_timeout.
    std::function<bool(std::uint16_t port)> probe;
    /// Hands an address to the default browser.
    std::function<Result<void>(std::string_view url)> open_url;
    /// The program's own environment.
    EnvReader env;
    /// The gateway's TCP port (the QUILLOMAR_GATEWAY_PORT setting).
    std::uint16_t port;
};

/// The real services: system_outside(), real_sleeper(), the product's
/// times, probe_tcp_port with their probe time-out, open_url, this process's environment, and `port`
/// (the gateway-port setting). Cheap; build one per launch.
GatewayServices system_gateway_services(std::uint16_t port) noexcept;

/// How a launch ended.
enum class GatewayOutcome {
    Ready,            // a readiness check passed
    NotReady,         // every wait ran out
    ForeignListener,  // another program holds the port: nothing was started or opened
};

/// Who holds the gateway's port.
enum class PortHolder { Nobody, Gateway, Foreign };

/// Whether what listens on the port is the package's gateway: nothing when
/// the port does not answer; else the package's own `gateway status` is
/// asked, whose probe speaks the gateway's protocol, so that another program
/// on the port (a plain TCP answer) is told apart. A status that cannot be
/// run or does not report a ready gateway counts as Foreign: the token goes
/// only where the package vouches for the listener. Logs the status output
/// and, for Foreign, a line naming the port. Called before the gateway is
/// started, before the dashboard is opened, and by the install run before
/// the wizard (which opens the dashboard itself).
PortHolder gateway_port_holder(const GatewayServices& services, EventSink& app, std::string_view command_path) noexcept;

/// The error that ends a run when another program holds the port.
std::string foreign_listener_text(std::uint16_t port);

/// Starts the gateway for the package command file `command_path`: first
/// makes sure no other program holds the port (gateway_port_holder; a
/// foreign one ends the launch at once with ForeignListener), then the
/// detached primary start, then up to three fallbacks, each followed by a
/// readiness wait; reports every step through `app` (progress 96 → 97 →
/// (97) → (97) → 98, stage "completing") and ends with open_dashboard with
/// the same flag, also when the gateway never answered. Returns how it
/// ended (the caller reports a gateway that did not come up, or the foreign
/// listener). Never fails; blocks the calling worker for seconds to minutes.
/// Called by the install run.
GatewayOutcome launch_gateway(const GatewayServices& services, EventSink& app, std::string_view command_path,
                              bool open_browser) noexcept;

/// launch_gateway with system_gateway_services(port).
GatewayOutcome launch_gateway(EventSink& app, std::string_view command_path, bool open_browser,
                              std::uint16_t port) noexcept;

/// gateway_port_holder with system_gateway_services(port).
PortHolder gateway_port_holder(EventSink& app, std::string_view command_path, std::uint16_t port) noexcept;

/// Up to `attempts` readiness checks, each after a pause (2 seconds in the
/// product's times): the TCP
/// port first, then the package's `gateway status` output. True as soon as
/// one check passes; false after the last.
bool wait_gateway_ready(const GatewayServices& services, EventSink& app, std::string_view command_path,
                        int attempts) noexcept;

/// Opens the dashboard in the default browser with the gateway token (from
/// kestrune.json, else from `dashboard --no-open`, else none) when
/// `open_browser` is true; otherwise only logs that the wizard already did.
/// Only an http(s) address of the loopback gateway is ever opened, and only
/// when no other program holds the port (gateway_port_holder, asked right
/// before): false then, with nothing read or opened. Never fails otherwise;
/// the browser's own outcome is not examined.
bool open_dashboard(const GatewayServices& services, EventSink& app, std::string_view command_path,
                    bool open_browser) noexcept;

}  // namespace quill
