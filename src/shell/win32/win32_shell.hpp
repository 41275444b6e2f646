#pragma once
// The Windows window shell: one frameless Win32 window hosting a WebView2
// that shows the embedded page from a private https host. Used by
// quillomar.exe and by the window tests' probe program, which watches it as
// a ShellObserver (shell/window_observer.hpp).
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>

#include "shell/win32/webview2_com.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/window_config.hpp"
#include "shell/window_host.hpp"
#include "shell/window_observer.hpp"

namespace quill::win32 {

/// The main window's class name: a second start finds the window by it.
inline constexpr wchar_t kWindowClass[] = L"QuillomarMainWindow";
/// Posted to the window: texts wait in the outbox.
inline constexpr UINT kDrainMessage = WM_APP + 1;
/// Posted by a second start of the program: come to the front.
inline constexpr UINT kPresentMessage = WM_APP + 2;
/// Posted by the page's drag request: the move loop runs from the window's
/// own message, never inside a web view event handler.
inline constexpr UINT kDragMessage = WM_APP + 3;
/// Posted by the ProcessFailed handler: the recovery (wParam: the kind)
/// runs after the handler has returned, as the runtime's rules ask.
inline constexpr UINT kRecoverMessage = WM_APP + 4;
/// Posted when the runtime could not start: told once no WebView2 callback
/// is on the stack (a message box inside one is not allowed).
inline constexpr UINT kFailMessage = WM_APP + 5;
/// Shows the window when the page has not finished loading in time: a page
/// that never loads is still better seen than an invisible program. Armed
/// when the window is created, so a runtime that never answers is covered.
inline constexpr UINT_PTR kShowTimer = 1;
inline constexpr UINT kShowTimeoutMs = 10000;
/// The retry button of the window's own text screen.
inline constexpr int kRetryButton = 100;
/// "Render process unresponsive" comes again every few seconds while the
/// page hangs, and a busy machine (npm unpacking) makes single ones: acted
/// on at this many in a row.
inline constexpr int kUnresponsiveReportsToAct = 3;
/// At most this many recoveries in a minute; then the window says so and
/// offers a retry instead of reloading for ever.
inline constexpr int kRecoveriesPerMinute = 3;

class Shell;

/// This shell's calls of the window observer: start_failed, window_placed,
/// window_shown, drag_requested, dpi_changed and fallback_shown.
using ShellObserver = WindowObserver<Shell>;

class Shell final : public WindowBackEnd {
public:
    /// `observer` may be null; it must outlive the shell.
    Shell(const Settings& settings, ShellObserver* observer);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Creates the window, hidden, and starts the web view; the window is
    /// shown once the page has loaded (its first frame is painted then), so
    /// a failed start shows no window at all. False (with the failure
    /// reported) when nothing could be started.
    bool open(const WebView2Runtime& runtime) noexcept;

    /// Runs the message loop until the window is gone; the exit code.
    int run() noexcept;

    void minimize() noexcept override;
    void close() noexcept override;
    void start_drag() noexcept override;
    void set_focus() noexcept override;

    // WindowBackEnd.
    void wake_ui() noexcept override;
    void deliver_to_page(const std::string& text) noexcept override;

    /// The page's event sink. A run still in progress when the window has
    /// closed is interrupted through it (its events then go nowhere, its log
    /// lines to the run log).
    EventSink& events() noexcept { return host_; }

    /// The window procedure's body (UI thread).
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

private:
    HRESULT on_environment(HRESULT error, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT error, ICoreWebView2Controller* controller);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_navigation_completed();
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    /// Starts creating an environment, trying a failed start once more
    /// unless this is already the second attempt.
    HRESULT start_environment(bool second_attempt = false);
    void turn_off_browser_features();
    void show_window();
    void place_window();
    void drag_now();
    void fit_web_view();
    void focus_page();
    void make_transparent();
    void show_fallback(const std::string& text);
    void hide_fallback();
    void paint_fallback();
    void recover(int kind);
    bool may_recover();
    void restart_runtime();
    void fail(WebView2StartFailure cause, const std::string& detail);
    void report_failure();
    ShellObserver* observer_;
    bool shown_ = false;
    bool loaded_ = false;            // the first page load has completed
    bool environment_retried_ = false;  // creation is retried once, as the loader does
    std::wstring fallback_text_;     // not empty while the text screen shows
    HWND retry_button_ = nullptr;
    HFONT font_ = nullptr;
    int unresponsive_reports_ = 0;
    std::deque<std::chrono::steady_clock::time_point> recoveries_;
    std::string failure_;            // waiting for kFailMessage
    HWND hwnd_ = nullptr;
    // The window that wake_ui posts to, read by any thread; null once gone.
    std::atomic<HWND> wake_target_{nullptr};
    WebView2Runtime runtime_;
    std::wstring data_folder_;
    int exit_code_ = 0;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
    Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
    WindowHost host_;
};

/// Says that the window cannot be shown: on standard error (in the parent's
/// console when there is one) and in a message box, unless `observer` (may
/// be null) takes note of it instead.
void report_start_failure(const std::string& text, ShellObserver* observer) noexcept;

/// Says that no WebView2 runtime was found, as report_start_failure does,
/// with a Yes/No box whose Yes opens the runtime's download page.
void report_missing_runtime(ShellObserver* observer) noexcept;

/// Runs the window as run_window does (one per session, interrupting a run
/// under way when it closes, ending the process), with `observer` (null for
/// the program's own window) told what it does.
int run_win32_window(const Settings& settings, ShellObserver* observer) noexcept;

}  // namespace quill::win32
