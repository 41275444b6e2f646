#pragma once
// The one event the back end sends to the page, and the reporting operations
// through which every subsystem tells the page (and the run log) what it does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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
    /// Makes emit_progress forget what it last sent through this sink, so
    /// that a sink made later at the same address starts afresh.
    virtual ~EventSink();
    virtual void emit(const InstallProgress& payload) noexcept = 0;
};

/// JSON text of a payload: {"status":…,"progress":…,"detail":…,"error":…,"log":…}.
std::string to_json(const InstallProgress& p);

/// The same fields as a JSON value, for a reply that carries a payload (a
/// reply value's keys come out sorted; the page reads them by key).
nlohmann::json progress_value(const InstallProgress& p);

/// Progress shape: status, progress and detail given; error and log null.
InstallProgress progress_update(std::string_view status, std::uint8_t progress, std::string_view detail);

/// Error shape: status "error", progress 0, empty detail. The error text is
/// `message`, followed by "\n\n📋 日志文件：{path}" when a run log exists.
InstallProgress error_update(std::string_view message);

/// Writes the run-log line for `payload` (see run_log.hpp), then emits it.
/// Secrets in the texts are redacted before either happens. A progress
/// update whose stage, percentage and detail equal those of the last one
/// sent through `app` is dropped, line and event (error events never are).
void emit_progress(EventSink& app, InstallProgress payload) noexcept;

/// Writes "[{secs}] {message}" to the run log, then emits a log-line event.
void emit_log(EventSink& app, std::string_view message) noexcept;

/// From now on only the calling thread's reports reach the run log and the
/// page; every other thread's are dropped. Called when the install run is
/// interrupted and the program is about to end: the run, whose child was
/// ended under it, must not report that as a failure of its own, and the
/// closing line and the interruption's error event stay the last ones.
void keep_reports_to_this_thread() noexcept;

/// Replaces secrets in a text by their excerpt (token_excerpt). First every
/// value held in the secret register (report/secrets.hpp) is masked wherever
/// it stands (mask_registered_secrets). Then, for secrets the program does
/// not know, a secret is
/// the value of a key whose name ends in "token" (any case) written as
/// `key=value`, `key%3Dvalue` (URL-encoded), `"key": "value"` (also escaped
/// inside a JSON string, `\"key\":\"value\"`), `key: 'value'` or
/// `key: value`, with any white space, line breaks included, around the
/// colon; and the word after `Bearer `. A key whose value is itself such a
/// key (`"token":"token":"…"`) gives way to the inner one. A value written
/// in quotes after `=` (`TOKEN="value"`) is the text inside them. The
/// password of an address (`scheme://user:password@host`) becomes "***".
/// Also the looser spellings programs print: keys ending in "token",
/// "password", "passwd", "secret", "auth", "apikey" (and "api_key",
/// "api-key"), "令牌" or "密码" with `=`, `:` or `：` and blanks or colour codes
/// around them, a tab, `<key>value</key>`, a `--key value` flag, and `Key
/// value` or a value alone on the line after `key:` when the value looks
/// like a secret (eight or more letters and digits mixed).
/// Idempotent: an excerpt is left as it stands.
std::string redact_secrets(std::string_view text);

/// True when redact_secrets(text) is surely `text` itself, known without
/// reading it as above: no value is registered, and nothing in it begins a
/// key word, "Bearer" or an address with a password. A quick look at each
/// byte; false only means "read it".
bool reads_as_its_redaction(std::string_view text) noexcept;

/// Redacts one stream of a child's output line by line, as it comes, for
/// the run log (npm's output). A line that ends in a key and its colon
/// (`"token":`) leaves the key pending, so the value on the next line of the
/// same stream is still redacted, as it would be in one text. One per
/// stream; not thread-safe.
class LineRedactor {
public:
    /// `line` without its line feed, redacted.
    std::string line(std::string_view line);

    /// The lines of `text` (parted at LF; a final LF ends the last one) each
    /// redacted by line() with `label` in front, joined by LF: one run-log
    /// entry. The label goes in after the redaction: at the start of each
    /// line it would part a "key": from its value on the next line. When
    /// nothing is pending, no value is registered and nothing in `text`
    /// reads as a secret, every line is its own redaction and is copied once.
    std::string labelled(std::string_view label, std::string_view text);
    /// labelled(), telling whether the entry is surely its own redaction as
    /// a whole (as redact_secrets reads it).
    std::string labelled(std::string_view label, std::string_view text, bool& read_as_is);

private:
    std::string pending_;
};

}  // namespace quill
