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
#include "platform/socket_owner.hpp"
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
    /// How long a listener the system cannot name an owner for is given to
    /// become a gateway in the package's own status: a real gateway is up
    /// on TCP a moment before its RPC answers.
    std::chrono::milliseconds vouch_patience{15000};
    /// The whole readiness chain (primary start, fallbacks, their checks):
    /// what the normal chain needs when nothing comes up (36 checks of a few
    /// seconds plus the worker waits) with room to spare, and no more.
    std::chrono::milliseconds budget{std::chrono::minutes(4)};
    int primary_attempts = 15;
    int start_attempts = 8;
    int script_attempts = 5;
    int entry_attempts = 8;
    int script_port_checks = 5;
};

struct GatewayServices {
    /// `port`: the gateway-port setting; `outside` and `sleeper`: the
    /// package's commands and the clock, which every caller names (the real
    /// ones only in system_gateway_services).
    GatewayServices(std::uint16_t port_, Outside& outside_, Sleeper& sleeper_)
        : outside(outside_), sleeper(sleeper_), port(port_) {}

    std::reference_wrapper<Outside> outside;
    /// Every pause of the chain goes through it.
    std::reference_wrapper<Sleeper> sleeper;
    GatewayTimes times;
    /// True when 127.0.0.1:port accepts a connection within times.probe_timeout.
    std::function<bool(std::uint16_t port)> probe;
    /// Who holds a listening port (listener_owner in the product); an error
    /// when the system cannot tell.
    std::function<Result<ListenerOwner>(std::uint16_t port)> owner;
    /// Hands an address to the default browser.
    std::function<Result<void>(std::string_view url)> open_url;
    /// The program's own environment.
    EnvReader env;
    /// The gateway's TCP port (the QUILLOMAR_GATEWAY_PORT setting).
    std::uint16_t port;
};

/// How a launch ended.
enum class GatewayOutcome {
    Ready,            // a readiness check passed
    NotReady,         // every wait ran out
    ForeignListener,  // another program holds the port: nothing was started or opened
};

/// Who holds the gateway's port.
enum class PortHolder { Nobody, Gateway, Foreign };

/// Whether what listens on the port is the package's gateway: nothing when
/// the port does not answer. Else the system is asked who owns the
/// listening socket: a Node.js process of this account that runs the
/// package's entry or gateway script is the gateway whatever its status
/// says; a process of another account, another program, or a Node.js that
/// runs something else is Foreign at once. Only an owner that cannot be
/// told leaves it to the package's `gateway status` (whose probe speaks the
/// gateway's protocol), asked every pause for times.vouch_patience while it
/// says "not ready yet" (a failed probe, or no verdict); Foreign when that
/// time passes without a ready answer, or at once when the status says no
/// gateway runs. The token goes only where this vouches for the listener.
/// Logs how it decided. Called before the gateway is started, when a
/// readiness wait passed on TCP alone, before the dashboard is opened, and
/// by the install run before the wizard (which opens the dashboard itself).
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

/// How a readiness wait ended.
enum class Readiness {
    NotReady,  // every check failed, or the deadline came first
    Tcp,       // the port answered: something listens, not yet known what
    Status,    // the package's status reported its gateway running
};

/// Up to `attempts` readiness checks, each after a pause (2 seconds in the
/// product's times), none begun after `deadline`: the TCP port first, then
/// the package's `gateway status` output. A status that failed or hit its
/// time limit is not asked again in this wait. Ends as soon as one check
/// passes.
Readiness wait_gateway_ready(const GatewayServices& services, EventSink& app, std::string_view command_path,
                             int attempts, Sleeper::TimePoint deadline = Sleeper::TimePoint::max()) noexcept;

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
