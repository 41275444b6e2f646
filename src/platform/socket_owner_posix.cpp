/*
 * Finds who listens on a TCP port by joining two views in /proc: the socket tables give a
 * listener's inode and account, and the descriptor links of the processes lead from an inode to a
 * pid. listener_owner gathers the sockets of both address families first, settles the account from
 * the tables alone, and only then searches for the process, whose program file and command line
 * are read last. So the account is known even where the process cannot be found, and a pid, once
 * found, may still come without its image or arguments.
 */
#include "platform/socket_owner.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quill {

namespace {

namespace fs = std::filesystem;

struct Socket {
    unsigned long inode = 0;
    unsigned long uid = 0;
};

constexpr std::string_view listen_state = "0A";

// The listening sockets on `port` in one of /proc/net/tcp, /proc/net/tcp6.
// Their lines: "sl local:port remote:port st queues timer retransmits uid
// timeout inode …", addresses and port in hex.
void listening_on(const char* table, std::uint16_t port, std::vector<Socket>& found) {
    // A table that cannot be opened gives no lines, so it adds nothing and the other table still
    // counts.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column heads
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retransmits;
        Socket s;
        if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> s.uid)) continue;
        std::string timeout;
        if (!(fields >> timeout >> s.inode)) continue;
        if (state != listen_state) continue;
        // For example, 0100007F:1F90 splits at the colon, and 1F90 read as hex is port 8080.
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long p = 0;
        try {
            p = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (...) {
            continue;
        }
        if (p == port) found.push_back(s);
    }
}

std::optional<std::uint32_t> pid_holding(unsigned long inode) {
    const std::string want = fmt::format("socket:[{}]", inode);
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        // Only all-digit names are processes; the check also keeps names such as self away from
        // the stoul below.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        // Another account's descriptors are closed to us: skipped.
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd.path(), link_ec).string() == want) return static_cast<std::uint32_t>(std::stoul(name));
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> command_line_of(std::uint32_t pid) {
    std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
    if (!in) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.empty()) return std::nullopt;
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, so two NULs in a row give an empty argument, which is kept;
        // text after the last NUL still becomes an argument.
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace

Result<ListenerOwner> listener_owner(std::uint16_t port) noexcept {
    return guarded([&]() -> Result<ListenerOwner> {
        std::vector<Socket> sockets;
        listening_on("/proc/net/tcp", port, sockets);
        listening_on("/proc/net/tcp6", port, sockets);
        if (sockets.empty()) return make_error(fmt::format("端口 {} 上没有可见的监听套接字", port));
        const unsigned long me = ::geteuid();
        ListenerOwner owner;
        // Two sockets on one port (IPv4 and IPv6) may belong to two
        // programs: one of another account is enough to know it is not ours.
        for (const Socket& s : sockets) {
            // Returns with pid, image and arguments unset: no process is looked up once a foreign
            // socket is seen.
            if (s.uid != me) {
                owner.same_user = false;
                return owner;
            }
        }
        owner.same_user = true;
        for (const Socket& s : sockets) {
            if (s.inode == 0) continue;
            if (auto pid = pid_holding(s.inode)) {
                owner.pid = *pid;
                std::error_code ec;
                const fs::path exe = fs::read_symlink(fmt::format("/proc/{}/exe", *pid), ec);
                if (!ec) owner.image = exe.string();
                owner.args = command_line_of(*pid);
                return owner;
            }
        }
        // No process matched an inode: pid stays 0, while same_user is already true.
        return owner;
    });
}

}  // namespace quill
