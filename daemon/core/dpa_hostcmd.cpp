// The host-command runner over posix_spawnp and a pipe.
#include "core/dpa_hostcmd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

int dpa_hostcmd_open(dpa_hostcmd_t *cmd, const char *const argv[])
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
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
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

int dpa_hostcmd_close(dpa_hostcmd_t *cmd)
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
    if (r < 0 || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

int dpa_hostcmd_run(const char *const argv[])
{
    dpa_hostcmd_t cmd;
    if (dpa_hostcmd_open(&cmd, argv) != 0)
        return -1;
    char buf[256];
    while (fread(buf, 1, sizeof buf, cmd.out) > 0) {
    }
    return dpa_hostcmd_close(&cmd);
}
