#include "report/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"
#include "platform/paths.hpp"
#include "report/progress.hpp"
#include "report/run_log.hpp"
#include "report/run_log_detail.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace test::files;

// A gateway token as the package writes it, and a proxy password.
const std::string kToken = "9f3c2a7be41d08c6f5a2e9b7d3c1f0a8e6b4d2c0a9f7e5d3";
const std::string kPassword = "Pr0xy-pa55";

class Registered : public ::testing::Test {
protected:
    void SetUp() override {
        detail::forget_secrets();
        register_secret(kToken);
        register_address_password("http://alice:" + kPassword + "@127.0.0.1:3128/");
    }
    void TearDown() override { detail::forget_secrets(); }

    // No part of either secret longer than its excerpt shows survives, line
    // breaks taken out (a value split across lines is still whole to a reader).
    static void expect_hidden(const std::string& in, const std::string& out) {
        std::string joined;
        for (char c : out)
            if (c != '\n' && c != '\r') joined += c;
        EXPECT_EQ(joined.find(kToken.substr(8, 12)), std::string::npos) << in << "\n→ " << out;
        EXPECT_EQ(joined.find(kToken.substr(kToken.size() - 12)), std::string::npos) << in << "\n→ " << out;
        EXPECT_EQ(joined.find(kPassword), std::string::npos) << in << "\n→ " << out;
    }
};

// Every spelling a program may print a known value in, and the surroundings
// the earlier fault runs met, hide it by its value.
TEST_F(Registered, KnownValuesAreHiddenWhateverSurroundsThem) {
    const std::string t = kToken;
    const std::vector<std::string> cases = {
        "token = " + t,
        "--token " + t + " --port 18789",
        "token\t" + t,
        "<token>" + t + "</token>",
        "Token " + t,
        "访问令牌: " + t,
        "auth: " + t,
        "secret=" + t,
        "token\x1b[0m: \x1b[33m" + t + "\x1b[0m",
        "token:\n" + t,
        t,
        "prefix" + t + "suffix",
        "{\"gateway\":{\"auth\":{\"token\":\"" + t + "\"}}}",
        // Split by a terminal's wrap or a program's own line break.
        t.substr(0, 20) + "\n" + t.substr(20),
        "x " + t.substr(0, 30) + "\r\n" + t.substr(30) + " y",
        "password: " + kPassword,
        "HTTPS_PROXY=http://alice:" + kPassword + "@127.0.0.1:3128",
        "npm error proxy alice " + kPassword + " refused",
    };
    for (const std::string& in : cases) {
        const std::string out = redact_secrets(in);
        expect_hidden(in, out);
        EXPECT_EQ(redact_secrets(out), out) << "not idempotent: " << out;
    }
    EXPECT_EQ(redact_secrets(t), token_excerpt(t));
    EXPECT_EQ(redact_secrets("pw " + kPassword + " end"), "pw *** end");
}

// A stream handed over line by line (npm's output, the wizard's screen): a
// value its line break splits is hidden on both lines.
TEST_F(Registered, ValueSplitAcrossStreamedLines) {
    for (std::size_t cut : {std::size_t{4}, std::size_t{8}, std::size_t{24}, kToken.size() - 4}) {
        LineRedactor r;
        const std::string first = r.line("printing " + kToken.substr(0, cut));
        const std::string second = r.line(kToken.substr(cut) + " done");
        expect_hidden(kToken, first + second);
    }
}

// A tail is cut after masking: neither a known value nor one found by its
// key shows beyond its excerpt, wherever the cut falls.
TEST_F(Registered, TailsAreCutAfterMasking) {
    const std::string unknown = "zq81ms0pwk33ld7x";
    const std::string text = std::string(40, 'a') + " access_token=" + unknown + " " + kToken + " end";
    for (std::size_t n = 4; n < text.size(); n += 3) {
        const std::string tail = redacted_tail(text, n);
        EXPECT_EQ(tail.find(unknown.substr(8)), std::string::npos) << n << ": " << tail;
        expect_hidden(text, tail);
    }
}

// Every channel: the run log (its lines and npm's), the page log (lines the
// page sends), the events.
TEST_F(Registered, EveryChannelMasks) {
    TempDir dir;
    const std::string path = open_run_log_in(dir.path(), {});
    test::RecordingSink sink;
    emit_log(sink, "[pty←] 配置 | 网关令牌 " + kToken);
    emit_progress(sink, error_update("npm 安装失败：proxy http://alice:" + kPassword + "@h"));
    append_log_line("[npm-stdout] " + kToken);
    ASSERT_TRUE(append_page_log_in(dir.path(), std::nullopt, "页面: " + kToken + " " + kPassword).ok());
    expect_hidden("run log", read_all(path_from_utf8(path)));
    expect_hidden("page log", read_all(dir.path() / "quillomar_install.log"));
    for (const auto& e : sink.events()) expect_hidden("event", to_json(e));
    detail::reset_run_log();
}

