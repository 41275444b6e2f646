#include "platform/user_environment.hpp"

namespace quill {

Result<std::optional<UserPathValue>> read_user_path(std::string_view) noexcept {
    return std::optional<UserPathValue>{};
}

Result<void> write_user_path(const UserPathValue&, std::string_view) noexcept {
    return make_error("POSIX 没有用户环境变量存储");
}

void broadcast_environment_change() noexcept {}

std::optional<std::filesystem::path> user_node_folder() noexcept { return std::nullopt; }

}  // namespace quill
