/*
 * Turns the output of Outside::where into one node path, reading just its first line. Both lookups
 * end in a fallback, also when an exception is caught, since neither may throw.
 */
#include "outside/node_locations.hpp"

#include "outside/output_text.hpp"
#include "platform/paths.hpp"

namespace quill {

std::string node_for_wizard(Outside& outside) noexcept {
    try {
        auto run = outside.where("node");
        if (run && run->exit_code == 0) {
            auto line = first_line_trimmed(run->out);
            if (line && !line->empty()) return *line;
        }
        return "node";
    } catch (...) {
        return "node";
    }
}

std::optional<std::string> node_for_gateway(Outside& outside) noexcept {
    try {
        const OutsideLayout& layout = outside.layout();
        auto run = outside.where(layout.node_exe_name);
        if (run) {
            auto line = first_line_trimmed(run->out);
            // A missing program leaves the output empty, so there is no line and the fixed
            // locations are tried.
            if (line && path_exists(*line)) return line;
        }
        for (std::string_view fixed : layout.node_fallbacks)
            if (!fixed.empty() && path_exists(fixed)) return std::string(fixed);
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace quill
