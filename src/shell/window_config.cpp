/*
 * Decides what a web view may load and builds the text that goes to the page or to the user. The
 * navigation verdict and the path lookup both rest on one origin test, so an address that fails it
 * neither loads in place nor yields a path. The start-failure messages and the version check serve
 * the WebView2 start. Nothing here keeps state between calls; results depend on the arguments and
 * the constants of the configuration header.
 */
#include "shell/window_config.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "platform/url_opener.hpp"

namespace quill {

bool is_page_address(std::string_view url, std::string_view page_origin) noexcept {
    if (url.size() < page_origin.size()) return false;
    // Only the origin part is lowered, so the case of the path plays no role here. The length
    // check above keeps this prefix whole.
    if (to_lower_ascii(url.substr(0, page_origin.size())) != to_lower_ascii(page_origin)) return false;
    // "app://quillomar.example/", "app://quillomar@host/" or a port would
    // share the prefix: only the end of the authority may follow it.
    if (url.size() == page_origin.size()) return true;
    const char next = url[page_origin.size()];
    return next == '/' || next == '?' || next == '#';
}

NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view page_origin) noexcept {
    // A new window is never made, not even for the page's own addresses: the
    // program has exactly one window.
    if (!request.new_window && is_page_address(request.url, page_origin)) return NavigationVerdict::Load;
    // A request with no click behind it has button 0, so a window.open run by script is refused,
    // even for an https address.
    const bool primary_click = request.mouse_button == 1 && !request.meta && !request.alt;
    const bool asks_outside = request.new_window || request.ctrl || request.shift;
    if (primary_click && asks_outside && url_scheme_allowed(request.url)) return NavigationVerdict::OpenOutside;
    return NavigationVerdict::Refuse;
}

std::string page_receive_script(std::string_view json_text) {
    // ensure_ascii: \uXXXX for everything past ASCII, which also covers
    // U+2028/U+2029 (line ends inside older engines' string literals);
    // invalid UTF-8 becomes U+FFFD instead of throwing.
    const std::string literal =
        nlohmann::json(std::string(json_text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // dump() already puts the quotes around the literal; adding more here would break the script.
    return "window.__quillomarReceive(" + literal + ")";
}

std::string webview2_missing_message() {
    return "未检测到 WebView2 运行时，请先安装 Microsoft Edge WebView2 运行时后重试。\n下载地址：" +
           std::string(WindowConfig::webview2_download_page);
}

std::string webview2_start_failure_message(WebView2StartFailure failure, std::string_view detail) {
    const std::string download = "\n下载地址：" + std::string(WindowConfig::webview2_download_page);
    switch (failure) {
        case WebView2StartFailure::RuntimeMissing: return webview2_missing_message();
        case WebView2StartFailure::RuntimeTooOld:
            return "WebView2 运行时版本过旧（" + std::string(detail) +
                   "），请更新 Microsoft Edge WebView2 运行时后重试。" + download;
        case WebView2StartFailure::EnvironmentFailed:
            return "WebView2 运行时已安装，但无法启动（创建 WebView2 环境失败：" + std::string(detail) +
                   "）。请重启电脑后重试，或重新安装 WebView2 运行时。" + download;
        case WebView2StartFailure::ControllerFailed:
            return "WebView2 运行时已启动，但无法创建页面视图（创建 WebView2 控制器失败：" + std::string(detail) +
                   "）。请重启电脑后重试。";
    }
    // Reached only by a value outside the enumerators, as each case returns.
    return webview2_missing_message();
}

bool webview2_version_supported(std::string_view version) noexcept {
    // Compared part by part as numbers: "100.0.1.0" is newer than "86.0.616.0".
    auto parts = [](std::string_view v, unsigned long (&out)[4]) {
        int i = 0;
        unsigned long n = 0;
        bool digit = false;
        for (char c : v) {
            if (c >= '0' && c <= '9') {
                n = n * 10 + static_cast<unsigned long>(c - '0');
                if (n > 1000000000UL) return false;
                digit = true;
            } else if (c == '.' && digit && i < 3) {
                out[i++] = n;
                n = 0;
                digit = false;
            } else {
                return false;
            }
        }
        // Exactly four parts are needed: "86.0.616" ends with i at 2 and counts as unreadable, as
        // does a trailing dot.
        if (!digit || i != 3) return false;
        out[3] = n;
        return true;
    };
    unsigned long have[4], need[4];
    if (!parts(version, have) || !parts(webview2_minimum_version, need)) return true;
    for (int i = 0; i < 4; ++i)
        if (have[i] != need[i]) return have[i] > need[i];
    return true;
}

std::string page_path_of(std::string_view url, std::string_view page_origin) {
    if (!is_page_address(url, page_origin)) return {};
    std::string_view rest = url.substr(page_origin.size());
    // Cuts at whichever comes first: "/index.html?v=1#top" becomes "/index.html". Percent escapes
    // stay undecoded.
    const auto end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.empty()) return "/";
    return std::string(rest);
}

}  // namespace quill
