// Port channels and pinning: the channel table (eight entries, one per
// channel port LTL 1040..1047), channel members and LACP state of uplinks,
// sub-groups and their pinning counters, the supervisor's preferred
// sub-groups and the broadcast sub-group (the ports' link attributes and
// the static pin table are the port table's).
//
// The frame path reads a channel entry's sub-group counts, failure flags and
// broadcast sub-group without a lock; those words are read and written whole
// (qk_port_ld/qk_port_st). The pinning counters change only under the
// entry's write lock, in qk_update_pinned_sub_group_id.
#pragma once
#include <cstddef>
#include <cstdint>

#include "porttable/qk_port_entry.h"
#include "porttable/qk_pc_ops.h"
#include "porttable/qk_porttable.h"

inline constexpr uint32_t QK_PC_ENTRIES = 8;
inline constexpr uint32_t QK_PC_CHANNEL_NONE = 4096;
inline constexpr uint32_t PORTTABLE_MAX_SG_PIN_LIMIT = 990;
inline constexpr uint32_t QK_PC_LB_ALGO_DEFAULT = 2;
// The pinnable system ports: the control interface and the in-band port.
inline constexpr uint32_t QK_LTL_CTRL_IF = 10;
inline constexpr uint32_t QK_LTL_INBAND_L2 = 12;

// Beacon-probing (network-state tracking) counters of a sub-group.
struct qk_pc_bp_counters_t {
    uint64_t counter[7];
};
static_assert(sizeof(qk_pc_bp_counters_t) == 56);

struct qk_portchannel_entry_t {
    uint32_t ltl;             // 1040 + index; 0 = no channel port
    uint32_t channel_number;  // 4096 = none
    uint32_t pp_id;           // owning port profile; 0 = not owned
    uint32_t sg_pnics[QK_PC_SUB_GROUPS];
    uint32_t sg_num_pinned[QK_PC_SUB_GROUPS];
    uint32_t sg_num_l2lisp[QK_PC_SUB_GROUPS];
    uint32_t sg_num_vmotion[QK_PC_SUB_GROUPS];
    uint32_t sg_num_l3vnservice[QK_PC_SUB_GROUPS];
    uint32_t sg_num_special[QK_PC_SUB_GROUPS];
    uint32_t sg_members[QK_PC_SUB_GROUPS][QK_PC_SG_SLOTS];
    uint32_t designated_sub_group;
    // Beacon probing: everything from bp_cfg_vlan to the end.
    uint32_t bp_cfg_vlan;
    uint32_t bp_vlan;
    uint32_t bp_sg_state[QK_PC_SUB_GROUPS];
    uint32_t bp_word;
    uint32_t sg_failed[QK_PC_SUB_GROUPS];
    uint32_t bp_reach[QK_PC_SUB_GROUPS][QK_PC_SUB_GROUPS];
    uint32_t bp_sg_seq[QK_PC_SUB_GROUPS];
    qk_pc_bp_counters_t bp_counters[QK_PC_SUB_GROUPS];
    // Odd while the membership code rewrites sg_pnics and sg_members.
    uint32_t mbr_seq;
};

extern qk_portchannel_entry_t qk_portchannel_table[QK_PC_ENTRIES];
extern qk_rwlock_t qk_portchannel_lock[QK_PC_ENTRIES];
extern uint32_t qk_pc_load_balance_algo;

// ---- Agent records (host byte order) ----
struct qk_pce_info_t {
    uint32_t ltl;
    uint32_t channel_number;
    uint32_t sg_pnics[QK_PC_SUB_GROUPS];
    uint32_t sg_num_pinned[QK_PC_SUB_GROUPS];
    uint32_t sg_members[QK_PC_SUB_GROUPS][QK_PC_SG_SLOTS];
    uint32_t designated_sub_group;
};
static_assert(sizeof(qk_pce_info_t) == 1292);

