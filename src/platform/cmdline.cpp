#include "platform/cmdline.hpp"

namespace quill {

// How the two readers of a Windows command line work, and why the text below
// is built the way it is.
//
// 1. A program started directly gets one string and splits it with the C
//    runtime's rules (the same as CommandLineToArgvW for everything that
//    quote_windows_arg produces): white space separates arguments unless
//    inside "…"; `\"` is a literal quote; 2n backslashes before a quote are n
//    backslashes and the quote still opens or closes; backslashes elsewhere
//    are literal. See "Parsing C command-line arguments" in Microsoft's C
//    runtime documentation and "Everyone quotes command line arguments the
//    wrong way" (Daniel Colascione, 2011).
//
// 2. cmd.exe reads the line before any program sees it (the "BatBadBut"
//    class of faults, CVE-2024-24576 and its siblings, 2024):
//    - it expands %NAME% everywhere, inside quotes too, and `^` cannot
//      stop that on a command line;
//    - it expands !NAME! when delayed expansion is on (a registry setting
//      can turn it on for every cmd);
//    - outside "…" it treats & | < > ( ) and ^ as syntax;
//    - every `"` toggles its quoted state; a backslash does not escape it.
//    A batch file reads its arguments a second time when it forwards them
//    with %* or %1 (npm.cmd and the package's own .cmd file do), so `^`
//    escapes, which the first reading removes, are no protection there.
//    Only text that stays inside quotes for cmd is safe in both readings.
//
// The scheme (the one Rust's standard library adopted for batch files in
// its 2024 fix, library/std/src/sys/args/windows.rs, make_bat_command_line):
//    - `cmd.exe /e:on /v:off /d /s /c "<line>"`: /v:off turns delayed
//      expansion off whatever the registry says, so `!` is literal; /d skips
//      the AutoRun commands of the registry; /e:on keeps the extensions the
//      `%` defence below relies on; /s makes cmd drop exactly the first and
//      the last quote of what follows /c, so the inner quoting is never
//      guessed at by cmd's old "strip the quotes if…" heuristics;
//    - every argument that holds anything but letters, digits, non-ASCII
//      characters and `#$*+-./:?@\_` is quoted, so all of & | < > ^ ( ) !
//      ' , ; = and spaces are inside quotes for cmd (and for a batch file's
//      second reading, which sees the same quotes);
//    - a `"` inside an argument is doubled: cmd toggles out and straight
//      back in, so the following text is still quoted, and the C runtime
//      (since Visual C++ 2008, and Wine's msvcrt) reads `""` inside quotes
//      as one literal quote;
//    - backslashes before a `"` or before the closing quote are doubled, as
//      the C runtime wants;
//    - each `%` becomes `%%cd:~,%`: the first `%` has no closing partner
//      before `%cd:~,%`, a valid substring expansion of the always-defined
//      variable cd with an empty range, so it expands to nothing. What is
//      left is one literal `%`, and the text after it can no longer close a
//      %NAME% reference;
//    - CR, LF and NUL cannot be made safe (cmd ends the command at a line
//      break), so such an argument is refused before anything runs.

namespace {

bool cmd_safe_unquoted(unsigned char c) {
    if (c >= 0x80) return true;  // part of a non-ASCII character
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("#$*+-./:?@\\_").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_line_break_or_nul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A C1 control character (U+0080..U+009F, UTF-8 C2 80..C2 9F) is quoted too,
// as Rust does: some code pages map those bytes onto cmd syntax characters.
bool has_c1_control(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return true;
    return false;
}

void append_cmd_arg(std::string& out, std::string_view arg) {
    bool quote = arg.empty() || arg.back() == '\\' || has_c1_control(arg);
    for (char c : arg)
        if (!cmd_safe_unquoted(static_cast<unsigned char>(c))) quote = true;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            out += c;
            continue;
        }
        if (c == '"') {
            out.append(backslashes, '\\');
            out += "\"\"";
        } else if (c == '%') {
            out += "%%cd:~,%";
        } else {
            out += c;
        }
        backslashes = 0;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
}

constexpr std::string_view kCmdPrefix = "cmd.exe /e:on /v:off /d /s /c \"";

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += quote_windows_arg(a);
    }
    return line;
}

Result<std::string> cmd_exe_command_line(std::string_view command, const std::vector<std::string>& args) {
    if (command.empty()) return make_error("cmd.exe 的命令为空");
    if (command.find('"') != std::string_view::npos || command.back() == '\\')
        return make_error("不能交给 cmd.exe 的命令名: " + std::string(command));
    if (has_line_break_or_nul(command)) return make_error("命令名含有换行符或空字符，不能交给 cmd.exe");
    for (const auto& a : args)
        if (has_line_break_or_nul(a)) return make_error("参数含有换行符或空字符，不能交给 cmd.exe");

    std::string line(kCmdPrefix);
    append_cmd_arg(line, command);
    for (const auto& a : args) {
        line += ' ';
        append_cmd_arg(line, a);
    }
    line += '"';
    return line;
}

std::string cmd_exe_literal_command_line(std::string_view text) {
    std::string line(kCmdPrefix);
    line += text;
    line += '"';
    return line;
}

}  // namespace quill
