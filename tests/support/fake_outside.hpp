#pragma once
// A scripted stand-in for Outside. Each call is named by a short text
// ("node -v", "where node", "npm prefix -g", "<command file> gateway status",
// …, listed beside each method below); a test scripts the answers per name
// and reads back the calls made, in order, with their environment and
// working folder. Answers for one name are used in turn, the last one again
// and again. A call nobody scripted fails to start, as a missing program
// would. The layout starts as this platform's and may be changed freely, for
// instance to point the profile variable at a name no test sets.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outside/outside.hpp"

namespace quill::test {

// A mirror address nothing answers at (port 9, discard), so a step that
// reached the network instead of the fake would fail, and the npm call the
// installer steps make for it.
inline const std::string kMirror = "http://127.0.0.1:9/mirror";
inline const std::string kNpmInstallCall = "npm install -g kestrune-cn --registry " + kMirror;

struct FakeCall {
    std::string text;
    std::vector<EnvChange> env;
    std::filesystem::path cwd;
};

class FakeOutside : public Outside {
public:
    OutsideLayout fake_layout = native_layout();
    ChildLimits fake_limits;

    /// The call ends with `exit_code` (nullopt: killed by a signal) after
    /// printing `out` and `err`.
    void answer(const std::string& call, std::optional<int> exit_code, std::string out, std::string err = {}) {
        std::lock_guard lock(mutex_);
        script_[call].push_back(Answer{Kind::Ran, ProcessOutput{exit_code, std::move(out), std::move(err)}, {}});
    }
    /// The call's program cannot be started.
    void fail_to_start(const std::string& call, std::string error = "cannot start") {
        std::lock_guard lock(mutex_);
        script_[call].push_back(Answer{Kind::NotStarted, {}, std::move(error)});
    }
    /// npm install ended at its limit after printing `out` and `err` (other
    /// calls report that as a failure to start with the limit's text).
    void time_out(const std::string& call, std::string out = {}, std::string err = {}) {
        std::lock_guard lock(mutex_);
        ProcessOutput o{std::nullopt, std::move(out), std::move(err)};
        o.timed_out = true;
        script_[call].push_back(Answer{Kind::Ran, std::move(o), {}});
    }
    /// A timed call whose program is still running at its time limit.
    void keep_running(const std::string& call) {
        std::lock_guard lock(mutex_);
        script_[call].push_back(Answer{Kind::StillRunning, {}, {}});
    }

