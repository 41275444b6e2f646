#pragma once
// Keeps the page told that a long wait is alive. A step that waits on a
// program or a connection (the readiness checks, npm, the Node.js installer,
// a stalled download) may go minutes without a progress event of its own;
// the heartbeat then says what is being waited for and for how long.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.hpp"
#include "report/progress.hpp"

namespace quill {

struct HeartbeatTimes {
    /// Silence after which the first heartbeat is sent.
    std::chrono::milliseconds quiet{15000};
    /// Least time between two heartbeats.
    std::chrono::milliseconds every{10000};
    /// How often the silence is looked at.
    std::chrono::milliseconds tick{1000};
};

/// What is waited for in a stage ("网关服务响应"); nullopt keeps the stage
/// silent (a stage whose step has a heartbeat of its own).
using HeartbeatSubject = std::function<std::optional<std::string>(std::string_view stage)>;

/// An event sink put in front of `app` for the length of a run or a step:
/// everything passes through unchanged, and every progress event counts as
/// news. After times.quiet without news, and then at most every times.every,
/// it sends a progress event with the last stage and percentage seen (so the
/// bar never moves back) and the detail "仍在等待{subject}（已等待 N 秒）...",
/// N counted from the last news in whole seconds. Nothing before the first
/// progress event has passed. A thread of its own looks every times.tick,
/// by `clock`'s time; it ends with the object.
class Heartbeat final : public EventSink {
public:
    Heartbeat(EventSink& app, HeartbeatSubject subject, const Sleeper& clock,
              HeartbeatTimes times = {});
    ~Heartbeat() override;
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void emit(const InstallProgress& payload) noexcept override;

    /// One look at the silence, as the thread makes every tick (tests call
    /// it with a clock of their own and a tick that never comes).
    void check() noexcept;

private:
    void loop() noexcept;

    EventSink& app_;
    HeartbeatSubject subject_;
    const Sleeper& clock_;
    HeartbeatTimes times_;

    std::mutex m_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::optional<InstallProgress> last_;  // the last progress event passed on
    Sleeper::TimePoint news_{};            // when it passed
    Sleeper::TimePoint beat_{};            // when the last heartbeat was sent
    bool beaten_ = false;                  // a heartbeat since the news
    std::thread thread_;
};

}  // namespace quill
