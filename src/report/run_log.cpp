#include "report/run_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "platform/env.hpp"
#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "report/progress.hpp"
#include "report/run_log_detail.hpp"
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

// Page-log appends from concurrent write_log calls go through one lock around
// open, append and close: appends on separate handles are not whole-line
// atomic on every platform (Wine interleaves and loses them).
std::mutex g_page_log_mutex;

const std::string kSeparator(80, '=');

}  // namespace

fs::path choose_run_log_folder(const Result<fs::path>& program_dir) noexcept {
    try {
        if (program_dir) {
            const fs::path candidate = *program_dir / "logs";
            std::error_code ec;
            fs::create_directories(candidate, ec);
            if (!ec) {
                const fs::path probe = candidate / ".probe";
                bool ok = false;
                if (auto f = open_log_file_append(probe)) ok = (*f)->write("ok").ok();
                if (ok) {
                    fs::remove(probe, ec);  // a probe left behind is harmless
                    return candidate;
                }
                fs::remove(probe, ec);
            }
        }
        fs::path fallback = fallback_log_folder();
        std::error_code ec;
        fs::create_directories(fallback, ec);  // creation below reports the failure
        return fallback;
    } catch (...) {
        return fallback_log_folder();
    }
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
            const std::string name = path_to_utf8(it->path().filename());
            if (!ends_with(name, ".log")) continue;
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
    const fs::path folder = choose_run_log_folder(program_folder());
    prune_run_logs(folder);
    return open_run_log_in(folder, probe_system());
}

namespace detail {

void append_log_line_redacted(std::string_view text) noexcept {
    try {
        std::string line(text);
        line += '\n';
        std::lock_guard lock(g_file_mutex);
        if (g_file) (void)g_file->write(line);
    } catch (...) {
    }
}

void reset_run_log() noexcept {
    {
        std::lock_guard lock(g_file_mutex);
        g_file.reset();
    }
    std::lock_guard lock(g_path_mutex);
    g_path.clear();
}

}  // namespace detail

void append_log_line(std::string_view text) noexcept {
    try {
        detail::append_log_line_redacted(redact_secrets(text));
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

Result<void> append_page_log_in(const fs::path& folder, std::string_view message) noexcept {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return make_error(ec.message());
        const std::string entry = fmt::format("[{}] {}\n", local_time_millis(), message);
        std::lock_guard lock(g_page_log_mutex);
        auto file = open_log_file_append(folder / "quillomar_install.log");
        if (!file) return make_error(fmt::format("无法打开日志文件: {}", file.error()));
        if (auto w = (*file)->write(entry); !w) return make_error(fmt::format("写入日志失败: {}", w.error()));
        return {};
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<void> append_page_log(std::string_view message) noexcept {
    auto dir = program_folder();
    return append_page_log_in(dir ? *dir : fs::path("."), message);
}

}  // namespace quill
