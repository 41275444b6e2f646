#include "platform/process.hpp"
#include "platform/url_opener.hpp"

namespace quill {

Result<void> open_url(std::string_view url) noexcept {
    if (!url_scheme_allowed(url)) return make_error("不支持打开该地址: " + std::string(url));
    // xdg-open picks the user's browser (and honours $BROWSER); it returns
    // once the browser has been handed the address, so it is waited for.
    Command cmd;
    cmd.program = "xdg-open";
    cmd.args = {std::string(url)};
    auto r = run_process(cmd);
    if (!r) return make_error(r.error());
    if (r->exit_code != 0)
        return make_error("xdg-open 失败 (exit code: " + (r->exit_code ? std::to_string(*r->exit_code) : std::string("None")) + ")");
    return {};
}

}  // namespace quill
