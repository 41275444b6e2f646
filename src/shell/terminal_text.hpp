#pragma once
// Texts as the terminal front end shows them: measured in terminal cells,
// cut to a width, and worded for a terminal instead of the window.
#include <string>
#include <string_view>

namespace quill {

/// Cells `utf8` takes on one terminal line: East Asian wide and full-width
/// characters two, combining marks and control characters none (the
/// wizard's screen reader's `cell_width`); an invalid byte one.
unsigned display_width(std::string_view utf8) noexcept;

/// The longest start of `utf8` that fits in `cells`, never splitting a
/// character; when it had to be cut, it ends in "..." (within `cells`).
std::string cut_to_width(std::string_view utf8, unsigned cells);

/// A text for a person at the terminal: the run log's origin tag at the
/// start of each line ("[node] ", "[run_install] ⚠ …") is dropped, and the
/// window's "点击“重试”" and other clicks are worded for a terminal
/// ("重新运行本命令", "选择").
std::string terminal_text(std::string_view text);

}  // namespace quill
