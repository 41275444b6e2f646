/*
 * Turns the text of a request head into an HttpRequest, looks up single values, and builds
 * response text. parse_request_head splits and checks the head but leaves the query undecoded and
 * the body empty for the caller to fill. query_value decodes later, and just the value asked for,
 * while cookie_value returns its value as it stands. No state is kept between calls.
 */
#include "shell/http_message.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quill {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so i + 2 is already out of
            // range and the value is refused. "%2F" gives 2 * 16 + 15 = 47, a slash.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    const std::string* found = nullptr;
    for (const auto& [k, v] : headers) {
        if (k != name) continue;
        // A repeated header has no single answer, so it reads as absent; header_count tells the
        // two cases apart.
        if (found) return std::nullopt;
        found = &v;
    }
    if (!found) return std::nullopt;
    return *found;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers)
        if (h.first == name) ++n;
    return n;
}

Result<HttpRequest> parse_request_head(std::string_view head) {
    HttpRequest req;
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    // Without a first space sp2 becomes npos too, so the test below refuses any line that does not
    // hold exactly two spaces.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return make_error("malformed request line");
    req.method = std::string(line.substr(0, sp1));
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (req.method.empty() || version.substr(0, 7) != "HTTP/1." || version.size() != 8)
        return make_error("unsupported request line");
    if (target.empty() || target[0] != '/') return make_error("request target must be a path");
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return make_error("bad character in request target");
    const auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));

    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view h = head.substr(pos, end - pos);
        // After a last line without CRLF this passes head.size(), which ends the loop.
        pos = end + 2;
        const auto colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) return make_error("malformed header line");
        const std::string_view name = h.substr(0, colon);
        for (char c : name)
            if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21) return make_error("malformed header name");
        const std::string value = trim(h.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return make_error("bad character in header value");
        req.headers.emplace_back(to_lower_ascii(name), value);
    }
    return req;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    std::size_t pos = 0;
    // Equality is allowed, so an empty query or one ending in '&' still yields a last empty pair;
    // substr at size() is valid, and the next pos ends the loop.
    while (pos <= query.size()) {
        auto end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(pos, end - pos);
        const auto eq = pair.find('=');
        // The key is compared with the undecoded name. A bare name without '=' gives an empty
        // string, and a first match that fails to decode is final: later pairs are not tried.
        if (pair.substr(0, eq) == key) return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
    std::size_t pos = 0;
    while (pos < cookie_header.size()) {
        auto end = cookie_header.find(';', pos);
        if (end == std::string_view::npos) end = cookie_header.size();
        const std::string item = trim(cookie_header.substr(pos, end - pos));
        const auto eq = item.find('=');
        // Only the first '=' splits, so "a=b=c" gives "b=c" for a. An item without '=' is skipped.
        if (eq != std::string::npos && std::string_view(item).substr(0, eq) == name) return item.substr(eq + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

bool secrets_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // OR keeps each differing bit, so the loop needs no early exit; the sizes are equal by now,
    // which keeps b[i] in range.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string http_response(std::string_view status_text, const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body) {
    std::string out = fmt::format("HTTP/1.1 {}\r\n", status_text);
    for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
    // Content-Length is added here, so callers leave it out of headers. The body goes last:
    // serve_asset answers HEAD by cutting its length off the end.
    out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    out.append(body);
    return out;
}

}  // namespace quill
