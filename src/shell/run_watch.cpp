#include "shell/run_watch.hpp"

namespace quill {

namespace {

// The payload as a value of the reply, built from its fields: the event
// text (to_json) keeps the payload's own key order, which this value would
// not keep anyway, since every reply value's keys come out sorted. The page
// reads both by key.
nlohmann::json progress_value(const InstallProgress& p) {
    nlohmann::json j;
    j["status"] = p.status;
    j["progress"] = p.progress;
    j["detail"] = p.detail;
    j["error"] = p.error ? nlohmann::json(*p.error) : nlohmann::json(nullptr);
    j["log"] = p.log ? nlohmann::json(*p.log) : nlohmann::json(nullptr);
    return j;
}

}  // namespace

void RunWatch::emit(const InstallProgress& payload) noexcept {
    if (!payload.log) {
        try {
            std::lock_guard lock(m_);
            latest_ = payload;
        } catch (...) {
        }
    }
    out_.emit(payload);
}

CommandReply RunWatch::run(const std::function<CommandReply()>& body) {
    {
        std::lock_guard lock(m_);
        if (running_++ == 0) latest_.reset();
    }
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
