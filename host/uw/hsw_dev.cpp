#include "hsw_dev.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_root.h"
#include "hsw_dev_proto.h"

// Host statuses the client maps to errno values (host/vmk/vmk_status.h).
namespace {

constexpr uint32_t ST_OK = 0;
constexpr uint32_t ST_NOT_FOUND = 0xbad0003;
constexpr uint32_t ST_BUSY = 0xbad0004;
constexpr uint32_t ST_EXISTS = 0xbad0005;
constexpr uint32_t ST_BAD_PARAM = 0xbad0007;
constexpr uint32_t ST_NO_MEMORY = 0xbad000d;
constexpr uint32_t ST_NOT_SUPPORTED = 0xbad0017;
constexpr uint32_t ST_TIMEOUT = 0xbad0020;
constexpr uint32_t ST_INVALID_ADDRESS = 0xbad0021;
constexpr uint32_t ST_WOULD_BLOCK = 0xbad0002;

// Open flags of the host (vmk_chardev.h).
constexpr uint32_t OFLAG_WRONLY = 0x1;
constexpr uint32_t OFLAG_RDWR = 0x2;
constexpr uint32_t OFLAG_EXCLUSIVE = 0x80;
constexpr uint32_t OFLAG_NONBLOCK = 0x800;

// Extra connections per open for ioctls of threads that find the open's own
// connection busy.
constexpr unsigned MAX_CHANNELS = 8;

// A call channel: its connection and its ring (null when the host gave
// none), with the ring's request count.
struct channel {
    int fd = -1;
    hsw_dev_ring *ring = nullptr;
    uint32_t ring_seq = 0;
};

struct conn {
    int fd;
    std::string path;
    uint64_t key = 0;
    std::mutex mu;  // one call at a time on fd
    std::mutex chan_mu;
    std::vector<channel> idle;  // call channels not in use
    unsigned channels = 0;  // call channels made
    bool closed = false;
    // An ioctl once found fd busy: the open's ioctls take a call channel
    // first from then on.
    std::atomic<bool> prefer_channels{false};
    // Under mu: the open's ring (null before the first write or ioctl, or
    // when the host has none), the marks the calls on fd took, the ring's
    // request count.
    hsw_dev_ring *ring = nullptr;
    bool ring_tried = false;
    unsigned marks = 0;
    uint32_t ring_seq = 0;
};

struct conn_table {
    std::mutex mu;
    std::map<int, std::shared_ptr<conn>> conns;
};

conn_table &table();

// A forked child has none of the rings (they are not inherited): its calls
// on the opens it inherited take their connections. No call of the table
// runs across the fork.
void fork_prepare()
{
    table().mu.lock();
}

void fork_parent()
{
    table().mu.unlock();
}

void fork_child()
{
    conn_table &t = table();
    for (auto &kv : t.conns) {
        kv.second->ring = nullptr;
        for (channel &ch : kv.second->idle)
            ch.ring = nullptr;
    }
    t.mu.unlock();
}

conn_table &table()
{
    static conn_table *t = [] {
        auto *n = new conn_table;
        pthread_atfork(fork_prepare, fork_parent, fork_child);
        return n;
    }();
    return *t;
}

thread_local uint32_t last_status = ST_OK;

std::shared_ptr<conn> lookup(int fd)
{
    conn_table &t = table();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.conns.find(fd);
    return it == t.conns.end() ? nullptr : it->second;
}

int status_errno(uint32_t st)
{
    switch (st) {
    case ST_NOT_FOUND: return ENOENT;
    case ST_BUSY: return EBUSY;
    case ST_EXISTS: return EEXIST;
    case ST_BAD_PARAM: return EINVAL;
    case ST_NO_MEMORY: return ENOMEM;
    case ST_NOT_SUPPORTED: return ENOTSUP;
    case ST_TIMEOUT: return ETIMEDOUT;
    case ST_INVALID_ADDRESS: return EFAULT;
    case ST_WOULD_BLOCK: return EAGAIN;
    default: return EIO;
    }
}

int fail_status(uint32_t st)
{
    last_status = st;
    errno = status_errno(st);
    return -1;
}

int fail_errno(int err)
{
    last_status = ST_OK;
    errno = err;
    return -1;
}

// One request and its reply on a descriptor. 0, or -1 with errno (ENXIO when
// the host went away).
int call(int fd, uint8_t op, const hsw_dev_writer &req, std::vector<uint8_t> &reply, unsigned *marks = nullptr)
{
    if (hsw_dev_send_msg(fd, HSW_DEV_REC_REQ, op, req.b) != 0)
        return fail_errno(errno == EPIPE || errno == ECONNRESET ? ENXIO : errno);
    // Most answers come within a few switches: waking from a sleep in the
    // receive would cost more than the wait.
    hsw_dev_spin([fd] { return hsw_dev_readable(fd); });
    uint8_t type = 0, rop = 0;
    int r = hsw_dev_recv_msg(fd, &type, &rop, reply, -1, marks);
    if (r == 0)
        return fail_errno(ENXIO);
    if (r < 0)
        return fail_errno(errno == ECONNRESET ? ENXIO : errno);
    if (type != HSW_DEV_REC_REPLY || rop != op)
        return fail_errno(EPROTO);
    return 0;
}

// Copies the written-back segments of a reply into the caller's buffers.
bool apply_segments(hsw_dev_reader &r, const hsw_uw_buf *bufs, unsigned nbufs)
{
    uint32_t n = r.u32();
    for (uint32_t k = 0; r.ok && k < n; k++) {
        uint32_t i = r.u32();
        uint32_t off = r.u32();
        uint32_t len = r.u32();
        const uint8_t *p = r.bytes(len);
        if (!r.ok || i >= nbufs || !(bufs[i].dir & HSW_UW_OUT) || (uint64_t)off + len > bufs[i].len)
            return false;
        if (len)
            memcpy((uint8_t *)bufs[i].ptr + off, p, len);
    }
    return r.ok;
}

int connect_path(const std::string &path)
{
    struct sockaddr_un sa;
    socklen_t salen;
    int dirfd;
    if (hsw_dev_sockaddr(path, &sa, &salen, &dirfd) != 0)
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        if (dirfd >= 0)
            close(dirfd);
        errno = e;
        return -1;
    }
    int rc = connect(fd, (struct sockaddr *)&sa, salen);
    int e = errno;
    if (dirfd >= 0)
        close(dirfd);
    if (rc != 0) {
        close(fd);
        errno = e == ECONNREFUSED ? ENOENT : e;
        return -1;
    }
    return fd;
}

