// A console program for the ConPTY tests. It opens CONOUT$ and CONIN$
// itself, because Wine 8 does not bind a pseudo console child's standard
// handles to the console.
//
//   pty_wizard_win32 menu          draws a three-option menu, moves its
//                                  highlight with Up/Down, exits with the
//                                  chosen index on Enter (9 on Escape)
//   pty_wizard_win32 <entry> onboard
//                                  a scripted set-up wizard drawn like the
//                                  package's: each question waits for keys up
//                                  to Enter; every key sequence received is
//                                  appended to "<entry>.keys", one per line
//                                  (ESC as "^[", CR as "^M"); exits 0 after
//                                  its last screen. When the entry file says
//                                  "exit-early" it exits 1 after the title;
//                                  "hang": it never finishes its first screen;
//                                  "leave-running": it first starts a stand-in
//                                  browser and a stand-in gateway (detached,
//                                  as a wizard opens them), writes their
//                                  process ids to "<entry>.pids", then hangs.
//   pty_wizard_win32 linger SECONDS   a stand-in: sleeps, then exits 0
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE g_out = INVALID_HANDLE_VALUE;
HANDLE g_in = INVALID_HANDLE_VALUE;

std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

void put(const std::string& text) {
    const std::wstring w = widen(text);
    DWORD n = 0;
    WriteConsoleW(g_out, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
}

// The next key as the bytes a terminal would send: "\x1b[A", "\x1b[B", "\r",
// " ", "\x1b", or the character typed. Understands both key events with
// virtual key codes and VT sequences delivered as characters.
std::string next_key() {
    std::string pending;
    for (;;) {
        INPUT_RECORD rec;
        DWORD n = 0;
        if (!ReadConsoleInputW(g_in, &rec, 1, &n) || n == 0) return {};
        if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
        const auto& k = rec.Event.KeyEvent;
        if (pending.empty()) {
            switch (k.wVirtualKeyCode) {
                case VK_UP: return "\x1b[A";
                case VK_DOWN: return "\x1b[B";
                case VK_RETURN: return "\r";
                default: break;
            }
        }
        const wchar_t c = k.uChar.UnicodeChar;
        if (c == 0) continue;
        if (c > 0x7f) return std::string("?");
        pending.push_back(static_cast<char>(c));
        if (pending == "\x1b") {
            // A lone Escape, or the start of an arrow key sent as text.
            DWORD waiting = 0;
            if (WaitForSingleObject(g_in, 200) != WAIT_OBJECT_0 || !GetNumberOfConsoleInputEvents(g_in, &waiting) ||
                waiting == 0)
                return pending;
            continue;
        }
        if (pending == "\x1b[") continue;
        return pending;
    }
}

int menu() {
    const char* options[] = {"Alpha", "Beta", "Gamma"};
    int at = 0;
    for (;;) {
        put("◆  选一个\r\n");
        for (int k = 0; k < 3; ++k) put(std::string("│  ") + (k == at ? "● " : "○ ") + options[k] + "\r\n");
        put("└\r\n");
        const std::string key = next_key();
        if (key == "\x1b[B") at = (at + 1) % 3;
        else if (key == "\x1b[A") at = (at + 2) % 3;
        else if (key == "\r") return at;
        else if (key == "\x1b" || key.empty()) return 9;
    }
}

std::string file_text(const std::string& path) {
    std::string text;
    if (FILE* f = _wfopen(widen(path).c_str(), L"rb")) {
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Starts this program again as "linger 120", detached from the console the
// way node's detached spawn starts a browser; returns its process id.
DWORD start_stand_in() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" linger 120";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

int wizard(const std::string& entry) {
    const std::string behaviour = file_text(entry);
    if (behaviour.find("leave-running") != std::string::npos) {
        const DWORD browser = start_stand_in();
        const DWORD gateway = start_stand_in();
        if (FILE* f = _wfopen(widen(entry + ".pids").c_str(), L"wb")) {
            std::fprintf(f, "%lu %lu\n", static_cast<unsigned long>(browser), static_cast<unsigned long>(gateway));
            std::fclose(f);
        }
        put("┌  Kestrune 安装引导\r\n◆  请输入工作区目录\r\n│\r\n└\r\n");
        for (;;) Sleep(1000);
    }
    if (behaviour.find("exit-early") != std::string::npos) {
        put("┌  Kestrune 安装引导\r\n│  无法创建配置目录\r\n");
        Sleep(200);
        return 1;
    }
    if (behaviour.find("hang") != std::string::npos) {
        put("┌  Kestrune 安装引导\r\n◆  正在检查运行环境\r\n");
        for (;;) Sleep(1000);
    }
    const std::vector<std::string> screens = {
        "┌  Kestrune 安装引导\r\n│\r\n◆  我了解风险，继续吗？\r\n│  ○ Yes / ● No\r\n└\r\n",
        "◇  继续吗？\r\n│  Yes\r\n│\r\n◆  安装引导模式\r\n│  ● 快速开始\r\n│  ○ 手动配置\r\n└\r\n",
        "◇  安装引导模式\r\n│  快速开始\r\n│\r\n◆  模型/认证提供商\r\n│  ● OpenAI\r\n│  ○ Google\r\n│  ○ Qwen\r\n└\r\n",
        "◇  模型/认证提供商\r\n│  Qwen\r\n│\r\n◆  Qwen 认证方法\r\n│  ● Qwen OAuth\r\n│  ○ 返回\r\n└\r\n",
        "◇  Qwen 认证方法\r\n│  Qwen OAuth\r\n│\r\n│  https://chat.sample.test/authorize?state=1\r\n",
        "◇  Qwen OAuth完成\r\n│\r\n◆  默认模型\r\n│  ● 保持当前\r\n│  ○ 其他\r\n└\r\n",
        "◇  默认模型\r\n│  保持当前\r\n│\r\n◆  选择通道（快速开始）\r\n│  ● Telegram\r\n│  ○ 暂时跳过\r\n└\r\n",
        "◇  选择通道\r\n│  暂时跳过\r\n│\r\n◆  现在配置技能？（推荐）\r\n│  ● Yes / ○ No\r\n└\r\n",
        "◇  现在配置技能？\r\n│  No\r\n│\r\n◆  启用钩子？\r\n│  ◻ boot-md\r\n│  ◻ 暂时跳过\r\n└\r\n",
        "◇  启用钩子？\r\n│  暂时跳过\r\n│\r\n◆  您想如何孵化您的机器人？\r\n│  ● 在 TUI 中孵化\r\n│  ○ 打开网页界面\r\n└\r\n",
    };
    FILE* log = _wfopen(widen(entry + ".keys").c_str(), L"ab");
    for (std::size_t i = 0; i < screens.size(); ++i) {
        put(screens[i]);
        if (i == 4) {
            Sleep(300);  // the sign-in: no keys, the confirmation follows
            continue;
        }
        std::string keys;
        for (;;) {
            const std::string k = next_key();
            if (k.empty()) return 5;
            keys += k;
            if (k == "\r") break;
        }
        if (log) {
            std::string shown;
            for (char c : keys) shown += c == '\x1b' ? std::string("^[") : c == '\r' ? std::string("^M") : std::string(1, c);
            std::fprintf(log, "%s\n", shown.c_str());
            std::fflush(log);
        }
    }
    put("◇  您想如何孵化您的机器人？\r\n│  打开网页界面\r\n│\r\n└  安装引导完成\r\n");
    if (log) std::fclose(log);
    Sleep(200);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    if (argc >= 3 && std::wstring(argv[1]) == L"linger") {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])) * 1000);
        return 0;
    }
    g_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    g_in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (g_out == INVALID_HANDLE_VALUE || g_in == INVALID_HANDLE_VALUE) return 3;
    DWORD mode = 0;
    if (GetConsoleMode(g_out, &mode)) SetConsoleMode(g_out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    // Keys one at a time, not echoed, not gathered into lines.
    SetConsoleMode(g_in, ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (argc >= 2 && std::wstring(argv[1]) == L"menu") return menu();
    if (argc >= 3 && std::wstring(argv[2]) == L"onboard") {
        const std::wstring e = argv[1];
        const int n = WideCharToMultiByte(CP_UTF8, 0, e.data(), static_cast<int>(e.size()), nullptr, 0, nullptr, nullptr);
        std::string entry(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, e.data(), static_cast<int>(e.size()), entry.data(), n, nullptr, nullptr);
        return wizard(entry);
    }
    return 2;
}
