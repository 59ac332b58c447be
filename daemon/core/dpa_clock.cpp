// The daemon's own clock_gettime: every clock reads the wall-clock time of
// day with microsecond resolution, so all of the daemon's timing (timer
// queue, slow-handler warnings) follows the time of day. Linked into the
// daemon's program only.
#include <sys/time.h>
#include <time.h>

extern "C" int clock_gettime(clockid_t, struct timespec *ts)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    ts->tv_sec = tv.tv_sec;
    ts->tv_nsec = tv.tv_usec * 1000;
    return 0;
}
