#include "report/progress.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "report/run_log.hpp"
#include "report/run_log_detail.hpp"

namespace quill {

std::string to_json(const InstallProgress& p) {
    // nlohmann's ordered_json keeps the insertion order, which the page and
    // the NDJSON output of the terminal front end rely on.
    nlohmann::ordered_json j;
    j["status"] = p.status;
    j["progress"] = p.progress;
    j["detail"] = p.detail;
    j["error"] = p.error ? nlohmann::ordered_json(*p.error) : nlohmann::ordered_json(nullptr);
    j["log"] = p.log ? nlohmann::ordered_json(*p.log) : nlohmann::ordered_json(nullptr);
    // Child output may hold invalid UTF-8 that slipped past decoding; replace
    // rather than throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

InstallProgress progress_update(std::string_view status, std::uint8_t progress, std::string_view detail) {
    InstallProgress p;
    p.status = std::string(status);
    p.progress = progress;
    p.detail = std::string(detail);
    return p;
}

InstallProgress error_update(std::string_view message) {
    InstallProgress p;
    p.status = "error";
    const std::string path = current_log_path();
    if (path.empty())
        p.error = std::string(message);
    else
        p.error = fmt::format("{}\n\n📋 日志文件：{}", message, path);
    return p;
}

void emit_progress(EventSink& app, InstallProgress payload) noexcept {
    try {
        payload.detail = redact_secrets(payload.detail);
        if (payload.error) payload.error = redact_secrets(*payload.error);
        if (payload.log) payload.log = redact_secrets(*payload.log);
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
    try {
        const std::string text = redact_secrets(message);
        detail::append_log_line_redacted(fmt::format("[{}] {}", unix_seconds(), text));
        InstallProgress p;
        p.log = text;
        app.emit(p);
    } catch (...) {
    }
}

namespace {

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool ends_plain_value(char c) {
    return c == '&' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
           c == '\f';
}

}  // namespace

std::string redact_secrets(std::string_view text) {
    const std::string lower = to_lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text[0, copied) is already in `out`
    std::size_t pos = 0;
    while ((pos = lower.find("token", pos)) != std::string::npos) {
        const std::size_t e = pos + 5;
        std::size_t value_begin = std::string::npos, value_end = std::string::npos;
        if (e < text.size() && text[e] == '=') {
            // `token=…` anywhere, and `SOME_TOKEN=…`: the key ends in "token".
            value_begin = e + 1;
            value_end = value_begin;
            while (value_end < text.size() && !ends_plain_value(text[value_end])) ++value_end;
        } else if (e < text.size() && text[e] == '"') {
            // JSON: "…token" : "value". The key must be a whole quoted string.
            std::size_t k = pos;
            while (k > 0 && text[k - 1] != '"' && is_key_char(text[k - 1])) --k;
            if (k > 0 && text[k - 1] == '"') {
                std::size_t i = e + 1;
                while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
                if (i < text.size() && text[i] == ':') {
                    ++i;
                    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
                    if (i < text.size() && text[i] == '"') {
                        value_begin = i + 1;
                        value_end = value_begin;
                        while (value_end < text.size() && text[value_end] != '"') {
                            if (text[value_end] == '\\' && value_end + 1 < text.size()) ++value_end;
                            ++value_end;
                        }
                    }
                }
            }
        }
        // A value that already is an excerpt (a line quoting one, or text
        // passing through two reporting operations) is left as it stands.
        const auto value = value_begin == std::string::npos ? std::string_view()
                                                             : text.substr(value_begin, value_end - value_begin);
        const bool already_excerpt = ends_with(value, "...") && token_excerpt(value.substr(0, value.size() - 3)) == value;
        if (value_begin != std::string::npos && value_end > value_begin && !already_excerpt) {
            out.append(text.substr(copied, value_begin - copied));
            out.append(token_excerpt(value));
            copied = value_end;
            pos = value_end;
        } else {
            pos = e;
        }
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quill
