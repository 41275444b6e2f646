#pragma once
// Every call this program makes into Node.js, npm and the kestrune-cn package
// goes through `Outside`, so that tests can put a scripted fake in its place
// and so that the platform's command lines live in one spot. The real
// implementation (`system_outside`) uses the Windows command lines exactly as
// the product runs them (`cmd` with "/c", …) and their POSIX counterparts on
// Linux (npm found on PATH and executed without a shell, `sh` for the gateway
// script, an in-process PATH search for `where`).
//
// Every program is started without a console window and, unless the method
// says otherwise, waited for without a time limit. A failure to start is the
// error of the Result; a program that ran hands back its exit code and its
// output (lenient UTF-8) whatever the code.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "outside/layout.hpp"
#include "platform/process.hpp"

namespace quill {

class Outside {
public:
    virtual ~Outside() = default;

    /// Fixed names and folders of this platform (see layout.hpp).
    virtual const OutsideLayout& layout() const noexcept = 0;

    /// The account's own profile folder as the system records it, which is
    /// where Node.js's os.homedir() points when the profile variable is not
    /// set (account_profile_folder()); nullopt when the system names none.
    virtual std::optional<std::string> account_home() const noexcept = 0;

    // ---- Node.js and npm --------------------------------------------------

    /// `node -v`, started directly (not through cmd), found on the process
    /// PATH as it is at the moment of the call.
    virtual Result<ProcessOutput> node_version() noexcept = 0;

    /// `cmd /c where <program>` ("node", "node.exe", "npm"). POSIX: every
    /// executable of that name on PATH, full paths one per line, exit code 0
    /// when at least one was found and 1 otherwise.
    virtual Result<ProcessOutput> where(std::string_view program) noexcept = 0;

    /// `cmd /c npm prefix -g`.
    virtual Result<ProcessOutput> npm_prefix_global() noexcept = 0;

    /// `cmd /c npm install -g kestrune-cn --registry <registry_url>`.
    virtual Result<ProcessOutput> npm_install_global(std::string_view registry_url) noexcept = 0;

    /// `cmd /c npm uninstall -g kestrune-cn`.
    virtual Result<ProcessOutput> npm_uninstall_global() noexcept = 0;

    // ---- the package --------------------------------------------------------

    /// The wizard's program and arguments, for a pseudo console (the caller
    /// adds the environment and working folder and starts it). With an entry:
    /// `<node> <entry> onboard`; without: `cmd.exe /c <command file> onboard`
    /// (POSIX: `<command file> onboard`). Pure: starts nothing.
    virtual Command onboard_command(std::string_view node, const std::optional<std::string>& entry,
                                    std::string_view command_file) const = 0;

    /// `cmd /c <command file> gateway --port <port>`, started detached with
    /// `env` applied on top of the inherited environment and `cwd` as its
    /// working folder (empty = inherit). Not waited for.
    virtual Result<void> start_gateway(std::string_view command_file, std::uint16_t port,
                                       const std::vector<EnvChange>& env,
                                       const std::filesystem::path& cwd) noexcept = 0;

    /// `cmd /c <command file> gateway status`, environment inherited.
    virtual Result<ProcessOutput> gateway_status(std::string_view command_file) noexcept = 0;

    /// `cmd /c <command file> gateway start`, environment inherited.
    virtual Result<ProcessOutput> gateway_start(std::string_view command_file) noexcept = 0;

    /// `cmd /c <script>` (POSIX: `sh <script>`) on a worker, waited for at most
    /// `limit`; a script still running then is left running.
    virtual TimedRun run_gateway_script(std::string_view script, const std::vector<EnvChange>& env,
                                        const std::filesystem::path& cwd,
                                        std::chrono::milliseconds limit) noexcept = 0;

    /// `<node> <entry> <args…>` on a worker, waited for at most `limit`.
    virtual TimedRun run_entry_module(std::string_view node, std::string_view entry,
                                      const std::vector<std::string>& args,
                                      const std::vector<EnvChange>& env, const std::filesystem::path& cwd,
                                      std::chrono::milliseconds limit) noexcept = 0;

    /// `cmd /c <command file> dashboard --no-open` on a worker, waited for at
    /// most `limit`, environment and working folder inherited.
    virtual TimedRun dashboard_no_open(std::string_view command_file,
                                       std::chrono::milliseconds limit) noexcept = 0;
};

/// The real implementation for this platform. Stateless, so one shared
/// instance serves every thread; it lives for the whole program.
Outside& system_outside() noexcept;

}  // namespace quill
