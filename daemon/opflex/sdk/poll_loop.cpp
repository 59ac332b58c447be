// The poll loop's registrations and its block.
#include "opflex/sdk/poll_loop.h"

#include <climits>

#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/fatal_signal.h"
#include "opflex/sdk/logging.h"

// Keeps one process-wide set of waits: an array of descriptors and the earliest wake-up time.
// Callers add to it with the wait functions, then poll_block sleeps on it through time_poll and
// empties it, so a wait must be registered again before the next block. No lock is taken here.
VLOG_DEFINE_THIS_MODULE(poll_loop);

namespace opflex {

namespace {

struct poll_loop {
    struct pollfd *fds;
    size_t n_fds;
    size_t allocated;
    long long timeout_when;
};

poll_loop loop = {nullptr, 0, 0, LLONG_MAX};

}  // namespace

void poll_fd_wait(int fd, short events)
{
    // Keeps one entry per fd: registering POLLIN and later POLLOUT leaves a single entry with both
    // events.
    for (size_t i = 0; i < loop.n_fds; i++) {
        if (loop.fds[i].fd == fd) {
            loop.fds[i].events |= events;
            return;
        }
    }
    if (loop.n_fds >= loop.allocated)
        loop.fds = (struct pollfd *)x2nrealloc(loop.fds, &loop.allocated, sizeof *loop.fds);
    loop.fds[loop.n_fds].fd = fd;
    loop.fds[loop.n_fds].events = events;
    loop.fds[loop.n_fds].revents = 0;
    loop.n_fds++;
}

void poll_timer_wait_until(long long when_msec)
{
    if (when_msec < loop.timeout_when)
        loop.timeout_when = when_msec;
}

void poll_timer_wait(long long msec)
{
    long long now = time_msec();
    // A sum that would pass LLONG_MAX becomes LLONG_MAX, which means no timeout. At now 1000, msec
    // 50 gives 1050 and msec -5 gives 1000.
    long long when = msec <= 0 ? now : (msec >= LLONG_MAX - now ? LLONG_MAX : now + msec);
    poll_timer_wait_until(when);
}

void poll_immediate_wake(void)
{
    // No time is below LLONG_MIN, so a later timer registration cannot replace the immediate
    // wake-up.
    loop.timeout_when = LLONG_MIN;
}

bool poll_has_immediate_wake(void)
{
    return loop.timeout_when == LLONG_MIN;
}

long long poll_timeout_when(void)
{
    return loop.timeout_when;
}

const struct pollfd *poll_fds(int *count)
{
    *count = (int)loop.n_fds;
    return loop.fds;
}

void poll_loop_clear(void)
{
    loop.n_fds = 0;
    loop.timeout_when = LLONG_MAX;
}

void poll_loop_exit(void)
{
    poll_loop_clear();
    xfree(loop.fds);
    // Null and zero let a later poll_fd_wait start a fresh array.
    loop.fds = nullptr;
    loop.allocated = 0;
}

void poll_block(void)
{
    int elapsed = 0;
    fatal_signal_wait();
    int retval = time_poll(loop.fds, loop.n_fds, loop.timeout_when, &elapsed);
    if (retval < 0)
        VLOG_ERR("poll: %s", opflex_retval_to_string(-retval));
    // Cleared after a failed poll as well, so old waits do not carry over.
    poll_loop_clear();
    fatal_signal_run();
}

}  // namespace opflex
