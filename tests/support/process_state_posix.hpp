#pragma once
// Whether a process of this machine still runs, for POSIX tests that check
// which programs an ending left alive.
#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

/// The process id a program wrote into `file`. Throws when the file holds
/// none: a 0 or -1 handed on to kill() would signal the test's own group.
inline pid_t pid_in(const std::filesystem::path& file) {
    std::ifstream f(file);
    pid_t pid = 0;
    if (!(f >> pid) || pid <= 0) throw std::runtime_error("no process id in " + file.string());
    return pid;
}

}  // namespace quill::test
