#include "platform/env.hpp"
#include "platform/machine_path.hpp"
#include "platform/paths.hpp"

namespace quill {

std::optional<std::string> read_machine_path(std::string_view machine_env_file) noexcept {
    try {
        std::string value;
        // Only an absolute HOME: a relative one would name a folder wherever
        // the program was started.
        if (auto home = env_value("HOME"); home && !home->empty() && home->front() == '/') value = *home + "/.local/bin";

        // Bounded: a setting pointing at a device such as /dev/zero must not
        // hang the install run; real environment files are tiny.
        if (auto file = read_file_head(machine_env_file, 1 << 20)) {
            if (auto path = path_from_environment_file(file->bytes); path && !path->empty())
                value += (value.empty() ? "" : ":") + *path;
        }
        if (value.empty()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
