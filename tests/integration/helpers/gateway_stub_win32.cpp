// Stands in for the package's gateway on Windows: `gateway_stub gateway
// --port N` listens on 127.0.0.1:N until a client sends "quit" (or a minute
// has passed, so a failed test leaves nothing behind). When the variable
// QUILL_STUB_REPORT names a file, it first writes its working folder and its
// USERPROFILE and HOME values there, one per line, in UTF-8.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::string env(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? utf8(buf) : std::string("<unset>");
}

void report() {
    wchar_t path[4096];
    const DWORD n = GetEnvironmentVariableW(L"QUILL_STUB_REPORT", path, 4096);
    if (n == 0 || n >= 4096) return;
    wchar_t cwd[4096];
    GetCurrentDirectoryW(4096, cwd);
    const std::string text = utf8(cwd) + "\n" + env(L"USERPROFILE") + "\n" + env(L"HOME") + "\n";
    FILE* f = _wfopen(path, L"wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (port <= 0) return 2;
    report();
    WSADATA d;
    if (WSAStartup(MAKEWORD(2, 2), &d) != 0) return 3;
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0) return 4;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(l, &r);
        timeval tv{1, 0};
        if (select(0, &r, nullptr, nullptr, &tv) != 1) continue;
        SOCKET c = accept(l, nullptr, nullptr);
        if (c == INVALID_SOCKET) continue;
        char buf[8] = {};
        const int n = recv(c, buf, 4, 0);
        closesocket(c);
        if (n == 4 && std::memcmp(buf, "quit", 4) == 0) break;
    }
    closesocket(l);
    return 0;
}
