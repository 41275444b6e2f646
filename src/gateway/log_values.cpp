#include <fmt/format.h>

#include "common/text.hpp"
#include "gateway/gateway_detail.hpp"
#include "outside/output_text.hpp"

namespace quill::gateway_detail {

std::string some_code(const std::optional<int>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // Other control characters would garble the log line.
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

std::string excerpt(std::string_view text, std::size_t n) { return utf8_prefix_chars(trim_unicode(text), n); }

}  // namespace quill::gateway_detail
