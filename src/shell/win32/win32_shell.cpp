#include "shell/win32/win32_shell.hpp"

#include <dwmapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>

#include "platform/console.hpp"
#include "platform/log_file.hpp"
#include "report/run_log.hpp"
#include "platform/paths.hpp"
#include "platform/url_opener.hpp"
#include "platform/utf16_win32.hpp"
#include "shell/page_assets.hpp"
#include "shell/win32/com_handler.hpp"
#include "shell/win32/window_rules.hpp"
#include "shell/window_config.hpp"

namespace quill::win32 {

namespace {

using Microsoft::WRL::ComPtr;

// A string the runtime allocated, freed with CoTaskMemFree.
struct CoString {
    LPWSTR p = nullptr;
    ~CoString() { CoTaskMemFree(p); }
    std::string utf8() const { return p ? narrow(p) : std::string(); }
};

std::wstring page_origin() { return widen(WindowConfig::webview2_page_origin); }

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return shell ? shell->handle(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void report_missing_runtime(ShellObserver* observer) noexcept {
    const std::string text = webview2_missing_message();
    attach_parent_console();
    std::string one_line = text;
    for (char& c : one_line)
        if (c == '\n') c = ' ';
    write_line(stderr, one_line);
    std::fflush(stderr);
    if (observer && observer->start_failed(one_line)) return;
    // The user can do something about it: Yes opens the download page.
    const std::wstring ask = widen(text + "\n\n是否现在打开下载页面？");
    if (MessageBoxW(nullptr, ask.c_str(), widen(WindowConfig::title).c_str(), MB_YESNO | MB_ICONERROR) == IDYES)
        (void)open_url(WindowConfig::webview2_download_page);
}

void report_start_failure(const std::string& text, ShellObserver* observer) noexcept {
    // A GUI program's standard error is invisible unless it was started from
    // a console; the message box is what the user sees.
    attach_parent_console();
    std::string one_line = text;
    for (char& c : one_line)
        if (c == '\n') c = ' ';
    write_line(stderr, one_line);
    std::fflush(stderr);
    if (observer && observer->start_failed(one_line)) return;
    MessageBoxW(nullptr, widen(text).c_str(), widen(WindowConfig::title).c_str(), MB_OK | MB_ICONERROR);
}

Shell::Shell(const Settings& settings, ShellObserver* observer) : observer_(observer), host_(*this, settings) {}

void Shell::wake_ui() noexcept {
    if (HWND target = wake_target_.load()) PostMessageW(target, kDrainMessage, 0, 0);
}

void Shell::deliver_to_page(const std::string& text) noexcept {
    if (!webview_) return;  // nothing can have asked before the page loaded
    // The page parses the text: it arrives as a string, never as script.
    try {
        webview_->PostWebMessageAsString(widen(text).c_str());
    } catch (...) {
    }
}

bool Shell::open(const WebView2Runtime& runtime) noexcept {
    runtime_ = runtime;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Opaque until the page has loaded once: a window shown before (the
    // text screen) must be seen, and a transparent one shows nothing.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) {
        report_start_failure("无法创建窗口: " + error_text(GetLastError()), observer_);
        return false;
    }
    // WS_POPUP: no title bar, no border, no sizing frame; the minimise box
    // and system menu keep minimising and the task bar's menu working.
    // Created hidden at its 96-DPI size on the primary monitor; place_window
    // sizes it for the DPI of the monitor it is on.
    hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, widen(WindowConfig::title).c_str(),
                            WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN, 0, 0, WindowConfig::width,
                            WindowConfig::height, nullptr, nullptr, instance, this);
    if (!hwnd_) {
        report_start_failure("无法创建窗口: " + error_text(GetLastError()), observer_);
        return false;
    }
    wake_target_.store(hwnd_);
    place_window();
    // Armed now, not once the runtime answers: an environment or controller
    // that never completes (a known failure of the runtime) would otherwise
    // leave the program running with no window for ever.
    SetTimer(hwnd_, kShowTimer, kShowTimeoutMs, nullptr);

    // The runtime's profile: under the user's local application data, since
    // the default beside the program fails in Program Files. With no home
    // known at all, the runtime's own default is all there is.
    const auto logs = fallback_log_folder();
    data_folder_ = logs ? widen(path_to_utf8(logs->full().parent_path())) + L"\\WebView2" : std::wstring();
    if (const HRESULT hr = start_environment(); FAILED(hr)) {
        // Not inside a callback: told at once.
        report_start_failure(
            webview2_start_failure_message(WebView2StartFailure::EnvironmentFailed, hresult_text(hr)), observer_);
        DestroyWindow(hwnd_);
        return false;
    }
    return true;
}

HRESULT Shell::start_environment(bool second_attempt) {
    const auto attempt = [this] {
        return with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
                [this](HRESULT error, ICoreWebView2Environment* env) { return on_environment(error, env); }),
            [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
                return create_webview2_environment(runtime_, data_folder_, h);
            });
    };
    environment_retried_ = second_attempt;
    HRESULT hr = attempt();
    // The loader tries a failed creation once more (a runtime being updated
    // at that moment, a browser process that was just ending).
    if (FAILED(hr) && !second_attempt) {
        environment_retried_ = true;
        hr = attempt();
    }
    return hr;
}

