/*
 * Turns a raw header block into name and value pairs and looks one up by name, ignoring ASCII
 * case.
 */
#include "platform/http.hpp"

#include "common/text.hpp"

namespace quill {

std::string HttpHead::header(std::string_view name) const {
    const std::string wanted = to_lower_ascii(name);
    std::string value;
    for (const auto& [n, v] : headers)
        if (to_lower_ascii(n) == wanted) value = v;
    return value;
}

std::vector<std::pair<std::string, std::string>> parse_header_block(std::string_view block) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        // Without a final newline, end is the block's size, so start passes it and the loop stops.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return fields;
}

}  // namespace quill