hsw_dev_ring *ring_setup(int fd, unsigned *marks);

void ring_unmap(hsw_dev_ring *&rg)
{
    if (rg)
        munmap(rg, sizeof *rg);
    rg = nullptr;
}

void close_channel(channel &ch)
{
    ring_unmap(ch.ring);
    close(ch.fd);
    ch.fd = -1;
}

// A call channel of c (idle or new, with its ring when the host has one);
// fd -1 when none can be had.
channel take_channel(conn &c)
{
    {
        std::lock_guard<std::mutex> g(c.chan_mu);
        if (c.closed)
            return {};
        if (!c.idle.empty()) {
            channel ch = c.idle.back();
            c.idle.pop_back();
            return ch;
        }
        if (c.channels >= MAX_CHANNELS)
            return {};
        c.channels++;
    }
    int fd = connect_path(c.path);
    if (fd >= 0) {
        hsw_dev_writer w;
        w.u32((uint32_t)c.key);
        w.u32((uint32_t)(c.key >> 32));
        std::vector<uint8_t> reply;
        uint32_t saved = last_status;
        bool ok = call(fd, HSW_DEV_OP_ATTACH, w, reply) == 0;
        last_status = saved;
        hsw_dev_reader r(reply);
        if (ok && r.u32() == ST_OK && r.ok) {
            channel ch;
            ch.fd = fd;
            if (HSW_DEV_RING_USED)
                ch.ring = ring_setup(fd, nullptr);
            return ch;
        }
        close(fd);
    }
    std::lock_guard<std::mutex> g(c.chan_mu);
    c.channels--;
    return {};
}

void give_channel(conn &c, channel &ch, bool broken)
{
    std::lock_guard<std::mutex> g(c.chan_mu);
    if (broken || c.closed) {
        close_channel(ch);
        c.channels--;
    } else {
        c.idle.push_back(ch);
    }
}

// --- the rings (hsw_dev_proto.h) ------------------------------------------------

