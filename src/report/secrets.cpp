// The register of secrets known by value, and the masking step that hides
// them in every text the program writes or sends.
//
// Masking runs on every log line, event and npm output line, so it is one
// scan per registered value and copies the text only where it finds one.
#include "report/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/text.hpp"
#include "report/progress.hpp"

namespace quill {

namespace {

struct Secret {
    std::string value;
    SecretKind kind;
};

std::shared_mutex g_mutex;
std::vector<Secret> g_secrets;
std::atomic<bool> g_any{false};

bool is_break(char c) { return c == '\n' || c == '\r'; }

// More characters than an excerpt shows: only then is the excerpt not the
// value itself.
bool longer_than_excerpt(std::string_view v) { return utf8_prefix_chars(v, 8).size() < v.size(); }

// What stands for the whole value. A short token's excerpt would be the
// token itself, so it is hidden whole like a password.
std::string whole_mask(const Secret& s) {
    return s.kind == SecretKind::Token && longer_than_excerpt(s.value) ? token_excerpt(s.value) : std::string("***");
}

// A piece of the value at a line's end (its first characters) or start (its
// last ones): the former as much as an excerpt shows, the latter not at all.
std::string head_mask(const Secret& s, std::string_view piece) {
    return s.kind == SecretKind::Token && longer_than_excerpt(s.value) ? token_excerpt(piece) : std::string("***");
}
std::string tail_mask(const Secret& s) { return s.kind == SecretKind::Token && longer_than_excerpt(s.value) ? "..." : "***"; }

// The shortest piece that counts: any split of a value leaves at least one
// piece this long, and a piece shorter than four characters is too common
// in ordinary text to be read as a secret.
std::size_t min_piece(std::size_t n) {
    const std::size_t half = (n + 1) / 2;
    return std::max<std::size_t>(4, std::min<std::size_t>(6, half));
}

// Where the value ends when it starts at t[i], line breaks between its
// characters allowed (a terminal's wrap, a program's own); npos otherwise.
std::size_t match_at(std::string_view t, std::size_t i, std::string_view v) {
    std::size_t j = i;
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (k > 0)
            while (j < t.size() && is_break(t[j])) ++j;
        if (j >= t.size() || t[j] != v[k]) return std::string_view::npos;
        ++j;
    }
    return j;
}

// Whole occurrences of the value. False (and `out` untouched) when none.
bool mask_whole(std::string_view t, const Secret& s, std::string& out) {
    const std::string_view v = s.value;
    std::size_t copied = 0;
    bool found = false;
    for (std::size_t i = t.find(v[0]); i != std::string_view::npos; i = t.find(v[0], i)) {
        const std::size_t end = match_at(t, i, v);
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        if (!found) out.clear();
        found = true;
        out.append(t.substr(copied, i - copied));
        out += whole_mask(s);
        copied = i = end;
    }
    if (found) out.append(t.substr(copied));
    return found;
}

// Pieces of the value at the ends of lines. False (and `out` untouched)
// when none.
bool mask_pieces(std::string_view t, const Secret& s, std::string& out) {
    const std::string_view v = s.value;
    const std::size_t n = v.size(), least = min_piece(n);
    if (n <= least) return false;
    std::size_t copied = 0;
    bool found = false;
    const auto replace = [&](std::size_t begin, std::size_t end, const std::string& with) {
        if (!found) out.clear();
        found = true;
        out.append(t.substr(copied, begin - copied));
        out += with;
        copied = end;
    };
    std::size_t line = 0;
    while (line <= t.size()) {
        std::size_t end = line;
        while (end < t.size() && !is_break(t[end])) ++end;
        const std::string_view text = t.substr(line, end - line);
        // Its last characters at the line's start.
        std::size_t head_end = 0;
        for (std::size_t len = std::min(n - 1, text.size()); len >= least; --len) {
            if (text.substr(0, len) == v.substr(n - len)) {
                replace(line, line + len, tail_mask(s));
                head_end = len;
                break;
            }
        }
        // Its first characters at the line's end (the longest such piece).
        const std::size_t from = text.size() > n - 1 ? text.size() - (n - 1) : 0;
        for (std::size_t p = std::max(from, head_end); p + least <= text.size(); ++p) {
            const std::string_view piece = text.substr(p);
            if (piece == v.substr(0, piece.size())) {
                replace(line + p, end, head_mask(s, piece));
                break;
            }
        }
        if (end >= t.size()) break;
        line = end + 1;
    }
    if (found) out.append(t.substr(copied));
    return found;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

void register_secret(std::string_view value, SecretKind kind) noexcept {
    if (value.size() < 4) return;
    try {
        std::unique_lock lock(g_mutex);
        for (const Secret& s : g_secrets)
            if (s.value == value) return;
        g_secrets.push_back({std::string(value), kind});
        g_any = true;
    } catch (...) {
    }
}

void register_address_password(std::string_view address) noexcept {
    try {
        const std::size_t scheme = address.find("://");
        if (scheme == std::string_view::npos) return;
        const std::string_view rest = address.substr(scheme + 3);
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        const std::size_t at_sign = authority.rfind('@');
        if (at_sign == std::string_view::npos) return;
        const std::size_t colon = authority.find(':');
        if (colon == std::string_view::npos || colon > at_sign) return;
        const std::string_view password = authority.substr(colon + 1, at_sign - colon - 1);
        register_secret(password, SecretKind::Password);
        register_secret(percent_decoded(password), SecretKind::Password);
    } catch (...) {
    }
}

void register_query_tokens(std::string_view address) noexcept {
    try {
        const std::size_t q = address.find('?');
        if (q == std::string_view::npos) return;
        std::string_view query = address.substr(q + 1);
        query = query.substr(0, query.find('#'));
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            if (starts_with(pair, "token=")) {
                register_secret(pair.substr(6));
                register_secret(percent_decoded(pair.substr(6)));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    } catch (...) {
    }
}

std::string mask_registered_secrets(std::string_view text) {
    if (!g_any.load(std::memory_order_acquire)) return std::string(text);
    std::shared_lock lock(g_mutex);
    std::string current(text), next;
    // The longest values first: a shorter one inside a longer one must not
    // break the longer one's match.
    std::vector<const Secret*> order;
    order.reserve(g_secrets.size());
    for (const Secret& s : g_secrets) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Secret* a, const Secret* b) { return a->value.size() > b->value.size(); });
    for (const Secret* s : order) {
        if (mask_whole(current, *s, next)) current.swap(next);
        if (mask_pieces(current, *s, next)) current.swap(next);
    }
    return current;
}

bool secrets_registered() noexcept { return g_any.load(std::memory_order_acquire); }

std::string redacted_tail(std::string_view text, std::size_t n) { return text_tail(redact_secrets(text), n); }

namespace detail {
void forget_secrets() noexcept {
    std::unique_lock lock(g_mutex);
    g_secrets.clear();
    g_any = false;
}
}  // namespace detail

}  // namespace quill
