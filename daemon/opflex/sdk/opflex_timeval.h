// The library clock: monotonic seconds are the current instance's tick
// count; millisecond and wall readings come from caches refreshed from the
// real-time clock only on request; the poll wrapper with its interval log.
#pragma once
#include <ctime>
#include <poll.h>
#include <sys/time.h>

namespace opflex {

// Sets the clock up (once; every reading calls it).
void time_init(void);
// Back to the state before time_init (caches, warp, samples).
void time_exit(void);

long time_now(void);
long long time_msec(void);
long long time_wall_msec(void);
void time_timespec(struct timespec *ts);
void time_wall_timespec(struct timespec *ts);
time_t time_wall(void);
void time_refresh(void);
// poll() until an event or the deadline (ms on the time_msec scale):
// poll()'s result, a negative errno on failure; *elapsed the ms spent.
int time_poll(struct pollfd *fds, size_t n_fds, long long timeout_when, int *elapsed);
void time_alarm(unsigned int secs);
long long time_boot_msec(void);
void time_enable_restart(void);
void time_disable_restart(void);
void time_postfork(void);
int get_cpu_usage(void);
void xgettimeofday(struct timeval *tv);
long long timespec_to_msec(const struct timespec *ts);
long long timeval_to_msec(const struct timeval *tv);
long long timeval_diff_msec(const struct timeval *a, const struct timeval *b);
// Registers the control commands "time/stop" and "time/warp MSECS".
void timeval_dummy_register(void);

}  // namespace opflex