void Shell::place_window() {
    // The work area and the DPI of the monitor the window is on, so a
    // 150 % monitor gets a 1125 x 825 window and a 100 % one 750 x 550.
    // The monitor the user is looking at: the one under the mouse (the
    // double-click that started the program), else the foreground
    // window's, else the primary one.
    POINT mouse{};
    HMONITOR monitor = GetCursorPos(&mouse) ? MonitorFromPoint(mouse, MONITOR_DEFAULTTONULL) : nullptr;
    if (!monitor) {
        if (HWND front = GetForegroundWindow()) monitor = MonitorFromWindow(front, MONITOR_DEFAULTTONULL);
    }
    if (!monitor) monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(monitor, &info)) work = info.rcWork;
    // On that monitor first, so its DPI is the one the window is sized by.
    SetWindowPos(hwnd_, nullptr, work.left, work.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    const UINT dpi = window_dpi(hwnd_, system_dpi_queries());
    const RECT r = centred_window_rect(work, dpi);
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (observer_) observer_->window_placed(*this, r.right - r.left, r.bottom - r.top, dpi);
}

void Shell::show_window() {
    KillTimer(hwnd_, kShowTimer);
    if (shown_) return;
    shown_ = true;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    if (observer_) observer_->window_shown(*this);
}

int Shell::run() noexcept {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return exit_code_;
}

HRESULT Shell::on_environment(HRESULT error, ICoreWebView2Environment* environment) {
    if (FAILED(error) || !environment) {
        if (!environment_retried_) {
            // Once more, as the loader does; from the window's own message
            // queue, not from inside this handler.
            environment_retried_ = true;
            PostMessageW(hwnd_, kRecoverMessage, static_cast<WPARAM>(-1), 0);
            return S_OK;
        }
        fail(WebView2StartFailure::EnvironmentFailed, hresult_text(FAILED(error) ? error : E_POINTER));
        return S_OK;
    }
    environment_ = environment;
    const HRESULT hr = with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>(
            [this](HRESULT e, ICoreWebView2Controller* c) { return on_controller(e, c); }),
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
            return environment_->CreateCoreWebView2Controller(hwnd_, h);
        });
    if (FAILED(hr)) fail(WebView2StartFailure::ControllerFailed, hresult_text(hr));
    return S_OK;
}

