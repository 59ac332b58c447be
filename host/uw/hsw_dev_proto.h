// The messages between the device client (hsw_dev.cpp) and the host's device
// server (host/vmk/vmk_chardev.cpp), over one SOCK_SEQPACKET connection per
// open. Both ends run on one machine; fields are host byte order, written
// and read field by field.
//
// A message is one or more records. Every record starts with an 8-byte
// header {u8 type, u8 op, u16 0, u32 n}: the first record of a message has
// type REQ or REPLY and n = the message's payload length; the payload
// follows, HSW_DEV_REC_MAX bytes per record at most, the rest in CONT
// records (n = offset of the chunk). A MARK record (n = 0) stands alone: the
// server sends it when the driver wakes this opener's poll; it may come
// between any two records and the receiver skips it.
//
// Requests and replies (after the header):
//   OPEN   u32 flags                       -> u32 status, u32 key lo, u32 key hi
//   ATTACH u32 key lo, u32 key hi          -> u32 status
//   CLOSE  -                               -> u32 status
//   IOCTL  u32 cmd, u32 arg, u32 nbufs, nbufs x {u32 len, u32 dir},
//          then the bytes of every in-buffer in order
//                                          -> u32 status, i32 result, segs
//   READ   u32 len                         -> u32 status, i32 count, segs
//   WRITE  u32 len, bytes                  -> u32 status, i32 count
//   POLL   -                               -> u32 status, u32 mask
// segs: u32 n, n x {u32 buf, u32 off, u32 len, bytes}: what the driver wrote
// into the out-buffers.
//
// The first message of a connection is OPEN (a new open of the device) or
// ATTACH: a call channel of an existing open, named by the key its OPEN
// answered, from the same process. A call channel carries IOCTL requests
// only, so several threads of the opener run ioctls of one open at once; it
// ends with its connection, and the open's close waits for its running calls.
//
//   RING   -                               -> u32 status, with a memfd
// RING (once a connection): the host answers with a sealed memfd holding
// one hsw_dev_ring (SCM_RIGHTS on the reply record), served by a host
// thread of that connection. On an open's own connection, writes of up to
// HSW_DEV_RING_DATA bytes and the ioctls that fit (hsw_dev_ring_fits) then
// go through it: the opener fills the slot and rings the bell, the thread
// runs the driver's call and posts its answer, and the opener waits for it,
// as for the reply. The host runs them one at a time with the open's calls
// on the connection. On a call channel the ring carries the channel's
// ioctls that fit; they run as the channel's would, beside the open's other
// calls, and the open's close waits for them. Only the opener, who got the
// memfd over its own connection, and the host hold it. Larger calls, and
// the open's reads and polls, stay on the connection. The ring ends with
// its connection, or with the open.
#pragma once
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <hsw/uw_token.h>

enum hsw_dev_rec_type : uint8_t {
    HSW_DEV_REC_REQ = 1,
    HSW_DEV_REC_REPLY = 2,
    HSW_DEV_REC_CONT = 3,
    HSW_DEV_REC_MARK = 4,
};

enum hsw_dev_op : uint8_t {
    HSW_DEV_OP_OPEN = 1,
    HSW_DEV_OP_CLOSE = 2,
    HSW_DEV_OP_IOCTL = 3,
    HSW_DEV_OP_READ = 4,
    HSW_DEV_OP_WRITE = 5,
    HSW_DEV_OP_POLL = 6,
    HSW_DEV_OP_ATTACH = 7,
    HSW_DEV_OP_RING = 8,
};

inline constexpr size_t HSW_DEV_REC_HDR = 8;
inline constexpr size_t HSW_DEV_REC_MAX = 65536;
// Largest message: the buffers of a call at their largest, the headers of
// the written-back segments, and the rest.
inline constexpr size_t HSW_DEV_MSG_MAX = (size_t)4 * HSW_UW_MAX_CALL_LEN + 4096;

// --- the write ring -----------------------------------------------------------

inline constexpr uint32_t HSW_DEV_RING_DATA = 65536;

