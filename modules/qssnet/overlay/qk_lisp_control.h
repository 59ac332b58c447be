// LISP between the data path and the agent (operation 439, the ports' IPv4
// LISP settings, is in overlay/qk_overlay.h): the LISP notification (type 15: EID registrations,
// map-cache subscriptions, solicit-map-requests) and the agent's map-cache
// operation (operation 441).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_NOTIFY_LISP = 15;
inline constexpr uint32_t QK_LISP_MAX_PORTS = 1048;

enum : uint32_t {
    QK_LISP_MSG_REGISTER = 1,
    QK_LISP_MSG_DEREGISTER = 2,
    QK_LISP_MSG_SUBSCRIBE = 3,
    QK_LISP_MSG_UNSUBSCRIBE = 4,
    QK_LISP_MSG_SMR_REMOTE = 7,
    QK_LISP_MSG_SMR_LOCAL = 8,
};

struct qk_lisp_msg_record_t {
    uint32_t eid;
    uint32_t mask_len;
    uint32_t locator;
    uint32_t reserved[2];
};
static_assert(sizeof(qk_lisp_msg_record_t) == 20);

// The notification's record, host byte order; registrations and
// subscriptions are sent 60 bytes long, solicit-map-requests 80.
struct qk_lisp_notify_msg_t {
    uint32_t msg_type;
    uint32_t module_id;
    uint32_t local_eid;
    uint32_t local_mask_len;
    uint32_t num_records;
    qk_lisp_msg_record_t records[2];
};
static_assert(sizeof(qk_lisp_notify_msg_t) == 60);
static_assert(offsetof(qk_lisp_notify_msg_t, records) == 20);
inline constexpr uint32_t QK_LISP_NOTIFY_ONE = 60;
inline constexpr uint32_t QK_LISP_NOTIFY_SMR = 80;

// operation 1 deregisters, 0 registers.
void qk_lisp_register_ipv4_eid(uint32_t operation, uint32_t eid, uint32_t locator);
// operation 0 subscribes, 1 unsubscribes.
void qk_lisp_ipv4_cache_subscribe(uint32_t operation, uint32_t remote_eid, uint32_t local_eid);
void qk_lisp_send_ipv4_smr(uint32_t local_rloc, uint32_t remote_rloc, uint32_t local_eid, uint32_t remote_eid,
                           uint32_t remote_pkt);
// Operation 441: the agent's 20-byte map-cache operation.
uint32_t qk_lisp_process_cache_op(uint32_t key, void *buf);
