#include "shell/link_opener.hpp"

#include <cstdio>

#include "platform/url_opener.hpp"

namespace quill {

Result<void> LinkOpener::request(std::string_view url) {
    if (!url_scheme_allowed(url)) return make_error("不支持打开该地址: " + std::string(url));
    hand_over(std::string(url));
    return {};
}

void LinkOpener::hand_over(std::string url) {
    worker_.post([url = std::move(url)] {
        // Nobody waits for the answer: the click has long been handled.
        if (auto r = open_url(url); !r) std::fprintf(stderr, "[window] %s\n", r.error().c_str());
    });
}

}  // namespace quill
