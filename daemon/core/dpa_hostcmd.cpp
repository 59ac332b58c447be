// The host-command runner over posix_spawnp and a pipe.
#include "core/dpa_hostcmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

extern char **environ;

namespace {

int spawn(dpa_hostcmd_t *cmd, const char *const argv[], bool quiet)
{
    cmd->out = nullptr;
    cmd->pid = -1;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that a stop reaches the program's children too
    // (tshark's dumpcap would otherwise capture on for good).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char *const *>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        errno = rc;
        return -1;
    }
    cmd->out = fdopen(p[0], "r");
    if (!cmd->out) {
        int err = errno;
        close(p[0]);
        waitpid(pid, nullptr, 0);
        errno = err;
        return -1;
    }
    cmd->pid = pid;
    return 0;
}

long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Closes the stream and waits for the program: its wait status, or -1.
int wait_status(dpa_hostcmd_t *cmd)
{
    if (cmd->out)
        fclose(cmd->out);
    cmd->out = nullptr;
    if (cmd->pid <= 0)
        return -1;
    int st;
    pid_t r;
    do
        r = waitpid(cmd->pid, &st, 0);
    while (r < 0 && errno == EINTR);
    cmd->pid = -1;
    return r < 0 ? -1 : st;
}

// Stops a program's group: asked to end first, so that a program that
// cleans up on a stop (tshark removes its capture file) can; whatever is
// still running after the grace is killed.
void stop_group(dpa_hostcmd_t *cmd)
{
    constexpr long grace_ms = 1000;
    kill(-cmd->pid, SIGTERM);
    long deadline = now_ms() + grace_ms;
    // Looked at without being waited for: until the wait in the close, the
    // program's id (its group's) cannot go to another process.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, (id_t)cmd->pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0 ||
            now_ms() >= deadline)
            break;
        struct timespec t = {0, 10 * 1000000L};
        nanosleep(&t, nullptr);
    }
    // A child the program left behind, or a program that would not end.
    kill(-cmd->pid, SIGKILL);
}

// The exit status of a wait status, or -1 when the program did not exit.
int exit_code(int st) { return st < 0 || !WIFEXITED(st) ? -1 : WEXITSTATUS(st); }

}  // namespace

int dpa_hostcmd_open(dpa_hostcmd_t *cmd, const char *const argv[]) { return spawn(cmd, argv, false); }

int dpa_hostcmd_close(dpa_hostcmd_t *cmd) { return exit_code(wait_status(cmd)); }

int dpa_hostcmd_run_status(const char *const argv[])
{
    dpa_hostcmd_t cmd;
    if (dpa_hostcmd_open(&cmd, argv) != 0)
        return -1;
    char buf[256];
    while (fread(buf, 1, sizeof buf, cmd.out) > 0) {
    }
    return wait_status(&cmd);
}

int dpa_hostcmd_run(const char *const argv[]) { return exit_code(dpa_hostcmd_run_status(argv)); }

int dpa_hostcmd_lines(const char *const argv[], int timeout_ms, size_t line_max, dpa_hostcmd_line_fn line,
                      void *ctx)
{
    dpa_hostcmd_t cmd;
    if (line_max < 2 || spawn(&cmd, argv, true) != 0)
        return -1;
    int fd = fileno(cmd.out);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    long deadline = now_ms() + timeout_ms;
    std::string pending;
    int result = DPA_HOSTCMD_DONE;
    auto emit = [&](const std::string &l) {
        if (result == DPA_HOSTCMD_DONE && !line(l.c_str(), ctx))
            result = DPA_HOSTCMD_STOPPED;
    };
    while (result == DPA_HOSTCMD_DONE) {
        long left = deadline - now_ms();
        if (left <= 0) {
            result = DPA_HOSTCMD_TIMEOUT;
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, (int)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r <= 0)
            break;
        for (ssize_t i = 0; i < r && result == DPA_HOSTCMD_DONE; i++) {
            if (buf[i] == '\n') {
                emit(pending);
                pending.clear();
            } else {
                pending += buf[i];
                if (pending.size() >= line_max - 1) {
                    emit(pending);
                    pending.clear();
                }
            }
        }
    }
    if (result == DPA_HOSTCMD_DONE && !pending.empty())
        emit(pending);
    if (result != DPA_HOSTCMD_DONE)
        stop_group(&cmd);
    dpa_hostcmd_close(&cmd);
    return result;
}
