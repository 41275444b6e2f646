// TEST-ONLY: a scripted stand-in for the WebView2 runtime (which does not run
// under Wine), so the window's own code runs in the tests. Built as a DLL
// that a test copies into a fixed-version runtime folder
// (<folder>\EBWebView\x64\EmbeddedBrowserWebView.dll) and names with
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, or registers as an installed runtime,
// the ways a real runtime is found. It implements the environment,
// controller, web view and settings interfaces from the program's own
// declarations (shell/win32/webview2_com.hpp) and behaves as the runtime's
// documentation says: completions and events arrive later on the UI thread,
// never inside the call that caused them; a browser-process exit takes every
// object with it.
//
// QUILL_WV2_SCRIPT holds the steps, separated by ';':
//   environment ok|refuse|never|fail <hex>   how environment creation ends
//   controller ok|never|fail <hex>           how controller creation ends
//   load <ms>|never                          NavigationCompleted after a Navigate or Reload
//   after <text> <ms> <action>               <ms> after the program first posts a
//                                            message holding <text> (no spaces) to the page
//   on <n> <event> <ms> <action>             <ms> after the n-th firing of <event>
//                                            (NavigationCompleted, ProcessFailed, ...):
//                                            the way to order a step after what it
//                                            follows, however slow the machine
//   at <ms> <action>                         from the first environment creation:
//       fail <kind>        ProcessFailed of that kind on the current web view
//       message <text>     a web message (a string) from the page
//       reload             the page reloads itself (the program not asked)
//       activate           another window is activated, then the program's again
//       move               the program's window is moved by 10 pixels
//       press / release    the primary mouse button goes down / up
//       end-move           records whether a move loop runs, then ends it with Esc
//       close              WM_CLOSE to the program's window
//       retry              a click on the window's own retry button
// Every call the program makes, and every event fired, is appended as one
// line to the file QUILL_WV2_RECORD. QUILL_FAKE_WEBVIEW2 (refuse,
// environment, controller) is the short form of the start failures.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/win32/webview2_com.hpp"

