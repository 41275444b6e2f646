/*
 * Locates the installed package by combining npm's answer, environment variables and the layout's
 * path pieces. The command file comes first, from npm's prefix or the fallback folder; the script
 * entry is then derived from that path by swapping one suffix for another. The configuration file
 * depends on the user's home instead. Nothing is cached, so each call looks at the system afresh.
 */
#include "outside/package_files.hpp"

#include <cctype>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace {

std::string fallback_command_file(const OutsideLayout& layout) {
    std::string folder(layout.fallback_folder_default);
    if (!layout.fallback_folder_variable.empty()) {
        // The layout's default folder stays in place when the variable gives no value.
        if (auto value = env_value(layout.fallback_folder_variable)) folder = std::move(*value);
    }
    return folder + std::string(layout.fallback_command_in_folder);
}

}  // namespace

// Later matches replace earlier ones: for "note\n/usr/local\n" the first line is passed over and
// "/usr/local" is returned.
std::optional<std::string> last_absolute_line(std::string_view out) {
    std::optional<std::string> found;
    while (!out.empty()) {
        const auto end = out.find('\n');
        std::string line = trim_unicode(out.substr(0, end));
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        const bool posix_absolute = !line.empty() && line.front() == '/';
        // The cast matters because isalpha is undefined for negative values, which UTF-8 bytes
        // become where char is signed.
        const bool drive_absolute = line.size() >= 3 && std::isalpha(static_cast<unsigned char>(line[0])) &&
                                    line[1] == ':' && (line[2] == '\\' || line[2] == '/');
        const bool unc = line.rfind("\\\\", 0) == 0;
        if (posix_absolute || drive_absolute || unc) found = std::move(line);
    }
    return found;
}

std::string find_command_file(Outside& outside) noexcept {
    try {
        const OutsideLayout& layout = outside.layout();
        auto prefix = outside.npm_prefix_global();
        if (prefix && prefix->exit_code == 0) {
            if (auto folder = last_absolute_line(prefix->out)) {
                std::string candidate = *folder + std::string(layout.command_in_prefix);
                // A prefix whose command file is missing is not an answer; the fallback path is
                // returned then.
                if (path_exists(candidate)) return candidate;
            }
        }
        return fallback_command_file(layout);
    } catch (...) {
        // Only allocation can fail here. An empty path exists nowhere, so the
        // status reads not_installed and the wizard reports the missing file.
        return {};
    }
}

std::optional<std::string> find_js_entry(const Outside& outside, std::string_view command_file) noexcept {
    try {
        const OutsideLayout& layout = outside.layout();
        std::string_view prefix = command_file;
        // The size test must come first, or the subtraction would wrap around for a short path. On
        // POSIX "/usr/local/bin/kestrune-cn" is cut to "/usr/local", and the base becomes
        // "/usr/local/lib/node_modules/kestrune-cn/bin/kestrune-cn".
        if (prefix.size() >= layout.command_in_prefix.size() &&
            prefix.substr(prefix.size() - layout.command_in_prefix.size()) == layout.command_in_prefix)
            prefix.remove_suffix(layout.command_in_prefix.size());
        const std::string base = std::string(prefix) + std::string(layout.entry_in_prefix);
        for (const char* ext : {"", ".js", ".cjs"}) {
            std::string candidate = base + ext;
            if (path_exists(candidate)) return candidate;
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<std::string> user_home(const Outside& outside) noexcept {
    try {
        EnvValue home = read_env(outside.layout().home_variable);
        // Falling back to the account folder here would point at a different folder from the one
        // the variable names.
        if (home.state == EnvState::NotUnicode) return std::nullopt;
        // Node.js takes the variable when it is there and asks the system
        // otherwise; the package (the wizard, the gateway) writes its files
        // there, so status, clean-up and the gateway must look there too.
        if (home.state == EnvState::Value && !home.value.empty()) return std::move(home.value);
        // Reached when the variable is unset or empty.
        return outside.account_home();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> config_file_path(const Outside& outside) noexcept {
    try {
        auto home = user_home(outside);
        if (!home) return std::nullopt;
        return config_file_in(*home);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
