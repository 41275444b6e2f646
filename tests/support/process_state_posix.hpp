#pragma once
// Whether a process of this machine still runs, for POSIX tests that check
// which programs an ending left alive.
#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quill::test {

/// A file of /proc/<pid>/, or "" when that process is gone: one that ends
/// between the open and the read fails the read (ESRCH), which the file
/// stream reports by throwing, and the processes a test watches end at any
/// moment.
inline std::string proc_file(const std::filesystem::path& path) {
    try {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

/// True while `pid` runs; a zombie, or a process gone before its state
/// could be read, counts as ended.
inline bool process_running(pid_t pid) {
    const std::string stat = proc_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold ") "; the state follows the last one.
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

}  // namespace quill::test