HRESULT Shell::on_controller(HRESULT error, ICoreWebView2Controller* controller) {
    if (FAILED(error) || !controller) {
        fail(WebView2StartFailure::ControllerFailed, hresult_text(FAILED(error) ? error : E_POINTER));
        return S_OK;
    }
    controller_ = controller;
    // Opaque until the page has loaded once (make_transparent): the window
    // may show before, and then must not be a see-through hole.
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_.As(&controller2)))
        controller2->put_DefaultBackgroundColor(loaded_ ? COREWEBVIEW2_COLOR{0, 0, 0, 0}
                                                        : COREWEBVIEW2_COLOR{255, 255, 255, 255});
    if (const HRESULT hr = controller_->get_CoreWebView2(&webview_); FAILED(hr) || !webview_) {
        fail(WebView2StartFailure::ControllerFailed, hresult_text(FAILED(hr) ? hr : E_POINTER));
        return S_OK;
    }
    turn_off_browser_features();
    EventRegistrationToken token{};
    with_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return on_web_message(a); }),
        [&](auto* h) { return webview_->add_WebMessageReceived(h, &token); });
    with_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return on_resource(a); }),
        [&](auto* h) { return webview_->add_WebResourceRequested(h, &token); });
    with_handler<ICoreWebView2NavigationStartingEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) { return on_navigation(a); }),
        [&](auto* h) { return webview_->add_NavigationStarting(h, &token); });
    with_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return on_new_window(a); }),
        [&](auto* h) { return webview_->add_NewWindowRequested(h, &token); });
    with_handler<ICoreWebView2NavigationCompletedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return on_navigation_completed(); }),
        [&](auto* h) { return webview_->add_NavigationCompleted(h, &token); });
    with_handler<ICoreWebView2ProcessFailedEventHandler>(
        std::function<HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return on_process_failed(a); }),
        [&](auto* h) { return webview_->add_ProcessFailed(h, &token); });
    // Every request to the private host is answered from memory (context 0:
    // all kinds of resources); the host never reaches the network.
    webview_->AddWebResourceRequestedFilter((page_origin() + L"/*").c_str(), 0);
    fit_web_view();
    controller_->put_IsVisible(fallback_text_.empty() ? TRUE : FALSE);
    webview_->Navigate((page_origin() + widen(WindowConfig::entry_path)).c_str());
    return S_OK;
}

void Shell::turn_off_browser_features() {
    // A program window, not a browser: no developer tools, context menu,
    // status bar or zoom, and none of the browser's keys (F5 or Ctrl+R would
    // reload the page mid-run, Ctrl+P print it, Ctrl+F search it). The page
    // still receives every key. An older runtime without Settings3 or
    // Settings5 answers E_NOINTERFACE: that feature stays as it is.
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(&settings)) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings.As(&settings3))) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(settings.As(&settings5))) settings5->put_IsPinchZoomEnabled(FALSE);
}

HRESULT Shell::on_navigation_completed() {
    // The page has loaded and painted: now the window can show without a
    // transparent or empty frame, and the keyboard goes to the page (Tab
    // and Enter work without a click first). Also after every reload.
    if (!loaded_) {
        loaded_ = true;
        make_transparent();
    }
    unresponsive_reports_ = 0;  // it answers again
    hide_fallback();
    show_window();
    focus_page();
    return S_OK;
}

void Shell::focus_page() {
    if (controller_ && fallback_text_.empty()) controller_->MoveFocus(0 /* programmatic */);
}

