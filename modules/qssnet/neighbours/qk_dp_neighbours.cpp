// Weak defaults of the data-path services that qk_dp_neighbours.h lists.
// Each answers as the data path would with that subsystem absent: nothing to
// start or tear down, no card record (the agent is never up), no stored
// configuration. The absent port table accepts every creation and setting
// and keeps nothing, so its getters find nothing. The owners' definitions
// replace them.
#include "qk_dp_neighbours.h"

#include "../pipeline/qk_packet.h"
#include "qk_switch_hooks.h"

#include <cstring>

#include <hsw/qk_ltl.h>

#include "vmk/vmk_status.h"

#define QK_WEAK __attribute__((weak))

namespace {
// The status of the agent-interface operations for "no such port".
constexpr uint32_t QK_NO_PORT = 4;
constexpr uint32_t QK_INVALID = 2;
}  // namespace

// --- Packet pipeline and the card ---------------------------------------------

// The pipeline's context release (a weak reference: resolved when the
// pipeline's contexts are linked, as they are wherever contexts exist).
void qk_free_packet(qk_packet_context *ctx) __attribute__((weak));

// No per-packet scheduler: the frame is dropped, its packet and context
// released.
QK_WEAK uint32_t qk_datapath_sched(qk_packet_context *ctx)
{
    if (!ctx)
        return 0;
    if (ctx->platform_pkt)
        vmk_PktRelease(ctx->platform_pkt);
    if (qk_free_packet)
        qk_free_packet(ctx);
    return 0;
}

QK_WEAK uint32_t qk_datapath_init(void)
{
    return 0;
}

QK_WEAK void qk_datapath_exit(void) {}
QK_WEAK void qk_datapath_enable(void) {}
QK_WEAK void qk_datapath_disable(void) {}

QK_WEAK uint32_t qk_set_card_max_ports(uint32_t key, uint32_t *value)
{
    (void)key;
    return value ? 0 : QK_INVALID;
}

QK_WEAK uint32_t qk_set_card_dvs_status(uint32_t key, uint32_t *up)
{
    (void)key;
    (void)up;
    return 0;
}

QK_WEAK void qk_card_clear_card_info(void) {}

QK_WEAK uint32_t qk_card_set_async_event_state(uint32_t key, uint32_t *state)
{
    (void)key;
    (void)state;
    return 0;
}

QK_WEAK uint32_t qk_set_card_domain(uint32_t key, uint32_t *domain)
{
    (void)key;
    return domain && *domain < 4096 ? 0 : QK_INVALID;
}

QK_WEAK uint32_t qk_set_card_switch_alias(uint32_t key, const char *text, uint32_t *length)
{
    (void)key;
    (void)length;
    return text && strlen(text) <= 47 ? 0 : QK_INVALID;
}

QK_WEAK uint32_t qk_set_card_switch_name(uint32_t key, const char *text, uint32_t *length)
{
    (void)key;
    (void)length;
    return text && strlen(text) <= 47 ? 0 : QK_INVALID;
}

QK_WEAK uint32_t qk_set_card_switch_uuid(uint32_t key, const char *text, uint32_t *length)
{
    (void)key;
    (void)length;
    return text && strlen(text) <= 47 ? 0 : QK_INVALID;
}

// No card record: the alias is empty.
QK_WEAK uint32_t qk_get_card_switch_alias(uint32_t key, char *buffer, uint32_t *size)
{
    (void)key;
    if (!buffer || !size || *size <= 0)
        return QK_INVALID;
    buffer[0] = 0;
    return 0;
}

QK_WEAK uint32_t qk_set_card_version(uint32_t key, const char *text, uint32_t *length)
{
    (void)length;
    return key <= 2 && text && strlen(text) < 128 ? 0 : QK_INVALID;
}

QK_WEAK uint32_t qk_set_dp_init_state(uint32_t key, uint8_t *state)
{
    (void)key;
    (void)state;
    return 0;
}

