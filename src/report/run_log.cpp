#include "report/run_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <thread>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/proxy.hpp"
#include "report/progress.hpp"
#include "report/run_log_detail.hpp"
#include "report/secrets.hpp"
#include "report/system_section.hpp"

namespace quill {

namespace fs = std::filesystem;

namespace {

// The two process-wide slots, each with its own lock. No code path holds
// both: open_run_log replaces them one after the other.
std::mutex g_file_mutex;
std::unique_ptr<LogFile> g_file;
std::mutex g_path_mutex;
std::string g_path;

// The only thread whose reports still count once the run is being
// interrupted (keep_reports_to_this_thread); no thread before that.
std::atomic<std::thread::id> g_reporting_thread{std::thread::id()};

// Page-log appends from concurrent write_log calls go through one lock around
// open, append and close: appends on separate handles are not whole-line
// atomic on every platform (Wine interleaves and loses them).
std::mutex g_page_log_mutex;

const std::string kSeparator(80, '=');

}  // namespace

Result<fs::path> choose_run_log_folder(const Result<fs::path>& program_dir,
                                      const std::optional<LogFolder>& fallback) noexcept {
    return guarded([&]() -> Result<fs::path> {
        if (program_dir) {
            if (auto candidate = prepare_log_folder(LogFolder{*program_dir, "logs"})) {
                const fs::path probe = *candidate / ".probe";
                bool ok = false;
                if (auto f = open_log_file_append(probe)) ok = (*f)->write("ok").ok();
                std::error_code ec;
                fs::remove(probe, ec);  // a probe left behind is harmless
                if (ok) return *candidate;
            }
        }
        if (!fallback) return make_error("无法确定用户主目录，没有可写的日志目录");
        return prepare_log_folder(*fallback);
    });
}

Result<fs::path> choose_run_log_folder(const Result<fs::path>& program_dir) noexcept {
    return choose_run_log_folder(program_dir, fallback_log_folder());
}

bool is_run_log_name(std::string_view name) {
    // install_{secs}.log or install_{secs}_{n}.log, as open_run_log_in names them.
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!starts_with(name, "install_") || !ends_with(name, ".log")) return false;
    std::string_view middle = name.substr(8, name.size() - 8 - 4);
    const auto underscore = middle.find('_');
    if (underscore == std::string_view::npos) return digits(middle);
    return digits(middle.substr(0, underscore)) && digits(middle.substr(underscore + 1));
}

void prune_run_logs(const fs::path& folder) noexcept {
    try {
        struct Entry {
            fs::path path;
            fs::file_time_type written;
        };
        std::vector<Entry> logs;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            // Only our own run logs, and only plain files: whatever else
            // someone keeps (or plants, as a link) there is not ours to delete.
            if (!is_run_log_name(path_to_utf8(it->path().filename()))) continue;
            if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
            const auto t = it->last_write_time(e2);
            if (e2) continue;
            logs.push_back({it->path(), t});
        }
        if (logs.size() < 5) return;
        std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) { return a.written < b.written; });
        for (std::size_t i = 0; i + 4 < logs.size(); ++i) {
            std::error_code e3;
            fs::remove(logs[i].path, e3);
        }
    } catch (...) {
    }
}

std::string open_run_log_in(const fs::path& folder, const SystemProbe& probe) noexcept {
    try {
        const auto secs = unix_seconds();
        // Two runs in the same second must not share (and truncate) one file:
        // the second gets "_2", then "_3", and so on.
        fs::path path = folder / fmt::format("install_{}.log", secs);
        std::unique_ptr<LogFile> file;
        std::string failure;
        for (int n = 1; n < 1000; ++n) {
            if (n > 1) path = folder / fmt::format("install_{}_{}.log", secs, n);
            bool exists = false;
            auto created = create_log_file_exclusive(path, exists);
            if (created) {
                file = std::move(*created);
                break;
            }
            failure = created.error();
            if (!exists) break;
        }
        const std::string path_text = path_to_utf8(path);
        if (!file) {
            std::fprintf(stderr, "%s\n", fmt::format("[logger] 日志文件创建失败: {} ({})", path_text, failure).c_str());
            return path_text;
        }
        const std::string system = format_system_section(
            probe, [](std::string_view name) { return env_or_empty(name); }, home_variable());
        std::string header;
        for (const std::string& line : {
                 kSeparator,
                 std::string("  Kestrune 本地部署助手 — 安装日志"),
                 std::string("  版本      : v1.0.1"),
                 fmt::format("  时间戳    : {}", secs),
                 fmt::format("  日志路径  : {}", path_text),
                 kSeparator,
                 std::string("【系统环境】"),
                 system,
                 kSeparator,
                 std::string("【安装过程】"),
                 std::string(),
             }) {
            header += line;
            header += '\n';
        }
        // The environment section may carry secrets (a PATH or TEMP rarely
        // does, but any line of the run log is redacted alike).
        (void)file->write(redact_secrets(header));
        {
            std::lock_guard lock(g_file_mutex);
            g_file = std::move(file);
        }
        {
            std::lock_guard lock(g_path_mutex);
            g_path = path_text;
        }
        return path_text;
    } catch (...) {
        return {};
    }
}

