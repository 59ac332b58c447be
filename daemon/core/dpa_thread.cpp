// Threads, mutexes and condition variables over pthreads.
#include "core/dpa_thread.h"

#include <cerrno>
#include <cstdlib>

#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"

// The handle is a heap block. It is stored in *mutex only when everything succeeded, so on an
// error the caller's variable keeps its old value.
int qkdpa_mutex_create(qkdpa_mutex_t *mutex)
{
    if (!mutex) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg\n", __func__);
        return EINVAL;
    }
    auto *m = (pthread_mutex_t *)malloc(sizeof(pthread_mutex_t));
    if (!m) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_MALLOC_ERR %s: Failed to alloc mutex\n", __func__);
        return ENOMEM;
    }
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_API_ERR %s: Failed to init mutex. Err %d \n", __func__, rc);
        free(m);
        return rc;
    }
    *mutex = m;
    return 0;
}

// The block is freed only after pthread_mutex_destroy succeeds; on an error the handle stays
// valid. After a 0 the caller's copy points to freed memory and must not be used again.
int qkdpa_mutex_destroy(qkdpa_mutex_t mutex)
{
    if (!mutex) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg \n", __func__);
        return EINVAL;
    }
    int rc = pthread_mutex_destroy(mutex);
    if (rc != 0) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_API_ERR %s: Failed to destroy mutex. Err %d \n", __func__, rc);
        return rc;
    }
    free(mutex);
    return 0;
}

int qkdpa_mutex_lock(qkdpa_mutex_t mutex)
{
    if (!mutex)
        return EINVAL;
    int rc = pthread_mutex_lock(mutex);
    if (rc != 0)
        THR_LOG(QKDEBUG_DEBUG, "%s: Failed to lock mutex. Err %d \n", __func__, rc);
    return rc;
}

int qkdpa_mutex_unlock(qkdpa_mutex_t mutex)
{
    if (!mutex)
        return EINVAL;
    int rc = pthread_mutex_unlock(mutex);
    if (rc != 0)
        THR_LOG(QKDEBUG_DEBUG, "%s: Failed to Unlock mutex. Err %d \n", __func__, rc);
    return rc;
}

// EBUSY, the answer when the mutex is already locked, is an ordinary result here, so nothing is
// logged.
int qkpda_mutex_trylock(qkdpa_mutex_t mutex)
{
    return mutex ? pthread_mutex_trylock(mutex) : EINVAL;
}

// Follows qkdpa_mutex_create's pattern. The default attributes make qkdpa_cond_timedwait measure
// its deadline against the real-time clock, so an abstime built from a monotonic clock would be
// wrong.
int qkdpa_cond_init(qkdpa_cond_t *cond)
{
    if (!cond) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalig Arg\n", __func__);
        return EINVAL;
    }
    auto *c = (pthread_cond_t *)malloc(sizeof(pthread_cond_t));
    if (!c) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_MALLOC_ERR %s: Failed to alloc condvar\n", __func__);
        return ENOMEM;
    }
    int rc = pthread_cond_init(c, nullptr);
    if (rc != 0) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_API_ERR %s: Failed to initialize. CondVar %p Err %d \n", __func__,
                (void *)c, rc);
        free(c);
        return rc;
    }
    *cond = c;
    return 0;
}

// As with the mutex, a failed destroy keeps the block and a successful one ends the handle's life.
// No thread may still be waiting on it.
int qkdpa_cond_destroy(qkdpa_cond_t cond)
{
    if (!cond) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg \n", __func__);
        return EINVAL;
    }
    int rc = pthread_cond_destroy(cond);
    if (rc != 0) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_API_ERR %s: Failed to Destroy. condvar %p Err %d \n", __func__,
                (void *)cond, rc);
        return rc;
    }
    free(cond);
    return 0;
}

// The 0 does not prove that a signal came: pthread waits can wake spuriously, and a wait error is
// only logged. Callers test their own condition in a loop, with the mutex held.
int qkdpa_cond_wait(qkdpa_cond_t cond, qkdpa_mutex_t mutex)
{
    if (!cond || !mutex) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Args condvar %p mutex %p\n", __func__,
                (void *)cond, (void *)mutex);
        return EINVAL;
    }
    int rc = pthread_cond_wait(cond, mutex);
    if (rc != 0)
        THR_LOG(QKDEBUG_DEBUG, "%s: retval %d \n", __func__, rc);
    return 0;
}

namespace {
// A thread cancelled inside pthread_cond_timedwait holds the mutex again when its cleanup handlers
// run. Without this handler it would end with the mutex locked and block every later user.
void dpa_unlock_on_cancel(void *mutex)
{
    pthread_mutex_unlock((pthread_mutex_t *)mutex);
}
}  // namespace

