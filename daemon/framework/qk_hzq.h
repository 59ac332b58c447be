// The HZQ message layer: every message to or from a supervisor is an HZQ
// message (codec/qk_hzq_msg.h). The layer is AIPC client 0: its receive
// function queues each delivered message (fragments joined into one buffer),
// and it sends through the client's send entry. Main thread only.
#pragma once
#include <cstdint>

#include "codec/qk_hzq_msg.h"
#include "qk_upacket.h"

struct qk_hzq_sap_t {
    int32_t queue;  // bound queue index, -1 while unbound
    uint32_t seq;   // message counter
};

// Send options: a second word of 1 sends without acknowledgement.
struct qk_hzq_send_opts_t {
    uint32_t word0;
    uint32_t no_ack;
    uint32_t reserved[2];
};

// Agents' service access point and the groups the daemon joins.
inline constexpr uint32_t HZQ_AGENT_SAP = 747;
inline constexpr uint32_t HZQ_NODE_ALL_LC = 0xFF000001;
inline constexpr uint32_t HZQ_NODE_GROUP_D = 0xFF00000D;

extern hzq_addr_t my_hzq_addr;
extern qk_hzq_sap_t my_hzq_sap;
extern struct aipc_clnt_t *hzq_aipc_ops;
extern qk_upacket_queue_t hzq_recv_q;
extern volatile int hzq_receiving;
extern uint32_t my_aipc_addr;

// ---- set-up (queue arguments are ignored: there is one queue, index 0)
int qk_dpa_hzq_init(void);
int qk_dpa_hzq_exit(void);
int qk_dpa_hzq_bind(int queue, uint32_t sap);
int qk_dpa_hzq_unbind(void);
int qk_dpa_hzq_set_my_addr(int queue, uint32_t node);
uint32_t qk_dpa_hzq_my_addr_get(void);
int qk_dpa_hzq_set_state(void);
int qk_set_aipc_nodeaddr_state(uint32_t node);
void qk_dpa_hzq_set_remote_mac_learning(int queue, uint32_t flag);
int qk_dpa_hzq_get_aipc_cfg_rcvf(void);
int qk_dpa_hzq_add_mcast_member(int queue, uint32_t group, uint32_t member);
int qk_dpa_hzq_remove_mcast_member(int queue, uint32_t group, uint32_t member);

// ---- sending: the AIPC send result (bytes), or negative
int qk_dpa_hzq_send(int queue, uint32_t dnode, uint32_t dsap, uint32_t opcode, const void *payload,
                    uint32_t payload_len, qk_hzq_req_t *clear, qk_hzq_req_t *request,
                    const qk_hzq_send_opts_t *opts);

// ---- receiving
struct aipc_rcp_list_t;
int qk_dpa_hzq_rx(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv);
int qk_dpa_hzq_recv(int queue, qk_hzq_req_t *req, int ignored);
int qk_dpa_hzq_getmsg(qk_hzq_req_t *req);
int qk_dpa_hzq_drop(int queue, qk_hzq_req_t *req);
