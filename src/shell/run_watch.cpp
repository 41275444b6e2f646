#include "shell/run_watch.hpp"

namespace quill {

void RunWatch::emit(const InstallProgress& payload) noexcept {
    if (!payload.log) {
        try {
            std::lock_guard lock(m_);
            latest_ = payload;
        } catch (...) {
        }
    }
    // Passed on after the lock is released, so a slow sink does not hold up snapshot, and also
    // when the copy above failed.
    out_.emit(payload);
}

CommandReply RunWatch::run(const std::function<CommandReply()>& body) {
    {
        std::lock_guard lock(m_);
        if (running_++ == 0) latest_.reset();
    }
    // Lowers the count even when body throws. m_ is free while body runs, because emit locks it
    // too.
    struct Done {
        RunWatch& w;
        ~Done() {
            std::lock_guard lock(w.m_);
            --w.running_;
        }
    } done{*this};
    return body();
}

nlohmann::json RunWatch::snapshot() const {
    std::lock_guard lock(m_);
    nlohmann::json out;
    out["running"] = running_ > 0;
    out["latest"] = latest_ ? progress_value(*latest_) : nlohmann::json(nullptr);
    return out;
}

void watch_install_runs(CommandTable& table, RunWatch& watch) {
    table.wrap("start_install", [&watch](CommandBody inner) -> CommandBody {
        return [&watch, inner = std::move(inner)](const nlohmann::json& args) {
            return watch.run([&] { return inner(args); });
        };
    });
    table.add("current_install_run", {}, [&watch](const nlohmann::json&) {
        return CommandReply(watch.snapshot());
    });
}

}  // namespace quill
