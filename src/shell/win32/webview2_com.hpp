#pragma once
// The few WebView2 COM interfaces the window uses, declared here because the
// WebView2 SDK (WebView2.h, WebView2Loader) cannot be obtained for this build.
// Internal to shell/win32/.
//
// Every IID and every vtable slot below was checked against two independent
// public sources:
//  [G] wailsapp/go-webview2, pkg/edge/ICoreWebView2*.go: Go vtable structs
//      listing every method in declaration order, and the IIDs it queries;
//  [A] thqby's WebView2.ahk for AutoHotkey v2 (as carried by the "Simulator
//      Controller" project): explicit ComCall slot numbers and IIDs per
//      interface;
// and, for the settings vtable, a generated Go binding (package webview2,
// ICoreWebView2SettingsVtbl). Slots 0-2 are IUnknown's everywhere. Methods the
// program never calls are kept as placeholders so that the slots after them
// stay where the runtime expects them; their names follow WebView2.h.
//
// The settings interfaces that turn browser keys and zoom off were checked
// against the SDK's own header text as published in a public repository:
// WebView2.h of Microsoft.Web.WebView2 1.0.2849.39 (m417z/WindowsAppSDK-Index,
// Microsoft.UI.Xaml/deps/Microsoft.Web.WebView2/1.0.2849.39/build/native/
// include/WebView2.h), whose C vtables name every slot with
// DECLSPEC_XFGVIRT(interface, method): ICoreWebView2Settings 3-20, Settings2
// 21-22, Settings3 23-24 (IID fdb5ab74-…-0a631deb5eba), Settings4 25-28,
// Settings5 29-30 (IID 183e7052-…-98e043b66b39); and the same header's
// ICoreWebView2NavigationCompletedEventArgs (3 get_IsSuccess). The two new
// handler IIDs (NavigationCompleted d33a35bf-…, ProcessFailed 79e0aea4-…) and
// ProcessFailedEventArgs 3 get_ProcessFailedKind agree in [G], [A] and
// Microsoft's interop assembly; MoveFocus (controller 12), add_NavigationCompleted
// (15), add_ProcessFailed (25) and Reload (31) take the slots [G] and [A]
// give, which the placeholders below already held.
//
// Note: ICoreWebView2Controller2's IID ends in ...-47EE3FA96EAB in [G], [A]
// and Microsoft's own interop assembly (Microsoft.Web.WebView2.Core.Raw),
// not ...CAB.
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

// COM interfaces are vtables the runtime calls through: a virtual
// destructor would add slots and shift every method after it. Objects are
// ended by Release, never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace quill::win32 {

struct EventRegistrationToken {
    std::int64_t value;
};

// A 4-byte struct passed by value; the runtime accepts alpha 0 or 255 only.
struct COREWEBVIEW2_COLOR {
    BYTE A, R, G, B;
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebResourceResponse : IUnknown {};  // only passed along

#define QUILL_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused_slot_##n() = 0

// Completion and event handlers: one Invoke at slot 3 ([G] *Handler.go, [A] Handler class).
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// [G] ICoreWebView2Environment.go; [A] Environment: 3 CreateCoreWebView2Controller, 4 CreateWebResourceResponse.
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
};

// [G] ICoreWebView2Controller.go; [A] Controller: 4 put_IsVisible, 6 put_Bounds,
// 24 Close, 25 get_CoreWebView2. A RECT by value goes by hidden pointer on
// x64, as the C++ compiler passes it.
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;   // 4
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;      // 5
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;       // 6
    QUILL_WV2_SLOT(7);   // get_ZoomFactor
    QUILL_WV2_SLOT(8);   // put_ZoomFactor
    QUILL_WV2_SLOT(9);   // add_ZoomFactorChanged
    QUILL_WV2_SLOT(10);  // remove_ZoomFactorChanged
    QUILL_WV2_SLOT(11);  // SetBoundsAndZoomFactor
    // COREWEBVIEW2_MOVE_FOCUS_REASON: 0 programmatic, 1 next, 2 previous.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 12
    QUILL_WV2_SLOT(13);  // add_MoveFocusRequested
    QUILL_WV2_SLOT(14);  // remove_MoveFocusRequested
    QUILL_WV2_SLOT(15);  // add_GotFocus
    QUILL_WV2_SLOT(16);  // remove_GotFocus
    QUILL_WV2_SLOT(17);  // add_LostFocus
    QUILL_WV2_SLOT(18);  // remove_LostFocus
    QUILL_WV2_SLOT(19);  // add_AcceleratorKeyPressed
    QUILL_WV2_SLOT(20);  // remove_AcceleratorKeyPressed
    QUILL_WV2_SLOT(21);  // get_ParentWindow
    QUILL_WV2_SLOT(22);  // put_ParentWindow
    // The runtime places its pop-ups and reports the page to accessibility
    // tools by the host window's position: told after every move.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                   // 24
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;  // 25
};

