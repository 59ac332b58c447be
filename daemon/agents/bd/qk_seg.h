// Segments of the bridge-domain agent: the segment (software bridge domain)
// entry and its table, the global segment settings, segment bridge domains in
// the data path, the access-segment item, the bridge-domain VTEP cache, MAC
// distribution, change marking, encapsulation-mode changes and service-node
// references. Main thread only.
#pragma once
#include <cstdint>

#include "qk_bd_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "qk_hash.h"
#include "qk_list.h"

struct seg_bd_bd_info_t;
struct seg_bd_global_cfg_data_t;
struct seg_bd_encap_profile_t;
struct cdm_oid_t;

// ---- the segment table (qk_seg_table.cpp)

inline constexpr uint32_t QK_VXLAN_NOT_ON_CPM = 0x1;     // placeholder: named, not configured
inline constexpr uint32_t QK_VXLAN_CREATED_ON_DP = 0x2;  // the data path holds the bridge domain

// cfg_flags bits (the supervisor's, also the global vxlan_cfg_flags).
inline constexpr uint32_t QK_VXLAN_CFG_UNICAST = 0x1;
inline constexpr uint32_t QK_VXLAN_CFG_MACDISTR = 0x2;
inline constexpr uint32_t QK_VXLAN_CFG_FEATURE2 = 0x4;
inline constexpr uint32_t QK_VXLAN_CFG_BGP = 0x8;
inline constexpr uint32_t QK_VXLAN_CFG_NO_OVERRIDE = 0x10;  // follows the global settings

inline constexpr uint32_t QK_ENCAP_MODE_VXLAN = 0, QK_ENCAP_MODE_VDP = 1;
inline constexpr uint32_t QK_VXLAN_NAME_SIZE = 129;  // 128 characters and the terminator
inline constexpr uint32_t QK_VXLAN_NAME_MAX = 128;

struct qk_vxlan_cfg {
    uint32_t swbd;        // 0: not yet known
    uint32_t hwbd;        // 0: not in the data path
    uint32_t segment_id;
    uint32_t group;       // IPv4, first octet in the top byte
    uint32_t flags;       // QK_VXLAN_NOT_ON_CPM, QK_VXLAN_CREATED_ON_DP
    uint32_t cfg_flags;   // QK_VXLAN_CFG_*
    uint32_t encap_mode_override;
    uint32_t encap_mode;  // effective: own when overridden, else the global one
    uint32_t vff_mode;
    char name[QK_VXLAN_NAME_SIZE];
    qk_int32_list_t pp_list;         // profile ids whose access segment this is
    qk_char_list_t encap_prof_list;  // encapsulation profiles mapping to it
    qk_int32_list_t sn_list;         // service-node ids
    qk_int32_list_t nw_list;         // network ids whose access segment this is
};

// The entry of a name (whole name, case folded), or null.
qk_vxlan_cfg *qk_find_vxlan_cfg(const char *name);
qk_vxlan_cfg *qk_alloc_add_vxlan_cfg_entry(const char *name);
void qk_free_vxlan_cfg_entry(qk_vxlan_cfg *vxlan);
void qk_free_all_vxlan_entries(void);
// Non-zero when the segment has a local user (profiles or networks with
// ports, encapsulation profiles with ports, service nodes).
int qk_is_vxlan_with_ports(qk_vxlan_cfg *vxlan);
int vxlan_is_bd_configured_on_dp(uint32_t swbd);
inline uint32_t vxlan_find_seg_mode(uint32_t cfg_flags) { return cfg_flags & 1; }
inline uint32_t vxlan_find_feat_flag(uint32_t cfg_flags) { return (cfg_flags >> 1) & 3; }
int qk_dump_vxlan_tbl(void);
// Calls fn on every entry, bucket by bucket (the heartbeat check once per
// bucket when now is given).
void qk_vxlan_for_each(void (*fn)(qk_vxlan_cfg *, void *), void *arg, uint32_t *now);

// ---- configuration (qk_seg_parse.cpp); qk_parse_vxlan_config and
// qk_vxlan_cfg_delete: agents/bd/bd_cfg.h
inline constexpr int QK_VXLAN_ERR_UDP_PORT = 0x419E000C;
int qk_add_update_vxlan_cfg(seg_bd_bd_info_t *msg, qk_cfg_holder *holder);

