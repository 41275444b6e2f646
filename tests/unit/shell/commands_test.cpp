#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

// Null arguments count as an empty object and fail on the missing key, while an array is refused
// for its type. The counter must still be 0 after the five bad calls and 1 after the good one.
TEST(CommandTable, RejectsBadInvocationsBeforeTheBodyRuns) {
    CommandTable table(2);
    std::atomic<int> ran{0};
    table.add("echo", {{"message", ArgType::String}}, [&](const nlohmann::json& a) {
        ++ran;
        return CommandReply(a.at("message"));
    });
    struct Case {
        std::string name;
        nlohmann::json args;
        std::string error_part;
    } cases[] = {
        {"nope", nlohmann::json::object(), "unknown command: nope"},
        {"echo", nlohmann::json::object(), "missing required key message"},
        {"echo", nullptr, "missing required key message"},
        {"echo", {{"message", 5}}, "key message must be a string"},
        {"echo", nlohmann::json::array(), "expected an object"},
    };
    for (const auto& c : cases) {
        const auto r = table.invoke_and_wait(c.name, c.args);
        EXPECT_FALSE(r.ok()) << c.args.dump();
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    EXPECT_EQ(ran, 0);
    const auto r = table.invoke_and_wait("echo", {{"message", "你好"}});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "你好");
    EXPECT_EQ(ran, 1);
}

// The exception must not escape the worker: its text has to turn up in the reply's error.
TEST(CommandTable, BodyThatThrowsBecomesAnErrorReply) {
    CommandTable table(1);
    table.add("boom", {}, [](const nlohmann::json&) -> CommandReply { throw std::runtime_error("kaputt"); });
    const auto r = table.invoke_and_wait("boom", nlohmann::json::object());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("kaputt"), std::string::npos);
}

TEST(PageCommands, OpenManualUsesTheOpenerWithTheSettingsAddress) {
    CommandTable table(2);
    test::RecordingSink sink;
    std::string opened;
    // Read by the opener on every call, so flipping it between two invocations makes the same
    // registered command fail.
    bool fail = false;
    Settings settings = default_settings();
    settings.manual_url = "https://example.test/manual";
    register_page_commands(
        table, sink,
        [&](std::string_view url) -> Result<void> {
            opened = std::string(url);
            if (fail) return make_error("打不开");
            return {};
        },
        settings);
    auto ok = table.invoke_and_wait("open_manual", nlohmann::json::object());
    EXPECT_TRUE(ok.ok());
    EXPECT_TRUE(ok.value().is_null());
    EXPECT_EQ(opened, "https://example.test/manual");
    fail = true;
    auto bad = table.invoke_and_wait("open_manual", nlohmann::json::object());
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "打不开");
    // Only the end of the message is compared, so text in front of it is free to change.
    EXPECT_TRUE(ends_with(table.invoke_and_wait("write_log", nlohmann::json::object()).error(),
                          "missing required key message"));
}

TEST(PageCommands, ManyConcurrentWriteLogsAllLand) {
    // write_log writes next to the running program: the test binary's folder.
    auto folder = program_folder();
    // Without a folder there is no path to build, so the test stops here instead of dereferencing
    // an empty value.
    ASSERT_TRUE(folder);
    const auto log = *folder / "quillomar_install.log";
    std::error_code ec;
    // Lines left by an earlier run would add to the 200 counted below. The error_code form doesn't
    // throw, and a file that isn't there is no error.
    std::filesystem::remove(log, ec);
    {
        CommandTable table(4);
        test::RecordingSink sink;
        register_page_commands(table, sink, [](std::string_view) -> Result<void> { return {}; }, default_settings());
        std::atomic<int> ok{0};
        for (int i = 0; i < 200; ++i)
            table.invoke("write_log", {{"message", "line " + std::to_string(i)}},
                         [&](CommandReply r) { ok += r.ok() ? 1 : 0; });
        // The table's destructor drains the queue.
        (void)ok;
    }
    // Two writes run together on one line would leave 199 lines, and a line broken in the middle
    // would leave a piece without "] line ".
    const auto lines = split_lines(test::read_all(log));
    EXPECT_EQ(lines.size(), 200u);
    for (const auto& l : lines) EXPECT_NE(l.find("] line "), std::string::npos) << l;
    std::filesystem::remove(log, ec);
}

}  // namespace
}  // namespace quill
