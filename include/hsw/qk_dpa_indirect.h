// The 48-byte call request that carries every agent call into the data path
// (ioctl command 0 on the data path's character device) and every request on
// the daemon's command-API socket. Host byte order. The two buffer addresses
// are 32-bit user-world addresses; on the stand-in host they carry the device
// client's buffer tokens (see host/uw/hsw_dev.h).
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_dpa_indirect_req {
    uint16_t opcode;     // row of the operation table
    uint16_t version;    // QK_DPA_VERSION on the device, QK_DPA_API_VERSION on the socket
    uint8_t flags1;      // qk_dpa_indirect_flags
    uint8_t flags2;      // not read by the data path
    uint8_t reserved[2];
    uint32_t ident;      // the operation's key
    uint32_t status;     // written by the dispatcher
    uint32_t bsize1;
    uint32_t bsize2;
    uint32_t elements1;
    uint32_t elements2;
    uint32_t esize1;
    uint32_t esize2;
    uint32_t ptr1;       // caller's address of buffer 1
    uint32_t ptr2;       // caller's address of buffer 2
};
static_assert(sizeof(qk_dpa_indirect_req) == 48);
static_assert(offsetof(qk_dpa_indirect_req, ident) == 8);
static_assert(offsetof(qk_dpa_indirect_req, status) == 12);
static_assert(offsetof(qk_dpa_indirect_req, ptr1) == 40);
static_assert(offsetof(qk_dpa_indirect_req, ptr2) == 44);

enum qk_dpa_indirect_flags : uint8_t {
    QK_DPA_FLAG_OUT = 0x01,       // copy a buffer back (buffer 2 with BUF2, else buffer 1)
    QK_DPA_FLAG_IN = 0x02,        // fill buffer 1 from the caller
    QK_DPA_FLAG_COUNT = 0x04,     // buffer 1 is an array; the handler gets a count
    QK_DPA_FLAG_BUF2 = 0x08,      // a second (output) buffer
    QK_DPA_FLAG_KEY_ONLY = 0x10,  // the handler takes the key alone
};

inline constexpr uint16_t QK_DPA_VERSION = 380;     // data-path device
inline constexpr uint16_t QK_DPA_API_VERSION = 3;   // daemon command-API socket
inline constexpr uint32_t QK_DPA_MAX_DATA_SIZE = 0x40000;
inline constexpr uint32_t QK_DPA_NUM_OPCODES = 1133;  // opcodes 0-1132

enum qk_dpa_status : uint32_t {
    QK_DPA_STATUS_OK = 0,
    QK_DPA_STATUS_FAIL = 1,
    QK_DPA_STATUS_INVALID = 2,
    QK_DPA_STATUS_NOENT = 3,
    QK_DPA_STATUS_NOPORT = 4,
    QK_DPA_STATUS_OTHER_COPY = 5,
    QK_DPA_STATUS_BAD_VERSION = 6,
};
