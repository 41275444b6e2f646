#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/http.hpp"

namespace quill {

namespace {

// libcurl is loaded on first use, not linked: it pulls in some thirty TLS,
// HTTP/2 and compression libraries whose loading costs every start of the
// program about 20 ms, while only an install run that downloads Node.js
// needs it (the status query, run on every page load, does not).
struct CurlApi {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    std::string load_error;
};

template <class F>
bool bind(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(lib, name));
    return slot != nullptr;
}

const CurlApi& curl_api() {
    static const CurlApi api = [] {
        CurlApi a;
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = ::dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            a.load_error = std::string("无法加载 libcurl: ") + (why ? why : "not found");
            return a;
        }
        const bool ok = bind(lib, "curl_global_init", a.global_init) && bind(lib, "curl_easy_init", a.easy_init) &&
                        bind(lib, "curl_easy_setopt", a.easy_setopt) &&
                        bind(lib, "curl_easy_getinfo", a.easy_getinfo) &&
                        bind(lib, "curl_easy_perform", a.easy_perform) &&
                        bind(lib, "curl_easy_cleanup", a.easy_cleanup) &&
                        bind(lib, "curl_easy_strerror", a.easy_strerror) &&
                        bind(lib, "curl_slist_append", a.slist_append) &&
                        bind(lib, "curl_slist_free_all", a.slist_free_all);
        if (!ok) {
            a.load_error = "libcurl 缺少所需的函数";
            return a;
        }
        // curl_global_init is not safe to race from several threads; the
        // static's initialisation runs once.
        a.global_init(CURL_GLOBAL_DEFAULT);
        return a;
    }();
    return api;
}

struct Transfer {
    CURL* curl = nullptr;
    const HttpHandlers* handlers = nullptr;
    bool head_sent = false;
    std::string header_block;  // of the latest response only
    std::optional<Error> aborted;  // a handler's error that stopped the transfer
};

// The status and size are known once the first body byte of the final
// response arrives (redirect bodies are not delivered when following).
bool send_head(Transfer& t) {
    if (t.head_sent) return true;
    t.head_sent = true;
    HttpHead head;
    long status = 0;
    curl_api().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    curl_off_t length = -1;
    if (curl_api().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
    head.headers = parse_header_block(t.header_block);
    if (!t.handlers->on_head) return true;
    auto r = t.handlers->on_head(head);
    if (!r) {
        t.aborted = make_error(r.error());
        return false;
    }
    return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    try {
        if (!send_head(t)) return 0;
        const std::size_t n = size * count;
        if (n == 0 || !t.handlers->on_chunk) return n;
        auto r = t.handlers->on_chunk(std::string_view(data, n));
        if (!r) {
            t.aborted = make_error(r.error());
            return 0;  // CURLE_WRITE_ERROR; the handler's error is reported instead
        }
        return n;
    } catch (const std::exception& e) {
        t.aborted = make_error(e.what());
        return 0;
    }
}

// Header lines of every response arrive here, interim and redirect ones
// included; a status line starts the block of the next response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    try {
        const std::string_view line(data, n);
        if (line.rfind("HTTP/", 0) == 0) t.header_block.clear();
        t.header_block.append(line);
    } catch (...) {
        return 0;
    }
    return n;
}

// Owners of libcurl's handle and header list, so that a handler or an
// allocation that throws mid-transfer leaks neither.
struct CurlCleanup {
    void operator()(CURL* curl) const noexcept { curl_api().easy_cleanup(curl); }
};
struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_api().slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The library's words with the short cause a user can act on in front.
std::string with_cause(CURLcode code, std::string words) {
    std::string_view cause;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
            cause = http_cause_connect;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            cause = http_cause_timeout;
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2_STREAM:
            cause = http_cause_broken;
            break;
        default:
            return words;
    }
    return std::string(cause) + "：" + words;
}

}  // namespace

Result<void> http_get(std::string_view url, std::chrono::milliseconds deadline, const HttpHandlers& handlers,
                      const HttpGetRequest& request) noexcept {
    return guarded([&]() -> Result<void> {
        const CurlApi& api = curl_api();
        if (!api.load_error.empty()) return make_error(api.load_error);
        // Declared before the handle, so that the handle is cleaned up first:
        // libcurl may read the header list until then.
        HeaderList extra;
        const CurlHandle handle(api.easy_init());
        if (!handle) return make_error("无法创建 HTTP 客户端");
        CURL* curl = handle.get();
        Transfer t;
        t.curl = curl;
        t.handlers = &handlers;
        char errbuf[CURL_ERROR_SIZE] = {};
        const std::string url_text(url);
        api.easy_setopt(curl, CURLOPT_URL, url_text.c_str());
        api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: safe on any thread
        api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count() > 0 ? deadline.count() : 1));
        if (request.stall_limit.count() > 0) {
            // Less than one byte a second for the whole stall limit: a mirror
            // that sent a little and then went silent. Connecting for that
            // long is a stall too.
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(request.stall_limit).count();
            api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
            api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.stall_limit.count()));
        }
        api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
        api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        api.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        for (const auto& [name, value] : request.headers) {
            const std::string line = name + ": " + value;
            curl_slist* grown = api.slist_append(extra.get(), line.c_str());
            if (!grown) return make_error("无法创建 HTTP 请求头");
            // After the first node the append returns the head already owned,
            // and reset() to the same pointer would free the list.
            (void)extra.release();
            extra.reset(grown);
        }
        if (extra) api.easy_setopt(curl, CURLOPT_HTTPHEADER, extra.get());
        const CURLcode code = api.easy_perform(curl);
        Result<void> result;
        if (t.aborted) {
            result = *t.aborted;
        } else if (code != CURLE_OK) {
            result = make_error(with_cause(code, errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(code))));
        } else if (!send_head(t)) {
            result = *t.aborted;  // an empty body: the head still has to be judged
        }
        return result;
    });
}

}  // namespace quill
