// SPAN: the session table and the VLAN map, the internal SPAN port (LTL 3),
// the sources, destinations and filters of the sessions and their
// operations, and the mirroring of the frame path. The frame path's entry
// points are in qk_monitor.h; this header is the rest.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_span_info.h>
#include <hsw/qk_span_rec.h>

#include "qk_hash.h"
#include "qk_list.h"

struct qk_packet_context;
struct qk_port_entry_t;

inline constexpr uint32_t QK_SPAN_MAX_SSN = 64;      // session numbers 0..64
inline constexpr uint32_t QK_SPAN_SSN_BUCKETS = 65;
inline constexpr uint32_t QK_SPAN_VLAN_BUCKETS = 1024;
inline constexpr uint32_t QK_SPAN_LTL = 3;
inline constexpr uint32_t QK_SPAN_SLOTS = 4;

enum : uint32_t { QK_SPAN_TYPE_LOCAL = 0, QK_SPAN_TYPE_ERSPAN = 2 };
enum : uint32_t { QK_SPAN_DIR_INVALID = 0, QK_SPAN_DIR_RX = 1, QK_SPAN_DIR_TX = 2, QK_SPAN_DIR_BI = 3 };

// Statuses of the operations.
enum : uint32_t {
    QK_SPAN_OK = 0,
    QK_SPAN_FAIL = 1,
    QK_SPAN_INVALID = 2,
    QK_SPAN_SLOTS_FULL = 0xFFFFFFFDu,
    QK_SPAN_NO_SLOT = 0xFFFFFFFEu,
};

// The data path's session record. The frame path reads it without a lock
// (the fields it reads are loaded and stored atomically); records leave
// through the deferred free.
struct qk_span_session {
    uint32_t ssn_id;
    uint32_t dest_ip;     // host order
    uint32_t dest_lltl;   // local: the destination list
    uint32_t ssn_type;
    uint32_t erspan_id;
    uint8_t ttl, ipp, dscp;
    uint32_t mtu;
    uint8_t dest_mac[6];
    uint8_t ssn_filter[512];  // VLAN v: bit v%8 of byte v/8, least significant first
    uint8_t filter_on;
    uint32_t hdrver;
    uint32_t src_rx_vlan;     // list of the receive VLANs
    uint32_t src_tx_vlan;     // list of the transmit VLANs
};

// The operations' records are <hsw/qk_span_rec.h>'s.
inline constexpr uint32_t QK_SPAN_FILTER_REQ_SIZE = sizeof(qk_span_filter_req);
inline constexpr uint32_t QK_SPAN_DEST_LIST_HDR = sizeof(qk_span_dest_list);  // ssn_id, count
inline constexpr uint32_t QK_SPAN_SRC_LIST_HDR = sizeof(qk_span_src_list);    // ssn_id, dir, count

// ---- Module state and look-ups (span_table.cpp) ----
extern qk_int32hash_tbl_t *span_ssns;
extern qk_int32hash_tbl_t *vlan_span_ssns;
// The session of a number, or null (the table's record, read without a
// lock). The table's changes publish each number's record or null.
qk_span_session *qk_span_get_session(uint32_t ssn_id);
void qk_span_publish_session(uint32_t ssn_id, qk_span_session *s);
// The session list of a VLAN in the VLAN map, or null.
qk_int32_list_t *qk_span_get_vlan_ssns(uint32_t vlan);
// Whether a VLAN is a member of a session's VLAN list (VLAN 0 always is).
uint32_t qk_is_vlan_span_ssn_src(uint32_t list_ltl, uint32_t vlan);

// ---- Sessions, the VLAN map's entries, the SPAN port (span_session.cpp) ----
// Start and stop of the module (qk_span_init and qk_span_exit are in
// qk_monitor.h); the unwind from a failure code: 0 for code 0, else 1.
uint32_t qk_span_do_exit(uint32_t code);

// The VLAN map's entry of a VLAN gets the session (a list made when the
// VLAN has none): 0, or 1 when no list can be made or stored (logged as
// operation fn's). The removal drops it, and the VLAN's entry with its last
// session.
uint32_t qk_span_vlan_map_add(uint32_t vlan, uint32_t ssn_id, const char *fn);
void qk_span_vlan_map_remove(uint32_t vlan, uint32_t ssn_id);

