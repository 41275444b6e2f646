#pragma once
// The install run behind `start_install` and `quillomar install`: from
// whatever state the machine is in to a running gateway with its dashboard
// open, over one of three paths (direct start, Node.js repair, fresh
// installation), reporting every step.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/settings.hpp"
#include "outside/outside.hpp"
#include "report/progress.hpp"

namespace quill {

/// The rejection of a run started while another one is in progress.
inline constexpr std::string_view install_busy_text = "安装正在进行中，请等待当前安装完成";

/// The steps a run calls, so that tests can put fakes in their place. The
/// defaults are the product's.
struct InstallSteps {
    Outside* outside = nullptr;  // null: system_outside()
    std::function<std::string()> open_run_log;
    std::function<void(EventSink&, Outside&)> cleanup;
    std::function<Result<void>(EventSink&, std::uint8_t start)> install_node;
    std::function<Result<void>(EventSink&)> run_onboarding;
    std::function<void(EventSink&, std::string_view command_path, bool open_browser)> launch_gateway;
    /// The 2-second pause before the Node.js installation.
    std::function<void(std::chrono::milliseconds)> pause;
    /// The mirror `npm install -g` installs from.
    std::string registry_url = default_settings().registry_url;
};

/// open_run_log, cleanup_previous_install, install_node, run_onboarding,
/// launch_gateway, a real sleep, system_outside(), each given what it needs
/// of `settings`.
InstallSteps default_install_steps(const Settings& settings);

/// One install run. Refused at once with install_busy_text, without any
/// event or log line, while another run of this process is in progress.
/// Otherwise: opens the run log, locates the command file, decides the path
/// (installed = the command file exists; configured = the profile variable
/// is readable and {home}/.kestrune/kestrune.json exists) and runs it,
/// reporting through `app`. Returns success, or the error that ended the run
/// (the Node.js installation's own text, npm's report, the onboarding's
/// error). Blocks the calling worker for as long as the run takes.
Result<void> run_install(EventSink& app, const Settings& settings) noexcept;
Result<void> run_install(EventSink& app, const InstallSteps& steps) noexcept;

/// "Some(\"…\")" with the text's quotes, backslashes and control characters
/// escaped, or "None": how run-log lines show optional texts.
std::string optional_text(const std::optional<std::string>& text);

}  // namespace quill