namespace {

using namespace quill::win32;

// ---- record and script ----------------------------------------------------

int callback_depth = 0;

std::string utf8(const wchar_t* w) {
    if (!w) return "(null)";
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

LPWSTR co_string(const std::wstring& w) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (p) std::wcscpy(p, w.c_str());
    return p;
}

void record(const std::string& line) {
    static std::mutex m;
    const char* path = std::getenv("QUILL_WV2_RECORD");
    if (!path) return;
    std::lock_guard lock(m);
    if (FILE* f = std::fopen(path, "ab")) {
        // Marked when the program makes the call inside one of its
        // handlers: some calls are not allowed there.
        std::fprintf(f, "%s%s\n", line.c_str(), callback_depth > 0 ? " [in callback]" : "");
        std::fclose(f);
    }
}

// Calls one of the program's handlers as the runtime does: counted, so the
// probe can tell what the program did inside a callback.
template <class F>
void in_callback(F&& f) {
    ++callback_depth;
    f();
    --callback_depth;
}

struct Script {
    std::string environment = "ok", controller = "ok";
    HRESULT environment_error = E_FAIL, controller_error = E_FAIL;
    int load_ms = 50;  // -1: never
    struct Timed {
        int ms;
        std::string action;
    };
    std::vector<Timed> timed;
    // An action some time after the program first posts a message that
    // holds `text` to the page (a stage of a run reached, say).
    struct After {
        std::string text;
        int ms;
        std::string action;
    };
    std::vector<After> after;
    // An action some time after an event has fired a number of times.
    struct On {
        int n;
        std::string event;
        int ms;
        std::string action;
    };
    std::vector<On> on;
};

Script read_script() {
    Script s;
    if (const char* mode = std::getenv("QUILL_FAKE_WEBVIEW2")) {
        const std::string m = mode;
        if (m == "refuse") s.environment = "refuse";
        if (m == "environment") s.environment = "fail", s.environment_error = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        if (m == "controller") s.controller = "fail", s.controller_error = E_ABORT;
    }
    const char* text = std::getenv("QUILL_WV2_SCRIPT");
    std::stringstream steps(text ? text : "");
    std::string step;
    while (std::getline(steps, step, ';')) {
        std::stringstream words(step);
        std::string verb;
        words >> verb;
        if (verb == "environment" || verb == "controller") {
            std::string how, code;
            words >> how >> code;
            const HRESULT hr = code.empty() ? E_FAIL : static_cast<HRESULT>(std::stoul(code, nullptr, 16));
            (verb == "environment" ? s.environment : s.controller) = how;
            (verb == "environment" ? s.environment_error : s.controller_error) = hr;
        } else if (verb == "load") {
            std::string ms;
            words >> ms;
            s.load_ms = ms == "never" ? -1 : std::stoi(ms);
        } else if (verb == "at") {
            int ms = 0;
            words >> ms;
            std::string rest;
            std::getline(words, rest);
            while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
            s.timed.push_back({ms, rest});
        } else if (verb == "on") {
            Script::On o;
            words >> o.n >> o.event >> o.ms;
            std::getline(words, o.action);
            while (!o.action.empty() && o.action.front() == ' ') o.action.erase(o.action.begin());
            s.on.push_back(o);
        } else if (verb == "after") {
            Script::After a;
            words >> a.text >> a.ms;
            std::getline(words, a.action);
            while (!a.action.empty() && a.action.front() == ' ') a.action.erase(a.action.begin());
            s.after.push_back(a);
        }
    }
    return s;
}

const Script& script() {
    static const Script s = read_script();
    return s;
}

// Work for later on the UI thread, from its message loop (a thread timer).
std::map<UINT_PTR, std::function<void()>>& pending() {
    static std::map<UINT_PTR, std::function<void()>> p;
    return p;
}

void CALLBACK timer_fired(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = pending().find(id);
    if (it == pending().end()) return;
    auto work = std::move(it->second);
    pending().erase(it);
    work();
}

void later(int ms, std::function<void()> work) {
    const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(ms < 1 ? 1 : ms), timer_fired);
    if (id) pending()[id] = std::move(work);
}

void act(const std::string& action);

// Records an event about to fire (on the UI thread) and starts the actions
// waiting for its n-th firing.
void fire(const std::string& event, const std::string& detail = "") {
    record("fire " + event + detail);
    static std::map<std::string, int> times;
    const int n = ++times[event];
    for (const auto& o : script().on) {
        if (o.event != event || o.n != n) continue;
        const std::string action = o.action;
        later(o.ms, [action] { act(action); });
    }
}

// ---- COM plumbing ----------------------------------------------------------

template <class Interface>
class Object : public Interface {
public:
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool answers(REFIID) { return false; }

private:
    std::atomic<ULONG> refs_{1};
};

#define UNUSED_SLOT(cls, n)                                  \
    HRESULT STDMETHODCALLTYPE unused_slot_##n() override {   \
        record(std::string(cls) + ".unused_slot " + #n);     \
        return E_NOTIMPL;                                    \
    }

template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* t) : p(t) {
        if (p) p->AddRef();
    }
    Ref(const Ref& o) : Ref(o.p) {}
    Ref& operator=(const Ref& o) {
        if (o.p) o.p->AddRef();
        if (p) p->Release();
        p = o.p;
        return *this;
    }
    ~Ref() {
        if (p) p->Release();
    }
};

// ---- event arguments -------------------------------------------------------

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    int kind_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    explicit MessageArgs(std::wstring text) : text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_string(L"https://quillomar.localhost/index.html");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        // The JSON of a posted string: quoted (the program reads it as a
        // string first, so this is seldom asked for).
        *json = co_string(L"\"" + text_ + L"\"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = co_string(text_);
        return S_OK;
    }

private:
    std::wstring text_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    explicit Response(int status) : status(status) {}
    int status;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }

