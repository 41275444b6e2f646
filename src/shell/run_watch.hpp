#pragma once
// What the page needs to pick up a run it did not start in its current life:
// a page that reloads (a key, a crashed renderer) or whose event stream
// reconnects (serve mode) has lost its subscription and everything the
// events told it, while the run goes on in the back end.
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "report/progress.hpp"
#include "shell/commands.hpp"

namespace quill {

/// An event sink in front of the front end's own: passes every payload on
/// and keeps the latest one that is not a log line. Thread-safe.
class RunWatch final : public EventSink {
public:
    /// `out` must outlive the watch.
    explicit RunWatch(EventSink& out) noexcept : out_(out) {}

    void emit(const InstallProgress& payload) noexcept override;

    /// Runs `body` (one `start_install`) counted as a run under way. The
    /// first of overlapping runs forgets the previous run's latest event; a
    /// second one (refused as busy) leaves it alone.
    CommandReply run(const std::function<CommandReply()>& body);

    /// {"running": bool, "latest": InstallProgress as JSON, or null}.
    nlohmann::json snapshot() const;

private:
    EventSink& out_;
    mutable std::mutex m_;
    int running_ = 0;
    std::optional<InstallProgress> latest_;
};

/// Counts every `start_install` of `table` through `watch` (whichever body is
/// registered now: the real one or serve mode's scripted one) and registers
/// `current_install_run`, which answers watch.snapshot(). Called by each front
/// end after its commands are registered; `watch` must outlive the table.
void watch_install_runs(CommandTable& table, RunWatch& watch);

}  // namespace quill
