#pragma once
// Every call this program makes into Node.js, npm and the kestrune-cn package
// goes through `Outside`, so that tests can put a scripted fake in its place
// and so that the platform's command lines live in one spot. The real
// implementation (`system_outside`) uses the Windows command lines exactly as
// the product runs them (`cmd` with "/c", …) and their POSIX counterparts on
// Linux (npm found on PATH and executed without a shell, `sh` for the gateway
// script, an in-process PATH search for `where`).
//
// Every program is started without a console window and waited for at most
// its limit (ChildLimits). A failure to start is the error of the Result, and
// so is a program that had to be ended at its limit (the error then says
// which command and which limit, ended_at_limit_text), except where a method
// says otherwise; a program that ran hands back its exit code and its output
// whatever the code.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "outside/layout.hpp"
#include "platform/process.hpp"

namespace quill {

/// How long each kind of program may run before it is ended with whatever
/// it started. Generous: a slow machine or mirror must never be cut short,
/// only a program that hangs.
struct ChildLimits {
    /// `npm prefix -g`, `where`, `node -v` and the package's `gateway start`.
    std::chrono::milliseconds query{std::chrono::seconds(60)};
    std::chrono::milliseconds npm_install{std::chrono::minutes(15)};
    std::chrono::milliseconds npm_uninstall{std::chrono::minutes(5)};
    /// The package's `gateway status`: asked again and again while the
    /// gateway comes up, so one that hangs must cost seconds, not a minute
    /// per check. A real one answers within a few seconds even on a slow
    /// machine (Node.js start-up plus a one-second probe).
    std::chrono::milliseconds status{std::chrono::seconds(10)};
};

/// npm's calls, for texts that name them with started_command_text (the
/// command as started on this platform).
namespace shown_command {
inline constexpr std::string_view npm_prefix = "npm prefix -g";
inline constexpr std::string_view npm_install = "npm install -g kestrune-cn";
inline constexpr std::string_view npm_cache_verify = "npm cache verify";
inline constexpr std::string_view npm_uninstall = "npm uninstall -g kestrune-cn";
inline constexpr std::string_view node_version = "node -v";
}  // namespace shown_command

class Outside {
public:
    virtual ~Outside() = default;

    /// Fixed names and folders of this platform (see layout.hpp).
    virtual const OutsideLayout& layout() const noexcept = 0;

    /// The time limits of the programs below.
    virtual const ChildLimits& limits() const noexcept = 0;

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

    /// `cmd /c npm install -g kestrune-cn --registry <registry_url>`, then
    /// `extra` (proxy options). npm may print without bound: its output goes
    /// to `sink` as it comes, and the result keeps only the last few
    /// kilobytes of each stream. A run ended at its limit is no error here:
    /// the result says timed_out and holds the output up to then.
    virtual Result<ProcessOutput> npm_install_global(std::string_view registry_url, const OutputSink& sink,
                                                     const std::vector<std::string>& extra) noexcept = 0;

    /// `cmd /c npm cache verify` (repairs a cache entry that failed its
    /// integrity check), output to `sink` as it comes; at most the
    /// npm_install limit.
    virtual Result<ProcessOutput> npm_cache_verify(const OutputSink& sink) noexcept = 0;

    /// `cmd /c npm config get <key>`.
    virtual Result<ProcessOutput> npm_config_get(std::string_view key) noexcept = 0;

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

/// The real implementation for this platform, with the product's limits.
/// Stateless, so one shared instance serves every thread; it lives for the
/// whole program.
Outside& system_outside() noexcept;

/// The real implementation with other limits (tests give milliseconds).
std::unique_ptr<Outside> make_system_outside(const ChildLimits& limits);

}  // namespace quill
