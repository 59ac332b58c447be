#include "aipc/aipc_main_lock.h"

#include <pthread.h>
#include <time.h>

namespace {
// Error-checking: an unlock by a thread that does not hold it does nothing.
pthread_mutex_t dpa_main_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
}

void qkdpa_main_lock(void) { pthread_mutex_lock(&dpa_main_mutex); }
void qkdpa_main_unlock(void) { pthread_mutex_unlock(&dpa_main_mutex); }

int qkdpa_main_lock_timed(int ms)
{
    struct timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(&dpa_main_mutex, &at);
}
