// The port NetFlow policy tables: four configuration tables of one record
// per LTL, allocated and zeroed with the port table and freed with it. The
// records' contents and locks are monitor/'s (NetFlow).
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_NF_CFG_TABLES = 4;
inline constexpr uint32_t QK_NF_POLICY_LTLS = 1048;
inline constexpr uint32_t QK_NF_DIRECTIONS = 2;
inline constexpr uint32_t QK_NF_TRAFFIC_TYPES = 5;

struct qk_nf_applied_cfg_t;

struct qk_nf_port_policy_t {
    uint8_t policy_count[QK_NF_DIRECTIONS][QK_NF_TRAFFIC_TYPES];
    qk_nf_applied_cfg_t *policy_cfg[QK_NF_DIRECTIONS][QK_NF_TRAFFIC_TYPES];
    void *lock;  // the host read-write spin lock (monitor/ makes it)
};

// Table t's record of LTL l is qk_nf_port_policy_table[t * 1048 + l]; null
// while the port table does not exist.
extern qk_nf_port_policy_t *qk_nf_port_policy_table;