// Asks the host for a ring of the connection fd and maps it; the wake-up
// marks met on the way are counted in *marks (null: a call channel, which
// has none). The ring, or null: the calls then stay on the connection.
hsw_dev_ring *ring_setup(int fd, unsigned *marks)
{
    uint8_t h[HSW_DEV_REC_HDR];
    hsw_dev_rec_hdr(h, HSW_DEV_REC_REQ, HSW_DEV_OP_RING, 0);
    if (hsw_dev_send_rec(fd, h, nullptr, 0, 0) != 0)
        return nullptr;
    for (;;) {
        uint8_t rec[64];
        struct iovec iov = {rec, sizeof rec};
        alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
        struct msghdr mh = {};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        ssize_t n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < (ssize_t)HSW_DEV_REC_HDR || (mh.msg_flags & MSG_TRUNC))
            return nullptr;
        int mfd = -1;
        for (struct cmsghdr *cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len == CMSG_LEN(sizeof(int)))
                memcpy(&mfd, CMSG_DATA(cm), sizeof mfd);
        if (rec[0] == HSW_DEV_REC_MARK && mfd < 0) {
            if (marks)
                (*marks)++;
            continue;
        }
        uint32_t st = 1;
        if (rec[0] == HSW_DEV_REC_REPLY && rec[1] == HSW_DEV_OP_RING && n >= (ssize_t)HSW_DEV_REC_HDR + 4)
            memcpy(&st, rec + HSW_DEV_REC_HDR, 4);
        void *m = MAP_FAILED;
        struct stat sb;
        if (st == ST_OK && mfd >= 0 && fstat(mfd, &sb) == 0 && (size_t)sb.st_size >= sizeof(hsw_dev_ring))
            m = mmap(nullptr, sizeof(hsw_dev_ring), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
        if (mfd >= 0)
            close(mfd);
        if (m == MAP_FAILED)
            return nullptr;
        madvise(m, sizeof(hsw_dev_ring), MADV_DONTFORK);  // a child has no part in it
        return static_cast<hsw_dev_ring *>(m);
    }
}

// Takes the wake-up marks the host sent since the last call, as a call on
// the connection would. Under c.mu.
void ring_take_marks(conn &c)
{
    unsigned sent = c.ring->marks.load();
    for (unsigned k = 0; k < 64; k++) {
        uint8_t rec[HSW_DEV_REC_HDR];
        ssize_t n = recv(c.fd, rec, sizeof rec, MSG_DONTWAIT | MSG_PEEK);
        if (n != (ssize_t)HSW_DEV_REC_HDR || rec[0] != HSW_DEV_REC_MARK)
            break;
        if (recv(c.fd, rec, sizeof rec, MSG_DONTWAIT) != (ssize_t)HSW_DEV_REC_HDR)
            break;
    }
    c.marks = sent;
}

// Posts the request in the ring (its bytes already in data) and waits for
// the answer; fd is the ring's connection. 0, or -1 (the host went away).
int ring_call(hsw_dev_ring *rg, uint32_t *ring_seq, int fd, uint32_t op, size_t len)
{
    __atomic_store_n(&rg->op, op, __ATOMIC_RELAXED);
    __atomic_store_n(&rg->len, (uint32_t)len, __ATOMIC_RELAXED);
    uint32_t seq = ++*ring_seq;
    rg->opener_cpu.store(hsw_dev_cpu_word(), std::memory_order_relaxed);
    rg->seq.store(seq, std::memory_order_release);
    rg->bell.fetch_add(1);
    if (rg->host_sleeping.load())
        hsw_dev_futex_wake(&rg->bell);
    auto answered = [&] { return rg->done.load() == seq || rg->gone.load(); };
    if (!hsw_dev_spin_word(answered, rg->host_cpu)) {
        for (;;) {
            uint32_t d0 = rg->done.load();
            rg->opener_sleeping.store(1);
            if (answered())
                break;
            hsw_dev_futex_wait(&rg->done, d0, 20);
            if (answered())
                break;
            // A host that went away without a word: its end of the
            // connection has closed.
            struct pollfd p = {fd, POLLRDHUP, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
                break;
        }
        rg->opener_sleeping.store(0);
    }
    return rg->done.load(std::memory_order_acquire) == seq ? 0 : -1;
}

// One write through the open's ring: the host's status and count, as a
// WRITE reply gives them. Under c.mu. 0, or -1 with errno (ENXIO: the host
// went away).
int ring_write(conn &c, const void *buf, size_t len, uint32_t *st, int32_t *count)
{
    hsw_dev_ring *rg = c.ring;
    if (len)
        memcpy(rg->data, buf, len);
    if (ring_call(rg, &c.ring_seq, c.fd, HSW_DEV_OP_WRITE, len) != 0) {
        ring_unmap(c.ring);  // the next calls find the connection gone
        return fail_errno(ENXIO);
    }
    *st = __atomic_load_n(&rg->status, __ATOMIC_RELAXED);
    *count = __atomic_load_n(&rg->count, __ATOMIC_RELAXED);
    if (rg->marks.load() != c.marks)
        ring_take_marks(c);
    return 0;
}

// One ioctl through a ring (the request payload fits): the reply payload,
// as on the connection. 0, or -1 (the host went away).
int ring_ioctl(hsw_dev_ring *rg, uint32_t *ring_seq, int fd, const std::vector<uint8_t> &req,
               std::vector<uint8_t> &reply)
{
    memcpy(rg->data, req.data(), req.size());
    if (ring_call(rg, ring_seq, fd, HSW_DEV_OP_IOCTL, req.size()) != 0)
        return -1;
    uint32_t n = __atomic_load_n(&rg->rlen, __ATOMIC_RELAXED);
    if (n > HSW_DEV_RING_DATA)
        n = 0;  // read as malformed
    reply.assign(rg->data, rg->data + n);
    return 0;
}

}  // namespace

