#pragma once
// Finding the WebView2 runtime and starting an environment without the SDK's
// loader library. Internal to shell/win32/.
#include <string>

#include "shell/win32/webview2_com.hpp"

namespace quill::win32 {

/// How an environment can be created on this machine.
struct WebView2Runtime {
    CreateEnvironmentInternal internal = nullptr;  // the installed runtime's own entry
    CreateEnvironmentWithOptions loader = nullptr;  // WebView2Loader.dll beside the program
    std::wstring where;                             // the DLL used, for messages
};

/// Looks for the runtime: the installed Evergreen runtime through its
/// EdgeUpdate registration (machine first, then user) and its
/// EmbeddedBrowserWebView.dll, else a WebView2Loader.dll next to the program.
/// Returns false when neither is there. Called once on the UI thread; the
/// DLL stays loaded for the life of the process.
bool find_webview2_runtime(WebView2Runtime& runtime) noexcept;

/// Starts creating an environment whose data lives in `user_data_folder`;
/// `handler` is invoked on this (the UI) thread. A failing HRESULT means the
/// handler will not be called.
HRESULT create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) noexcept;

}  // namespace quill::win32
