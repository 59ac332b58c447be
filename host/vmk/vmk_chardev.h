// Character devices of the kernel API stand-in.
//
// A module registers a device with its operations (open, close, ioctl, poll,
// read, write: the host's slot order) and a private data word. The device
// appears as "/vmfs/devices/char/vmkdriver/<name>" under the host root: a
// Unix SOCK_SEQPACKET socket, mode 0600, served by the host (the user-world
// client is host/uw/hsw_dev.h). Each open is one client connection, served
// by a worker thread while a request of it runs (an idle one has none), so
// calls of different opens run concurrently;
// so do ioctls of several threads of one opener on one open (they come on
// extra call channels); the other calls of one open run one at a time, and
// close runs after the open's last call. An open's writes of up to 64 KiB
// come through a write ring shared with that opener only (a sealed memfd
// handed over its own connection, hsw_dev_proto.h), served by a thread of
// the open; they run one at a time with its other calls, and the opener
// gets the driver's status and count of each as before. Each callback runs with the
// device's module as current module and, for ioctl/read/write, with the
// caller's shipped buffers as user space (vmk_user.h). A call's buffers
// are refused (VMK_BAD_PARAM, no callback) above HSW_UW_MAX_BUF_LEN each or
// HSW_UW_MAX_CALL_LEN in all (include/hsw/uw_token.h).
//
// Exclusive opens: an open with VMK_CHARDEV_OFLAG_EXCLUSIVE is refused with
// VMK_BUSY while the device is open, and every open is refused while an
// exclusive opener holds it; the refused open reaches no callback. A
// callback's open status other than VMK_OK refuses the open.
//
// Poll: the poll callback sets the ready bits in its mask; when not ready it
// registers a wake-up token in the poll context (vmk_CharDevPollContextSet).
// vmk_CharDevWakePollers(token) wakes every opener whose last poll
// registered that token (its socket becomes readable); the wake-up is not
// sticky: a poll that registers after the wake waits for the next one.
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/uw_token.h>

#include "vmk_module.h"
#include "vmk_status.h"
#include "vmk_user.h"

inline constexpr const char *HSW_CHARDEV_DIR = "/vmfs/devices/char/vmkdriver";
inline constexpr unsigned HSW_CHARDEV_NAME_MAX = 32;  // with the terminator
// Connections of one device at once (opens and their call channels); one
// beyond it waits in the listen queue until another closes. An idle
// connection costs its descriptor only: no thread serves it.
inline constexpr unsigned HSW_CHARDEV_CLIENTS_MAX = 512;
// Requests of one device served at once; other connections' requests wait
// in their sockets.
inline constexpr unsigned HSW_CHARDEV_WORKERS_MAX = 64;
// A request is complete within this time after its first record, or its
// connection is closed (an open's close runs as when its opener goes away).
inline constexpr unsigned HSW_CHARDEV_REQUEST_MS = 5000;
// Largest request: an ioctl with its buffers at their largest.
inline constexpr uint32_t HSW_CHARDEV_REQUEST_MAX = 12 + 8 * HSW_UW_MAX_BUFS + HSW_UW_MAX_CALL_LEN;
// Bytes that the requests still arriving, of every device, hold at most; a
// request that would pass it is refused and its connection closed.
inline constexpr uint64_t HSW_CHARDEV_PARTIAL_MAX = 32ull << 20;

typedef struct hsw_CharDevInternal *vmk_CharDev;
#define VMK_INVALID_CHARDEV ((vmk_CharDev) nullptr)

// Open flags, as the opener gave them.
enum : uint32_t {
    VMK_CHARDEV_OFLAG_RDONLY = 0x0,
    VMK_CHARDEV_OFLAG_WRONLY = 0x1,
    VMK_CHARDEV_OFLAG_RDWR = 0x2,
    VMK_CHARDEV_OFLAG_ACCMODE = 0x3,
    VMK_CHARDEV_OFLAG_EXCLUSIVE = 0x80,
    VMK_CHARDEV_OFLAG_NONBLOCK = 0x800,
};

// Poll mask bits.
enum : uint32_t {
    VMK_POLL_READ = 0x01,
    VMK_POLL_WRITE = 0x04,
};
// The host's own poll bit: the host asks this opener to close its open
// (hsw_chardev_ask_close); set by the host, never by a driver.
inline constexpr uint32_t HSW_CHARDEV_POLL_HUP = 0x10;

typedef enum {
    VMK_IOCTL_CALLER_32 = 0,   // every user-world caller of this host
    VMK_IOCTL_CALLER_64 = 1,
} vmk_IoctlCallerSize;

