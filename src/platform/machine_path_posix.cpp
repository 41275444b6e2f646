#include <fstream>

#include "platform/env.hpp"
#include "platform/machine_path.hpp"
#include "platform/paths.hpp"

namespace quill {

std::optional<std::string> read_machine_path(std::string_view machine_env_file) noexcept {
    try {
        std::string value;
        if (auto home = env_value("HOME"); home && !home->empty()) value = *home + "/.local/bin";

        std::ifstream file(path_from_utf8(machine_env_file), std::ios::binary);
        if (file) {
            // Bounded: a setting pointing at a device such as /dev/zero must
            // not hang the install run; real environment files are tiny.
            std::string text(1 << 20, '\0');
            file.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(file.gcount()));
            if (auto path = path_from_environment_file(text); path && !path->empty())
                value += (value.empty() ? "" : ":") + *path;
        }
        if (value.empty()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
