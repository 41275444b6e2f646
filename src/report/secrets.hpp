#pragma once
// The secrets this run knows by value. Every text that leaves the program
// passes redact_secrets (progress.hpp), which replaces each value held here
// wherever it stands, before the rules that recognise a secret by its key.
#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

enum class SecretKind {
    Token,     // shown as its excerpt (token_excerpt)
    Password,  // shown as "***": its first characters would say too much
};

/// Adds `value` to the process-wide register. Values shorter than four bytes
/// are ignored (masking them everywhere would mangle ordinary text); a value
/// registered again keeps its first kind. Thread-safe.
void register_secret(std::string_view value, SecretKind kind = SecretKind::Token) noexcept;

/// Registers the password of an address "scheme://user:password@host" (a
/// proxy setting), also in its percent-decoded form. Nothing for an address
/// without one.
void register_address_password(std::string_view address) noexcept;

/// Registers the value of every "token=" in the query of `address` (a
/// dashboard address), as written and percent-decoded.
void register_query_tokens(std::string_view address) noexcept;

/// `text` with every registered value replaced: wherever it stands, also
/// when line breaks split it. A line that ends in the value's first
/// characters or begins with its last ones (a value cut by a chunk, a tail
/// or a terminal's line wrap) has that piece replaced too, so no cut shows
/// more of a value than its excerpt. Used by redact_secrets; one pass.
std::string mask_registered_secrets(std::string_view text);

/// True once any value is registered (mask_registered_secrets may then
/// change a text).
bool secrets_registered() noexcept;

/// The last `n` bytes (text_tail) of `text` after redact_secrets: masked
/// before it is cut, so no cut can part a value from its key.
std::string redacted_tail(std::string_view text, std::size_t n);

namespace detail {
/// Empties the register. For tests and the fuzz target.
void forget_secrets() noexcept;
}  // namespace detail

}  // namespace quill
