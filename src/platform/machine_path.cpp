/*
 * Scans the text of an environment file line by line and returns the value of its last PATH
 * assignment, without expanding references inside it.
 */
#include "platform/machine_path.hpp"

#include "common/text.hpp"

namespace quill {

std::optional<std::string> path_from_environment_file(std::string_view text) {
    std::optional<std::string> found;
    for (const std::string& raw : split_lines(text)) {
        std::string_view line = raw;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (starts_with(line, "export ") || starts_with(line, "export\t")) {
            // Both spellings of the prefix are 7 characters long.
            line.remove_prefix(7);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        }
        if (!starts_with(line, "PATH=")) continue;
        line.remove_prefix(5);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // The length check keeps a lone quote from counting as both ends of a pair.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        // Overwrites any earlier match, so the last assignment wins.
        found = std::string(line);
    }
    return found;
}

}  // namespace quill
