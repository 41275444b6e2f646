#pragma once
// Reading the wizard's screen: its raw output turned into plain text, the
// text accumulated since the last key action, the block of the question that
// is active now, and how many Down presses reach a wanted option. The text is
// never rendered as a screen; cursor movements are removed, not carried out.
#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

/// Size limit of the accumulated screen text: past kScreenBufferLimit bytes
/// it is cut to its last kScreenBufferKeep bytes (never splitting a character).
inline constexpr std::size_t kScreenBufferLimit = 8000;
inline constexpr std::size_t kScreenBufferKeep = 4000;

/// Removes escape sequences from one chunk's leniently decoded text (valid
/// UTF-8). CSI (ESC [ … final byte 0x40–0x7E) and OSC (ESC ] … BEL, or ended
/// by ESC and one more character) are dropped whole; ESC + any other
/// character drops both; a lone ESC at the end is dropped. A sequence split
/// across two chunks is not recognised as a whole: its second part stays.
std::string strip_escape_sequences(std::string_view text);

/// Appends `clean` to `buffer`; when the result is longer than 8000 bytes it
/// is replaced by its last 4000 bytes. Called by the drive loop per chunk.
void append_to_screen_buffer(std::string& buffer, std::string_view clean);

/// The active question's block: from the last line holding "◆" through the
/// first line holding "└" at or after it (or to the end), joined with "\n".
/// Without any "◆" line the whole buffer is returned unchanged.
std::string current_prompt_block(std::string_view screen_buffer);

/// Receives the warning line of a failed location (the run log in the
/// product; tests pass their own).
using WarnSink = void (*)(std::string_view line, void* context);

/// Down presses from the top of a menu (or from its highlight when the block
/// shows "●") to the first line containing `target`. When no line does, the
/// warning "[warn] find_provider_position: '{}' 未在列表中找到，回退默认值 2"
/// goes to `warn` (default: the run log only) and the result is 2.
/// Multi-select option lines ("◻" / "◼") count as options, like "○" / "●";
/// a question line in the toolkit's error state ("▲") is skipped like "◆".
std::size_t find_provider_position(std::string_view block, std::string_view target,
                                   WarnSink warn = nullptr, void* context = nullptr);

/// Down presses from the highlighted option ("●") to `target`: 0 when the
/// highlighted line names it, k for a line k lines below. A target above the
/// highlight is reached by wrapping round the option lines ("│  ○" / "│  ●"):
/// options below the highlight, then those above the target. Without a
/// highlight: the option lines before the target. Not found: the number of
/// option lines. An ASCII target never matches inside a longer ASCII word.
std::size_t find_position_from_selected(std::string_view block, std::string_view target);

/// Key bytes written to the console.
inline constexpr std::string_view kKeyDown = "\x1b[B";
inline constexpr std::string_view kKeyUp = "\x1b[A";
inline constexpr std::string_view kKeyEnter = "\r";
inline constexpr std::string_view kKeySpace = " ";
inline constexpr std::string_view kKeyEscape = "\x1b";

/// Down arrow n times, then Enter (n = 0: Enter alone).
std::string select_keys(std::size_t n);

/// Down arrow n times, then Space, then Enter (multi-select: tick and submit).
std::string toggle_submit_keys(std::size_t n);

/// True when `cp` counts as a letter or digit of any script (ASCII letters and
/// digits; beyond ASCII everything except spaces, punctuation, symbols, box
/// drawing, marks of the replacement kind and private use).
bool is_letter_or_digit(char32_t cp) noexcept;

}  // namespace quill
