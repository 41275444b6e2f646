// Secret redaction for everything the reporting operations write or send.
//
// Tokens reach the logs in many spellings: a URL query, an environment line,
// JSON (also JSON inside a JSON string, as our own quoting writes it), a
// YAML or JavaScript object, an HTTP header, a URL-encoded form. Each form is
// recognised by its key and separator; its value is replaced by its excerpt
// (first eight characters and "..."). A value that already is an excerpt is
// left alone, which makes the redaction idempotent: lines pass through two
// reporting operations, and a log line may quote an excerpt.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/text.hpp"
#include "report/progress.hpp"
#include "report/secrets.hpp"

namespace quill {

namespace {

struct Span {
    std::size_t begin = 0, end = 0;
};

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool is_break_char(char c) { return c == '\n' || c == '\r'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A control character (a terminal's escape sequence begins with one) is no
// part of a value written without quotes.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Where a value written without quotes ends.
bool ends_plain_value(char c) {
    return is_space(c) || is_control(c) || c == '&' || c == '"' || c == '\'' || c == '\\';
}

// Where a value after "key:" or "Bearer" ends without quotes: as in an
// object or a header, not as in a query ('&' belongs to the value).
bool ends_bare_value(char c) {
    return is_space(c) || is_control(c) || c == '"' || c == '\'' || c == '\\' || c == ',' || c == ';' || c == '}' || c == ']';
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
    const std::string lower = to_lower_ascii(word);
    for (std::string_view kw : {"token", "password", "passwd", "secret", "auth", "apikey", "api_key", "api-key"})
        if (ends_with(lower, kw)) return true;
    return false;
}

Span bare_value(std::string_view t, std::size_t i) {
    std::size_t j = i;
    while (j < t.size() && !ends_bare_value(t[j])) ++j;
    return {i, j};
}

// "token: authToken: …", "Bearer token: …", "token: (token: …",
// "token: GATEWAY_TOKEN=…", "token":"x GATEWAY_TOKEN="…": a value that holds
// the next key with its separator, inside it or right after its end
// (`close`: past its closing quote, if any). The scan then goes on inside
// it, so the next key's value is found as that key's.
std::size_t holds_next_key(std::string_view t, Span v, std::size_t close, bool quoted) {
    const std::string lower = to_lower_ascii(t.substr(v.begin, v.end - v.begin));
    for (std::size_t p = lower.find("token"); p != std::string::npos; p = lower.find("token", p + 1)) {
        const std::size_t e = v.begin + p + 5;
        bool found = false;
        if (e < v.end) {
            // Its own closing quote may stand between the key and its colon.
            const std::size_t sep = skip_space(t, e + quote_at(t, e).size());
            found = at_ci(t, e, "%3d") || (sep < t.size() && (t[sep] == ':' || t[sep] == '='));
        } else {
            const std::size_t after = skip_space(t, close);
            found = after < t.size() && (t[after] == ':' || (quoted && t[after] == '='));
        }
        if (!found) continue;
        // The scan goes on at the value's first key-like word, so that no
        // key between it and this one is passed over, and nothing before it
        // (a "Bearer") is taken for a secret of its own.
        std::size_t k = v.begin + lower.find("token");
        while (k > v.begin && is_key_char(t[k - 1])) --k;
        return k;
    }
    return std::string_view::npos;
}

std::size_t bare_value_is_key(std::string_view t, Span v) { return holds_next_key(t, v, v.end, false); }

// Past the closing quote of the quoted value `v`: its own quote, or the
// plain quote that ends an escaped string (see quoted_value); the value's
// end when it ran to the end of the line or text.
std::size_t after_quoted(std::string_view t, Span v, std::string_view quote) {
    if (at(t, v.end, quote)) return v.end + quote.size();
    return v.end < t.size() && t[v.end] == '"' ? v.end + 1 : v.end;
}

// The value after a "key…token" at [key_begin, key_end), or nullopt when no
// separator follows the key. `inner_key` is set to where a key begins when
// the value holds another key that ends in "token" with its separator, as in
// "token":"token":"…": such a value is left for the scan to find that key.
std::optional<Span> value_after_key(std::string_view t, std::size_t floor, std::size_t key_begin,
                                    std::size_t key_end, std::size_t& inner_key) {
    inner_key = std::string_view::npos;
    // The key's own quotes: the same quote must close it. Nothing before
    // `floor` (the end of the last value) belongs to the key.
    const std::string_view open = key_begin >= floor + 2 && at(t, key_begin - 2, "\\\"") ? std::string_view("\\\"")
                                  : key_begin >= floor + 1 ? quote_at(t, key_begin - 1)
                                                           : std::string_view();
    std::size_t i = key_end;
    if (!open.empty() && at(t, i, open)) {
        i += open.size();
    } else if (open == "\\\"" && at(t, i, "\"")) {
        // A line cut inside JSON quoted in a string, or a stray backslash
        // before the key: \"token":"…" still closes the key with a quote.
        i += 1;
    } else if (i < t.size() && t[i] == '=') {
        // GATEWAY_TOKEN="…", token='…': the quotes are the value's own. Also
        // inside quotes: '…?token=…' is a query in a quoted string.
        if (const std::string_view quote = quote_at(t, i + 1); !quote.empty()) {
            const Span v = quoted_value(t, i + 1 + quote.size(), quote);
            inner_key = holds_next_key(t, v, after_quoted(t, v, quote), true);
            return v;
        }
        const Span v = plain_value(t, i + 1, false);
        inner_key = holds_next_key(t, v, v.end, false);
        return v;
    } else if (at_ci(t, i, "%3d")) {
        return plain_value(t, i + 3, true);
    } else if (const std::string_view q = quote_at(t, i); !q.empty()) {
        // A closing quote whose opening one was swallowed by an earlier
        // value (x TOKEN": …): a colon after it still makes this a key.
        const std::size_t after = skip_space(t, i + q.size());
        if (after < t.size() && t[after] == ':') i += q.size();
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
    // A quoted "value" that holds a key and its separator ("t \"TOKEN": …,
    // "x GATEWAY_TOKEN="…) swallowed that key: the scan goes on inside it.
    // An escaped string may end at a plain quote (see quoted_value).
    inner_key = holds_next_key(t, v, after_quoted(t, v, quote), true);
    return v;
}

// "Bearer …" (any case) as a whole word: the value up to white space, a
// quote, a comma or a semicolon.
// True when t[0, end) ends in a terminal's escape sequence (ESC [ … final
// byte, as a colour code): its last letter is no part of the next word.
bool ends_in_escape_sequence(std::string_view t, std::size_t end) {
    if (end < 3) return false;
    const char final_byte = t[end - 1];
    if (final_byte < 0x40 || final_byte > 0x7e) return false;
    std::size_t i = end - 1;
    while (i > 0 && t[i - 1] >= 0x20 && t[i - 1] <= 0x3f) --i;  // parameters and intermediates
    return i >= 2 && t[i - 1] == '[' && t[i - 2] == '\x1b';
}

std::optional<Span> value_after_bearer(std::string_view t, std::size_t pos, std::size_t& inner_key) {
    inner_key = std::string_view::npos;
    if (pos > 0 && is_key_char(t[pos - 1]) && !ends_in_escape_sequence(t, pos)) return std::nullopt;
    std::size_t i = pos + 6;
    if (i >= t.size() || (t[i] != ' ' && t[i] != '\t')) return std::nullopt;
    const Span v = bare_value(t, skip_space(t, i));
    inner_key = bare_value_is_key(t, v);
    return v;
}

bool is_excerpt(std::string_view value) {
    return ends_with(value, "...") && token_excerpt(value.substr(0, value.size() - 3)) == value;
}

// Where an address's authority ends: its path, query or fragment, or
// whatever cannot stand in an address unencoded.
// Also wherever a redacted value may end (ends_plain_value,
// ends_bare_value): cutting a value short must never join what stood after
// it into an authority on the next pass.
bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '<' || c == '>' || ends_plain_value(c) || ends_bare_value(c);
}

// "scheme://user:password@host": the password becomes "***" whole (a
// password is short, so its first characters would say too much). The
// host is after the last '@' of the authority, as browsers and npm read it.
std::string redact_address_passwords(std::string_view t) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = t.find("://"); pos != std::string_view::npos; pos = t.find("://", pos + 3)) {
        std::size_t end = pos + 3;
        while (end < t.size() && !ends_authority(t[end])) ++end;
        const std::string_view authority = t.substr(pos + 3, end - pos - 3);
        const std::size_t at_sign = authority.rfind('@');
        if (at_sign == std::string_view::npos) continue;
        const std::size_t colon = authority.find(':');
        if (colon == std::string_view::npos || colon > at_sign) continue;
        const std::size_t begin = pos + 3 + colon + 1, stop = pos + 3 + at_sign;
        if (t.substr(begin, stop - begin) == "***" || begin < copied) continue;
        out.append(t.substr(copied, begin - copied));
        out += "***";
        copied = stop;
    }
    if (copied == 0) return std::string(t);
    out.append(t.substr(copied));
    return out;
}

std::string redact_named_keys(std::string_view t);

// False when no reading below can change `t`: none of the openings every
// reading starts from stands in it, ASCII letters in any case — the first
// three letters of "token", "bearer", the key words of find_key_word
// ("pass…", "secret", "auth", "api…"), or the first character of "令牌" and
// "密码". Wrong guesses are only ever "true" (the bytes are compared with
// bit 5 set, which folds case and more). Most of npm's output holds none, and
// this look costs a fraction of a reading: plain compares the compiler does
// sixteen or more bytes at a time.
bool may_hold_key_word(std::string_view t) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    if (t.size() < 3) return false;
    const std::size_t last = t.size() - 2;  // where the last three bytes begin
    for (std::size_t i = 0; i < last;) {
        const std::size_t stop = std::min(last, i + 512);
        unsigned char hit = 0;
        for (; i < stop; ++i) {
            const unsigned char a = p[i] | 0x20, b = p[i + 1] | 0x20, c = p[i + 2] | 0x20;
            hit |= (a == 't') & (b == 'o') & (c == 'k');
            hit |= (a == 'b') & (b == 'e') & (c == 'a');
            hit |= (a == 'p') & (b == 'a') & (c == 's');
            hit |= (a == 's') & (b == 'e') & (c == 'c');
            hit |= (a == 'a') & (((b == 'u') & (c == 't')) | ((b == 'p') & (c == 'i')));
            hit |= (a == 0xE4) & (b == 0xBB) & (c == 0xA4);  // 令
            hit |= (a == 0xE5) & (b == 0xAF) & (c == 0xA6);  // 密 (0x86 with bit 5 set)
        }
        if (hit) return true;
    }
    return false;
}

// False when redact_address_passwords leaves `t` as it is: no address in it
// has an '@' in its authority.
bool may_hold_address_password(std::string_view t) noexcept {
    for (std::size_t pos = t.find("://"); pos != std::string_view::npos; pos = t.find("://", pos + 3)) {
        std::size_t end = pos + 3;
        while (end < t.size() && !ends_authority(t[end])) ++end;
        if (t.substr(pos + 3, end - pos - 3).find('@') != std::string_view::npos) return true;
    }
    return false;
}

// One reading of `original`, with every secret it finds cut to its excerpt.
std::string redact_pass(std::string_view original) {
    const std::string with_addresses = redact_address_passwords(original);
    const std::string_view text = with_addresses;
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
        std::size_t inner_key = std::string_view::npos;  // where a key inside the value begins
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
        if (!value || value->end <= value->begin || inner_key != std::string_view::npos) {
            pos = inner_key != std::string_view::npos ? inner_key : next;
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
    return redact_named_keys(out);
}

// The words that name a secret in the looser spellings read below (lower
// case): a key ending in one of them, or one of them standing alone.
constexpr std::string_view kKeyWords[] = {"token", "password", "passwd", "secret", "auth",
                                          "apikey", "api_key", "api-key", "令牌", "密码"};

// A word that is surely a secret, for spellings where nothing but a blank
// parts key and value ("Token v", "--token v") or the value stands on the
// line after its key: long, letters and digits mixed, no prose punctuation.
bool looks_like_secret(std::string_view v) {
    if (v.size() < 8) return false;
    bool digit = false, letter = false;
    for (char c : v) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letter = true;
        else if (std::string_view("._~+/=-").find(c) == std::string_view::npos)
            return false;
    }
    return digit && letter;
}

// Past a terminal's escape sequence (ESC [ … final byte) at t[i]; i itself
// when none stands there.
std::size_t past_escape(std::string_view t, std::size_t i) {
    if (!at(t, i, "\x1b[")) return i;
    std::size_t j = i + 2;
    while (j < t.size() && t[j] >= 0x20 && t[j] <= 0x3f) ++j;
    return j < t.size() && t[j] >= 0x40 && t[j] <= 0x7e ? j + 1 : i;
}

// Past spaces, tabs and colour codes on the same line.
std::size_t skip_blanks(std::string_view t, std::size_t i, bool& space, bool& tab) {
    for (;;) {
        if (i < t.size() && t[i] == ' ') {
            space = true;
            ++i;
        } else if (i < t.size() && t[i] == '\t') {
            tab = true;
            ++i;
        } else if (const std::size_t e = past_escape(t, i); e != i) {
            i = e;
        } else {
            return i;
        }
    }
}

// The first key word at or after `from` (ASCII ones in any case), its
// length in `word`; npos when there is none. One look at each byte: this
// runs on every line of npm's output.
std::size_t find_key_word(std::string_view t, std::size_t from, std::size_t& word) {
    const auto found = [&](std::size_t i, std::string_view kw) {
        if (static_cast<unsigned char>(kw[0]) >= 0x80 ? !at(t, i, kw) : !at_ci(t, i, kw)) return false;
        word = kw.size();
        return true;
    };
    for (std::size_t i = from; i < t.size(); ++i) {
        // Each byte is looked at once; only a key word's first letter leads
        // to the words that start with it (kKeyWords).
        switch (t[i]) {
            case 't': case 'T':
                if (found(i, "token")) return i;
                break;
            case 'p': case 'P':
                if (found(i, "password") || found(i, "passwd")) return i;
                break;
            case 's': case 'S':
                if (found(i, "secret")) return i;
                break;
            case 'a': case 'A':
                if (found(i, "auth") || found(i, "apikey") || found(i, "api_key") || found(i, "api-key")) return i;
                break;
            case '\xe4':
                if (found(i, "令牌")) return i;
                break;
            case '\xe5':
                if (found(i, "密码")) return i;
                break;
            default:
                break;
        }
    }
    return std::string_view::npos;
}

bool ends_named_value(char c) {
    return is_space(c) || is_control(c) || std::string_view("\"'\\<,;})]&").find(c) != std::string_view::npos;
}

bool is_masked(std::string_view v) {
    return is_excerpt(v) || v.find_first_not_of('*') == std::string_view::npos;
}

// The spellings the token forms above do not read: "token = v", "--token
// v", "token<TAB>v", "<token>v</token>", "Token v", "访问令牌: v", keys
// ending in "password", "secret", "auth" and their kin, a colour code
// between key and value, a value alone on the line after "key:". One pass.
std::string redact_named_keys(std::string_view t) {
    std::string out;
    std::size_t copied = 0, pos = 0;
    for (;;) {
        std::size_t word = 0;
        const std::size_t key = find_key_word(t, pos, word);
        if (key == std::string::npos) break;
        const std::size_t e = key + word;
        pos = e;
        const bool ascii = static_cast<unsigned char>(t[key]) < 0x80;
        if (ascii && e < t.size() && is_key_char(t[e])) continue;  // "tokens", "author"
        std::size_t ks = key;
        while (ascii && ks > 0 && is_key_char(t[ks - 1])) --ks;
        if (ks > 0 && t[ks - 1] == '/') continue;  // a closing tag
        const bool flag = at(t, ks, "--");
        std::size_t i = e;
        Span v;
        bool quoted = false, needs_look = false;
        if (ks > 0 && t[ks - 1] == '<' && at(t, i, ">")) {
            v.begin = v.end = i + 1;
            while (v.end < t.size() && t[v.end] != '<' && !is_break_char(t[v.end])) ++v.end;
            while (v.begin < v.end && is_space(t[v.begin])) ++v.begin;
            while (v.end > v.begin && is_space(t[v.end - 1])) --v.end;
        } else {
            if (at(t, i, "\\\""))
                i += 2;
            else if (i < t.size() && (t[i] == '"' || t[i] == '\''))
                ++i;
            bool space_before = false, tab = false, space_after = false;
            i = skip_blanks(t, i, space_before, tab);
            char sep = 0;
            if (i < t.size() && (t[i] == ':' || t[i] == '=')) {
                sep = t[i];
                ++i;
            } else if (at(t, i, "\xef\xbc\x9a")) {  // a full-width colon
                sep = ':';
                i += 3;
            }
            i = skip_blanks(t, i, space_after, tab);
            bool crossed = false;
            if (sep != 0 && i < t.size() && is_break_char(t[i])) {
                i += at(t, i, "\r\n") ? std::size_t{2} : std::size_t{1};
                bool s2 = false, t2 = false;
                i = skip_blanks(t, i, s2, t2);
                crossed = true;
            }
            // "token= next": an empty value, then another word.
            if (sep == '=' && !space_before && space_after && !crossed) continue;
            if (sep == 0 && !space_before && !tab) continue;
            if (sep == 0 && flag && at(t, i, "-")) continue;
            const std::string_view quote = quote_at(t, i);
            quoted = !quote.empty();
            if (quoted) {
                v = quoted_value(t, i + quote.size(), quote);
                // A quoted word followed by its own separator is the next key.
                const std::size_t after = skip_space(t, after_quoted(t, v, quote));
                if (after < t.size() && (t[after] == ':' || t[after] == '=')) continue;
            } else {
                v.begin = v.end = i;
                while (v.end < t.size() && !ends_named_value(t[v.end])) ++v.end;
            }
            needs_look = (sep == 0 && !flag && !tab) || crossed;
            if (crossed) {
                // Alone on its line, or it is the start of something else.
                bool s3 = false, t3 = false;
                const std::size_t rest = skip_blanks(t, quoted ? after_quoted(t, v, quote) : v.end, s3, t3);
                if (rest < t.size() && !is_break_char(t[rest])) continue;
            }
        }
        if (v.end <= v.begin) continue;
        const std::string_view value = t.substr(v.begin, v.end - v.begin);
        pos = std::max(pos, v.end);
        if (is_masked(value)) continue;
        if (!quoted && (value.front() == '{' || value.front() == '[' || value.front() == '(' || value.back() == ':'))
            continue;
        const std::string lv = to_lower_ascii(value);
        if (lv == "null" || lv == "true" || lv == "false" || lv == "undefined" || lv == "none") continue;
        if (needs_look && !looks_like_secret(value)) continue;
        out.append(t.substr(copied, v.begin - copied));
        out.append(token_excerpt(value));
        copied = v.end;
    }
    if (copied == 0) return std::string(t);
    out.append(t.substr(copied));
    return out;
}

}  // namespace

