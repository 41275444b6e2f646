#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/utf16_win32.hpp"

namespace quill {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of one WinHTTP handle, which may be null. Copying is disabled because two owners
// would close the same handle twice.
class Internet {
public:
    explicit Internet(HINTERNET h = nullptr) : h_(h) {}
    ~Internet() {
        if (h_) WinHttpCloseHandle(h_);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// WinHTTP's codes (12001–12192) live in winhttp.dll's message table, not in
// the system's.
std::string winhttp_error(DWORD code) {
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll")) {
            std::string text = win32::error_text(code, winhttp);
            // A code the table lacks comes back as the bare "(os error N)".
            if (text.rfind("(os error", 0) != 0) return text;
        }
        // Reached when the module is not loaded or its table has no text for the code, so the
        // message still carries the number.
        if (code == ERROR_WINHTTP_TIMEOUT) return "操作超时 (os error " + std::to_string(code) + ")";
        return "HTTP 请求失败 (os error " + std::to_string(code) + ")";
    }
    return win32::error_text(code);
}

// The system's words with the short cause a user can act on in front.
Error last_error() {
    const DWORD code = GetLastError();
    std::string_view cause;
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_SECURE_FAILURE:
            cause = http_cause_connect;
            break;
        // Wine hands up the socket's own codes for some of these.
        case WSAECONNREFUSED:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
            cause = http_cause_connect;
            break;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            cause = http_cause_timeout;
            break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            cause = http_cause_broken;
            break;
        default:
            return make_error(winhttp_error(code));
    }
    return make_error(std::string(cause) + "：" + winhttp_error(code));
}

// WinHTTP's time-outs apply per step (resolve, connect, send, each receive);
// giving every step only what is left of the overall deadline bounds the
// whole request, a server that stalls mid-body included.
// A stall limit caps each step further: a receive that waits that long for
// a byte times out.
bool limit_next_step(HINTERNET request, Clock::time_point end, std::chrono::milliseconds stall) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (stall.count() > 0 && stall.count() < left) left = stall.count();
    const int ms = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    WinHttpSetTimeouts(request, ms, ms, ms, ms);
    DWORD response_ms = static_cast<DWORD>(ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
    return true;
}

Error timed_out() { return make_error(std::string(http_cause_timeout) + "：" + winhttp_error(ERROR_WINHTTP_TIMEOUT)); }

// Content-Length read as text: the 64-bit number form of WinHttpQueryHeaders
// fails on some WinHTTP versions, the text form works everywhere and for
// sizes beyond 4 GB.
std::optional<std::uint64_t> declared_length(HINTERNET request) {
    wchar_t buffer[64] = {};
    DWORD size = sizeof buffer;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // On success size is in bytes without the terminating NUL: "1234" gives 8, hence 4 characters.
    std::wstring_view text(buffer, size / sizeof(wchar_t));
    while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the loop below cannot overflow. Longer text counts as undeclared.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

// The raw header block of the final response, for the fields the caller
// looks up by name.
std::string raw_headers(HINTERNET request) {
    DWORD size = 0;
    // This call is expected to fail; it only stores the needed size in bytes. If there is nothing
    // to report, size stays 0.
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return {};
    std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, block.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    // After the successful call size no longer counts the NUL, so this cuts the terminator and the
    // spare character.
    block.resize(size / sizeof(wchar_t));
    return win32::narrow(block);
}

Result<void> get(std::string_view url, std::chrono::milliseconds deadline, const HttpHandlers& handlers,
                 const HttpGetRequest& options) {
    const Clock::time_point end = Clock::now() + deadline;
    const std::wstring wide_url = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return last_error();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return make_error("不支持的地址: " + std::string(url));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // The system's proxy settings (Windows 8.1 and later); older WinHTTP
    // versions, and Wine's, only know the WinHTTP default.
    HINTERNET opened = WinHttpOpen(L"Quillomar", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
    if (!opened)
        opened = WinHttpOpen(L"Quillomar", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    if (!opened) return last_error();
    Internet session(opened);
    Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return last_error();
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return last_error();

    if (!options.follow_redirects) {
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
            return last_error();
    }
    std::wstring extra;
    for (const auto& [name, value] : options.headers) extra += win32::widen(name + ": " + value + "\r\n");

    if (!limit_next_step(request.get(), end, options.stall_limit)) return timed_out();
    if (!WinHttpSendRequest(request.get(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                            extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return last_error();
    if (!limit_next_step(request.get(), end, options.stall_limit)) return timed_out();
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return last_error();

    HttpHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_error();
    head.status = static_cast<int>(status);
    head.content_length = declared_length(request.get());
    head.headers = parse_header_block(raw_headers(request.get()));
    if (handlers.on_head)
        if (auto r = handlers.on_head(head); !r) return r;

    std::vector<char> buffer(64 * 1024);
    std::uint64_t received = 0;
    for (;;) {
        if (!limit_next_step(request.get(), end, options.stall_limit)) return timed_out();
        // Asking what has arrived first returns as soon as any byte is
        // there; a read of a whole buffer may wait for it to fill (Wine's
        // does), losing what came before a stall.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return last_error();
        if (available == 0) break;
        DWORD read = 0;
        const DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
        if (!WinHttpReadData(request.get(), buffer.data(), want, &read))
            return last_error();
        if (read == 0) break;
        received += read;
        if (handlers.on_chunk)
            if (auto r = handlers.on_chunk(std::string_view(buffer.data(), read)); !r) return r;
    }
    // WinHTTP may end a body that the server cut short without an error.
    if (head.content_length && received < *head.content_length)
        return make_error("响应正文不完整：收到 " + std::to_string(received) + " 字节，声明 " +
                          std::to_string(*head.content_length) + " 字节");
    return {};
}

}  // namespace

Result<void> http_get(std::string_view url, std::chrono::milliseconds deadline, const HttpHandlers& handlers,
                      const HttpGetRequest& request) noexcept {
    // An exception that left this noexcept function would end the process, so the allocations and
    // the caller's handlers run inside guarded.
    return guarded([&]() -> Result<void> {
        return get(url, deadline, handlers, request);
    });
}

}  // namespace quill
