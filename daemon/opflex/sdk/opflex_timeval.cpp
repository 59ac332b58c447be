// The library clock.
#include "opflex/sdk/opflex_timeval.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/fatal_signal.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/unixctl.h"

VLOG_DEFINE_THIS_MODULE(timeval);

namespace opflex {

namespace {

constexpr long long TIME_MAX_INTERVAL_MS = 10000;
constexpr long long TIME_USAGE_INTERVAL_MS = 3000;

struct cpu_sample {
    long long time_ms;
    long long cpu_ms;
};

struct timeval_state {
    bool inited;
    struct timespec monotonic;
    struct timespec wall;
    volatile sig_atomic_t monotonic_refresh;
    volatile sig_atomic_t wall_refresh;
    struct timespec warp;
    bool stopped;
    long long deadline;  // alarm, seconds of time_now; LLONG_MIN none
    long long boot_ms;
    long long last_wakeup;
    unsigned int n_samples;
    unsigned long long mean_interval;  // scaled by 16
    struct rusage recent_rusage;
    struct rusage last_rusage;
    bool have_older;
    cpu_sample older;
    cpu_sample newer;
    int cpu_usage;
};

timeval_state tv_st;

void timeval_reset(void)
{
    tv_st = timeval_state{};
    tv_st.monotonic_refresh = 1;
    tv_st.wall_refresh = 1;
    tv_st.deadline = LLONG_MIN;
    tv_st.cpu_usage = -1;
}

void sigalrm_handler(int)
{
    tv_st.monotonic_refresh = 1;
    tv_st.wall_refresh = 1;
    if (tv_st.deadline != LLONG_MIN) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec > tv_st.deadline)
            fatal_signal_handler(SIGALRM);
    }
}

void set_up_signal(int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigalrm_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(SIGALRM, &sa, nullptr);
}

void add_warp(struct timespec *ts)
{
    ts->tv_sec += tv_st.warp.tv_sec;
    ts->tv_nsec += tv_st.warp.tv_nsec;
    if (ts->tv_nsec >= 1000000000) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000;
    }
}

void refresh_monotonic(void)
{
    time_init();
    if (tv_st.monotonic_refresh) {
        if (!tv_st.stopped) {
            clock_gettime(CLOCK_REALTIME, &tv_st.monotonic);
            add_warp(&tv_st.monotonic);
        }
        tv_st.monotonic_refresh = 0;
    }
}

void refresh_wall(void)
{
    time_init();
    if (tv_st.wall_refresh) {
        clock_gettime(CLOCK_REALTIME, &tv_st.wall);
        tv_st.wall_refresh = 0;
    }
}

long long rusage_to_cpu_ms(const struct rusage *r)
{
    return timeval_to_msec(&r->ru_utime) + timeval_to_msec(&r->ru_stime);
}

void refresh_rusage(void)
{
    long long now = time_msec();
    getrusage(RUSAGE_SELF, &tv_st.recent_rusage);
    if (now >= tv_st.newer.time_ms + TIME_USAGE_INTERVAL_MS) {
        tv_st.older = tv_st.newer;
        tv_st.have_older = tv_st.newer.time_ms != 0 || tv_st.newer.cpu_ms != 0;
        tv_st.newer.time_ms = now;
        tv_st.newer.cpu_ms = rusage_to_cpu_ms(&tv_st.recent_rusage);
        long long dcpu = tv_st.newer.cpu_ms - tv_st.older.cpu_ms;
        long long dt = tv_st.newer.time_ms - tv_st.older.time_ms;
        tv_st.cpu_usage = tv_st.have_older && dcpu > 0 && dt >= 100 ? (int)(dcpu / (dt / 100)) : -1;
    }
}