private:
    std::wstring uri_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
    ~ResourceArgs() override {
        request_->Release();
        if (response_) response_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        if (response_) response_->AddRef();
        *response = response_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        if (response) response->AddRef();
        if (response_) response_->Release();
        response_ = response;
        return S_OK;
    }
    int status() const { return response_ ? static_cast<Response*>(response_)->status : 0; }

private:
    Request* request_;
    ICoreWebView2WebResourceResponse* response_ = nullptr;
};

// ---- settings --------------------------------------------------------------

class Settings final : public Object<ICoreWebView2Settings5> {
public:
    UNUSED_SLOT("Settings", 3)
    UNUSED_SLOT("Settings", 4)
    UNUSED_SLOT("Settings", 5)
    UNUSED_SLOT("Settings", 6)
    UNUSED_SLOT("Settings", 7)
    UNUSED_SLOT("Settings", 8)
    UNUSED_SLOT("Settings", 9)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return put("IsStatusBarEnabled", on); }
    UNUSED_SLOT("Settings", 11)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return put("AreDevToolsEnabled", on); }
    UNUSED_SLOT("Settings", 13)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
        return put("AreDefaultContextMenusEnabled", on);
    }
    UNUSED_SLOT("Settings", 15)
    UNUSED_SLOT("Settings", 16)
    UNUSED_SLOT("Settings", 17)
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override { return put("IsZoomControlEnabled", on); }
    UNUSED_SLOT("Settings", 19)
    UNUSED_SLOT("Settings", 20)
    UNUSED_SLOT("Settings", 21)
    UNUSED_SLOT("Settings", 22)
    UNUSED_SLOT("Settings", 23)
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
        return put("AreBrowserAcceleratorKeysEnabled", on);
    }
    UNUSED_SLOT("Settings", 25)
    UNUSED_SLOT("Settings", 26)
    UNUSED_SLOT("Settings", 27)
    UNUSED_SLOT("Settings", 28)
    UNUSED_SLOT("Settings", 29)
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL on) override { return put("IsPinchZoomEnabled", on); }

protected:
    bool answers(REFIID riid) override {
        return IsEqualIID(riid, __uuidof(ICoreWebView2Settings3)) || IsEqualIID(riid, __uuidof(ICoreWebView2Settings5));
    }

private:
    static HRESULT put(const char* name, BOOL on) {
        record(std::string("Settings.put_") + name + " " + (on ? "1" : "0"));
        return S_OK;
    }
};

// ---- web view --------------------------------------------------------------

class Environment;

template <class Handler>
struct Handlers {
    std::vector<Ref<Handler>> list;
    HRESULT add(Handler* h, EventRegistrationToken* token) {
        list.emplace_back(h);
        if (token) token->value = static_cast<std::int64_t>(list.size());
        return S_OK;
    }
};

