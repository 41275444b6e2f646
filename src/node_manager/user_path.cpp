#include "node_manager/user_path.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace quill {

namespace {

// An entry as Windows' own search reads it: blanks and quotes around it and
// a trailing separator do not matter; letters compare without case.
std::string comparable_entry(std::string_view entry) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '"')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '"' || entry.back() == '\\' || entry.back() == '/'))
        entry.remove_suffix(1);
    std::string out = to_lower_ascii(entry);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// UTF-16 units of a UTF-8 text: what the limit counts.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if ((u & 0xC0) == 0x80) continue;  // continuation byte
        units += u >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

bool path_list_names(std::string_view path_list, std::string_view folder) {
    const std::string wanted = comparable_entry(folder);
    if (wanted.empty()) return false;
    std::size_t start = 0;
    while (start <= path_list.size()) {
        const std::size_t end = std::min(path_list.find(';', start), path_list.size());
        if (comparable_entry(path_list.substr(start, end - start)) == wanted) return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::string> user_path_with_folder_first(std::string_view current, std::string_view folder) {
    if (path_list_names(current, folder)) return std::string(current);
    std::string value(folder);
    if (!current.empty()) {
        // A value that starts with ';' keeps it: the entries are untouched.
        value += ';';
        value += current;
    }
    if (utf16_units(value) > max_environment_value) return std::nullopt;
    return value;
}

}  // namespace quill