// No agent interface: the agent is never up.
QK_WEAK uint32_t qk_get_dpa_status(uint32_t key, uint8_t *status)
{
    (void)key;
    if (!status)
        return QK_INVALID;
    *status = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_uuid(uint32_t key, char *buffer, uint32_t *length)
{
    (void)key;
    (void)buffer;
    (void)length;
    return QK_INVALID;
}

// No card record: every field reads as zero, the texts as empty.
QK_WEAK uint32_t qk_get_card_domain(uint32_t key, uint32_t *domain)
{
    (void)key;
    if (!domain)
        return QK_INVALID;
    *domain = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_max_ports(uint32_t key, uint32_t *ports)
{
    (void)key;
    if (!ports)
        return QK_INVALID;
    *ports = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_management_ip(uint32_t key, uint32_t *ip)
{
    (void)key;
    if (!ip)
        return QK_INVALID;
    *ip = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_packet_vlan(uint32_t key, uint32_t *vlan)
{
    (void)key;
    if (!vlan)
        return QK_INVALID;
    *vlan = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_uuid_type(uint32_t key, uint32_t *type)
{
    (void)key;
    if (!type)
        return QK_INVALID;
    *type = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_l3_ctrl_ipaddr(uint32_t key, uint32_t *ip)
{
    (void)key;
    if (!ip)
        return QK_INVALID;
    *ip = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_name(uint32_t key, char *buffer, uint32_t *length)
{
    (void)key;
    if (!buffer || !length || *length == 0)
        return QK_INVALID;
    buffer[0] = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_card_switch_uuid(uint32_t key, char *buffer, uint32_t *length)
{
    (void)key;
    if (!buffer || !length || *length == 0)
        return QK_INVALID;
    buffer[0] = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_user_dpa_mac(uint32_t key, uint8_t *mac)
{
    (void)key;
    if (!mac)
        return QK_INVALID;
    memset(mac, 0, 6);
    return 0;
}

QK_WEAK void qk_set_card_cpm_lveth(const uint8_t *mac, uint32_t lveth)
{
    (void)mac;
    (void)lveth;
}

QK_WEAK uint32_t qk_unset_card_cpm_lveth(const uint8_t *mac)
{
    (void)mac;
    return 1;
}

// No IP database: nothing to restore or remove.
QK_WEAK void qk_ipdb_attach_notify(const qk_attach_notify_t *record)
{
    (void)record;
}

QK_WEAK uint32_t qk_get_card_number(uint32_t key, uint32_t *number)
{
    (void)key;
    if (!number)
        return QK_INVALID;
    *number = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_port_pnic_count(uint32_t key, uint32_t *count)
{
    (void)key;
    if (count)
        *count = 0;
    return 0;
}

QK_WEAK uint32_t qk_get_port_pnic_name(uint32_t index, qk_pnic_record_t *record, uint32_t *size)
{
    (void)index;
    (void)record;
    (void)size;
    return QK_INVALID;
}

// --- Port table -----------------------------------------------------------------

QK_WEAK uint32_t qk_create_port(uint32_t key, void *record)
{
    (void)key;
    (void)record;
    return 0;
}

QK_WEAK uint32_t qk_destroy_port(uint32_t ltl, uint32_t *status)
{
    (void)ltl;
    if (status)
        *status = 0;
    return 0;
}

QK_WEAK uint32_t qk_set_port_platform_device(uint32_t ltl, void *device)
{
    (void)device;
    return ltl < QK_LTL_NUM_PORTS ? 0 : QK_NO_PORT;
}

QK_WEAK void *qk_get_port_platform_device(uint32_t key)
{
    (void)key;
    return nullptr;
}

QK_WEAK uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag)
{
    (void)flag;
    return ltl < QK_LTL_NUM_PORTS ? 0 : QK_NO_PORT;
}

QK_WEAK uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *nic_name, uint32_t *flag)
{
    (void)nic_name;
    if (!flag)
        return QK_INVALID;
    return ltl < QK_LTL_NUM_PORTS ? 0 : QK_NO_PORT;
}

QK_WEAK uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *length)
{
    (void)length;
    if (!mac)
        return QK_INVALID;
    return ltl < QK_LTL_NUM_PORTS ? 0 : QK_NO_PORT;
}

QK_WEAK uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *length)
{
    (void)ltl;
    (void)length;
    return mac ? QK_NO_PORT : QK_INVALID;
}

QK_WEAK void qk_port_eth_detach_notify_features(uint32_t ltl)
{
    (void)ltl;
}

QK_WEAK void qk_make_non_system_port(uint32_t ltl)
{
    (void)ltl;
}

QK_WEAK uint32_t qk_clear_pinned_sgid(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK void qk_clear_port_dis_loop_cfg(uint32_t ltl)
{
    (void)ltl;
}

QK_WEAK uint32_t qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index)
{
    (void)ltl;
    (void)index;
    return QK_NO_PORT;
}

QK_WEAK uint32_t qk_get_channel_members(uint32_t index, qk_channel_members_t *members)
{
    (void)index;
    (void)members;
    return QK_NO_PORT;
}

QK_WEAK uint32_t qk_get_port_stats(uint32_t ltl, void *stats)
{
    (void)ltl;
    (void)stats;
    return QK_NO_PORT;
}

QK_WEAK uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state)
{
    (void)state;
    return ltl < QK_LTL_NUM_PORTS ? 0 : QK_NO_PORT;
}

QK_WEAK uint32_t qk_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl)
{
    (void)ltl;
    if (!pc_ltl)
        return QK_INVALID;
    return QK_NO_PORT;
}

QK_WEAK uint32_t qk_update_rate_eth_veth(uint32_t ltl)
{
    (void)ltl;
    return QK_NO_PORT;
}

QK_WEAK uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink_ltl)
{
    (void)ltl;
    (void)uplink_ltl;
    return 1;
}

QK_WEAK uint8_t qk_iscsi_get_stored_pinning_source(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK void qk_port_table_dump(void *buffer)
{
    (void)buffer;
}

QK_WEAK int qk_port_entry_valid(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK void qk_port_entry_set_valid(uint32_t ltl, uint8_t valid)
{
    (void)ltl;
    (void)valid;
}

QK_WEAK uint32_t qk_port_entry_offload_flags(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK uint32_t qk_port_entry_segment_id(uint32_t ltl)
{
    (void)ltl;
    return 0;
}

QK_WEAK int qk_port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source)
{
    (void)ltl;
    (void)device;
    (void)source;
    return -1;
}

QK_WEAK bitset *qk_port_entry_cbl(uint32_t ltl)
{
    (void)ltl;
    return nullptr;
}

QK_WEAK void qk_port_entry_write_lock(uint32_t ltl)
{
    (void)ltl;
}

QK_WEAK void qk_port_entry_write_unlock(uint32_t ltl)
{
    (void)ltl;
}

QK_WEAK bitset *qk_uplink_table_cbl(uint32_t index)
{
    (void)index;
    return nullptr;
}

// --- Uplinks and port channels -----------------------------------------------------

QK_WEAK void qk_init_bem_tbl(void) {}
QK_WEAK void qk_set_bndl_hash_sel(void) {}
QK_WEAK void qk_lacp_db_init(void) {}

// --- Host properties and switch configuration ----------------------------------------

QK_WEAK void qk_switch_data_cleanup(void) {}

QK_WEAK uint32_t qssnet_switch_data_update(uint32_t kind, const char *text, uint32_t length)
{
    (void)kind;
    (void)text;
    (void)length;
    return 1;  // not applied
}

QK_WEAK void qssnet_port_pg_data_update(uint32_t ltl, const char *pg_name)
{
    (void)ltl;
    (void)pg_name;
}

QK_WEAK void qkpod_register_features(void) {}
QK_WEAK void qk_host_od_register_features(void) {}

QK_WEAK int qk_get_pc_type_from_profile(uint32_t *type, const char *pg_name)
{
    (void)type;
    (void)pg_name;
    return 0;
}

QK_WEAK int qk_get_uplink_mtu_from_profile(uint32_t *mtu, const char *pg_name)
{
    (void)mtu;
    (void)pg_name;
    return 0;
}

QK_WEAK int qk_is_system_port(const char *pg_name, uint8_t *flags)
{
    (void)pg_name;
    (void)flags;
    return 0;
}

QK_WEAK int qk_is_vtep_vm_port(const char *pg_name, uint8_t *flags)
{
    (void)pg_name;
    (void)flags;
    return 0;
}

QK_WEAK uint32_t qssnet_host_data_update(uint32_t kind, const char *text, uint32_t length)
{
    (void)kind;
    (void)text;
    (void)length;
    return 1;
}

QK_WEAK uint32_t qk_process_host_data(uint32_t kind, const char *text, uint32_t length)
{
    (void)kind;
    (void)text;
    (void)length;
    return 1;
}

QK_WEAK uint32_t qk_read_and_process_host_data(uint32_t kind)
{
    (void)kind;
    return 0;
}

QK_WEAK uint32_t qk_update_host_data(uint32_t kind)
{
    (void)kind;
    return 0;
}

// --- Port events -------------------------------------------------------------------

QK_WEAK void qk_uplink_timer_stop(void) {}
QK_WEAK void qk_zero_mac_veth_timer_stop(void) {}

QK_WEAK uint32_t qk_uplink_timer_running(void)
{
    return 0;
}

QK_WEAK uint32_t qk_zero_mac_veth_timer_running(void)
{
    return 0;
}

// --- Port-event hooks: each answers as an empty slot of the table would ---------------

// Without the port events no port gets a table entry: a connect is refused.
// The other events of a port (the control devices' link-up when the switch
// is activated among them) have nothing to act on and are accepted.
QK_WEAK int32_t qvs_netif_port_state_cb(uint32_t event, qvs_portstate_t *record)
{
    (void)record;
    return event == 0 ? -1 : 0;
}

QK_WEAK int32_t qvs_port_data(uint32_t event, uint32_t port_id, void *data, uint32_t *length)
{
    (void)event;
    (void)port_id;
    (void)data;
    (void)length;
    return -1;
}

QK_WEAK void qvs_link_change(qvs_linkchange_t *record)
{
    (void)record;
}

QK_WEAK void qvs_port_status(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state)
{
    (void)port_id;
    (void)admin_state;
    (void)link_state;
}

QK_WEAK int32_t qssnet_send_syslog(uint32_t severity, const char *tag, const char *message)
{
    (void)severity;
    (void)tag;
    (void)message;
    return 0;
}

QK_WEAK int32_t qvs_port_query_cb(uint32_t port_id, qk_port_query_t *query, uint32_t length)
{
    (void)port_id;
    (void)query;
    (void)length;
    return -1;
}

QK_WEAK int32_t qvs_zero_mac_received(uint32_t port_id)
{
    (void)port_id;
    return 0;
}

QK_WEAK int32_t qvs_non_zero_mac_received(uint32_t port_id)
{
    (void)port_id;
    return 0;
}
