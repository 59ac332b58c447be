// The LISP agent: the supervisor's LISP configuration, map-cache operations
// and locator pools into the data path's LISP operations, the data path's
// LISP notifications and per-EID statistics to the supervisor, and the
// periodic ageing of the map cache. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/lisp_msgs.h"
#include "framework/qk_hzq.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_lispagent_log.h"

enum : uint32_t {
    HZQ_OPC_LISP_PORT_IPV4_CONFIG = 167937,
    HZQ_OPC_LISP_GLOBAL_CONFIG = 167938,
    HZQ_OPC_LISP_IPV4_CACHE_OP = 167939,
    HZQ_OPC_LISP_NOTIFY = 167940,
    HZQ_OPC_LISP_RLOC = 167941,
    HZQ_OPC_LISP_EID_STATS_QUERY = 167942,
    HZQ_OPC_LISP_EID_STATS = 167943,
    LISP_SUP_SAP = 401,
};

enum : uint16_t {
    LISP_OP_PROCESS_CACHE_OP = 441,
    LISP_OP_GET_MAPCACHE = 460,
    LISP_OP_REG_LOCAL_EIDS = 482,
    LISP_OP_AGE_MAPCACHE = 485,
    LISP_OP_CLEANUP = 497,
    LISP_OP_SET_RLOC_POOL = 508,
    LISP_OP_DEL_RLOC_POOL = 509,
    LISP_OP_RL_AGER = 538,
};

inline constexpr uint32_t QK_DP_NOTIFY_LISP = 15, QK_LISP_NOTIFY_HDR = 20;
// 15 * 2^20 microseconds; each expiry counts as 15 seconds.
inline constexpr uint32_t QK_LISP_TIMER_US = 0xf00000, QK_LISP_SWEEP_S = 15;

// The data path's RLOC pool request (operations 508 and 509).
struct qk_lisp_rloc_req {
    uint8_t op;
    uint16_t vlan;
    uint32_t rloc;     // network order
    uint32_t netmask;  // network order
    uint32_t gateway;  // network order
    uint32_t ltl;
    uint8_t mac[6];
    uint8_t zero[2];
};
static_assert(sizeof(qk_lisp_rloc_req) == 28 && offsetof(qk_lisp_rloc_req, vlan) == 2 &&
              offsetof(qk_lisp_rloc_req, ltl) == 16 && offsetof(qk_lisp_rloc_req, mac) == 20);

// The map-cache walk record of operation 460.
struct qk_lisp_walk_rec {
    uint32_t kind, cont, flags, key_addr, key_len, valid, entries, eid, type, locator, selector, count1, count2,
        next_key_addr, next_key_len;
};
static_assert(sizeof(qk_lisp_walk_rec) == 60);

extern uint32_t lisp_age, lisp_age_sweep_count;
extern uint64_t lisp_age_timer;

int qk_lisp_agent_timer_init(void);
int qk_lisp_aging_timer_handler(void *arg);
void qk_report_eid_stats(void);
int qk_lisp_notify_msg_handler(void *payload);
int qk_lisp_port_ipv4_config_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lisp_global_config_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lisp_ipv4_cache_op_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lisp_rloc_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lisp_eid_stats_query_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_lisp_itr_etr_handler(void);
int qk_lisp_petr_handler(void);
// The LISP agent's start (0 or non-zero) and stop.
int qk_lisp_agent_init(void);
void qk_lisp_agent_exit(void);
// The LISP agent's services: the local EIDs registered again at the end of a
// module insertion, and the data path's LISP state cleared at a host-module
// reset; each answers the data path's status (0 on success).
int qk_lisp_agent_register_local_eids(void);
int qk_lisp_cleanup(void);
// Debug entry points of the DPA command table.
// The LISP map-cache ageing timer restarted with that many seconds.
void qk_restart_lisp_timer(uint32_t seconds);
