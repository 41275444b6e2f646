#pragma once
// The loopback HTTP server of the download tests (helpers/http_fixture.py),
// run by the system's python3 (under Wine: the Linux one, reached through
// the Z: drive). Serves generated bodies of n bytes in several broken ways;
// see the script for its routes.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/helpers.hpp"

namespace quill::test {

/// The body the server sends for n bytes.
inline std::string fixture_pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

/// GET url; the status and the whole body ("" and status 0 on failure).
inline std::pair<int, std::string> fetch(const std::string& url) {
    int status = 0;
    std::string body;
    HttpHandlers h;
    h.on_head = [&](const HttpHead& head) -> Result<void> {
        status = head.status;
        return {};
    };
    h.on_chunk = [&](std::string_view c) -> Result<void> {
        body += c;
        return {};
    };
    if (!http_get(url, std::chrono::seconds(5), h)) return {0, {}};
    return {status, body};
}

/// The Linux path of a folder the test knows by its Wine name ("Z:\\work\\…"
/// is "/work/…"); a Linux path is returned as it is.
inline std::string linux_path(std::string p) {
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p.erase(0, 2);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

class LoopbackHttp {
public:
    /// Starts the server; `root` (a POSIX path, may be "") is served under
    /// /files/ and the mirror's Node.js path. ready() tells whether it runs.
    explicit LoopbackHttp(const std::string& root = "") {
        std::random_device rd;
        const std::string token = std::to_string(rd());
        const auto python = python3();
        if (python.empty()) return;
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = static_cast<int>(20000 + rd() % 40000);
            Command c;
            c.program = python;
            // Under Wine the script goes to the Linux python3, which needs its
            // Linux path.
            c.args = {linux_path(path_to_utf8(source_dir())) + "/tests/integration/helpers/http_fixture.py",
                      std::to_string(port_), token};
            if (!root.empty()) c.args.push_back(root);
            if (!start_detached(c)) continue;
            // A port someone else holds makes the script exit at once; the
            // token tells our server from whatever else might answer.
            ready_ = eventually([&] { return fetch(url("/ping")).second == "quill-fixture " + token; },
                                std::chrono::seconds(15));
        }
    }
    ~LoopbackHttp() {
        if (ready_) fetch(url("/quit"));
    }
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    bool ready() const { return ready_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

private:
    static std::filesystem::path python3() {
        if (auto p = find_on_path("python3")) return *p;
        // Under Wine the Linux root is the Z: drive, and Wine starts Linux
        // programs directly.
        std::error_code ec;
        for (const char* p : {"Z:/usr/bin/python3", "/usr/bin/python3"})
            if (std::filesystem::exists(path_from_utf8(p), ec)) return path_from_utf8(p);
        return {};
    }

    int port_ = 0;
    bool ready_ = false;
};

}  // namespace quill::test