void Shell::make_transparent() {
    // Transparent window: DWM composes the client area with its alpha, which
    // the black (alpha 0) background leaves clear wherever the transparent
    // web view shows nothing, so the page's own rounded panel is all that
    // shows.
    SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(BLACK_BRUSH)));
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
    DwmEnableBlurBehindWindow(hwnd_, &blur);
    DeleteObject(blur.hRgnBlur);
    ComPtr<ICoreWebView2Controller2> controller2;
    if (controller_ && SUCCEEDED(controller_.As(&controller2)))
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Shell::show_fallback(const std::string& text) {
    fallback_text_ = widen(text);
    // Opaque from here on until a page has loaded again: the text screen
    // is drawn by the window itself.
    if (loaded_) {
        DWM_BLURBEHIND blur{};
        blur.dwFlags = DWM_BB_ENABLE;
        blur.fEnable = FALSE;
        DwmEnableBlurBehindWindow(hwnd_, &blur);
        SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(GetStockObject(WHITE_BRUSH)));
        loaded_ = false;
    }
    if (controller_) controller_->put_IsVisible(FALSE);
    if (!font_) {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
            font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int bw = MulDiv(120, static_cast<int>(window_dpi(hwnd_, system_dpi_queries())), 96);
    const int bh = bw / 3;
    const int bx = (client.right - bw) / 2;
    const int by = client.bottom * 2 / 3;
    if (!retry_button_) {
        retry_button_ = CreateWindowExW(0, L"BUTTON", L"重试", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, bx, by, bw,
                                        bh, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRetryButton)),
                                        GetModuleHandleW(nullptr), nullptr);
        if (retry_button_ && font_) SendMessageW(retry_button_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    } else {
        SetWindowPos(retry_button_, nullptr, bx, by, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (retry_button_) ShowWindow(retry_button_, SW_SHOW);
    InvalidateRect(hwnd_, nullptr, TRUE);
    if (observer_) observer_->fallback_shown(*this, text);
    show_window();
    if (retry_button_) SetFocus(retry_button_);
}

void Shell::hide_fallback() {
    if (fallback_text_.empty()) return;
    fallback_text_.clear();
    if (retry_button_) ShowWindow(retry_button_, SW_HIDE);
    if (controller_) controller_->put_IsVisible(TRUE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void Shell::paint_fallback() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT client{};
    GetClientRect(hwnd_, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT text = client;
    const int margin = client.right / 10;
    text.left += margin;
    text.right -= margin;
    text.top = client.bottom / 4;
    text.bottom = client.bottom * 2 / 3 - margin / 4;
    HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0x33, 0x33, 0x33));
    DrawTextW(dc, fallback_text_.c_str(), static_cast<int>(fallback_text_.size()), &text,
              DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    if (old) SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
}

HRESULT Shell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    int kind = -1;
    if (args) args->get_ProcessFailedKind(&kind);
    std::fprintf(stderr, "[window] WebView2 process failed (kind %d)\n", kind);
    std::fflush(stderr);
    // The runtime's rules: nothing that closes or recreates its objects, and
    // no modal UI, inside its handler. The window does it next.
    if (kind >= 0) PostMessageW(hwnd_, kRecoverMessage, static_cast<WPARAM>(kind), 0);
    return S_OK;
}

bool Shell::may_recover() {
    const auto now = std::chrono::steady_clock::now();
    while (!recoveries_.empty() && now - recoveries_.front() >= std::chrono::minutes(1)) recoveries_.pop_front();
    if (static_cast<int>(recoveries_.size()) >= kRecoveriesPerMinute) return false;
    recoveries_.push_back(now);
    return true;
}

void Shell::recover(int kind) {
    if (kind == -1) {  // the environment's second attempt (on_environment)
        if (const HRESULT hr = start_environment(true); FAILED(hr))
            fail(WebView2StartFailure::EnvironmentFailed, hresult_text(hr));
        return;
    }
    if (kind == kRenderProcessUnresponsive) {
        // Reported again every few seconds while the page hangs: only a hang
        // that lasts is worth a reload.
        if (++unresponsive_reports_ < kUnresponsiveReportsToAct) return;
    } else if (kind != kBrowserProcessExited && kind != kRenderProcessExited) {
        // A sub-frame's renderer, or a helper process the runtime restarts
        // by itself: the page stays as it is.
        return;
    }
    unresponsive_reports_ = 0;
    if (!may_recover()) {
        (void)append_page_log("[窗口] 页面进程一分钟内多次异常，已停止自动恢复");
        show_fallback("页面进程多次异常退出，已停止自动恢复。\n请点击“重试”；如仍无法显示，请重启电脑或重新安装 "
                      "Microsoft Edge WebView2 运行时。");
        return;
    }
    (void)append_page_log("[窗口] 页面进程异常（" + std::to_string(kind) + "），已重新加载页面");
    // A reloaded page asks where the run stands and follows it again.
    if (kind != kBrowserProcessExited && webview_) {
        webview_->Reload();
        return;
    }
    // The runtime itself is gone, with every object of it: a new one.
    restart_runtime();
}

void Shell::restart_runtime() {
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
    if (const HRESULT hr = start_environment(); FAILED(hr))
        fail(WebView2StartFailure::EnvironmentFailed, hresult_text(hr));
}

HRESULT Shell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString source;
    if (FAILED(args->get_Source(&source.p)) || !is_page_address(source.utf8(), WindowConfig::webview2_page_origin))
        return S_OK;  // only the page itself may use the bridge
    CoString text;
    // The page posts JSON text; a posted object arrives as JSON instead.
    if (FAILED(args->TryGetWebMessageAsString(&text.p)) || !text.p) {
        CoTaskMemFree(text.p);
        text.p = nullptr;
        if (FAILED(args->get_WebMessageAsJson(&text.p)) || !text.p) return S_OK;
    }
    host_.on_page_message(text.utf8());
    return S_OK;
}