void log_poll_interval(long long last_wakeup)
{
    long long interval = time_msec() - last_wakeup;
    if (interval > TIME_MAX_INTERVAL_MS)
        interval = TIME_MAX_INTERVAL_MS;
    if (interval < 0)
        interval = 0;
    unsigned long long scaled = (unsigned long long)interval * 16;
    if (tv_st.n_samples++ == 0) {
        tv_st.mean_interval = scaled;
        return;
    }
    if (tv_st.n_samples > 10 && scaled > tv_st.mean_interval * 8 && interval > 50) {
        static vlog_rate_limit rl = VLOG_RATE_LIMIT_INIT(3, 3);
        const struct rusage *last = &tv_st.last_rusage;
        struct rusage now;
        getrusage(RUSAGE_SELF, &now);
        VLOG_WARN_RL(&rl,
                     "%lld ms poll interval (%lld ms user, %lld ms system) is over %u times the weighted mean "
                     "interval %u ms (%u samples)",
                     interval, timeval_diff_msec(&now.ru_utime, &last->ru_utime),
                     timeval_diff_msec(&now.ru_stime, &last->ru_stime),
                     (unsigned)(scaled / tv_st.mean_interval), (unsigned)(tv_st.mean_interval / 16),
                     tv_st.n_samples);
        if (now.ru_minflt > last->ru_minflt || now.ru_majflt > last->ru_majflt)
            VLOG_WARN_RL(&rl, "faults: %ld minor, %ld major", now.ru_minflt - last->ru_minflt,
                         now.ru_majflt - last->ru_majflt);
        if (now.ru_inblock > last->ru_inblock || now.ru_oublock > last->ru_oublock)
            VLOG_WARN_RL(&rl, "disk: %ld reads, %ld writes", now.ru_inblock - last->ru_inblock,
                         now.ru_oublock - last->ru_oublock);
        if (now.ru_nvcsw > last->ru_nvcsw || now.ru_nivcsw > last->ru_nivcsw)
            VLOG_WARN_RL(&rl, "context switches: %ld voluntary, %ld involuntary", now.ru_nvcsw - last->ru_nvcsw,
                         now.ru_nivcsw - last->ru_nivcsw);
        coverage_log();
    }
    tv_st.mean_interval = (tv_st.mean_interval * 122 + scaled * 6 + 64) / 128;
}

}  // namespace

void time_init(void)
{
    if (tv_st.inited)
        return;
    timeval_reset();
    tv_st.inited = true;
    coverage_clear();
    VLOG_DBG("only realtime clock available");
    set_up_signal(SA_RESTART);
    tv_st.boot_ms = time_msec();
    getrusage(RUSAGE_SELF, &tv_st.last_rusage);
}

void time_exit(void)
{
    timeval_reset();
}

long time_now(void)
{
    time_init();
    opflexCreateMonoTimer();
    long secs = 0;
    long nsecs = 0;
    opflexGetMonoTime(&secs, &nsecs);
    tv_st.monotonic.tv_sec = secs;
    tv_st.monotonic.tv_nsec = nsecs;
    VLOG_DBG("%s: secs %ld nsecs %ld\n", __func__, secs, nsecs);
    return secs;
}

long long time_msec(void)
{
    refresh_monotonic();
    return timespec_to_msec(&tv_st.monotonic);
}

long long time_wall_msec(void)
{
    refresh_wall();
    return timespec_to_msec(&tv_st.wall);
}

void time_timespec(struct timespec *ts)
{
    refresh_monotonic();
    *ts = tv_st.monotonic;
}

void time_wall_timespec(struct timespec *ts)
{
    refresh_wall();
    *ts = tv_st.wall;
}

time_t time_wall(void)
{
    refresh_wall();
    return tv_st.wall.tv_sec;
}

void time_refresh(void)
{
    tv_st.monotonic_refresh = 1;
    tv_st.wall_refresh = 1;
}

