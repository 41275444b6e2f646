#include "platform/winsock_win32.hpp"

#include <string>

#include "platform/utf16_win32.hpp"

namespace quill::win32 {

bool winsock_ready() noexcept {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

Error wsa_error(const char* what) {
    return make_error(std::string(what) + ": " + error_text(static_cast<DWORD>(::WSAGetLastError())));
}

}  // namespace quill::win32
