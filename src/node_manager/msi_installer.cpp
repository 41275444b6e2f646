#include "node_manager/msi_installer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "common/text.hpp"
#include "platform/process.hpp"

namespace quill {

namespace {

// PowerShell ends a single-quoted string at any of these; inside one, each is
// written twice to stand for itself.
constexpr std::string_view single_quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

}  // namespace

std::string elevated_install_script(std::string_view msi) {
    std::string escaped;
    escaped.reserve(msi.size() + 8);
    for (std::size_t i = 0; i < msi.size();) {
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
    return fmt::format(
        "$p = Start-Process msiexec -ArgumentList '/i \"{}\" /quiet /norestart ADDLOCAL=ALL' -Verb RunAs -Wait "
        "-PassThru; if ($p) {{ $p.ExitCode }} else {{ 1 }}",
        escaped);
}

std::optional<std::int32_t> parse_exit_code_text(std::string_view text) noexcept {
    bool negative = false;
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
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

Result<void> run_msi_installer(std::string_view msi, const MsiPrograms& programs) noexcept {
    try {
        Command direct;
        direct.program = programs.msiexec;
        direct.args = {"/i", std::string(msi), "/quiet", "/norestart", "ADDLOCAL=ALL"};
        direct.ends_with_us = true;
        if (auto run = run_process(direct, programs.limit);
            run && !run->timed_out && !run->interrupted && run->exit_code == 0)
            return {};

        Command elevated;
        elevated.program = programs.powershell;
        elevated.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", elevated_install_script(msi)};
        elevated.ends_with_us = true;
        auto ps = run_process(elevated, programs.limit);
        if (!ps) return make_error(ps.error());
        if (ps->timed_out || ps->interrupted)
            return make_error(ended_at_limit_text("powershell.exe Start-Process msiexec -Verb RunAs", programs.limit));
        if (ps->exit_code != 0) return make_error(std::string(elevation_needed_text));
        const auto code = parse_exit_code_text(trim(ps->out));
        if (!code) {
            // No exit code printed: the installer never ran (the prompt was
            // declined and Start-Process printed its error, or PowerShell
            // printed nothing). That is no installation.
            const std::string printed = trim(ps->out + ps->err);
            return make_error(fmt::format("{}（PowerShell 输出：{}）", elevation_needed_text,
                                          printed.empty() ? std::string("无") : text_tail(printed, 300)));
        }
        if (*code == 0 || *code == 1638) return {};
        return make_error(fmt::format("Node.js 安装失败，退出码: {}", *code));
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace quill