int time_poll(struct pollfd *fds, size_t n_fds, long long timeout_when, int *elapsed)
{
    time_init();
    time_refresh();
    log_poll_interval(tv_st.last_wakeup);
    coverage_clear();
    long long start = time_msec();
    bool blocked = false;
    sigset_t oldsigs;
    int retval;
    for (;;) {
        long long now = time_msec();
        long long left = timeout_when <= now ? 0 : timeout_when - now;
        if (left > INT_MAX)
            left = INT_MAX;
        retval = poll(fds, n_fds, (int)left);
        if (retval < 0)
            retval = -errno;
        time_refresh();
        if (retval != -EINTR)
            break;
        if (!blocked && tv_st.deadline == LLONG_MIN) {
            sigset_t sigalrm;
            sigemptyset(&sigalrm);
            sigaddset(&sigalrm, SIGALRM);
            sigprocmask(SIG_BLOCK, &sigalrm, &oldsigs);
            blocked = true;
        }
    }
    if (blocked)
        sigprocmask(SIG_SETMASK, &oldsigs, nullptr);
    tv_st.last_wakeup = time_msec();
    refresh_rusage();
    getrusage(RUSAGE_SELF, &tv_st.last_rusage);
    *elapsed = (int)(tv_st.last_wakeup - start);
    return retval;
}

void time_alarm(unsigned int secs)
{
    time_init();
    if (!secs) {
        tv_st.deadline = LLONG_MIN;
        return;
    }
    // The handler's wake-up of the poll loop needs the fatal-signal pipe.
    fatal_signal_init();
    long long now = time_now();
    tv_st.deadline = now > LLONG_MAX - secs ? LLONG_MAX : now + secs;
}

long long time_boot_msec(void)
{
    time_init();
    return tv_st.boot_ms;
}

void time_enable_restart(void)
{
    time_init();
    set_up_signal(SA_RESTART);
}

void time_disable_restart(void)
{
    time_init();
    set_up_signal(0);
}

void time_postfork(void)
{
    time_init();
}

int get_cpu_usage(void)
{
    return tv_st.cpu_usage;
}

void xgettimeofday(struct timeval *tv)
{
    if (gettimeofday(tv, nullptr) == -1) {
        VLOG_ERR("gettimeofday failed (%s)", strerror(errno));
        opflex_fatal(0, "gettimeofday failed (%s)", strerror(errno));
    }
}

long long timespec_to_msec(const struct timespec *ts)
{
    return (long long)ts->tv_sec * 1000 + ts->tv_nsec / 1000000;
}

long long timeval_to_msec(const struct timeval *tv)
{
    return (long long)tv->tv_sec * 1000 + tv->tv_usec / 1000;
}

long long timeval_diff_msec(const struct timeval *a, const struct timeval *b)
{
    return timeval_to_msec(a) - timeval_to_msec(b);
}

namespace {

void timeval_stop_cb(unixctl_conn *conn, int, const char *[], void *)
{
    tv_st.stopped = true;
    unixctl_command_reply(conn, nullptr);
}

void timespec_add_msec(struct timespec *ts, long long ms)
{
    ts->tv_sec += (time_t)(ms / 1000);
    ts->tv_nsec += (long)(ms % 1000) * 1000000;
    if (ts->tv_nsec >= 1000000000) {
        ts->tv_sec++;
        ts->tv_nsec -= 1000000000;
    }
}

void timeval_warp_cb(unixctl_conn *conn, int, const char *argv[], void *)
{
    long long ms = atoll(argv[1]);
    if (ms <= 0) {
        unixctl_command_reply_error(conn, "invalid MSECS");
        return;
    }
    timespec_add_msec(&tv_st.warp, ms);
    timespec_add_msec(&tv_st.monotonic, ms);
    unixctl_command_reply(conn, "warped");
}

}  // namespace

void timeval_dummy_register(void)
{
    time_init();
    unixctl_command_register("time/stop", "", 0, 0, timeval_stop_cb, nullptr);
    unixctl_command_register("time/warp", "MSECS", 1, 1, timeval_warp_cb, nullptr);
}

}  // namespace opflex
