/*
 * Builds a whole line for write_text to output in one call, and cuts argv[0] down to a display
 * name.
 */
#include "platform/console.hpp"

#include <algorithm>
#include <cctype>

namespace quill {

void write_line(std::FILE* stream, std::string_view utf8) noexcept {
    try {
        std::string line(utf8);
        line += '\n';
        write_text(stream, line);
    } catch (...) {
    }
}

std::string started_program_name(const std::string& argv0, const std::string& fallback) {
    // Both separators: a Windows program may be started as C:/x/y.exe too.
    const auto slash = argv0.find_last_of("\\/");
    std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    // Longer than four, so a name that is just ".exe" stays; "C:\bin\Quill.EXE" gives "Quill", and
    // "C:\bin\" gives `fallback`.
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".exe") name.resize(name.size() - 4);
    }
    return name.empty() ? fallback : name;
}

}  // namespace quill
