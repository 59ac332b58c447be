// File-descriptor streams and listeners.
#include "opflex/sdk/stream_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/socket_util.h"

// Carries byte streams over sockets that are already open, by plugging plain descriptor calls into
// the generic stream and pstream class tables. A listener accepts a connection, makes it
// non-blocking and hands it to its accept_cb, which builds the stream. The stream owns its
// descriptor from creation to close, and the I/O methods return a byte count or a negative errno.
VLOG_DEFINE_THIS_MODULE(stream_fd);

namespace opflex {

namespace {

// The generic part must stay the first member, because the casts below reinterpret a stream
// pointer as the whole record.
struct stream_fd {
    stream s;
    int fd;
};

struct fd_pstream {
    pstream p;
    int fd;
    int (*accept_cb)(int fd, const struct sockaddr_storage *ss, socklen_t ss_len, stream **);
    // An own copy, freed on close; null means there is no file to remove.
    char *unlink_path;
};

vlog_rate_limit fd_rl = VLOG_RATE_LIMIT_INIT(10, 25);

stream_fd *stream_fd_cast(stream *s)
{
    return (stream_fd *)s;
}

void fd_close(stream *s)
{
    stream_fd *f = stream_fd_cast(s);
    close(f->fd);
    xfree(f);
}

int fd_connect(stream *s)
{
    return check_connection_completion(stream_fd_cast(s)->fd);
}

ssize_t fd_recv(stream *s, void *buffer, size_t n)
{
    ssize_t r = read(stream_fd_cast(s)->fd, buffer, n);
    return r >= 0 ? r : -errno;
}

ssize_t fd_send(stream *s, const void *buffer, size_t n)
{
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE. The count may
    // be smaller than n.
    ssize_t r = send(stream_fd_cast(s)->fd, buffer, n, MSG_NOSIGNAL);
    return r >= 0 ? r : -errno;
}

void fd_wait(stream *s, int kind)
{
    int fd = stream_fd_cast(s)->fd;
    switch (kind) {
    case STREAM_CONNECT:
    case STREAM_SEND:
        poll_fd_wait(fd, POLLOUT);
        break;
    case STREAM_RECV:
        poll_fd_wait(fd, POLLIN);
        break;
    default:
        abort();
    }
}

// The null entries are the open, run and run_wait slots: sockets arrive already opened, and no
// output is held back that would need later flushing.
const stream_class fd_stream_class = {"fd", false, nullptr, fd_close, fd_connect, fd_recv, fd_send,
                                      nullptr, nullptr, fd_wait};

fd_pstream *fd_pstream_cast(pstream *p)
{
    return (fd_pstream *)p;
}

void pfd_close(pstream *p)
{
    fd_pstream *f = fd_pstream_cast(p);
    close(f->fd);
    if (f->unlink_path) {
        unlink(f->unlink_path);
        xfree(f->unlink_path);
    }
    xfree(f);
}

int pfd_accept(pstream *p, stream **new_stream)
{
    fd_pstream *f = fd_pstream_cast(p);
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int fd = accept(f->fd, (struct sockaddr *)&ss, &len);
    if (fd < 0) {
        // errno is saved before logging can change it. EAGAIN just means no connection is waiting,
        // so it is returned without a log line.
        int error = errno;
        if (error != EAGAIN)
            VLOG_DBG_RL(&fd_rl, "accept: %s", strerror(error));
        return error;
    }
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is set
    // again here.
    int error = set_nonblocking(fd);
    if (error) {
        close(fd);
        return error;
    }
    // The descriptor passes to the callback here; this function does not close it if the callback
    // fails.
    return f->accept_cb(fd, &ss, len, new_stream);
}

void pfd_wait(pstream *p)
{
    poll_fd_wait(fd_pstream_cast(p)->fd, POLLIN);
}

const pstream_class fd_pstream_class = {"pstream", false, nullptr, pfd_close, pfd_accept, pfd_wait};

}  // namespace

int new_fd_stream(const char *name, int fd, int connect_status, stream **streamp)
{
    stream_fd *f = (stream_fd *)xzalloc(sizeof *f);
    // A connect_status of EAGAIN marks a connect still under way, which fd_connect then checks.
    stream_init(&f->s, &fd_stream_class, connect_status, name);
    f->fd = fd;
    *streamp = &f->s;
    return 0;
}

int fd_stream_fd(const stream *s)
{
    return ((const stream_fd *)s)->fd;
}

int new_fd_pstream(const char *name, int fd,
                   int (*accept_cb)(int fd, const struct sockaddr_storage *ss, socklen_t ss_len, stream **),
                   const char *unlink_path, pstream **pstreamp)
{
    fd_pstream *f = (fd_pstream *)xzalloc(sizeof *f);
    pstream_init(&f->p, &fd_pstream_class, name);
    f->fd = fd;
    f->accept_cb = accept_cb;
    f->unlink_path = unlink_path ? xstrdup(unlink_path) : nullptr;
    *pstreamp = &f->p;
    return 0;
}

}  // namespace opflex
