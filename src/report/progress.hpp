#pragma once
// The one event the back end sends to the page, and the reporting operations
// through which every subsystem tells the page (and the run log) what it does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// Payload of the `install_progress` event. Serialised with its five keys
/// always present, in declaration order.
struct InstallProgress {
    std::string status;                // stage identifier, "" for a log-only event
    std::uint8_t progress = 0;         // 0..100
    std::string detail;                // one-line Chinese text, may be empty
    std::optional<std::string> error;  // failure text of an `error` event
    std::optional<std::string> log;    // a log line for the page log
};

/// The application handle: whoever shows events (GUI shell, serve mode, the
/// terminal front end, a test) implements this. Called from any thread; an
/// implementation must be thread-safe and must not throw.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const InstallProgress& payload) noexcept = 0;
};

/// JSON text of a payload: {"status":…,"progress":…,"detail":…,"error":…,"log":…}.
std::string to_json(const InstallProgress& p);

/// Progress shape: status, progress and detail given; error and log null.
InstallProgress progress_update(std::string_view status, std::uint8_t progress, std::string_view detail);

/// Error shape: status "error", progress 0, empty detail. The error text is
/// `message`, followed by "\n\n📋 日志文件：{path}" when a run log exists.
InstallProgress error_update(std::string_view message);

/// Writes the run-log line for `payload` (see run_log.hpp), then emits it.
/// Secrets in the texts are redacted before either happens.
void emit_progress(EventSink& app, InstallProgress payload) noexcept;

/// Writes "[{secs}] {message}" to the run log, then emits a log-line event.
void emit_log(EventSink& app, std::string_view message) noexcept;

/// Replaces secrets in a text by their excerpt: the value after `token=` (up to
/// `&`, white space, a quote or the end), and the string value of any key whose
/// name ends in "token" (any case), as `KEY=value` or JSON `"key": "value"`.
std::string redact_secrets(std::string_view text);

}  // namespace quill
