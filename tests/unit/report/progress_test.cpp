#include "report/progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quill {
namespace {

TEST(InstallProgressJson, FiveKeysInOrderWithNulls) {
    EXPECT_EQ(to_json(progress_update("checking", 2, "")),
              R"({"status":"checking","progress":2,"detail":"","error":null,"log":null})");
    InstallProgress log;
    log.log = "[npm] 安装 \"x\"\n";
    EXPECT_EQ(to_json(log), R"({"status":"","progress":0,"detail":"","error":null,"log":"[npm] 安装 \"x\"\n"})");
}

TEST(InstallProgressJson, InvalidUtf8DoesNotThrow) {
    auto p = progress_update("configuring", 80, std::string("bad \xFF byte"));
    auto j = nlohmann::json::parse(to_json(p));
    EXPECT_EQ(j["progress"], 80);
    EXPECT_NE(j["detail"].get<std::string>().find("bad "), std::string::npos);
}

TEST(ErrorUpdate, ShapeWithoutRunLog) {
    // No run log has been opened in this test process.
    const auto e = error_update("下载失败");
    EXPECT_EQ(e.status, "error");
    EXPECT_EQ(e.progress, 0);
    EXPECT_EQ(e.detail, "");
    ASSERT_TRUE(e.error.has_value());
    EXPECT_FALSE(e.log.has_value());
}

TEST(RedactSecrets, Table) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"http://127.0.0.1:18789/?token=abcdef0123456789", "http://127.0.0.1:18789/?token=abcdef01..."},
        {"url?token=abcdef0123456789&x=1 rest", "url?token=abcdef01...&x=1 rest"},
        {"'token=abcdef0123456789'", "'token=abcdef01...'"},
        {"GATEWAY_TOKEN=abcdef0123456789 next", "GATEWAY_TOKEN=abcdef01... next"},
        {"access_token=zzzzzzzzzzzz", "access_token=zzzzzzzz..."},
        {R"({"auth": {"token": "abcdef0123456789"}})", R"({"auth": {"token": "abcdef01..."}})"},
        {R"({"authToken":"abc\"def0123456789"})", R"({"authToken":"abc\"def..."})"},
        {R"({"refresh_Token" : "0123456789abcdef", "x": 1})", R"({"refresh_Token" : "01234567...", "x": 1})"},
        {"no secrets here: tokens are fine", "no secrets here: tokens are fine"},
        {"token= spaced", "token= spaced"},
        {"", ""},
        {"tokenizer=on", "tokenizer=on"},
        // Excerpts stay excerpts: redacting twice changes nothing.
        {"token=ab...", "token=ab..."},
        {"token=abcdef01...", "token=abcdef01..."},
        {"token=abcdefghijk...", "token=abcdefgh..."},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.want) << c.in;
}

struct RecordingSink : EventSink {
    std::vector<InstallProgress> events;
    void emit(const InstallProgress& p) noexcept override { events.push_back(p); }
};

TEST(EmitLog, EventCarriesRedactedLine) {
    RecordingSink sink;
    emit_log(sink, "[dashboard] http://127.0.0.1:18789/?token=abcdef0123456789");
    ASSERT_EQ(sink.events.size(), 1u);
    const auto& e = sink.events[0];
    EXPECT_EQ(e.status, "");
    EXPECT_EQ(e.progress, 0);
    EXPECT_EQ(e.detail, "");
    EXPECT_FALSE(e.error.has_value());
    EXPECT_EQ(e.log.value(), "[dashboard] http://127.0.0.1:18789/?token=abcdef01...");
}

}  // namespace
}  // namespace quill
