#pragma once
// A reference-counted COM object implementing one WebView2 handler interface
// (a single Invoke) with a C++ callable. mingw-w64 has no WRL Callback<>.
// Internal to shell/win32/.
#include <atomic>
#include <functional>
#include <utility>

#include "shell/win32/webview2_com.hpp"

namespace quill::win32 {

// The interface has no virtual destructor (a COM vtable must not grow one);
// the handler deletes itself as its own final type in Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    using Body = std::function<HRESULT(Args...)>;

    /// A new handler with one reference, owned by the caller (pass it to the
    /// runtime, which takes its own, then Release it).
    static Interface* make(Body body) { return new Handler(std::move(body)); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Nothing may unwind into the runtime's frames.
        try {
            return body_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    explicit Handler(Body body) : body_(std::move(body)) {}
    std::atomic<ULONG> refs_{1};
    Body body_;
};

/// Hands a new handler to `add` (which takes its own reference) and drops ours.
template <class Interface, class... Args, class Add>
HRESULT with_handler(std::function<HRESULT(Args...)> body, Add add) {
    Interface* handler = Handler<Interface, Args...>::make(std::move(body));
    const HRESULT hr = add(handler);
    handler->Release();
    return hr;
}

#pragma GCC diagnostic pop

}  // namespace quill::win32