std::string open_run_log() noexcept {
    try {
        // The proxy's password is known before anything is written: the
        // header's environment section and npm's output may show it.
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                 "npm_config_proxy", "npm_config_https_proxy"})
            register_address_password(env_or_empty(name));
        if (const auto proxy = system_proxy()) register_address_password(*proxy);
        const auto folder = choose_run_log_folder(program_folder());
        if (!folder) {
            // The same diagnostic as a file that cannot be created; the
            // slots keep what they hold.
            std::fprintf(stderr, "%s\n", fmt::format("[logger] 日志文件创建失败: {} ({})", "", folder.error()).c_str());
            return {};
        }
        prune_run_logs(*folder);
        return open_run_log_in(*folder, probe_system());
    } catch (...) {
        return {};
    }
}

namespace detail {

bool reports_allowed_here() noexcept {
    const std::thread::id only = g_reporting_thread.load();
    return only == std::thread::id() || only == std::this_thread::get_id();
}

void append_log_line_redacted(std::string_view text) noexcept {
    if (!reports_allowed_here()) return;
    try {
        std::string line(text);
        line += '\n';
        std::lock_guard lock(g_file_mutex);
        if (g_file) (void)g_file->write(line);
    } catch (...) {
    }
}

void reset_run_log() noexcept {
    g_reporting_thread = std::thread::id();
    {
        std::lock_guard lock(g_file_mutex);
        g_file.reset();
    }
    std::lock_guard lock(g_path_mutex);
    g_path.clear();
}

}  // namespace detail

void keep_reports_to_this_thread() noexcept { g_reporting_thread = std::this_thread::get_id(); }

void append_log_line(std::string_view text) noexcept {
    if (!detail::reports_allowed_here()) return;
    try {
        // The redacted copy takes the line feed: one copy of a long entry
        // (npm's output arrives in pieces of up to 64 KiB).
        std::string line;
        if (reads_as_its_redaction(text)) {
            line.reserve(text.size() + 1);
            line.append(text);
        } else {
            line = redact_secrets(text);
        }
        line += '\n';
        std::lock_guard lock(g_file_mutex);
        if (g_file) (void)g_file->write(line);
    } catch (...) {
    }
}

void append_log_lines(LineRedactor& redactor, std::string_view label, std::string_view text) noexcept {
    if (!detail::reports_allowed_here()) return;
    try {
        bool read_as_is = false;
        std::string line = redactor.labelled(label, text, read_as_is);
        if (!read_as_is) line = redact_secrets(line);
        line += '\n';
        std::lock_guard lock(g_file_mutex);
        if (g_file) (void)g_file->write(line);
    } catch (...) {
    }
}

std::string current_log_path() noexcept {
    try {
        std::lock_guard lock(g_path_mutex);
        return g_path;
    } catch (...) {
        return {};
    }
}

namespace {

// One page-log entry appended to `file`. `opened` tells the caller whether
// the file could be opened at all (else another folder may do).
Result<void> append_entry(const fs::path& file, const std::string& entry, bool& opened) {
    opened = false;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return os_error({}, ec);
    std::lock_guard lock(g_page_log_mutex);
    auto f = open_log_file_append(file);
    if (!f) return make_error(fmt::format("无法打开日志文件: {}", f.error()));
    opened = true;
    if (auto w = (*f)->write(entry); !w) return make_error(fmt::format("写入日志失败: {}", w.error()));
    return {};
}

}  // namespace

Result<void> append_page_log_in(const fs::path& program_dir, const std::optional<LogFolder>& fallback,
                                std::string_view message) noexcept {
    return guarded([&]() -> Result<void> {
        // The page sends lines of its own; they are masked like every other.
        const std::string entry = fmt::format("[{}] {}\n", local_time_millis(), redact_secrets(message));
        bool opened = false;
        auto r = append_entry(program_dir / "quillomar_install.log", entry, opened);
        if (r || opened || !fallback) return r;
        // A read-only program folder (under Program Files): the page log
        // joins the run logs in the fallback folder.
        auto folder = prepare_log_folder(*fallback);
        if (!folder) return r;
        return append_entry(*folder / "quillomar_install.log", entry, opened);
    });
}

Result<void> append_page_log(std::string_view message) noexcept {
    auto dir = program_folder();
    return append_page_log_in(dir ? *dir : fs::path("."), fallback_log_folder(), message);
}

}  // namespace quill
