/*
 * Gathers the machine snapshot from uname, /proc, statvfs and the node and npm programs, shaping
 * the system values as "Key=value" lines. The programs run one after another, each with its own
 * limit, so a slow one delays the snapshot but does not use up the time of the next. A value that
 * cannot be read leaves its own field empty or unset and the rest go on.
 */
#include <sys/statvfs.h>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/sysinfo.hpp"

namespace quill {

namespace {

std::optional<std::string> run_output(SystemProbe& p, std::chrono::milliseconds limit, const char* shown,
                                      const char* program, std::vector<std::string> args) {
    Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    auto r = run_process(cmd, limit);
    if (!r) return std::nullopt;
    // Output from a run that was cut short is dropped, and the command is listed under its display
    // name instead.
    if (r->timed_out || r->interrupted) {
        p.ended_at_limit.push_back(ended_at_limit_text(shown, limit));
        return std::nullopt;
    }
    return trim(r->out);
}

std::optional<std::string> read_proc_file(const char* path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// /proc files say "key\t: value" or "Key:   value kB"; the snapshot parser
// reads Windows' "Key=value" form, so the values are re-shaped into it.
std::optional<std::string> proc_value(const std::optional<std::string>& text, std::string_view key) {
    if (!text) return std::nullopt;
    for (const auto& line : split_lines(*text)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The first match wins: /proc/cpuinfo repeats "model name" for each logical processor, and
        // one is enough. Only the first colon splits the line, so a value may contain others.
        if (trim(std::string_view(line).substr(0, colon)) == key) return trim(std::string_view(line).substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

SystemProbe probe_system(std::chrono::milliseconds limit) noexcept {
    SystemProbe p;
    try {
        p.os_version = run_output(p, limit, "uname -sr", "uname", {"-sr"});
        auto cpu = proc_value(read_proc_file("/proc/cpuinfo"), "model name");
        // Empty, not nullopt: nullopt is kept for a program that gave no result, and none is run
        // here.
        p.cpu = cpu ? "Name=" + *cpu : std::string();
        if (auto mem = proc_value(read_proc_file("/proc/meminfo"), "MemTotal")) {
            std::string kib = *mem;
            // The unit is cut because the key implies KiB: "16384 kB" becomes
            // "TotalVisibleMemorySize=16384".
            if (ends_with(kib, " kB")) kib.resize(kib.size() - 3);
            p.memory = "TotalVisibleMemorySize=" + trim(kib);
        } else {
            p.memory = std::string();
        }
        const std::string home = env_or_empty("HOME");
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks
        // of 4096 give "FreeSpace=4096000". The cast makes the product at least 64 bits wide.
        struct statvfs st{};
        if (!home.empty() && ::statvfs(home.c_str(), &st) == 0)
            p.disk_free = "FreeSpace=" + std::to_string(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize);
        else
            p.disk_free = std::string();
        p.node_version = run_output(p, limit, "node -v", "node", {"-v"});
        p.npm_version = run_output(p, limit, "npm -v", "npm", {"-v"});
    } catch (...) {
    }
    // After an exception, the fields filled so far are still returned.
    return p;
}

}  // namespace quill
