// The epoll emulation against the kernel's epoll on the same descriptors,
// and its own limits.
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "core/dpa_epoll.h"

namespace {

struct pipes {
    std::vector<int> rd, wr;
    explicit pipes(int n)
    {
        for (int i = 0; i < n; i++) {
            int p[2];
            EXPECT_EQ(pipe(p), 0);
            rd.push_back(p[0]);
            wr.push_back(p[1]);
        }
    }
    ~pipes()
    {
        for (int fd : rd)
            close(fd);
        for (int fd : wr)
            close(fd);
    }
    void fill(int i) { EXPECT_EQ(write(wr[i], "x", 1), 1); }
    void drain(int i)
    {
        char c;
        EXPECT_EQ(read(rd[i], &c, 1), 1);
    }
};

// The data words of one wait, as a set (the kernel gives no order).
std::set<uint64_t> wait_set(int (*wait)(int, epoll_event *, int, int), int ep, int max, int timeout, int *n)
{
    std::vector<epoll_event> ev(max);
    *n = wait(ep, ev.data(), max, timeout);
    std::set<uint64_t> s;
    for (int i = 0; i < *n; i++) {
        EXPECT_EQ(ev[i].events, (uint32_t)EPOLLIN);
        s.insert(ev[i].data.u64);
    }
    return s;
}

class QkEpoll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qk_epoll_init(), 0); }
    void TearDown() override { EXPECT_EQ(qk_epoll_exit(), 0); }
};

TEST_F(QkEpoll, BehavesAsTheKernelsEpollOnReadyTimeoutAndRemoval)
{
    struct scenario {
        int fds;
        std::vector<int> ready;    // filled before the first wait
        std::vector<int> removed;  // deleted before the second wait
    };
    const scenario cases[] = {
        {8, {0, 3, 7}, {3}},
        {8, {}, {}},
        {64, {1, 2, 30, 63}, {1, 63}},
        {128, {0, 64, 100, 127}, {0, 100, 127}},
        {128, {5}, {5}},
    };
    for (const scenario &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fds << " descriptors");
        pipes p(c.fds);
        int kep = epoll_create1(0), qep = qk_epoll_create1(0);
        ASSERT_GE(kep, 0);
        ASSERT_GE(qep, 0);
        for (int i = 0; i < c.fds; i++) {
            epoll_event e = {};
            e.events = EPOLLIN;
            e.data.u64 = 1000 + (uint64_t)i;
            ASSERT_EQ(epoll_ctl(kep, EPOLL_CTL_ADD, p.rd[i], &e), 0);
            ASSERT_EQ(qk_epoll_ctl(qep, EPOLL_CTL_ADD, p.rd[i], &e), 0);
        }
        for (int i : c.ready)
            p.fill(i);
        int kn, qn;
        std::set<uint64_t> ks = wait_set(epoll_wait, kep, 256, c.ready.empty() ? 20 : -1, &kn);
        std::set<uint64_t> qs = wait_set(qk_epoll_wait, qep, 256, c.ready.empty() ? 20 : -1, &qn);
        EXPECT_EQ(qn, kn);
        EXPECT_EQ(qs, ks);
        EXPECT_EQ(qn, (int)c.ready.size());

        // Removed descriptors report nothing more, ready ones stay ready
        // (level-triggered), and a drained one goes quiet.
        for (int i : c.removed) {
            ASSERT_EQ(epoll_ctl(kep, EPOLL_CTL_DEL, p.rd[i], nullptr), 0);
            ASSERT_EQ(qk_epoll_ctl(qep, EPOLL_CTL_DEL, p.rd[i], nullptr), 0);
        }
        if (!c.ready.empty() &&
            std::find(c.removed.begin(), c.removed.end(), c.ready.back()) == c.removed.end())
            p.drain(c.ready.back());
        ks = wait_set(epoll_wait, kep, 256, 0, &kn);
        qs = wait_set(qk_epoll_wait, qep, 256, 0, &qn);
        EXPECT_EQ(qn, kn);
        EXPECT_EQ(qs, ks);
        close(kep);
        EXPECT_EQ(qk_epoll_close(qep), 0);
    }
}

