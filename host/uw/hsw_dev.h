// User-world device client: open/close/ioctl/read/write/poll on the host's
// character devices ("/vmfs/devices/char/vmkdriver/<name>", mapped under the
// host root). Used by the daemon and the tools in place of the system calls.
//
// Descriptors: hsw_dev_open returns a real descriptor (the connection's
// socket), so it can join a select() set; close it with hsw_dev_close only.
// A forked child inherits no ring: when it goes on with an open the parent
// leaves (a daemon that detaches), its calls take the connection; parent
// and child must not both use it. Several threads may call on one
// descriptor: an ioctl that finds the descriptor busy runs on an extra call
// channel of the same open (up to 8), so the driver sees the calls at once,
// as on the real host; read, write and poll take turns. From then on the
// open's ioctls run on a call channel while one is free: their answers no
// longer make the descriptor readable. Every call returns
// -1 with errno on failure; hsw_dev_last_status() then gives the host status
// of the failed call on this thread (VMK_OK when the failure is the
// transport's).
//
// ioctl: the caller passes the command, the argument word and its user
// buffers {pointer, length, direction}. Buffer i has the token base
// HSW_UW_TOKEN(i) (include/hsw/uw_token.h): put tokens into the argument
// and into records (ptr1/ptr2 of the call request) before the call; an
// address inside buffer i is its token plus the offset. The client ships the
// argument and every in-buffer inline; the reply carries the driver's status
// and result and the bytes the driver wrote into out-buffers, which the
// client copies into the caller's memory (also when the status is a
// failure). A buffer declared in-only cannot be written, an out-only one
// cannot be read; nothing keeps a token after the call. An ioctl whose
// request and largest answer fit a ring (hsw_dev_ring_fits) goes through
// the memory ring of the connection it takes, the open's own or a call
// channel's (each set up at its first such call): the same request and
// answer, no socket call; the others go over the connection.
//
// read/write: one whole frame per call (at most HSW_UW_MAX_BUF_LEN bytes).
// A write waits for the driver's result. Writes of up to HSW_DEV_RING_DATA
// bytes go through the open's memory ring (set up at the first write or
// ioctl; the connection when the host has none): no socket call, the wait
// polls the ring a moment, then yields the CPU, then sleeps on a futex.
//
// poll: hsw_dev_poll asks the driver for its ready mask. When nothing is
// ready the driver has registered for a wake-up, and the descriptor becomes
// readable (select/poll on it) once the driver wakes its pollers. Call
// hsw_dev_poll again before every wait: a wake-up mark is consumed by the
// next call on the descriptor's own connection (a read, write or poll, an
// ioctl that does not run on a call channel), and wake-ups are not sticky.
// Once an open has been polled its ioctls run on call channels, so that
// only the open's reads, writes and polls take its marks.
//
// Wire: a message is one or more SOCK_SEQPACKET records, and the write ring
// (host/uw/hsw_dev_proto.h).
#pragma once
#include <cstdint>
#include <sys/types.h>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/uw_token.h>

struct hsw_uw_buf {
    void *ptr;
    uint32_t len;
    uint32_t dir;   // HSW_UW_IN, HSW_UW_OUT or HSW_UW_INOUT
};

// Poll mask bits (as the driver reports them). HUP: the host asks this
// open to close (its module is to be unloaded); a read then answers end of
// file (0) and the descriptor stays readable until it is closed.
enum : uint32_t {
    HSW_DEV_POLL_READ = 0x01,
    HSW_DEV_POLL_WRITE = 0x04,
    HSW_DEV_POLL_HUP = 0x10,
};

// Opens a device by its host path. flags: O_RDONLY, O_WRONLY or O_RDWR, with
// O_EXCL (exclusive open) and O_NONBLOCK (passed to the driver). errno:
// ENOENT no such device; a refusal's host status mapped (EBUSY for
// VMK_BUSY: held exclusively or busy, EINVAL, ENOMEM, ...; EIO for a status
// without a better match).
int hsw_dev_open(const char *host_path, int flags);
// Closes the open (the driver's close runs before it returns). 0, or -1
// when the driver's close failed (the descriptor is released anyway).
int hsw_dev_close(int fd);

// The driver's result word when its status is VMK_OK, else -1.
int hsw_dev_ioctl(int fd, uint32_t cmd, uint32_t arg, const hsw_uw_buf *bufs, unsigned nbufs);
// Bytes read or written, or -1.
ssize_t hsw_dev_read(int fd, void *buf, size_t len);
ssize_t hsw_dev_write(int fd, const void *buf, size_t len);
// The ready mask (HSW_DEV_POLL_*), or -1.
int hsw_dev_poll(int fd);

// Host status of this thread's last failed call.
uint32_t hsw_dev_last_status(void);
// 1 when fd was opened by hsw_dev_open and is not closed.
int hsw_dev_is_device(int fd);

// The data path's call: ioctl command 0 with the 48-byte call request.
// Sets req->ptr1/ptr2 to the tokens of buf1/buf2 (0 for a null buffer),
// ships req as buffer 0 (in and out), buf1 as buffer 1 and buf2 as buffer 2
// with the directions req->flags1 gives (buffer 1 in with QK_DPA_FLAG_IN or
// QK_DPA_FLAG_BUF2, out with QK_DPA_FLAG_OUT without QK_DPA_FLAG_BUF2;
// buffer 2 out with QK_DPA_FLAG_OUT), and issues the ioctl. The result is
// hsw_dev_ioctl's; the call's status is in req->status.
int hsw_dev_call_req(int fd, qk_dpa_indirect_req *req, void *buf1, uint32_t len1, void *buf2, uint32_t len2);