int hsw_dev_open(const char *host_path, int flags)
{
    std::string path = hsw_host_path(host_path);
    if (path.empty())
        return fail_errno(EINVAL);
    uint32_t oflags = 0;
    switch (flags & O_ACCMODE) {
    case O_WRONLY: oflags |= OFLAG_WRONLY; break;
    case O_RDWR: oflags |= OFLAG_RDWR; break;
    default: break;
    }
    if (flags & O_EXCL)
        oflags |= OFLAG_EXCLUSIVE;
    if (flags & O_NONBLOCK)
        oflags |= OFLAG_NONBLOCK;

    int fd = connect_path(path);
    if (fd < 0)
        return fail_errno(errno);
    int e;
    hsw_dev_writer w;
    w.u32(oflags);
    std::vector<uint8_t> reply;
    if (call(fd, HSW_DEV_OP_OPEN, w, reply) != 0) {
        e = errno;
        close(fd);
        return fail_errno(e);
    }
    hsw_dev_reader r(reply);
    uint32_t st = r.u32();
    uint64_t key = r.u32();
    key |= (uint64_t)r.u32() << 32;
    if (!r.ok || st != ST_OK) {
        close(fd);
        return st != ST_OK ? fail_status(st) : fail_errno(EPROTO);
    }
    auto c = std::make_shared<conn>();
    c->fd = fd;
    c->path = path;
    c->key = key;
    conn_table &t = table();
    std::lock_guard<std::mutex> g(t.mu);
    t.conns[fd] = c;
    return fd;
}

int hsw_dev_close(int fd)
{
    std::shared_ptr<conn> c;
    {
        conn_table &t = table();
        std::lock_guard<std::mutex> g(t.mu);
        auto it = t.conns.find(fd);
        if (it == t.conns.end())
            return fail_errno(EBADF);
        c = it->second;
        t.conns.erase(it);
    }
    {
        // Channels in use are closed when their call gives them back.
        std::lock_guard<std::mutex> g(c->chan_mu);
        c->closed = true;
        for (channel &ch : c->idle)
            close_channel(ch);
        c->channels -= (unsigned)c->idle.size();
        c->idle.clear();
    }
    std::lock_guard<std::mutex> g(c->mu);
    std::vector<uint8_t> reply;
    int rc = call(fd, HSW_DEV_OP_CLOSE, hsw_dev_writer(), reply, &c->marks);
    int e = errno;
    ring_unmap(c->ring);
    close(fd);
    if (rc != 0)
        return fail_errno(e);
    hsw_dev_reader r(reply);
    uint32_t st = r.u32();
    if (!r.ok)
        return fail_errno(EPROTO);
    return st == ST_OK ? 0 : fail_status(st);
}

