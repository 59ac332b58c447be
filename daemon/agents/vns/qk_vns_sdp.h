// The service data-path agent's own records: its log, the data-path
// operations and records it reads, and what its ping and version probe
// share with the handlers.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_vns_sdp_cfg_rec.h>

#include "qk_hzq.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define SDPA_LOG(level, ...) QK_LOG(qk_debug_print_qksdpagent, (level), __VA_ARGS__)
#define SDPV_LOG(level, ...) QK_LOG(qk_debug_print_qksdpverprobe, (level), __VA_ARGS__)
inline constexpr uint32_t SDPA_1 = 0x01, SDPA_D = 0x10, SDPA_E = 0x80;

enum : uint16_t {
    SDPA_OP_DESTROY_HWBD = 5,
    SDPA_OP_NEXT_VALID_PORT = 25,
    SDPA_OP_PORT_NATIVE_VLAN = 42,
    SDPA_OP_PORT_INFO = 44,
    SDPA_OP_BD_INFO = 48,
    SDPA_OP_CARD_NUMBER = 54,
    SDPA_OP_VETH_IF_INDEX = 281,
    SDPA_OP_IPDB_NEXT = 433,
    SDPA_OP_SDP_SET = 454,
    SDPA_OP_SDP_INFO = 458,
    SDPA_OP_VSN_INFO = 459,
    SDPA_OP_ORG_CFG = 552,
    SDPA_OP_FLOW_STATS = 563,
    SDPA_OP_PKT_STATS = 564,
    SDPA_OP_VSN_PING = 606,
    SDPA_OP_VLAN_HWBD = 621,
    SDPA_OP_HWBD_FOR_SWBD = 623,
    SDPA_OP_VSN_PROBE = 704,
    SDPA_OP_GET_CONNS = 706,
    SDPA_OP_SVCPATH_INFO = 707,
    SDPA_OP_GET_CONNS_V3 = 1058,
};
inline constexpr uint32_t SDPA_SAP = 753;
inline constexpr uint32_t SDPA_OPC_PING = 161816;
inline constexpr uint32_t SDPA_OPC_IPDB_INFO = 161798;
inline constexpr uint32_t SDPA_NOTIFY_PING_REPLY = 29;
inline constexpr uint32_t SDPA_NOTIFY_TRIGGER_PROBE = 34;
inline constexpr uint32_t SDPA_BD_INFO_SIZE = 180;
inline constexpr uint32_t SDPA_PORT_INFO_SIZE = 1148;

// Operation 433's IP-table record: the position (in) and the next entry
// (out).
struct qk_ipdb_iter_rec {
    uint32_t ip;
    uint32_t ltl;
    uint8_t reserved8[2];
    uint8_t keepalive;
    uint8_t reason;
    uint32_t hwbd;
    uint8_t mac[6];
} __attribute__((packed));
static_assert(sizeof(qk_ipdb_iter_rec) == 22);
static_assert(offsetof(qk_ipdb_iter_rec, ltl) == 4 && offsetof(qk_ipdb_iter_rec, hwbd) == 12 &&
              offsetof(qk_ipdb_iter_rec, mac) == 16);

// The hardware BD of a software BD (operation 623): 0 and *hwbd, or -1.
int sdpa_hwbd_for_swbd(uint32_t swbd, uint32_t *hwbd);
// The BD record of a hardware BD (operation 48): 0 with VLAN and software
// BD, or -1.
int sdpa_bd_info(uint32_t hwbd, uint16_t *vlan, uint32_t *swbd);
// Operation 454 with {u32 value, u32 0}.
uint32_t sdpa_sdp_set(uint32_t op, uint32_t value);

// The handlers of the agent's opcodes (request, opcode, payload, length):
// 0, or -1 when no answer went out.
struct vns_agent_dpa_sdp_vsn_stats_resp_t;
struct qk_vns_sdp_conns_t;
int qk_vns_sdp_agent_globalcfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsn_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_port_svcbind_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_debug(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsninfo(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsvc_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsn_stats(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_port_org_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsn_conn(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsvc_conn(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_svcpath_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_ipdb_sync(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
// The answers: encoded and sent; 0 or -1.
int qk_vns_sdp_agent_send_common_resp(qk_hzq_req_t *req, uint32_t status, uint32_t value2, uint32_t value3);
int qk_vns_sdp_agent_send_vsn_conn_resp(qk_hzq_req_t *req, const qk_vns_sdp_conns_t *listing);
int qk_vns_sdp_agent_send_vsn_stats_resp(qk_hzq_req_t *req, const vns_agent_dpa_sdp_vsn_stats_resp_t *answer);
// The unwind of the start and the stop, falling through from `step` (11
// the ping contexts, 10 the registrations, 3 to 9 the internal BD): 0.
int qk_vns_sdp_agent_graceful_exit(int step);

// The ping (opcode 161816 and notification 29) and its stop.
int qk_vns_sdp_agent_vsn_ping(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_vns_sdp_agent_vsn_ping_reply(void *payload);
void qk_vns_sdp_agent_ping_stop_all(void);
// The version probe's listener for notification 34.
int qk_sdp_verprobe_init(void);
int qk_sdp_verprobe_graceful_exit(void);
