/*
 * Turns a Command into the strings CreateProcessW takes, then makes that call. prepare_launch
 * first settles the program file, then lets the name and extension of that resolved file pick one
 * of three command line builders, and last builds an environment block if the command has
 * overrides. Its Launch goes to create_process, which adds handles, flags and an optional pseudo
 * console. Empty strings carry meaning between the two: an empty environment or cwd becomes a null
 * pointer, so the child inherits ours. Failures come back as Result errors holding display text.
 */
#include "platform/launch_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/cmdline.hpp"
#include "platform/paths.hpp"
#include "platform/utf16_win32.hpp"

namespace quill::win32 {

namespace {

// Windows compares variable names and file extensions without regard to
// case, with ordinal (not locale) rules.
bool iequal(std::wstring_view a, std::wstring_view b) {
    // Lengths are passed explicitly because a view need not end in NUL. The result has to be
    // compared with CSTR_EQUAL: "less" and "greater" are nonzero too, and 0 means the call failed.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

bool iless(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_LESS_THAN;
}

// The API returns the length without the NUL on success, but the needed size including it when the
// buffer is too small. A value of 600 characters gives 601 first, then 600 in the resized buffer.
// Looping also covers a value that grows between two calls. An unset variable gives 0, so it reads
// as empty.
std::wstring process_variable(const wchar_t* name) {
    std::wstring v(512, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size()));
        if (n < v.size()) {
            v.resize(n);
            return v;
        }
        v.resize(n);
    }
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and an empty input gives one empty part.
// Callers filter these out themselves.
std::vector<std::wstring> split(std::wstring_view s, wchar_t sep) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(sep, start);
        if (end == std::wstring_view::npos) end = s.size();
        parts.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Name of an environment entry "NAME=value". The hidden per-drive entries
// ("=C:=C:\work") start with '=', so the name ends at the next one.
std::wstring_view entry_name(std::wstring_view entry) {
    const auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

bool is_file(const std::wstring& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The dot is part of the result, matching the form of PATHEXT entries. A dot before the last
// separator belongs to a folder, so "v1.2\tool" has no extension.
std::wstring extension_of(std::wstring_view name) {
    const auto slash = name.find_last_of(L"\\/:");
    const auto dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash)) return {};
    return std::wstring(name.substr(dot));
}

std::wstring system_cmd() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // Never "cmd.exe" from the current folder or PATH: a planted cmd.exe
    // would run instead of the real one.
    return (n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32")) + L"\\cmd.exe";
}

Result<std::wstring> environment_block(const Command& cmd) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // Entries are NUL-terminated and stored back to back; an empty one marks the end of the
        // block.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : cmd.env) {
        const std::wstring wname = widen(name);
        // A '=' would move the border between name and value, and a NUL would end the entry early,
        // so both are refused before the entry is built.
        if (wname.empty() || wname.find(L'=') != std::wstring::npos || wname.find(L'\0') != std::wstring::npos)
            return make_error("无效的环境变量名: " + name);
        // Removing every spelling first means "Path" is replaced by an override for "PATH" instead
        // of standing beside it, and a later override of the same name wins. An override without a
        // value stops here, which unsets the variable.
        std::erase_if(entries, [&](const std::wstring& e) { return iequal(entry_name(e), wname); });
        if (value) {
            const std::wstring wvalue = widen(*value);
            if (wvalue.find(L'\0') != std::wstring::npos) return make_error("环境变量值含有空字符: " + name);
            entries.push_back(wname + L'=' + wvalue);
        }
    }
    // CreateProcess expects the block sorted by name, case-insensitively.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) { return iless(entry_name(a), entry_name(b)); });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // An empty block still needs two NULs. It also keeps the string non-empty when every variable
    // was removed, so create_process does not take it for "inherit ours".
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// PATH as the child will see it: an override in the command wins.
std::wstring child_path(const Command& cmd) {
    // The optional separates "no override" from "PATH removed": the latter yields an empty path
    // and must not fall back to ours. As in environment_block, the last matching override wins.
    std::optional<std::wstring> path;
    for (const auto& [name, value] : cmd.env)
        if (iequal(widen(name), L"PATH")) path = value ? widen(*value) : std::wstring();
    return path ? *path : process_variable(L"PATH");
}

Result<std::string> cmd_line_for_cmd_args(const std::vector<std::string>& args) {
    // Switches before /c are dropped: the safe line sets its own, and one
    // such as /v:on would undo the protection.
    std::size_t i = 0;
    bool has_c = false;
    // Stops at the first argument that is not a switch, so a command without /c in front ends in
    // an error. For {"/D", "/C", "dir", "x"}, i ends at 2: "dir" is the command and "x" its
    // argument.
    for (; i < args.size() && !args[i].empty() && args[i][0] == '/'; ++i) {
        std::string sw = args[i];
        for (auto& c : sw) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (sw == "/c") {
            has_c = true;
            ++i;
            break;
        }
        // The accepted switches are skipped without effect; others are refused, so the caller
        // learns that a requested behaviour is not available. A command glued to its switch, as in
        // "/cdir", is refused here too.
        if (sw != "/d" && sw != "/s" && sw != "/q" && sw != "/e:on" && sw != "/v:off")
            return make_error("不支持的 cmd 开关: " + args[i]);
    }
    if (!has_c) return make_error("cmd 只能以 /c 方式启动");
    if (i >= args.size()) return make_error("cmd /c 后缺少命令");
    return cmd_exe_command_line(args[i], std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()));
}

}  // namespace