TEST_F(QkEpoll, ModifyChangesEventsAndDataAsTheKernelDoes)
{
    pipes p(2);
    int kep = epoll_create1(0), qep = qk_epoll_create1(0);
    for (int ep : {kep, qep}) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u64 = 1;
        using ctl_fn = int (*)(int, int, int, epoll_event *);
        using wait_fn = int (*)(int, epoll_event *, int, int);
        ctl_fn ctl = ep == kep ? (ctl_fn)epoll_ctl : (ctl_fn)qk_epoll_ctl;
        wait_fn wait = ep == kep ? (wait_fn)epoll_wait : (wait_fn)qk_epoll_wait;
        ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, p.wr[0], &e), 0);  // a pipe's write end is never readable
        e.events = EPOLLOUT;
        e.data.u64 = 77;
        ASSERT_EQ(ctl(ep, EPOLL_CTL_MOD, p.wr[0], &e), 0);
        epoll_event out[4];
        int n = wait(ep, out, 4, 0);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(out[0].events, (uint32_t)EPOLLOUT);
        EXPECT_EQ(out[0].data.u64, 77u);
    }
    close(kep);
    EXPECT_EQ(qk_epoll_close(qep), 0);

    // A descriptor closed while registered: poll's invalid-descriptor report
    // is not passed on, so its slot yields an event with no bits.
    int gone[2];
    ASSERT_EQ(pipe(gone), 0);
    qep = qk_epoll_create1(0);
    epoll_event e = {};
    e.events = EPOLLIN;
    e.data.u64 = 31;
    ASSERT_EQ(qk_epoll_ctl(qep, EPOLL_CTL_ADD, gone[0], &e), 0);
    close(gone[0]);
    close(gone[1]);
    epoll_event out[2] = {};
    ASSERT_EQ(qk_epoll_wait(qep, out, 2, 0), 1);
    EXPECT_EQ(out[0].events, 0u);
    EXPECT_EQ(out[0].data.u64, 31u);
    EXPECT_EQ(qk_epoll_close(qep), 0);
}

