#include <windows.h>
#include <winhttp.h>

#include "platform/env.hpp"
#include "platform/proxy.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

// WinHTTP hands its strings over to the caller, who frees them.
std::optional<std::string> take(LPWSTR text) {
    if (!text) return std::nullopt;
    std::string value = win32::narrow(text);
    GlobalFree(text);
    return value;
}

}  // namespace

std::optional<std::string> system_proxy() noexcept {
    try {
        if (auto env = proxy_from_environment([](std::string_view name) { return env_value(name); })) return env;
        // The user's Internet settings: only a fixed proxy can be handed on;
        // an automatic configuration script answers per address.
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
        if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
            take(ie.lpszAutoConfigUrl);
            take(ie.lpszProxyBypass);
            if (auto fixed = take(ie.lpszProxy))
                if (auto address = proxy_address(*fixed)) return address;
        }
        WINHTTP_PROXY_INFO info{};
        if (WinHttpGetDefaultProxyConfiguration(&info)) {
            take(info.lpszProxyBypass);
            auto named = take(info.lpszProxy);
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && named)
                if (auto address = proxy_address(*named)) return address;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quill