std::optional<std::wstring> search_path(std::wstring_view name, std::wstring_view path_value) {
    std::wstring pathext = process_variable(L"PATHEXT");
    if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    std::vector<std::wstring> exts;
    // An empty extension, as from a trailing ';', would make the bare name itself a match in
    // try_in.
    for (auto& e : split(pathext, L';'))
        if (!e.empty()) exts.push_back(e);
    const std::wstring own_ext = extension_of(name);
    // Only extensions listed in PATHEXT count: with the default list, "tool.1" is still looked for
    // as "tool.1.COM", "tool.1.EXE" and so on.
    const bool has_ext = !own_ext.empty() && std::any_of(exts.begin(), exts.end(), [&](const std::wstring& e) {
        return iequal(e, own_ext);
    });
    // A name that already carries an executable extension is taken as is;
    // otherwise only name+extension counts, so the extension-less shell
    // script that npm puts beside npm.cmd is never chosen.
    const auto try_in = [&](const std::wstring& prefix) -> std::optional<std::wstring> {
        if (has_ext) return is_file(prefix) ? std::optional(prefix) : std::nullopt;
        for (const auto& e : exts)
            if (is_file(prefix + e)) return prefix + e;
        return std::nullopt;
    };
    // With a folder part, path_value is never read, which is why prepare_launch can pass an empty
    // one.
    if (name.find_first_of(L"\\/:") != std::wstring_view::npos) return try_in(std::wstring(name));
    // Folder order outranks extension order: a tool.cmd in an earlier folder beats a tool.exe in a
    // later one.
    for (auto dir : split(path_value, L';')) {
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        // Has to come before dir.back(), and after the quotes are removed, since "" in quotes
        // becomes empty as well.
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        if (auto found = try_in(dir + std::wstring(name))) return found;
    }
    return std::nullopt;
}

std::optional<std::wstring> search_process_path(std::wstring_view name) {
    return search_path(name, process_variable(L"PATH"));
}

