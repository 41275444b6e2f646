#pragma once
// The Windows window shell: one frameless Win32 window hosting a WebView2
// that shows the embedded page from a private https host. Internal to
// shell/win32/.
#include <wrl/client.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/link_opener.hpp"
#include "shell/win32/webview2_com.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace quill::win32 {

/// The main window's class name: a second start finds the window by it.
inline constexpr wchar_t kWindowClass[] = L"QuillomarMainWindow";
/// Posted to the window: texts wait in the outbox.
inline constexpr UINT kDrainMessage = WM_APP + 1;
/// Posted by a second start of the program: come to the front.
inline constexpr UINT kPresentMessage = WM_APP + 2;

/// Texts for the page, queued from any thread; the window drains them on
/// the UI thread. Shared with replies still in flight after the window is gone.
struct Outbox {
    std::mutex m;
    std::deque<std::string> texts;
    HWND hwnd = nullptr;  // guarded by m; null once the window is gone
};

class Shell final : public WindowControl {
public:
    Shell(bool probe, const Settings& settings);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Creates and shows the window and starts the web view. False (with the
    /// failure reported) when nothing could be shown.
    bool open(const WebView2Runtime& runtime) noexcept;

    /// Runs the message loop until the window is gone; the exit code.
    int run() noexcept;

    void minimize() noexcept override;
    void close() noexcept override;
    void start_drag() noexcept override;
    void set_focus() noexcept override;

    /// The page's event sink. A run still in progress when the window has
    /// closed is interrupted through it (its events then go nowhere, its log
    /// lines to the run log).
    EventSink& events() noexcept { return bridge_; }

    /// The window procedure's body (UI thread).
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

private:
    HRESULT on_environment(HRESULT error, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT error, ICoreWebView2Controller* controller);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void drain_outbox();
    void fit_web_view();
    void fail(const std::string& why);
    bool probe_;
    HWND hwnd_ = nullptr;
    int exit_code_ = 0;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
    std::shared_ptr<Outbox> outbox_;
    CommandTable table_;
    PageBridge bridge_;
    LinkOpener links_;
};

/// Says that the window cannot be shown: on standard error (in the parent's
/// console when there is one) and in a message box, or, for the tests
/// (kWindowProbeVariable), as a "probe: message box: …" line instead of the box.
void report_start_failure(const std::string& text, bool probe) noexcept;

}  // namespace quill::win32
