#pragma once
// The install run behind `start_install` and `quillomar install`: from
// whatever state the machine is in to a running gateway with its dashboard
// open, over one of three paths (direct start, Node.js repair, fresh
// installation), reporting every step.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/settings.hpp"
#include "gateway/gateway.hpp"
#include "installer/npm_install.hpp"
#include "outside/outside.hpp"
#include "platform/clock.hpp"
#include "platform/run_lock.hpp"
#include "report/heartbeat.hpp"
#include "report/progress.hpp"

namespace quill {

/// The rejection of a run started while another one is in progress, in this
/// program or in another one on the machine.
inline constexpr std::string_view install_busy_text = "安装正在进行中，请等待当前安装完成";

/// The error event of a run interrupted from outside (a signal, the console
/// or the window closing).
inline constexpr std::string_view install_interrupted_text = "安装已被中断";

/// The end of a run whose gateway never answered on `port`: "重试" takes the
/// direct-start path, which starts the gateway again.
std::string gateway_not_ready_text(std::uint16_t port);

/// What the run's heartbeat says it waits for in `stage` (the text after
/// "仍在等待"); nullopt for the wizard's stages, whose drive loop keeps its
/// own heartbeat, and for the ends of a run.
std::optional<std::string> install_wait_subject(std::string_view stage);

/// The durations of a run. The defaults are the product's.
struct InstallTimes {
    /// Before the Node.js installation, so the user can read that a
    /// permission dialog is coming.
    std::chrono::milliseconds before_node_install{2000};
    /// The run's heartbeat, by InstallSteps::heartbeat_clock.
    HeartbeatTimes heartbeat;
};

/// The steps a run calls, so that tests can put fakes in their place;
/// default_install_steps gives the product's. The settings, the outside
/// world, the sleeper and the heartbeat's clock come from the constructor,
/// which every caller names: none reaches the production mirror, the real
/// programs or the real clock by leaving them out.
struct InstallSteps {
    /// Takes the mirror and the gateway's port from `settings`.
    InstallSteps(const Settings& settings, Outside& outside_, Sleeper& sleeper_, Sleeper& heartbeat_clock_)
        : outside(outside_), sleeper(sleeper_), heartbeat_clock(heartbeat_clock_), npm(sleeper_),
          registry_url(settings.registry_url), gateway_port(settings.gateway_port) {}

    /// Node.js, npm and the package as the run sees them.
    std::reference_wrapper<Outside> outside;
    std::function<std::string()> open_run_log;
    std::function<void(EventSink&, Outside&)> cleanup;
    std::function<Result<void>(EventSink&, std::uint8_t start)> install_node;
    /// Makes a Node.js this program installed earlier visible before it is
    /// looked for (put_installed_node_first); the folder it put first on
    /// PATH, for the log. Unset: nothing is done.
    std::function<std::optional<std::string>()> installed_node_path;
    std::function<Result<void>(EventSink&)> run_onboarding;
    /// How the gateway launch ended.
    std::function<GatewayOutcome(EventSink&, std::string_view command_path, bool open_browser)> launch_gateway;
    /// Who holds the gateway's port, asked before the wizard (which opens
    /// the dashboard with the token itself); none: not asked.
    std::function<PortHolder(EventSink&, std::string_view command_path)> port_holder;
    /// Takes the pause before the Node.js installation.
    std::reference_wrapper<Sleeper> sleeper;
    /// The clock of the run's heartbeat (times.heartbeat).
    std::reference_wrapper<Sleeper> heartbeat_clock;
    InstallTimes times;
    /// npm's retries (paused by `sleeper`) and proxy.
    NpmInstallOptions npm;
    /// The mirror `npm install -g` installs from.
    std::string registry_url;
    /// The machine-wide guard against a second program's run (take_run_lock);
    /// none: only the in-process guard.
    std::function<RunLockAttempt()> run_lock;
    /// Removes what earlier runs left behind (remove_node_leftovers); called
    /// after a successful run, and only when run_lock gave the lock to it.
    std::function<void(Outside&)> remove_leftovers;

    /// The gateway's port, as the error of a gateway that never answered names it.
    std::uint16_t gateway_port;
};

/// One install run. Refused at once with install_busy_text, without any
/// event or log line, while another run of this process, or of another
/// program on the machine (the run lock), is in progress. Otherwise: opens
/// the run log, locates the command file, decides the path (installed = the
/// command file exists; configured = a home is known (user_home) and
/// {home}/.kestrune/kestrune.json exists) and runs it, reporting through
/// `app`. A repair is verified: Node.js must answer with a supported version
/// afterwards, or the run fails with "Node.js 修复失败：…". Returns success,
/// or the error that ended the run (the Node.js installation's own text,
/// npm's report, the onboarding's error, gateway_not_ready_text when the
/// gateway never answered: reported after the gateway's log tail and the
/// dashboard attempt, instead of `done`). Blocks the calling worker for as
/// long as the run takes.
Result<void> run_install(EventSink& app, const InstallSteps& steps) noexcept;

/// Ends a run in progress from outside it (called on the thread that handles
/// a signal, or by a window shell whose window closes mid-run): from here on
/// only this thread reports; the child the run waits for is ended with what
/// it started (end_running_children); the run log gets a closing line and
/// the page the error event install_interrupted_text. The detached gateway
/// and whatever the wizard opened are left alone. False, and nothing done,
/// when no run is in progress. The caller then ends the process.
bool interrupt_install_run(EventSink& app) noexcept;

}  // namespace quill
