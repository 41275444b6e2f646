// Fuzz target: secret redaction. Three properties, checked on every input:
//  - idempotence: redacting a redacted text changes nothing (lines pass
//    through two reporting operations, and a log line may quote an excerpt);
//  - no secret survives: a secret written in any of the forms the logs meet,
//    on a line between arbitrary lines or sharing its line with arbitrary
//    text before and after it, never appears whole in the redacted text;
//  - no registered secret survives: a value the run knows, whatever text
//    surrounds it and wherever a line break splits it, shows no more than
//    its excerpt, in one text and line by line through a LineRedactor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "report/progress.hpp"
#include "report/secrets.hpp"

namespace {

// Each form holds the secret at "@".
constexpr std::string_view kForms[] = {
    "token=@",
    "http://127.0.0.1:18789/?token=@&x=1",
    "GATEWAY_TOKEN=@",
    "{\"gateway\":{\"auth\":{\"token\":\"@\"}}}",
    "{\\\"token\\\":\\\"@\\\"}",
    "\"token\":\n    \"@\"",
    "token: '@'",
    "authToken: @",
    "next=%2F%3Ftoken%3D@%26x%3D1",
    "Authorization: Bearer @",
    "\"token\":\"token\":\"@\"",
    "'token=@'",
    "token=\"@\"",
    "GATEWAY_TOKEN=\"@\"",
    "export GATEWAY_TOKEN='@'",
    "token: (token: '@')",
    "\x1b[33mBearer @\x1b[0m",
    "\\\"TOKEN\":\"@\"",
    "{\"authToken\": \"a\\\"@\"}",
    "http://user:@@127.0.0.1:3128/",
};

// Bytes outside printable ASCII as \xNN, so a report shows what was fed.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c < 0x20 || c > 0x7e) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// `s` as plain words on the secret's own line: letters, digits and
// punctuation that opens no quoted string, escape or separator of its own
// (an unclosed quote or a dangling "key:" before the secret would make the
// secret part of another value, which no reading can tell apart); the rest
// becomes spaces.
std::string one_line(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word && std::string_view(" .,;!?()-_/#").find(c) == std::string_view::npos) c = ' ';
    }
    return out;
}

[[noreturn]] void fail(const char* what, std::string_view in, std::string_view out) {
    std::fprintf(stderr, "%s\ninput : %s\noutput: %s\n", what, shown(in).c_str(), shown(out).c_str());
    std::abort();
}

// Lines of `text` through one LineRedactor, joined again.
std::string by_lines(std::string_view text) {
    quill::LineRedactor r;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out += r.line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

// True when more of `secret` than an excerpt shows (nine characters of it
// in a row, anywhere in it) stands in `out` once line breaks are taken out.
bool shows_registered(std::string_view secret, std::string_view out) {
    std::string joined;
    for (char c : out)
        if (c != '\n' && c != '\r') joined += c;
    for (std::size_t i = 0; i + 9 <= secret.size(); ++i)
        if (joined.find(secret.substr(i, 9)) != std::string::npos) return true;
    return false;
}

// The value property: the first bytes make a secret and the place of a line
// break in it; the rest is the text before and after it.
void check_registered(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::size_t secret_size = 16 + data[0] % 40;
    if (size < 3 + secret_size) return;
    std::string secret;
    for (std::size_t i = 0; i < secret_size; ++i) secret += alphabet[data[3 + i] % (sizeof alphabet - 1)];
    const std::size_t split = data[1] % (secret_size + 1);  // secret_size: no break
    const char* const breaks[] = {"\n", "\r\n", "\r", ""};
    const std::string_view line_break = breaks[data[2] % 4];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3 + secret_size, size - 3 - secret_size);
    const std::string_view before = rest.substr(0, rest.size() / 2), after = rest.substr(rest.size() / 2);
    // The surroundings may hold pieces of the secret themselves.
    if (shows_registered(secret, before) || shows_registered(secret, after)) return;
    // Set off by a space, so that what surrounds it cannot add a character
    // of the secret's own next to its excerpt (no leak, but no telling).
    std::string text(before);
    text += ' ';
    text += secret.substr(0, split);
    if (split < secret_size) text += line_break;
    text += secret.substr(split);
    text += ' ';
    text += after;
    quill::detail::forget_secrets();
    quill::register_secret(secret);
    const std::string once = quill::redact_secrets(text);
    if (shows_registered(secret, once)) fail("registered secret survived", text, once);
    if (quill::redact_secrets(once) != once) fail("not idempotent with a registered secret", text, once);
    const std::string lines = by_lines(text);
    if (shows_registered(secret, lines)) fail("registered secret survived line by line", text, lines);
    quill::detail::forget_secrets();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_registered(data, size);

    const std::string once = quill::redact_secrets(input);
    if (quill::redact_secrets(once) != once) fail("not idempotent", input, once);

    // The first bytes choose a form, where it stands and a secret; the rest
    // is the text around it.
    if (size < 3) return 0;
    const std::string_view form = kForms[(data[0] & 0x7f) % std::size(kForms)];
    const bool same_line = (data[0] & 0x80) != 0;
    const std::size_t secret_size = 9 + data[1] % 32;
    if (size < 2 + secret_size) return 0;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string secret;
    for (std::size_t i = 0; i < secret_size; ++i) secret += alphabet[data[2 + i] % (sizeof alphabet - 1)];
    // A secret that ends in "token" reads as a key itself.
    if (quill::ends_with(quill::to_lower_ascii(secret), "token")) return 0;
    const std::string_view rest = input.substr(2 + secret_size);
    const std::string_view before = rest.substr(0, rest.size() / 2), after = rest.substr(rest.size() / 2);
    // The surrounding text may hold the secret itself, which is no leak.
    if (before.find(secret) != std::string_view::npos || after.find(secret) != std::string_view::npos) return 0;

    // The secret's line stands between arbitrary lines of text, or the
    // secret shares its line with arbitrary text, set off by a space as a
    // word of its own.
    std::string text = same_line ? one_line(before) : std::string(before);
    text += same_line ? ' ' : '\n';
    const std::size_t at = form.find('@');
    text += form.substr(0, at);
    text += secret;
    text += form.substr(at + 1);
    text += same_line ? ' ' : '\n';
    text += same_line ? one_line(after) : std::string(after);
    const std::string redacted = quill::redact_secrets(text);
    // Sought with the text before it: the excerpt keeps the secret's first
    // characters, which may join a character before them (the "D" of "%3D")
    // into the secret's letters without anything having leaked.
    if (redacted.find(std::string(form.substr(0, at)) + secret) != std::string::npos ||
        (secret.size() > 16 && redacted.find(secret) != std::string::npos))
        fail("secret survived", text, redacted);
    if (quill::redact_secrets(redacted) != redacted) fail("not idempotent", text, redacted);
    return 0;
}
