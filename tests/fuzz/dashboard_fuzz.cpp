// Fuzz target: the dashboard address check. The first two bytes are the
// gateway port, the rest is an address the package might print. The check
// must agree with a plain reading of what it promises: an http(s) address of
// 127.0.0.1 or localhost on that port, no user part, nothing an address
// never holds unencoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/gateway_detail.hpp"

namespace {

bool reference_accepts(std::string_view url, unsigned port) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    std::string_view rest;
    if (url.substr(0, 7) == "http://")
        rest = url.substr(7);
    else if (url.substr(0, 8) == "https://")
        rest = url.substr(8);
    else
        return false;
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
    const std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string host;
    for (char c : authority.substr(0, colon)) host += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    if (host != "127.0.0.1" && host != "localhost") return false;
    std::string_view digits = authority.substr(colon + 1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits == std::to_string(port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view url(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool accepted = quill::gateway_detail::is_gateway_address(url, port);
    if (accepted != reference_accepts(url, port)) {
        std::fprintf(stderr, "port %u, address %.*s: check says %d\n", port, int(url.size()), url.data(), accepted);
        std::abort();
    }
    return 0;
}
