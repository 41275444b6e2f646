#include "platform/launch_posix.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/os_error_posix.hpp"
#include "platform/paths.hpp"

extern char** environ;

// glibc's clone under the name sanitizers leave alone: ThreadSanitizer's
// wrapper of `clone` treats the child as a fork and marks, in memory the
// child shares with us, that this process has forked while it had threads,
// after which the next thread we start ends the process. The child needs no
// bookkeeping: it runs no instrumented code (see below).
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept;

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

// The child runs in our memory until it executes the program (clone with
// CLONE_VM | CLONE_VFORK, as posix_spawn does): starting npm costs no copy of
// this program's pages. So the child touches nothing but its own stack and
// the report below, and calls the kernel directly: a libc wrapper might take
// a lock another thread of ours holds, and a sanitizer's wrapper would update
// the parent's bookkeeping as if the parent had made the call. For the same
// reason these functions carry no sanitizer instrumentation.
#define QUILL_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))
#define QUILL_CHILD_INLINE __attribute__((no_sanitize("address", "thread", "undefined"), always_inline)) inline

// The kernel's struct sigaction (the asm-generic and x86-64 layout).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr long kSigsetBytes = sizeof(unsigned long);

struct Placement {
    const Launch* launch = nullptr;
    ChildStdio io;
    ChildSession session = ChildSession::OwnGroup;
    char* grandchild_stack = nullptr;  // top of the stack of a detached start's second child
    int child_errno = 0;               // written by the child when it fails before exec
};

[[noreturn]] QUILL_CHILD_INLINE void fail_in_child(Placement& place, long result) noexcept {
    place.child_errno = result < 0 ? static_cast<int>(-result) : EINVAL;
    for (;;) ::syscall(SYS_exit_group, 127);
}

// The raw call's result, -errno on failure. The errno syscall() sets is the
// parent thread's (the child has no thread data of its own); the parent is
// suspended until the exec and sets its own before it looks again.
QUILL_CHILD_INLINE long raw(long r) noexcept { return r == -1 ? -static_cast<long>(errno) : r; }

QUILL_CHILD_INLINE void reset_signals() noexcept {
    // Every caught signal back to its default, so that no handler of ours
    // runs in the child on our memory; the listed ones even when ignored
    // (ours may be). The mask opens just before exec.
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction old{};
        if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, kSigsetBytes) != 0) continue;
        const bool listed = sig == SIGPIPE || sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT ||
                            sig == SIGCHLD || sig == SIGXFSZ;
        if (old.handler == SIG_DFL || (old.handler == SIG_IGN && !listed)) continue;
        KernelSigaction dfl{};
        dfl.handler = SIG_DFL;
        ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, kSigsetBytes);
    }
}

// `fd` as `target`, open across exec (a descriptor already in place only
// loses its close-on-exec flag).
QUILL_CHILD_INLINE long put_at(int fd, int target) noexcept {
    if (fd == target) return raw(::syscall(SYS_fcntl, fd, F_SETFD, 0));
    return raw(::syscall(SYS_dup3, fd, target, 0));
}

QUILL_CHILD_INLINE void put_streams(Placement& place) noexcept {
    long r = put_at(place.io.in, 0);
    if (r >= 0) r = put_at(place.io.out, 1);
    if (r >= 0) r = put_at(place.io.err, 2);
    if (r < 0) fail_in_child(place, r);
}

[[noreturn]] QUILL_CHILD_INLINE void exec_now(Placement& place) noexcept {
    const Launch& l = *place.launch;
    long r = 0;
    if (l.parent != 0) {
        // Killed when the thread that started it ends, which for a waited-for
        // child is this program ending: SIGKILL of this program must not
        // leave npm or an installer running. A parent already gone before
        // the call leaves us with another parent: give up then.
        r = raw(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0));
        if (r < 0) fail_in_child(place, r);
        if (::syscall(SYS_getppid) != l.parent) for (;;) ::syscall(SYS_exit_group, 127);
    }
    // Descriptors opened without close-on-exec by a library must not leak
    // into the program (a pipe end held by it would keep another child's
    // output open). Older kernels lack the call; ours are close-on-exec.
    ::syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!l.cwd.empty()) {
        r = raw(::syscall(SYS_chdir, l.cwd.c_str()));
        if (r < 0) fail_in_child(place, r);
    }
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigsetBytes);
    r = raw(::syscall(SYS_execve, l.program.c_str(), l.argv.data(), l.envp.data()));
    fail_in_child(place, r);
}