// One call slot, shared by the opener and the host. Either side may see
// the other's words change at any time: the host copies op, len and the
// bytes before it checks them. The futex words: bell (the opener rang; the
// host's thread waits on it), done (the host answered request seq; the
// opener waits on it). A *_sleeping word tells the other side to wake it.
// A write: data holds its bytes; the answer is status and count. An ioctl:
// data holds an IOCTL request's payload, and the answer, rlen bytes of
// data, an IOCTL reply's payload.
struct hsw_dev_ring {
    std::atomic<uint32_t> seq;           // opener: requests posted
    std::atomic<uint32_t> bell;          // opener, and the host when it stops the ring
    std::atomic<uint32_t> host_sleeping;
    std::atomic<uint32_t> done;          // host: the request answered
    std::atomic<uint32_t> opener_sleeping;
    std::atomic<uint32_t> gone;          // host: the ring serves no more calls
    std::atomic<uint32_t> marks;         // host: wake-up marks sent on the connection
    uint32_t len;                        // opener: the request's bytes
    uint32_t status;                     // host: the answer
    int32_t count;
    uint32_t op;                         // opener: HSW_DEV_OP_WRITE or HSW_DEV_OP_IOCTL
    uint32_t rlen;                       // host: an ioctl answer's bytes
    // The CPU each side last ran on before it waited, plus one (0: not
    // known): a waiter whose answer needs its own CPU gives it up at once.
    std::atomic<uint32_t> opener_cpu;
    std::atomic<uint32_t> host_cpu;
    uint8_t pad[8];
    uint8_t data[HSW_DEV_RING_DATA];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(offsetof(hsw_dev_ring, data) == 64);

// Whether an ioctl goes through a ring: its request payload (req bytes)
// fits, and so does the largest answer its buffers allow (out: the lengths
// of its out-buffers): every written range of a buffer is a segment with a
// 12-byte header, and two ranges are at least a byte apart. Both ends
// check it.
inline bool hsw_dev_ring_fits(size_t req, const uint32_t *out, unsigned n)
{
    if (req > HSW_DEV_RING_DATA)
        return false;
    uint64_t reply = 12;
    for (unsigned i = 0; i < n; i++)
        reply += out[i] + 12 * (((uint64_t)out[i] + 1) / 2);
    return reply <= HSW_DEV_RING_DATA;
}

// ThreadSanitizer cannot follow the ring (its futex words, and the one
// slot at two addresses when both ends share a process): under it the
// opener does not ask for one and its calls stay on the connection.
#if defined(__SANITIZE_THREAD__)
#define HSW_DEV_RING_USED 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HSW_DEV_RING_USED 0
#endif
#endif
#ifndef HSW_DEV_RING_USED
#define HSW_DEV_RING_USED 1
#endif

// A side waiting for the other (a ring's answer or bell, a call's answer, a
// worker's next request): it yields the CPU for up to this long (the answer
// usually comes within a switch or two when both share a core), then sleeps
// on the futex or the socket.
inline constexpr unsigned HSW_DEV_SPIN_US = 50;

inline void hsw_dev_futex_wake(std::atomic<uint32_t> *w)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Sleeps while *w holds old, at most ms milliseconds.
inline void hsw_dev_futex_wait(std::atomic<uint32_t> *w, uint32_t old, unsigned ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAIT, old, &ts, nullptr, 0);
}

// Yields for up to HSW_DEV_SPIN_US while ready() is false; then the
// caller sleeps. true once ready. The clock is first read after a yield that
// did not bring the answer (on one core the first one usually does).
template <class F>
inline bool hsw_dev_spin(F ready)
{
    if (ready())
        return true;
    sched_yield();
    if (ready())
        return true;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        sched_yield();
        if (ready())
            return true;
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if ((t.tv_sec - t0.tv_sec) * 1000000L + (t.tv_nsec - t0.tv_nsec) / 1000 >= (long)HSW_DEV_SPIN_US)
            return false;
    }
}

// The CPU the calling thread runs on, plus one (0 when not known): what a
// side of a ring publishes before it waits.
inline uint32_t hsw_dev_cpu_word()
{
    int c = sched_getcpu();
    return c < 0 ? 0 : (uint32_t)c + 1;
}

// Whether the calling thread may run on one CPU only (taskset, a cpuset):
// then the other side of any wait runs on the same CPU. Read again every
// 1024 calls of a thread, as an affinity may change while it runs.
inline bool hsw_dev_one_cpu()
{
    thread_local unsigned calls = 0;
    thread_local bool one = false;
    if (calls++ % 1024 == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        one = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
    }
    return one;
}

