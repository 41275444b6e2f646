/*
 * Replays the status and install commands from a JSON script, so a page can be driven through a
 * known sequence of answers and progress events. The script is checked in full before an object is
 * built from it, and the replay code then reads steps without testing their shape again. Separate
 * counters choose the next status answer and the next run. A run plays on the thread that called
 * the command, and at a pause step it blocks there until another thread calls release() or
 * abort(); one mutex guards the counters and both signals.
 */
#include "scripted_back_end.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "report/progress.hpp"

namespace quill {

namespace {

using nlohmann::json;

// Past the end the last entry repeats: with two entries, n = 5 gives entry 1. The list must not be
// empty, which check() ensures.
const json& pick(const json& list, std::size_t n) { return list.at(std::min(n, list.size() - 1)); }

std::string string_or(const json& o, const char* key, const char* fallback) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> optional_string(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

InstallProgress payload_of(const json& e) {
    InstallProgress p;
    p.status = string_or(e, "status", "");
    // Clamped before the narrowing cast: 300 becomes 100, where the cast alone would give 44.
    if (const auto it = e.find("progress"); it != e.end() && it->is_number())
        p.progress = static_cast<std::uint8_t>(std::clamp(it->get<int>(), 0, 100));
    p.detail = string_or(e, "detail", "");
    p.error = optional_string(e, "error");
    p.log = optional_string(e, "log");
    return p;
}

Result<void> check(const json& s) {
    if (!s.is_object()) return make_error("script: expected a JSON object");
    const auto st = s.find("status");
    if (st == s.end() || !st->is_array() || st->empty()) return make_error("script: \"status\" must be a non-empty list");
    for (const auto& a : *st)
        if (!a.is_string() && !(a.is_object() && a.contains("fail") && a["fail"].is_string()))
            return make_error("script: a status answer is a text or {\"fail\": text}");
    const auto runs = s.find("runs");
    if (runs == s.end()) return {};
    if (!runs->is_array() || runs->empty()) return make_error("script: \"runs\" must be a non-empty list");
    for (const auto& run : *runs) {
        if (!run.is_array()) return make_error("script: each run is a list of steps");
        for (const auto& step : run) {
            // Exactly one key per step, so the order of tests in play_next_run cannot matter. The
            // values of "pause" and "resolve" are not looked at.
            const bool known = step.is_object() && step.size() == 1 &&
                               ((step.contains("emit") && step["emit"].is_object()) || step.contains("pause") ||
                                (step.contains("sleep_ms") && step["sleep_ms"].is_number_unsigned()) ||
                                (step.contains("reject") && step["reject"].is_string()) || step.contains("resolve"));
            if (!known) return make_error(fmt::format("script: unknown step {}", step.dump()));
        }
    }
    return {};
}

}  // namespace

Result<std::shared_ptr<ScriptedBackEnd>> ScriptedBackEnd::from_json(const nlohmann::json& script) noexcept {
    try {
        if (auto r = check(script); !r) return make_error(r.error());
        return std::shared_ptr<ScriptedBackEnd>(new ScriptedBackEnd(script));
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<std::shared_ptr<ScriptedBackEnd>> ScriptedBackEnd::load(const std::filesystem::path& file) noexcept {
    try {
        const auto text = read_file(file);
        if (!text) return make_error("script: cannot read the file");
        // With exceptions off, bad JSON comes back as a discarded value, tested next.
        const json script = json::parse(*text, nullptr, false);
        if (script.is_discarded()) return make_error("script: not valid JSON");
        return from_json(script);
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

void ScriptedBackEnd::install(CommandTable& table, EventSink& sink) {
    // The handlers keep a bare `this` and a reference to the sink, so both must outlive the
    // table's use of them.
    table.add("check_kestrune_status", {}, [this](const json&) { return next_status(); });
    table.add("start_install", {}, [this, &sink](const json&) { return play_next_run(sink); });
}

CommandReply ScriptedBackEnd::next_status() {
    std::size_t n;
    {
        std::lock_guard lock(m_);
        n = status_calls_++;
    }
    const json& answer = pick(script_["status"], n);
    if (answer.is_object()) return CommandReply(make_error(answer["fail"].get<std::string>()));
    return CommandReply(answer);
}

CommandReply ScriptedBackEnd::play_next_run(EventSink& sink) {
    if (!script_.contains("runs")) return CommandReply(nullptr);
    std::size_t n;
    {
        // Held for the counter only: wait_for_release() locks m_ itself, and a sleeping run must
        // not hold up release() or a status call.
        std::lock_guard lock(m_);
        n = runs_played_++;
    }
    for (const json& step : pick(script_["runs"], n)) {
        if (step.contains("emit")) {
            sink.emit(payload_of(step["emit"]));
        } else if (step.contains("pause")) {
            wait_for_release();
        } else if (step.contains("sleep_ms")) {
            real_sleeper().sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<unsigned>()));
        } else if (step.contains("reject")) {
            return CommandReply(make_error(step["reject"].get<std::string>()));
        } else {
            // Only "resolve" is left here; it skips any later steps and gives the same null reply
            // as reaching the end.
            break;
        }
    }
    return CommandReply(nullptr);
}

void ScriptedBackEnd::wait_for_release() {
    std::unique_lock lock(m_);
    // Releases are counted, so one that arrives before the pause is not lost. After abort() no
    // pause blocks, but the run still plays its remaining steps.
    cv_.wait(lock, [&] { return aborted_ || releases_ > 0; });
    if (releases_ > 0) --releases_;
}

void ScriptedBackEnd::release() noexcept {
    {
        std::lock_guard lock(m_);
        ++releases_;
    }
    // Wakes every paused run, but one release lets only one go on; the others find the count at
    // zero and wait again.
    cv_.notify_all();
}

void ScriptedBackEnd::abort() noexcept {
    {
        std::lock_guard lock(m_);
        aborted_ = true;
    }
    cv_.notify_all();
}

}  // namespace quill