Result<Launch> prepare_launch(const Command& cmd) {
    const std::wstring program = cmd.program.wstring();
    const std::string shown = path_to_utf8(cmd.program);
    if (program.empty()) return make_error("未指定要启动的程序");
    // The command line ends at its first NUL, so an embedded one would silently cut off the rest.
    for (const auto& a : cmd.args)
        if (a.find('\0') != std::string::npos) return make_error("参数含有空字符: " + shown);

    Launch launch;
    const bool bare = program.find_first_of(L"\\/:") == std::wstring::npos;
    if (bare && (iequal(program, L"cmd") || iequal(program, L"cmd.exe"))) {
        launch.application = system_cmd();
    } else if (bare) {
        auto found = search_path(program, child_path(cmd));
        if (!found) return make_error("找不到程序: " + shown);
        launch.application = *found;
    } else {
        // When nothing matches, the path is kept as given and CreateProcessW decides. This lets an
        // existing file with an extension outside PATHEXT start, and a missing one fail with the
        // system's error. Relative paths are checked against our current folder, not cmd.cwd.
        launch.application = search_path(program, L"").value_or(program);
    }

    // Taken from the resolved file, not the requested name: "npm" may have become npm.cmd, which
    // needs the batch branch.
    const std::wstring ext = extension_of(launch.application);
    const auto slash = launch.application.find_last_of(L"\\/");
    const std::wstring file = slash == std::wstring::npos ? launch.application : launch.application.substr(slash + 1);
    Result<std::string> line = std::string();
    if (iequal(file, L"cmd.exe")) {
        line = cmd_line_for_cmd_args(cmd.args);
    } else if (iequal(ext, L".cmd") || iequal(ext, L".bat")) {
        // CreateProcess would start a batch file through cmd.exe with the
        // line unescaped; the safe cmd line is built here instead.
        line = cmd_exe_command_line(narrow(launch.application), cmd.args);
        // Only after the line is built, because that line needs the script's path, which this
        // overwrites.
        launch.application = system_cmd();
    } else {
        std::vector<std::string> argv{narrow(launch.application)};
        argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
        line = windows_command_line(argv);
    }
    if (!line) return make_error(line.error());
    launch.command_line = widen(*line);

    if (!cmd.env.empty()) {
        auto block = environment_block(cmd);
        if (!block) return make_error(block.error());
        launch.environment = std::move(*block);
    }
    launch.cwd = cmd.cwd.wstring();
    return launch;
}

Result<PROCESS_INFORMATION> create_process(const Launch& launch, const StartOptions& options) {
    const DWORD count = (options.inherit.empty() ? 0u : 1u) + (options.console ? 1u : 0u);
    SIZE_T size = 0;
    // Expected to fail: with a null list, this call just reports the bytes needed for `count`
    // attributes.
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size))
        return make_error("无法准备子进程: " + error_text(GetLastError()));
    // Created only once the list is initialised, and after `storage`, so the list is deleted on
    // each return path before its buffer is freed.
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST l;
        ~ListGuard() { DeleteProcThreadAttributeList(l); }
    } guard{list};
    // The list holds pointers to the values: they must outlive the call.
    std::vector<HANDLE> inherit = options.inherit;
    HPCON console = options.console;
    if (!inherit.empty() && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr))
        return make_error("无法准备子进程: " + error_text(GetLastError()));
    // This attribute takes the console handle itself as the value, unlike the handle list above,
    // which takes a pointer to an array.
    if (console && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console,
                                              nullptr, nullptr))
        return make_error("无法准备子进程: " + error_text(GetLastError()));

    STARTUPINFOEXW si{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; the smaller
    // size would not cover lpAttributeList.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = options.in;
    si.StartupInfo.hStdOutput = options.out;
    si.StartupInfo.hStdError = options.err;
    si.lpAttributeList = list;

    PROCESS_INFORMATION pi{};
    // The command line and the environment must be writable memory for
    // CreateProcessW.
    std::wstring line = launch.command_line;
    line.push_back(L'\0');
    std::wstring environment = launch.environment;
    // The handle list works only with inheritance switched on, and narrows it to the listed
    // handles, which must themselves be inheritable. Without a list, inheritance stays off, since
    // TRUE would pass on every inheritable handle we hold.
    const BOOL ok = CreateProcessW(launch.application.c_str(), line.data(), nullptr, nullptr,
                                   inherit.empty() ? FALSE : TRUE,
                                   options.flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                   environment.empty() ? nullptr : environment.data(),
                                   launch.cwd.empty() ? nullptr : launch.cwd.c_str(), &si.StartupInfo, &pi);
    if (!ok) return make_error("无法启动 " + narrow(launch.application) + ": " + error_text(GetLastError()));
    // The process and thread handles in `pi` now belong to the caller, who has to close both.
    return pi;
}

// Skips the program search and argument checks of prepare_launch, so it has no error to return.
// Environment and cwd stay empty: the child inherits both.
Launch prepare_literal_cmd(std::string_view text) {
    Launch launch;
    launch.application = system_cmd();
    launch.command_line = widen(cmd_exe_literal_command_line(text));
    return launch;
}

}  // namespace quill::win32
