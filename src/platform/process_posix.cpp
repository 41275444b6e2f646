#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace quill {

namespace {

// Everything the child needs, prepared before fork() so that the child only
// makes async-signal-safe calls.
struct Prepared {
    std::string program;
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;
};

std::optional<std::string> search_path(const std::string& name, const std::string& path_value) {
    if (name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string dir = path_value.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

Result<Prepared> prepare(const Command& cmd) {
    Prepared p;
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [name, value] : cmd.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    const std::string prog = cmd.program.string();
    if (prog.empty()) return make_error("未指定要启动的程序");
    auto found = search_path(prog, env.count("PATH") ? env["PATH"] : std::string("/usr/bin:/bin"));
    if (!found) return make_error("找不到程序: " + prog);
    p.program = *found;
    p.argv_storage.push_back(prog);
    for (const auto& a : cmd.args) p.argv_storage.push_back(a);
    for (const auto& [k, v] : env) p.env_storage.push_back(k + "=" + v);
    for (auto& s : p.argv_storage) p.argv.push_back(s.data());
    p.argv.push_back(nullptr);
    for (auto& s : p.env_storage) p.envp.push_back(s.data());
    p.envp.push_back(nullptr);
    p.cwd = cmd.cwd.empty() ? std::string() : cmd.cwd.string();
    return p;
}

[[noreturn]] void exec_child(const Prepared& p, int report_fd) {
    if (!p.cwd.empty() && ::chdir(p.cwd.c_str()) != 0) {
        const int e = errno;
        (void)!::write(report_fd, &e, sizeof e);
        ::_exit(127);
    }
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    const int e = errno;
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
}

// Reads the exec-failure report: 0 when exec succeeded (pipe closed by CLOEXEC).
int read_exec_report(int fd) {
    int e = 0;
    ssize_t n;
    do {
        n = ::read(fd, &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

void reset_signals_in_child() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) noexcept {
    try {
        const char* path = std::getenv("PATH");
        if (auto f = search_path(name, path ? path : "")) return path_from_utf8(*f);
    } catch (...) {
    }
    return std::nullopt;
}

Result<ProcessOutput> run_process(const Command& cmd) noexcept {
    try {
        auto prepared = prepare(cmd);
        if (!prepared) return make_error(prepared.error());
        const Prepared& p = *prepared;
        int out_pipe[2], err_pipe[2], report[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            return make_error(std::strerror(errno));
        }
        if (::pipe2(report, O_CLOEXEC) != 0) {
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
            return make_error(std::strerror(errno));
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int e = errno;
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], report[0], report[1]}) ::close(fd);
            return make_error(std::strerror(e));
        }
        if (pid == 0) {
            reset_signals_in_child();
            const int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(err_pipe[1], 2);
            exec_child(p, report[1]);
        }
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        ::close(report[1]);
        const int exec_errno = read_exec_report(report[0]);

        // Both pipes are drained together so a child that fills one while
        // we block on the other cannot deadlock.
        std::string out_raw, err_raw;
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&out_raw, &err_raw};
        int open_count = 2;
        char buf[65536];
        while (open_count > 0) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (exec_errno != 0) return make_error(std::string("无法启动 ") + p.program + ": " + std::strerror(exec_errno));
        ProcessOutput result;
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        result.out = decode_utf8_lenient(out_raw);
        result.err = decode_utf8_lenient(err_raw);
        return result;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<void> start_detached(const Command& cmd) noexcept {
    try {
        auto prepared = prepare(cmd);
        if (!prepared) return make_error(prepared.error());
        const Prepared& p = *prepared;
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int e = errno;
            ::close(report[0]);
            ::close(report[1]);
            return make_error(std::strerror(e));
        }
        if (pid == 0) {
            // Double fork: the intermediate child exits at once, so the
            // program is re-parented to init and never becomes our zombie.
            reset_signals_in_child();
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            exec_child(p, report[1]);
        }
        ::close(report[1]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const int exec_errno = read_exec_report(report[0]);
        if (exec_errno != 0) return make_error(std::string("无法启动 ") + p.program + ": " + std::strerror(exec_errno));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("无法创建后台进程");
        return {};
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

TimedRun run_process_for(const Command& cmd, std::chrono::milliseconds limit) noexcept {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Result<ProcessOutput>> result;
    };
    try {
        auto shared = std::make_shared<Shared>();
        // The worker owns a copy of everything it uses; when the program
        // outlives the wait, the worker is detached on purpose and ends with it.
        std::thread worker([shared, cmd] {
            auto r = run_process(cmd);
            std::lock_guard lock(shared->m);
            shared->result.emplace(std::move(r));
            shared->cv.notify_all();
        });
        std::unique_lock lock(shared->m);
        const bool done = shared->cv.wait_for(lock, limit, [&] { return shared->result.has_value(); });
        if (done) {
            TimedRun t{true, std::move(shared->result)};
            lock.unlock();
            worker.join();
            return t;
        }
        lock.unlock();
        worker.detach();
        return TimedRun{false, std::nullopt};
    } catch (const std::exception& e) {
        return TimedRun{true, Result<ProcessOutput>(make_error(e.what()))};
    }
}

}  // namespace quill
