/*
 * Locates a DLL able to create a WebView2 environment and calls the entry point found in it. The
 * search tries the registered runtimes first and falls back to the loader DLL in the executable's
 * folder. Its result travels in WebView2Runtime: a successful search sets one of the two function
 * pointers, and environment creation calls the one that is set, so the search must come first. The
 * chosen DLL is never freed, because that pointer leads into it.
 */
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

// A missing key, a missing value, a non-string type and an empty string all come back as empty
// text, so callers need only one test.
std::wstring registry_text(HKEY root, const wchar_t* key_name, const wchar_t* value) {
    HKEY key = nullptr;
    // EdgeUpdate is a 32-bit program: its keys live in the 32-bit view.
    if (RegOpenKeyExW(root, key_name, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::wstring text;
    // Without a buffer the query reports just the type and the size in bytes. A size of one
    // wchar_t or less holds no text beyond a terminator.
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > sizeof(wchar_t)) {
        // A stored "1.0" with its terminator is 8 bytes, so the buffer gets 5 characters. The
        // extra zero ends the text even if the value was stored without a terminator.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            text = buffer.data();
    }
    RegCloseKey(key);
    return text;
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
        std::string too_old;  // the version of a registration passed over
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            const std::wstring folder = registry_text(root, kClientStateKey, L"EBWebView");
            if (folder.empty()) continue;
            const std::string version = narrow(registry_text(root, kClientsKey, L"pv"));
            // An unknown version is not rejected here; the entry point check below decides.
            if (!version.empty() && !webview2_version_supported(version)) {
                too_old = version;
                continue;
            }
            const std::wstring dll = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
            // LOAD_WITH_ALTERED_SEARCH_PATH: the DLL's own dependencies are
            // found in its folder, not the program's.
            HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!module) continue;
            auto entry = reinterpret_cast<CreateEnvironmentInternal>(
                reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
            if (!entry) {
                // A runtime from before the entry point this program uses.
                FreeLibrary(module);
                // The placeholder keeps too_old non-empty, which makes the final result TooOld
                // rather than Missing.
                too_old = version.empty() ? "未知版本" : version;
                continue;
            }
            runtime.internal = entry;
            runtime.where = dll;
            runtime.version = version;
            return RuntimeSearch::Found;
        }
        const std::wstring folder = program_folder();
        const std::wstring dll = folder + L"\\WebView2Loader.dll";
        // With an empty folder the path would start at the drive's root, so nothing is loaded.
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
        // String and buffer allocations can throw, and nothing may leave a noexcept function.
        return RuntimeSearch::Missing;
    }
}

HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) noexcept {
    if (runtime.internal) return runtime.internal(true, 0, user_data_folder.c_str(), nullptr, handler);
    if (runtime.loader) return runtime.loader(nullptr, user_data_folder.c_str(), nullptr, handler);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace quill::win32