bool reads_as_its_redaction(std::string_view text) noexcept {
    return !secrets_registered() && !may_hold_key_word(text) && !may_hold_address_password(text);
}

std::string redact_secrets(std::string_view original) {
    // Cutting a value to its excerpt can change how the text around it
    // reads: a value that gave way to a key inside it ("…token\":") no longer
    // does once that key is cut to "token...", and the next reading redacts
    // the outer value. Readings go on until one changes nothing, so a
    // redacted text redacts to itself; a text without secrets costs one.
    // Keys nested in keys' values, as a masked value that joined two lines
    // can make them, take a reading per layer; the bound only stops a text
    // built to go on for ever.
    if (reads_as_its_redaction(original)) return std::string(original);
    const std::string masked = mask_registered_secrets(original);
    if (!may_hold_key_word(masked) && !may_hold_address_password(masked)) return masked;
    std::string out = redact_pass(masked);
    if (out == masked) return out;
    for (int pass = 0; pass < 64; ++pass) {
        std::string again = redact_pass(out);
        if (again == out) break;
        out = std::move(again);
    }
    return out;
}

namespace {

// Where a trailing "key:" (quoted or not, its key ending in "token") with no
// value after it begins in `line`; npos when the line does not end so.
std::size_t pending_key_start(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && is_space(line[end - 1])) --end;
    if (end == 0 || line[end - 1] != ':') return std::string_view::npos;
    --end;
    while (end > 0 && is_space(line[end - 1])) --end;
    std::size_t key_end = end;
    if (key_end > 0 && (line[key_end - 1] == '"' || line[key_end - 1] == '\'')) --key_end;
    if (key_end > 0 && line[key_end - 1] == '\\') --key_end;
    std::size_t k = key_end;
    while (k > 0 && is_key_char(line[k - 1])) --k;
    if (!is_key_name(line.substr(k, key_end - k)) || k == key_end) return std::string_view::npos;
    // The key's opening quote belongs to it.
    if (k > 0 && (line[k - 1] == '"' || line[k - 1] == '\'')) --k;
    if (k > 0 && line[k - 1] == '\\') --k;
    return k;
}

}  // namespace

