#include "outside/layout.hpp"

namespace quill {

std::string started_command_text(const OutsideLayout& layout, std::string_view command) {
    std::string text(layout.started_through);
    text += command;
    return text;
}

std::string config_file_in(std::string_view home) {
    std::string path(home);
    path += "/.kestrune/kestrune.json";
    return path;
}

std::string gateway_script_in(const OutsideLayout& layout, std::string_view home) {
    std::string path(home);
    path += layout.gateway_script_in_home;
    return path;
}

std::string package_folder_of(const OutsideLayout& layout, std::string_view command_file) {
    // Both separators end a folder name on Windows; on POSIX a backslash is
    // an ordinary character, so only the layout's own separator counts there.
    const std::string_view seps = layout.separator == '\\' ? std::string_view("\\/") : std::string_view("/");
    const auto cut = command_file.find_last_of(seps);
    if (cut == std::string_view::npos) return {};
    std::string folder(command_file.substr(0, cut == 0 ? 1 : cut));
    if (folder.back() != layout.separator) folder += layout.separator;
    folder += layout.package_folder_from_command_folder;
    return folder;
}

}  // namespace quill