// ---- global settings (qk_seg_global.cpp)
int qk_vxlan_udp_port_cfg(const void *data, uint32_t len, int del);
int qk_add_vxlan_global_cfg(const seg_bd_global_cfg_data_t *msg, uint32_t op);

// ---- the data path (qk_seg_dp.cpp)
enum : uint16_t {
    QK_OP_MARK_AND_DELETE = 756,
    QK_OP_UPDATE_PORT_SEGMENT_ID = 762,
    QK_OP_SET_VXLAN_UDP_PORT = 884,
    QK_OP_GET_VXLAN_UDP_PORT = 885,
    QK_OP_VTEP_LIST_UPDATE_BATCHED = 938,
};
inline constexpr uint16_t QK_BD_TYPE_SEGMENT = 1;
inline constexpr uint32_t QK_BD_VTEP_BATCH_MAX = 30;

// The VTEP batch of operation 938: a header and up to 30 records.
struct qk_vtep_batch_hdr {
    uint32_t swbd;
    uint32_t count;
};
struct qk_vtep_batch_rec {
    uint32_t ip;
    uint32_t flags;
    uint32_t slot;
    uint32_t op;  // 0 add or refresh, 1 remove
};
static_assert(sizeof(qk_vtep_batch_hdr) == 8 && sizeof(qk_vtep_batch_rec) == 16);
inline constexpr uint32_t QK_BD_VTEP_BATCH_BYTES = sizeof(qk_vtep_batch_hdr) + QK_BD_VTEP_BATCH_MAX * sizeof(qk_vtep_batch_rec);
static_assert(QK_BD_VTEP_BATCH_BYTES == 488);

int qk_create_vxlan_on_dp(const char *name);
int qk_delete_vxlan_on_dp(qk_vxlan_cfg *vxlan);
// Operation 762: 0, or non-zero on failure.
int qk_seg_update_port_segment_id(void);
// The loop of operation 756 over the bridge domain (tag: the caller, in its
// failure message); the heartbeat check after every round.
void qk_vxlan_mac_flush(uint32_t swbd, const char *tag, uint32_t *now);

// ---- the access-segment item (qk_seg_item.cpp); handlers: agents/bd/bd_cfg.h
enum : uint8_t { QK_VXLAN_REF_ADD = 1, QK_VXLAN_REF_DEL = 2 };
int qk_update_pp_if_id_vxlan(uint8_t oid_type, const uint32_t *id, uint8_t oper, const char *name);

// ---- the VTEP cache (qk_seg_vtep_cache.cpp); records: agents/bd/qk_bd_agent.h
qk_bd_cache_entry *qk_find_bd_cache_entry(uint32_t swbd);
qk_bd_cache_entry *qk_alloc_add_bd_cache_entry(uint32_t swbd);
void qk_free_bd_cache_entry(qk_bd_cache_entry *entry);
void qk_remove_bd_cache_entry(uint32_t swbd);
void qk_free_all_bd_cache_entries(void);
int qk_alloc_add_bd_vtep_entry(qk_bd_cache_entry *entry, const qk_vtep_cache_entry_t *rec);
int qk_remove_bd_vtep_entry(qk_int32_list_t *list, const qk_vtep_cache_entry_t *rec, qk_bd_cache_entry *entry,
                            int stale, int *removed);

// ---- MAC distribution (qk_seg_macdistr.cpp)
void vxlan_macdistr_handle(qk_vxlan_cfg *vxlan, int prev_cfg_flags, uint8_t changed);
void vxlan_find_macdistr(uint8_t *out);
void vxlan_find_unicast(uint8_t *out);

// ---- gateway clean-up, encapsulation modes and VDP (qk_seg_gw.cpp); the
// gateway clean-ups: the encapsulation profiles' block of qk_bdagent.h
void qk_bd_handle_global_encap_mode_change(qk_vxlan_cfg *vxlan);
void qk_enable_vdp_on_all_bd_ports(qk_vxlan_cfg *vxlan);
void qk_clear_vdp_on_all_bd_ports(qk_vxlan_cfg *vxlan);

// ---- service nodes (qk_seg_vsn.cpp)
int qk_update_vsn_to_vxlan(const char *bd_name, uint32_t vsn, uint8_t oper);
int qk_update_vsn_to_vlan(uint32_t vlan, uint32_t vsn, uint8_t oper);
