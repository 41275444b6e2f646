#include <fmt/format.h>

#include "outside/commands.hpp"
#include "outside/outside.hpp"
#include "platform/paths.hpp"
#include "platform/profile_fallback.hpp"

namespace quill {

namespace {

using namespace outside_detail;

// npm's tails in the messages are a few hundred bytes; a little more is kept
// so that a cut never lands inside them.
constexpr std::size_t kNpmKept = 4096;

// A program ended at its limit (or by an interrupt) is reported like one
// that could not start, with a text naming the command and the limit.
Result<ProcessOutput> finished(Result<ProcessOutput> r, std::string_view shown, std::chrono::milliseconds limit) {
    // The limit is tested first, so a result carrying both flags is reported as timed out. Start
    // errors and nonzero exit codes pass through unchanged.
    if (r && r->timed_out) return make_error(ended_at_limit_text(shown, limit));
    if (r && r->interrupted) return make_error(fmt::format("{} 因安装被中断而终止", shown));
    return r;
}

class SystemOutside final : public Outside {
public:
    explicit SystemOutside(const ChildLimits& limits) : limits_(limits) {}

    const OutsideLayout& layout() const noexcept override { return native_layout(); }
    const ChildLimits& limits() const noexcept override { return limits_; }

    std::optional<std::string> account_home() const noexcept override { return account_profile_folder(); }

    Result<ProcessOutput> node_version() noexcept override {
        // Building strings and argument lists can throw, and an exception leaving a noexcept
        // method would end the program, so the work is done inside guarded.
        return guarded([&] {
            Command c;
            c.program = "node";
            c.args = {"-v"};
            // The limit is given twice, once to enforce it and once to name it in the message; the
            // two must stay the same.
            return finished(run_process(c, limits_.query), shown_command::node_version, limits_.query);
        });
    }

    Result<ProcessOutput> where(std::string_view program) noexcept override {
        return guarded([&] {
            // The text can carry "cmd /c" outright because the limit matters on Windows alone; the
            // POSIX search ignores it.
            return finished(run_where(program, limits_.query), fmt::format("cmd /c where {}", program), limits_.query);
        });
    }

    Result<ProcessOutput> npm_prefix_global() noexcept override {
        return guarded([&] {
            return finished(run_process(npm_command({"prefix", "-g"}), limits_.query), started_command_text(layout(), shown_command::npm_prefix),
                            limits_.query);
        });
    }

    Result<ProcessOutput> npm_install_global(std::string_view registry_url, const OutputSink& sink,
                                             const std::vector<std::string>& extra) noexcept override {
        return guarded([&] {
            OutputCapture capture;
            capture.sink = sink;
            capture.keep = kNpmKept;
            std::vector<std::string> args{"install", "-g", "kestrune-cn", "--registry", std::string(registry_url)};
            // Appended last, so that the registry address stays directly behind its option.
            args.insert(args.end(), extra.begin(), extra.end());
            // Does not go through finished(): timed_out and interrupted reach the caller as flags
            // in a successful Result, together with the kept output. A caller must look at both
            // flags, since testing for an error alone would miss an install that was cut off.
            return run_process(npm_command(std::move(args)), limits_.npm_install, capture);
        });
    }

    Result<ProcessOutput> npm_cache_verify(const OutputSink& sink) noexcept override {
        return guarded([&] {
            OutputCapture capture;
            capture.sink = sink;
            capture.keep = kNpmKept;
            // Unlike the install, an ended verify becomes an error. It borrows the install limit,
            // so the message has to name that one too.
            return finished(run_process(npm_command({"cache", "verify"}), limits_.npm_install, capture),
                            started_command_text(layout(), shown_command::npm_cache_verify), limits_.npm_install);
        });
    }

    Result<ProcessOutput> npm_config_get(std::string_view key) noexcept override {
        return guarded([&] {
            return finished(run_process(npm_command({"config", "get", std::string(key)}), limits_.query),
                            started_command_text(layout(), fmt::format("npm config get {}", key)), limits_.query);
        });
    }

