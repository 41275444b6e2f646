// Secret redaction for everything the reporting operations write or send.
//
// Tokens reach the logs in many spellings: a URL query, an environment line,
// JSON (also JSON inside a JSON string, as our own quoting writes it), a
// YAML or JavaScript object, an HTTP header, a URL-encoded form. Each form is
// recognised by its key and separator; its value is replaced by its excerpt
// (first eight characters and "..."). A value that already is an excerpt is
// left alone, which makes the redaction idempotent: lines pass through two
// reporting operations, and a log line may quote an excerpt.
#include <optional>

#include "common/text.hpp"
#include "report/progress.hpp"

namespace quill {

namespace {

struct Span {
    std::size_t begin = 0, end = 0;
};

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Where a value written without quotes ends.
bool ends_plain_value(char c) { return is_space(c) || c == '&' || c == '"' || c == '\'' || c == '\\'; }

// Where a value after "key:" or "Bearer" ends without quotes: as in an
// object or a header, not as in a query ('&' belongs to the value).
bool ends_bare_value(char c) {
    return is_space(c) || c == '"' || c == '\'' || c == '\\' || c == ',' || c == ';' || c == '}' || c == ']';
}

bool at(std::string_view t, std::size_t i, std::string_view s) { return t.substr(i, s.size()) == s; }

bool at_ci(std::string_view t, std::size_t i, std::string_view lower) {
    if (i + lower.size() > t.size()) return false;
    for (std::size_t k = 0; k < lower.size(); ++k) {
        char c = t[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k]) return false;
    }
    return true;
}

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// The quote a key or value starts with at t[i]: "\\\"" (JSON inside a JSON
// string), "\"" or "'"; empty when there is none.
std::string_view quote_at(std::string_view t, std::size_t i) {
    if (at(t, i, "\\\"")) return "\\\"";
    if (at(t, i, "\"")) return "\"";
    if (at(t, i, "'")) return "'";
    return {};
}

// A quoted value starting right after its opening quote at `i`: up to the
// matching closing quote, or, when it has none, to the end of the line (a
// value cut off by the end of a chunk is still a secret; a quoted string
// never spans a raw line break, so a stray quote does not reach into the
// next line).
Span quoted_value(std::string_view t, std::size_t i, std::string_view quote) {
    std::size_t j = i;
    while (j < t.size() && t[j] != '\n' && t[j] != '\r') {
        if (quote == "\"" && t[j] == '\\' && j + 1 < t.size()) {
            j += 2;  // an escaped character inside a JSON string
            continue;
        }
        if (at(t, j, quote)) break;
        // Inside an escaped JSON string, a bare quote cannot occur in the
        // value; it ends the outer string and so this value.
        if (quote == "\\\"" && t[j] == '"') break;
        ++j;
    }
    return {i, j};
}

Span plain_value(std::string_view t, std::size_t i, bool url_encoded) {
    std::size_t j = i;
    while (j < t.size() && !ends_plain_value(t[j]) && !(url_encoded && at_ci(t, j, "%26"))) ++j;
    return {i, j};
}

// A word that reads as a secret's key: key characters only (so nothing
// inside it can be redacted, whichever pass looks at it), ending in "token".
bool is_key_name(std::string_view word) {
    for (char c : word)
        if (!is_key_char(c)) return false;
    return ends_with(to_lower_ascii(word), "token");
}

Span bare_value(std::string_view t, std::size_t i) {
    std::size_t j = i;
    while (j < t.size() && !ends_bare_value(t[j])) ++j;
    return {i, j};
}

// "token: authToken: …", "Bearer token: …": a bare value that is the next
// key, colon and all.
bool bare_value_is_key(std::string_view t, Span v) {
    std::string_view word = t.substr(v.begin, v.end - v.begin);
    const bool colon_inside = ends_with(word, ":");
    if (colon_inside) word.remove_suffix(1);
    if (!is_key_name(word)) return false;
    const std::size_t after = skip_space(t, v.end);
    return colon_inside || (after < t.size() && t[after] == ':');
}

// The value after a "key…token" at [key_begin, key_end), or nullopt when no
// separator follows the key. `inner_key` is set when the value is itself a
// key that ends in "token" followed by a separator, as in
// "token":"token":"…": such a value is left for the scan to find as a key.
std::optional<Span> value_after_key(std::string_view t, std::size_t floor, std::size_t key_begin,
                                    std::size_t key_end, bool& inner_key) {
    inner_key = false;
    // The key's own quotes: the same quote must close it. Nothing before
    // `floor` (the end of the last value) belongs to the key.
    const std::string_view open = key_begin >= floor + 2 && at(t, key_begin - 2, "\\\"") ? std::string_view("\\\"")
                                  : key_begin >= floor + 1 ? quote_at(t, key_begin - 1)
                                                           : std::string_view();
    std::size_t i = key_end;
    if (!open.empty() && at(t, i, open)) {
        i += open.size();
    } else if (i < t.size() && t[i] == '=') {
        // Also inside quotes: '…?token=…' is a query in a quoted string.
        return plain_value(t, i + 1, false);
    } else if (at_ci(t, i, "%3d")) {
        return plain_value(t, i + 3, true);
    }
    i = skip_space(t, i);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    const std::size_t colon = i;
    i = skip_space(t, i + 1);
    const std::string_view quote = quote_at(t, i);
    if (quote.empty()) {
        // A bare value stands on the key's line; on the next line begins
        // something else (which may be a secret of its own form).
        if (t.substr(colon, i - colon).find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
        const Span v = bare_value(t, i);
        inner_key = bare_value_is_key(t, v);
        return v;
    }
    const Span v = quoted_value(t, i + quote.size(), quote);
    if (v.end < t.size() && is_key_name(t.substr(v.begin, v.end - v.begin))) {
        const std::size_t after = skip_space(t, v.end + quote.size());
        if (after < t.size() && (t[after] == ':' || t[after] == '=')) inner_key = true;
    }
    return v;
}

// "Bearer …" (any case) as a whole word: the value up to white space, a
// quote, a comma or a semicolon.
std::optional<Span> value_after_bearer(std::string_view t, std::size_t pos, bool& inner_key) {
    inner_key = false;
    if (pos > 0 && is_key_char(t[pos - 1])) return std::nullopt;
    std::size_t i = pos + 6;
    if (i >= t.size() || (t[i] != ' ' && t[i] != '\t')) return std::nullopt;
    const Span v = bare_value(t, skip_space(t, i));
    inner_key = bare_value_is_key(t, v);
    return v;
}

bool is_excerpt(std::string_view value) {
    return ends_with(value, "...") && token_excerpt(value.substr(0, value.size() - 3)) == value;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
    const std::string lower = to_lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text[0, copied) is already in `out`
    std::size_t pos = 0;
    // The end of the last value: the scan never looks into a value it has
    // passed, redacted or not, so a second pass meets the same keys.
    std::size_t floor = 0;
    while (pos < text.size()) {
        const std::size_t t = lower.find("token", pos);
        const std::size_t b = lower.find("bearer", pos);
        if (t == std::string::npos && b == std::string::npos) break;
        std::optional<Span> value;
        bool inner_key = false;
        std::size_t next = 0;  // where the scan goes on when nothing is replaced
        if (t <= b) {
            std::size_t k = t;
            while (k > floor && is_key_char(text[k - 1])) --k;
            value = value_after_key(text, floor, k, t + 5, inner_key);
            next = t + 5;
        } else {
            value = value_after_bearer(text, b, inner_key);
            next = b + 6;
        }
        if (!value || value->end <= value->begin || inner_key) {
            pos = inner_key ? value->begin : next;
            continue;
        }
        const std::string_view v = std::string_view(text).substr(value->begin, value->end - value->begin);
        if (!is_excerpt(v)) {
            out.append(text.substr(copied, value->begin - copied));
            out.append(token_excerpt(v));
            copied = value->end;
        }
        pos = floor = value->end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quill
