/*
 * Turns proxy settings into one address: the environment lookup hands the first non-blank variable
 * to the parser, which picks one entry from a per-scheme list and adds a missing scheme.
 */
#include "platform/proxy.hpp"

#include <vector>

#include "common/text.hpp"

namespace quill {

std::optional<std::string> proxy_from_environment(const ProxyEnvReader& env) {
    // A blank value counts as unset, so the search moves on to the next name.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        if (auto value = env(name); value && !trim(*value).empty()) return proxy_address(*value);
    return std::nullopt;
}

std::optional<std::string> proxy_address(std::string_view setting) {
    const std::string text = trim(setting);
    if (text.empty()) return std::nullopt;
    std::string chosen = text;
    if (text.find('=') != std::string::npos) {
        std::string https, http, first;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find_first_of("; ", start);
            if (end == std::string::npos) end = text.size();
            const std::string entry = trim(std::string_view(text).substr(start, end - start));
            // Steps past the separator; after the last entry start becomes size + 1, which ends
            // the loop.
            start = end + 1;
            if (entry.empty()) continue;
            const auto eq = entry.find('=');
            const std::string scheme = eq == std::string::npos ? std::string() : to_lower_ascii(entry.substr(0, eq));
            const std::string value = eq == std::string::npos ? entry : entry.substr(eq + 1);
            if (value.empty()) continue;
            if (first.empty()) first = value;
            if (scheme == "https" && https.empty()) https = value;
            if (scheme == "http" && http.empty()) http = value;
        }
        chosen = !https.empty() ? https : !http.empty() ? http : first;
        if (chosen.empty()) return std::nullopt;
    }
    if (chosen.find("://") == std::string::npos) chosen = "http://" + chosen;
    return chosen;
}

}  // namespace quill