// [A] Controller: 26 get_DefaultBackgroundColor, 27 put_DefaultBackgroundColor; [G] Controller2.go.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;  // 26
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;   // 27
};

// [G] ICoreWebView2.go (vtable struct); [A] Core (ComCall numbers in the comments).
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    QUILL_WV2_SLOT(4);                                                                  // get_Source
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                          // 5
    QUILL_WV2_SLOT(6);                                                                  // NavigateToString
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 7
    QUILL_WV2_SLOT(8);   // remove_NavigationStarting
    QUILL_WV2_SLOT(9);   // add_ContentLoading
    QUILL_WV2_SLOT(10);  // remove_ContentLoading
    QUILL_WV2_SLOT(11);  // add_SourceChanged
    QUILL_WV2_SLOT(12);  // remove_SourceChanged
    QUILL_WV2_SLOT(13);  // add_HistoryChanged
    QUILL_WV2_SLOT(14);  // remove_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;  // 15
    QUILL_WV2_SLOT(16);  // remove_NavigationCompleted
    QUILL_WV2_SLOT(17);  // add_FrameNavigationStarting
    QUILL_WV2_SLOT(18);  // remove_FrameNavigationStarting
    QUILL_WV2_SLOT(19);  // add_FrameNavigationCompleted
    QUILL_WV2_SLOT(20);  // remove_FrameNavigationCompleted
    QUILL_WV2_SLOT(21);  // add_ScriptDialogOpening
    QUILL_WV2_SLOT(22);  // remove_ScriptDialogOpening
    QUILL_WV2_SLOT(23);  // add_PermissionRequested
    QUILL_WV2_SLOT(24);  // remove_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;  // 25
    QUILL_WV2_SLOT(26);  // remove_ProcessFailed
    QUILL_WV2_SLOT(27);  // AddScriptToExecuteOnDocumentCreated
    QUILL_WV2_SLOT(28);  // RemoveScriptToExecuteOnDocumentCreated
    QUILL_WV2_SLOT(29);  // ExecuteScript
    QUILL_WV2_SLOT(30);  // CapturePreview
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;  // 31
    QUILL_WV2_SLOT(32);  // PostWebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;  // 33
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 34
    QUILL_WV2_SLOT(35);  // remove_WebMessageReceived
    QUILL_WV2_SLOT(36);  // CallDevToolsProtocolMethod
    QUILL_WV2_SLOT(37);  // get_BrowserProcessId
    QUILL_WV2_SLOT(38);  // get_CanGoBack
    QUILL_WV2_SLOT(39);  // get_CanGoForward
    QUILL_WV2_SLOT(40);  // GoBack
    QUILL_WV2_SLOT(41);  // GoForward
    QUILL_WV2_SLOT(42);  // GetDevToolsProtocolEventReceiver
    QUILL_WV2_SLOT(43);  // Stop
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 44
    QUILL_WV2_SLOT(45);  // remove_NewWindowRequested
    QUILL_WV2_SLOT(46);  // add_DocumentTitleChanged
    QUILL_WV2_SLOT(47);  // remove_DocumentTitleChanged
    QUILL_WV2_SLOT(48);  // get_DocumentTitle
    QUILL_WV2_SLOT(49);  // AddHostObjectToScript
    QUILL_WV2_SLOT(50);  // RemoveHostObjectFromScript
    QUILL_WV2_SLOT(51);  // OpenDevToolsWindow
    QUILL_WV2_SLOT(52);  // add_ContainsFullScreenElementChanged
    QUILL_WV2_SLOT(53);  // remove_ContainsFullScreenElementChanged
    QUILL_WV2_SLOT(54);  // get_ContainsFullScreenElement
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventRegistrationToken* token) = 0;  // 55
    QUILL_WV2_SLOT(56);  // remove_WebResourceRequested
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int resource_context) = 0;  // 57
};

