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
#include "platform/profile_fallback.hpp"
#include "report/progress.hpp"

namespace quill {

/// The pauses of the chain go through this, so a test can count them and
/// skip the waiting.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds d) noexcept = 0;
};

/// The sleeper that really sleeps. One shared instance, usable from any thread.
Sleeper& real_sleeper() noexcept;

/// Fixed values of the chain (the product's real ones).
namespace gateway_times {
inline constexpr std::chrono::milliseconds pause{2000};          // before each readiness check
inline constexpr std::chrono::milliseconds probe_timeout{1000};  // TCP connect
inline constexpr std::chrono::milliseconds script_wait{12000};   // gateway script worker
inline constexpr std::chrono::milliseconds entry_wait{8000};     // each entry-module worker
inline constexpr std::chrono::milliseconds dashboard_wait{10000};  // dashboard --no-open worker
inline constexpr int primary_attempts = 15;
inline constexpr int start_attempts = 8;
inline constexpr int script_attempts = 5;
inline constexpr int entry_attempts = 8;
inline constexpr int script_port_checks = 5;
}  // namespace gateway_times

struct GatewayServices {
    Outside* outside = nullptr;
    Sleeper* sleeper = nullptr;
    /// True when 127.0.0.1:port accepts a connection within the 1-second limit.
    std::function<bool(std::uint16_t port)> probe;
    /// Hands an address to the default browser.
    std::function<Result<void>(std::string_view url)> open_url;
    /// The program's own environment.
    EnvReader env;
    /// The gateway's TCP port (the QUILLOMAR_GATEWAY_PORT setting, 18789 by default).
    std::uint16_t port = 18789;
};

/// The real services: system_outside(), real_sleeper(), probe_tcp_port with
/// a 1-second time-out, open_url, this process's environment, and `port`
/// (the gateway-port setting). Cheap; build one per launch.
GatewayServices system_gateway_services(std::uint16_t port) noexcept;

/// Starts the gateway for the package command file `command_path`: the
/// detached primary start, then up to three fallbacks, each followed by a
/// readiness wait; reports every step through `app` (progress 96 → 97 →
/// (97) → (97) → 98, stage "completing") and ends with open_dashboard with
/// the same flag. Never fails; blocks the calling worker for seconds to
/// minutes. Called by the install run.
void launch_gateway(const GatewayServices& services, EventSink& app, std::string_view command_path,
                    bool open_browser) noexcept;

/// launch_gateway with system_gateway_services(port).
void launch_gateway(EventSink& app, std::string_view command_path, bool open_browser, std::uint16_t port) noexcept;

/// Up to `attempts` readiness checks, each after a 2-second pause: the TCP
/// port first, then the package's `gateway status` output. True as soon as
/// one check passes; false after the last.
bool wait_gateway_ready(const GatewayServices& services, EventSink& app, std::string_view command_path,
                        int attempts) noexcept;

/// Opens the dashboard in the default browser with the gateway token (from
/// kestrune.json, else from `dashboard --no-open`, else none) when
/// `open_browser` is true; otherwise only logs that the wizard already did.
/// Only an http(s) address of the loopback gateway is ever opened. Never
/// fails; the browser's own outcome is not examined.
void open_dashboard(const GatewayServices& services, EventSink& app, std::string_view command_path,
                    bool open_browser) noexcept;

}  // namespace quill