class WebView final : public Object<ICoreWebView2> {
public:
    explicit WebView(Environment* environment) : environment_(environment) {}
    bool dead = false;  // its browser process has exited

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        record("WebView.get_Settings");
        settings_.p->AddRef();
        *out = settings_.p;
        return S_OK;
    }
    UNUSED_SLOT("WebView", 4)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        record("WebView.Navigate " + utf8(uri));
        load(uri ? uri : L"");
        return S_OK;
    }
    UNUSED_SLOT("WebView", 6)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        record("WebView.add_NavigationStarting");
        return starting_.add(h, t);
    }
    UNUSED_SLOT("WebView", 8)
    UNUSED_SLOT("WebView", 9)
    UNUSED_SLOT("WebView", 10)
    UNUSED_SLOT("WebView", 11)
    UNUSED_SLOT("WebView", 12)
    UNUSED_SLOT("WebView", 13)
    UNUSED_SLOT("WebView", 14)
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        record("WebView.add_NavigationCompleted");
        return completed_.add(h, t);
    }
    UNUSED_SLOT("WebView", 16)
    UNUSED_SLOT("WebView", 17)
    UNUSED_SLOT("WebView", 18)
    UNUSED_SLOT("WebView", 19)
    UNUSED_SLOT("WebView", 20)
    UNUSED_SLOT("WebView", 21)
    UNUSED_SLOT("WebView", 22)
    UNUSED_SLOT("WebView", 23)
    UNUSED_SLOT("WebView", 24)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        record("WebView.add_ProcessFailed");
        return failed_.add(h, t);
    }
    UNUSED_SLOT("WebView", 26)
    UNUSED_SLOT("WebView", 27)
    UNUSED_SLOT("WebView", 28)
    UNUSED_SLOT("WebView", 29)
    UNUSED_SLOT("WebView", 30)
    HRESULT STDMETHODCALLTYPE Reload() override {
        record("WebView.Reload");
        if (dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        load(current_);
        return S_OK;
    }
    UNUSED_SLOT("WebView", 32)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        const std::string text = utf8(message);
        record("WebView.PostWebMessageAsString " + text);
        static std::vector<bool> fired(script().after.size(), false);
        for (std::size_t i = 0; i < script().after.size(); ++i) {
            const auto& a = script().after[i];
            if (fired[i] || text.find(a.text) == std::string::npos) continue;
            fired[i] = true;
            const std::string action = a.action;
            later(a.ms, [action] { act(action); });
        }
        return dead ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        record("WebView.add_WebMessageReceived");
        return messages_.add(h, t);
    }
    UNUSED_SLOT("WebView", 35)
    UNUSED_SLOT("WebView", 36)
    UNUSED_SLOT("WebView", 37)
    UNUSED_SLOT("WebView", 38)
    UNUSED_SLOT("WebView", 39)
    UNUSED_SLOT("WebView", 40)
    UNUSED_SLOT("WebView", 41)
    UNUSED_SLOT("WebView", 42)
    UNUSED_SLOT("WebView", 43)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        record("WebView.add_NewWindowRequested");
        return new_window_.add(h, t);
    }
    UNUSED_SLOT("WebView", 45)
    UNUSED_SLOT("WebView", 46)
    UNUSED_SLOT("WebView", 47)
    UNUSED_SLOT("WebView", 48)
    UNUSED_SLOT("WebView", 49)
    UNUSED_SLOT("WebView", 50)
    UNUSED_SLOT("WebView", 51)
    UNUSED_SLOT("WebView", 52)
    UNUSED_SLOT("WebView", 53)
    UNUSED_SLOT("WebView", 54)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        record("WebView.add_WebResourceRequested");
        return resources_.add(h, t);
    }
    UNUSED_SLOT("WebView", 56)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
        record("WebView.AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context));
        filter_ = uri ? uri : L"";
        return S_OK;
    }

    // The runtime's side.
    void process_failed(int kind) {
        fire("ProcessFailed", " " + std::to_string(kind));
        Ref<WebView> self(this);
        auto* args = new ProcessFailedArgs(kind);
        for (auto h : failed_.list) in_callback([&] { h.p->Invoke(this, args); });
        args->Release();
    }
    void message(const std::string& text) {
        if (dead) return;
        fire("WebMessageReceived", " " + text);
        Ref<WebView> self(this);
        auto* args = new MessageArgs(wide(text));
        for (auto h : messages_.list) in_callback([&] { h.p->Invoke(this, args); });
        args->Release();
    }

    // The page's own reload (location.reload()): the same document again,
    // loaded as after a Navigate, without the program calling anything.
    void reload_by_page() { load(current_); }

private:
    void load(const std::wstring& uri) {
        current_ = uri;
        const int serial = ++loads_;
        if (script().load_ms < 0) return;
        Ref<WebView> self(this);
        later(script().load_ms, [this, self, serial, uri] {
            if (dead || serial != loads_) return;
            // The page's entry is fetched through the program when its
            // filter covers it, as the runtime asks for every request.
            if (!filter_.empty() && uri.rfind(filter_.substr(0, filter_.size() - 1), 0) == 0) {
                auto* args = new ResourceArgs(uri);
                for (auto h : resources_.list) in_callback([&] { h.p->Invoke(this, args); });
                record("response " + std::to_string(args->status()) + " " + utf8(uri.c_str()));
                args->Release();
            }
            fire("NavigationCompleted");
            for (auto h : completed_.list) in_callback([&] { h.p->Invoke(this, nullptr); });
        });
    }

    Environment* environment_;
    Ref<Settings> settings_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
    std::wstring current_, filter_;
    int loads_ = 0;