// Unlike qkdpa_cond_wait, this locks the mutex itself, so the caller must not hold it. Timeout and
// signal both give 0; the caller has to look at its own state to tell them apart.
int qkdpa_cond_timedwait(qkdpa_cond_t cond, qkdpa_mutex_t mutex, const struct timespec *abstime)
{
    if (!cond || !mutex || !abstime) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Args condvar %p mutex %p tspec %p\n", __func__,
                (void *)cond, (void *)mutex, (const void *)abstime);
        return EINVAL;
    }
    pthread_mutex_lock(mutex);
    // Declared outside the push and pop pair because those macros may open and close a block, and
    // rc is read after it.
    int rc;
    pthread_cleanup_push(dpa_unlock_on_cancel, mutex);
    rc = pthread_cond_timedwait(cond, mutex, abstime);
    // The argument 0 removes the handler without running it; the normal path unlocks on the next
    // line, so the mutex is released exactly once.
    pthread_cleanup_pop(0);
    pthread_mutex_unlock(mutex);
    if (rc != 0)
        THR_LOG(QKDEBUG_DEBUG, "%s: retval %d \n", __func__, rc);
    return 0;
}

// Taking the mutex keeps the signal from falling between a waiter's test of its condition and its
// sleep, provided the waiter holds the same mutex for both. Lock and signal errors are logged, but
// the result is still 0.
int qkdpa_cond_signal(qkdpa_cond_t cond, qkdpa_mutex_t mutex)
{
    if (!cond || !mutex) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Args condvar %p mutex %p\n", __func__,
                (void *)cond, (void *)mutex);
        return EINVAL;
    }
    int rc = pthread_mutex_lock(mutex);
    if (rc != 0)
        THR_LOG(QKDEBUG_DEBUG, "%s: retval %d \n", __func__, rc);
    rc = pthread_cond_signal(cond);
    if (rc != 0)
        THR_LOG(QKDEBUG_DEBUG, "%s: retval %d \n", __func__, rc);
    pthread_mutex_unlock(mutex);
    return 0;
}

namespace {

// Shared by both create functions; fname carries the public caller's name into the log lines.
int dpa_thread_start(pthread_t *tid, qkdpa_thread_fn fn, void *arg, const char *name, const char *fname)
{
    qkdpa_set_thread_name(name);
    int rc = pthread_create(tid, nullptr, fn, arg);
    if (rc != 0) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_API_ERR %s: Failed to create thread. Err %d \n", fname, rc);
        THR_LOG(QKDEBUG_ERROR, "%s: Failed to create thread. Err %d \n", fname, rc);
    }
    return rc;
}

}  // namespace

int qkdpa_thread_create(qkdpa_thread_fn fn, void *arg, const char *name)
{
    if (!fn) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid args: func %p \n", __func__, (void *)fn);
        THR_LOG(QKDEBUG_ERROR, "%s: Invalid arguments: func %p\n", __func__, (void *)fn);
        return EINVAL;
    }
    pthread_t tid;
    int rc = dpa_thread_start(&tid, fn, arg, name, __func__);
    // Nobody joins this thread, so detaching lets the system reclaim it when it ends. The id can
    // therefore live on the stack.
    if (rc == 0)
        pthread_detach(tid);
    return rc;
}

// The id is kept on the heap because qkdpa_helper_thread_cancel needs it later and frees it.
// *thread is written after the start, so the new thread must not count on finding its own handle
// there.
int qkdpa_helper_thread_create(qkdpa_thread_t *thread, qkdpa_thread_fn fn, void *arg, const char *name)
{
    if (!thread || !fn) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid args:thread %p func %p \n", __func__,
                (void *)thread, (void *)fn);
        return EINVAL;
    }
    auto *tid = (pthread_t *)malloc(sizeof(pthread_t));
    if (!tid) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_MALLOC_ERR %s: Failed to alloc thread struct.\n", __func__);
        THR_LOG(QKDEBUG_ERROR, "%s: Failed to alloc thread struct\n", __func__);
        return ENOMEM;
    }
    int rc = dpa_thread_start(tid, fn, arg, name, __func__);
    if (rc != 0) {
        free(tid);
        return rc;
    }
    *thread = tid;
    return 0;
}

int qkdpa_helper_thread_cancel(qkdpa_thread_t thread)
{
    if (!thread) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg \n", __func__);
        return EINVAL;
    }
    int rc = pthread_cancel(*thread);
    if (rc != 0) {
        THR_LOG(QKDEBUG_DEBUG, "%s: Failed to cancel thread %d\n", __func__, rc);
        free(thread);
        return 0;
    }
    // The join waits until the thread reaches a cancellation point and has run its cleanup
    // handlers, so a caller holding a lock the thread needs would hang here. ESRCH counts as
    // already ended.
    rc = pthread_join(*thread, nullptr);
    if (rc != 0 && rc != ESRCH) {
        THR_LOG(QKDEBUG_LOG, "DPATHREAD_API_ERR %s: Failed to wait on helper thread terminate ret %d \n",
                __func__, rc);
        return rc;
    }
    free(thread);
    return 0;
}
