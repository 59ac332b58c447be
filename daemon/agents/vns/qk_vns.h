// The service-chaining configuration agent's own records: its log, the
// service-node adjacency table and the item parse.
#pragma once
#include <hsw/qkdebug_level.h>

#include <cstdint>

#include "agents/cdm/qk_cdm_dispatch.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define VNS_LOG(level, ...) QK_LOG(qk_debug_print_qkvns_agent, (level), __VA_ARGS__)
inline constexpr uint32_t VNS_ERR = 0x01, VNS_INFO = 0x08, VNS_DBG = 0x10;

// A service node's VLAN (is_vxlan 0) or VXLAN bridge domain (is_vxlan 1,
// vlan then the name's length as the message gives it); compared whole.
struct qk_vsn_adj_entry {
    uint8_t is_vxlan;
    uint16_t vlan;
    char bd_name[128];
};
struct qk_int32hash_tbl_t;
struct qk_mempool_t;
// VSN index -> qk_vsn_adj_entry * (pool "VSN_CFG", at most 256).
extern qk_int32hash_tbl_t *qk_vsn_adj_cfg_tbl;
extern qk_mempool_t *qk_vns_agent_mem_pool;

// The per-port items of a profile or interface object (41, 42): 0 or -1.
int qk_parse_prof_intf_vns_agent_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);

