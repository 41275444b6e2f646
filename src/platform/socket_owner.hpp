#pragma once
// Who holds a listening TCP port: the process, its program file, its
// command line and whether it runs as this program's account. The gateway
// check asks this before the package's own status, so that the token never
// goes to another program and the package's own gateway is never turned away
// while it warms up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace quill {

/// What the system tells about the owner of a listening socket. Any field
/// may be unknown: another account's process is often closed to us.
struct ListenerOwner {
    std::uint32_t pid = 0;                 // 0 = not known
    std::optional<std::string> image;      // full path of the program file (UTF-8)
    std::optional<std::vector<std::string>> args;  // its command line, argv[0] first
    std::optional<bool> same_user;         // runs as the account this program runs as
};

/// The owner of a socket listening on TCP `port` (IPv4 or IPv6, any local
/// address, so also one bound to 127.0.0.1). Linux: the socket's inode in
/// /proc/net/tcp{,6}, then the process whose /proc/<pid>/fd holds it;
/// Windows: GetExtendedTcpTable with owner process ids, then the process's
/// image and command line. An error when no listening socket on the port is
/// visible; a socket seen without its process gives what is known (the
/// account, on Linux). Callable from any thread.
Result<ListenerOwner> listener_owner(std::uint16_t port) noexcept;

}  // namespace quill
