// The POSIX pseudo terminal with real programs: window size, controlling
// terminal, environment changes and folder, output to the end, input, exit
// status, ending the program alone, closing while a read blocks.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/paths.hpp"
#include "platform/pty.hpp"
#include "support/process_state_posix.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

using namespace std::chrono_literals;

// Members are destroyed in reverse order: writer, reader, child, then console, so the child is
// dropped while its console still exists.
struct Started {
    std::unique_ptr<PseudoConsole> console;
    std::unique_ptr<PtyChild> child;
    std::unique_ptr<PtyReader> reader;
    std::unique_ptr<PtyWriter> writer;
};

// Runs the script with "sh -c" in a terminal 220 columns wide and 60 rows high. An unset env or
// cwd leaves those fields of the command empty.
Started start(const std::string& script, std::vector<EnvChange> env = {}, std::filesystem::path cwd = {}) {
    Started s;
    auto console = open_pseudo_console(PtySize{220, 60});
    EXPECT_TRUE(console.ok()) << console.error();
    s.console = std::move(*console);
    Command cmd;
    cmd.program = "sh";
    cmd.args = {"-c", script};
    cmd.env = std::move(env);
    cmd.cwd = std::move(cwd);
    auto child = s.console->spawn(cmd);
    EXPECT_TRUE(child.ok()) << child.error();
    s.child = std::move(*child);
    // Comes after spawn, which needs the slave end for the program. While this process kept it
    // open, the terminal would still have a user after the program exits and reads would not come
    // to an end.
    s.console->release_slave();
    s.reader = s.console->take_reader().value();
    s.writer = s.console->take_writer().value();
    return s;
}

// Everything the program prints until the output ends.
std::string read_all(PtyReader& r) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = r.read(buf, sizeof buf);
        // An error ends the loop just as a zero count does, so a failed read shows up as text
        // missing from the caller's checks.
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

TEST(PosixPty, SizeTerminalEnvironmentAndFolder) {
    test::TempDir dir;
    const auto folder = dir.path() / "张三 的 folder";
    std::filesystem::create_directories(folder);
    auto s = start("stty size; tty >/dev/null && echo has-tty; echo \"[$TERM|$ONLY|$HOME]\"; pwd; "
                   "test -t 0 && test -t 1 && test -t 2 && echo all-tty",
                   {{"TERM", "xterm-256color"}, {"ONLY", "值 1"}, {"HOME", std::nullopt}}, folder);
    // Output is drained before the wait: a program blocked on a full terminal buffer could not
    // exit.
    const std::string out = read_all(*s.reader);
    // stty prints rows before columns, so PtySize{220, 60} reads back as "60 220".
    EXPECT_NE(out.find("60 220"), std::string::npos) << out;
    EXPECT_NE(out.find("has-tty"), std::string::npos) << out;
    EXPECT_NE(out.find("[xterm-256color|值 1|]"), std::string::npos) << out;  // HOME removed
    EXPECT_NE(out.find(path_to_utf8(folder)), std::string::npos) << out;
    EXPECT_NE(out.find("all-tty"), std::string::npos) << out;
    auto e = s.child->wait();
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(describe_exit(*e), "exit code: 0");
}

TEST(PosixPty, InputReachesTheProgramAndExitCodeComesBack) {
    auto s = start("stty -echo; read line; echo \"got:$line\"; exit 7");
    // The terminal turns the carriage return into the newline that ends the shell's read. This
    // input may arrive before echo is off, but its echo lacks "got:", so it can't satisfy the
    // check below.
    ASSERT_TRUE(s.writer->write_all("hello 世界\r").ok());
    const std::string out = read_all(*s.reader);
    EXPECT_NE(out.find("got:hello 世界"), std::string::npos) << out;
    auto e = s.child->wait();
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(describe_exit(*e), "exit code: 7");
}

// Ending the program ends that process alone: what it started (here a
// sleep that outlives a hang-up, as a browser would) keeps running.
TEST(PosixPty, TerminateAndKillReachTheProgramAloneNotWhatItStarted) {
    // The sleep starts before the trap, so it doesn't inherit the ignored SIGTERM. The echo
    // follows the trap, so once "started" is seen the shell already ignores the signal.
    auto s = start("nohup sleep 300 >/dev/null 2>&1 & trap '' TERM; echo \"started $!\"; wait");
    char buf[256];
    std::string seen;
    // Waits for the whole line, so the pid isn't cut short. Until "started" arrives the inner find
    // gives npos, and a search from there finds nothing.
    while (seen.find('\n', seen.find("started")) == std::string::npos) {
        auto n = s.reader->read(buf, sizeof buf);
        ASSERT_TRUE(n.ok() && *n > 0);
        seen.append(buf, *n);
    }
    // "started " is 8 characters long; for "started 4711\r\n" stoi begins at the 4 and stops at
    // the carriage return.
    const pid_t sleeper = std::stoi(seen.substr(seen.find("started") + 8));
    std::optional<Result<PtyExit>> exit;
    // A blocking wait runs here while the main thread signals and polls the same child. Its result
    // is read only after the join.
    std::thread waiter([&] { exit = s.child->wait(); });
    s.child->terminate();  // sh ignores it
    EXPECT_FALSE(s.child->wait_for(300ms));
    s.child->kill();
    EXPECT_TRUE(s.child->wait_for(10s));
    waiter.join();
    ASSERT_TRUE(exit && exit->ok());
    EXPECT_EQ(describe_exit(exit->value()), "signal: " + std::to_string(SIGKILL));
    EXPECT_TRUE(test::process_running(sleeper)) << "the program's own child was ended with it";
    ::kill(sleeper, SIGKILL);
}

TEST(PosixPty, CloseEndsABlockedReadWhileAGrandchildHoldsTheTerminal) {
    auto s = start("sleep 300 </dev/null >/dev/null 2>&1 & sleep 300");
    std::optional<Result<std::size_t>> got;
    std::thread reader([&] {
        char buf[64];
        got = s.reader->read(buf, sizeof buf);
    });
    // Nothing waits for the thread to be inside read, so close may come first; either order must
    // give a successful read of zero bytes.
    s.console->close();
    reader.join();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(got->value(), 0u);
    EXPECT_EQ(s.console->state(), PtyState::Closed);
    s.child->kill();  // the shell; the sleeps go with the hang-up
    EXPECT_TRUE(s.child->wait().ok());
}

TEST(PosixPty, MissingProgramOrFolderFailsToSpawn) {
    auto console = open_pseudo_console(PtySize{});
    ASSERT_TRUE(console.ok());
    Command cmd;
    cmd.program = "quill-no-such-program";
    // The failure must come from spawn itself, not from a child that starts and then exits. The
    // same console serves the second attempt.
    auto r = (*console)->spawn(cmd);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("quill-no-such-program"), std::string::npos);

    cmd.program = "sh";
    cmd.cwd = "/nonexistent/folder";
    r = (*console)->spawn(cmd);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();
}

TEST(PosixPty, DroppedChildIsKilledAndReaped) {
    pid_t pid = 0;
    {
        auto s = start("echo $$; sleep 300");
        char buf[64];
        std::string out;
        while (out.find('\n') == std::string::npos) {
            auto n = s.reader->read(buf, sizeof buf);
            ASSERT_TRUE(n.ok() && *n > 0);
            out.append(buf, *n);
        }
        pid = std::stoi(out);
    }
    // Signal 0 delivers nothing and only checks that the pid exists; an unreaped child would still
    // make it return 0.
    EXPECT_NE(::kill(pid, 0), 0);  // gone, not even a zombie
}

}  // namespace
}  // namespace quill
