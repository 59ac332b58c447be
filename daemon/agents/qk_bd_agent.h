// Records of the bridge-domain agent that its neighbours read: the
// bridge-domain VTEP cache (the DPA show "show dpa bd-cache" walks it, the
// L2 agent feeds it) and the service instances of port profiles (the
// configuration distribution agent frees them with their profile).
#pragma once
#include <cstdint>

#include <hsw/qkbmp_template.h>

#include "qk_hash.h"
#include "qk_list.h"

inline constexpr uint32_t QK_VTEP_FLAG_BGP = 0x8;  // learned through BGP

// One cached VTEP of a bridge domain (data of the domain's vtep_list, by
// pointer, keyed by address).
struct qk_bd_vtep_entry {
    uint32_t ip;  // network order, as carried
    uint32_t flags;
    uint32_t slot;
    uint8_t dsn;  // bd_bgp_dsn (BGP VTEPs) or bd_dsn when last added
};
// A cached bridge domain (data of qk_bd_cache_table, by pointer, keyed by
// software bridge domain).
struct qk_bd_cache_entry {
    uint32_t swbd;
    uint8_t bd_dsn;
    uint8_t bd_bgp_dsn;
    uint16_t vtep_count;
    qk_int32_list_t vtep_list;  // data: qk_bd_vtep_entry *
};
// Null before the agent starts.
extern qk_int32hash_tbl_t *qk_bd_cache_table;

// A VTEP as the L2 agent hands it in: {address, flags, slot, 0}.
struct qk_vtep_cache_entry_t {
    uint32_t addr;  // network order
    uint32_t flags;
    uint32_t slot;
    uint32_t spare;
};
// Adds the VTEP to the software BD's cache (creating the domain's entry):
// 0, 1 out of memory, -1 the list refused it. Removes it: 0 (also without a
// cache entry), -1 when it was not cached.
int qk_add_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *vtep);
int qk_remove_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *vtep);
// The stale clean-up: offline_slots a bmp1024 (null: none), manual and the
// message's flags (0x4 BGP VTEPs, 0x8 distributed ones).
void vxlan_remove_dirty_vteps(const bmp1024 *offline_slots, uint8_t manual, uint8_t clear_flags);

// A service instance of a port profile (item 6; data of the profile's
// serv_inst_list, by pointer): its id, state and the names of the
// encapsulation profiles it uses (data: a u32 name-flags word on the agent
// heap).
inline constexpr uint32_t QK_SERV_INST_DIRTY = 0x01, QK_SERV_INST_NEW = 0x02, QK_SERV_INST_NAMES_CHANGED = 0x04;
inline constexpr uint32_t QK_SERV_INST_SHUT = 0x10, QK_SERV_INST_ACTIVATE = 0x20, QK_SERV_INST_STATE_CHANGED = 0x40;
inline constexpr uint32_t QK_SERV_INST_ENCAP_ADD = 0x1, QK_SERV_INST_ENCAP_DEL = 0x2;
struct qk_serv_inst {
    uint32_t id;
    uint32_t flags;
    uint32_t num_encap_names;
    qk_char_list_t encap_names;
};
