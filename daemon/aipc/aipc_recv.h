// The AIPC receive path (aipc_rcv: domain, configuration packets,
// acknowledgements, duplicates, reassembly, delivery) and the timers the
// receive loop runs between events.
#pragma once
#include <cstdint>

#include "aipc.h"
#include "aipc_bucket.h"
#include "dpa_timer.h"

struct aipc_rx_entry_t {
    aipc_link_t link;
    uint32_t saddr;
    uint32_t daddr;
    uint32_t msg_id;
    int done;
    uint32_t len;                 // sum of the queued fragments' total_len
    qk_upacket_queue_t frags;     // in offset order
    dpa_timer_t *timer;
};

struct aipc_dup_entry_t {
    aipc_link_t link;
    uint32_t saddr;
    uint32_t msg_id;
    dpa_timer_t *timer;
    uint32_t count;
    aipc_rcp_t rcp[AIPC_RX_MAX_RCP];
};

extern aipc_bucket_t aipc_frag_hash_table[AIPC_HASH_BUCKETS];
extern aipc_bucket_t aipc_rx_id_hash_table[AIPC_HASH_BUCKETS];
extern uint32_t aipc_cfg_rcvd;
extern uint32_t aipc_mcast_cfg_sent;
extern uint32_t dpa_max_aipc_message_processed;

void aipc_recv_tables_init(void);
int aipc_rcv(qk_upacket_t *pak, aipc_dev_t *dev);
int is_duplicate_aipc_packet(const aipc_hdr_t *h, aipc_rcp_list_t *rcv);
int add_an_entry_for_dup_check(aipc_clnt_t *c, const aipc_hdr_t *h, const aipc_rcp_list_t *rcv);
int aipc_generate_ack_all(uint32_t datalink_hdr_len, const aipc_hdr_t *h, aipc_rcp_list_t *rcv);
int aipc_generate_ack(uint32_t datalink_hdr_len, const aipc_hdr_t *h, uint8_t kind, uint32_t saddr,
                      aipc_rcp_t *rcp);
int aipc_reassemble_cleanup_timeout_handler(void *entry);
int aipc_dup_cleanup_timeout_handler(void *entry);
void cleanup_reassembly_timers(void);
void cleanup_dup_pkt_timers(void);

// The receive loop's timers (the loop is framework/aipc_recv_loop.h): the
// select() time-out for the first queued timer, and the due timers run.
void aipc_recv_timeout(struct timeval *tv);
void aipc_recv_run_timers(void);