HRESULT Shell::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri.p))) return S_OK;
    const PageAsset* asset = find_window_page_asset(page_path_of(uri.utf8(), WindowConfig::webview2_page_origin));
    // The stream copies the bytes; the response holds the stream.
    IStream* stream = asset ? SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                                static_cast<UINT>(asset->bytes.size()))
                            : SHCreateMemStream(nullptr, 0);
    const std::wstring headers = asset ? L"Content-Type: " + widen(asset->mime) + L"\r\nCache-Control: " +
                                             widen(asset->cache_control)
                                       : std::wstring(L"Content-Type: text/plain; charset=utf-8");
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(stream, asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                                          headers.c_str(), &response)))
        args->put_Response(response.Get());
    if (stream) stream->Release();
    return S_OK;
}

HRESULT Shell::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    BOOL by_user = FALSE;
    args->get_Uri(&uri.p);
    args->get_IsUserInitiated(&by_user);
    // WebView2 tells no button or keys here: a Ctrl- or Shift-click comes as
    // a new-window request instead, so what arrives here is a plain click or
    // a script, and only the page's own addresses may load.
    const std::string url = uri.utf8();
    NavigationRequest request;
    request.url = url;
    request.mouse_button = by_user ? 1 : 0;
    if (decide_navigation(request, WindowConfig::webview2_page_origin) != NavigationVerdict::Load)
        args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT Shell::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    CoString uri;
    BOOL by_user = FALSE;
    args->get_Uri(&uri.p);
    args->get_IsUserInitiated(&by_user);
    // Handled without a new window: the program has exactly one. A _blank
    // link, a Ctrl- or Shift-click and a middle click all arrive here as a
    // user's request; Alt-click is a download in WebView2 and never does.
    args->put_Handled(TRUE);
    const std::string url = uri.utf8();
    NavigationRequest request;
    request.url = url;
    request.new_window = true;
    request.mouse_button = by_user ? 1 : 0;
    if (decide_navigation(request, WindowConfig::webview2_page_origin) == NavigationVerdict::OpenOutside)
        host_.links().hand_over(url);
    return S_OK;
}

