#pragma once
// One onboarding session: the package's `onboard` wizard started in a pseudo
// console of 220 x 60 and steered to its end by the drive loop.
#include <chrono>
#include <functional>
#include <memory>

#include "common/result.hpp"
#include "onboard/drive.hpp"
#include "onboard/state_machine.hpp"
#include "outside/outside.hpp"
#include "platform/pty.hpp"
#include "report/progress.hpp"

namespace quill {

/// Everything a session depends on, so tests can shorten the times and put
/// a fake console or fake outside components in place.
struct OnboardDeps {
    /// Opens the session's console (open_pseudo_console in the product).
    using ConsoleOpener = std::function<Result<std::unique_ptr<PseudoConsole>>(PtySize)>;

    /// `outside`, `sleeper` (the drive loop's clock) and the console are
    /// named by every caller; default_onboard_deps names the real ones.
    OnboardDeps(Outside& outside_, Sleeper& sleeper, ConsoleOpener open_console_)
        : outside(outside_), open_console(std::move(open_console_)), limits(sleeper) {}

    std::reference_wrapper<Outside> outside;
    ConsoleOpener open_console;
    /// The console's size: the product's is 220 x 60; the screen is read as
    /// a terminal of this size shows it.
    PtySize console{220, 60};
    OnboardHosts hosts;
    DriveLimits limits;
    /// After a failed drive loop a wizard that still runs is asked to end
    /// (terminate) and killed when it has not ended within this time.
    std::chrono::milliseconds end_grace{3'000};
    /// After `Done` the wizard ends by itself; one that is still running after
    /// this time is ended the same way, so the install run cannot hang. The
    /// product takes it from the setting wizard_exit_wait_seconds.
    std::chrono::milliseconds done_exit_wait{60'000};
    /// When the output ends before the last screen, how long the drive loop
    /// waits for the wizard's exit status to tell a finished wizard (exit 0,
    /// configuration with a token written) from one that stopped.
    std::chrono::milliseconds finished_exit_wait{5'000};
};

/// Called by the install run after the package was installed through npm.
/// Opens the console, locates the package's command file and script entry
/// and node, starts the wizard (node mode, or the command file as fallback)
/// with TERM=xterm-256color, FORCE_COLOR=1, CI=false in the user's profile
/// folder, drives it, waits for it to exit, and returns success or the
/// failure's display text. No wizard process outlives a failed session; what
/// the wizard itself started (a browser, a gateway) is never ended.
Result<void> run_onboarding(EventSink& app, const OnboardDeps& deps) noexcept;

}  // namespace quill
