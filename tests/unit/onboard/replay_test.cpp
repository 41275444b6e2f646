// Recorded wizard output replayed through the drive loop's chunk handling,
// cut the way a real console cuts it: at every byte offset of each prompt and
// at random offsets (fixed seeds) over whole runs. Every cut must give the
// keys of the uncut feed. Recordings: tests/fixtures/screens (one prompt
// each, with the keys that answer it) and tests/fixtures/runs (whole runs of
// the sample wizard, plain and as a Windows pseudo console renders them).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "onboard/drive.hpp"
#include "support/sleepers.hpp"
#include "support/helpers.hpp"
#include "support/recording_sink.hpp"
#include "support/wizard_run.hpp"
#include "unit/onboard/wizard_screens.hpp"

namespace quill {
namespace {

using S = OnboardStep;

class KeyLog final : public PtyWriter {
public:
    Result<void> write_all(std::string_view bytes) noexcept override {
        writes.emplace_back(bytes);
        return {};
    }
    std::vector<std::string> writes;
};

bool is_reply(std::string_view w) { return w == "\x1b[1;1R" || w == "\x1b[0n" || w == "\x1b[?1;2c"; }

std::vector<std::string> keys_only(const std::vector<std::string>& writes) {
    std::vector<std::string> keys;
    for (const auto& w : writes)
        if (!is_reply(w)) keys.push_back(w);
    return keys;
}

struct Fed {
    std::vector<std::string> writes;
    S step;
};

// Host names as the screens were recorded (the sample package's defaults);
// the whole runs were recorded with those of kWizardHosts.
const OnboardHosts kScreenHosts{"chat.qwen.ai", "portal.qwen.ai", "open.feishu.cn"};

// Feeds `reads` in order to a handler that starts at `start`; stops at Done.
Fed feed(S start, const std::vector<std::string_view>& reads, const OnboardHosts& hosts = test::kWizardHosts) {
    test::RecordingSink sink;
    KeyLog keys;
    test::RecordingSleeper sleeper;
    ChunkHandler h(sink, hosts, keys, sleeper, start);
    for (const auto r : reads)
        if (h.handle(r) == ChunkHandler::Outcome::Done) break;
    return {keys.writes, h.step()};
}

std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << path;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string fixture(const std::string& rel) { return path_to_utf8(test::source_dir() / "tests/fixtures" / rel); }

// ---- single prompts -------------------------------------------------------

struct Screen {
    const char* file;
    S step;
    std::vector<std::string> keys;  // what answers it (nothing: it is no question to answer)
    S next;
};

// The recorded prompts (everything received since the previous key action)
// and what answers them. The two "↓" answers for a target above the
// highlight go round the list (Down wraps in the toolkit's menus).
const Screen kScreens[] = {
    {"security-notice-yes.raw", S::Init, {"\r"}, S::SecurityWarning},
    {"security-notice-no.raw", S::Init, {"\x1b[A\r"}, S::SecurityWarning},
    {"setup-mode.raw", S::SecurityWarning, {"\r"}, S::SetupMode},
    {"setup-mode-no-notice.raw", S::Init, {"\r"}, S::SetupMode},
    {"gateway-question.raw", S::SetupMode, {"\r"}, S::SetupMode},
    {"gateway-question-echo.raw", S::SetupMode, {}, S::SetupMode},
    {"gateway-question-remote-highlighted.raw", S::SetupMode, {"\x1b[B\r"}, S::SetupMode},
    {"provider-menu.raw", S::SetupMode, {"\x1b[B\x1b[B\x1b[B\x1b[B\r"}, S::ModelProvider},
    {"provider-menu-qwen-first.raw", S::SetupMode, {"\r"}, S::ModelProvider},
    {"provider-menu-qwen-preselected.raw", S::SetupMode, {"\r"}, S::ModelProvider},
    {"qwen-auth-method.raw", S::ModelProvider, {"\r"}, S::QwenAuth},
    {"other-auth-method.raw", S::ModelProvider, {"\x1b[B\x1b[B\r"}, S::SetupMode},
    {"authorize-address.raw", S::QwenAuth, {}, S::WaitingOAuth},
    {"oauth-complete.raw", S::WaitingOAuth, {}, S::DefaultModel},
    {"oauth-complete-with-question.raw", S::WaitingOAuth, {"\r"}, S::ChannelSelect},
    {"default-model.raw", S::DefaultModel, {"\r"}, S::ChannelSelect},
    {"channel-menu.raw", S::ChannelSelect, {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r"}, S::ConfigureSkills},
    {"feishu-submenu.raw", S::ConfigureSkills, {"\x1b"}, S::ChannelSelect},
    {"skills-question.raw", S::ConfigureSkills, {"\x1b[B\r"}, S::EnableHooks},
    {"package-manager.raw", S::EnableHooks, {"\r"}, S::EnableHooks},
    {"package-manager-echo.raw", S::EnableHooks, {}, S::EnableHooks},
    {"package-manager-pnpm-highlighted.raw", S::EnableHooks, {"\x1b[B\x1b[B\r"}, S::EnableHooks},
    {"hooks.raw", S::EnableHooks, {" \r"}, S::HatchBot},
    {"hooks-skip-last.raw", S::EnableHooks, {"\x1b[B\x1b[B\x1b[B \r"}, S::HatchBot},
    {"hooks-please-select.raw", S::HatchBot, {" \r"}, S::HatchBot},
    {"gateway-service.raw", S::HatchBot, {"\x1b[B\x1b[B\r"}, S::HatchBot},
    {"hatch-menu.raw", S::HatchBot, {"\x1b[B\r"}, S::Done},
    {"completion-text.raw", S::HatchBot, {}, S::Done},
    {"unknown-screen.raw", S::SetupMode, {}, S::SetupMode},
};

TEST(SplitAnywhere, EveryCutOfEveryRecordedPromptGivesItsKeys) {
    for (const Screen& sc : kScreens) {
        const std::string bytes = file_bytes(fixture(std::string("screens/") + sc.file));
        ASSERT_FALSE(bytes.empty()) << sc.file;
        const Fed whole = feed(sc.step, {bytes}, kScreenHosts);
        EXPECT_EQ(keys_only(whole.writes), sc.keys) << sc.file;
        EXPECT_EQ(step_name(whole.step), step_name(sc.next)) << sc.file;
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            const std::string_view b = bytes;
            const Fed got = feed(sc.step, {b.substr(0, cut), b.substr(cut)}, kScreenHosts);
            ASSERT_EQ(got.writes, whole.writes) << sc.file << " cut at " << cut;
            ASSERT_EQ(got.step, whole.step) << sc.file << " cut at " << cut;
        }
    }
}

// ---- whole runs -------------------------------------------------------------

// A recorded run split at its key writes: the output the wizard printed
// before each key action (several reads, as recorded), and those keys.
struct Segment {
    S start = S::Init;
    std::vector<std::string> reads;
    std::string bytes;  // the reads joined
    std::string keys;
};

struct RecordedRun {
    std::vector<Segment> segments;
    std::vector<std::string> writes;  // everything written, replies included
};

RecordedRun load_run(const std::string& name) {
    RecordedRun run;
    Segment seg;
    for (auto& r : test::read_wizard_run(fixture("runs/" + name))) {
        if (r.kind == test::RunRecord::Kind::Out) {
            seg.bytes += r.bytes;
            seg.reads.push_back(std::move(r.bytes));
            continue;
        }
        run.writes.push_back(r.bytes);
        if (is_reply(r.bytes)) continue;
        seg.keys = r.bytes;
        run.segments.push_back(std::move(seg));
        seg = Segment{};
    }
    // The step each segment starts in, from the run replayed as recorded.
    test::RecordingSink sink;
    KeyLog keys;
    test::RecordingSleeper sleeper;
    ChunkHandler h(sink, test::kWizardHosts, keys, sleeper);
    for (auto& s : run.segments) {
        s.start = h.step();
        for (const auto& r : s.reads) h.handle(r);
    }
    EXPECT_EQ(keys.writes, run.writes) << name << ": the recorded reads do not give the recorded writes";
    EXPECT_EQ(h.step(), S::Done) << name;
    return run;
}

// Each recorded run is its own test, so that the runs' cuts (the longest
// work of the unit tests under the sanitizers) spread over the cores.
class SplitAnywhereRun : public testing::TestWithParam<const char*> {};

TEST_P(SplitAnywhereRun, EveryCutOfEachPromptGivesTheSameKeys) {
    const char* name = GetParam();
    const RecordedRun run = load_run(name);
    ASSERT_GE(run.segments.size(), 9u) << name;
    for (std::size_t k = 0; k < run.segments.size(); ++k) {
        const Segment& seg = run.segments[k];
        const std::string_view b = seg.bytes;
        // A sign-in wait repaints a spinner many times over: its long
        // segment is cut every so many bytes (random cuts cover the
        // rest), the prompts at every byte.
        const std::size_t stride = b.size() > 8192 ? 499 : 1;
        for (std::size_t cut = 1; cut < b.size(); cut += stride) {
            const Fed got = feed(seg.start, {b.substr(0, cut), b.substr(cut)});
            ASSERT_EQ(keys_only(got.writes), std::vector<std::string>{seg.keys})
                << name << " prompt " << k << " (" << step_name(seg.start) << ") cut at " << cut;
        }
    }
}

TEST_P(SplitAnywhereRun, RandomCutsOfTheWholeRunGiveTheSameKeys) {
    const char* name = GetParam();
    const RecordedRun run = load_run(name);
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        // Small pieces for some seeds (every sequence and character cut),
        // console-sized ones for others.
        const std::size_t most = seed % 3 == 0 ? 16 : seed % 3 == 1 ? 700 : 4096;
        std::uniform_int_distribution<std::size_t> size(1, most);
        test::RecordingSink sink;
        KeyLog keys;
        test::RecordingSleeper sleeper;
        ChunkHandler h(sink, test::kWizardHosts, keys, sleeper);
        std::vector<std::string> want;
        for (std::size_t k = 0; k < run.segments.size(); ++k) {
            const std::string_view b = run.segments[k].bytes;
            for (std::size_t at = 0; at < b.size();) {
                const std::size_t n = std::min(size(rng), b.size() - at);
                h.handle(b.substr(at, n));
                at += n;
            }
            want.push_back(run.segments[k].keys);
            ASSERT_EQ(keys_only(keys.writes), want) << name << " seed " << seed << " after prompt " << k;
        }
        EXPECT_EQ(h.step(), S::Done) << name << " seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, SplitAnywhereRun,
                         testing::Values("default.run", "detours.run", "detours-conpty.run"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             n = n.substr(0, n.find('.'));
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
}  // namespace quill
