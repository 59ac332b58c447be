// Fatal-signal hooks.
#include "opflex/sdk/fatal_signal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "opflex/sdk/logging.h"
#include "opflex/sdk/poll_loop.h"

// Splits fatal-signal handling in two: the handler stores the signal number and writes a byte to a
// pipe, and fatal_signal_run later runs the hooks in normal context and ends the process.
// fatal_signal_wait polls the pipe's read end, so the stored signal gets noticed. The hook table
// in fs_st serves both this path and normal exit.
VLOG_DEFINE_THIS_MODULE(fatal_signal);

namespace opflex {

namespace {

constexpr int FATAL_SIGNAL_MAX_HOOKS = 32;

struct fatal_hook {
    fatal_signal_hook_cb hook;
    fatal_signal_hook_cb cancel;
    void *aux;
    bool run_at_exit;
};

struct fatal_signal_state {
    bool inited;
    // Not reset by fatal_signal_exit: an atexit registration cannot be withdrawn, and a second one
    // would run the hooks twice.
    bool atexit_registered;
    fatal_hook hooks[FATAL_SIGNAL_MAX_HOOKS];
    int n_hooks;
    int pipe_fds[2];
    volatile sig_atomic_t stored_sig_nr;
};

fatal_signal_state fs_st = {false, false, {}, 0, {-1, -1}, 0};

void call_hooks(bool at_exit)
{
    // Each hook runs at most once, even when a hook ends up here again.
    static bool recursive;
    if (recursive)
        return;
    recursive = true;
    for (int i = 0; i < fs_st.n_hooks; i++) {
        const fatal_hook &h = fs_st.hooks[i];
        if (!at_exit || h.run_at_exit)
            h.hook(h.aux);
    }
    recursive = false;
}

void atexit_hooks(void)
{
    call_hooks(true);
}

void drain_pipe(void)
{
    char buf[16];
    while (fs_st.pipe_fds[0] >= 0 && read(fs_st.pipe_fds[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace

void fatal_signal_init(void)
{
    if (fs_st.inited)
        return;
    fs_st.inited = true;
    if (pipe(fs_st.pipe_fds) == 0) {
        for (int fd : fs_st.pipe_fds) {
            // A full pipe must not block the signal handler, and drain_pipe ends its loop when
            // read fails on the empty pipe.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        VLOG_ERR("failed to create pipe (%d)", errno);
        // With both ends at -1 a signal is still recorded, but no byte wakes the poll loop.
        fs_st.pipe_fds[0] = fs_st.pipe_fds[1] = -1;
    }
}

void fatal_signal_exit(void)
{
    for (int i = 0; i < fs_st.n_hooks; i++) {
        if (fs_st.hooks[i].cancel)
            fs_st.hooks[i].cancel(fs_st.hooks[i].aux);
    }
    fs_st.n_hooks = 0;
    fs_st.stored_sig_nr = 0;
    for (int &fd : fs_st.pipe_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    fs_st.inited = false;
}

void fatal_signal_add_hook(fatal_signal_hook_cb hook, fatal_signal_hook_cb cancel, void *aux, bool run_at_exit)
{
    fatal_signal_init();
    if (fs_st.n_hooks >= FATAL_SIGNAL_MAX_HOOKS) {
        VLOG_ERR("too many fatal-signal hooks (%d)", fs_st.n_hooks);
        return;
    }
    fs_st.hooks[fs_st.n_hooks++] = {hook, cancel, aux, run_at_exit};
    if (run_at_exit && !fs_st.atexit_registered) {
        atexit(atexit_hooks);
        fs_st.atexit_registered = true;
    }
}

void fatal_signal_handler(int sig_nr)
{
    if (fs_st.pipe_fds[1] >= 0) {
        char c = 0;
        ssize_t n = write(fs_st.pipe_fds[1], &c, 1);
        (void)n;
    }
    fs_st.stored_sig_nr = sig_nr;
}

void fatal_signal_run(void)
{
    int sig_nr = fs_st.stored_sig_nr;
    if (!sig_nr)
        return;
    drain_pipe();
    call_hooks(false);
    // The hooks have run: the process ends with the signal itself, so
    // that its parent sees why.
    signal(sig_nr, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig_nr);
    // If the signal stayed blocked, raise would only leave it pending and return.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig_nr);
    // Reached only if raise returns. _exit skips the atexit handlers, so the hooks do not run
    // again; signal 15 gives status 143.
    _exit(128 + sig_nr);
}

void fatal_signal_wait(void)
{
    fatal_signal_init();
    if (fs_st.pipe_fds[0] >= 0)
        poll_fd_wait(fs_st.pipe_fds[0], POLLIN);
}

int fatal_signal_pending(void)
{
    return fs_st.stored_sig_nr;
}

}  // namespace opflex
