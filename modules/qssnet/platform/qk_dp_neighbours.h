// What the module life cycle, the switch hooks, the port tables, the attach
// notifications and the receive hooks call of the other subsystems of the
// data path (pipeline and card, port table, agent interface, uplinks, host
// properties and switch configuration), of the port events, and of the host
// binding module's property services.
//
// qk_dp_neighbours.cpp gives a weak default of each data-path service: it
// answers as the data path would with that subsystem absent (nothing to set
// up, nothing stored, nothing found). The owners' definitions replace them.
// The host binding module's property services are weak references resolved
// when that module exports them. Until then the wrappers answer as a host
// without switch properties would: nothing to register, nothing stored
// (reads and writes -1), no switch UUID and no port names (-1).
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qk_attach_notify.h>

#include "bitset.h"
#include "dvs/vmk_portset.h"

struct qk_packet_context;

// ---------------------------------------------------------------------------
// Packet pipeline and the card
// ---------------------------------------------------------------------------

uint32_t qk_datapath_init(void);
void qk_datapath_exit(void);
void qk_datapath_enable(void);
void qk_datapath_disable(void);
// Runs the per-packet stages on a context with packet and source LTL set;
// owns the context and its packet from then on.
uint32_t qk_datapath_sched(qk_packet_context *ctx);

enum : uint32_t {
    QK_CARD_MAX_PORTS_PHYS = 1,
    QK_CARD_MAX_PORTS_VETH = 2,
};
uint32_t qk_set_card_max_ports(uint32_t key, uint32_t *value);
uint32_t qk_set_card_dvs_status(uint32_t key, uint32_t *up);
void qk_card_clear_card_info(void);
uint32_t qk_card_set_async_event_state(uint32_t key, uint32_t *state);
uint32_t qk_set_card_domain(uint32_t key, uint32_t *domain);
// Texts of at most 47 characters; *length counts the terminating zero.
uint32_t qk_set_card_switch_alias(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_card_switch_name(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_card_switch_uuid(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_get_card_switch_alias(uint32_t key, char *buffer, uint32_t *size);
uint32_t qk_set_card_version(uint32_t key, const char *text, uint32_t *length);
uint32_t qk_set_dp_init_state(uint32_t key, uint8_t *state);
// The agent status byte of the card record (0: the agent is not up).
uint32_t qk_get_dpa_status(uint32_t key, uint8_t *status);
uint32_t qk_get_card_uuid(uint32_t key, char *buffer, uint32_t *length);
uint32_t qk_get_card_number(uint32_t key, uint32_t *number);
// Fields of the host-card record: (key, out) -> 0, or 2 without out; the
// texts take the buffer's length in *length.
uint32_t qk_get_card_domain(uint32_t key, uint32_t *domain);
uint32_t qk_get_card_max_ports(uint32_t key, uint32_t *ports);
uint32_t qk_get_card_management_ip(uint32_t key, uint32_t *ip);
uint32_t qk_get_card_packet_vlan(uint32_t key, uint32_t *vlan);
uint32_t qk_get_card_uuid_type(uint32_t key, uint32_t *type);
uint32_t qk_get_card_l3_ctrl_ipaddr(uint32_t key, uint32_t *ip);
uint32_t qk_get_card_name(uint32_t key, char *buffer, uint32_t *length);
uint32_t qk_get_card_switch_uuid(uint32_t key, char *buffer, uint32_t *length);
// The agent's MAC address (6 bytes; all zero until the agent sets it).
uint32_t qk_get_user_dpa_mac(uint32_t key, uint8_t *mac);
// The supervisor interface whose MAC this is learns its vEth number; unset
// clears it: 0, or 1 when no supervisor interface has the MAC.
void qk_set_card_cpm_lveth(const uint8_t *mac, uint32_t lveth);
uint32_t qk_unset_card_cpm_lveth(const uint8_t *mac);
uint32_t qk_get_port_pnic_count(uint32_t key, uint32_t *count);
// The NIC record: its name first.
inline constexpr uint32_t QK_PNIC_RECORD_NAME_LEN = 33;
struct qk_pnic_record_t {
    char name[QK_PNIC_RECORD_NAME_LEN];
};
uint32_t qk_get_port_pnic_name(uint32_t index, qk_pnic_record_t *record, uint32_t *size);

// ---------------------------------------------------------------------------
// Port table
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_PORT_STATS_SIZE = 400;
uint32_t qk_create_port(uint32_t key, void *record);
uint32_t qk_destroy_port(uint32_t ltl, uint32_t *status);
uint32_t qk_set_port_platform_device(uint32_t ltl, void *device);
void *qk_get_port_platform_device(uint32_t key);
uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag);
uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *nic_name, uint32_t *flag);
uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *length);
uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *length);
void qk_port_eth_detach_notify_features(uint32_t ltl);
void qk_make_non_system_port(uint32_t ltl);
uint32_t qk_clear_pinned_sgid(uint32_t ltl);
void qk_clear_port_dis_loop_cfg(uint32_t ltl);
uint32_t qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index);
// A channel's members (operations 120, 959): the member count and the eight
// member slots of each sub-group, then the ports pinned to each sub-group.
struct qk_channel_members_t {
    uint32_t count[32];
    uint32_t member[32][8];
    uint32_t num_pinned[32];
};
static_assert(sizeof(qk_channel_members_t) == 1280);
uint32_t qk_get_channel_members(uint32_t index, qk_channel_members_t *members);
uint32_t qk_get_port_stats(uint32_t ltl, void *stats);
uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state);
uint32_t qk_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl);
uint32_t qk_update_rate_eth_veth(uint32_t ltl);
uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink_ltl);
uint8_t qk_iscsi_get_stored_pinning_source(uint32_t ltl);
void qk_port_table_dump(void *buffer);

