/*
 * Reads and sets process variables and finds the program's folder through /proc. The value getters
 * all build on read_env, so they share its Unicode check.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/os_error.hpp"

namespace quill {

EnvValue read_env(std::string_view name) noexcept {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return {EnvState::Unset, {}};
    std::string raw(v);
    // Lenient decoding leaves valid UTF-8 as it is, so a difference means the value was malformed.
    if (decode_utf8_lenient(raw) != raw) return {EnvState::NotUnicode, {}};
    return {EnvState::Value, std::move(raw)};
}

std::optional<std::string> env_value(std::string_view name) noexcept {
    auto v = read_env(name);
    // A variable set to nothing still counts as a value and yields "", not nullopt.
    if (v.state != EnvState::Value) return std::nullopt;
    return std::move(v.value);
}

std::string env_or_empty(std::string_view name) noexcept { return env_value(name).value_or(std::string()); }

void set_env(std::string_view name, std::string_view value) noexcept {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

Result<std::filesystem::path> program_folder() noexcept {
    std::error_code ec;
    // The link's target is the executable's path: /opt/app/quill gives /opt/app.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return os_error("无法确定程序所在目录: ", ec);
    return exe.parent_path();
}

const char* home_variable() noexcept { return "HOME"; }

char path_list_separator() noexcept { return ':'; }

}  // namespace quill
