// Thread, mutex and condition-variable wrappers of the daemon. Every call
// returns 0 or an errno value (22 for a null argument, 12 for no memory)
// and logs its failures under qkdpa_thread.
#pragma once
#include <pthread.h>
#include <time.h>

#include <cstdint>

typedef pthread_mutex_t *qkdpa_mutex_t;
typedef pthread_cond_t *qkdpa_cond_t;
typedef pthread_t *qkdpa_thread_t;
typedef void *(*qkdpa_thread_fn)(void *arg);

int qkdpa_mutex_create(qkdpa_mutex_t *mutex);
int qkdpa_mutex_destroy(qkdpa_mutex_t mutex);
int qkdpa_mutex_lock(qkdpa_mutex_t mutex);
int qkdpa_mutex_unlock(qkdpa_mutex_t mutex);
int qkpda_mutex_trylock(qkdpa_mutex_t mutex);

int qkdpa_cond_init(qkdpa_cond_t *cond);
int qkdpa_cond_destroy(qkdpa_cond_t cond);
// The caller holds the mutex.
int qkdpa_cond_wait(qkdpa_cond_t cond, qkdpa_mutex_t mutex);
// Takes the mutex, waits until signalled or until the absolute wall-clock
// time, releases it. 0 either way. A cancellation point: a thread cancelled
// while waiting gives the mutex back.
int qkdpa_cond_timedwait(qkdpa_cond_t cond, qkdpa_mutex_t mutex, const struct timespec *abstime);
// Takes the mutex, signals one waiter, releases it; 0.
int qkdpa_cond_signal(qkdpa_cond_t cond, qkdpa_mutex_t mutex);

// A thread for the life of the process (no handle kept, never joined).
int qkdpa_thread_create(qkdpa_thread_fn fn, void *arg, const char *name);
// A thread whose handle the caller keeps and stops with
// qkdpa_helper_thread_cancel.
int qkdpa_helper_thread_create(qkdpa_thread_t *thread, qkdpa_thread_fn fn, void *arg, const char *name);
// Cancels and joins the thread and frees the handle; 0 also when the thread
// had ended already. A join error is returned and the handle kept.
int qkdpa_helper_thread_cancel(qkdpa_thread_t thread);

// Platform hook: names a thread (nothing to do on this host).
void qkdpa_set_thread_name(const char *name);