struct qk_pc_info_t {
    uint32_t ltl;
    uint32_t channel_number;
    uint32_t designated_sub_group;
    uint32_t sg_pnics[QK_PC_SUB_GROUPS];
    uint32_t sg_num_pinned[QK_PC_SUB_GROUPS];
    uint32_t sg_num_vmotion[QK_PC_SUB_GROUPS];
    uint32_t sg_num_l2lisp[QK_PC_SUB_GROUPS];
    uint32_t sg_num_l3vnservice[QK_PC_SUB_GROUPS];
    uint32_t sg_num_special[QK_PC_SUB_GROUPS];
    uint32_t sg_members[QK_PC_SUB_GROUPS][QK_PC_SG_SLOTS];
};
static_assert(sizeof(qk_pc_info_t) == 1804);

// The division of a channel's members into sub-groups (operation 603).
struct qk_sg_record_t {
    uint32_t pnics[QK_PC_SUB_GROUPS];
    uint32_t members[QK_PC_SUB_GROUPS][QK_PC_SG_SLOTS];
};
static_assert(sizeof(qk_sg_record_t) == 1152);

// The supervisor's sub-group preferences of a port (operations 601, 602).
struct qk_pinned_sgids_t {
    uint32_t sgid[QK_PC_SUB_GROUPS];
};
static_assert(sizeof(qk_pinned_sgids_t) == 128);

// Two-word requests: op 1059 {member, index}, op 415 {member, channel},
// op 135 {sub-group, count}, op 596 {sub-group in, state out}.
struct qk_pc_pair_t {
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(qk_pc_pair_t) == 8);

// The table as the channel code's start fills it.
qk_pc_ops_t qk_pc_ops_defaults(void);

// ---- Start and stop (from the port table's start and stop) ----
// The port table's members of the channel table and the pinning to
// channels (called by the module root before the port table's start, which
// starts and stops the channel table through them).
struct qk_porttable_ops_t;
void qk_channel_join_porttable(qk_porttable_ops_t *o);
void qk_port_channel_table_init(void);
void qk_pc_table_entry_init(uint32_t index);
uint32_t qk_pc_table_init(void);  // channel locks, table, pin table, rows
void qk_pc_table_exit(void);
uint32_t qk_pc_op_rows_init(void);
void qk_pc_op_rows_exit(void);

// The channel entry of a channel LTL (its port entry valid, its index below
// 8), else null.
qk_portchannel_entry_t *qk_pc_entry_of_ltl(uint32_t pc_ltl);

// A channel with members in more than one sub-group (its broadcasts arrive
// once per sub-group).
inline bool qk_pc_has_sub_groups(uint32_t pc_ltl)
{
    qk_portchannel_entry_t *pce = qk_pc_entry_of_ltl(pc_ltl);
    if (!pce)
        return false;
    uint32_t n = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS && n < 2; s++)
        if (qk_port_ld(pce->sg_pnics[s]) != 0)
            n++;
    return n > 1;
}

// The sub-group is listed with members and not cut off.
inline bool qk_sg_usable(const qk_portchannel_entry_t *pce, uint32_t s)
{
    return s < QK_PC_SUB_GROUPS && qk_port_ld(pce->sg_pnics[s]) && !qk_port_ld(pce->sg_failed[s]);
}

// A port of a special interface kind: L2 LISP, vMotion or L3 service.
inline bool qk_port_is_special(const qk_port_entry_t *e)
{
    return e->l2lisp_if || e->vmotion_if || e->l3vnservice_if;
}

void qk_get_pc_entry_wlock(uint32_t index);
void qk_rel_pc_entry_wlock(uint32_t index);

