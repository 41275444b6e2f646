#include "shell/win32/webview2_loader.hpp"

#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <vector>

#include "platform/utf16_win32.hpp"
#include "shell/window_config.hpp"

namespace quill::win32 {

namespace {

// EdgeUpdate registers each channel under its own client key: the WebView2
// Runtime (the stable channel) and the Microsoft Edge preview channels,
// whose installs carry the same embedded runtime. The GUIDs are those of
// Microsoft's "Microsoft Edge - Update policies" reference (the
// Install{GUID} / Update{GUID} policy names per channel); the WebView2
// Runtime's is the one this program has always read.
constexpr const wchar_t* kChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable: the WebView2 Runtime
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};
// Under each: ClientState\{GUID} holds EBWebView, the folder of the
// installed version; Clients\{GUID} holds its version ("pv").
constexpr wchar_t kClientStateKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kClientsKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";

std::wstring registry_text(HKEY root, const wchar_t* key_name, const wchar_t* value, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, key_name, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::wstring text;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > sizeof(wchar_t)) {
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            text = buffer.data();
    }
    RegCloseKey(key);
    return text;
}

std::wstring environment_text(const wchar_t* name) {
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

// The runtime's own DLL in a runtime folder (an installed version's or a
// fixed-version one's): its entry point, or null.
CreateEnvironmentInternal load_runtime_dll(const std::wstring& folder, std::wstring& dll) {
    dll = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    // LOAD_WITH_ALTERED_SEARCH_PATH: the DLL's own dependencies are found in
    // its folder, not the program's.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!entry) FreeLibrary(module);
    return entry;
}

std::wstring program_folder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller count is a complete
        // path; otherwise the buffer doubles, 260 to 520 and so on.
        if (n < path.size()) {
            std::wstring full(path.data(), n);
            const auto slash = full.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

RuntimeSearch find_webview2_runtime(WebView2Runtime& runtime) noexcept {
    try {
        // A fixed-version runtime the user or an administrator names: the
        // loader then uses that one or none.
        if (const std::wstring fixed = environment_text(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !fixed.empty()) {
            std::wstring dll;
            if (auto entry = load_runtime_dll(fixed, dll)) {
                runtime.internal = entry;
                runtime.runtime_type = 1;
                runtime.where = dll;
                return RuntimeSearch::Found;
            }
            return RuntimeSearch::Missing;
        }
        const std::wstring folder = program_folder();
        // A fixed-version runtime shipped beside the program (an offline
        // package for machines that may not install the Evergreen one).
        if (!folder.empty()) {
            std::wstring dll;
            if (auto entry = load_runtime_dll(folder + L"\\WebView2Runtime", dll)) {
                runtime.internal = entry;
                runtime.runtime_type = 1;
                runtime.where = dll;
                return RuntimeSearch::Found;
            }
        }
        std::string too_old;  // the version of a registration passed over
        // Stable first, then Beta, Dev and Canary: the most stable runtime
        // gives the user the most predictable page. With
        // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1 (a developer trying what is
        // coming) the order is reversed, as the loader does.
        std::vector<const wchar_t*> channels(std::begin(kChannels), std::end(kChannels));
        if (environment_text(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == L"1")
            channels.assign(channels.rbegin(), channels.rend());
        for (const wchar_t* channel : channels) {
            const std::wstring state_key = kClientStateKey + std::wstring(channel);
            const std::wstring clients_key = kClientsKey + std::wstring(channel);
            // Within a channel the user's registration first, as the loader
            // reads them: a per-user install is the one EdgeUpdate keeps
            // current for this user. EdgeUpdate is a 32-bit program
            // (WOW6432Node); a 64-bit view is read too.
            for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
                for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
                    const std::wstring location = registry_text(root, state_key.c_str(), L"EBWebView", view);
                    if (location.empty()) continue;
                    const std::string version = narrow(registry_text(root, clients_key.c_str(), L"pv", view));
                    if (!version.empty() && !webview2_version_supported(version)) {
                        too_old = version;
                        continue;
                    }
                    std::wstring dll;
                    auto entry = load_runtime_dll(location, dll);
                    if (!entry) {
                        // Not there (a half-removed install) or from before
                        // the entry point this program uses.
                        if (GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES)
                            too_old = version.empty() ? "未知版本" : version;
                        continue;
                    }
                    runtime.internal = entry;
                    runtime.runtime_type = 0;
                    runtime.where = dll;
                    runtime.version = version;
                    return RuntimeSearch::Found;
                }
            }
        }
        const std::wstring dll = folder + L"\\WebView2Loader.dll";
        HMODULE module = folder.empty() ? nullptr : LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        auto entry = module ? reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(
                                  GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")))
                            : nullptr;
        if (entry) {
            runtime.loader = entry;
            runtime.where = dll;
            return RuntimeSearch::Found;
        }
        if (module) FreeLibrary(module);
        runtime.version = too_old;
        return too_old.empty() ? RuntimeSearch::Missing : RuntimeSearch::TooOld;
    } catch (...) {
        return RuntimeSearch::Missing;
    }
}

namespace {

// The environment's options, as the runtime asks for them. Only the
// browser's arguments are set; the rest keep the runtime's defaults. Its
// interface has no virtual destructor (a COM vtable must not grow one): it
// deletes itself as its own final type in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A newer options interface (Options2 and later) is not offered:
        // the runtime then keeps its defaults for what they hold.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(ICoreWebView2EnvironmentOptions)))
            return E_NOINTERFACE;
        *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return hand_out(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return keep(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return keep(language_, value); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return hand_out(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return keep(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        single_sign_on_ = allow;
        return S_OK;
    }

private:
    static HRESULT hand_out(const std::wstring& text, LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        if (!*value) return E_OUTOFMEMORY;
        std::copy(text.c_str(), text.c_str() + text.size() + 1, *value);
        return S_OK;
    }
    static HRESULT keep(std::wstring& text, LPCWSTR value) {
        try {
            text = value ? value : L"";
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    std::atomic<ULONG> refs_{1};
    std::wstring arguments_, language_, target_version_;
    BOOL single_sign_on_ = FALSE;
};
#pragma GCC diagnostic pop

}  // namespace

std::wstring merged_browser_arguments(const std::wstring& own, const std::wstring& from_environment) {
    // The variable's after the program's own: a switch given twice counts
    // as its last value, so the user's setting wins, as with the loader.
    if (own.empty()) return from_environment;
    if (from_environment.empty()) return own;
    return own + L" " + from_environment;
}

HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) noexcept {
    std::wstring data;
    std::wstring arguments;
    try {
        data = environment_text(L"WEBVIEW2_USER_DATA_FOLDER");
        if (data.empty()) data = user_data_folder;
        // WebView2Loader.dll reads the variable itself and appends it; the
        // runtime's own entry is called as the loader would call it, so the
        // program appends it there.
        arguments = runtime.internal
                        ? merged_browser_arguments(runtime.browser_arguments,
                                                   environment_text(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"))
                        : runtime.browser_arguments;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // An empty folder: the runtime's own default.
    const wchar_t* folder = data.empty() ? nullptr : data.c_str();
    // Held by this call and by the runtime for as long as it needs them.
    Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> options;
    if (!arguments.empty()) {
        auto* made = new (std::nothrow) EnvironmentOptions(std::move(arguments));
        if (!made) return E_OUTOFMEMORY;
        options.Attach(made);
    }
    if (runtime.internal) return runtime.internal(true, runtime.runtime_type, folder, options.Get(), handler);
    if (runtime.loader) return runtime.loader(nullptr, folder, options.Get(), handler);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace quill::win32