std::string LineRedactor::labelled(std::string_view label, std::string_view text) {
    bool read_as_is = false;
    return labelled(label, text, read_as_is);
}

std::string LineRedactor::labelled(std::string_view label, std::string_view text, bool& read_as_is) {
    // No key word or address can reach across a line break or a label's
    // brackets and blank, so an entry whose lines and label all read as
    // themselves does so as a whole too.
    read_as_is = pending_.empty() && reads_as_its_redaction(text) && reads_as_its_redaction(label);
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::string out;
    if (read_as_is) {
        // Each line as it is: one copy into the entry, written in place.
        const bool final_break = !text.empty() && text.back() == '\n';
        const std::size_t count = text.empty() ? 0 : lines - (final_break ? 1 : 0);
        const std::size_t size = count * label.size() + text.size() - (final_break ? 1 : 0);
        // A short label is copied as one block of 16 bytes (a single move),
        // the next line overwriting what lies past it; hence the slack.
        constexpr std::size_t kBlock = 16;
        const bool short_label = label.size() <= kBlock;
        char block[kBlock] = {};
        if (short_label) std::memcpy(block, label.data(), label.size());
        out.resize(size + kBlock);
        char* w = out.data();
        std::size_t start = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
            const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
            if (short_label)
                std::memcpy(w, block, kBlock);
            else
                std::memcpy(w, label.data(), label.size());
            w += label.size();
            const std::size_t len = end - start + (k + 1 < count ? 1 : 0);  // the line feed between two lines
            std::memcpy(w, text.data() + start, len);
            w += len;
            start = end + 1;
        }
        out.resize(size);
        return out;
    }
    out.reserve(text.size() + label.size() * lines);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!out.empty()) out += '\n';
        out += label;
        out += line(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string LineRedactor::line(std::string_view line) {
    std::string out;
    if (!pending_.empty()) {
        // The pending key in front lets the scan see key and value together;
        // the key itself is no value, so it comes back unchanged.
        const std::string joined = redact_secrets(pending_ + "\n" + std::string(line));
        if (starts_with(joined, pending_ + "\n")) out = joined.substr(pending_.size() + 1);
    }
    if (out.empty()) out = redact_secrets(line);
    if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos && !pending_.empty() &&
        pending_.size() < 4096) {
        // Blank lines between a key and its value do not end the wait.
        pending_ += '\n';
        pending_ += line;
        return out;
    }
    const std::size_t key = pending_key_start(line);
    pending_ = key == std::string_view::npos ? std::string() : std::string(line.substr(key));
    return out;
}

}  // namespace quill
