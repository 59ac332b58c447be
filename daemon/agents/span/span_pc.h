// The SPAN sessions of the policy controller: the policy agent hands the
// SPAN agent one record per source group, filled in with the data of the
// destination group it points to; sessions are known by the source group's
// name and take their ids from the agent's session-id bitmap.
#pragma once
#include <cstdint>

#include "qk_list.h"

inline constexpr uint32_t QK_SPAN_GROUP_NAME_LEN = 80;
inline constexpr uint32_t QK_SPAN_PC_MIN_MTU = 64;
enum : int { QK_SPAN_DEST_GROUP = 0, QK_SPAN_SRC_GROUP = 1 };

// The policy agent's record (it allocates, fills and frees it). The ERSPAN
// fields stand in the order of the session record's, the admin state where
// that has its id.
struct opflex_span_cfg {
    uint32_t ssn_type;           // 0 local, 2 ERSPAN source
    uint8_t admin_state;         // non-zero: enabled
    uint32_t erspan_dest_ip;     // host order
    uint32_t erspan_id;
    uint32_t erspan_mtu;
    uint8_t erspan_ttl;
    uint8_t erspan_ipp;          // not read: the precedence stays 0
    uint8_t erspan_dscp;
    uint8_t erspan_hdrver;
    qk_int32_list_t rx_intfs, tx_intfs;   // interface indexes
    qk_int32_list_t rx_pps, tx_pps;       // port-profile ids
    qk_int32_list_t dst_intfs, dst_pps;   // local sessions
    char src_grp_name[QK_SPAN_GROUP_NAME_LEN];
    char dest_grp_name[QK_SPAN_GROUP_NAME_LEN];
};

struct qk_span_ssn_cfg;

// 1 when the group's session exists with another type, else 0.
int qk_opflex_span_ssn_type_changed(const opflex_span_cfg *rec);
// Creates or replaces the source group's session, or deletes it when the
// record is disabled: 0, or -1 (no record, no memory).
int qk_opflex_new_span_cfg(opflex_span_cfg *rec);
// Gives the record its id and hands it to the table update; takes the
// record in every case: 0, or -1.
int qk_opflex_apply_span_config(qk_span_ssn_cfg *cfg);
// Rebuilds every session that uses the record's source (kind 1) or
// destination (kind 0) group: 0, or -1.
int qk_opflex_span_update(opflex_span_cfg *rec, int kind);
// Deletes every session of the record's destination group: 0, or -1.
int qk_opflex_span_dest_delete(opflex_span_cfg *rec);
// 1 when the session is of the record's source (kind 1) or destination
// (kind 0) group, else 0.
int qk_opflex_find_span_sess(const opflex_span_cfg *rec, const qk_span_ssn_cfg *cfg, int kind);
// A session's sources and destinations from the policy record (from_policy
// non-zero) or from the old session record.
void qk_opflex_copy_span_src(qk_span_ssn_cfg *cfg, qk_span_ssn_cfg *old, opflex_span_cfg *rec, int from_policy);
void qk_opflex_copy_span_dest(qk_span_ssn_cfg *cfg, qk_span_ssn_cfg *old, opflex_span_cfg *rec, int from_policy);