// Operations 99, 100, 105, 106, 107, 246 (qk_span_cleanup is in
// qk_monitor.h) and 448.
uint32_t qk_add_span_data(uint32_t key, void *buf);
uint32_t qk_remove_span_data(uint32_t ssn_id);
uint32_t qk_get_span_vlan(uint32_t key, void *buf);
uint32_t qk_set_span_vlan(uint32_t key, void *buf);
uint32_t qk_get_span_mac(uint32_t key, void *buf);
uint32_t qk_add_erspan_data(uint32_t key, void *buf);

// ---- Sources (span_source.cpp) ----
uint32_t qk_span_add_source(uint32_t ssn_id, void *buf);           // 160
uint32_t qk_span_remove_source(uint32_t ssn_id, void *buf);        // 161
uint32_t qk_span_add_vlan_source(uint32_t ssn_id, void *buf);      // 888
uint32_t qk_span_remove_vlan_source(uint32_t ssn_id, void *buf);   // 889
uint32_t qk_span_add_rem_src_list(uint32_t key, void *buf, uint32_t *size);       // 481
uint32_t qk_span_add_rem_src_vlan_list(uint32_t key, void *buf, uint32_t *size);  // 698

// ---- Destinations (span_dest.cpp) ----
uint32_t qk_span_add_dest(uint32_t ssn_id, void *buf);             // 158
uint32_t qk_span_remove_dest(uint32_t ssn_id, void *buf);          // 159
uint32_t qk_span_add_rem_dest_list(uint32_t key, void *buf, uint32_t *size);      // 480
uint32_t qk_is_span_dest_remove(uint32_t ltl);                     // 671

// ---- Filter (span_filter.cpp) ----
uint32_t qk_set_span_filter(uint32_t key, void *buf);              // 168
// Whether the session's filter passes a VLAN (VLANs 0 and 3970 always do).
bool qk_span_filter_passes(const qk_span_session *s, uint32_t vlan);

// Whether the LTL is a member of a local session's destination list (LTL 0
// is for every local session with a list).
uint32_t qk_is_port_span_ssn_dest(uint32_t ssn_id, uint32_t ltl);

// ---- Mirroring (span_stage.cpp) ----
uint32_t qk_qwpa_span_ingress(qk_packet_context *ctx);              // stage 4
// The receive direction of a frame (qk_span_ingress is its other name).
void qk_span_ingress_internal(qk_packet_context *ctx, qk_port_entry_t *entry);
void qk_span_ssn_ingress(qk_packet_context *ctx, qk_port_entry_t *port, qk_span_session *s);
void qk_span_ssn_egress(qk_packet_context *ctx, qk_port_entry_t *port, qk_span_session *s);
// Registers stage 4 "Ingress SPAN" (the scheduler step) and removes it.
uint32_t qk_span_stage_register(void);
void qk_span_stage_deregister(void);

// ---- Source checks of ports and VLANs (span_port_checks.cpp) ----
uint32_t qk_is_vlan_has_span_configured(uint32_t vlan, uint32_t dir);
uint32_t qk_is_port_has_span_configured(uint32_t ltl, uint32_t excluded_vlan, uint32_t dir);

// ---- Queries (span_query.cpp) ----
// The summary (qk_span_all_ssn_info, <hsw/qk_span_info.h>).
inline constexpr uint32_t QK_SPAN_ALL_INFO_LEN = sizeof(qk_span_all_ssn_info);
static_assert(QK_SPAN_SESSIONS == QK_SPAN_MAX_SSN + 1);
uint32_t qk_span_get_all_sessions_info(uint32_t key, void *buf, uint32_t *size);     // 305
uint32_t qk_get_span_ssn_dests(uint32_t list_ltl, void *buf, uint32_t *size);        // 576
uint32_t qk_get_span_ssn_filter(uint32_t ssn_id, void *buf, uint32_t *size);         // 631
uint32_t qk_get_span_ssn_rx_sources(uint32_t ssn_id, void *buf, uint32_t *size);     // 632
uint32_t qk_get_span_ssn_tx_sources(uint32_t ssn_id, void *buf, uint32_t *size);     // 633
uint32_t qk_span_get_hsw_source_ip(uint32_t key, void *buf);                         // 697
uint32_t qk_get_span_ssn_rx_vlan_sources(uint32_t ssn_id, void *buf, uint32_t *size);  // 890
uint32_t qk_get_span_ssn_tx_vlan_sources(uint32_t ssn_id, void *buf, uint32_t *size);  // 891
// The "dump span" debug command: nothing, 0.
uint32_t qk_dump_span_sessions(void);

// ---- Operation rows (span_rows.cpp) ----
uint32_t qk_span_rows_init(void);
void qk_span_rows_exit(void);
