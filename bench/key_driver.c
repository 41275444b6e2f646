/* The floor of the key reaction figure: a bare driver with no screen model.
 *
 * Usage: key_driver DELAYS_FILE NODE ENTRY [ARG...]
 *
 * Does what bench/pexpect_drive.py does, in C and with nothing between the
 * pseudo terminal and the keys: starts NODE ENTRY ARG... on a pseudo
 * terminal of the installer's size (60 x 220) with TERM, FORCE_COLOR and CI
 * added to the environment and the home folder as working folder; for each
 * question of the default run it waits in the raw output for the question's
 * text and then its frame's closing corner ("└"), sleeps the installer's
 * pause and writes the installer's keys. DELAYS_FILE gets
 * "<question>\t<delay ms>\t<keys as JSON>" per answer. Exits non-zero when
 * the wizard does not reach its completion text or fails. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define DOWN "\x1b[B"
#define ENTER "\r"

struct rule {
    const char* question;
    const char* keys; /* NULL: found from the frame's options */
    int delay_ms;
    const char* target; /* the option to reach when keys is NULL */
};

/* The installer's rules for the default run, as in pexpect_drive.py. */
static const struct rule rules[] = {
    {"继续吗", ENTER, 600, NULL},
    {"安装引导模式", ENTER, 600, NULL},
    {"模型/认证提供商", DOWN DOWN DOWN DOWN ENTER, 800, NULL},
    {"Qwen 认证方法", ENTER, 600, NULL},
    {"默认模型", ENTER, 600, NULL},
    {"选择通道", NULL, 600, "暂时跳过"},
    {"现在配置技能", DOWN ENTER, 600, NULL},
    {"启用钩子", NULL, 600, "暂时跳过"},
    {"孵化", NULL, 600, "打开网页界面"},
};

static char* out;
static size_t out_len, out_cap;

static void append(const char* p, size_t n) {
    if (out_len + n + 1 > out_cap) {
        out_cap = (out_len + n + 1) * 2;
        out = realloc(out, out_cap);
        if (!out) exit(3);
    }
    memcpy(out + out_len, p, n);
    out_len += n;
    out[out_len] = 0;
}

/* Reads what the wizard wrote until `done` says the awaited text is there;
 * 0 at the end of the output or after 60 s without it. */
static int read_until(int fd, const char* needle, size_t from, size_t* at) {
    time_t start = time(NULL);
    for (;;) {
        if (out_len >= from) {
            const char* hit = memmem(out + from, out_len - from, needle, strlen(needle));
            if (hit) {
                *at = (size_t)(hit - out);
                return 1;
            }
        }
        if (time(NULL) - start > 60) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0 && errno != EINTR) return 0;
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return 0;
        }
        append(buf, (size_t)n);
    }
}

/* The frame's option lines (escape sequences removed), counted: the index
 * of the highlighted one (● or ◼) and of the one naming `target`. */
static void options(const char* frame, size_t len, const char* target, int* highlighted, int* wanted) {
    char line[4096];
    size_t n = 0;
    int index = 0, seen_highlight = 0;
    *highlighted = 0;
    *wanted = -1;
    for (size_t i = 0; i <= len; ++i) {
        const char c = i < len ? frame[i] : '\n';
        if (c == 0x1b && i + 1 < len && frame[i + 1] == '[') {
            i += 2;
            while (i < len && !(frame[i] >= '@' && frame[i] <= '~')) ++i;
            continue;
        }
        if (c == '\r') continue;
        if (c != '\n') {
            if (n + 1 < sizeof line) line[n++] = c;
            continue;
        }
        line[n] = 0;
        n = 0;
        if (!strstr(line, "●") && !strstr(line, "○") && !strstr(line, "◻") && !strstr(line, "◼")) continue;
        if (!seen_highlight && (strstr(line, "●") || strstr(line, "◼"))) {
            *highlighted = index;
            seen_highlight = 1;
        }
        if (*wanted < 0 && strstr(line, target)) *wanted = index;
        ++index;
    }
}

static void json_keys(FILE* f, const char* keys) {
    fputc('"', f);
    for (const char* p = keys; *p; ++p) {
        if (*p == '\r')
            fputs("\\r", f);
        else if (*p == 0x1b)
            fputs("\\u001b", f);
        else
            fputc(*p, f);
    }
    fputc('"', f);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: key_driver DELAYS_FILE NODE ENTRY [ARG...]\n");
        return 2;
    }
    FILE* delays = fopen(argv[1], "w");
    if (!delays) return 2;
    struct winsize ws = {60, 220, 0, 0};
    int master = -1;
    const pid_t pid = forkpty(&master, NULL, NULL, &ws);
    if (pid < 0) return 2;
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("FORCE_COLOR", "1", 1);
        setenv("CI", "false", 1);
        const char* home = getenv("HOME");
        if (home && chdir(home) != 0) _exit(126);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    size_t from = 0;
    for (size_t r = 0; r < sizeof rules / sizeof rules[0]; ++r) {
        size_t q = 0, corner = 0;
        if (!read_until(master, rules[r].question, from, &q) || !read_until(master, "└", q, &corner)) {
            fprintf(stderr, "key_driver: no frame for %s\n", rules[r].question);
            return 1;
        }
        from = corner + strlen("└");
        char keys[256];
        if (rules[r].keys) {
            snprintf(keys, sizeof keys, "%s", rules[r].keys);
        } else {
            int at = 0, where = 0;
            options(out + q, from - q, rules[r].target, &at, &where);
            if (where < 0) {
                fprintf(stderr, "key_driver: no option %s\n", rules[r].target);
                return 1;
            }
            keys[0] = 0;
            const int downs = strcmp(rules[r].question, "启用钩子") == 0 ? where : where - at;
            for (int k = 0; k < downs; ++k) strcat(keys, DOWN);
            strcat(keys, strcmp(rules[r].question, "启用钩子") == 0 ? " " ENTER : ENTER);
        }
        const struct timespec pause = {rules[r].delay_ms / 1000, (rules[r].delay_ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
        if (write(master, keys, strlen(keys)) != (ssize_t)strlen(keys)) return 1;
        fprintf(delays, "%s\t%d\t", rules[r].question, rules[r].delay_ms);
        json_keys(delays, keys);
        fputc('\n', delays);
        fflush(delays);
    }
    size_t end = 0;
    if (!read_until(master, "安装引导完成", from, &end)) return 1;
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the wizard exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 1;
    }
    return 0;
}
