// Records a whole session of the sample wizard for the replay tests:
//
//   record_wizard_run_posix SWITCHES OUT.run
//
// runs `node tests/fixtures/kestrune-cn/bin/kestrune-cn onboard` with
// KESTRUNE_SAMPLE_SCENARIO=SWITCHES ("" for the default flow) in a real
// 220 x 60 pseudo terminal, drives it with the installer's own chunk handling
// (short key pauses) and writes every read and every write, in the order they
// were handled, to OUT.run (format: tests/support/wizard_run.hpp). A private
// home folder, the sandbox's fake browser and a loopback page for the
// dashboard keep it off everything else. Run from the source folder; exits 0
// once the wizard reached Done and ended.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "../../support/sleepers.hpp"
#include "../../support/wizard_run.hpp"
#include "onboard/drive.hpp"
#include "platform/env.hpp"
#include "platform/pty.hpp"

namespace {

using namespace quill;
namespace fs = std::filesystem;

class StderrSink final : public EventSink {
public:
    void emit(const InstallProgress& p) noexcept override {
        if (p.log && p.log->rfind("[pty←hex]", 0) != 0) std::cerr << *p.log << "\n";
    }
};

struct Recording {
    std::mutex m;
    std::ofstream file;
    void add(test::RunRecord::Kind kind, std::string_view bytes) {
        std::lock_guard lock(m);
        test::write_wizard_record(file, kind, bytes);
    }
};

class RecordingWriter final : public PtyWriter {
public:
    RecordingWriter(std::unique_ptr<PtyWriter> inner, Recording& rec) : inner_(std::move(inner)), rec_(rec) {}
    Result<void> write_all(std::string_view bytes) noexcept override {
        rec_.add(test::RunRecord::Kind::In, bytes);
        return inner_->write_all(bytes);
    }

private:
    std::unique_ptr<PtyWriter> inner_;
    Recording& rec_;
};

// Answers every request with 200, standing in for the dashboard.
int serve_loopback_page() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    std::thread([fd] {
        for (;;) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            char buf[2048];
            [[maybe_unused]] auto n = ::recv(c, buf, sizeof buf, 0);
            const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            [[maybe_unused]] auto w = ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }).detach();
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: record_wizard_run_posix SWITCHES OUT.run\n";
        return 2;
    }
    const fs::path source = fs::current_path();
    const fs::path package = source / "tests/fixtures/kestrune-cn";
    if (!fs::exists(package / "bin/kestrune-cn")) {
        std::cerr << "run from the source folder\n";
        return 2;
    }
    const fs::path home = fs::temp_directory_path() / ("quill-record-" + std::to_string(::getpid()));
    fs::create_directories(home);
    const int port = serve_loopback_page();

    Recording rec;
    rec.file.open(argv[2], std::ios::binary | std::ios::trunc);
    rec.file << test::kWizardRunHeader << '\n';

    auto console = open_pseudo_console(PtySize{220, 60});
    if (!console) {
        std::cerr << console.error() << "\n";
        return 1;
    }
    Command cmd;
    cmd.program = "node";
    cmd.args = {(package / "bin/kestrune-cn").string(), "onboard"};
    cmd.env = {{"TERM", "xterm-256color"},
                                {"FORCE_COLOR", "1"},
                                {"CI", "false"},
                                {"HOME", home.string()},
                                {"BROWSER", (source / "scripts/sandbox/fake-browser.js").string()},
                                {"QUILL_FAKE_BROWSER_LOG", (home / "browser.jsonl").string()},
                                {"KESTRUNE_SAMPLE_SCENARIO", argv[1]},
                                {"KESTRUNE_LOG_DIR", (home / "logs").string()},
                                {"QUILLOMAR_GATEWAY_PORT", std::to_string(port)},
                                {"QUILLOMAR_PROVIDER_CHAT_HOST", "chat.provider.test"},
                                {"QUILLOMAR_PROVIDER_PORTAL_HOST", "portal.provider.test"},
                                {"QUILLOMAR_FEISHU_OPEN_HOST", "open.feishu.test"}};
    cmd.cwd = home;
    auto child = (*console)->spawn(cmd);
    if (!child) {
        std::cerr << child.error() << "\n";
        return 1;
    }
    (*console)->release_slave();
    auto reader = (*console)->take_reader().value();
    RecordingWriter writer((*console)->take_writer().value(), rec);

    StderrSink sink;
    const OnboardHosts hosts{"chat.provider.test", "portal.provider.test", "open.feishu.test"};
    // Reads are taken on this thread, so the file holds them in the order
    // the handler saw them relative to its writes.
    test::FixedSleeper sleeper(std::chrono::milliseconds(100));
    ChunkHandler handler(sink, hosts, writer, sleeper);
    ::alarm(120);  // a wizard that never reaches Done must not hang the recorder
    std::string buf(4096, '\0');
    bool done = false;
    while (!done) {
        auto n = reader->read(buf.data(), buf.size());
        if (!n || *n == 0) break;
        const std::string_view bytes(buf.data(), *n);
        rec.add(test::RunRecord::Kind::Out, bytes);
        done = handler.handle(bytes) == ChunkHandler::Outcome::Done;
    }
    std::thread drain([&] {
        while (true) {
            auto n = reader->read(buf.data(), buf.size());
            if (!n || *n == 0) return;
        }
    });
    auto exit = (*child)->wait();
    (*console)->close();
    drain.join();
    // The fake browser fetches the dashboard from this process; let it finish.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::error_code ec;
    fs::remove_all(home, ec);
    std::cerr << "step " << step_name(handler.step()) << ", " << handler.total() << " bytes, exit "
              << (exit ? describe_exit(*exit) : exit.error()) << "\n";
    return done && exit && exit->exit_code == 0 ? 0 : 1;
}
