// The epoll emulation: instances in a hash table under one read-write lock;
// an instance's slots are touched by its one owner thread only.
#include "core/dpa_epoll.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qk_assert.h"

qk_epoll_inst_t *qk_epoll_inst[QK_EPOLL_BUCKETS];
uint16_t qk_epoll_inst_cnt;
pthread_rwlock_t qk_epoll_lock;

namespace {

int epoll_fail(int err)
{
    errno = err;
    return -1;
}

qk_epoll_inst_t *epoll_find_locked(int epfd)
{
    for (qk_epoll_inst_t *i = qk_epoll_inst[(unsigned)epfd % QK_EPOLL_BUCKETS]; i; i = i->next)
        if (i->fd == epfd)
            return i;
    return nullptr;
}

qk_epoll_inst_t *epoll_find(int epfd)
{
    pthread_rwlock_rdlock(&qk_epoll_lock);
    qk_epoll_inst_t *i = epoll_find_locked(epfd);
    pthread_rwlock_unlock(&qk_epoll_lock);
    return i;
}

void epoll_clear_slots(qk_epoll_inst_t *inst, uint32_t from, uint32_t to)
{
    for (uint32_t s = from; s < to; s++) {
        inst->data[s] = 0;
        inst->fds[s].fd = -1;
        inst->fds[s].events = 0;
        inst->fds[s].revents = 0;
    }
}

int epoll_slot_of(const qk_epoll_inst_t *inst, int fd)
{
    for (uint32_t s = 0; s < inst->nfds; s++)
        if (inst->fds[s].fd == fd)
            return (int)s;
    return -1;
}

void epoll_free(qk_epoll_inst_t *inst)
{
    free(inst->data);
    free(inst->fds);
    free(inst);
}

}  // namespace

int qk_epoll_init(void)
{
    return pthread_rwlock_init(&qk_epoll_lock, nullptr);
}

int qk_epoll_exit(void)
{
    return pthread_rwlock_destroy(&qk_epoll_lock);
}

int qk_epoll_create(int size)
{
    if (size <= 0)
        return epoll_fail(EINVAL);
    return qk_epoll_create1(0);
}

int qk_epoll_create1(int)
{
    pthread_rwlock_rdlock(&qk_epoll_lock);
    bool full = qk_epoll_inst_cnt >= QK_EPOLL_MAX_INSTANCES;
    pthread_rwlock_unlock(&qk_epoll_lock);
    if (full)
        return epoll_fail(EMFILE);

    auto *inst = (qk_epoll_inst_t *)calloc(1, sizeof(qk_epoll_inst_t));
    if (!inst)
        return epoll_fail(ENOMEM);
    inst->data = (uint64_t *)calloc(QK_EPOLL_MIN_SLOTS, sizeof(uint64_t));
    inst->fds = (struct pollfd *)calloc(QK_EPOLL_MIN_SLOTS, sizeof(struct pollfd));
    if (!inst->data || !inst->fds) {
        epoll_free(inst);
        return epoll_fail(ENOMEM);
    }
    inst->fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (inst->fd < 0) {
        int err = errno;
        epoll_free(inst);
        return epoll_fail(err);
    }
    inst->capacity = QK_EPOLL_MIN_SLOTS;
    inst->nfds = 0;
    epoll_clear_slots(inst, 0, inst->capacity);

    pthread_rwlock_wrlock(&qk_epoll_lock);
    int retval = qk_epoll_inst_cnt < QK_EPOLL_MAX_INSTANCES ? 0 : -1;
    if (retval == 0) {
        qk_epoll_inst_t **head = &qk_epoll_inst[(unsigned)inst->fd % QK_EPOLL_BUCKETS];
        inst->prev = nullptr;
        inst->next = *head;
        if (*head)
            (*head)->prev = inst;
        *head = inst;
        qk_epoll_inst_cnt++;
    }
    pthread_rwlock_unlock(&qk_epoll_lock);
    if (QK_ASSERT(retval == 0)) {
        close(inst->fd);
        epoll_free(inst);
        return epoll_fail(EMFILE);
    }
    return inst->fd;
}

