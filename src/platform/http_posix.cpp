#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/http.hpp"

namespace quill {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const HttpHandlers* handlers = nullptr;
    bool head_sent = false;
    std::optional<Error> aborted;  // a handler's error that stopped the transfer
};

// The status and size are known once the first body byte of the final
// response arrives (redirect bodies are not delivered when following).
bool send_head(Transfer& t) {
    if (t.head_sent) return true;
    t.head_sent = true;
    HttpHead head;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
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

void global_init_once() {
    // curl_global_init is not safe to race from several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<void> http_get(std::string_view url, std::chrono::milliseconds deadline, const HttpHandlers& handlers) noexcept {
    try {
        global_init_once();
        CURL* curl = curl_easy_init();
        if (!curl) return make_error("无法创建 HTTP 客户端");
        Transfer t;
        t.curl = curl;
        t.handlers = &handlers;
        char errbuf[CURL_ERROR_SIZE] = {};
        const std::string url_text(url);
        curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: safe on any thread
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count() > 0 ? deadline.count() : 1));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        const CURLcode code = curl_easy_perform(curl);
        Result<void> result;
        if (t.aborted) {
            result = *t.aborted;
        } else if (code != CURLE_OK) {
            result = make_error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code)));
        } else if (!send_head(t)) {
            result = *t.aborted;  // an empty body: the head still has to be judged
        }
        curl_easy_cleanup(curl);
        return result;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace quill
