#include "report/heartbeat.hpp"
#include "report/schedule.hpp"

#include <fmt/format.h>

namespace quill {

Heartbeat::Heartbeat(EventSink& app, HeartbeatSubject subject, const Sleeper& clock, HeartbeatTimes times)
    : app_(app), subject_(std::move(subject)), clock_(clock), times_(times) {
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (...) {
        // No thread, no heartbeat: the run goes on without it.
    }
}

Heartbeat::~Heartbeat() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Heartbeat::emit(const InstallProgress& payload) noexcept {
    if (!payload.status.empty()) {
        try {
            std::lock_guard lock(m_);
            // An error ends the waiting: nothing follows it.
            if (payload.status == stage_name(Stage::Error))
                stop_ = true;
            else
                last_ = payload;
            news_ = clock_.now();
            beaten_ = false;
        } catch (...) {
            // A copy that failed only costs a heartbeat.
        }
    }
    app_.emit(payload);
}

void Heartbeat::check() noexcept {
    try {
        InstallProgress beat;
        {
            std::lock_guard lock(m_);
            if (stop_ || !last_) return;
            const auto now = clock_.now();
            if (now - news_ < times_.quiet) return;
            if (beaten_ && now - beat_ < times_.every) return;
            const auto subject = subject_(last_->status);
            if (!subject) return;
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - news_).count();
            beat = progress_update(last_->status, last_->progress,
                                   fmt::format("仍在等待{}（已等待 {} 秒）...", *subject, waited));
            beat_ = now;
            beaten_ = true;
        }
        // Outside the lock: the event goes through the run log and the page.
        emit_progress(app_, std::move(beat));
    } catch (...) {
        // A heartbeat that could not be made is skipped.
    }
}

void Heartbeat::loop() noexcept {
    std::unique_lock lock(m_);
    while (!stop_) {
        wake_.wait_for(lock, times_.tick);
        if (stop_) break;
        lock.unlock();
        check();
        lock.lock();
    }
}

}  // namespace quill