// [A] Settings: 12 put_AreDevToolsEnabled, 14 put_AreDefaultContextMenusEnabled;
// the generated Go binding's ICoreWebView2SettingsVtbl has the same order, and
// so has WebView2.h 1.0.2849.39 (3-20, see the top of this file).
struct ICoreWebView2Settings : IUnknown {
    QUILL_WV2_SLOT(3);   // get_IsScriptEnabled
    QUILL_WV2_SLOT(4);   // put_IsScriptEnabled
    QUILL_WV2_SLOT(5);   // get_IsWebMessageEnabled
    QUILL_WV2_SLOT(6);   // put_IsWebMessageEnabled
    QUILL_WV2_SLOT(7);   // get_AreDefaultScriptDialogsEnabled
    QUILL_WV2_SLOT(8);   // put_AreDefaultScriptDialogsEnabled
    QUILL_WV2_SLOT(9);   // get_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;  // 10
    QUILL_WV2_SLOT(11);  // get_AreDevToolsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12
    QUILL_WV2_SLOT(13);  // get_AreDefaultContextMenusEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
    QUILL_WV2_SLOT(15);  // get_AreHostObjectsAllowed
    QUILL_WV2_SLOT(16);  // put_AreHostObjectsAllowed
    QUILL_WV2_SLOT(17);  // get_IsZoomControlEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;  // 18: Ctrl+wheel, Ctrl+plus/minus
    QUILL_WV2_SLOT(19);  // get_IsBuiltInErrorPageEnabled
    QUILL_WV2_SLOT(20);  // put_IsBuiltInErrorPageEnabled
};

// WebView2.h 1.0.2849.39: ICoreWebView2Settings2 adds 21 get_UserAgent, 22
// put_UserAgent; ICoreWebView2Settings3 23 get_, 24 put_AreBrowserAcceleratorKeysEnabled
// (runtime 1.0.864.35 and later; an older one answers E_NOINTERFACE).
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    QUILL_WV2_SLOT(21);  // get_UserAgent
    QUILL_WV2_SLOT(22);  // put_UserAgent
    QUILL_WV2_SLOT(23);  // get_AreBrowserAcceleratorKeysEnabled
    // F5, Ctrl+R, Ctrl+F, Ctrl+P, Ctrl+plus/minus, F12 and the like; the
    // page still gets every key (its own keys keep working).
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;  // 24
};

// WebView2.h 1.0.2849.39: ICoreWebView2Settings4 25-28 (password autosave,
// general autofill), ICoreWebView2Settings5 29 get_, 30 put_IsPinchZoomEnabled.
struct ICoreWebView2Settings5 : ICoreWebView2Settings3 {
    QUILL_WV2_SLOT(25);  // get_IsPasswordAutosaveEnabled
    QUILL_WV2_SLOT(26);  // put_IsPasswordAutosaveEnabled
    QUILL_WV2_SLOT(27);  // get_IsGeneralAutofillEnabled
    QUILL_WV2_SLOT(28);  // put_IsGeneralAutofillEnabled
    QUILL_WV2_SLOT(29);  // get_IsPinchZoomEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL enabled) = 0;  // 30
};

// The options an environment is created with; the host implements it and
// the runtime asks it. Slots 3-10 as Microsoft's interop assembly
// (Microsoft.Web.WebView2.Core.Raw.ICoreWebView2EnvironmentOptions, IID
// 2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5) and the Nim, Go and Delphi bindings
// list them: AdditionalBrowserArguments, Language,
// TargetCompatibleBrowserVersion, AllowSingleSignOnUsingOSPrimaryAccount,
// each a get_ then a put_. Strings handed out are the runtime's to free
// (CoTaskMemFree).
struct ICoreWebView2EnvironmentOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;      // 3
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;      // 4
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                        // 5
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                        // 6
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;   // 10
};

