#pragma once
// Reading the wizard's screen text (see screen_text.hpp for how the raw
// output becomes text): the text accumulated since the last key action, the
// block of the question that is active now, and how many Down presses reach a
// wanted option. A pure text module: it logs nothing itself; the one warning
// it has goes to a sink the caller hands in.
#include <cstddef>
#include <string>
#include <string_view>

#include "onboard/screen_text.hpp"

namespace quill {

/// Size limit of the accumulated screen text: past kScreenBufferLimit bytes
/// it is cut to its last kScreenBufferKeep bytes (never splitting a character).
inline constexpr std::size_t kScreenBufferLimit = 8000;
inline constexpr std::size_t kScreenBufferKeep = 4000;

/// Appends `clean` to `buffer`; when the result is longer than 8000 bytes it
/// is replaced by its last 4000 bytes. Called by the drive loop per chunk.
/// Rows rewritten in place (carriage return, backspace) are kept as the
/// screen shows them (apply_overwrites), so every reader of the buffer, the
/// triggers, the question and the locators, sees the same text.
void append_to_screen_buffer(std::string& buffer, std::string_view clean);

/// The question the wizard is asking now, the one view of the screen that
/// every rule answering with keys reads: from the last line that starts a
/// question through the first line holding "└" at or after it (to the end
/// while that line has not arrived), joined with "\n". A line starts a
/// question when its first visible character is "◆" (active) or "▲" (active,
/// showing a validation error); a line starting with "◇" (answered) or "■"
/// (cancelled) ends the previous question without starting one. Empty when
/// the last such line is "◇" or "■", or when there is none: stale text, such
/// as the echo of the question just answered, is never a question. A "▲"
/// line without a "└" after it is a warning, not a question: it does not
/// hide a whole question above it.
std::string current_prompt_block(std::string_view screen_buffer);

/// The question's own text: its first line without the marker, trimmed.
std::string question_head(std::string_view block);

/// True when the block's first line is "▲": the toolkit shows the question
/// again with an error, so it has rejected what was sent to it.
bool question_rejected(std::string_view block);

/// True when a line of `text` starts with "◇" or "■": a question was
/// answered (or cancelled) in it.
bool shows_answer(std::string_view text);

/// True when `block` (from current_prompt_block) holds a whole question: its
/// "└" line has arrived, so every option can be located.
bool question_complete(std::string_view block);

/// Receives the warning line of a failed location. The drive loop hands in
/// one that writes the run log; null: the warning is not wanted.
using WarnSink = void (*)(std::string_view line, void* context);

/// Down presses from the top of a menu (or from its highlight when the block
/// shows "●") to the first line containing `target`. When no line does, the
/// warning "[warn] find_provider_position: '{}' 未在列表中找到，回退默认值 2"
/// goes to `warn` and the result is 2.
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

/// True when `cp` counts as a letter or digit of any script (ASCII letters and
/// digits; beyond ASCII everything except spaces, punctuation, symbols, box
/// drawing, marks of the replacement kind and private use).
bool is_letter_or_digit(char32_t cp) noexcept;

}  // namespace quill
