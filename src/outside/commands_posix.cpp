/*
 * Builds the POSIX command lines that the system implementation of Outside runs. The builders only
 * fill a Command and start nothing; each program and argument stays a separate element, so spaces
 * or shell characters in a path need no quoting. The program lookup differs: it walks PATH inside
 * this process and hands back a ProcessOutput shaped like that of a finished child, so callers
 * read it the same way on both platforms.
 */
#include "outside/commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace quill::outside_detail {

Command npm_command(std::vector<std::string> args) {
    Command c;
    c.program = "npm";
    c.args = std::move(args);
    // Set for npm alone; the package and script commands keep Command's default.
    c.ends_with_us = true;
    return c;
}

Command package_command(std::string_view command_file, std::vector<std::string> args) {
    Command c;
    c.program = path_from_utf8(command_file);
    c.args = std::move(args);
    return c;
}

Command onboard_fallback_command(std::string_view command_file) {
    return package_command(command_file, {"onboard"});
}

Command gateway_script_command(std::string_view script) {
    Command c;
    c.program = "sh";
    c.args = {std::string(script)};
    return c;
}

Result<ProcessOutput> run_where(std::string_view program, std::chrono::milliseconds) noexcept {
    try {
        // Like Windows `where`: every match in PATH order, one per line, and
        // exit code 1 with a note on standard error when there is none.
        ProcessOutput result;
        const std::string path = env_or_empty("PATH");
        std::size_t start = 0;
        // The bound is inclusive so that an empty last entry counts: "/a:" has size 3, and the
        // second round starts at 3 and yields ".". An empty PATH likewise gives one round.
        while (start <= path.size()) {
            auto end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
            // `where` prints full paths; a relative PATH entry counts from
            // the working folder, as the program search itself does.
            if (dir.front() != '/') {
                std::error_code ec;
                auto full = std::filesystem::absolute(path_from_utf8(dir), ec);
                // In /home/u the entry "." becomes "/home/u/." and then "/home/u/", hence the
                // slash stripping below. On an error the relative entry is used unchanged.
                if (!ec) dir = path_to_utf8(full.lexically_normal());
                while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            }
            const std::string candidate = dir + "/" + std::string(program);
            struct stat st {};
            // stat follows links, so npm's links in bin/ count as regular files. The type test is
            // needed because directories usually pass X_OK too.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                result.out += candidate + "\n";
            start = end + 1;
        }
        if (result.out.empty()) {
            result.exit_code = 1;
            result.err = "INFO: Could not find files for the given pattern(s).\n";
        } else {
            result.exit_code = 0;
        }
        return result;
    } catch (...) {
        return make_error("where: out of memory");
    }
}

}  // namespace quill::outside_detail
