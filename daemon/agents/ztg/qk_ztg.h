// The security-group agent's own records: its log, its SXP settings and
// IP-SGT version, the data-path operations it calls, and the functions its
// files share. Main thread only.
#pragma once
#include <cstdint>

#include <hsw/qkdebug_level.h>

#include "agents/cdm/qk_cdm_dispatch.h"
#include "hsw_agents_ztg_msgs.h"
#include "qk_agent.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

#define ZTG_LOG(level, ...) QK_LOG(qk_debug_print_qkztgagent, (level), __VA_ARGS__)
inline constexpr uint32_t ZTG_ERR = 0x01, ZTG_DBG = 0x10, ZTG_EP = 0x80;

inline constexpr uint32_t ZTG_SAP = 400;
enum : uint32_t {
    HZQ_OPC_ZTG_SXP_GLOBAL = 148544,
    HZQ_OPC_ZTG_SXP_SGT = 148546,
    HZQ_OPC_ZTG_SXP_CMD = 148548,
    HZQ_OPC_ZTG_SXP_BINDING = 148549,
    HZQ_OPC_ZTG_IPSGT_VERSION = 148585,
    HZQ_OPC_ZTG_IPSGT_SYNC = 148586,
    HZQ_OPC_ZTG_IPSGT_UPDATE = 148587,
    HZQ_OPC_ZTG_RBACL_STATS = 24577,
    HZQ_OPC_ZTG_RBACL_STATS_REQ = 24578,
    HZQ_OPC_ZTG_RBACL_STATS_CLR = 24579,
};
enum : uint16_t {
    ZTG_OP_SXP_SET_SGT = 723,
    ZTG_OP_SXP_GET_SGT = 724,
    ZTG_OP_SXP_RESET_SGT = 725,
    ZTG_OP_PORT_ENABLE = 922,
    ZTG_OP_PORT_ENFORCE = 924,
    ZTG_OP_PORT_PROPAGATE = 925,
    ZTG_OP_SXP_ENABLE = 939,
    ZTG_OP_SXP_DEVICE_TRACK = 940,
    ZTG_OP_RBACL_STATS_ENABLE = 954,
    ZTG_OP_IPSGT_UPDATE = 1117,
    ZTG_OP_GET_BD_INFO = 48,
    ZTG_OP_VETH_IF_INDEX = 281,
    ZTG_OP_IPDB_NEXT = 433,
    ZTG_OP_IPDB_PORT_TABLE = 849,
};
// Items of the per-port commands.
enum : uint32_t {
    QK_PORT_ZTG_SGT_CFG = 50,
    QK_PORT_ZTG_ENABLE_CFG = 51,
    QK_PORT_ZTG_ENFORCE_CFG = 52,
    QK_PORT_ZTG_PROPAGATE_CFG = 53,
};

// The agent's state.
extern qk_ztg_sxp_global_config_t ztg_sxp_conf;
extern uint32_t ipsgt_version;
extern qk_mempool_t *qk_stats_rbacl_id_name;
extern qk_mempool_t *qk_stats_sgt_name;
extern qk_int32_list_t rbacl_root_node_id_list;
extern qk_int32_list_t sgt_dgt_rbacl_list;
extern char g_rbacl_name[128];
extern uint64_t ztg_stats_timer;

// The one data-path call of the agent's files.
uint32_t qk_ztg_dp_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len, uint32_t *inout);
void qk_ztg_sxp_print_conf(void);
void init_ztgsxp_conf(void);
// Sets (action 0) or clears (1) the SGT and trust of one port (op 723):
// the data path's status, or 1 without memory.
int qk_ztg_sxp_sgt_send_port_change(uint32_t ltl, uint16_t sgt, uint8_t trust, uint32_t action);

// SXP (qk_ztg_sxp.cpp).
int qk_ztg_sxp_hdl_global_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_ztg_sxp_hdl_sgt_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_ztg_sxp_hdl_cmd(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
// Encodes the one-binding list and sends it as notification 148549; the
// list is freed.
void qk_ztg_sxp_send_binding(qk_ztg_sxp_ipsgt_be_list_t *list, const char *send_err);
// The VLAN of a bridge domain's binding (segment id in segment mode 1):
// 0 with the VLAN, or non-zero when the domain cannot be read.
uint32_t qk_ztg_bd_vlan(uint32_t bd, uint16_t *vlan);
// Starts the 30-second retry of a port's export.
void qk_ztg_start_ipsgt_timer(const char *fn, uint32_t ltl);

// IP-SGT bindings (qk_ztg_ipsgt.cpp).
int qk_ztg_ipsgt_version_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_ztg_ipsgt_entry_update_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_ztg_request_ipsgt_sync(uint32_t full);
int qk_ztg_ipsgt_ltl_timer(void *record);

// RBACL policies and statistics.
int qk_ztg_rbacl_stats_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_ztg_rbacl_stats_clr_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qkztgagent_stats_timer_hdl(void *arg);
int qk_ztg_rbacl_handler(cdm_od_op_t *op, const void *payload, uint32_t length);
int qk_ztg_rbacl_mapping_handler(cdm_od_op_t *op, const void *payload, uint32_t length);
// The inflater's memory on the agent heap.
void *qk_ztg_rbacl_zalloc(void *opaque, unsigned items, unsigned size);
void qk_ztg_rbacl_zfree(void *opaque, void *block);
// The payload's first word, big-endian: the inflated length N.
uint32_t qk_ztg_rbacl_decomp_size_get(const void *payload);
// Inflates the zlib stream behind the length word into out (out_len bytes):
// 0 with *inflated the bytes written, or 1.
int qk_ztg_rbacl_decompress(uint32_t comp_len, const void *payload, uint32_t out_len, void *out,
                            uint32_t *inflated);
// The length of the first TLV of a type in a network-order TLV32 array
// (0 when there is none): 0, 1 for a null array, or the codec's error.
int qk_ztg_rbacl_tlv32_array_find_tlv(const void *array, uint32_t array_len, uint32_t type, uint32_t *len);
// The network-order copy of a statistics response: 0.
int qk_ztgagent_hton_stats_resp(void *out, const void *in);
