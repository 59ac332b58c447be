// epoll over poll(): the host's user world has no epoll, so the event-loop
// library's five epoll entry points land here. Each instance is an array of
// poll() slots with the caller's 64-bit data per slot, found by its own
// descriptor (an open "/dev/null") in a 31-bucket table. All calls return -1
// with errno set on failure.
#pragma once
#include <poll.h>
#include <sys/epoll.h>

#include <cstdint>

inline constexpr unsigned QK_EPOLL_BUCKETS = 31;
inline constexpr unsigned QK_EPOLL_MAX_INSTANCES = 128;
inline constexpr unsigned QK_EPOLL_MIN_SLOTS = 8;
inline constexpr unsigned QK_EPOLL_MAX_SLOTS = 128;
// The event bits accepted and returned: same values in epoll and poll.
inline constexpr uint32_t QK_EPOLL_EVENTS = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP;
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

struct qk_epoll_inst_t {
    int fd;
    qk_epoll_inst_t *prev, *next;
    uint32_t capacity;
    uint32_t nfds;
    uint64_t *data;
    struct pollfd *fds;
};

// The instance table (bucket = descriptor % 31, newest first) and the
// instance count, under qk_epoll_lock.
extern qk_epoll_inst_t *qk_epoll_inst[QK_EPOLL_BUCKETS];
extern uint16_t qk_epoll_inst_cnt;

int qk_epoll_init(void);
int qk_epoll_exit(void);
int qk_epoll_create(int size);
int qk_epoll_create1(int flags);
int qk_epoll_ctl(int epfd, int op, int fd, struct epoll_event *event);
int qk_epoll_wait(int epfd, struct epoll_event *events, int maxevents, int timeout);
int qk_epoll_close(int epfd);

// 1 when fd is an emulated epoll instance (for a close() that must route it).
int qk_epoll_is_instance(int fd);
