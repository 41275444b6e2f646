#include "shell/win32/win32_shell.hpp"

#include <dwmapi.h>
#include <shlwapi.h>

#include <cstdio>

#include "platform/console.hpp"
#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "platform/url_opener.hpp"
#include "platform/utf16_win32.hpp"
#include "shell/page_assets.hpp"
#include "shell/win32/com_handler.hpp"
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

void report_start_failure(const std::string& text, bool probe) noexcept {
    // A GUI program's standard error is invisible unless it was started from
    // a console; the message box is what the user sees.
    attach_parent_console();
    std::string one_line = text;
    for (char& c : one_line)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "%s\n", one_line.c_str());
    std::fflush(stderr);
    if (probe) {
        std::fprintf(stderr, "probe: message box: %s\n", one_line.c_str());
        std::fflush(stderr);
        return;
    }
    MessageBoxW(nullptr, widen(text).c_str(), widen(WindowConfig::title).c_str(), MB_OK | MB_ICONERROR);
}

Shell::Shell(bool probe, const Settings& settings)
    : probe_(probe),
      outbox_(std::make_shared<Outbox>()),
      bridge_(table_, *this,
              [this](std::string_view url) { return links_.request(url); },
              [box = outbox_](std::string text) {
                  std::lock_guard<std::mutex> lock(box->m);
                  box->texts.push_back(std::move(text));
                  if (box->hwnd) PostMessageW(box->hwnd, kDrainMessage, 0, 0);
              }) {
    register_page_commands(table_, bridge_, [](std::string_view url) { return open_url(url); }, settings);
}

bool Shell::open(const WebView2Runtime& runtime) noexcept {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) {
        report_start_failure("无法创建窗口: " + error_text(GetLastError()), probe_);
        return false;
    }
    // 750 x 550 logical pixels at the screen's scale, centred in the work area.
    const UINT dpi = GetDpiForSystem();
    const int width = MulDiv(WindowConfig::width, static_cast<int>(dpi), 96);
    const int height = MulDiv(WindowConfig::height, static_cast<int>(dpi), 96);
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - width) / 2;
    const int y = work.top + (work.bottom - work.top - height) / 2;
    // WS_POPUP: no title bar, no border, no sizing frame; the minimise box
    // and system menu keep minimising and the task bar's menu working.
    hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, widen(WindowConfig::title).c_str(),
                            WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN, x, y, width, height, nullptr,
                            nullptr, instance, this);
    if (!hwnd_) {
        report_start_failure("无法创建窗口: " + error_text(GetLastError()), probe_);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(outbox_->m);
        outbox_->hwnd = hwnd_;
    }
    // Transparent window: DWM composes the client area with its alpha, which
    // the black (alpha 0) background leaves clear wherever the transparent
    // web view shows nothing.
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
    DwmEnableBlurBehindWindow(hwnd_, &blur);
    DeleteObject(blur.hRgnBlur);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);

    // The runtime's profile: under the user's local application data, since
    // the default beside the program fails in Program Files. With no home
    // known at all, the runtime's own default is all there is.
    const auto logs = fallback_log_folder();
    const std::wstring data = logs ? widen(path_to_utf8(logs->full().parent_path())) + L"\\WebView2" : std::wstring();
    const HRESULT hr = with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>(
            [this](HRESULT error, ICoreWebView2Environment* env) { return on_environment(error, env); }),
        [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
            return create_webview2_environment(runtime, data, h);
        });
    if (FAILED(hr)) {
        fail("CreateWebViewEnvironment " + error_text(static_cast<DWORD>(hr)));
        return false;
    }
    return true;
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
        fail("WebView2 environment " + error_text(static_cast<DWORD>(error)));
        return S_OK;
    }
    environment_ = environment;
    const HRESULT hr = with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>(
            [this](HRESULT e, ICoreWebView2Controller* c) { return on_controller(e, c); }),
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
            return environment_->CreateCoreWebView2Controller(hwnd_, h);
        });
    if (FAILED(hr)) fail("CreateCoreWebView2Controller " + error_text(static_cast<DWORD>(hr)));
    return S_OK;
}

HRESULT Shell::on_controller(HRESULT error, ICoreWebView2Controller* controller) {
    if (FAILED(error) || !controller) {
        fail("WebView2 controller " + error_text(static_cast<DWORD>(error)));
        return S_OK;
    }
    controller_ = controller;
    // Transparent before the first paint, so the page's own rounded panel is
    // all that shows.
    ComPtr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_.As(&controller2))) controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
        fail("get_CoreWebView2");
        return S_OK;
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
    }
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
    // Every request to the private host is answered from memory (context 0:
    // all kinds of resources); the host never reaches the network.
    webview_->AddWebResourceRequestedFilter((page_origin() + L"/*").c_str(), 0);
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    webview_->Navigate((page_origin() + widen(WindowConfig::entry_path)).c_str());
    return S_OK;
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
    bridge_.on_message(text.utf8());
    return S_OK;
}

HRESULT Shell::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri.p))) return S_OK;
    const PageAsset* asset = find_page_asset(page_path_of(uri.utf8(), WindowConfig::webview2_page_origin));
    // The stream copies the bytes; the response holds the stream.
    IStream* stream = asset ? SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                                static_cast<UINT>(asset->bytes.size()))
                            : SHCreateMemStream(nullptr, 0);
    const std::wstring headers = asset ? L"Content-Type: " + widen(asset->mime) + L"\r\nCache-Control: no-store"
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
        links_.hand_over(url);
    return S_OK;
}

void Shell::drain_outbox() {
    std::deque<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(outbox_->m);
        texts.swap(outbox_->texts);
    }
    if (!webview_) return;  // nothing can have asked before the page loaded
    // The page parses the text: it arrives as a string, never as script.
    for (const auto& text : texts) webview_->PostWebMessageAsString(widen(text).c_str());
}

void Shell::fit_web_view() {
    if (!controller_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    controller_->put_Bounds(client);
}

void Shell::fail(const std::string& why) {
    report_start_failure(webview2_missing_message() + "\n(" + why + ")", probe_);
    exit_code_ = 1;
    if (hwnd_) DestroyWindow(hwnd_);
}

void Shell::minimize() noexcept { ShowWindow(hwnd_, SW_MINIMIZE); }

void Shell::close() noexcept { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void Shell::start_drag() noexcept {
    // The press went to the web view's own window; hand the pointer to the
    // system's move loop as if the caption had been pressed.
    POINT at{};
    GetCursorPos(&at);
    ReleaseCapture();
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Shell::set_focus() noexcept {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

LRESULT Shell::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    switch (msg) {
        case kDrainMessage: drain_outbox(); return 0;
        case kPresentMessage: set_focus(); return 0;
        case WM_SIZE: fit_web_view(); return 0;
        case WM_DPICHANGED: {
            const auto* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            {
                std::lock_guard<std::mutex> lock(outbox_->m);
                outbox_->hwnd = nullptr;
            }
            if (controller_) controller_->Close();
            PostQuitMessage(exit_code_);
            return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace quill::win32
