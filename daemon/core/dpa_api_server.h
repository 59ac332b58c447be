// The command-API server thread "hswcmd-API" on the listening socket
// "/var/tmp/qkhswcmd_api_socket": the tools' 48-byte call requests (version
// word 3), answered from the daemon's own tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_dpa_indirect.h>

inline constexpr int32_t QK_HSWCMD_BAD_REQUEST = 2;
inline constexpr uint32_t QK_HSWCMD_BUF1_MAX = 0x40000;
inline constexpr uint32_t QK_HSWCMD_REQ_BUF = 0x400000;
inline constexpr int QK_HSWCMD_OPS = 15;
inline constexpr uint16_t QK_HSWCMD_LOOKUP_LIMIT = 14;

// Every handler in one form: the count and buffer 2 are given whatever the
// request's form, so a handler never reads past what it was handed.
typedef int32_t (*qk_hswcmd_fn)(uint32_t key, void *buf1, uint32_t *count, void *buf2);

struct qk_hswcmd_op {
    qk_hswcmd_fn handler;
    const char *name;
    uint64_t reserved;
    uint32_t flags;
};

extern const qk_hswcmd_op qk_hswcmd_op_table[QK_HSWCMD_OPS];

// The row of an opcode, null for none or an empty one.
const qk_hswcmd_op *qk_hswcmd_op_table_lookup(uint16_t opcode);
// Checks and runs one request in place; the status it also wrote.
int32_t qk_handle_hswcmd_call_contiguous(uint8_t *buf, uint64_t held);
// Serves one request on a ready connection: negative to close it.
int qk_dpa_hswcmd_api_handle(int fd);

// 0, or non-zero when the thread could not be started.
int dpa_api_create_thread(int listen_fd);
// Asks the server thread to stop and waits for it to end (nothing when it
// does not run); the listening socket stays open. Runs before anything the
// thread uses is torn down.
void dpa_api_exit_thread(void);
