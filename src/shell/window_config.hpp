#pragma once
// The one main window and the program's identity, as both window shells
// (GTK/WebKit, Win32/WebView2) build it, and the rules they share for what the
// web view may load and how native text reaches the page. Portable: the
// shells stay thin and this file is tested on every platform.
#include <string>
#include <string_view>

namespace quill {

/// Fixed at build time; the shells read it at start-up.
struct WindowConfig {
    static constexpr std::string_view product_name = "Quillomar";
    static constexpr std::string_view application_id = "cn.torvel.quillomar";
    static constexpr std::string_view title = "CorvaleAI一键部署";
    static constexpr int width = 750;   // logical pixels
    static constexpr int height = 550;  // logical pixels
    /// Where the page is loaded from. GTK serves the embedded files through a
    /// custom scheme; WebView2 only lets a program answer http(s) requests, so
    /// it uses a private https host that never reaches the network.
    static constexpr std::string_view gtk_page_origin = "app://quillomar";
    static constexpr std::string_view webview2_page_origin = "https://quillomar.localhost";
    static constexpr std::string_view entry_path = "/index.html";
    /// Where a Windows user gets the web-view runtime the window needs.
    static constexpr std::string_view webview2_download_page =
        "https://developer.microsoft.com/microsoft-edge/webview2/";
};

/// What the Windows program says (message box and standard error) when the
/// WebView2 runtime is missing or cannot start: two lines, the second with
/// the download page.
std::string webview2_missing_message();

/// Why the Windows window could not start, each worded for the user by its
/// real cause: a runtime that is missing is not one that is too old, and
/// neither is a runtime that is there but failed to start.
enum class WebView2StartFailure {
    RuntimeMissing,     // no registered runtime, no WebView2Loader.dll
    RuntimeTooOld,      // detail: the installed version
    EnvironmentFailed,  // detail: the HRESULT and its text
    ControllerFailed,   // detail: the HRESULT and its text
};

/// The message box text for `failure`: for a missing runtime
/// webview2_missing_message(); for one too old, the version and the
/// download page; for a failed start, what failed and `detail`.
std::string webview2_start_failure_message(WebView2StartFailure failure, std::string_view detail);

/// The oldest runtime the window works with ("86.0.616.0", the first
/// Evergreen release, which also brought the entry point the program loads).
inline constexpr std::string_view webview2_minimum_version = "86.0.616.0";

/// Whether a runtime version "a.b.c.d" (the `pv` EdgeUpdate records) is at
/// least webview2_minimum_version. Unreadable versions count as new enough:
/// the start itself then says what fails.
bool webview2_version_supported(std::string_view version) noexcept;

/// What a shell does with a navigation the web view is about to make.
enum class NavigationVerdict {
    Load,         // one of the page's own addresses: the web view loads it
    OpenOutside,  // handed to the user's default browser or handler
    Refuse,       // nothing happens: the web view never leaves the page
};

/// One navigation as the web view reports it.
struct NavigationRequest {
    std::string_view url;
    bool new_window = false;  // target _blank, window.open, or the engine's "open in new window"
    int mouse_button = 0;     // 1 primary, 2 middle, 3 secondary; 0 not started by a click
    bool ctrl = false, shift = false, meta = false, alt = false;
};

/// Decides a navigation for a page served from `page_origin` (scheme and host,
/// no trailing slash). The page's own addresses load in place; a primary click
/// without Meta or Alt that asks for a new window (a `_blank` link) or is made
/// with Ctrl or Shift goes to the default browser when its scheme is http,
/// https, mailto or tel; everything else is refused, so the window always
/// shows the page. Called by the shells on their UI thread.
NavigationVerdict decide_navigation(const NavigationRequest& request, std::string_view page_origin) noexcept;

/// True when `url` lies under `page_origin` (same scheme and host, any path),
/// compared without regard to the case of scheme and host.
bool is_page_address(std::string_view url, std::string_view page_origin) noexcept;

/// The fixed script through which the GTK shell hands one bridge message to
/// the page: `window.__quillomarReceive("<json_text as a string literal>")`.
/// The message travels as data inside a JavaScript string literal with every
/// character outside printable ASCII, quotes and backslashes escaped, so no
/// native text can end the literal or become script.
std::string page_receive_script(std::string_view json_text);

/// The path part of an address under `page_origin` ("/" for the origin
/// itself), without query or fragment; "" when the address lies elsewhere.
std::string page_path_of(std::string_view url, std::string_view page_origin);

}  // namespace quill
