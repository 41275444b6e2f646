// The two halves of the Node.js package download, run the way an install run
// runs them, for bench/run to time against curl and openssl:
//
//   bench_transfer get URL FILE SHA256   download URL into FILE through the
//       program's download (written and hashed on a worker, progress events sent to a
//       sink that turns each into its JSON line, as `install --json` does);
//       prints the byte count, seconds and the number of events sent
//   bench_transfer hash FILE             the program's SHA-256 of FILE, fed
//       in 16 KiB pieces (the size of a libcurl write callback); prints it
//
// Exit status 0 only when the download matched its digest or the digest was
// computed, so a broken run cannot pass for a fast one.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "node_manager/node_install.hpp"
#include "platform/sha256.hpp"
#include "report/progress.hpp"

namespace {

class JsonLineSink final : public quill::EventSink {
public:
    void emit(const quill::InstallProgress& payload) noexcept override {
        try {
            bytes += quill::to_json(payload).size() + 1;
            ++events;
        } catch (...) {
        }
    }
    std::size_t events = 0;
    std::size_t bytes = 0;
};

int get(const char* url, const char* file, const char* sha) {
    JsonLineSink sink;
    quill::DownloadOptions options(quill::real_sleeper(), quill::http_getter());
    options.expected_sha256 = sha;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = quill::download_node_installer(url, file, sink, 14, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (!r) {
        std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
        return 1;
    }
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::printf("%lld bytes %.6f s %zu events\n", static_cast<long long>(in.tellg()), took.count(), sink.events);
    return 0;
}

int hash(const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", file);
        return 1;
    }
    quill::Sha256 digest;
    std::vector<char> piece(16 * 1024);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        if (auto u = digest.update({piece.data(), n}); !u) {
            std::fprintf(stderr, "%s\n", u.error().c_str());
            return 1;
        }
    }
    auto hex = digest.finish_hex();
    if (!hex) {
        std::fprintf(stderr, "%s\n", hex.error().c_str());
        return 1;
    }
    std::printf("%s  %s\n", hex->c_str(), file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "get" && argc == 5) return get(argv[2], argv[3], argv[4]);
    if (mode == "hash" && argc == 3) return hash(argv[2]);
    std::fprintf(stderr, "usage: bench_transfer get URL FILE SHA256 | bench_transfer hash FILE\n");
    return 2;
}
