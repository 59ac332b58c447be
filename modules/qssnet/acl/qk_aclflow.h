// ACL flow logging: the flow table the list stages count logged hits into
// (keys, hash, entries under per-action limits, the new-flow list), the
// helper notifications to the daemon's helper threads, and the records of
// the agent's flow operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_aclflow_stats.h>

#include "platform/qk_rwlock.h"
#include "qk_lock.h"

#define ACLFLOW_LOG(level, ...) QK_LOG(qk_debug_print_qkaclflow, (level), __VA_ARGS__)

enum : uint8_t { QK_ACLFLOW_MAC = 0, QK_ACLFLOW_IPV4 = 1, QK_ACLFLOW_IPV6 = 2, QK_ACLFLOW_ZTG = 3 };
enum : uint8_t { QK_ACLFLOW_PERMIT = 0, QK_ACLFLOW_DENY = 1 };
inline constexpr uint32_t QK_ACLFLOW_BUCKETS = 8192;
inline constexpr uint32_t QK_ACLFLOW_BUCKET_MASK = 0x1fff;
inline constexpr uint32_t QK_ACLFLOW_POOL_MAX = 10000;
inline constexpr uint32_t QK_ACLFLOW_RESP_MAX = 3000;
inline constexpr uint32_t QK_ACLFLOW_LTLS = 1048;

// The flow key (48 bytes, compared and hashed in memory): the identity
// bytes by flow type, then the LTL, direction, action and type.
struct qk_aclflow_ctx_t {
    uint8_t id[40];
    uint16_t ltl;
    uint8_t dir;
    uint8_t action;
    uint8_t flow_type;
    uint8_t rsvd[3];
};
static_assert(sizeof(qk_aclflow_ctx_t) == 48);
static_assert(offsetof(qk_aclflow_ctx_t, ltl) == 40);
static_assert(offsetof(qk_aclflow_ctx_t, flow_type) == 44);

struct qk_aclfe_t {
    qk_aclfe_t *next;
    qk_aclfe_t **prev;
    qk_aclfe_t *nf_next;
    qk_aclfe_t *tmp_next;
    qk_aclfe_t **tmp_prev;
    uint32_t on_nflist;
    qk_aclflow_ctx_t flow;
    uint64_t total_packets;
    uint64_t curr_packets;
    qk_spinlock_t lock;
    uint32_t if_index;
    uint64_t last_sec;
    uint64_t last_msec;
    uint16_t bucket;
    uint16_t in_table;
};

struct qk_aclflow_bucket_t {
    qk_aclfe_t *head;
    qk_rwlock_t lock;
    uint32_t count;
    uint32_t generation;
};

struct qk_aclflow_cfg_t {
    uint16_t disabled;
    uint16_t max_allow_flows;
    uint16_t max_deny_flows;
};

// The debug counters (operation 668): 24 u64 and the bucket-length
// histogram.
struct qk_aclflow_dbgstats_t {
    uint64_t c[24];
    uint16_t hist[8];
};
static_assert(sizeof(qk_aclflow_dbgstats_t) == 208);

// ---- Records of the agent's operations ----
struct qk_aclflow_data_t {
    qk_aclflow_ctx_t flow;
    uint64_t packets;
    uint64_t sec;
    uint64_t msec;
    uint32_t if_index;
    uint32_t rsvd;
};
static_assert(sizeof(qk_aclflow_data_t) == 80);

struct __attribute__((packed)) qk_aclflow_cookie_t {
    qk_aclflow_ctx_t flow;
    uint32_t valid;
};
static_assert(sizeof(qk_aclflow_cookie_t) == 52);

struct qk_aclflow_updmsg_t {
    uint32_t count;
    qk_aclflow_cookie_t cookie;
    qk_aclflow_data_t flows[QK_ACLFLOW_RESP_MAX];
};
static_assert(offsetof(qk_aclflow_updmsg_t, cookie) == 4);
static_assert(offsetof(qk_aclflow_updmsg_t, flows) == 56);
static_assert(sizeof(qk_aclflow_updmsg_t) == 240056);

