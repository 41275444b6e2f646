#include "node_manager/node_check.hpp"
#include "outside/node_locations.hpp"

#include <gtest/gtest.h>

#include "support/fake_outside.hpp"
#include "support/temp_dir.hpp"
#include "platform/paths.hpp"

namespace quill {
namespace {

struct VersionCase {
    const char* text;
    bool supported;
};

// Only the text before the first dot decides, once leading lowercase v's are gone, so "v22.x.y"
// passes while "v22abc" fails. That part must be a plain decimal number that fits 32 unsigned
// bits: 4294967295 is accepted and 4294967296 is not. A single plus sign is tolerated, even after
// the v.
TEST(NodeVersionRule, DecidesByMajorVersionAboveTwentyOne) {
    const VersionCase cases[] = {
        {"v22.14.0", true},        {"v21.99.0", false},      {"22", true},
        {"vv23.1.0", true},        {"V22.1.0", false},       {"v", false},
        {"", false},               {"v-22.0.0", false},      {"v21", false},
        {"+22.0.0", true},         {"v+22", true},           {"++22", false},
        {"+", false},              {"v.22.0", false},        {"v22abc", false},
        {"22abc.1", false},        {"v 22.0", false},        {"v00022.0", true},
        {"v22.x.y", true},         {"v4294967295.0", true},  {"v4294967296.0", false},
        {"v99999999999999999999", false}, {"v22\n", false},  {"\xd9\xa2\xd9\xa2", false},
        {"v1e3", false},           {"0x16", false},
    };
    // The quotes around the text keep an empty string or a trailing newline visible in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(node_version_supported(c.text), c.supported) << '"' << c.text << '"';
}

struct DetectCase {
    const char* name;
    bool starts;
    // Empty stands for a process that ended without an exit code, as when a signal killed it.
    std::optional<int> exit_code;
    const char* out;
    bool available;
    // Null when no version is expected, which differs from "", the answer of a node that exits 0
    // and prints nothing.
    const char* version;
};

// Exit code 0 alone makes node available, whatever it printed; garbage is passed on as the
// version, so judging it is left to the caller. Trimming covers Unicode spaces as well as line
// ends.
TEST(DetectNode, AnswersFromExitCodeAndTrimmedOutput) {
    const DetectCase cases[] = {
        {"plain version", true, 0, "v22.14.0\n", true, "v22.14.0"},
        {"exit 1 after printing a version", true, 1, "v22.14.0\n", false, nullptr},
        {"killed by a signal", true, std::nullopt, "v22.14.0\n", false, nullptr},
        {"prints nothing", true, 0, "", true, ""},
        {"prints garbage", true, 0, "\xef\xbf\xbd\xef\xbf\xbdgarbage\r\n", true, "\xef\xbf\xbd\xef\xbf\xbdgarbage"},
        {"unicode spaces around", true, 0, "\xe3\x80\x80 v20.1.0\xc2\xa0\r\n", true, "v20.1.0"},
        {"cannot start", false, 0, "", false, nullptr},
    };
    for (const auto& c : cases) {
        test::FakeOutside fake;
        if (c.starts)
            fake.answer("node -v", c.exit_code, c.out, "warning on stderr is ignored\n");
        else
            fake.fail_to_start("node -v");
        const NodeCheck check = detect_node(fake);
        EXPECT_EQ(check.available, c.available) << c.name;
        EXPECT_EQ(check.version.has_value(), check.available) << c.name;
        // Comparing a std::string with a null pointer is undefined, so the unavailable cases stop
        // at the has_value check above.
        if (c.version) {
            EXPECT_EQ(check.version.value_or("<none>"), c.version) << c.name;
        }
        // Exactly one command is run in every case, so a failed start leads to neither a retry nor
        // a second lookup.
        EXPECT_EQ(fake.call_texts(), std::vector<std::string>{"node -v"}) << c.name;
    }
}

TEST(NodeForWizard, TakesFirstLineOfASuccessfulWhereElseTheBareName) {
    struct Case {
        const char* name;
        bool starts;
        int exit_code;
        const char* out;
        const char* expected;
    } const cases[] = {
        {"two matches", true, 0, "  /opt/node one/node\r\n/usr/bin/node\n", "/opt/node one/node"},
        {"not checked for existence", true, 0, "/nowhere/node", "/nowhere/node"},
        {"non-zero exit", true, 1, "/opt/node/node\n", "node"},
        {"no output", true, 0, "", "node"},
        {"empty first line", true, 0, "\n/usr/bin/node\n", "node"},
        {"cannot start", false, 0, "", "node"},
    };
    for (const auto& c : cases) {
        test::FakeOutside fake;
        if (c.starts)
            fake.answer("where node", c.exit_code, c.out);
        else
            fake.fail_to_start("where node");
        EXPECT_EQ(node_for_wizard(fake), c.expected) << c.name;
    }
}

// Unlike the wizard lookup, this one ignores the exit code but insists that the path exists. The
// blocks share one folder and depend on their order: "first" must stay absent until the third
// block creates it, or the second block would get it instead of "second".
TEST(NodeForGateway, FirstWhereLineIfItExistsThenFixedLocationsInOrder) {
    test::TempDir dir;
    // The space in the file name shows that the output is cut at line ends and not at blanks.
    const std::string where_node = path_to_utf8(dir.path() / "where node");
    const std::string first = path_to_utf8(dir.path() / "first");
    const std::string second = path_to_utf8(dir.path() / "second");
    const std::string missing = path_to_utf8(dir.path() / "missing");
    test::write_all(path_from_utf8(where_node), "");
    test::write_all(path_from_utf8(second), "");

    auto make = [&](std::string_view fixed_first, std::string_view fixed_second) {
        auto fake = std::make_unique<test::FakeOutside>();
        fake->fake_layout.node_fallbacks = {fixed_first, fixed_second};
        return fake;
    };
    const std::string where_call = "where " + std::string(native_layout().node_exe_name);

    {  // exit code is not looked at
        auto fake = make(first, second);
        fake->answer(where_call, 1, where_node + "\r\n" + missing + "\n");
        EXPECT_EQ(node_for_gateway(*fake), where_node);
    }
    {  // only the first line counts, even if a later one exists
        auto fake = make(first, second);
        fake->answer(where_call, 0, missing + "\n" + where_node + "\n");
        EXPECT_EQ(node_for_gateway(*fake), second);
    }
    {  // the first fixed location wins when it exists
        test::write_all(path_from_utf8(first), "");
        auto fake = make(first, second);
        fake->fail_to_start(where_call);
        EXPECT_EQ(node_for_gateway(*fake), first);
    }
    {  // nothing anywhere (the layout holds views: both strings must outlive it)
        const std::string missing2 = missing + "2";
        auto fake = make(missing, missing2);
        fake->answer(where_call, 0, "");
        EXPECT_EQ(node_for_gateway(*fake), std::nullopt);
    }
}

}  // namespace
}  // namespace quill
