/*
 * Asks for the installed Node.js version and, separately, judges a version text by its major
 * number.
 */
#include "node_manager/node_check.hpp"

#include <charconv>
#include <cstdint>

#include "common/text.hpp"

namespace quill {

NodeCheck detect_node(Outside& outside) noexcept {
    try {
        auto run = outside.node_version();
        if (!run) return {false, std::nullopt, run.error()};
        if (run->exit_code != 0) return {};
        return {true, trim_unicode(run->out), std::nullopt};
    } catch (...) {
        return {};
    }
}

bool node_version_supported(std::string_view version) noexcept {
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    // Without a dot, find gives npos and the whole text is kept; "v22.3.1" leaves "22".
    version = version.substr(0, version.find('.'));
    if (!version.empty() && version.front() == '+') version.remove_prefix(1);
    // from_chars alone would accept "22abc" and a second sign; the whole
    // piece must be digits.
    if (version.empty()) return false;
    for (char c : version)
        if (c < '0' || c > '9') return false;
    std::uint32_t major = 0;
    const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
    // A number above 4294967295 fails here as out of range instead of wrapping round.
    if (ec != std::errc() || end != version.data() + version.size()) return false;
    // So "21.9.0" is refused and "22.0.0" accepted.
    return major > 21;
}

}  // namespace quill