// Fields of a port-table entry (LTL 0-1047).
int qk_port_entry_valid(uint32_t ltl);
void qk_port_entry_set_valid(uint32_t ltl, uint8_t valid);
uint32_t qk_port_entry_offload_flags(uint32_t ltl);
uint32_t qk_port_entry_segment_id(uint32_t ltl);
// Stores the pinned uplink device name (at most 63 characters) and the
// pinning source: 0, or -1 when the entry is not valid.
int qk_port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source);
// The port entry's own CBL bitmap (may be null) and its read-write lock.
bitset *qk_port_entry_cbl(uint32_t ltl);
void qk_port_entry_write_lock(uint32_t ltl);
void qk_port_entry_write_unlock(uint32_t ltl);
// The uplink CBL bitmaps: 0-31 for LTL 18-49, 32-39 for LTL 1040-1047; null
// without a port table.
bitset *qk_uplink_table_cbl(uint32_t index);

// ---------------------------------------------------------------------------
// Agent interface
// ---------------------------------------------------------------------------

// The senders and the registry: qk_dpa_ops.h.
#include "qk_dpa_ops.h"

// ---------------------------------------------------------------------------
// IP database
// ---------------------------------------------------------------------------

// A port's attach or detach: restores or removes its learnt addresses.
void qk_ipdb_attach_notify(const qk_attach_notify_t *record);

// ---------------------------------------------------------------------------
// Uplinks and port channels
// ---------------------------------------------------------------------------

void qk_init_bem_tbl(void);
void qk_set_bndl_hash_sel(void);
void qk_lacp_db_init(void);

// ---------------------------------------------------------------------------
// Host properties and switch configuration
// ---------------------------------------------------------------------------

void qk_switch_data_cleanup(void);
// 0 applied, 3 unchanged, other values an error.
uint32_t qssnet_switch_data_update(uint32_t kind, const char *text, uint32_t length);
void qssnet_port_pg_data_update(uint32_t ltl, const char *pg_name);
void qkpod_register_features(void);
void qk_host_od_register_features(void);
int qk_get_pc_type_from_profile(uint32_t *type, const char *pg_name);
int qk_get_uplink_mtu_from_profile(uint32_t *mtu, const char *pg_name);
int qk_is_system_port(const char *pg_name, uint8_t *flags);
int qk_is_vtep_vm_port(const char *pg_name, uint8_t *flags);
uint32_t qssnet_host_data_update(uint32_t kind, const char *text, uint32_t length);
uint32_t qk_process_host_data(uint32_t kind, const char *text, uint32_t length);
uint32_t qk_read_and_process_host_data(uint32_t kind);
uint32_t qk_update_host_data(uint32_t kind);

// ---------------------------------------------------------------------------
// Port events: the port timers stopped at unload
// ---------------------------------------------------------------------------

void qk_uplink_timer_stop(void);
void qk_zero_mac_veth_timer_stop(void);
// 1 while the timer is marked running.
uint32_t qk_uplink_timer_running(void);
uint32_t qk_zero_mac_veth_timer_running(void);

// ---------------------------------------------------------------------------
// Host binding module: property and port services
// ---------------------------------------------------------------------------

QK_EXPORT int qvs_register_dvs_props(vmk_Portset *portset) __attribute__((weak));
QK_EXPORT int qvs_unregister_dvs_props(void) __attribute__((weak));
QK_EXPORT int qvs_get_switch_uuid(char *buffer) __attribute__((weak));
QK_EXPORT int qvs_get_port_name(uint32_t port_id, char *buffer, int32_t length) __attribute__((weak));
QK_EXPORT int qvs_read_host_config(const char *key, const char *switch_name, char *buffer, int32_t size)
    __attribute__((weak));
QK_EXPORT int qvs_write_host_config(const char *key, const char *switch_name, const char *text,
                                    uint32_t length) __attribute__((weak));
QK_EXPORT int qvs_read_port_config(void *context, uint32_t port_id, char *buffer, int32_t size)
    __attribute__((weak));
QK_EXPORT int qvs_write_port_config(void *context, uint32_t port_id, const char *text, int32_t length)
    __attribute__((weak));

inline int qk_trq_register_dvs_props(vmk_Portset *portset)
{
    return qvs_register_dvs_props ? qvs_register_dvs_props(portset) : 0;
}
inline int qk_trq_unregister_dvs_props(void)
{
    return qvs_unregister_dvs_props ? qvs_unregister_dvs_props() : 0;
}
inline int qk_trq_get_switch_uuid(char *buffer)
{
    return qvs_get_switch_uuid ? qvs_get_switch_uuid(buffer) : -1;
}
inline int qk_trq_get_port_name(uint32_t port_id, char *buffer, int32_t length)
{
    return qvs_get_port_name ? qvs_get_port_name(port_id, buffer, length) : -1;
}
inline int qk_trq_read_host_config(const char *key, const char *sw, char *buffer, int32_t size)
{
    return qvs_read_host_config ? qvs_read_host_config(key, sw, buffer, size) : -1;
}
inline int qk_trq_write_host_config(const char *key, const char *sw, const char *text, uint32_t length)
{
    return qvs_write_host_config ? qvs_write_host_config(key, sw, text, length) : -1;
}
inline int qk_trq_read_port_config(void *ctx, uint32_t port_id, char *buffer, int32_t size)
{
    return qvs_read_port_config ? qvs_read_port_config(ctx, port_id, buffer, size) : -1;
}
inline int qk_trq_write_port_config(void *ctx, uint32_t port_id, const char *text, int32_t length)
{
    return qvs_write_port_config ? qvs_write_port_config(ctx, port_id, text, length) : -1;
}
