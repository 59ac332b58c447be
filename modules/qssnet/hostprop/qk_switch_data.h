// The switch configuration as the host's switch text gives it: the stored
// text and its server data, the keyword handlers, the system port profiles,
// the VLAN moves of the internal and named ports, the host text. The only
// place their functions are declared (the data path's other subsystems use
// hostprop/qk_hostprop.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "hostprop/qk_hostprop.h"
#include "leaf/qk_leaf.h"
#include "porttable/qk_port_entry.h"
#include "qk_glist.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostprop/qk_hostprop_log.h"

// ---- The switch text (switch_data.cpp) ----
inline constexpr uint32_t QK_SERVER_DATA_ELEMS = 3;
inline constexpr uint32_t QK_SERVER_DATA_NAME = 80;
inline constexpr uint32_t QK_SERVER_DATA_MAX = 1024;
struct qk_server_data_elem {
    char name[QK_SERVER_DATA_NAME];
    uint32_t length;
    uint8_t data[QK_SERVER_DATA_MAX];
};
static_assert(sizeof(qk_server_data_elem) == 1108);
static_assert(offsetof(qk_server_data_elem, data) == 84);

// Operation 1039: min(*count, stored length) bytes of the stored text, with
// master-key chunks and server-data bytes masked; the byte count, or -1.
uint32_t qk_get_sod(uint32_t key, void *buf, uint32_t *count);
// Operation 1038: the element whose name the buffer's name field holds,
// copied whole; its data length, or -1.
uint32_t qk_get_server_data(uint32_t key, void *buf);
int qssnet_switch_data_get(void);
void od_dump(const char *title, const char *data, uint32_t length);
void c_dump(const char *title, const char *data, uint32_t length);

// Handlers of the version lines and the do-nothing row.
int switch_cmd_data_version(char *args);
int switch_cmd_end_version(char *args);
int switch_cmd_ignore(char *args);
// The last data version seen ((-1, -1) between texts).
void switch_last_data_version(int32_t *major, int32_t *minor);
// The staging record's changed mark.
inline void qwpa_discovery_changed(void) { qwpa_discovery.changed = 1; }

// ---- Keyword handlers (switch_cmds.cpp) ----
int switch_cmd_ctrl_protocol(char *args);
int switch_cmd_qwpa_ipaddr(char *args);
int switch_cmd_qwpa_port(char *args);
int switch_cmd_qwpa_dvs_name(char *args);
int switch_cmd_ftep_ipaddr(char *args);
int switch_cmd_switch_domain(char *args);
int switch_cmd_switch_name(char *args);
int switch_cmd_cp_version(char *args);
int switch_cmd_primary_mac(char *args);
int switch_cmd_active_pkt_mac(char *args);
int switch_cmd_active_mgmt_mac(char *args);
int switch_cmd_standby_ctrl_mac(char *args);
int switch_cmd_secondary_mac(char *args);
int switch_cmd_qvs_mode(char *args);
int switch_cmd_stun_l3control_ipaddr(char *args);
int switch_cmd_stun_l3control_ipaddr_secondary(char *args);
int switch_cmd_cntl_type_multicast(char *args);
int switch_cmd_l3sec_chunk1(char *args);
int switch_cmd_l3sec_chunk2(char *args);
int switch_cmd_l3sec_chunk3(char *args);
int switch_cmd_l3sec_chunk(uint32_t chunk, char *args);
int switch_cmd_upgrade(char *args);
int switch_cpm_is_old_release(void);
void switch_print_mac(const char *tag, const uint8_t *mac);
// The first 11 characters of the older supervisor release whose upgrade
// lines are still honoured while an upgrade runs.
extern char qk_switch_old_cpm_release[32];

// ---- VLAN handling (switch_vlan.cpp) ----
inline constexpr uint32_t QK_RESERVED_VLAN_PKT = 3968;
inline constexpr uint32_t QK_RESERVED_VLAN_CTRL = 3969;
int switch_cmd_control_vlan(char *args);
int switch_cmd_inband_vlan(char *args);
int switch_cmd_port(char *args);
int cmd_port(char *args);
int switch_move_port_to_vlan(uint32_t ltl, uint32_t vlan);
int switch_create_vlan(uint32_t vlan);
int switch_create_reserved_vlan_if_needed(uint32_t vlan);
void switch_create_vlans_from_list(const char *list, const char *fail_text);
int qssnet_activate_vlan_on_port(uint32_t ltl, uint32_t vlan);
// Calls add for each VLAN of a list such as "10,20-22,30" as it is read:
// 0, or -1 at the first fault (the VLANs before it were added).
int qk_vlan_list_walk(const char *text, void (*add)(uint32_t vlan, void *ctx), void *ctx);
int qk_parse_vlan_list(const char *text, qk_int32_list_t *list);
// A profile's VLAN set back to empty (size word 512, no bit set).
void bmp4096_init(qk_bmp4096_t *bitmap);
// The number a word starts with, automatic base (0x, leading 0, decimal).
uint32_t switch_read_number(const char *word);
// The VLAN's bridge domain, 0 when it has none.
uint32_t switch_vlan_hwbd(uint32_t vlan);