// A wait on a word of a ring: the answer of a call in progress often comes
// within a microsecond or two, sooner than a yield returns, so the waiter
// first polls the word for up to HSW_DEV_PAUSE_NS (with the CPU's pause
// between reads), then spins as hsw_dev_spin does. It polls only while the
// other side can answer beside it: not when the thread may use one CPU
// only, nor while the other side last ran on the waiter's CPU (peer_cpu,
// the other side's word of the ring), where the answer needs the CPU the
// poll holds; then it yields at once. true once ready.
inline constexpr long HSW_DEV_PAUSE_NS = 5000;

template <class F>
inline bool hsw_dev_spin_word(F ready, const std::atomic<uint32_t> &peer_cpu)
{
    if (hsw_dev_one_cpu())
        return hsw_dev_spin(ready);
    const uint32_t here = hsw_dev_cpu_word();
    auto beside = [&] {
        uint32_t p = peer_cpu.load(std::memory_order_relaxed);
        return here == 0 || p != here;
    };
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (beside()) {
        for (int k = 0; k < 64; k++) {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if ((t.tv_sec - t0.tv_sec) * 1000000000L + (t.tv_nsec - t0.tv_nsec) >= HSW_DEV_PAUSE_NS)
            break;
    }
    return hsw_dev_spin(ready);
}

// Whether a record waits on fd (spun on before a blocking receive).
inline bool hsw_dev_readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// --- payload building and parsing -------------------------------------------

struct hsw_dev_writer {
    std::vector<uint8_t> b;
    void u32(uint32_t v)
    {
        bytes(&v, 4);
    }
    // Grows the payload, then copies into the new tail (a range insert into
    // a vector just cleared trips GCC 12's -Wstringop-overflow at -O3).
    void bytes(const void *p, size_t n)
    {
        if (!n)
            return;
        size_t at = b.size();
        b.resize(at + n);
        memcpy(b.data() + at, p, n);
    }
};

struct hsw_dev_reader {
    const uint8_t *p;
    size_t n;
    bool ok = true;
    hsw_dev_reader(const std::vector<uint8_t> &v) : p(v.data()), n(v.size()) {}
    uint32_t u32()
    {
        uint32_t v = 0;
        if (n < 4) {
            ok = false;
            return 0;
        }
        memcpy(&v, p, 4);
        p += 4;
        n -= 4;
        return v;
    }
    const uint8_t *bytes(size_t len)
    {
        if (n < len) {
            ok = false;
            return nullptr;
        }
        const uint8_t *r = p;
        p += len;
        n -= len;
        return r;
    }
};

// --- records ----------------------------------------------------------------

inline void hsw_dev_rec_hdr(uint8_t *h, uint8_t type, uint8_t op, uint32_t n)
{
    h[0] = type;
    h[1] = op;
    h[2] = 0;
    h[3] = 0;
    memcpy(h + 4, &n, 4);
}

inline int hsw_dev_send_rec(int fd, const uint8_t *hdr, const uint8_t *data, size_t len, int flags)
{
    struct iovec iov[2] = {{(void *)hdr, HSW_DEV_REC_HDR}, {(void *)data, len}};
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = len ? 2 : 1;
    for (;;) {
        ssize_t r = sendmsg(fd, &mh, MSG_NOSIGNAL | flags);
        if (r >= 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Sends one message. 0, or -1 with errno.
inline int hsw_dev_send_msg(int fd, uint8_t type, uint8_t op, const std::vector<uint8_t> &payload)
{
    uint8_t h[HSW_DEV_REC_HDR];
    size_t total = payload.size();
    size_t first = total < HSW_DEV_REC_MAX ? total : HSW_DEV_REC_MAX;
    hsw_dev_rec_hdr(h, type, op, (uint32_t)total);
    if (hsw_dev_send_rec(fd, h, payload.data(), first, 0) != 0)
        return -1;
    for (size_t off = first; off < total; off += HSW_DEV_REC_MAX) {
        size_t n = total - off < HSW_DEV_REC_MAX ? total - off : HSW_DEV_REC_MAX;
        hsw_dev_rec_hdr(h, HSW_DEV_REC_CONT, op, (uint32_t)off);
        if (hsw_dev_send_rec(fd, h, payload.data() + off, n, 0) != 0)
            return -1;
    }
    return 0;
}

// Sends a wake-up mark without blocking. 0, or -1 with errno (EAGAIN: the
// socket is full).
inline int hsw_dev_send_mark(int fd)
{
    uint8_t h[HSW_DEV_REC_HDR];
    hsw_dev_rec_hdr(h, HSW_DEV_REC_MARK, 0, 0);
    return hsw_dev_send_rec(fd, h, nullptr, 0, MSG_DONTWAIT);
}

// Receives one record into buf (cap bytes; *len gets its length). With
// stop_fd >= 0 the wait ends when stop_fd becomes readable. 1 a record, 0 end
// of stream or stop, -1 error.
inline int hsw_dev_recv_rec(int fd, uint8_t *buf, size_t cap, size_t *len, int stop_fd)
{
    for (;;) {
        if (stop_fd >= 0) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            int r = poll(p, 2, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (p[1].revents)
                return 0;
        }
        ssize_t r = recv(fd, buf, cap, MSG_TRUNC);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return 0;
        if ((size_t)r > cap || (size_t)r < HSW_DEV_REC_HDR) {
            errno = EPROTO;
            return -1;
        }
        *len = (size_t)r;
        return 1;
    }
}

// Receives one message (REQ or REPLY with its CONT records), skipping marks.
// *marks counts the marks skipped. 1 a message, 0 end of stream or stop, -1
// error (EPROTO for a malformed stream).
inline int hsw_dev_recv_msg(int fd, uint8_t *type, uint8_t *op, std::vector<uint8_t> &payload, int stop_fd,
                            unsigned *marks)
{
    constexpr size_t cap = HSW_DEV_REC_HDR + HSW_DEV_REC_MAX;
    std::unique_ptr<uint8_t[]> rec(new uint8_t[cap]);
    uint32_t total = 0;
    bool have_first = false;
    payload.clear();
    for (;;) {
        size_t got = 0;
        int r = hsw_dev_recv_rec(fd, rec.get(), cap, &got, stop_fd);
        if (r <= 0)
            return r;
        uint8_t t = rec[0];
        uint32_t n;
        memcpy(&n, rec.get() + 4, 4);
        if (t == HSW_DEV_REC_MARK) {
            if (marks)
                (*marks)++;
            continue;
        }
        size_t len = got - HSW_DEV_REC_HDR;
        if (!have_first) {
            if ((t != HSW_DEV_REC_REQ && t != HSW_DEV_REC_REPLY) || n > HSW_DEV_MSG_MAX || len > n) {
                errno = EPROTO;
                return -1;
            }
            *type = t;
            *op = rec[1];
            total = n;
            payload.reserve(total);
            have_first = true;
        } else if (t != HSW_DEV_REC_CONT || n != payload.size() || payload.size() + len > total) {
            errno = EPROTO;
            return -1;
        }
        payload.insert(payload.end(), rec.get() + HSW_DEV_REC_HDR, rec.get() + got);
        if (payload.size() == total)
            return 1;
        if (len == 0) {
            errno = EPROTO;
            return -1;
        }
    }
}

// --- socket address -----------------------------------------------------------

// A Unix socket address for a real path. A path too long for sun_path is
// reached through its directory's descriptor (*dirfd, to close after
// bind/connect; -1 when not needed). 0, or -1 with errno.
inline int hsw_dev_sockaddr(const std::string &path, struct sockaddr_un *sa, socklen_t *len, int *dirfd)
{
    *dirfd = -1;
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    std::string p = path;
    if (p.size() >= sizeof sa->sun_path) {
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::string dir = slash == 0 ? "/" : p.substr(0, slash);
        int d = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (d < 0)
            return -1;
        char buf[64];
        snprintf(buf, sizeof buf, "/proc/self/fd/%d/", d);
        p = std::string(buf) + path.substr(slash + 1);
        if (p.size() >= sizeof sa->sun_path) {
            close(d);
            errno = ENAMETOOLONG;
            return -1;
        }
        *dirfd = d;
    }
    memcpy(sa->sun_path, p.c_str(), p.size() + 1);
    *len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + p.size() + 1);
    return 0;
}
