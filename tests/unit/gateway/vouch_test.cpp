// Vouching for whoever listens on the gateway's port: the socket's owner
// first, the package's status with patience when the owner cannot be told,
// the check again when a readiness wait passed on TCP alone, and the one
// budget of the whole readiness chain.
#include "gateway/gateway_detail.hpp"
#include "unit/gateway/gateway_rig.hpp"

namespace quill {
namespace {

using gateway_detail::OwnerVerdict;
using test::GatewayRig;

TEST(Vouch, OwnerOfTheListeningSocket) {
    GatewayRig r;
    const std::string script = r.script_path();
    r.write_script("run\n");
    // A link to the package's entry, as npm's bin/ folder holds on POSIX.
    const std::string entry = r.make_package_file("bin/kestrune-cn");
    const std::string link = path_to_utf8(r.dir.path() / "kestrune-link");
    std::error_code no_links;  // Wine's file system makes none
    std::filesystem::create_symlink(path_from_utf8(entry), path_from_utf8(link), no_links);
    const std::vector<std::string> places = {r.package, script};
    using Args = std::vector<std::string>;
    struct Row {
        const char* name;
        std::optional<std::string> image;
        std::optional<Args> args;
        std::optional<bool> same_user;
        OwnerVerdict verdict;
    } rows[] = {
        {"node running the entry", "/usr/bin/node", Args{"node", entry, "gateway"}, true, OwnerVerdict::Gateway},
        {"Debian's nodejs through the bin link", "/usr/bin/nodejs", Args{"node", link}, true, OwnerVerdict::Gateway},
        {"node running the gateway script's target", "/opt/node/bin/node", Args{"node", script}, true,
         OwnerVerdict::Gateway},
        {"node running something else", "/usr/bin/node", Args{"node", "/srv/other/server.js"}, true,
         OwnerVerdict::Foreign},
        {"node with only a look-alike folder name", "/usr/bin/node", Args{"node", r.package + "-evil/x.js"}, true,
         OwnerVerdict::Foreign},
        {"another program", "/usr/bin/python3", Args{"python3", entry}, true, OwnerVerdict::Foreign},
        {"another account's node", "/usr/bin/node", Args{"node", entry}, false, OwnerVerdict::Foreign},
        {"another account, nothing else known", std::nullopt, std::nullopt, false, OwnerVerdict::Foreign},
        {"image closed to us", std::nullopt, std::nullopt, true, OwnerVerdict::Unknown},
        {"node whose command line is closed to us", "/usr/bin/node", std::nullopt, true, OwnerVerdict::Unknown},
        {"node of an account not known", "/usr/bin/node", Args{"node", entry}, std::nullopt, OwnerVerdict::Unknown},
    };
    for (const auto& row : rows) {
        if (no_links && row.args && (*row.args)[1] == link) continue;
        ListenerOwner o;
        o.pid = 7;
        o.image = row.image;
        o.args = row.args;
        o.same_user = row.same_user;
        EXPECT_EQ(gateway_detail::judge_owner(o, places, false).verdict, row.verdict) << row.name;
    }
}

TEST(Vouch, WindowsNamesIgnoreCase) {
    ListenerOwner o;
    o.image = "C:\\Program Files\\nodejs\\NODE.EXE";
    o.args = std::vector<std::string>{"node", "C:\\Users\\张三\\AppData\\Roaming\\npm\\node_modules\\KESTRUNE-CN\\bin\\kestrune-cn"};
    o.same_user = true;
    // Only the comparison is tested here: the paths need not exist.
    const std::vector<std::string> places = {"C:\\Users\\张三\\AppData\\Roaming\\npm\\node_modules\\kestrune-cn"};
    // On POSIX such a text is no absolute path, so only a Windows build can
    // compare it; the rule for the program name holds on both.
    const auto verdict = gateway_detail::judge_owner(o, places, true).verdict;
    if (path_from_utf8("C:\\x").is_absolute())
        EXPECT_EQ(verdict, OwnerVerdict::Gateway);
    else
        EXPECT_EQ(verdict, OwnerVerdict::Foreign);
    o.image = "C:\\Windows\\System32\\svchost.exe";
    EXPECT_EQ(gateway_detail::judge_owner(o, places, true).verdict, OwnerVerdict::Foreign);
}

// An owner that cannot be told: the package's status decides, asked every
// pause while it says "not ready yet", for the patience and no longer.
TEST(Vouch, StatusIsAskedPatientlyWhileTheOwnerIsUnknown) {
    const std::string warming = "Service: running\nProbe: failed\n";
    struct Row {
        const char* name;
        std::vector<std::string> answers;  // "!" = cannot start; the last one repeats
        PortHolder holder;
        std::size_t asks;
    } rows[] = {
        // 6 seconds of a warming gateway, then its RPC answers.
        {"warming for 6 s, then ready", {warming, warming, warming, warming, "Probe: ok\n"}, PortHolder::Gateway, 5},
        {"no verdict at first", {"", "RPC 探测: 成功\n"}, PortHolder::Gateway, 2},
        // 0, 2, … 14 s: eight asks within the 15 s.
        {"never ready", {warming}, PortHolder::Foreign, 8},
        {"says plainly no gateway runs", {"Gateway: not running\n"}, PortHolder::Foreign, 1},
        {"status that cannot run is not asked again", {"!"}, PortHolder::Foreign, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GatewayRig r;
        r.owner.reset();
        r.listening = true;
        for (const auto& a : row.answers) {
            if (a == "!")
                r.outside.fail_to_start(r.status_call(), "gone");
            else
                r.outside.answer(r.status_call(), 0, a);
        }
        EXPECT_EQ(gateway_port_holder(r.services(), r.sink, r.command), row.holder);
        const auto calls = r.outside.call_texts();
        EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), r.status_call())), row.asks);
        EXPECT_LE(r.sleeper.now() - Sleeper::TimePoint{}, GatewayTimes{}.vouch_patience);
    }
}

