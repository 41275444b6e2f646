#pragma once
// The machine-wide program search path, which an installer such as the
// Node.js one extends, read afresh so that this process can see a program
// installed a moment ago without being restarted.
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// The machine search path as stored, with no expansion of references such
/// as %SystemRoot%; nullopt when there is nothing to read.
///
/// Windows: value `Path` of HKLM "SYSTEM\CurrentControlSet\Control\Session
/// Manager\Environment", opened with KEY_READ; REG_SZ, REG_EXPAND_SZ or
/// REG_MULTI_SZ of any length; UTF-16 decoded with U+FFFD for unpaired
/// surrogates, trailing NULs dropped, REG_MULTI_SZ separators as LF. A
/// missing key or value, or any other type, gives nullopt.
///
/// POSIX: `~/.local/bin` (where the Linux build installs Node.js; skipped
/// when HOME is unset or not valid Unicode), then the value of the last
/// `PATH=` line of the machine environment file `machine_env_file` (the
/// setting, default /etc/environment; Windows ignores it) with surrounding
/// quotes removed, joined by ':'. nullopt only when neither part is there.
std::optional<std::string> read_machine_path(std::string_view machine_env_file) noexcept;

/// The value of the last `PATH=` assignment in the text of an environment
/// file (lines "PATH=…" or "export PATH=…", leading blanks allowed, '#'
/// comments skipped), with one pair of matching surrounding quotes removed;
/// nullopt when there is none. Portable so that both builds test it.
std::optional<std::string> path_from_environment_file(std::string_view text);

}  // namespace quill
