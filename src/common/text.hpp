#pragma once
// Text helpers shared by every subsystem: lenient UTF-8 decoding, UTF-8
// encoding, the
// "last N bytes" tail that never splits a character, trimming, line splitting.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

/// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid
/// subpart, as WHATWG/Unicode recommend). Valid input is returned unchanged.
std::string decode_utf8_lenient(std::string_view bytes);

/// Where the first byte of `bytes` at or after `from` that does not begin a
/// valid, complete character stands (bytes.size() when there is none),
/// checked as decode_utf8_lenient checks.
std::size_t valid_utf8_prefix(std::string_view bytes, std::size_t from = 0) noexcept;

/// True when decode_utf8_lenient would return `bytes` unchanged.
bool is_valid_utf8(std::string_view bytes) noexcept;

/// Appends `cp` as UTF-8 (one to four bytes). `cp` is a Unicode scalar
/// value (at most U+10FFFF, no surrogate): a caller with anything else
/// appends U+FFFD in its place.
void append_utf8(std::string& out, char32_t cp);

/// UTF-8 of UTF-16 code units (Windows' own texts, the Windows Installer's
/// log); a surrogate without its partner becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

/// One UTF-8 character as read at a position of a text.
struct Utf8Char {
    /// Cut: the bytes up to the text's end are a valid beginning of a
    /// character that the text cuts off.
    enum class Kind { Valid, Invalid, Cut };
    Kind kind = Kind::Valid;
    char32_t cp = 0;         // the character; U+FFFD unless Valid
    std::size_t length = 1;  // Valid: the character's bytes; Invalid: the maximal
                             // invalid subpart (one U+FFFD stands for it); Cut:
                             // the bytes left in the text
};

/// Reads the character that starts at text[i] (i < text.size()), checked as
/// decode_utf8_lenient checks it: no overlong forms, surrogates or code
/// points above U+10FFFF.
Utf8Char utf8_char_at(std::string_view text, std::size_t i) noexcept;

/// How many bytes at the end of `text` are a valid beginning of a character
/// that the text cuts off (0–3): what a reader of a stream holds back until
/// the next piece arrives. Bytes that can never become a character are not
/// held back (decode_utf8_lenient turns them into U+FFFD either way).
std::size_t incomplete_utf8_tail(std::string_view text) noexcept;

/// The last `n` bytes of `text`: the whole text when it is at most n bytes;
/// otherwise from byte length-n onwards, with the cut moved forward past UTF-8
/// continuation bytes so no character is split (may be a few bytes shorter).
std::string text_tail(std::string_view text, std::size_t n);

/// The first `n` characters (code points) of a UTF-8 text, never splitting one.
std::string utf8_prefix_chars(std::string_view text, std::size_t n);

/// White space (ASCII space, tab, CR, LF, VT, FF) removed at both ends.
std::string trim(std::string_view text);

/// Byte length of the Unicode white-space character (the White_Space
/// property: ASCII space, TAB, LF, VT, FF, CR, U+0085, U+00A0, U+1680,
/// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) that starts at
/// text[i] in UTF-8, or 0 when none does (an overlong form is no character).
std::size_t unicode_space_at(std::string_view text, std::size_t i);

/// `text` (UTF-8) without Unicode white space at either end; invalid bytes
/// are kept as they are.
std::string trim_unicode(std::string_view text);

/// Splits at LF; a CR right before the LF goes with it; a final LF does not
/// start another, empty line; other CRs stay inside the line.
std::vector<std::string> split_lines(std::string_view text);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string to_lower_ascii(std::string_view s);

/// Each byte as two lower-case hexadecimal digits (digests, tokens), with
/// `separator` between two bytes ("" : none; the hex log lines use " ").
std::string hex_lower(std::string_view bytes, std::string_view separator = {});

/// `text` in double quotes, escaped the way Rust's debug form shows a string
/// (the form the logs use): `"` and `\` with a backslash, \n \r \t \0, and
/// other control characters (below 0x20, and 0x7F) as \u{1b}. Bytes from
/// 0x80 up, UTF-8 or not, are kept.
std::string quote_text(std::string_view text);

/// An optional text as the logs show it: "Some(\"…\")" quoted by quote_text,
/// or "None".
std::string optional_text(const std::optional<std::string>& text);

/// An optional exit code as the logs show it: "Some(0)", "Some(-1)", "None".
std::string optional_code_text(const std::optional<int>& code);

/// Token excerpt: the first eight characters followed by "...". A log line
/// never shows a whole token.
std::string token_excerpt(std::string_view token);

}  // namespace quill