// ---- Channel table and membership fields ----
uint32_t qk_get_channel_members(uint32_t index, qk_channel_members_t *members);       // 120
uint32_t qk_set_channel_members(uint32_t index, qk_channel_members_t *members);       // 121
uint32_t qk_get_ltl_channel_members(uint32_t ltl, qk_channel_members_t *members);     // 959
uint32_t qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index);                   // 122
uint32_t qk_set_port_pc_entry_index(uint32_t ltl, uint32_t *index);                   // 123
uint32_t qk_get_port_bundle_port(uint32_t ltl, uint32_t *slot);                       // 133
uint32_t qk_set_port_bundle_port(uint32_t ltl, uint32_t *slot);                       // 132
uint32_t qk_set_port_pc_ltl_used(uint32_t ltl, uint32_t *pc_ltl);                     // 594
uint32_t qk_get_channel_port_index(uint32_t index, uint32_t *ltl);                    // 124
uint32_t qk_set_channel_port_index(uint32_t index, uint32_t *ltl);                    // 125
uint32_t qk_get_num_ports_in_pc(uint32_t index, uint32_t *count);                     // 134
uint32_t qk_get_channel_number(uint32_t index, uint32_t *number);                     // 258
uint32_t qk_set_channel_number(uint32_t index, uint32_t *number);                     // 254
uint32_t qk_get_pce_index_from_channel(uint32_t number, uint32_t *index);             // 255
uint32_t qk_get_lltl_for_channel(uint32_t number, uint32_t *ltl);                     // 253
uint32_t qk_get_channel_is_asym_pc(uint32_t ltl, uint32_t *asym);                     // 526
uint32_t qk_get_pce_info(uint32_t index, qk_pce_info_t *info);                        // 605
uint32_t qk_get_pc_info(uint32_t index, qk_pc_info_t *info);                          // 628
uint32_t qk_set_port_pc_load_balance_algo(uint32_t key, uint32_t *algo);              // 150
uint32_t qk_get_port_pc_load_balance_algo(uint32_t key, uint32_t *algo);              // 151

// ---- Channel members ----
uint32_t qk_add_port_to_lacp_channel(uint32_t key, qk_pc_pair_t *req);                // 1059
uint32_t qk_rem_port_from_lacp_channel(uint32_t ltl);                                 // 1060
uint32_t qk_program_pc_member(uint32_t key, qk_pc_pair_t *req);                       // 415
uint32_t qk_set_num_ports_in_pc(uint32_t index, qk_pc_pair_t *req);                   // 135
uint32_t qk_apply_mbr_profile_to_pc(uint32_t ltl, uint32_t *pc_ltl);                  // 210

// The channel code's member programming (channel/qk_pc_member_table.cpp): places a
// member in a sub-group (0, or all ones when the sub-group is full or the
// id is 32 or more) or takes it out (0, also for a port in no channel; 1
// when the channel's table does not list it); keeps the slots and counts.
uint32_t qk_add_port_to_channel(uint32_t index, uint32_t ltl, uint32_t sgid);
uint32_t qk_remove_port_from_channel(uint32_t ltl, uint32_t *out);
// Speed, mode and duplex of a candidate against the channel's first member
// (channel/qk_pc_compat.cpp): 2 compatible or no member, 34 speed, 33 mode,
// 14 duplex, 1 bad argument.
uint32_t qk_dp_oper_compat_check(qk_portchannel_entry_t *pce, qk_port_entry_t *port, uint32_t a, uint32_t b);

// ---- Channel identity by port profile, channel type ----
uint32_t qk_get_pc_ltl_from_ppid(uint32_t pp_id, uint32_t *ltl);                      // 796
uint32_t qk_get_pce_ind_from_ppid(uint32_t pp_id, uint32_t *index);                   // 804
uint32_t qk_alloc_pc_for_ppid(uint32_t pp_id, uint32_t *ltl);                         // 805
uint32_t qk_find_pc_and_update(uint32_t pp_id, uint32_t *ltl);                        // 1032
uint32_t qk_set_channel_pp_id(uint32_t index, uint32_t *pp_id);                       // 798
uint32_t qk_get_ppid_from_ltl(uint32_t key, uint32_t *pp_id);                         // 797
uint32_t qk_set_port_ppid(uint32_t key, uint32_t *pp_id);                             // 809
uint32_t qk_get_port_channel_type(uint32_t ltl, uint32_t *type);                      // 580
uint32_t qk_set_port_channel_type(uint32_t ltl, uint32_t *type);                      // 579