struct qk_aclflow_resp_new_t {
    uint32_t count;
    uint32_t remaining;
    qk_aclflow_data_t flows[QK_ACLFLOW_RESP_MAX];
};
static_assert(sizeof(qk_aclflow_resp_new_t) == 240008);

struct qk_aclflow_new_req_t {
    uint32_t count;
    uint32_t rsvd;
};
static_assert(sizeof(qk_aclflow_new_req_t) == 8);

struct __attribute__((packed)) qk_aclflow_active_req_t {
    uint32_t count;
    qk_aclflow_cookie_t cookie;
};
static_assert(sizeof(qk_aclflow_active_req_t) == 56);

struct __attribute__((packed)) qk_aclflow_detail_req_t {
    uint32_t action;
    uint32_t flow_type;
    uint32_t count;
    qk_aclflow_cookie_t cookie;
};
static_assert(sizeof(qk_aclflow_detail_req_t) == 64);

inline constexpr uint32_t QK_ACLLOG_CONFIG_SIZE = 875;
inline constexpr uint32_t QK_ACLLOG_DBGSTATS_SIZE = 128;

// ---- The helper notification (272 bytes, written to the control device) ----
struct qk_helper_ntfymsg_t {
    uint16_t helper_id;
    uint16_t len;
    uint8_t rsvd[10];
    uint16_t magic;
    uint8_t payload[256];
};
static_assert(sizeof(qk_helper_ntfymsg_t) == 272);
static_assert(offsetof(qk_helper_ntfymsg_t, magic) == 14);
inline constexpr uint16_t QK_HELPER_NTFY_MAGIC = 0x2011;
inline constexpr uint16_t QK_HELPER_ACLLOG = 1;

// 0, or -1 when the pool cannot be made.
int qk_init_helper_ntfy_pool(void);
int qk_clean_helper_ntfy_pool(void);
// A cleared message with its magic: 0, or -1 (*out null).
int qk_alloc_helper_ntfymsg(qk_helper_ntfymsg_t **out);
// Hands the 272 bytes to the control device: 0, -1 for null.
int qk_send_helper_ntfymsg(qk_helper_ntfymsg_t *msg);
int qk_free_helper_ntfymsg(qk_helper_ntfymsg_t *msg);

// ---- The table (aclflow_table.cpp) ----
extern qk_aclflow_bucket_t *qk_aclflow_buckets;
extern qk_aclflow_cfg_t aclflow_cfg;
extern qk_aclflow_dbgstats_t aclflow_dbgstats;
extern uint16_t qk_aclflow_allow_flows, qk_aclflow_deny_flows;
extern qk_aclfe_t *qk_aclflow_nf_head;
extern uint32_t qk_aclflow_nf_count;
extern qk_spinlock_t qk_aclflow_nf_lock;

// The key's 16-bit hash: 0, or 22 (null argument, unknown type).
uint32_t qk_aclflow_compute_hash(const qk_aclflow_ctx_t *key, uint16_t *hash);
// 1 when both keys name one flow.
uint32_t qk_aclflow_compare(const qk_aclflow_ctx_t *a, const qk_aclflow_ctx_t *b);
// Releases an unlinked entry under its action's counter: 0, or 22.
uint32_t qk_aclfe_free(qk_aclfe_t *fe, uint32_t action);
uint32_t qk_aclflow_remove_nflist(qk_aclfe_t *fe);
// Takes the new-flow list's first entry off it (the caller holds the list
// lock): the entry, or null.
qk_aclfe_t *qk_aclflow_nflist_pop(void);
// Registers and removes the rows of the flow operations (aclflow_ops.cpp).
uint32_t qk_aclflow_ops_init(void);
void qk_aclflow_ops_exit(void);
