#include "outside/package_files.hpp"

#include "outside/output_text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace quill {

namespace {

std::string fallback_command_file(const OutsideLayout& layout) {
    std::string folder(layout.fallback_folder_default);
    if (!layout.fallback_folder_variable.empty()) {
        if (auto value = env_value(layout.fallback_folder_variable)) folder = std::move(*value);
    }
    return folder + std::string(layout.fallback_command_in_folder);
}

}  // namespace

std::string find_command_file(Outside& outside) noexcept {
    try {
        const OutsideLayout& layout = outside.layout();
        auto prefix = outside.npm_prefix_global();
        if (prefix && prefix->exit_code == 0) {
            // A warning printed before the folder makes a multi-line prefix;
            // its candidate does not exist and the fallback is taken.
            std::string candidate = trim_unicode(prefix->out) + std::string(layout.command_in_prefix);
            if (path_exists(candidate)) return candidate;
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

std::optional<std::string> config_file_path(const Outside& outside) noexcept {
    try {
        auto home = env_value(outside.layout().home_variable);
        if (!home) return std::nullopt;
        return config_file_in(*home);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
