// TEST-ONLY: a stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll
// (which does not run under Wine), for the window's start failures. It
// exports the entry point the program loads and fails the way
// QUILL_FAKE_WEBVIEW2 says:
//   refuse        the call itself fails (E_ACCESSDENIED)
//   environment   the environment is reported as failed (HRESULT 0x80070002)
//   controller    the environment starts, its controller fails (E_ABORT)
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "shell/win32/webview2_com.hpp"

namespace {

using namespace quill::win32;

class FakeEnvironment final : public ICoreWebView2Environment {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        handler->Invoke(E_ABORT, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                        ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int, LPCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const char* mode = std::getenv("QUILL_FAKE_WEBVIEW2");
    if (!mode || std::strcmp(mode, "refuse") == 0) return E_ACCESSDENIED;
    if (std::strcmp(mode, "environment") == 0) {
        handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
        return S_OK;
    }
    auto* environment = new FakeEnvironment();
    handler->Invoke(S_OK, environment);
    environment->Release();
    return S_OK;
}