    std::vector<FakeCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> call_texts() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c.text);
        return out;
    }

    const OutsideLayout& layout() const noexcept override { return fake_layout; }
    const ChildLimits& limits() const noexcept override { return fake_limits; }

    /// The account's own profile folder; none unless a test names one.
    std::optional<std::string> fake_account_home;
    std::optional<std::string> account_home() const noexcept override { return fake_account_home; }

    Result<ProcessOutput> node_version() noexcept override { return run("node -v"); }  // "node -v"
    Result<ProcessOutput> where(std::string_view program) noexcept override {  // "where <program>"
        return run("where " + std::string(program));
    }
    Result<ProcessOutput> npm_prefix_global() noexcept override { return run("npm prefix -g"); }
    // The scripted output reaches the sink as npm's would, stdout first.
    // "npm install -g kestrune-cn --registry <mirror>[ <extra>…]"
    Result<ProcessOutput> npm_install_global(std::string_view registry, const OutputSink& sink,
                                             const std::vector<std::string>& extra) noexcept override {
        std::string text = "npm install -g kestrune-cn --registry " + std::string(registry);
        for (const auto& a : extra) text += " " + a;
        return feed(run(text), sink);
    }
    Result<ProcessOutput> npm_cache_verify(const OutputSink& sink) noexcept override {  // "npm cache verify"
        return feed(run("npm cache verify"), sink);
    }
    Result<ProcessOutput> npm_config_get(std::string_view key) noexcept override {  // "npm config get <key>"
        return run("npm config get " + std::string(key));
    }
    static Result<ProcessOutput> feed(Result<ProcessOutput> r, const OutputSink& sink) {
        if (r && sink) {
            if (!r->out.empty()) sink(OutputStream::Out, r->out);
            if (!r->err.empty()) sink(OutputStream::Err, r->err);
        }
        return r;
    }
    Result<ProcessOutput> npm_uninstall_global() noexcept override { return run("npm uninstall -g kestrune-cn"); }

    Command onboard_command(std::string_view node, const std::optional<std::string>& entry,
                            std::string_view command_file) const override {
        Command c;
        if (entry) {
            c.program = std::string(node);
            c.args = {*entry, "onboard"};
        } else {
            c.program = std::string(command_file);
            c.args = {"onboard"};
        }
        return c;
    }

    // "<command file> gateway --port <port>"
    Result<void> start_gateway(std::string_view command_file, std::uint16_t port, const std::vector<EnvChange>& env,
                               const std::filesystem::path& cwd) noexcept override {
        auto r = run(std::string(command_file) + " gateway --port " + std::to_string(port), env, cwd);
        if (!r) return make_error(r.error());
        return {};
    }
    Result<ProcessOutput> gateway_status(std::string_view command_file) noexcept override {
        return run(std::string(command_file) + " gateway status");
    }
    Result<ProcessOutput> gateway_start(std::string_view command_file) noexcept override {
        return run(std::string(command_file) + " gateway start");
    }
    // "script <script>"
    TimedRun run_gateway_script(std::string_view script, const std::vector<EnvChange>& env,
                                const std::filesystem::path& cwd, std::chrono::milliseconds) noexcept override {
        return timed("script " + std::string(script), env, cwd);
    }
    // "<node> <entry> <args…>"
    TimedRun run_entry_module(std::string_view node, std::string_view entry, const std::vector<std::string>& args,
                              const std::vector<EnvChange>& env, const std::filesystem::path& cwd,
                              std::chrono::milliseconds) noexcept override {
        std::string text = std::string(node) + " " + std::string(entry);
        for (const auto& a : args) text += " " + a;
        return timed(text, env, cwd);
    }
    // "<command file> dashboard --no-open"
    TimedRun dashboard_no_open(std::string_view command_file, std::chrono::milliseconds) noexcept override {
        return timed(std::string(command_file) + " dashboard --no-open", {}, {});
    }

private:
    enum class Kind { Ran, NotStarted, StillRunning };
    struct Answer {
        Kind kind;
        ProcessOutput output;
        std::string error;
    };

    Answer next(const std::string& text, const std::vector<EnvChange>& env, const std::filesystem::path& cwd) {
        std::lock_guard lock(mutex_);
        calls_.push_back(FakeCall{text, env, cwd});
        auto it = script_.find(text);
        if (it == script_.end() || it->second.empty()) return Answer{Kind::NotStarted, {}, "not scripted: " + text};
        Answer a = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return a;
    }

    Result<ProcessOutput> run(const std::string& text, const std::vector<EnvChange>& env = {},
                              const std::filesystem::path& cwd = {}) {
        Answer a = next(text, env, cwd);
        if (a.kind != Kind::Ran) return make_error(a.error.empty() ? "still running" : a.error);
        return a.output;
    }

    TimedRun timed(const std::string& text, const std::vector<EnvChange>& env, const std::filesystem::path& cwd) {
        Answer a = next(text, env, cwd);
        TimedRun r;
        if (a.kind == Kind::StillRunning) return r;
        r.finished = true;
        if (a.kind == Kind::Ran)
            r.result = Result<ProcessOutput>(a.output);
        else
            r.result = Result<ProcessOutput>(make_error(a.error));
        return r;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> script_;
    std::vector<FakeCall> calls_;
};

}  // namespace quill::test
