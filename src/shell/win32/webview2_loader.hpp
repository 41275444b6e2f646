#pragma once
// Finding the WebView2 runtime and starting an environment without the SDK's
// loader library. Internal to shell/win32/.
#include <string>

#include "shell/win32/webview2_com.hpp"

namespace quill::win32 {

/// How an environment can be created on this machine.
struct WebView2Runtime {
    CreateEnvironmentInternal internal = nullptr;  // the runtime's own entry
    int runtime_type = 0;                           // for `internal`: 0 installed, 1 a fixed-version folder
    CreateEnvironmentWithOptions loader = nullptr;  // WebView2Loader.dll beside the program
    std::wstring where;                             // the DLL used, for messages
    std::string version;                            // EdgeUpdate's "pv", when registered
    // Switches the program itself passes to the browser process (none
    // today); WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS is appended to them.
    std::wstring browser_arguments;
};

/// What the search found.
enum class RuntimeSearch {
    Found,
    Missing,  // nothing registered, no loader beside the program
    TooOld,   // registered, but older than webview2_minimum_version or
              // without the entry point (runtime.version says which)
};

/// Looks for the runtime in the loader's order: a fixed-version runtime
/// named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (then nothing else is
/// tried, as the loader does), one in a `WebView2Runtime` folder beside the
/// program, the installed runtime through its EdgeUpdate registration and
/// its EmbeddedBrowserWebView.dll, else a WebView2Loader.dll next to the
/// program. Registered channels are tried stable, Beta, Dev, Canary, or the
/// reverse when WEBVIEW2_RELEASE_CHANNEL_PREFERENCE is 1; within one, the
/// user's registration before the machine's, each in the 32-bit view
/// (WOW6432Node), then the 64-bit one. A registered runtime
/// older than webview2_minimum_version is passed over (a newer
/// registration or the loader may still serve). Called once on the UI
/// thread; the DLL stays loaded for the life of the process.
RuntimeSearch find_webview2_runtime(WebView2Runtime& runtime) noexcept;

/// The browser arguments an environment is created with: the program's
/// own, then the user's (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS), separated
/// by a space; either may be empty.
std::wstring merged_browser_arguments(const std::wstring& own, const std::wstring& from_environment);

/// Starts creating an environment whose data lives in `user_data_folder`
/// (WEBVIEW2_USER_DATA_FOLDER, when set, instead), with the runtime's
/// browser_arguments and WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS as its
/// options' additional browser arguments (WebView2Loader.dll appends the
/// variable itself); `handler` is invoked on this (the UI) thread. A
/// failing HRESULT means the handler will not be called.
HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) noexcept;

}  // namespace quill::win32
