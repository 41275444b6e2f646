#include "platform/launch_posix.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace quill::posix {

namespace {

constexpr std::string_view kDefaultPath = "/usr/bin:/bin";

void finish_vectors(Launch& l) {
    for (auto& s : l.argv_storage) l.argv.push_back(s.data());
    l.argv.push_back(nullptr);
    for (auto& s : l.env_storage) l.envp.push_back(s.data());
    l.envp.push_back(nullptr);
}

Result<Launch> build(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::vector<std::string> env_storage, std::string_view path_value,
                     const std::filesystem::path& cwd) {
    Launch l;
    l.shown = path_to_utf8(program);
    if (l.shown.empty()) return make_error("未指定要启动的程序");
    auto found = search_path(l.shown, path_value);
    if (!found) return make_error("找不到程序: " + l.shown);
    l.program = std::move(*found);
    l.argv_storage.push_back(l.shown);
    l.argv_storage.insert(l.argv_storage.end(), args.begin(), args.end());
    l.env_storage = std::move(env_storage);
    l.cwd = cwd.empty() ? std::string() : path_to_utf8(cwd);
    finish_vectors(l);
    return l;
}

// Writes errno to the report pipe and ends the child; async-signal-safe.
[[noreturn]] void fail_in_child(int report_fd) noexcept {
    const int e = errno;
    [[maybe_unused]] const auto n = ::write(report_fd, &e, sizeof e);
    ::_exit(127);
}

// Everything the child does between fork and exec. Only async-signal-safe
// calls: the parent may have other threads holding locks.
// How the child is placed: by a caller's set-up, or in a session of ours
// with the given standard streams.
struct Placement {
    const ChildSetup* setup = nullptr;
    ChildStdio io;
    ChildSession session = ChildSession::OwnGroup;
};

// The session and the standard streams of a child placed by us.
void place_in_child(const ChildStdio& io, ChildSession session, int report_fd) noexcept {
    switch (session) {
        case ChildSession::OwnGroup:
            if (::setpgid(0, 0) != 0) fail_in_child(report_fd);
            break;
        case ChildSession::Detached: {
            if (::setsid() < 0) fail_in_child(report_fd);
            const pid_t grandchild = ::fork();
            if (grandchild < 0) fail_in_child(report_fd);
            if (grandchild > 0) ::_exit(0);
            break;
        }
    }
    if (::dup2(io.in, 0) < 0 || ::dup2(io.out, 1) < 0 || ::dup2(io.err, 2) < 0) fail_in_child(report_fd);
}

[[noreturn]] void exec_in_child(const Launch& l, const Placement& place, int report_fd) noexcept {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ}) ::sigaction(sig, &dfl, nullptr);

    if (place.setup) {
        if (!place.setup->run(place.setup->data)) fail_in_child(report_fd);
    } else {
        place_in_child(place.io, place.session, report_fd);
    }
    if (l.parent != 0) {
        // Killed when the thread that started it ends, which for a waited-for
        // child is this program ending: SIGKILL of this program must not
        // leave npm or an installer running. A parent already gone before
        // the call leaves us with another parent: give up then.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report_fd);
        if (::getppid() != l.parent) ::_exit(127);
    }
    // Descriptors opened without close-on-exec by a library must not leak
    // into the program (a pipe end held by it would keep another child's
    // output open). Older kernels lack the call; ours are close-on-exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0) fail_in_child(report_fd);
    ::execve(l.program.c_str(), l.argv.data(), l.envp.data());
    fail_in_child(report_fd);
}

// A descriptor at 3 or above: the child replaces 0–2 with its streams, and a
// report pipe or stream sitting there would be overwritten first.
int above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<std::string> search_path(std::string_view name, std::string_view path_value) {
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::size_t start = 0;
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        // An empty entry is the working folder.
        const std::string dir(end > start ? path_value.substr(start, end - start) : std::string_view("."));
        std::string candidate = dir + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

Result<Launch> prepare_launch(const Command& cmd) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [name, value] : cmd.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> storage;
    storage.reserve(env.size());
    for (const auto& [k, v] : env) storage.push_back(k + "=" + v);
    const auto path = env.find("PATH");
    auto launch = build(cmd.program, cmd.args, std::move(storage),
                        path != env.end() ? std::string_view(path->second) : kDefaultPath, cmd.cwd);
    if (launch && cmd.ends_with_us) launch->parent = ::getpid();
    return launch;
}

namespace {

Result<pid_t> fork_and_exec(const Launch& launch, const Placement& place) noexcept {
    const ChildStdio& stdio = place.io;
    const ChildSession session = place.setup ? ChildSession::OwnGroup : place.session;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return make_error(error_text("pipe2", errno));
    report[1] = above_stdio(report[1]);
    int devnull = -1;
    const bool wants_null = !place.setup && (stdio.in < 0 || stdio.out < 0 || stdio.err < 0);
    if (wants_null) devnull = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const auto cleanup = [&] {
        for (int fd : {report[0], report[1], devnull})
            if (fd >= 0) ::close(fd);
    };
    if (report[1] < 0 || (devnull < 0 && wants_null)) {
        const int e = errno;
        cleanup();
        return make_error(error_text("无法准备子进程", e));
    }
    const ChildStdio io{stdio.in >= 0 ? stdio.in : devnull, stdio.out >= 0 ? stdio.out : devnull,
                        stdio.err >= 0 ? stdio.err : devnull};
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        cleanup();
        return make_error(error_text("fork", e));
    }
    if (pid == 0) exec_in_child(launch, Placement{place.setup, io, place.session}, report[1]);

    // Both sides set the group, so a signal to it right after fork() cannot
    // miss a child that has not got that far yet (EACCES once it has exec'd).
    if (!place.setup && session == ChildSession::OwnGroup) ::setpgid(pid, pid);
    ::close(report[1]);
    report[1] = -1;
    if (devnull >= 0) ::close(devnull);
    devnull = -1;
    // The report pipe closes on exec (close-on-exec) or carries errno.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    const bool failed = got == static_cast<ssize_t>(sizeof child_errno);
    // The intermediate child of a detached start has ended by now or soon.
    if (failed || session == ChildSession::Detached) reap(pid);
    if (failed) return make_error("无法启动 " + launch.shown + ": " + error_text(child_errno));
    return session == ChildSession::Detached ? pid_t{0} : pid;
}

}  // namespace

Result<pid_t> spawn(const Launch& launch, const ChildStdio& stdio, ChildSession session) noexcept {
    return fork_and_exec(launch, Placement{nullptr, stdio, session});
}

Result<pid_t> spawn(const Launch& launch, const ChildSetup& setup) noexcept {
    if (!setup.run) return make_error("无法启动 " + launch.shown + ": 缺少子进程设置");
    return fork_and_exec(launch, Placement{&setup, {}, ChildSession::OwnGroup});
}

}  // namespace quill::posix