// COREWEBVIEW2_PROCESS_FAILED_KIND values the window acts on.
enum : int {
    kBrowserProcessExited = 0,      // the whole runtime is gone: a new environment is needed
    kRenderProcessExited = 1,       // the page's renderer is gone: a reload starts a new one
    kRenderProcessUnresponsive = 2,  // the page hangs; reported again every few seconds while it lasts
    kFrameRenderProcessExited = 3    // a sub-frame's renderer: the page itself stays
    // 4 and higher (utility, sandbox helper, GPU, ...): the runtime restarts them itself.
};

// [G] slotProcessFailedGetKind = 3; Microsoft's interop assembly the same.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;  // 3
};

// [G] ICoreWebView2WebMessageReceivedEventArgs.go; [A] 3 Source, 4 AsJson, 5 TryGetAsString.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// [G] ICoreWebView2WebResourceRequest.go; [A] WebResourceRequest: 3 get_Uri.
struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// [G] ICoreWebView2WebResourceRequestedEventArgs.go; [A]: 3 get_Request, 5 put_Response.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;     // 3
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;   // 5
};

// [G] ICoreWebView2NavigationStartingEventArgs.go; [A]: 3 Uri, 4 IsUserInitiated, 8 put_Cancel.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                  // 3
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) = 0;    // 4
    QUILL_WV2_SLOT(5);                                                          // get_IsRedirected
    QUILL_WV2_SLOT(6);                                                          // get_RequestHeaders
    QUILL_WV2_SLOT(7);                                                          // get_Cancel
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;               // 8
};

// [G] ICoreWebView2NewWindowRequestedEventArgs.go; [A]: 3 Uri, 6 put_Handled, 8 IsUserInitiated.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                // 3
    QUILL_WV2_SLOT(4);                                                        // put_NewWindow
    QUILL_WV2_SLOT(5);                                                        // get_NewWindow
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;           // 6
    QUILL_WV2_SLOT(7);                                                        // get_Handled
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) = 0;  // 8
};

#undef QUILL_WV2_SLOT

// The entry points that create an environment: the documented one of
// WebView2Loader.dll, and the runtime's own that the loader calls (its shape
// as the open loader reimplementations use it: OpenWebView2Loader, [G], and
// webview/webview's built-in loader, whose runtime types are 0 installed
// (Evergreen) and 1 embedded (a fixed-version folder)).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateEnvironmentInternal = HRESULT(STDAPICALLTYPE*)(
    bool custom_loader, int runtime_type /*0: installed*/, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quill::win32

#pragma GCC diagnostic pop

// IIDs ([G] and [A]; the handlers' also in the C# and Kotlin bindings found
// beside them).
__CRT_UUID_DECL(quill::win32::ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f,
                0xa9, 0x6e, 0xab)
__CRT_UUID_DECL(quill::win32::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2,
                0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
__CRT_UUID_DECL(quill::win32::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260,
                0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
__CRT_UUID_DECL(quill::win32::ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07,
                0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
__CRT_UUID_DECL(quill::win32::ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8,
                0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)
__CRT_UUID_DECL(quill::win32::ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc,
                0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)
__CRT_UUID_DECL(quill::win32::ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb,
                0x5e, 0xba)
__CRT_UUID_DECL(quill::win32::ICoreWebView2Settings5, 0x183e7052, 0x1d03, 0x43a0, 0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6,
                0x6b, 0x39)
__CRT_UUID_DECL(quill::win32::ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab,
                0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c)
__CRT_UUID_DECL(quill::win32::ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f,
                0xcc, 0x2e, 0x5b, 0xc7, 0xf1)
__CRT_UUID_DECL(quill::win32::ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf,
                0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)
__CRT_UUID_DECL(quill::win32::ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce,
                0xb9, 0xd1, 0xc5)
