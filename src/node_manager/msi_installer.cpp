/*
 * Installs an MSI by running msiexec directly and, when that does not succeed, by running it again
 * through an elevated PowerShell. One object carries the installer path, the log path and the
 * count of waits through both attempts. msiexec's exit code comes straight from the process in the
 * first attempt, but as text on PowerShell's standard output in the second, so it is parsed there
 * before the same success and busy checks apply. Only the elevated attempt produces a failure for
 * the caller; on the way out, the installer's log is decoded and its useful lines are copied into
 * the run log.
 */
#include "node_manager/msi_installer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "common/text.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "report/run_log.hpp"
#include "report/schedule.hpp"
#include "report/secrets.hpp"

namespace quill {

namespace {

// PowerShell ends a single-quoted string at any of these; inside one, each is
// written twice to stand for itself.
constexpr std::string_view single_quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

}  // namespace

namespace {

// Walks the bytes and compares whole sequences, because the typographic quotes take more than one
// byte; a match is copied twice and skipped as a unit. O'Neil becomes O''Neil, and bytes that
// match nothing pass through unchanged.
std::string single_quoted_escape(std::string_view msi) {
    std::string escaped;
    escaped.reserve(msi.size() + 8);
    for (std::size_t i = 0; i < msi.size();) {
        // The path stands between double quotes inside msiexec's argument text, so a bare one
        // would close it early.
        if (msi[i] == '"') {
            escaped += "\\\"";
            ++i;
            continue;
        }
        bool quote = false;
        for (std::string_view q : single_quotes) {
            if (msi.substr(i, q.size()) == q) {
                escaped += q;
                escaped += q;
                i += q.size();
                quote = true;
                break;
            }
        }
        if (!quote) escaped += msi[i++];
    }
    return escaped;
}

// Windows Installer writes its log in UTF-16LE; a lone surrogate becomes
// U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // An odd last byte is dropped, since a unit needs two. The casts to unsigned char stop a byte
    // of 0x80 or more from being sign-extended into the other half; the bytes 2D 4E give 0x4E2D.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return utf16_to_utf8(units);
}

}  // namespace

std::string elevated_install_script(std::string_view msi, std::string_view log) {
    const std::string log_part = log.empty() ? std::string() : fmt::format(" /l*v \"{}\"", single_quoted_escape(log));
    // Two levels of quoting meet here: the whole argument list is one single-quoted PowerShell
    // string, and the paths inside it are double-quoted for msiexec. Without -PassThru, $p would
    // stay empty and the script would print 1 even after an installation. The doubled braces are
    // fmt's way of writing literal ones.
    return fmt::format(
        "$p = Start-Process msiexec -ArgumentList '/i \"{}\" /quiet /norestart ADDLOCAL=ALL{}' -Verb RunAs -Wait "
        "-PassThru; if ($p) {{ $p.ExitCode }} else {{ 1 }}",
        single_quoted_escape(msi), log_part);
}