int hsw_dev_ioctl(int fd, uint32_t cmd, uint32_t arg, const hsw_uw_buf *bufs, unsigned nbufs)
{
    auto c = lookup(fd);
    if (!c)
        return fail_errno(EBADF);
    if (nbufs > HSW_UW_MAX_BUFS || (nbufs && !bufs))
        return fail_errno(EINVAL);
    hsw_dev_writer w;
    w.u32(cmd);
    w.u32(arg);
    w.u32(nbufs);
    size_t in_bytes = 0, all_bytes = 0;
    for (unsigned i = 0; i < nbufs; i++) {
        if (bufs[i].len > HSW_UW_MAX_BUF_LEN || (bufs[i].len && !bufs[i].ptr) || (bufs[i].dir & ~(uint32_t)HSW_UW_INOUT))
            return fail_errno(EINVAL);
        all_bytes += bufs[i].len;
        if (all_bytes > HSW_UW_MAX_CALL_LEN)
            return fail_errno(EINVAL);
        w.u32(bufs[i].len);
        w.u32(bufs[i].dir);
        if (bufs[i].dir & HSW_UW_IN)
            in_bytes += bufs[i].len;
    }
    w.b.reserve(w.b.size() + in_bytes);
    for (unsigned i = 0; i < nbufs; i++)
        if (bufs[i].dir & HSW_UW_IN)
            w.bytes(bufs[i].ptr, bufs[i].len);
    uint32_t out_lens[HSW_UW_MAX_BUFS];
    for (unsigned i = 0; i < nbufs; i++)
        out_lens[i] = (bufs[i].dir & HSW_UW_OUT) ? bufs[i].len : 0;
    bool fits = HSW_DEV_RING_USED && hsw_dev_ring_fits(w.b.size(), out_lens, nbufs);

    // The open's own connection, or a call channel when another thread is
    // using it. Once one has been, the open's ioctls take a channel first:
    // the connection is left to the open's reads, writes and polls, and a
    // thread waiting on the descriptor for a wake-up is not woken by the
    // answers of ioctls.
    // A call that fits goes through the ring of the connection it takes.
    std::vector<uint8_t> reply;
    std::unique_lock<std::mutex> g(c->mu, std::defer_lock);
    channel ch = c->prefer_channels.load(std::memory_order_relaxed) ? take_channel(*c) : channel{};
    if (ch.fd < 0 && !g.try_lock()) {
        c->prefer_channels.store(true, std::memory_order_relaxed);
        ch = take_channel(*c);
    } else if (ch.fd < 0 && c->prefer_channels.load(std::memory_order_relaxed)) {
        // A poll came between: the connection is left to its wake-up.
        g.unlock();
        ch = take_channel(*c);
    }
    if (ch.fd >= 0) {
        int rc;
        if (fits && ch.ring) {
            rc = ring_ioctl(ch.ring, &ch.ring_seq, ch.fd, w.b, reply);
            if (rc != 0)
                fail_errno(ENXIO);
        } else {
            rc = call(ch.fd, HSW_DEV_OP_IOCTL, w, reply);
        }
        int e = errno;
        give_channel(*c, ch, rc != 0);
        if (rc != 0) {
            errno = e;
            return -1;
        }
    } else {
        if (!g.owns_lock())
            g.lock();
        if (fits && !c->ring_tried) {
            c->ring_tried = true;
            c->ring = ring_setup(c->fd, &c->marks);
        }
        if (fits && c->ring) {
            if (ring_ioctl(c->ring, &c->ring_seq, c->fd, w.b, reply) != 0) {
                ring_unmap(c->ring);
                return fail_errno(ENXIO);
            }
            if (c->ring->marks.load() != c->marks)
                ring_take_marks(*c);
        } else if (call(fd, HSW_DEV_OP_IOCTL, w, reply, &c->marks) != 0) {
            return -1;
        }
        g.unlock();
    }
    hsw_dev_reader r(reply);
    uint32_t st = r.u32();
    int32_t result = (int32_t)r.u32();
    if (!r.ok || !apply_segments(r, bufs, nbufs))
        return fail_errno(EPROTO);
    if (st != ST_OK)
        return fail_status(st);
    last_status = ST_OK;
    return result;
}

ssize_t hsw_dev_read(int fd, void *buf, size_t len)
{
    auto c = lookup(fd);
    if (!c)
        return fail_errno(EBADF);
    if (len > HSW_UW_MAX_BUF_LEN)
        len = HSW_UW_MAX_BUF_LEN;
    if (len && !buf)
        return fail_errno(EFAULT);
    hsw_dev_writer w;
    w.u32((uint32_t)len);
    std::lock_guard<std::mutex> g(c->mu);
    std::vector<uint8_t> reply;
    if (call(fd, HSW_DEV_OP_READ, w, reply, &c->marks) != 0)
        return -1;
    hsw_dev_reader r(reply);
    uint32_t st = r.u32();
    int32_t count = (int32_t)r.u32();
    hsw_uw_buf b = {buf, (uint32_t)len, HSW_UW_OUT};
    if (!r.ok || !apply_segments(r, &b, 1))
        return fail_errno(EPROTO);
    if (st != ST_OK)
        return fail_status(st);
    if (count < 0 || (size_t)count > len)
        return fail_errno(EPROTO);
    last_status = ST_OK;
    return count;
}

