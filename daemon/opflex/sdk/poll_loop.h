// The poll loop: units register what they wait for (a socket's events, a
// time in the library clock's milliseconds, an immediate wake-up), then
// poll_block sleeps until one of them happens and forgets them all.
#pragma once
#include <poll.h>

namespace opflex {

void poll_fd_wait(int fd, short events);
// A wake-up msec milliseconds from now (now: time_msec).
void poll_timer_wait(long long msec);
// A wake-up at when_msec on the time_msec scale (LLONG_MAX: none).
void poll_timer_wait_until(long long when_msec);
void poll_immediate_wake(void);
// Blocks until a registered event, then clears the registrations.
void poll_block(void);
// Whether an immediate wake-up or a time is registered (for loops that add
// waits of their own).
bool poll_has_immediate_wake(void);
long long poll_timeout_when(void);
// The registered sockets (valid until poll_block or poll_loop_clear).
const struct pollfd *poll_fds(int *count);
void poll_loop_clear(void);
// Clears the registrations and releases the socket array.
void poll_loop_exit(void);

}  // namespace opflex
