#pragma once
// Whether a process of this machine still runs, for POSIX tests that check
// which programs an ending left alive.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace quill::test {

/// True while `pid` runs; a zombie counts as ended.
inline bool process_running(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace quill::test
