// The data-path call channel: the daemon's one door into the data path, an
// ioctl (command 0) on the data-path device carrying the 48-byte call
// request. Every agent, the platform layer and the diagnostics call through
// the three wrappers below, from any thread.
#pragma once
#include <cstdint>

#include <hsw/qk_dpa_indirect.h>

inline constexpr const char *QK_DPA_DEVICE_PATH = "/vmfs/devices/char/vmkdriver/qssnet";

// The descriptor of the data-path device, -1 until opened.
extern int qk_dpa_call_fd;

// Opens the device read-only into qk_dpa_call_fd: the descriptor or -1.
int qk_platform_open(void);
// Closes qk_dpa_call_fd when open (the variable keeps its value); 0.
int qk_platform_close(void);
// 0, or -1 when the device could not be opened. Also hands the log front end
// its forwarding into the data path (operation 502).
int qk_dpa_api_init(void);
// qk_platform_close; 0.
int qk_dpa_api_exit(void);
// Watches the open device, on a thread of its own, for the host's request
// to close it (the host is stopping and the daemon's open holds the data
// path) and for the host's end (the device's connection hangs up without
// that request: the host was killed): either is logged, and the thread that
// started the watch gets SIGTERM, so the daemon ends as on a stop signal.
// Start it from the main thread once the device is open; stop it (which
// joins the thread) before a fork (and start it again in the child) and
// when the daemon stops. qk_platform_close stops it too.
void qk_dpa_call_watch_start(void);
void qk_dpa_call_watch_stop(void);
// 1 once the watch saw the host end without a close request.
int qk_dpa_call_host_ended(void);

// One buffer: ptr1/bsize1 = buf/len; with QK_DPA_FLAG_COUNT, elements1 =
// *count and esize1 = 1 (status 2 without a call when count is null).
uint32_t qk_dpa_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                               uint32_t *count);
// Two buffers; buffer 2 always goes as ptr2/bsize2, its count and element
// size only with QK_DPA_FLAG_COUNT (both counts needed then).
uint32_t qk_dpa_call_indirect2(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf1, uint32_t len1,
                               uint32_t *count1, void *buf2, uint32_t len2, uint32_t *count2);
// No counts and no second buffer.
uint32_t qk_dpa_call_indirect_simple(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf,
                                     uint32_t len);

// The status a wrapper returns when the ioctl itself failed (device not
// open, host gone): the data path wrote no status then.
inline constexpr uint32_t QK_DPA_STATUS_NO_CALL = QK_DPA_STATUS_FAIL;
