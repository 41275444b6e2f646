#pragma once
// Windows command lines, built as plain UTF-8 text so that both builds can
// test them. A Windows program receives one string and splits it itself; a
// program run through cmd.exe (cmd /c …, a .cmd or .bat file) has the string
// read by cmd first, which gives & | < > ^ ( ) % ! and " meanings of their own.
// Everything here exists so that a user folder such as C:\Users\A&B or
// C:\Users\O'Neil 张三 reaches the program as one argument and never as a
// second command or an expanded variable.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quill {

/// One argument quoted for the C runtime / CommandLineToArgvW splitting rules:
/// unchanged when it is non-empty and has no space, tab, line break or `"`;
/// otherwise wrapped in quotes, with each `"` written as `\"` and the
/// backslashes right before a `"` (or before the closing quote) doubled.
std::string quote_windows_arg(std::string_view arg);

/// The command line of a program started directly (no cmd.exe): `argv[0]`
/// and every argument, each quoted by quote_windows_arg, joined by spaces.
std::string windows_command_line(const std::vector<std::string>& argv);

/// The full command line that makes cmd.exe run `command` (a program name
/// such as "npm", a path, or a .cmd/.bat file) with `args`, each arriving as
/// one argument with none of its characters read as cmd syntax:
///
///     cmd.exe /e:on /v:off /d /s /c ""C:\A&B\x.cmd" "a&b" plain"
///
/// Fails (nothing is run) when any part holds a NUL, CR or LF, which cmd
/// would take as the end of the command, or when `command` is empty, holds a
/// `"` or ends in `\` (no file name can). The rules are explained in
/// cmdline.cpp.
Result<std::string> cmd_exe_command_line(std::string_view command, const std::vector<std::string>& args);

/// The command line that makes cmd.exe run `text` exactly as written:
/// `cmd.exe /e:on /v:off /d /s /c "text"`. For command texts fixed in this
/// program's source ("ver", "npm -v", "wmic cpu get Name /value") only —
/// never for text that holds a path, a user value or anything read at run
/// time, which must go through cmd_exe_command_line.
std::string cmd_exe_literal_command_line(std::string_view text);

}  // namespace quill
