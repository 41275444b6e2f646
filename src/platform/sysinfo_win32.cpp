#include <algorithm>

#include "common/text.hpp"
#include "platform/process_win32.hpp"
#include "platform/sysinfo.hpp"

namespace quill {

namespace {

// wmic writes UTF-16 when its output is not a console on some Windows
// versions; the values read from it (Name=…, numbers) are ASCII, so the
// zero bytes and the byte-order mark are dropped to get the text back.
std::string without_utf16_residue(std::string text) {
    if (text.find('\0') == std::string::npos) return text;
    std::erase(text, '\0');
    const std::string_view mark = "\xEF\xBF\xBD\xEF\xBF\xBD";  // FF FE, each read as U+FFFD
    if (starts_with(text, mark)) text.erase(0, mark.size());
    return text;
}

std::optional<std::string> finished_output(SystemProbe& p, std::chrono::milliseconds limit, std::string_view shown,
                                           Result<ProcessOutput> r) {
    if (!r) return std::nullopt;
    if (r->timed_out || r->interrupted) {
        p.ended_at_limit.push_back(ended_at_limit_text(shown, limit));
        return std::nullopt;
    }
    return trim(without_utf16_residue(r->out));
}

std::optional<std::string> cmd_output(SystemProbe& p, std::chrono::milliseconds limit, std::string_view text) {
    return finished_output(p, limit, "cmd /c " + std::string(text), run_cmd_literal(text, limit));
}

}  // namespace

SystemProbe probe_system(std::chrono::milliseconds limit) noexcept {
    SystemProbe p;
    try {
        // cmd receives each command text as one argument, fixed here.
        p.os_version = cmd_output(p, limit, "ver");
        p.cpu = cmd_output(p, limit, "wmic cpu get Name /value");
        p.memory = cmd_output(p, limit, "wmic OS get TotalVisibleMemorySize /value");
        p.disk_free = cmd_output(p, limit, "wmic LogicalDisk where DeviceID='C:' get FreeSpace /value");
        Command node;
        node.program = "node";
        node.args = {"-v"};
        p.node_version = finished_output(p, limit, "node -v", run_process(node, limit));
        p.npm_version = cmd_output(p, limit, "npm -v");
    } catch (...) {
    }
    return p;
}

}  // namespace quill
