#include "report/progress.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "report/run_log.hpp"
#include "report/run_log_detail.hpp"
#include "report/schedule.hpp"

namespace quill {

namespace {

// What emit_progress last sent through each sink, so that an update nobody
// could tell from the one before (a download chunk that moves no visible
// figure) is neither sent nor logged. Kept here rather than in the sink: it
// is the reporting's memory, not the front end's.
struct SentProgress {
    std::mutex m;
    std::map<const EventSink*, InstallProgress> last;
};

SentProgress& sent_progress() {
    static SentProgress* sent = new SentProgress;  // never destroyed: sinks may outlive main's statics
    return *sent;
}

}  // namespace

EventSink::~EventSink() {
    SentProgress& sent = sent_progress();
    std::lock_guard lock(sent.m);
    sent.last.erase(this);
}

namespace {

template <class Json>
Json progress_fields(const InstallProgress& p) {
    Json j;
    j["status"] = p.status;
    j["progress"] = p.progress;
    j["detail"] = p.detail;
    j["error"] = p.error ? Json(*p.error) : Json(nullptr);
    j["log"] = p.log ? Json(*p.log) : Json(nullptr);
    return j;
}

}  // namespace

std::string to_json(const InstallProgress& p) {
    // nlohmann's ordered_json keeps the insertion order, which the page and
    // the NDJSON output of the terminal front end rely on.
    const auto j = progress_fields<nlohmann::ordered_json>(p);
    // Child output may hold invalid UTF-8 that slipped past decoding; replace
    // rather than throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::json progress_value(const InstallProgress& p) { return progress_fields<nlohmann::json>(p); }

InstallProgress progress_update(std::string_view status, std::uint8_t progress, std::string_view detail) {
    InstallProgress p;
    p.status = std::string(status);
    p.progress = progress;
    p.detail = std::string(detail);
    return p;
}

InstallProgress error_update(std::string_view message) {
    InstallProgress p;
    p.status = std::string(stage_name(Stage::Error));
    const std::string path = current_log_path();
    if (path.empty())
        p.error = std::string(message);
    else
        p.error = fmt::format("{}\n\n📋 日志文件：{}", message, path);
    return p;
}

void emit_progress(EventSink& app, InstallProgress payload) noexcept {
    if (!detail::reports_allowed_here()) return;
    try {
        payload.detail = redact_secrets(payload.detail);
        if (payload.error) payload.error = redact_secrets(*payload.error);
        if (payload.log) payload.log = redact_secrets(*payload.log);
        {
            SentProgress& sent = sent_progress();
            std::lock_guard lock(sent.m);
            const auto last = sent.last.find(&app);
            if (!payload.error && last != sent.last.end() && !last->second.error &&
                last->second.status == payload.status && last->second.progress == payload.progress &&
                last->second.detail == payload.detail)
                return;
            sent.last.insert_or_assign(&app, payload);
        }
        const auto secs = unix_seconds();
        std::string line;
        if (payload.error)
            line = fmt::format("[{}] [ERROR] {}", secs, *payload.error);
        else if (!payload.detail.empty())
            line = fmt::format("[{}] [{} | {}%] {}", secs, payload.status, payload.progress, payload.detail);
        else
            line = fmt::format("[{}] [{} | {}%]", secs, payload.status, payload.progress);
        detail::append_log_line_redacted(line);
        app.emit(payload);
    } catch (...) {
        // Reporting never stops the work it reports on.
    }
}

void emit_log(EventSink& app, std::string_view message) noexcept {
    if (!detail::reports_allowed_here()) return;
    try {
        const std::string text = redact_secrets(message);
        detail::append_log_line_redacted(fmt::format("[{}] {}", unix_seconds(), text));
        InstallProgress p;
        p.log = text;
        app.emit(p);
    } catch (...) {
    }
}

}  // namespace quill
