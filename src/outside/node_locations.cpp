#include "outside/node_locations.hpp"

#include "outside/output_text.hpp"
#include "platform/paths.hpp"
#include "platform/user_environment.hpp"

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
            if (line && path_exists(*line)) return line;
        }
        for (std::string_view fixed : layout.node_fallbacks)
            if (!fixed.empty() && path_exists(fixed)) return std::string(fixed);
        // After the machine-wide folders: the copy installed for this user
        // alone when elevation was refused.
        if (const auto folder = user_node_folder()) {
            const std::string own = path_to_utf8(*folder / path_from_utf8(std::string(layout.node_exe_name)));
            if (path_exists(own)) return own;
        }
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace quill