// The second child of a detached start: in the session its parent made.
QUILL_CHILD_CODE int detached_child(void* arg) noexcept {
    auto& place = *static_cast<Placement*>(arg);
    put_streams(place);
    exec_now(place);
}

QUILL_CHILD_CODE int child_main(void* arg) noexcept {
    auto& place = *static_cast<Placement*>(arg);
    reset_signals();
    long r = 0;
    switch (place.session) {
        case ChildSession::OwnGroup:
            r = raw(::syscall(SYS_setpgid, 0, 0));
            break;
        case ChildSession::Detached:
            r = raw(::syscall(SYS_setsid));
            if (r < 0) break;
            // This child ends as soon as the second one has executed the
            // program (or failed, leaving its errno in the report), which
            // init then inherits.
            r = raw(::__clone(detached_child, place.grandchild_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, arg));
            if (r < 0) break;
            for (;;) ::syscall(SYS_exit_group, 0);
        case ChildSession::Terminal:
            r = raw(::syscall(SYS_setsid));
            if (r >= 0) r = raw(::syscall(SYS_ioctl, place.io.in, TIOCSCTTY, 0));
            break;
    }
    if (r < 0) fail_in_child(place, r);
    put_streams(place);
    exec_now(place);
}

// A descriptor at 3 or above: the child replaces 0–2 with its streams, and
// /dev/null sitting there would be overwritten first.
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

// The child's stacks, one for a detached start's second child below the
// first one's. A fresh mapping per start: a few microseconds, and no stack
// shared between two threads starting children at once.
constexpr std::size_t kChildStack = 64 * 1024;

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

Result<pid_t> clone_and_exec(const Launch& launch, const ChildStdio& stdio, ChildSession session) noexcept {
    int devnull = -1;
    const bool wants_null = stdio.in < 0 || stdio.out < 0 || stdio.err < 0;
    if (wants_null) {
        devnull = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (devnull < 0) return make_error(error_text("无法准备子进程", errno));
    }
    const std::size_t stacks = session == ChildSession::Detached ? 2 : 1;
    void* stack = ::mmap(nullptr, stacks * kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) {
        const int e = errno;
        if (devnull >= 0) ::close(devnull);
        return make_error(error_text("无法准备子进程", e));
    }
    Placement place;
    place.launch = &launch;
    place.io = ChildStdio{stdio.in >= 0 ? stdio.in : devnull, stdio.out >= 0 ? stdio.out : devnull,
                          stdio.err >= 0 ? stdio.err : devnull};
    place.session = session;
    char* const base = static_cast<char*>(stack);
    place.grandchild_stack = base + kChildStack;
    // No signal reaches this thread while the child runs on our memory; the
    // child clears its mask itself just before exec.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // Returns once the child has executed the program or ended.
    const pid_t pid = ::__clone(child_main, base + stacks * kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &place);
    const int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, stacks * kChildStack);
    if (devnull >= 0) ::close(devnull);
    if (pid < 0) return make_error(error_text("clone", clone_errno));
    const bool failed = place.child_errno != 0;
    // The first child of a detached start has ended by now.
    if (failed || session == ChildSession::Detached) reap(pid);
    if (failed) return make_error("无法启动 " + launch.shown + ": " + error_text(place.child_errno));
    return session == ChildSession::Detached ? pid_t{0} : pid;
}

}  // namespace

Result<pid_t> spawn(const Launch& launch, const ChildStdio& stdio, ChildSession session) noexcept {
    return clone_and_exec(launch, stdio, session);
}

}  // namespace quill::posix
