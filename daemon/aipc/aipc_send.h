// The AIPC transmit path: recipient lists, fragmentation, headers, the
// pending-acknowledgement table and retransmission, and the last step of
// every frame (aipc_xmt).
#pragma once
#include <cstdint>

#include "aipc.h"
#include "aipc_bucket.h"
#include "dpa_timer.h"

struct aipc_tx_entry_t {
    aipc_link_t link;
    uint32_t msg_id;
    uint32_t type;
    uint32_t flags;
    uint32_t n;                  // fragments
    qk_upacket_queue_t work;     // one transmission
    qk_upacket_queue_t copies;   // kept for retransmission
    aipc_rcp_list_t rcp_list;    // points at rcp below
    uint32_t retries;
    dpa_timer_t *timer;
    aipc_rcp_t rcp[1];           // rcp_list.count entries
};

extern aipc_bucket_t aipc_ack_pend_hash_table[AIPC_HASH_BUCKETS];
extern uint32_t aipc_msg_id;
extern uint32_t aipc_pkt_seq;
// Set to 1 by the debug command "aipc error": the next frame takes the
// failed-write path and the value returns to 0.
extern int32_t aipc_error_inject;

void aipc_send_tables_init(void);
int aipc_send(uint32_t type, uint32_t saddr, uint32_t daddr, qk_upacket_t *pak, aipc_rcp_list_t *list, int reliable);
int create_aipc_fragments(aipc_clnt_t *c, qk_upacket_queue_t *out, qk_upacket_t *pak, uint32_t length);
int transmit_one_aipc_packet(qk_upacket_queue_t *q, uint32_t daddr);
int aipc_xmt(qk_upacket_t *pak);
int aipc_retrans_timeout_handler(void *entry);
int aipc_tx_remove_q_entry(aipc_bucket_t *bucket, aipc_tx_entry_t *e);
void cleanup_ack_timers(void);
// The first pending entry with this message id, or null.
aipc_tx_entry_t *aipc_tx_find(uint32_t msg_id);
// Unlinks and frees an entry whose recipients all answered.
void aipc_tx_entry_finish(aipc_tx_entry_t *e);