int qk_epoll_ctl(int epfd, int op, int fd, struct epoll_event *event)
{
    if (epfd < 0 || fd < 0)
        return epoll_fail(EBADF);
    if (epfd == fd)
        return epoll_fail(EINVAL);
    if (op == EPOLL_CTL_ADD || op == EPOLL_CTL_MOD) {
        if (!event)
            return epoll_fail(EFAULT);
        if (event->events & ~QK_EPOLL_EVENTS)
            return epoll_fail(EOPNOTSUPP);
    }
    qk_epoll_inst_t *inst = epoll_find(epfd);
    if (!inst)
        return epoll_fail(EINVAL);

    if (op == EPOLL_CTL_ADD) {
        if (inst->nfds >= inst->capacity) {
            if (inst->capacity >= QK_EPOLL_MAX_SLOTS)
                return epoll_fail(ENOSPC);
            uint32_t cap = inst->capacity * 2;
            auto *data = (uint64_t *)realloc(inst->data, cap * sizeof(uint64_t));
            if (!data)
                return epoll_fail(ENOMEM);
            inst->data = data;
            auto *fds = (struct pollfd *)realloc(inst->fds, cap * sizeof(struct pollfd));
            if (!fds)
                return epoll_fail(ENOMEM);
            inst->fds = fds;
            uint32_t old = inst->capacity;
            inst->capacity = cap;
            epoll_clear_slots(inst, old, cap);
        }
        if (epoll_slot_of(inst, fd) >= 0)
            return epoll_fail(EEXIST);
        uint32_t s = inst->nfds;
        if (QK_ASSERT(inst->fds[s].fd == -1))
            return epoll_fail(ENOMEM);
        inst->fds[s].fd = fd;
        inst->fds[s].events = (short)event->events;
        inst->fds[s].revents = 0;
        inst->data[s] = event->data.u64;
        inst->nfds++;
        return 0;
    }
    if (op == EPOLL_CTL_DEL) {
        int s = inst->nfds ? epoll_slot_of(inst, fd) : -1;
        if (s < 0)
            return epoll_fail(ENOENT);
        uint32_t last = inst->nfds - 1;
        if ((uint32_t)s != last) {
            inst->fds[s] = inst->fds[last];
            inst->data[s] = inst->data[last];
        }
        epoll_clear_slots(inst, last, last + 1);
        inst->nfds--;
        return 0;
    }
    if (op == EPOLL_CTL_MOD) {
        int s = inst->nfds ? epoll_slot_of(inst, fd) : -1;
        if (s < 0)
            return epoll_fail(ENOENT);
        inst->fds[s].events = (short)event->events;
        inst->data[s] = event->data.u64;
        return 0;
    }
    return epoll_fail(EINVAL);
}

int qk_epoll_wait(int epfd, struct epoll_event *events, int maxevents, int timeout)
{
    if (epfd < 0)
        return epoll_fail(EBADF);
    if (!events)
        return epoll_fail(EFAULT);
    qk_epoll_inst_t *inst = maxevents > 0 ? epoll_find(epfd) : nullptr;
    if (!inst)
        return epoll_fail(EINVAL);
    int rc = poll(inst->fds, inst->nfds, timeout);
    if (rc <= 0)
        return rc;
    int n = rc < maxevents ? rc : maxevents;
    int filled = 0;
    for (uint32_t s = 0; s < inst->nfds && filled < n; s++) {
        if (!inst->fds[s].revents)
            continue;
        events[filled].events = (uint32_t)inst->fds[s].revents & QK_EPOLL_EVENTS;
        events[filled].data.u64 = inst->data[s];
        filled++;
    }
    return n;
}

int qk_epoll_close(int epfd)
{
    if (epfd < 0)
        return epoll_fail(EBADF);
    pthread_rwlock_wrlock(&qk_epoll_lock);
    qk_epoll_inst_t *inst = epoll_find_locked(epfd);
    if (inst) {
        if (inst->prev)
            inst->prev->next = inst->next;
        else
            qk_epoll_inst[(unsigned)epfd % QK_EPOLL_BUCKETS] = inst->next;
        if (inst->next)
            inst->next->prev = inst->prev;
        qk_epoll_inst_cnt--;
    }
    pthread_rwlock_unlock(&qk_epoll_lock);
    if (!inst)
        return epoll_fail(EINVAL);
    int fd = inst->fd;
    epoll_free(inst);
    return close(fd);
}

int qk_epoll_is_instance(int fd)
{
    return fd >= 0 && epoll_find(fd) != nullptr;
}
