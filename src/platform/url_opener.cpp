#include "platform/url_opener.hpp"

#include "common/text.hpp"

namespace quill {

bool url_scheme_allowed(std::string_view url) noexcept {
    const std::string lower = to_lower_ascii(url.substr(0, 16));
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (starts_with(lower, scheme)) return url.size() > scheme.size();
    return false;
}

}  // namespace quill