// ---- LACP state ----
uint32_t qk_set_port_is_lacp(uint32_t ltl, uint32_t *flag);                           // 393
uint32_t qk_get_port_is_lacp(uint32_t ltl, uint32_t *flag);                           // 394
uint32_t qk_set_port_lacp_state(uint32_t ltl, uint32_t *state);                       // 822
uint32_t qk_get_port_lacp_state(uint32_t ltl, uint32_t *state);                       // 823

// ---- Sub-groups ----
uint32_t qk_get_port_sub_grp_id(uint32_t ltl, uint32_t *sgid);                        // 250
uint32_t qk_set_port_sub_grp_id(uint32_t ltl, uint32_t *sgid);                        // 251
uint32_t qk_get_port_pinned_sub_grp_id(uint32_t ltl, uint32_t *sgid);                 // 317
uint32_t qk_set_port_pinned_sub_grp_id(uint32_t ltl, uint32_t *sgid);                 // 318
uint32_t qk_get_designated_sub_group_in_apc(uint32_t index, uint32_t *sgid);          // 392
// 0, or -1 refused; flag 1: lock here and announce after the move.
int qk_update_pinned_sub_group_id(qk_port_entry_t *entry, uint32_t sgid, uint32_t flag);
uint32_t qk_clear_pinned_sgid(uint32_t ltl);

// ---- Repinning of a channel's ports across its sub-groups (channel/qk_pc_repin.cpp) ----
int qk_get_avail_sgid_and_update(uint32_t pc_ltl, qk_port_entry_t *port);
uint32_t qk_is_repin_required(qk_port_entry_t *port, qk_port_entry_t *pc);
void qk_pin_unpinned_virtual_ports(uint32_t index);
uint32_t qk_repin_virtual_ports(uint32_t index, void *unused);                        // 297
void qk_repin_veths_equally_across_sgs(uint32_t index);
void qk_reset_pinning_for_all_access_virtual_ports(uint32_t index);
void qk_reset_pinning_for_access_virtual_ports(uint32_t vlan, uint32_t index);
uint32_t qk_cleanup_pinning_for_pc(uint32_t key, uint32_t *pc_ltl);                   // 353
uint32_t qk_update_channel_members_sgid_chg(uint32_t index, qk_sg_record_t *rec);     // 603
uint32_t qk_get_pc_sgid_state(uint32_t pc_ltl, qk_pc_pair_t *req);                    // 596
uint32_t qk_get_num_sub_group(qk_portchannel_entry_t *pce, uint32_t *count);
int qk_send_post_sgid_chg_mac_move(qk_port_entry_t *port, qk_port_entry_t *pc);

// ---- Supervisor sub-groups ----
uint32_t qk_get_port_pinned_sgids_cpm(uint32_t ltl, void *rec, uint32_t *length);    // 601
uint32_t qk_set_port_pinned_sgids_cpm(uint32_t ltl, void *rec, uint32_t *length);    // 602
int qk_get_avail_pinned_cpm_sgid(qk_port_entry_t *port, qk_portchannel_entry_t *pce, uint32_t *sgid);
uint32_t qk_port_agent_cleanup(uint32_t key, void *unused);                           // 578

// ---- Broadcast sub-group ----
uint32_t qk_set_pc_bcast_sgid(uint32_t pc_ltl, uint32_t *sgid);                       // 696
uint32_t qk_set_bcast_sgid(qk_portchannel_entry_t *pce, uint32_t *sgid);
uint32_t qk_is_bcast_flood_allowed_on_sub_group(uint32_t ltl, uint32_t sgid);

// The debug dump of the channel table (lines through qk_port_dump_printf).
uint32_t qk_pc_table_dump(const char *arg);

// The channel table's members of the bridge's reads (bridge/qk_bridge_port.h):
// a port's channel, a channel's members.
struct qk_br_port_ops_t;
void qk_pc_join_bridge(qk_br_port_ops_t *o);
