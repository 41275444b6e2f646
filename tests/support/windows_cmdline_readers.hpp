#pragma once
// The readers on the far side of a Windows command line, modelled so that
// both builds (and the fuzz targets) can check the lines built in
// platform/cmdline.hpp: the C runtime's argument splitting and cmd.exe's
// variable expansion and syntax characters.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

// Splits a command line by the C runtime's rules (Visual C++ 2008 and later,
// which Node.js and Wine's msvcrt follow): the reader on the far side of
// every command line built here.
inline std::vector<std::string> crt_split(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) return out;
        std::string arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
            if (s[i] == '\\') {
                std::size_t k = 0;
                while (i < s.size() && s[i] == '\\') ++k, ++i;
                if (i < s.size() && s[i] == '"') {
                    arg.append(k / 2, '\\');
                    if (k % 2) arg += '"', ++i;
                } else {
                    arg.append(k, '\\');
                }
            } else if (s[i] == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        out.push_back(arg);
    }
}

// cmd.exe's reading of a command line in the two respects that matter:
// %NAME% expansion (also inside quotes; an undefined name is left as it is)
// and which characters it sees outside quotes. `outside` collects every
// character cmd would read as syntax.
inline std::string cmd_expand(std::string_view s, std::string& outside) {
    const std::map<std::string, std::string> vars = {
        {"cd", "C:\\work"}, {"PATH", "C:\\Windows"}, {"USERPROFILE", "C:\\Users\\x"}, {"OS", "Windows_NT"}};
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        const auto close = s.find('%', i + 1);
        if (close == std::string_view::npos) {
            out += s.substr(i);
            break;
        }
        std::string name(s.substr(i + 1, close - i - 1));
        std::string range;
        if (auto colon = name.find(":~"); colon != std::string::npos) range = name.substr(colon), name.resize(colon);
        if (auto v = vars.find(name); v != vars.end() && !name.empty()) {
            out += range == ":~," ? std::string() : v->second;
            i = close + 1;
        } else {
            out += '%';
            i = close;  // the closing % may open the next reference
        }
    }
    bool quoted = false;
    for (char c : out) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) outside += c;
    }
    return out;
}

}  // namespace quill::test