// ---- System port profiles (switch_profile.cpp) ----
inline constexpr uint32_t QK_PROFILE_NAME = 81;
inline constexpr uint32_t QK_PROFILE_NO_VLAN = 4097;
struct qk_switch_profile {
    char name[QK_PROFILE_NAME];
    qklist_element element;
    qk_bmp4096_t vlan_bitmap;
    uint32_t id;
    uint32_t vlan;
    uint32_t duplex;
    uint32_t speed;
    uint32_t mode;
    uint32_t mtu;
    uint8_t chan_mode;
    uint8_t all_vlans;
    uint32_t l3control;
    uint32_t iscsi_multipath;
    uint32_t feature_veth;
    uint32_t opflex_ctrl;
};
inline constexpr uint32_t QK_PROFILE_SYS_DATA = 600;
struct qk_profile_sys_data {
    char name[64];
    uint32_t id;
    uint32_t vlan;
    uint32_t duplex;
    uint32_t speed;
    uint32_t mtu;
    uint32_t mode;
    char vlans[512];
};
static_assert(sizeof(qk_profile_sys_data) == QK_PROFILE_SYS_DATA);
static_assert(offsetof(qk_profile_sys_data, vlans) == 88);
struct qk_sys_prof_cfg {
    uint32_t port_mode;
    uint32_t switch_mode;
    uint32_t type;
    uint32_t value;
    char pg_name[80];
};
static_assert(offsetof(qk_sys_prof_cfg, pg_name) == 16);
static_assert(sizeof(qk_sys_prof_cfg) == 96);
struct qk_profile_chan_notify {
    uint32_t zero;
    uint32_t chan_mode;
    uint32_t one;
};
static_assert(sizeof(qk_profile_chan_notify) == 12);

extern uint32_t qk_profile_id;
extern uint32_t qk_switch_profile_count;  // counted by the first parse pass
uint32_t qk_profile_list_init(void);
void qk_profile_list_destroy(void);
int switch_cmd_profile(char *args);
int cmd_profile(char *args);
int switch_count_profile(char *args);
// The list's profile of that name (case-insensitive) or of that id, under
// the profile list's lock (readers elsewhere copy it with qk_profile_copy).
// By name: 1 with the profile or null in *out, 0 for a null argument; by id:
// 1 found, 0 with null in *out.
int qk_profile_lookup(qk_switch_profile **out, const char *name);
int qk_profile_lookup_by_id(qk_switch_profile **out, uint32_t id);
// A profile taken off the list: a trunk profile's VLANs stop forwarding on
// the uplinks, then it is freed. Returns 1.
int qk_profile_delete(qk_switch_profile *profile);
// Copies the named profile (case-insensitive): 1 found, 0 not.
int qk_profile_copy(const char *name, qk_switch_profile *out);
int qk_profile_copy_by_id(uint32_t id, qk_switch_profile *out);
void qk_dump_profile(const qk_switch_profile *profile);
void qk_dump_profile_all(void);
int qssnet_cmd_profile_print(char *args);
void qk_profile_delete_all(void);
uint32_t qk_get_cfg_from_sys_profile(const char *name, qk_sys_prof_cfg *cfg);
int qk_set_uplink_mtu_on_profile(const uint32_t *mtu, const char *name);
void switch_print_vlan_bitmap(const qk_bmp4096_t *bitmap, char *buffer, uint32_t length);
// The profile operations' rows (300, 301, 1017 read through these).
uint32_t qk_get_config_from_sys_prof(uint32_t key, void *buf);

// ---- Port-group update (switch_pg.cpp) ----
int qk_opflex_activate_all_vlans_on_port(uint32_t ltl, const qk_switch_profile *profile);

// ---- Host text (host_data.cpp) ----
int host_cmd_slot(char *args);
int host_cmd_port(char *args);
uint32_t qssnet_host_data_save(char *buffer, uint32_t size);

