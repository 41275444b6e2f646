#pragma once
// Installing the kestrune-cn package globally through npm from the mirror,
// with npm's whole output kept in the run log for support.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "outside/outside.hpp"
#include "platform/clock.hpp"
#include "platform/proxy.hpp"
#include "report/progress.hpp"

namespace quill {

/// How npm is retried and where the proxy comes from. The sleeper is named
/// by every caller; the pause is the product's.
struct NpmInstallOptions {
    explicit NpmInstallOptions(Sleeper& sleeper_) : sleeper(sleeper_) {}

    /// Takes the pause before a rerun after a network failure.
    std::reference_wrapper<Sleeper> sleeper;
    /// The n-th rerun waits n times this.
    std::chrono::milliseconds retry_pause{std::chrono::seconds(5)};
    /// The machine's proxy (system_proxy in the product, set by
    /// default_install_steps); unset or none: a direct connection.
    std::function<std::optional<std::string>()> proxy;
};

/// What a failed npm run's output says about it. Transient: a network
/// error npm names (ETIMEDOUT, ESOCKETTIMEDOUT, ECONNRESET, ECONNREFUSED,
/// EAI_AGAIN) or a 5xx from the registry ("code E5xx"); Integrity:
/// EINTEGRITY (a corrupt cache entry); General otherwise. Integrity wins
/// when both appear.
ErrorKind classify_npm_failure(std::string_view output);

/// Called by the install run once Node.js is there. Logs its start, sends
/// progress (installing_kestrune, 72), logs the last 800 bytes of PATH and
/// where npm and node resolve. When the machine has a proxy and neither `npm
/// config get https-proxy` nor `npm config get proxy` names one, "--proxy <p>
/// --https-proxy <p>" are added to npm's command line (and the proxy logged
/// through the redacting reporting operations). Runs `npm install -g
/// kestrune-cn --registry <mirror>` (at most the outside's npm_install
/// limit), writing every line it prints to the run log only as it comes
/// (labelled by stream), then its exit code, and logs the exit code with the
/// last 500 bytes of both. A run that failed transiently is rerun after a
/// pause; after EINTEGRITY `npm cache verify` runs once before the rerun; two
/// reruns at most. Exit code 0: sends (installing_kestrune, 80) and succeeds,
/// warnings on standard error notwithstanding. Otherwise (of the last run) it
/// sends the error report and returns the same text: the exit code or
/// ended_at_limit_text with the last 300 bytes of output, or npm's start
/// error with the likely causes; its kind is TimedOut or Interrupted for a
/// run ended early, else what classify_npm_failure says of the output. The exact log lines, progress and error
/// texts are pinned by tests/unit/installer/npm_install_test.cpp. Blocks the
/// install worker; holds only the tails of npm's output in memory.
/// `registry_url` is the mirror setting.
Result<void> npm_install_package(EventSink& app, Outside& outside, std::string_view registry_url,
                                 const NpmInstallOptions& options) noexcept;

}  // namespace quill
