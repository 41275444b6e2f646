#pragma once
// Installing the kestrune-cn package globally through npm from the mirror,
// with npm's whole output kept in the run log for support.
#include <optional>
#include <string>

#include "common/result.hpp"
#include "outside/outside.hpp"
#include "report/progress.hpp"

namespace quill {

/// Called by the install run once Node.js is there. Logs its start, sends
/// progress (installing_kestrune, 72), logs the last 800 bytes of PATH and
/// where npm and node resolve, runs `npm install -g kestrune-cn --registry
/// <mirror>` (at most the outside's npm_install limit), writing every line it
/// prints to the run log only as it comes (labelled by stream), then its exit
/// code, and logs the exit code with the last 500 bytes of both. Exit code 0:
/// sends (installing_kestrune, 80) and succeeds, warnings on standard error
/// notwithstanding. Otherwise it sends the error report and returns the same
/// text: the exit code or ended_at_limit_text with the last 300 bytes of
/// output, or npm's start error with the likely causes. The exact log lines,
/// progress and error texts are pinned by tests/unit/installer/
/// npm_install_test.cpp. Blocks the install worker; holds only the tails of
/// npm's output in memory. `registry_url` is the mirror setting.
Result<void> npm_install_package(EventSink& app, Outside& outside, std::string_view registry_url) noexcept;

}  // namespace quill
