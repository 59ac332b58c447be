// LACP in the data path: the per-uplink PDU cache and host
// configuration, the offload flag and the upgrade-notify knob, with their
// operations.
#pragma once
#include <cstdint>

#include <hsw/qk_lacp_pdu.h>

#include "qk_lock.h"

constexpr uint32_t QK_LACP_NUM_PORTS = 32;      // uplinks 18-49
constexpr uint32_t QK_LACP_NO_CHANNEL = 8;
constexpr uint32_t QK_DP_NOTIFY_LACP_PDU = 19;
constexpr uint32_t QK_DP_NOTIFY_LACP_HOST_CFG = 20;
extern const uint8_t qk_lacp_dmac[6];          // 01:80:C2:00:00:02
// Bit 0 of a context's LACP flags: a PDU made here for the upgrade
// supervisor; bit 0 or 1 on receive: self-sourced.
constexpr uint32_t QK_LACP_FLAG_UPGRADE = 1;

enum : uint8_t {
    QK_LACP_ST_ACTIVITY = QK_LACP_BIT_ACTIVITY,
    QK_LACP_ST_TIMEOUT = QK_LACP_BIT_TIMEOUT,
    QK_LACP_ST_AGGREGATION = QK_LACP_BIT_AGGREGATION,
    QK_LACP_ST_SYNC = QK_LACP_BIT_SYNC,
    QK_LACP_ST_COLLECTING = QK_LACP_BIT_COLLECTING,
    QK_LACP_ST_DISTRIBUTING = QK_LACP_BIT_DISTRIBUTING,
    QK_LACP_ST_DEFAULTED = QK_LACP_BIT_DEFAULTED,
    QK_LACP_ST_EXPIRED = QK_LACP_BIT_EXPIRED,
};

struct qk_lacp_port_t {
    uint32_t channel_number;
    uint32_t channel_mode;
    uint32_t port_priority;
    qk_lacp_pdu_info sup_pdu;       // last PDU the supervisor sent toward the uplink
    qk_lacp_pdu_info upstream_pdu;  // last PDU received from the upstream switch
    uint8_t upstream_mac[6];
    uint8_t upgrade_notify;
};
static_assert(sizeof(qk_lacp_port_t) == 84);   // the platform's 2,688-byte table holds 32

// Payload of notification 19.
struct qk_lacp_pdu_notify {
    uint32_t ltl;
    qk_lacp_pdu_info pdu;
};
static_assert(sizeof(qk_lacp_pdu_notify) == 36);

constexpr uint32_t QK_LACP_PORT_RECORD_LEN = 112;   // operation 484
constexpr uint32_t QK_LACP_HOST_CFG_LEN = 12;       // operations 535 and 536

// The table the platform layer allocates at load.
void qk_lacp_set_db_ptr(qk_lacp_port_t *table);
extern qk_lacp_port_t *qk_lacp_port_table;
uint32_t qk_lacp_table_init(void);
void qk_lacp_table_exit(void);
// Every record reset (channel number 8), offload off.
void qk_lacp_db_init(void);
void qk_lacp_db_clear(void);   // every record zero
extern qk_spinlock_t qk_lacp_config_table_lock;
// The record of an uplink LTL 18-49 with a valid port entry, else none.
qk_lacp_port_t *qk_lacp_get_port(uint32_t ltl);

extern uint32_t lacp_offload_enabled;

// The frame path: 1 drops an LACP PDU on the uplink (the in-band carrier is
// that uplink alone), 0 forwards it; and the agent's PDU to its uplink (1).
struct qk_packet_context;
uint32_t qk_is_lacp_allowed(uint32_t ltl, uint32_t dir);
uint32_t qk_lacp_tx_pdu_to_upstream(qk_packet_context *ctx, const qk_lacp_pdu_info *pdu);
// Supervisor upgrade: a copy of the frame carrying pdu with source MAC smac
// toward the in-band port as received on uplink ltl (0, or -1 with nothing
// sent); whether the upgrade supervisor must hear the upstream's next PDU
// (one shot: the knob is cleared); that notify; and the phased answer to
// the upgrade supervisor's PDU upg on behalf of the upstream.
int qk_lacp_enqueue_pdu(qk_packet_context *ctx, uint32_t ltl, const uint8_t *smac, const qk_lacp_pdu_info *pdu);
uint32_t qk_lacp_upgrade_notify_needed(uint32_t ltl);
int qk_lacp_upgrade_notify(uint32_t ltl, qk_packet_context *ctx);
int qk_lacp_upgrade_replay(qk_packet_context *ctx, const qk_lacp_pdu_info *upg, uint32_t ltl);

uint32_t qk_get_lacp_port_info(uint32_t ltl, void *buf);                   // 484
uint32_t qk_lacp_tx_pdu(uint32_t key, void *buf, uint32_t *count);          // 529
uint32_t qk_set_lacp_offload_state(uint32_t key, void *buf);               // 530
uint32_t qk_get_lacp_offload_state(uint32_t key, void *buf);               // 531
uint32_t qk_lacp_set_host_config(uint32_t ltl, void *buf);                 // 535
uint32_t qk_lacp_get_host_config(uint32_t ltl, void *buf);                 // 536
uint32_t qk_set_lacp_upgrade_notify(uint32_t ltl, void *buf);              // 544
uint32_t qk_get_lacp_upgrade_notify(uint32_t ltl, void *buf);              // 545
