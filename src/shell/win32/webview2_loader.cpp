#include "shell/win32/webview2_loader.hpp"

#include <vector>

#include "platform/utf16_win32.hpp"
#include "shell/window_config.hpp"

namespace quill::win32 {

namespace {

// The Evergreen WebView2 runtime's client registration with EdgeUpdate; its
// EBWebView value is the folder of the installed version.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Where EdgeUpdate records the installed version ("pv").
constexpr wchar_t kClientsKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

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
        // The user's registration first, as the loader reads them: a
        // per-user install is the one EdgeUpdate keeps current for this
        // user. EdgeUpdate is a 32-bit program (WOW6432Node); a 64-bit
        // view is read too.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
                const std::wstring location = registry_text(root, kClientStateKey, L"EBWebView", view);
                if (location.empty()) continue;
                const std::string version = narrow(registry_text(root, kClientsKey, L"pv", view));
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

HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) noexcept {
    std::wstring data;
    try {
        data = environment_text(L"WEBVIEW2_USER_DATA_FOLDER");
        if (data.empty()) data = user_data_folder;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // An empty folder: the runtime's own default.
    const wchar_t* folder = data.empty() ? nullptr : data.c_str();
    if (runtime.internal) return runtime.internal(true, runtime.runtime_type, folder, nullptr, handler);
    if (runtime.loader) return runtime.loader(nullptr, folder, nullptr, handler);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace quill::win32