public:
    void init() {
        settings_.p = new Settings();  // the reference new gave
    }
};

// ---- controller ------------------------------------------------------------

class Controller final : public Object<ICoreWebView2Controller2> {
public:
    Controller(HWND parent, WebView* webview) : parent(parent), webview_(webview) {}
    HWND parent;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        *v = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        record(std::string("Controller.put_IsVisible ") + (v ? "1" : "0"));
        visible_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
        *r = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        record("Controller.put_Bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
        bounds_ = r;
        return S_OK;
    }
    UNUSED_SLOT("Controller", 7)
    UNUSED_SLOT("Controller", 8)
    UNUSED_SLOT("Controller", 9)
    UNUSED_SLOT("Controller", 10)
    UNUSED_SLOT("Controller", 11)
    HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
        record("Controller.MoveFocus " + std::to_string(reason));
        return S_OK;
    }
    UNUSED_SLOT("Controller", 13)
    UNUSED_SLOT("Controller", 14)
    UNUSED_SLOT("Controller", 15)
    UNUSED_SLOT("Controller", 16)
    UNUSED_SLOT("Controller", 17)
    UNUSED_SLOT("Controller", 18)
    UNUSED_SLOT("Controller", 19)
    UNUSED_SLOT("Controller", 20)
    UNUSED_SLOT("Controller", 21)
    UNUSED_SLOT("Controller", 22)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record("Controller.NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        record("Controller.Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        record("Controller.get_CoreWebView2");
        webview_.p->AddRef();
        *out = webview_.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* c) override {
        *c = color_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        record("Controller.put_DefaultBackgroundColor " + std::to_string(c.A));
        color_ = c;
        return S_OK;
    }
    WebView* webview() { return webview_.p; }

protected:
    bool answers(REFIID riid) override { return IsEqualIID(riid, __uuidof(ICoreWebView2Controller2)); }

private:
    Ref<WebView> webview_;
    BOOL visible_ = FALSE;
    RECT bounds_{};
    COREWEBVIEW2_COLOR color_{255, 255, 255, 255};
};

// The controller whose web view the timed actions act on: the newest.
Ref<Controller> current;
bool timeline_started = false;