void Shell::fit_web_view() {
    if (!controller_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
}

void Shell::fail(WebView2StartFailure cause, const std::string& detail) {
    // Usually inside a WebView2 completion handler, where no message box may
    // run: told from the window's own message.
    failure_ = webview2_start_failure_message(cause, detail);
    PostMessageW(hwnd_, kFailMessage, 0, 0);
}

void Shell::report_failure() {
    if (failure_.empty()) return;
    const std::string text = std::move(failure_);
    failure_.clear();
    if (shown_) {
        // The window is up (a recovery, a retry, or the text screen after a
        // slow start): it says so itself and offers the retry.
        show_fallback(text);
        return;
    }
    KillTimer(hwnd_, kShowTimer);
    report_start_failure(text, observer_);
    exit_code_ = 1;
    DestroyWindow(hwnd_);
}

void Shell::minimize() noexcept { ShowWindow(hwnd_, SW_MINIMIZE); }

void Shell::close() noexcept { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void Shell::start_drag() noexcept {
    // Called inside the web view's WebMessageReceived handler, where the
    // system's modal move loop must not run (WebView2 does not support a
    // nested loop in its handlers): it runs from the window's own message.
    PostMessageW(hwnd_, kDragMessage, 0, 0);
}

void Shell::drag_now() {
    // The button may have been released while the request travelled (a
    // quick click, a touchpad tap): a move started now would keep the window
    // stuck to the pointer until the next click.
    if (!primary_button_down()) {
        if (observer_) observer_->drag_requested(*this, false);
        return;
    }
    if (observer_) observer_->drag_requested(*this, true);
    // The press went to the web view's own window; hand the pointer to the
    // system's move loop as if the caption had been pressed.
    POINT at{};
    GetCursorPos(&at);
    ReleaseCapture();
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Shell::set_focus() noexcept {
    // A window still waiting for its page is shown now: asked to the front,
    // the user must see something.
    if (!shown_) {
        if (!loaded_ && fallback_text_.empty())
            show_fallback("页面正在加载，请稍候……\n如长时间没有显示，请点击“重试”。");
        else
            show_window();
    }
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

LRESULT Shell::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case kDrainMessage: host_.drain_outbox(); return 0;
        case kPresentMessage: set_focus(); return 0;
        case kDragMessage: drag_now(); return 0;
        case kRecoverMessage: recover(static_cast<int>(wp)); return 0;
        case kFailMessage: report_failure(); return 0;
        case WM_TIMER:
            if (wp == kShowTimer) {
                KillTimer(hwnd_, kShowTimer);
                // No page yet: an opaque window that says so, never a
                // transparent or empty one.
                if (!loaded_ && !shown_)
                    show_fallback("页面加载时间过长，WebView2 运行时可能未响应。\n请点击“重试”，或关闭窗口后重新打开。");
                show_window();
            }
            return 0;
        case WM_COMMAND:
            if (LOWORD(wp) == kRetryButton && HIWORD(wp) == BN_CLICKED) {
                recoveries_.clear();
                unresponsive_reports_ = 0;
                restart_runtime();
            }
            return 0;
        case WM_PAINT:
            if (fallback_text_.empty()) return DefWindowProcW(hwnd, msg, wp, lp);
            paint_fallback();
            return 0;
        case WM_ACTIVATE:
            // Back from Alt+Tab, a restore or a click on the task bar: the
            // keyboard goes to the page again, not to the host window.
            if (LOWORD(wp) != WA_INACTIVE) focus_page();
            return DefWindowProcW(hwnd, msg, wp, lp);
        case WM_SETFOCUS:
            if (!fallback_text_.empty() && retry_button_) SetFocus(retry_button_);
            else focus_page();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return DefWindowProcW(hwnd, msg, wp, lp);
        case WM_SIZE: fit_web_view(); return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the size Windows suggests
            // keeps 750 x 550 logical pixels; WM_SIZE then refits the view.
            const auto* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            if (observer_) observer_->dpi_changed(*this, HIWORD(wp));
            return 0;
        }
        case WM_DESTROY:
            KillTimer(hwnd, kShowTimer);
            wake_target_.store(nullptr);
            host_.window_gone();
            if (controller_) controller_->Close();
            PostQuitMessage(exit_code_);
            return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace quill::win32
