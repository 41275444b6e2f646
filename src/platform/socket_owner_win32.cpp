#include "platform/socket_owner.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <vector>

#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

using win32::Handle;

// The owner ids of the sockets listening on `port` in one address family's
// table, IPv4 first: that is what a connection to 127.0.0.1 reaches.
template <typename Table>
void listening_pids(ULONG family, std::uint16_t port, std::vector<DWORD>& pids) {
    DWORD size = 0;
    if (::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
        ERROR_INSUFFICIENT_BUFFER)
        return;
    // The table can grow between the two calls: a little room on top.
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<DWORD>(buffer.size());
    if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        // The port is kept in network byte order in the low 16 bits.
        if (::ntohs(static_cast<u_short>(table->table[i].dwLocalPort & 0xffff)) == port)
            pids.push_back(table->table[i].dwOwningPid);
    }
}

std::optional<std::vector<std::string>> command_line_of(HANDLE process) {
    // ProcessCommandLineInformation (60): the command line as a
    // UNICODE_STRING right at the start of the buffer; Windows 8.1 and later.
    using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return std::nullopt;
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")));
    if (!query) return std::nullopt;
    struct Counted {
        USHORT length;
        USHORT maximum;
        PWSTR text;
    };
    ULONG size = 0;
    (void)query(process, 60, nullptr, 0, &size);
    if (size < sizeof(Counted) || size > (1u << 20)) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (query(process, 60, buffer.data(), size, &size) < 0) return std::nullopt;
    const auto* line = reinterpret_cast<const Counted*>(buffer.data());
    if (!line->text || line->length == 0) return std::nullopt;
    const std::wstring text(line->text, line->length / sizeof(wchar_t));
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(text.c_str(), &count);
    if (!argv) return std::nullopt;
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(win32::narrow(argv[i]));
    ::LocalFree(argv);
    return args;
}

std::optional<std::vector<unsigned char>> user_of(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    (void)::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    return std::vector<unsigned char>(sid, sid + length);
}

}  // namespace

Result<ListenerOwner> listener_owner(std::uint16_t port) noexcept {
    return guarded([&]() -> Result<ListenerOwner> {
        std::vector<DWORD> pids;
        listening_pids<MIB_TCPTABLE_OWNER_PID>(AF_INET, port, pids);
        listening_pids<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port, pids);
        if (pids.empty()) return make_error(fmt::format("端口 {} 上没有可见的监听套接字", port));
        ListenerOwner owner;
        owner.pid = pids.front();
        // Another account's process, or a protected one, refuses to open:
        // then only the id is known.
        Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.pid));
        if (!process.get()) return owner;
        std::wstring image(32768, L'\0');
        DWORD length = static_cast<DWORD>(image.size());
        if (::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
            image.resize(length);
            owner.image = win32::narrow(image);
        }
        owner.args = command_line_of(process.get());
        const auto theirs = user_of(process.get());
        const auto mine = user_of(::GetCurrentProcess());
        if (theirs && mine) owner.same_user = *theirs == *mine;
        return owner;
    });
}

}  // namespace quill