void act(const std::string& action) {
    record("action " + action);
    std::stringstream words(action);
    std::string verb;
    words >> verb;
    WebView* webview = current.p ? current.p->webview() : nullptr;
    HWND parent = FindWindowW(L"QuillomarMainWindow", nullptr);
    if (verb == "fail" && webview) {
        int kind = 0;
        words >> kind;
        // A browser process takes its web views with it.
        if (kind == 0) webview->dead = true;
        webview->process_failed(kind);
    } else if (verb == "message" && webview) {
        std::string rest;
        std::getline(words, rest);
        webview->message(rest.empty() ? rest : rest.substr(1));
    } else if (verb == "reload" && webview) {
        webview->reload_by_page();
    } else if (verb == "activate" && parent) {
        static HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                            nullptr, nullptr, nullptr);
        ShowWindow(other, SW_SHOW);
        SetForegroundWindow(other);
        SetActiveWindow(other);
        SetForegroundWindow(parent);
        SetActiveWindow(parent);
    } else if (verb == "move" && parent) {
        RECT r{};
        GetWindowRect(parent, &r);
        SetWindowPos(parent, nullptr, r.left + 10, r.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (verb == "press" || verb == "release") {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = verb == "press" ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        SendInput(1, &input, sizeof(input));
    } else if (verb == "end-move" && parent) {
        // Whether the system's move loop runs on the window's thread now
        // (this timer fires from inside it when it does), then Esc, which
        // ends it where a synthetic release may not.
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        const DWORD thread = GetWindowThreadProcessId(parent, nullptr);
        const bool moving = GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
        record(std::string("move loop ") + (moving ? "running" : "not running"));
        PostMessageW(parent, WM_KEYDOWN, VK_ESCAPE, 0);
    } else if (verb == "close" && parent) {
        PostMessageW(parent, WM_CLOSE, 0, 0);
    } else if (verb == "retry" && parent) {
        // The user clicks the window's own retry button.
        if (HWND button = FindWindowExW(parent, nullptr, L"BUTTON", nullptr)) SendMessageW(button, BM_CLICK, 0, 0);
    }
}

// ---- environment -----------------------------------------------------------

class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record("Environment.CreateCoreWebView2Controller");
        const std::string how = script().controller;
        if (how == "never") {
            handler->AddRef();  // held, never answered
            return S_OK;
        }
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(handler);
        Ref<Environment> self(this);
        later(5, [this, self, h, parent, how] {
            if (how == "fail") {
                in_callback([&] { h.p->Invoke(script().controller_error, nullptr); });
                return;
            }
            auto* webview = new WebView(this);
            webview->init();
            auto* controller = new Controller(parent, webview);
            webview->Release();
            current = Ref<Controller>(controller);
            in_callback([&] { h.p->Invoke(S_OK, controller); });
            controller->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        STATSTG stat{};
        if (content) content->Stat(&stat, STATFLAG_NONAME);
        record("Environment.CreateWebResourceResponse " + std::to_string(status) + " " + utf8(reason) + " " +
               std::to_string(stat.cbSize.QuadPart) + " bytes " + utf8(headers));
        *response = new Response(status);
        return S_OK;
    }
};

// The options as the runtime reads them: asked for their interface, then
// for the browser arguments, recorded (or that none came).
void record_options(IUnknown* given) {
    if (!given) {
        record("options none");
        return;
    }
    ICoreWebView2EnvironmentOptions* options = nullptr;
    if (FAILED(given->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions), reinterpret_cast<void**>(&options))) ||
        !options) {
        record("options without ICoreWebView2EnvironmentOptions");
        return;
    }
    LPWSTR arguments = nullptr;
    const HRESULT hr = options->get_AdditionalBrowserArguments(&arguments);
    record("options AdditionalBrowserArguments " + (SUCCEEDED(hr) ? "[" + utf8(arguments) + "]" : "failed"));
    CoTaskMemFree(arguments);
    options->Release();
}

HRESULT create(const char* entry, LPCWSTR user_data_folder, IUnknown* options,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Which copy of the stand-in was found, for the tests of the lookup order.
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH] = L"";
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&create), &self);
    GetModuleFileNameW(self, path, MAX_PATH);
    record(std::string(entry) + " " + utf8(user_data_folder) + " from " + utf8(path));
    record_options(options);
    // The timeline starts with the first creation.
    if (!timeline_started) {
        timeline_started = true;
        for (const auto& t : script().timed) {
            const std::string action = t.action;
            later(t.ms, [action] { act(action); });
        }
    }
    const std::string how = script().environment;
    if (how == "refuse") return E_ACCESSDENIED;
    if (how == "never") {
        handler->AddRef();
        return S_OK;
    }
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(handler);
    later(5, [h, how] {
        if (how == "fail") {
            in_callback([&] { h.p->Invoke(script().environment_error, nullptr); });
            return;
        }
        auto* environment = new Environment();
        in_callback([&] { h.p->Invoke(S_OK, environment); });
        environment->Release();
    });
    return S_OK;
}

}  // namespace

// The runtime's own entry (EmbeddedBrowserWebView.dll).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create(runtime_type == 1 ? "CreateEnvironment fixed" : "CreateEnvironment installed", user_data_folder,
                  options, handler);
}

// The loader's documented entry (WebView2Loader.dll).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create("CreateEnvironment loader", user_data_folder, options, handler);
}

// For the probe: how many WebView2 callbacks are under way on the UI thread.
extern "C" __declspec(dllexport) int quill_stand_in_callback_depth() { return callback_depth; }
