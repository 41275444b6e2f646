#pragma once
// Winsock start-up and error text for the Windows socket files (the TCP
// probe and the loopback server). Included only by *_win32.cpp.
#include <winsock2.h>

#include "common/result.hpp"

namespace quill::win32 {

/// Starts Winsock once per process, before the first socket; it is left
/// started for the rest of the program's life. False when it cannot start.
bool winsock_ready() noexcept;

/// "{what}: " and the system's text for WSAGetLastError().
Error wsa_error(const char* what);

}  // namespace quill::win32
