// The serialised form of a NetFlow flow definition and build that the daemon
// writes and the data path reads (operation 814): little-endian words,
// packed records, each led by its type code.
#pragma once
#include <cstdint>

enum : uint32_t {
    QK_NF_SER_FIELD = 1,
    QK_NF_SER_FIELD_LIST = 2,
    QK_NF_SER_FLOW_DEF = 7,
    QK_NF_SER_PROGRAM = 9,
    QK_NF_SER_BUILD = 10,
};

// Record sizes: a field; a field list's and a flow definition's head (the
// fields and the list follow); a build program's and a build's head; a
// build command.
enum : uint32_t {
    QK_NF_SER_FIELD_LEN = 24,
    QK_NF_SER_LIST_HDR = 22,
    QK_NF_SER_DEF_HDR = 40,
    QK_NF_SER_PROGRAM_HDR = 8,
    QK_NF_SER_BUILD_HDR = 8,
    QK_NF_SER_CMD_LEN = 16,
    QK_NF_SER_PROGRAMS = 12,
};

// The head of an operation-814 record, before the 475-byte monitor record.
struct qk_nf_mon_to_dp_hdr_t {
    uint32_t cpm_id;
    uint32_t flow_mon_size;
    uint32_t flow_def_size;
    uint32_t build_size;
    uint8_t mon_del;
    uint8_t user_delete;
} __attribute__((packed));
static_assert(sizeof(qk_nf_mon_to_dp_hdr_t) == 18);
