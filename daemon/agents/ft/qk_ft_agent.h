// The static MAC agent: the switch-wide forwarding settings (operation 971)
// and, per software bridge domain, its set of static drop MACs, kept here
// and installed into the MAC table of the domain's hardware BD whenever the
// data path has one. Main thread.
#pragma once
#include <cstdint>

#include <hsw/qk_fte.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "codec/pcm_msgs.h"

// One static MAC. Two MACs of a domain whose keys are equal share the
// list slot and are chained, told apart by the MAC.
struct qk_static_mac_rec {
    qk_fte fte;  // LTL 0, svlan 0, the MAC, flags static and drop, swbd at offset 32
    qk_static_mac_rec *next;
};
// One bridge domain with static MACs.
struct qk_bd_mac_cfg {
    uint32_t swbd;
    qk_int32_list_t mac_list;  // key -> qk_static_mac_rec *
};

inline constexpr uint32_t QK_STATIC_MAC_TBL_BUCKETS = 1024;
inline constexpr uint32_t QK_STATIC_MAC_BD_MAX = 4096;
inline constexpr uint32_t QK_STATIC_MAC_MAX = 2048;
inline constexpr uint32_t QK_FWM_ERR_STATIC_MAC = 0x419E000D;
inline constexpr uint32_t QK_FWM_ERR_GLOBAL = 0x419E000E;
inline constexpr uint32_t QK_DEFAULT_MAC_AGING = 300;

extern qk_int32hash_tbl_t *qk_static_mac_cfg_table;
extern qk_mempool_t *qk_static_mac_mem_pool;
extern qk_mempool_t *bdmac_mempool;

int qk_ft_agent_init(void);
void qk_ft_agent_exit(void);

int qk_parse_fwm_global_cfg(const void *data, uint32_t len, const cdm_oid_t *oid, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_parse_fwm_static_mac_drop_cfg(const void *data, uint32_t len, const cdm_oid_t *oid, cdm_od_op_t *op,
                                     qk_cfg_holder *holder);
int qk_configure_static_mac(fwm_hsw_mac_cfg_t *set, uint32_t swbd);
int qk_add_static_mac_list(const qk_fte *entry, uint32_t swbd);
int qk_delete_static_mac_list(qk_bd_mac_cfg *bd, const qk_static_mac_rec *rec);
int qk_alloc_add_bd_mac_cfg_entry(uint32_t swbd);
int qk_check_mac_pushed_list(const qk_static_mac_rec *rec, const fwm_hsw_mac_cfg_t *set, uint32_t *index);
// The bridge-domain agent created or deleted the VLANs' domains in the data
// path (bit n: software BD n of a 4096-bit set, size word first).
int qk_create_mac_dp(const void *vlan_bmp);
int qk_remove_mac_dp(const void *vlan_bmp);
// The key of a MAC in its domain's list.
uint32_t qk_static_mac_key(const uint8_t *mac);
