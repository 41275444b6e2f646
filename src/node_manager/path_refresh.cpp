#include "node_manager/path_refresh.hpp"

#include <string>

#include "platform/env.hpp"
#include "platform/machine_path.hpp"
#include "platform/user_environment.hpp"

namespace quill {

void refresh_path_from_registry(std::string_view machine_env_file) noexcept {
    try {
        auto machine = read_machine_path(machine_env_file);
        if (!machine) return;
        std::string value = std::move(*machine);
        // The user's own Path (Windows) after the machine's, as a new login
        // gets them: a Node.js installed for this user alone is found, and a
        // machine-wide one still first.
        if (auto user = read_user_path(); user && *user && !(*user)->text.empty()) {
            value += path_list_separator();
            value += (*user)->text;
        }
        value += path_list_separator();
        value += env_or_empty("PATH");
        set_env("PATH", value);
    } catch (...) {
        // Nothing is reported, whatever happened; PATH keeps its old value.
    }
}

}  // namespace quill