ssize_t hsw_dev_write(int fd, const void *buf, size_t len)
{
    auto c = lookup(fd);
    if (!c)
        return fail_errno(EBADF);
    if (len > HSW_UW_MAX_BUF_LEN)
        return fail_errno(EMSGSIZE);
    if (len && !buf)
        return fail_errno(EFAULT);
    std::lock_guard<std::mutex> g(c->mu);
    if (HSW_DEV_RING_USED && !c->ring_tried && len <= HSW_DEV_RING_DATA) {
        c->ring_tried = true;
        c->ring = ring_setup(c->fd, &c->marks);
    }
    uint32_t st;
    int32_t count;
    if (c->ring && len <= HSW_DEV_RING_DATA) {
        if (ring_write(*c, buf, len, &st, &count) != 0)
            return -1;
    } else {
        hsw_dev_writer w;
        w.u32((uint32_t)len);
        w.bytes(buf, len);
        std::vector<uint8_t> reply;
        if (call(fd, HSW_DEV_OP_WRITE, w, reply, &c->marks) != 0)
            return -1;
        hsw_dev_reader r(reply);
        st = r.u32();
        count = (int32_t)r.u32();
        if (!r.ok)
            return fail_errno(EPROTO);
    }
    if (st != ST_OK)
        return fail_status(st);
    if (count < 0 || (size_t)count > len)
        return fail_errno(EPROTO);
    last_status = ST_OK;
    return count;
}

int hsw_dev_poll(int fd)
{
    auto c = lookup(fd);
    if (!c)
        return fail_errno(EBADF);
    std::lock_guard<std::mutex> g(c->mu);
    // A thread that polls waits for the wake-up mark on the connection: from
    // now on the open's ioctls go over call channels, or another thread's
    // ioctl would take the mark and the poller would never wake (as when
    // the host asks a busy daemon to close).
    c->prefer_channels.store(true, std::memory_order_relaxed);
    std::vector<uint8_t> reply;
    if (call(fd, HSW_DEV_OP_POLL, hsw_dev_writer(), reply, &c->marks) != 0)
        return -1;
    hsw_dev_reader r(reply);
    uint32_t st = r.u32();
    uint32_t mask = r.u32();
    if (!r.ok)
        return fail_errno(EPROTO);
    if (st != ST_OK)
        return fail_status(st);
    last_status = ST_OK;
    return (int)(mask & 0x7FFFFFFF);
}

uint32_t hsw_dev_last_status(void)
{
    return last_status;
}

int hsw_dev_is_device(int fd)
{
    return lookup(fd) != nullptr;
}

int hsw_dev_call_req(int fd, qk_dpa_indirect_req *req, void *buf1, uint32_t len1, void *buf2, uint32_t len2)
{
    if (!req)
        return fail_errno(EFAULT);
    uint8_t f = req->flags1;
    uint32_t dir1 = 0, dir2 = 0;
    if (f & (QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2))
        dir1 |= HSW_UW_IN;
    if ((f & QK_DPA_FLAG_OUT) && !(f & QK_DPA_FLAG_BUF2))
        dir1 |= HSW_UW_OUT;
    if ((f & QK_DPA_FLAG_OUT) && (f & QK_DPA_FLAG_BUF2))
        dir2 |= HSW_UW_OUT;
    req->ptr1 = buf1 ? HSW_UW_TOKEN(1) : 0;
    req->ptr2 = buf2 ? HSW_UW_TOKEN(2) : 0;
    hsw_uw_buf bufs[3] = {
        {req, (uint32_t)sizeof *req, HSW_UW_INOUT},
        {buf1, buf1 ? len1 : 0, buf1 ? dir1 : 0},
        {buf2, buf2 ? len2 : 0, buf2 ? dir2 : 0},
    };
    return hsw_dev_ioctl(fd, 0, HSW_UW_TOKEN(0), bufs, 3);
}
