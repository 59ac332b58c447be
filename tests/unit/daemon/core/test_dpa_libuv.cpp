// libuv's own poll loop over the epoll emulation: the program defines the
// epoll calls itself, so libuv's static library binds them to qk_epoll_*.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/dpa_epoll.h"

namespace {
std::atomic<int> wrapped_waits{0};
}

extern "C" {
int epoll_create(int size) { return qk_epoll_create(size); }
int epoll_create1(int flags) { return qk_epoll_create1(flags); }
int epoll_ctl(int epfd, int op, int fd, struct epoll_event *ev) { return qk_epoll_ctl(epfd, op, fd, ev); }
int epoll_wait(int epfd, struct epoll_event *ev, int max, int timeout)
{
    wrapped_waits++;
    return qk_epoll_wait(epfd, ev, max, timeout);
}
int epoll_pwait(int epfd, struct epoll_event *ev, int max, int timeout, const sigset_t *mask)
{
    sigset_t old;
    if (mask)
        pthread_sigmask(SIG_SETMASK, mask, &old);
    int rc = epoll_wait(epfd, ev, max, timeout);
    if (mask)
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}
}

namespace {

struct echo_test {
    uv_loop_t loop;
    uv_pipe_t a, b;
    uv_timer_t timer;
    std::string got;
    int timer_fired = 0;
    int closed = 0;
};

void on_close(uv_handle_t *h)
{
    static_cast<echo_test *>(h->loop->data)->closed++;
}

void on_alloc(uv_handle_t *, size_t, uv_buf_t *buf)
{
    static char mem[256];
    *buf = uv_buf_init(mem, sizeof mem);
}

void on_read(uv_stream_t *s, ssize_t n, const uv_buf_t *buf)
{
    auto *t = static_cast<echo_test *>(s->loop->data);
    if (n > 0)
        t->got.append(buf->base, (size_t)n);
    if (t->got == "hello over poll") {
        uv_close((uv_handle_t *)&t->a, on_close);
        uv_close((uv_handle_t *)&t->b, on_close);
    }
}

void on_timer(uv_timer_t *h)
{
    auto *t = static_cast<echo_test *>(h->loop->data);
    t->timer_fired++;
    static uv_write_t req;
    static char text[] = "hello over poll";
    uv_buf_t buf = uv_buf_init(text, (unsigned)strlen(text));
    uv_write(&req, (uv_stream_t *)&t->b, &buf, 1, nullptr);
    uv_close((uv_handle_t *)h, on_close);
}

TEST(DpaEpollLibuv, LibuvRunsItsLoopOverTheEmulation)
{
    ASSERT_EQ(qk_epoll_init(), 0);
    echo_test t;
    ASSERT_EQ(uv_loop_init(&t.loop), 0);
    t.loop.data = &t;
    int backend = uv_backend_fd(&t.loop);
    EXPECT_TRUE(qk_epoll_is_instance(backend));

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(uv_pipe_init(&t.loop, &t.a, 0), 0);
    ASSERT_EQ(uv_pipe_init(&t.loop, &t.b, 0), 0);
    ASSERT_EQ(uv_pipe_open(&t.a, sv[0]), 0);
    ASSERT_EQ(uv_pipe_open(&t.b, sv[1]), 0);
    ASSERT_EQ(uv_read_start((uv_stream_t *)&t.a, on_alloc, on_read), 0);
    ASSERT_EQ(uv_timer_init(&t.loop, &t.timer), 0);
    ASSERT_EQ(uv_timer_start(&t.timer, on_timer, 20, 0), 0);  // the first wait times out

    EXPECT_EQ(uv_run(&t.loop, UV_RUN_DEFAULT), 0);
    EXPECT_EQ(t.timer_fired, 1);
    EXPECT_EQ(t.got, "hello over poll");
    EXPECT_EQ(t.closed, 3);
    EXPECT_GE(wrapped_waits.load(), 2);

    // libuv closes its backend with a raw system call: the instance is
    // released here first.
    EXPECT_EQ(qk_epoll_close(backend), 0);
    EXPECT_EQ(uv_loop_close(&t.loop), 0);
    EXPECT_EQ(qk_epoll_inst_cnt, 0);
    EXPECT_EQ(qk_epoll_exit(), 0);
}

}  // namespace
