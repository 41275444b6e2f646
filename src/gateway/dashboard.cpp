#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "platform/paths.hpp"
#include "report/secrets.hpp"

namespace quill {

namespace gateway_detail {

namespace {

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    while (i < line.size()) {
        if (const std::size_t n = unicode_space_at(line, i)) {
            if (i > start) words.push_back(line.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < line.size()) words.push_back(line.substr(start));
    return words;
}

// Collects the string at gateway → auth → token while the parser reads.
class TokenFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> token;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& s) override {
        // A later duplicate key wins, as in a parsed document.
        if (at_token()) token = s.empty() ? std::nullopt : std::optional<std::string>(s);
        return true;
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        value();
        open_.push_back({true, {}});
        return true;
    }
    bool key(string_t& k) override {
        open_.back().key = k;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        open_.push_back({false, {}});
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Open {
        bool object;
        std::string key;
    };
    bool at_token() const {
        static constexpr std::string_view path[] = {"gateway", "auth", "token"};
        if (open_.size() != 3) return false;
        for (std::size_t i = 0; i < 3; ++i)
            if (!open_[i].object || open_[i].key != path[i]) return false;
        return true;
    }
    // Any value other than a string at the token's place is no token.
    bool value() {
        if (at_token()) token.reset();
        return true;
    }
    std::vector<Open> open_;
};

}  // namespace

std::string encode_query_value(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

std::string base_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

std::string address_from_dashboard_output(std::string_view output, std::string_view base) {
    for (const std::string& line : split_lines(output)) {
        if (line.find("token=") == std::string::npos) continue;
        // Only the first line that mentions a token is examined.
        for (std::string_view word : split_words(line))
            if (starts_with(word, "http")) return std::string(word);
        return std::string(base);
    }
    return std::string(base);
}

bool is_gateway_address(std::string_view url, std::uint16_t port) {
    // Characters that never stand unencoded in an address (RFC 3986): a
    // browser or opener might cut or reinterpret the address at them, and the
    // log's token redaction stops at quotes and white space.
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) return false;
    }
    std::string_view rest;
    if (starts_with(url, "http://"))
        rest = url.substr(7);
    else if (starts_with(url, "https://"))
        rest = url.substr(8);
    else
        return false;
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A user part ("127.0.0.1:1@elsewhere") or a backslash, which browsers
    // read as a slash, would send the browser to another host.
    if (authority.find_first_of("@\\") != std::string_view::npos) return false;
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string host = to_lower_ascii(authority.substr(0, colon));
    const std::string_view digits = authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") return false;
    if (digits.empty()) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return false;
    }
    return value == port;
}

std::optional<std::string> token_from_config(std::string_view json_text, bool whole) {
    TokenFinder finder;
    const bool parsed = nlohmann::json::sax_parse(json_text, &finder);
    // A whole file that is no valid JSON yields nothing; a file cut at the
    // read bound fails to parse at the cut by nature.
    if (!parsed && whole) return std::nullopt;
    return finder.token;
}

}  // namespace gateway_detail

namespace {

using namespace gateway_detail;

// The address to open, logging how it was found.
std::string find_address(const GatewayServices& s, EventSink& app, std::string_view command_path) {
    const std::string base = base_address(s.port);
    std::optional<std::string> token;
    if (auto home = package_home(s))
        if (auto head = read_file_head(config_file_in(*home), config_read_limit)) {
            if (!head->whole)
                emit_log(app, fmt::format("[dashboard] 配置文件超过 {} MiB，只读取前 {} MiB", config_read_limit >> 20,
                                          config_read_limit >> 20));
            token = token_from_config(head->bytes, head->whole);
        }
    if (token) {
        register_secret(*token);
        emit_log(app, fmt::format("[dashboard] 从配置文件读取到 token: {}...", utf8_prefix_chars(*token, 8)));
        // Encoded: the token is a query value, and a raw "&", "#" or "+"
        // would end it or change it before the gateway compares it. The
        // encoded spelling is the same secret, and the address is logged.
        const std::string encoded = encode_query_value(*token);
        register_secret(encoded);
        return fmt::format("{}/?token={}", base, encoded);
    }
    emit_log(app, "[dashboard] 未从配置文件读取到 token，尝试 dashboard --no-open");
    // A command that never ends costs only the wait: it and its worker are
    // left running by design, and whatever it prints later is dropped.
    const TimedRun run = s.outside.get().dashboard_no_open(command_path, s.times.dashboard_wait);
    std::string text = base;
    if (run.finished && run.result && run.result->ok())
        text = address_from_dashboard_output(run.result->value().out + run.result->value().err, base);
    register_query_tokens(text);
    if (text.find("token=") != std::string::npos) {
        emit_log(app, "[dashboard] dashboard --no-open 返回了带 token 的 URL");
        return text;
    }
    emit_log(app, fmt::format("[dashboard] dashboard --no-open 未返回 token URL（{}），使用默认", text));
    return base;
}

}  // namespace

bool open_dashboard(const GatewayServices& s, EventSink& app, std::string_view command_path,
                    bool open_browser) noexcept {
    try {
        if (!open_browser) {
            emit_log(app, "[dashboard] 跳过浏览器打开（CLI 已自动打开）");
            return true;
        }
        // Asked again right before the token is read: the port may have
        // changed hands during the waits.
        if (gateway_port_holder(s, app, command_path) == PortHolder::Foreign) return false;
        std::string url = find_address(s, app, command_path);
        // The package's output decides the address only when it names the
        // local gateway over http(s): anything else (another host, another
        // scheme, a user part) could send the token, or the user, elsewhere.
        if (!is_gateway_address(url, s.port)) {
            // Shown without its query, so no part of a token reaches the log.
            emit_log(app, fmt::format("[dashboard] 地址不是本机网关地址，不打开（{}），使用默认",
                                      url.substr(0, url.find_first_of("?#"))));
            url = base_address(s.port);
        }
        // emit_log shows the value after "token=" (up to '&', which is where
        // the address's token ends) only as its excerpt; an accepted address
        // holds no quote or white space that could end it earlier.
        emit_log(app, fmt::format("[dashboard] 最终 URL: {}", url));
        // A browser that could not be opened does not stop the run, but the
        // log must not claim it was opened.
        if (auto opened = s.open_url(url); opened)
            emit_log(app, "[dashboard] 浏览器已打开");
        else
            emit_log(app, fmt::format("[dashboard] 浏览器打开失败: {}（忽略）", opened.error()));
    } catch (...) {
        // Nothing leaves the dashboard opening; the install run goes on.
    }
    return true;
}

}  // namespace quill