// One open file of a device.
typedef struct vmk_CharDevFdAttr {
    void *deviceData;          // the private data given at registration
    void *clientInstanceData;  // the driver's own word for this open, 0 at open
    uint32_t openFlags;        // VMK_CHARDEV_OFLAG_*
    uint32_t reserved;
} vmk_CharDevFdAttr;

typedef struct hsw_PollContextInternal *vmk_PollContext;
typedef void *vmk_PollToken;

typedef VMK_ReturnStatus (*vmk_CharDevOpenFn)(vmk_CharDevFdAttr *attr);
typedef VMK_ReturnStatus (*vmk_CharDevCloseFn)(vmk_CharDevFdAttr *attr);
// userData: the caller's argument word (a token or a value); result: the
// value the caller's ioctl returns on success (0 unless set).
typedef VMK_ReturnStatus (*vmk_CharDevIoctlFn)(vmk_CharDevFdAttr *attr, uint32_t cmd, uint64_t userData,
                                               vmk_IoctlCallerSize callerSize, int32_t *result);
typedef VMK_ReturnStatus (*vmk_CharDevPollFn)(vmk_CharDevFdAttr *attr, vmk_PollContext pollCtx, uint32_t *pollMask);
// buffer: a user address of nbytes bytes; *count: bytes read or written.
typedef VMK_ReturnStatus (*vmk_CharDevReadFn)(vmk_CharDevFdAttr *attr, vmk_UserAddr buffer, uint32_t nbytes,
                                              int32_t *count);
typedef VMK_ReturnStatus (*vmk_CharDevWriteFn)(vmk_CharDevFdAttr *attr, vmk_UserAddr buffer, uint32_t nbytes,
                                               int32_t *count);

// The operations in the host's slot order; an empty slot answers VMK_OK
// (poll: mask 0; read and write: count 0).
typedef struct vmk_CharDevOps {
    vmk_CharDevOpenFn open;
    vmk_CharDevCloseFn close;
    vmk_CharDevIoctlFn ioctl;
    vmk_CharDevPollFn poll;
    vmk_CharDevReadFn read;
    vmk_CharDevWriteFn write;
} vmk_CharDevOps;

// Registers device name (1-31 characters, no '/', not "." or "..") for
// module. VMK_BAD_PARAM for a bad name or no ops, VMK_EXISTS when the name is
// registered, VMK_FAILURE when the socket cannot be made. ops is copied.
HSW_HOST_API VMK_ReturnStatus vmk_CharDevRegister(vmk_ModuleID module, const char *name, const vmk_CharDevOps *ops,
                                                  void *deviceData, vmk_CharDev *handle);
// Removes the device: no new opens; open clients are disconnected without a
// close callback; returns when no callback of the device runs any more (a
// callback of the device itself may unregister it). VMK_NOT_FOUND for a
// handle that is not registered.
HSW_HOST_API VMK_ReturnStatus vmk_CharDevUnregister(vmk_CharDev handle);

// Inside a poll callback: wake this opener when token is woken.
HSW_HOST_API void vmk_CharDevPollContextSet(vmk_PollContext pollCtx, vmk_PollToken token);
// Wakes every opener waiting on token; callable from any thread.
HSW_HOST_API void vmk_CharDevWakePollers(vmk_PollToken token);

// --- Host side --------------------------------------------------------------

// Devices a module has registered (the loader's leak check uses it).
HSW_HOST_API uint32_t hsw_chardev_count(vmk_ModuleID module);
// Open clients of a registered device name; -1 when not registered.
HSW_HOST_API int hsw_chardev_open_count(const char *name);

// One open of a device: the device's name and the opener's process.
typedef struct hsw_chardev_opener {
    char device[HSW_CHARDEV_NAME_MAX];
    int32_t pid;
} hsw_chardev_opener;
// The opens of module's devices: up to max of them into out; returns how
// many there are.
HSW_HOST_API unsigned hsw_chardev_openers(vmk_ModuleID module, hsw_chardev_opener *out, unsigned max);
// Asks every opener of module's devices to close: its descriptor becomes
// readable, and from then on the open's poll answers VMK_POLL_READ |
// HSW_CHARDEV_POLL_HUP and its read end of file (count 0), both without the
// driver; its other calls are served as before. Returns the opens asked.
HSW_HOST_API unsigned hsw_chardev_ask_close(vmk_ModuleID module);
// Ends every open of module's devices as if its opener had gone away: the
// opener's connection is shut down, and the host runs the driver's close as
// it notices (hsw_chardev_settle waits for it). Returns the opens ended.
HSW_HOST_API unsigned hsw_chardev_end_opens(vmk_ModuleID module);
// Waits up to ms milliseconds until no connection of any device has an
// opener that went away without its close having run (the host serves such
// closes as it notices them).
HSW_HOST_API void hsw_chardev_settle(unsigned ms);
