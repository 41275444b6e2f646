#include "report/system_section.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "common/text.hpp"

namespace quill {

std::optional<std::string> wmic_value(std::string_view output, std::string_view key) {
    const std::string prefix = std::string(key) + "=";
    for (const auto& raw : split_lines(output)) {
        std::string_view line = raw;
        // wmic writes UTF-16 turned CR CR LF; a stray CR is not part of the value.
        if (!starts_with(line, prefix)) continue;
        while (starts_with(line, prefix)) line.remove_prefix(prefix.size());
        return trim(line);
    }
    return std::nullopt;
}

std::string format_gigabytes(std::string_view number, int divisions) {
    std::string_view s = number;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return {};
    double d = static_cast<double>(v);
    for (int i = 0; i < divisions; ++i) d /= 1024.0;
    return fmt::format("{:.1f} GB", d);
}

namespace {

// npm prints its version alone, but it is reached through cmd and npm's own
// batch file, and a shell may print more before it (Wine's cmd shows the
// batch file's first comment line): the version is the last non-empty line.
std::string last_non_empty_line(std::string_view text) {
    std::string last;
    for (const auto& line : split_lines(text))
        if (const auto t = trim(line); !t.empty()) last = t;
    return last;
}

}  // namespace

std::string format_system_section(const SystemProbe& probe, const EnvTextReader& env, std::string_view home_var) {
    auto from = [](const std::optional<std::string>& out, std::string_view key, int div) -> std::string {
        if (!out) return {};
        auto v = wmic_value(*out, key);
        if (!v) return {};
        return div < 0 ? *v : format_gigabytes(*v, div);
    };
    const std::string lines[] = {
        fmt::format("  OS 版本   : {}", probe.os_version ? trim(*probe.os_version) : "unknown"),
        fmt::format("  CPU       : {}", from(probe.cpu, "Name", -1)),
        fmt::format("  内存      : {}", from(probe.memory, "TotalVisibleMemorySize", 2)),
        fmt::format("  C盘剩余   : {}", from(probe.disk_free, "FreeSpace", 3)),
        fmt::format("  用户目录  : {}", env(home_var)),
        fmt::format("  APPDATA   : {}", env("APPDATA")),
        fmt::format("  LOCALAPP  : {}", env("LOCALAPPDATA")),
        fmt::format("  TEMP      : {}", env("TEMP")),
        fmt::format("  SystemRoot: {}", env("SystemRoot")),
        fmt::format("  PATH      : {}", env("PATH")),
        fmt::format("  node -v   : {}", probe.node_version ? trim(*probe.node_version) : "(not found)"),
        fmt::format("  npm -v    : {}", probe.npm_version ? last_non_empty_line(*probe.npm_version) : "(not found)"),
    };
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    // A program that hung shows its placeholder above and why here.
    for (const auto& note : probe.ended_at_limit) out += fmt::format("\n  ⚠ 超时    : {}", note);
    return out;
}

}  // namespace quill