// The fresh path: the wizard opened the dashboard, so no dashboard opening
// vouches for the listener. A wait that passed on TCP alone is vouched for
// before the launch counts as ready.
TEST(Vouch, ListenerFoundOnTcpAloneIsVouchedForBeforeReady) {
    ListenerOwner stranger;
    stranger.pid = 99;
    stranger.image = "/usr/bin/nc";
    stranger.args = std::vector<std::string>{"nc", "-l", "28781"};
    stranger.same_user = true;
    struct Row {
        const char* name;
        std::function<void(GatewayRig&)> setup;
        GatewayOutcome outcome;
    } rows[] = {
        {"the package's own gateway", [](GatewayRig&) {}, GatewayOutcome::Ready},
        {"another program took the port", [&](GatewayRig& r) { r.owner = stranger; }, GatewayOutcome::ForeignListener},
        {"owner unknown, status never vouches",
         [](GatewayRig& r) {
             r.owner.reset();
             r.outside.answer(r.status_call(), 0, "Probe: failed\n");
         },
         GatewayOutcome::ForeignListener},
        {"owner unknown, status vouches",
         [](GatewayRig& r) {
             r.owner.reset();
             r.outside.answer(r.status_call(), 0, "Probe: ok\n");
         },
         GatewayOutcome::Ready},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GatewayRig r;
        r.opens_after = r.primary_call();
        row.setup(r);
        EXPECT_EQ(launch_gateway(r.services(), r.sink, r.command, false), row.outcome);
        EXPECT_TRUE(r.opened.empty());
    }
}

// A status command that hangs costs its limit once per wait, and the whole
// chain ends within its budget however slow each piece is.
class SlowStatus final : public test::FakeOutside {
public:
    test::RecordingSleeper* clock = nullptr;
    std::chrono::milliseconds cost{0};
    bool hangs = false;
    Result<ProcessOutput> gateway_status(std::string_view command_file) noexcept override {
        clock->advance(cost);
        auto r = FakeOutside::gateway_status(command_file);
        if (hangs) return make_error(ended_at_limit_text("gateway status", cost));
        return r;
    }
};

TEST(Vouch, ReadinessChainKeepsToItsBudget) {
    struct Row {
        const char* name;
        bool hangs;
        std::chrono::milliseconds cost;
        std::size_t asks;  // status asks in all
    } rows[] = {
        // Asked once in each of the four waits, then never again there.
        {"a status that hangs", true, std::chrono::seconds(10), 4},
        // Answers every time, slowly: the budget cuts the chain short.
        {"a slow status", false, std::chrono::seconds(9), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GatewayRig r;
        SlowStatus slow;
        slow.clock = &r.sleeper;
        slow.cost = row.cost;
        slow.hangs = row.hangs;
        slow.fake_layout = r.outside.fake_layout;
        slow.answer(r.status_call(), 0, "Probe: failed\n");
        GatewayServices s = r.services();
        s.outside = slow;
        EXPECT_EQ(launch_gateway(s, r.sink, r.command, false), GatewayOutcome::NotReady);
        const auto calls = slow.call_texts();
        const auto asks = static_cast<std::size_t>(std::count(calls.begin(), calls.end(), r.status_call()));
        if (row.asks) {
            EXPECT_EQ(asks, row.asks);
        }
        // No check begins after the budget; the last one may end past it by
        // its own length.
        EXPECT_LE(r.sleeper.now() - Sleeper::TimePoint{}, GatewayTimes{}.budget + GatewayTimes{}.pause + row.cost);
        if (!row.hangs) {
            EXPECT_TRUE(r.sink.logged("[dashboard] 网关就绪等待已用完总时限（240 秒）"));
        }
    }
}

}  // namespace
}  // namespace quill