    Result<ProcessOutput> npm_uninstall_global() noexcept override {
        return guarded([&] {
            return finished(run_process(npm_command({"uninstall", "-g", "kestrune-cn"}), limits_.npm_uninstall),
                            started_command_text(layout(), shown_command::npm_uninstall), limits_.npm_uninstall);
        });
    }

    Command onboard_command(std::string_view node, const std::optional<std::string>& entry,
                            std::string_view command_file) const override {
        // Without an entry the node path is unused; with one, the command file is. This method is
        // neither noexcept nor guarded, so a failed allocation reaches the caller.
        if (!entry) return onboard_fallback_command(command_file);
        Command c;
        c.program = path_from_utf8(node);
        c.args = {*entry, "onboard"};
        return c;
    }

    Result<void> start_gateway(std::string_view command_file, std::uint16_t port, const std::vector<EnvChange>& env,
                               const std::filesystem::path& cwd) noexcept override {
        return guarded([&]() -> Result<void> {
            // For port 8080 the arguments after the command file are "gateway", "--port", "8080".
            Command c = package_command(command_file, {"gateway", "--port", std::to_string(port)});
            c.env = env;
            c.cwd = cwd;
            // Success means the process was started, not that the gateway already answers on its
            // port.
            return start_detached(c);
        });
    }

    Result<ProcessOutput> gateway_status(std::string_view command_file) noexcept override {
        return guarded([&] {
            return finished(run_process(package_command(command_file, {"gateway", "status"}), limits_.status),
                            started_command_text(layout(), fmt::format("{} gateway status", command_file)), limits_.status);
        });
    }

    Result<ProcessOutput> gateway_start(std::string_view command_file) noexcept override {
        return guarded([&] {
            return finished(run_process(package_command(command_file, {"gateway", "start"}), limits_.query),
                            started_command_text(layout(), fmt::format("{} gateway start", command_file)), limits_.query);
        });
    }

    TimedRun run_gateway_script(std::string_view script, const std::vector<EnvChange>& env,
                                const std::filesystem::path& cwd, std::chrono::milliseconds limit) noexcept override {
        return guarded([&]() -> TimedRun {
            Command c = gateway_script_command(script);
            c.env = env;
            c.cwd = cwd;
            // The TimedRun goes back as it is, without finished(), so the caller judges a script
            // that outlasts the limit.
            return run_process_for(c, limit);
        }, failed_run);
    }

    TimedRun run_entry_module(std::string_view node, std::string_view entry, const std::vector<std::string>& args,
                              const std::vector<EnvChange>& env, const std::filesystem::path& cwd,
                              std::chrono::milliseconds limit) noexcept override {
        return guarded([&]() -> TimedRun {
            Command c;
            c.program = path_from_utf8(node);
            // The entry must precede the other arguments: node takes the first plain argument as
            // the script and hands the rest to it.
            c.args.push_back(std::string(entry));
            c.args.insert(c.args.end(), args.begin(), args.end());
            c.env = env;
            c.cwd = cwd;
            return run_process_for(c, limit);
        }, failed_run);
    }

    TimedRun dashboard_no_open(std::string_view command_file, std::chrono::milliseconds limit) noexcept override {
        return guarded([&]() -> TimedRun {
            // The command's env and cwd are left untouched, which is how the child inherits both.
            return run_process_for(package_command(command_file, {"dashboard", "--no-open"}), limit);
        }, failed_run);
    }

private:
    // Written only by the constructor. Methods just read it, so threads can share an instance
    // without a lock; the reference from limits() is valid as long as the object.
    ChildLimits limits_;
};

}  // namespace

Outside& system_outside() noexcept {
    // Initialisation of a local static is thread-safe, so the first calls may come from several
    // threads at once.
    static SystemOutside instance{ChildLimits{}};
    return instance;
}

std::unique_ptr<Outside> make_system_outside(const ChildLimits& limits) {
    // The limits are copied into the object, so the caller's own may go away afterwards.
    return std::make_unique<SystemOutside>(limits);
}

}  // namespace quill