std::vector<std::string> msi_log_excerpt(std::string_view bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = utf16le_to_utf8(bytes.substr(2));
    } else {
        text = decode_utf8_lenient(bytes);
    }
    std::vector<std::string> lines;
    // Blank lines go before anything is counted, so the limits below apply to lines with text.
    for (auto& line : split_lines(text)) {
        std::string t = trim(line);
        if (!t.empty()) lines.push_back(std::move(t));
    }
    // One past the last line to return. The search runs backwards to find the last marker, and the
    // test-then-decrement loop also copes with an empty log.
    std::size_t end = lines.size();
    for (std::size_t i = lines.size(); i-- > 0;)
        if (lines[i].find("Return value 3") != std::string::npos) {
            end = i + 1;
            break;
        }
    const std::size_t keep = end == lines.size() ? 40 : 30;
    // Avoids unsigned wrap-around when there are few lines. With 100 lines and the marker at index
    // 59, end is 60 and begin is 30, giving indexes 30 to 59.
    const std::size_t begin = end > keep ? end - keep : 0;
    return {lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::optional<std::int32_t> parse_exit_code_text(std::string_view text) noexcept {
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no leading plus. The digit check
    // that follows then refuses a second sign, as in "+-5".
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude wide so that -2147483648 fits and 2147483648 does not.
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // A digit string too long even for 64 bits is reported through ec and ends here, before the
    // 32-bit range check.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

namespace {

// The per-attempt verbose log: one name per run, in the run log's folder.
std::filesystem::path msi_log_path(const MsiPrograms& programs) {
    std::filesystem::path folder = programs.log_folder;
    if (folder.empty()) {
        const std::string run_log = current_log_path();
        // An empty path means no log: the later steps then leave out /l*v, the excerpt and the
        // deletion.
        if (run_log.empty()) return {};
        folder = path_from_utf8(run_log).parent_path();
    }
    return folder / fmt::format("msiexec-{}.log", unix_seconds());
}

constexpr int kCancelled = 1223;  // ERROR_CANCELLED: the prompt was declined

bool installed(int code) {
    return code == 0 || code == msi_code::other_version || code == msi_code::restart_needed ||
           code == msi_code::restart_started;
}

// Holds what the direct and the elevated attempt share. The log path is fixed at construction, so
// every rerun names the same file.
class MsiRun {
public:
    MsiRun(std::string_view msi, EventSink& app, const MsiPrograms& programs)
        : msi_(msi), app_(app), programs_(programs), log_(msi_log_path(programs)) {}

    // While another installation holds Windows Installer: announce, wait,
    // and say whether to try again.
    bool wait_if_busy(int code) {
        // False means either another exit code or no reruns left. The count is never reset between
        // the attempts: if the direct one uses all five default waits, a 1618 from the elevated
        // one fails at once.
        if (code != msi_code::busy || busy_waits_ >= programs_.busy_retries) return false;
        ++busy_waits_;
        append_log_line(fmt::format("[node] msiexec 退出码 1618：另一个安装程序正在运行，{} 秒后重试（第 {} 次）",
                                    programs_.busy_pause.count() / 1000, busy_waits_));
        emit_progress(app_, progress_at(at::node_installer, "等待其他安装程序结束..."));
        programs_.sleeper.get().sleep_for(programs_.busy_pause);
        // The wait is over and the installation runs again: the detail says
        // so, as it did before the first try.
        emit_progress(app_, progress_at(at::node_installer, "正在安装 Node.js，请稍候..."));
        return true;
    }

    Result<void> succeeded(int code) {
        if (code == msi_code::restart_needed || code == msi_code::restart_started) {
            emit_log(app_, fmt::format("[node] ⚠ Node.js 已安装，但需要重新启动电脑才能完全生效（msiexec 退出码 {}）", code));
            // A detail that starts with the warning sign stays on the page's
            // done screen as a note: the user must not miss it.
            emit_progress(app_, progress_at(at::node_installer, std::string(restart_needed_detail)));
        }
        // The error_code overload keeps a log that cannot be deleted from turning a finished
        // installation into a failure.
        std::error_code ec;
        if (!log_.empty()) std::filesystem::remove(log_, ec);
        return {};
    }

    // Keeps the text and changes only the kind. It reads the error, so it must be given a failed
    // result.
    Result<void> not_elevated(Result<void> failure) { return Error{ErrorKind::Refused, failure.error()}; }

    // Copies the log excerpt before building the error, so each failure that passes through here
    // leaves its trace in the run log.
    Result<void> failed(std::string text, ErrorKind kind = ErrorKind::General) {
        if (!log_.empty()) {
            if (auto bytes = read_file(log_)) {
                const auto lines = msi_log_excerpt(*bytes);
                std::string block = fmt::format("[node] msiexec 日志 {} 的相关内容：", path_to_utf8(log_));
                for (const auto& line : lines) block += "\n[msiexec] " + line;
                append_log_line(block);
            } else {
                append_log_line(fmt::format("[node] msiexec 没有留下日志 {}", path_to_utf8(log_)));
            }
        }
        return Error{kind, std::move(text)};
    }

    Result<void> run() {
        Command direct;
        direct.program = programs_.msiexec;
        direct.args = {"/i", msi_, "/quiet", "/norestart", "ADDLOCAL=ALL"};
        direct.ends_with_us = true;
        if (!log_.empty()) {
            direct.args.push_back("/l*v");
            direct.args.push_back(path_to_utf8(log_));
        }
        for (;;) {
            auto run = run_process(direct, programs_.limit);
            // Leaving the loop here drops the direct attempt's outcome and goes on to the elevated
            // one. The last test also guards the dereferences below.
            if (!run || run->timed_out || run->interrupted || !run->exit_code) break;
            if (installed(*run->exit_code)) return succeeded(*run->exit_code);
            if (!wait_if_busy(*run->exit_code)) break;
        }

        Command elevated;
        elevated.program = programs_.powershell;
        elevated.ends_with_us = true;
        elevated.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                         elevated_install_script(msi_, log_.empty() ? std::string() : path_to_utf8(log_))};
        for (;;) {
            auto ps = run_process(elevated, programs_.limit);
            if (!ps) return not_elevated(failed(ps.error()));
            if (ps->timed_out || ps->interrupted)
                return failed(ended_at_limit_text("powershell.exe Start-Process msiexec -Verb RunAs", programs_.limit),
                              ps->timed_out ? ErrorKind::TimedOut : ErrorKind::Interrupted);
            // This is PowerShell's own exit code, not msiexec's. An absent code also compares
            // unequal to 0 and is treated as a refusal.
            if (ps->exit_code != 0) return not_elevated(failed(std::string(elevation_needed_text)));
            const auto code = parse_exit_code_text(trim(ps->out));
            if (!code) {
                // No exit code printed: the installer never ran (the prompt
                // was declined and Start-Process printed its error, or
                // PowerShell printed nothing). That is no installation.
                const std::string printed = trim(ps->out + ps->err);
                return not_elevated(failed(fmt::format("{}（PowerShell 输出：{}）", elevation_needed_text,
                                                       printed.empty() ? std::string("无") : redacted_tail(printed, 300))));
            }
            if (installed(*code)) return succeeded(*code);
            // A rerun goes through Start-Process with RunAs afresh, so Windows may ask for
            // elevation again.
            if (!wait_if_busy(*code)) {
                // Built before the kind is chosen, so the log is copied either way. A 1603 stays
                // General, while 1223 gets the same wording with its own number but becomes
                // Refused.
                auto failure = failed(fmt::format("Node.js 安装失败，退出码: {}", *code));
                // The script's own 1 (no process) and ERROR_CANCELLED say the
                // prompt got no administrator; msiexec never uses either.
                return *code == 1 || *code == kCancelled ? not_elevated(std::move(failure)) : failure;
            }
        }
    }

private:
    std::string msi_;
    EventSink& app_;
    // Only a reference: the caller's settings must outlive the run.
    const MsiPrograms& programs_;
    std::filesystem::path log_;
    int busy_waits_ = 0;
};

}  // namespace

Result<void> run_msi_installer(std::string_view msi, EventSink& app, const MsiPrograms& programs) noexcept {
    // The enclosing function is noexcept, so the object is built inside the lambda too: its
    // constructor already allocates and works out the log path.
    return guarded([&]() -> Result<void> {
        MsiRun run(msi, app, programs);
        return run.run();
    });
}

}  // namespace quill
