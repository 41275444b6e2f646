#pragma once
// A gateway chain wired to fakes: the scripted outside layer, a sleeper that
// only counts, a port that opens once a chosen call has been made, a browser
// that records what it was given, and an environment of the test's own.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "gateway/gateway.hpp"
#include "platform/paths.hpp"
#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_sink.hpp"
#include "support/sleepers.hpp"

namespace quill::test {

/// FakeOutside that also records the wait limit of each worker call.
class LimitRecordingOutside final : public FakeOutside {
public:
    std::vector<std::chrono::milliseconds> limits;
    TimedRun run_gateway_script(std::string_view script, const std::vector<EnvChange>& env,
                                const std::filesystem::path& cwd, std::chrono::milliseconds limit) noexcept override {
        limits.push_back(limit);
        return FakeOutside::run_gateway_script(script, env, cwd, limit);
    }
    TimedRun run_entry_module(std::string_view node, std::string_view entry, const std::vector<std::string>& args,
                              const std::vector<EnvChange>& env, const std::filesystem::path& cwd,
                              std::chrono::milliseconds limit) noexcept override {
        limits.push_back(limit);
        return FakeOutside::run_entry_module(node, entry, args, env, cwd, limit);
    }
    TimedRun dashboard_no_open(std::string_view command_file, std::chrono::milliseconds limit) noexcept override {
        limits.push_back(limit);
        return FakeOutside::dashboard_no_open(command_file, limit);
    }
};

struct GatewayRig {
    static constexpr std::uint16_t port = 28781;

    TempDir dir;
    LimitRecordingOutside outside;
    RecordingSleeper sleeper;
    RecordingSink sink;
    std::map<std::string, std::string> env;  // absent = unset
    std::string opens_after;                 // the call that makes the port answer ("" = never)
    bool listening = false;                  // something answers on the port from the start
    int probes = 0;
    /// What the system says owns the listening socket while the port
    /// answers: by default the package's own gateway (node running its
    /// entry); nullopt = the system cannot tell, so the status decides.
    std::optional<ListenerOwner> owner;
    std::vector<std::string> opened;
    Result<void> browser_result{};

    std::string home, prefix, command, package;
    std::string log_folder_a, log_folder_b;

    GatewayRig() {
        const OutsideLayout& l = outside.layout();
        home = path_to_utf8(dir.path() / path_from_utf8("home 张三"));
        prefix = path_to_utf8(dir.path() / "npm global");
        command = prefix + std::string(l.command_in_prefix);
        package = package_folder_of(l, command);
        std::filesystem::create_directories(path_from_utf8(home));
        std::filesystem::create_directories(path_from_utf8(command).parent_path());
        std::filesystem::create_directories(path_from_utf8(package));
        env[std::string(l.home_variable)] = home;
        env["PATH"] = "/opt/node/bin";
        env["APPDATA"] = "appdata-value";
        log_folder_a = path_to_utf8(dir.path() / "logs-a");
        log_folder_b = path_to_utf8(dir.path() / "logs-b");
        outside.fake_layout.gateway_log_folders = {log_folder_a, log_folder_b};
        owner = gateway_owner();
    }

    /// The package's gateway as the system names it: node running the entry.
    ListenerOwner gateway_owner() const {
        ListenerOwner o;
        o.pid = 4242;
        o.image = "/usr/bin/node";
        o.args = std::vector<std::string>{"node", package + "/bin/kestrune-cn", "gateway", "--port", "28781"};
        o.same_user = true;
        return o;
    }

    GatewayServices services() {
        GatewayServices s(port, outside, sleeper);
        s.probe = [this](std::uint16_t p) {
            EXPECT_EQ(p, port);
            ++probes;
            if (listening) return true;
            if (opens_after.empty()) return false;
            for (const auto& c : outside.call_texts())
                if (c == opens_after) return true;
            return false;
        };
        s.owner = [this, probe = s.probe](std::uint16_t p) -> Result<ListenerOwner> {
            // Only a socket that listens has an owner.
            if (!owner || !probe(p)) return make_error("no owner known");
            return *owner;
        };
        s.open_url = [this](std::string_view url) {
            opened.emplace_back(url);
            return browser_result;
        };
        s.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        return s;
    }

    // Call texts as the fake names them.
    std::string primary_call() const { return command + " gateway --port " + std::to_string(port); }
    std::string status_call() const { return command + " gateway status"; }
    std::string start_call() const { return command + " gateway start"; }
    std::string dashboard_call() const { return command + " dashboard --no-open"; }
    std::string script_path() const { return gateway_script_in(outside.layout(), home); }
    std::string script_call() const { return "script " + script_path(); }

    void write_script(const std::string& text) const {
        std::filesystem::create_directories(path_from_utf8(script_path()).parent_path());
        write_all(path_from_utf8(script_path()), text);
    }
    void write_package_json(const std::string& text) const { write_all(path_from_utf8(package) / "package.json", text); }
    /// Creates the file `rel` (written with '/') under the package folder; returns its path as the chain writes it.
    std::string make_package_file(const std::string& rel) const {
        std::string native = rel;
        for (char& c : native)
            if (c == '/') c = outside.layout().separator;
        const std::string full = package + outside.layout().separator + native;
        std::filesystem::create_directories(path_from_utf8(full).parent_path());
        write_all(path_from_utf8(full), "// entry\n");
        return full;
    }
    /// A node program `where` will find (the first line of its answer).
    std::string make_node() const {
        const std::string node = path_to_utf8(dir.path() / "node-bin" / "node");
        std::filesystem::create_directories(path_from_utf8(node).parent_path());
        write_all(path_from_utf8(node), "");
        return node;
    }
    std::string where_call() const { return "where " + std::string(outside.layout().node_exe_name); }
    void config_json(const std::string& text) const {
        std::filesystem::create_directories(path_from_utf8(home) / ".kestrune");
        write_all(path_from_utf8(home) / ".kestrune" / "kestrune.json", text);
    }

    /// Log lines, with those of the dashboard opening included.
    std::vector<std::string> logs() const { return sink.logs(); }
};

/// True when `want` occurs in `lines` as a subsequence, each item matched as
/// a prefix of a line; prints the lines otherwise.
inline ::testing::AssertionResult logged_in_order(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& want) {
    std::size_t w = 0;
    for (const auto& l : lines)
        if (w < want.size() && l.rfind(want[w], 0) == 0) ++w;
    if (w == want.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& l : lines) all += "  | " + l + "\n";
    return ::testing::AssertionFailure() << "missing, in order: \"" << want[w] << "\"\nlog:\n" << all;
}

}  // namespace quill::test
