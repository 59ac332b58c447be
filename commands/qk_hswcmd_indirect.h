// The client of the daemon's command-API socket: the data-path call shape
// (the 48-byte request, version word 3) over a Unix stream socket, the
// request's buffers behind the header and an answer of the same length.
#pragma once
#include <cstdint>

#include <hsw/qk_dpa_indirect.h>

inline constexpr const char *QK_HSWCMD_SOCKET_PATH = "/var/tmp/qkhswcmd_api_socket";
// Answers up to this size need no heap block.
inline constexpr uint32_t QK_HSWCMD_STACK_ANSWER = 4096;
// How long one write or read of an exchange may wait: longer than the
// server's own 2 s, so that the server gives up first.
inline constexpr int QK_HSWCMD_TIMEOUT_MS = 5000;

// The connection, -1 while not connected. Opened by the first call, kept
// while exchanges succeed, dropped after a failed one.
extern int qk_hswcmd_call_fd;

// Like qk_dpa_call_indirect1: the server's status (0 done, 2 refused), 1
// when the transfer failed, 2 without a send when flags carry
// QK_DPA_FLAG_COUNT and count is null. The count is never written back.
uint32_t qk_hswcmd_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                                  uint32_t *count);
// One exchange of req (len 48) and its buffers on fd (or a new connection
// when fd < 0): 0, or -1 with req->status 1. The buffers go by pointer, as
// the request's 32-bit address words cannot carry them; buf2 only with
// QK_DPA_FLAG_BUF2.
int qk_hswcmd_socket_api(int fd, qk_dpa_indirect_req *req, int len, void *buf1, void *buf2);
// Connects the socket into qk_hswcmd_call_fd: the descriptor or -1.
int dpa_platform_open(void);