// A stream's pieces as the run log takes them: each piece's lines redacted
// one by one by the stream's redactor, labelled, and the entry redacted once
// more as a whole. The quick path for text that holds nothing to redact must
// write exactly what that long way writes.
void expect_entries_as_line_by_line(const char* what) {
    const std::vector<std::vector<std::string>> streams = {
        {"npm http fetch GET 200 http://127.0.0.1:4873/kestrune-cn/-/kestrune-cn-1.0.0.tgz 12ms\nnpm WARN x\n",
         "no final break", "\n", "", "\n\nafter two blank lines\n", "x\n"},
        {"  ├── 依赖包 kestrune-cn@1.0.0 已安装 ✓\n", "a\n", "ab\n"},
        {"proxy http://alice:" + kPassword + "@127.0.0.1:3128/ used\n", "plain again\n"},
        {"{\n  \"token\":", "\n", "  \"abcdef0123456789\"\n}\n", "plain after the key\n"},
        {"Authorization: Bearer abcdef0123456789\n", "访问令牌: abcdef0123456789\n", "密码=abcdef0123456789\n"},
        {"printing " + kToken.substr(0, 20) + "\n", kToken.substr(20) + " done\n"},
        {"label-like [npm-stdout] line\n", "AUTHOR tok API\n"},
    };
    for (const auto& pieces : streams) {
        TempDir dir;
        const std::string path = open_run_log_in(dir.path(), {});
        const std::string before = read_all(path_from_utf8(path));
        LineRedactor quick, slow;
        std::string want;
        for (const auto& piece : pieces) {
            append_log_lines(quick, "[npm-stdout] ", piece);
            std::string entry;
            std::size_t start = 0;
            while (start < piece.size()) {
                auto end = piece.find('\n', start);
                if (end == std::string::npos) end = piece.size();
                if (!entry.empty()) entry += '\n';
                entry += "[npm-stdout] " + slow.line(std::string_view(piece).substr(start, end - start));
                start = end + 1;
            }
            want += redact_secrets(entry) + "\n";
        }
        EXPECT_EQ(read_all(path_from_utf8(path)), before + want) << what << ": " << pieces[0];
        detail::reset_run_log();
    }
}

TEST(AppendLogLines, EntriesAreTheLinesRedactedOneByOne) { expect_entries_as_line_by_line("nothing registered"); }

TEST_F(Registered, AppendLogLinesEntriesAreTheLinesRedactedOneByOne) { expect_entries_as_line_by_line("registered"); }

TEST(RegisterSecret, AddressesAndShortValues) {
    detail::forget_secrets();
    register_query_tokens("http://127.0.0.1:18789/?x=1&token=ab%2Bcdefghij#frag");
    register_address_password("http://bob@127.0.0.1:3128/");  // no password
    register_secret("abc");                                   // too short to mask everywhere
    EXPECT_EQ(redact_secrets("ab%2Bcdefghij ab+cdefghij bob abc"), "ab%2Bcde... ab+cdefg... bob abc");
    register_secret("令牌令牌");
    EXPECT_EQ(redact_secrets("值 令牌令牌"), "值 ***") << "an excerpt that would be the whole value";
    detail::forget_secrets();
}

// Secrets the program does not know, recognised by their key in the
// spellings programs print them in. Prose that merely names a key stays.
TEST(RedactNamedKeys, Table) {
    detail::forget_secrets();
    struct Case {
        std::string in, want;
    } cases[] = {
        {"token = abcdef0123456789", "token = abcdef01..."},
        {"--token abcdef0123456789 --x", "--token abcdef01... --x"},
        {"--gateway-token=abcd --x", "--gateway-token=abcd... --x"},
        {"token\tabcd", "token\tabcd..."},
        {"<token>abcdef0123456789</token>", "<token>abcdef01...</token>"},
        {"Token abcdef0123456789", "Token abcdef01..."},
        {"访问令牌: abcdef0123456789", "访问令牌: abcdef01..."},
        {"访问令牌：abcdef0123456789", "访问令牌：abcdef01..."},
        {"auth: s3cr3tvalue", "auth: s3cr3tva..."},
        {"password: hunter2", "password: hunter2..."},
        {"{\"password\":\"hunter2\"}", "{\"password\":\"hunter2...\"}"},
        {"CLIENT_SECRET=abcdef0123456789", "CLIENT_SECRET=abcdef01..."},
        {"token\x1b[0m: \x1b[33mabcdef0123456789\x1b[0m", "token\x1b[0m: \x1b[33mabcdef01...\x1b[0m"},
        {"token:\n  abcdef0123456789\n", "token:\n  abcdef01...\n"},
        // Prose, structure and placeholders are no secrets.
        {"Token expired, sign in again", "Token expired, sign in again"},
        {"--token-file ./t", "--token-file ./t"},
        {"auth: {", "auth: {"},
        {"password: null", "password: null"},
        {"password: ******", "password: ******"},
        {"token:\nnext: 1", "token:\nnext: 1"},
        {"author: 张三", "author: 张三"},
        {"</token>", "</token>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_secrets(c.in), c.want) << c.in;
        EXPECT_EQ(redact_secrets(c.want), c.want) << "not idempotent: " << c.want;
    }
}

}  // namespace
}  // namespace quill
