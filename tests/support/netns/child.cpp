// Child processes tied to the test's life (child.h).
#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace netns {

namespace {

// The environment with the entries of env replacing those of the same name.
std::vector<std::string> merged_env(const std::vector<std::string> &env)
{
    std::vector<std::string> words;
    auto name = [](const std::string &w) { return w.substr(0, w.find('=') + 1); };
    for (char **e = environ; *e; e++) {
        std::string w = *e;
        bool replaced = false;
        for (const std::string &x : env)
            replaced |= name(x) == name(w);
        if (!replaced)
            words.push_back(w);
    }
    words.insert(words.end(), env.begin(), env.end());
    return words;
}

std::vector<char *> pointers(std::vector<std::string> &words)
{
    std::vector<char *> p;
    for (std::string &w : words)
        p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// The shell's process group, for the keeper's signal handler.
volatile sig_atomic_t shell_group = 0;

void parent_gone(int)
{
    if (shell_group > 0)
        kill(-(pid_t)shell_group, SIGKILL);
    _exit(137);
}

}  // namespace

bool tie_to(pid_t parent, int sig)
{
    return prctl(PR_SET_PDEATHSIG, sig) == 0 && getppid() == parent;
}

pid_t spawn(const std::vector<std::string> &argv, const std::string &ns, const std::vector<std::string> &env,
            int out, int err)
{
    if (argv.empty())
        return -1;
    std::vector<std::string> args = argv, words = merged_env(env);
    std::vector<char *> a = pointers(args), e = pointers(words);
    std::string nspath = ns.empty() ? "" : "/run/netns/" + ns;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (!tie_to(parent, SIGKILL))
            _exit(127);
        if (!nspath.empty()) {
            int fd = open(nspath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
                _exit(126);
            close(fd);
        }
        if (out >= 0)
            dup2(out, 1);
        if (err >= 0)
            dup2(err, 2);
        execvpe(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

int shell(const std::string &cmd, std::string *out)
{
    int p[2] = {-1, -1};
    if (out && pipe2(p, O_CLOEXEC) != 0)
        return -1;
    std::string sh = "/bin/sh", dash_c = "-c", text = cmd;
    char *argv[] = {sh.data(), dash_c.data(), text.data(), nullptr};
    pid_t parent = getpid();
    // A keeper between this process and the shell: it waits for the shell
    // and hands on its status, and kills the shell's group when the starting
    // thread ends first. Only calls that are safe after a fork.
    pid_t keeper = fork();
    if (keeper == 0) {
        sigset_t all, old;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
        struct sigaction sa = {};
        sa.sa_handler = parent_gone;
        sigaction(SIGUSR2, &sa, nullptr);
        if (!tie_to(parent, SIGUSR2))
            _exit(127);
        if (out)
            dup2(p[1], 1);
        // Nothing else of this process stays open in the keeper and the
        // shell: a pipe's other end sees its end when this process closes it.
        close_range(3, ~0U, 0);
        pid_t s = fork();
        if (s == 0) {
            setpgid(0, 0);
            signal(SIGUSR2, SIG_DFL);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            execve(argv[0], argv, environ);
            _exit(127);
        }
        if (s < 0)
            _exit(127);
        setpgid(s, s);
        shell_group = s;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        int st = 0;
        while (waitpid(s, &st, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(st)) {
            signal(WTERMSIG(st), SIG_DFL);
            raise(WTERMSIG(st));
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 127);
    }
    if (out) {
        close(p[1]);
        if (keeper > 0) {
            char buf[4096];
            for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;) {
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                out->append(buf, (size_t)n);
            }
        }
        close(p[0]);
    }
    if (keeper < 0)
        return -1;
    int st = 0;
    while (waitpid(keeper, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool wait_file(const std::string &path, const std::function<bool()> &ended, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        if ((ended && ended()) || std::chrono::steady_clock::now() >= until)
            return access(path.c_str(), F_OK) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace netns
