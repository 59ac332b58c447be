// The operation-table rows of channels, members, sub-groups and pinning,
// LACP state and link attributes, each with the size of the record its
// handler reads or writes (the dispatcher refuses a shorter buffer).
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "channel/qk_pc_table.h"

namespace {

// The handler is a template argument, so each one gets its own plain function with the void
// pointer signature the table needs, and no state has to be carried at run time. The cast is
// unchecked: T must be the record the caller's buffer holds.
template <typename T, uint32_t (*F)(uint32_t, T *)> uint32_t qk_pc_buf(uint32_t key, void *buf)
{
    return F(key, static_cast<T *>(buf));
}

// Name serves both as the row's printed name and as the handler. A handler whose record type
// differs from T does not compile, but nothing ties size to T, so the two must be changed
// together.
#define ROW(op, name, T, size) {op, #name, nullptr, (qk_pc_buf<T, name>), nullptr, nullptr, size, 0}
#define ROW_U32(op, name) ROW(op, name, uint32_t, 4)
#define ROW_PAIR(op, name) ROW(op, name, qk_pc_pair_t, sizeof(qk_pc_pair_t))
// These handlers already take an untyped buffer and a length pointer, so they go into the fifth
// slot without a wrapper. They check and set the length themselves, as
// qk_get_port_pinned_sgids_cpm does.
#define ROW_COUNT(op, name, size) {op, #name, nullptr, nullptr, name, nullptr, size, 0}

// Operation 1060 needs no buffer. This wrapper has the key-only signature of the row's third slot.
uint32_t qk_pc_rem_member(uint32_t key)
{
    return qk_rem_port_from_lacp_channel(key);
}

// Rows are kept in rising order of operation number, each number once. A size of 0 makes no demand
// on the buffer, so the handler must cope with a missing one: qk_set_port_pc_load_balance_algo
// returns early on null, while qk_repin_virtual_ports and qk_port_agent_cleanup do not use theirs.
const qk_dpa_op_impl qk_pc_op_rows[] = {
    ROW_U32(1, qk_get_port_mtu),
    ROW_U32(33, qk_get_port_auto_neg),
    ROW_U32(34, qk_set_port_auto_neg),
    ROW_U32(35, qk_get_port_speed),
    ROW_U32(36, qk_set_port_speed),
    ROW_U32(37, qk_get_port_duplex),
    ROW_U32(38, qk_set_port_duplex),
    ROW_U32(39, qk_get_port_link_state),
    ROW_U32(41, qk_set_port_mtu),
    ROW_U32(113, qk_set_port_link_state),
    ROW(120, qk_get_channel_members, qk_channel_members_t, sizeof(qk_channel_members_t)),
    ROW(121, qk_set_channel_members, qk_channel_members_t, sizeof(qk_channel_members_t)),
    ROW_U32(122, qk_get_port_pc_entry_index),
    ROW_U32(123, qk_set_port_pc_entry_index),
    ROW_U32(124, qk_get_channel_port_index),
    ROW_U32(125, qk_set_channel_port_index),
    ROW_U32(126, qk_get_port_pc_ltl),
    ROW_U32(127, qk_set_port_pc_ltl),
    ROW_U32(132, qk_set_port_bundle_port),
    ROW_U32(133, qk_get_port_bundle_port),
    ROW_U32(134, qk_get_num_ports_in_pc),
    ROW_PAIR(135, qk_set_num_ports_in_pc),
    ROW(150, qk_set_port_pc_load_balance_algo, uint32_t, 0),
    ROW_U32(151, qk_get_port_pc_load_balance_algo),
    ROW_U32(210, qk_apply_mbr_profile_to_pc),
    ROW_U32(250, qk_get_port_sub_grp_id),
    ROW_U32(251, qk_set_port_sub_grp_id),
    ROW_U32(253, qk_get_lltl_for_channel),
    ROW_U32(254, qk_set_channel_number),
    ROW_U32(255, qk_get_pce_index_from_channel),
    ROW_U32(258, qk_get_channel_number),
    ROW(271, qk_get_pc_ifidx_to_lltl, uint32_t, 0),
    ROW(297, qk_repin_virtual_ports, void, 0),
    ROW_U32(317, qk_get_port_pinned_sub_grp_id),
    ROW_U32(318, qk_set_port_pinned_sub_grp_id),
    ROW_U32(353, qk_cleanup_pinning_for_pc),
    ROW_U32(392, qk_get_designated_sub_group_in_apc),
    ROW_U32(393, qk_set_port_is_lacp),
    ROW_U32(394, qk_get_port_is_lacp),
    ROW_PAIR(415, qk_program_pc_member),
    ROW_U32(430, qk_change_port_mtu),
    ROW(526, qk_get_channel_is_asym_pc, uint32_t, 0),
    ROW(578, qk_port_agent_cleanup, void, 0),
    ROW_U32(579, qk_set_port_channel_type),
    ROW_U32(580, qk_get_port_channel_type),
    ROW_U32(594, qk_set_port_pc_ltl_used),
    ROW_PAIR(596, qk_get_pc_sgid_state),
    ROW_COUNT(601, qk_get_port_pinned_sgids_cpm, sizeof(qk_pinned_sgids_t)),
    ROW_COUNT(602, qk_set_port_pinned_sgids_cpm, sizeof(qk_pinned_sgids_t)),
    ROW(603, qk_update_channel_members_sgid_chg, qk_sg_record_t, sizeof(qk_sg_record_t)),
    ROW(605, qk_get_pce_info, qk_pce_info_t, sizeof(qk_pce_info_t)),
    ROW(628, qk_get_pc_info, qk_pc_info_t, sizeof(qk_pc_info_t)),
    ROW(672, qk_set_nic_settings, qk_nic_settings_rec_t, sizeof(qk_nic_settings_rec_t)),
    ROW_U32(696, qk_set_pc_bcast_sgid),
    ROW_U32(796, qk_get_pc_ltl_from_ppid),
    ROW_U32(797, qk_get_ppid_from_ltl),
    ROW_U32(798, qk_set_channel_pp_id),
    ROW_U32(804, qk_get_pce_ind_from_ppid),
    ROW_U32(805, qk_alloc_pc_for_ppid),
    ROW_U32(807, qk_remove_port_from_channel),
    ROW_U32(809, qk_set_port_ppid),
    ROW_U32(822, qk_set_port_lacp_state),
    ROW_U32(823, qk_get_port_lacp_state),
    ROW(959, qk_get_ltl_channel_members, qk_channel_members_t, sizeof(qk_channel_members_t)),
    ROW(962, qk_get_nic_settings, qk_nic_settings_rec_t, sizeof(qk_nic_settings_rec_t)),
    ROW(986, qk_get_nic_link_params, qk_nic_settings_rec_t, sizeof(qk_nic_settings_rec_t)),
    ROW_U32(1032, qk_find_pc_and_update),
    ROW_PAIR(1059, qk_add_port_to_lacp_channel),
    {1060, "qk_rem_port_from_lacp_channel", qk_pc_rem_member, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_pc_op_rows_init(void)
{
    // The result is reduced to 0 or 1. On failure qk_pc_table_init logs an error and carries on,
    // so the rest of the channel code still starts.
    return qk_dpa_op_register(qk_pc_op_rows, std::size(qk_pc_op_rows)) == 0 ? 0 : 1;
}

void qk_pc_op_rows_exit(void)
{
    // Must name the same table and count as the registration. It runs first in qk_pc_table_exit,
    // before the pin table and the channel locks that the handlers depend on are taken down.
    qk_dpa_op_unregister(qk_pc_op_rows, std::size(qk_pc_op_rows));
}