TEST_F(QkEpoll, RefusesWhatItCannotEmulate)
{
    pipes p(130);
    int ep = qk_epoll_create1(0);
    ASSERT_GE(ep, 0);
    epoll_event e = {};
    e.events = EPOLLIN;
    struct refusal {
        int epfd, op, fd;
        epoll_event *ev;
        uint32_t events;
        int err;
    };
    const refusal refusals[] = {
        {-1, EPOLL_CTL_ADD, p.rd[0], &e, EPOLLIN, EBADF},
        {ep, EPOLL_CTL_ADD, -1, &e, EPOLLIN, EBADF},
        {ep, EPOLL_CTL_ADD, ep, &e, EPOLLIN, EINVAL},
        {ep, EPOLL_CTL_ADD, p.rd[0], nullptr, 0, EFAULT},
        {ep, EPOLL_CTL_ADD, p.rd[0], &e, EPOLLIN | EPOLLET, EOPNOTSUPP},
        {ep, EPOLL_CTL_ADD, p.rd[0], &e, EPOLLIN | EPOLLONESHOT, EOPNOTSUPP},
        {ep, EPOLL_CTL_DEL, p.rd[0], nullptr, 0, ENOENT},
        {ep, EPOLL_CTL_MOD, p.rd[0], &e, EPOLLIN, ENOENT},
        {ep, 9, p.rd[0], &e, EPOLLIN, EINVAL},
        {p.rd[1], EPOLL_CTL_ADD, p.rd[0], &e, EPOLLIN, EINVAL},  // not an instance
    };
    for (const refusal &r : refusals) {
        if (r.ev)
            r.ev->events = r.events;
        errno = 0;
        EXPECT_EQ(qk_epoll_ctl(r.epfd, r.op, r.fd, r.ev), -1);
        EXPECT_EQ(errno, r.err) << "op " << r.op << " events 0x" << std::hex << r.events;
    }
    e.events = EPOLLIN;
    ASSERT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_ADD, p.rd[0], &e), 0);
    EXPECT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_ADD, p.rd[0], &e), -1);
    EXPECT_EQ(errno, EEXIST);

    epoll_event out[1];
    EXPECT_EQ(qk_epoll_wait(ep, nullptr, 1, 0), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(qk_epoll_wait(ep, out, 0, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qk_epoll_wait(-3, out, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(qk_epoll_create(0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qk_epoll_close(p.rd[0]), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qk_epoll_close(ep), 0);
}

qk_epoll_inst_t *instance(int ep)
{
    for (qk_epoll_inst_t *i = qk_epoll_inst[ep % QK_EPOLL_BUCKETS]; i; i = i->next)
        if (i->fd == ep)
            return i;
    return nullptr;
}

TEST_F(QkEpoll, SlotsDoubleFromEightUpTo128AndDeletionMovesTheLastSlot)
{
    pipes p(129);
    int ep = qk_epoll_create(1);
    ASSERT_GE(ep, 0);
    qk_epoll_inst_t *inst = instance(ep);
    ASSERT_NE(inst, nullptr);
    for (int i = 0; i < 128; i++) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u64 = (uint64_t)i;
        ASSERT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_ADD, p.rd[i], &e), 0);
        if (i == 7) {
            EXPECT_EQ(inst->capacity, 8u);
        }
        if (i == 8) {
            EXPECT_EQ(inst->capacity, 16u);
        }
        if (i == 16) {
            EXPECT_EQ(inst->capacity, 32u);
        }
    }
    EXPECT_EQ(inst->capacity, 128u);
    epoll_event e = {};
    e.events = EPOLLIN;
    EXPECT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_ADD, p.rd[128], &e), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(qk_epoll_close(ep), 0);

    // Deleting slot 0 of three puts the former slot 2 there, with its data.
    ep = qk_epoll_create1(0);
    inst = instance(ep);
    for (int i = 0; i < 3; i++) {
        e.data.u64 = 500 + (uint64_t)i;
        ASSERT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_ADD, p.rd[i], &e), 0);
    }
    ASSERT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_DEL, p.rd[0], nullptr), 0);
    EXPECT_EQ(inst->nfds, 2u);
    EXPECT_EQ(inst->fds[0].fd, p.rd[2]);
    EXPECT_EQ(inst->data[0], 502u);
    EXPECT_EQ(inst->fds[2].fd, -1);
    EXPECT_EQ(inst->data[2], 0u);

    // Five ready, room for three: the first three ready slots.
    for (int i = 3; i < 6; i++) {
        e.data.u64 = 500 + (uint64_t)i;
        ASSERT_EQ(qk_epoll_ctl(ep, EPOLL_CTL_ADD, p.rd[i], &e), 0);
    }
    for (int i = 1; i < 6; i++)
        p.fill(i);
    epoll_event out[5];
    ASSERT_EQ(qk_epoll_wait(ep, out, 3, 0), 3);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(out[k].data.u64, inst->data[k]);

    // A time-out fills nothing.
    for (int i = 1; i < 6; i++)
        p.drain(i);
    out[0].data.u64 = 0xdead;
    EXPECT_EQ(qk_epoll_wait(ep, out, 5, 10), 0);
    EXPECT_EQ(out[0].data.u64, 0xdeadu);
    EXPECT_EQ(qk_epoll_close(ep), 0);
}

TEST_F(QkEpoll, The129thInstanceIsRefusedUntilOneCloses)
{
    std::vector<int> eps;
    for (unsigned i = 0; i < QK_EPOLL_MAX_INSTANCES; i++) {
        int ep = qk_epoll_create1(0);
        ASSERT_GE(ep, 0);
        eps.push_back(ep);
    }
    EXPECT_EQ(qk_epoll_inst_cnt, QK_EPOLL_MAX_INSTANCES);
    EXPECT_EQ(qk_epoll_create1(0), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(qk_epoll_close(eps.back()), 0);
    eps.pop_back();
    int ep = qk_epoll_create1(0);
    EXPECT_GE(ep, 0);
    eps.push_back(ep);
    for (int e : eps)
        EXPECT_EQ(qk_epoll_close(e), 0);
    EXPECT_EQ(qk_epoll_inst_cnt, 0);
}

}  // namespace
