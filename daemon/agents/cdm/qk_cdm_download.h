// Download of records into the data path (operations 819, 826, 801), the
// apply of collected changes to the ports (operation 790), the local
// bring-up and bring-down of ports, and the profiles' port lists and
// queries. Main thread, except qk_get_port_prof_info.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_cdm_cfg.h"

// The last change-driven download.
extern qk_cfg_for_dp_t qk_cfg_for_dp;

// Downloads a stored record after a change: 1 when it was sent, 0 when
// nothing was sent, -1 when the data path refused it (its pending flag stays
// set, so the apply's full download tries again).
int qk_download_config_to_dp(const cdm_od_op_t *op, void *record);
// Full downloads of a profile (always sent) and of an interface (sent when an
// item is present): 0, or -1 for a null record or a refused download.
int qk_download_prof_to_dp(qk_profile_cfg *profile);
int qk_download_intf_to_dp(uint32_t ltl, qk_interface_cfg *intf);
// Downloads the port's interface override when it is pending.
void qk_check_n_download_intf(uint32_t ltl);
// The network's changed items: 0 when nothing was sent or it was taken, -1
// when the data path refused it.
int qk_download_nw_config_to_dp(qk_network_cfg *nw);
// Gives the data path the interface object of a virtual port: 0.
int qk_cdm_push_interface_od_to_dp(uint32_t ltl, const cdm_od_op_t *op, uint32_t len);
// Drops a port's interface configuration from the data path: 0, -1 for 0.
int qk_del_intf_obj_from_dp(uint32_t if_index);
// The port's if_index (operation 281 for virtual-port-like LTLs, else 27), 0 when none.
uint32_t qk_cdm_port_if_index(uint32_t ltl);

// Applies the changes of the three modified lists to the ports and empties them: 0.
int qk_cdm_apply_config_change(void);
// Profile batches of operation 790.
inline constexpr uint32_t QK_CFG_APPLY_BATCH = 25;

// Local bring-up and bring-down. A port's attach data names its profile
// and network; without a profile the port is set down (state 2, reason 229).
struct qk_attach_data_t;
int qk_bring_up_port_locally(const qk_attach_data_t *att);
int qk_find_prof_by_att_data(const qk_attach_data_t *att, qk_profile_cfg **prof, qk_network_cfg **nw);
int qk_find_prof_nw_by_alias(const qk_attach_data_t *att, qk_profile_cfg **prof, qk_network_cfg **nw);
int qk_bring_up_ltl_locally(uint32_t ltl, qk_profile_cfg *profile, qk_network_cfg *nw);
// mac: the adapter a virtual port's detach is for; the data path destroys the
// LTL's port only while it still holds that adapter (null: whatever it holds).
int qk_bring_down_port_locally(uint32_t pp_id, const char *nw_guid, uint32_t if_index, uint32_t ltl,
                               const uint8_t *mac = nullptr);
void qk_reinit_port(uint32_t ltl);
void qk_apply_intf_od(uint32_t ltl, uint32_t if_index);

// A parked private-VLAN host port.
struct qk_pvlan_headless_entry_t {
    uint32_t ltl;
    uint32_t pp_id;
};
// A downed port's interface override kept for a while (purge off).
struct qk_auto_config_purge_entry_t {
    qk_auto_config_purge_entry_t *next;
    qk_auto_config_purge_entry_t **back;
    uint32_t if_index;
    uint32_t ltl;
    uint32_t state;  // 2 waiting for the timer, 1 taken back by a bring-up
    uint64_t timer;
};
// The queue of kept overrides, appended at its tail: the first entry and
// the next field of the last (the first field while empty).
struct qk_auto_config_purge_list_t {
    qk_auto_config_purge_entry_t *first;
    qk_auto_config_purge_entry_t **last;
};
extern qk_auto_config_purge_list_t auto_config_purge_list;
inline constexpr uint32_t QK_PURGE_WAIT = 2, QK_PURGE_TAKEN = 1;
inline constexpr uint32_t QK_AUTO_CONFIG_PURGE_DELAY_US = 5000000;
int qk_auto_config_purge_entry(uint32_t if_index, uint32_t ltl);
int qk_auto_config_purge_stop_timer(qk_auto_config_purge_entry_t *entry);
int qk_auto_config_purge_entry_timeout_hdl(void *entry);
// The queue's first entry (tests and dumps).
qk_auto_config_purge_entry_t *qk_auto_config_purge_first(void);
// Frees the queue (agent stop): timers cancelled.
void qk_auto_config_purge_flush(void);

// Port lists.
void qk_add_port_to_profile(qk_profile_cfg *profile, uint32_t ltl);
void qk_remove_port_from_profile(qk_profile_cfg *profile, uint32_t ltl);
void qk_remove_port_from_pp_id(uint32_t pp_id, uint32_t ltl);
qk_int32_list_t *qk_get_prof_portlist(uint32_t pp_id);
qk_profile_cfg *qk_get_uplink_profile(void);
void qk_populate_dp_encap_port_list_per_pp(qk_profile_cfg *profile, uint32_t *ltls);
// The ports of an encapsulation profile's port profiles, for its mappings:
// words 1.. of the array (word 0, its room, set by the caller), leaving out
// profiles whose service instance for it is shut; the uplink form takes
// uplink ports only.
struct qk_encap_profile_cfg;
uint32_t qk_get_encap_prof_state_in_pp(qk_encap_profile_cfg *encap, qk_prof_intf_cfg *cfg);
void qk_populate_dp_encap_port_list_per_ep(qk_encap_profile_cfg *encap, uint32_t *ltls);
void qk_populate_dp_eth_encap_port_list_per_ep(qk_encap_profile_cfg *encap, uint32_t *ltls);

// The command-API profile query's record.
struct __attribute__((packed)) qk_port_prof_info_t {
    uint32_t pp_id;
    char name[80];
    uint32_t port_cnt;
    uint8_t admin_state;
    uint8_t mode;
    uint8_t chan_mode;
    uint8_t capability;
    uint32_t mtu;
    uint16_t access_vlan;
    uint16_t native_vlan;
    uint8_t allowed_vlans[QK_CFG_VLAN_BMP_BYTES];
    char ipacl_in[80], ipacl_out[80];
    char macacl_in[80], macacl_out[80];
    char mon_in[80], mon_out[80];
    uint8_t present[QK_CFG_ITEM_COUNT];
};
static_assert(sizeof(qk_port_prof_info_t) == 1166);
static_assert(offsetof(qk_port_prof_info_t, name) == 4);
static_assert(offsetof(qk_port_prof_info_t, port_cnt) == 84);
static_assert(offsetof(qk_port_prof_info_t, admin_state) == 88);
static_assert(offsetof(qk_port_prof_info_t, capability) == 91);
static_assert(offsetof(qk_port_prof_info_t, mtu) == 92);
static_assert(offsetof(qk_port_prof_info_t, access_vlan) == 96);
static_assert(offsetof(qk_port_prof_info_t, native_vlan) == 98);
static_assert(offsetof(qk_port_prof_info_t, allowed_vlans) == 100);
static_assert(offsetof(qk_port_prof_info_t, ipacl_in) == 616);
static_assert(offsetof(qk_port_prof_info_t, ipacl_out) == 696);
static_assert(offsetof(qk_port_prof_info_t, macacl_in) == 776);
static_assert(offsetof(qk_port_prof_info_t, macacl_out) == 856);
static_assert(offsetof(qk_port_prof_info_t, mon_in) == 936);
static_assert(offsetof(qk_port_prof_info_t, mon_out) == 1016);
static_assert(offsetof(qk_port_prof_info_t, present) == 1096);
