// The card record as its users' tests set it: the absent card's answers
// (nothing kept, the agent never up) except the values in hsw_card() and
// the calls a fixture hooks (hsw_card_hook()).
#include "card_double.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "liveness/qk_liveness.h"

hsw_card_double &hsw_card()
{
    static hsw_card_double card;
    return card;
}

hsw_card_hooks &hsw_card_hook()
{
    static hsw_card_hooks hooks;
    return hooks;
}

// The fixture's answer, where it set the hook.
#define HSW_CARD_HOOK(name, ...)                 \
    if (auto fn = hsw_card_hook().name.load())   \
    return fn(__VA_ARGS__)

qk_card_port_ops_t qk_card_port_ops;

uint32_t qk_card_init(void)
{
    return 0;
}
void qk_card_exit(void) {}

// The leaf-mode VLAN set the card makes at its start: one of 4096 bits.
void *qk_get_vovad_vlan_bmap(void)
{
    static uint8_t bmap[512];
    return bmap;
}

// The supervisor liveness beside the card: no operations registered.
uint32_t qk_card_liveness_init(void)
{
    return 0;
}
void qk_card_liveness_exit(void) {}
uint32_t qk_get_dpa_dr_port(void)
{
    return 0;
}
void qk_get_reason_loss(uint32_t) {}
// No supervisor time was set: the epoch.
void qk_get_cpm_time_sec_msec(uint64_t *sec, uint64_t *msec)
{
    *sec = 0;
    *msec = 0;
}

uint32_t qk_set_card_max_ports(uint32_t key, uint32_t *value)
{
    HSW_CARD_HOOK(set_card_max_ports, key, value);
    return value ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

uint32_t qk_card_dvs_status(void)
{
    HSW_CARD_HOOK(card_dvs_status);
    return 0;
}
uint32_t qk_set_card_dvs_status(uint32_t key, uint32_t *up)
{
    HSW_CARD_HOOK(set_card_dvs_status, key, up);
    return QK_DPA_STATUS_OK;
}

void qk_card_clear_card_info(void) {}

uint32_t qk_card_set_async_event_state(uint32_t key, uint32_t *state)
{
    HSW_CARD_HOOK(card_set_async_event_state, key, state);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_card_domain(uint32_t key, uint32_t *domain)
{
    HSW_CARD_HOOK(set_card_domain, key, domain);
    return domain && *domain < 4096 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

static uint32_t qk_card_text_ok(const char *text)
{
    return text && strlen(text) <= 47 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

uint32_t qk_set_card_switch_alias(uint32_t key, const char *text, uint32_t *length)
{
    HSW_CARD_HOOK(set_card_switch_alias, key, text, length);
    return qk_card_text_ok(text);
}

uint32_t qk_set_card_switch_name(uint32_t key, const char *text, uint32_t *length)
{
    HSW_CARD_HOOK(set_card_switch_name, key, text, length);
    return qk_card_text_ok(text);
}

uint32_t qk_set_card_switch_uuid(uint32_t key, const char *text, uint32_t *length)
{
    HSW_CARD_HOOK(set_card_switch_uuid, key, text, length);
    return qk_card_text_ok(text);
}

// The alias is empty.
uint32_t qk_get_card_switch_alias(uint32_t key, char *buffer, uint32_t *size)
{
    HSW_CARD_HOOK(get_card_switch_alias, key, buffer, size);
    if (!buffer || !size || *size == 0)
        return QK_DPA_STATUS_INVALID;
    buffer[0] = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_card_version(uint32_t key, const char *text, uint32_t *length)
{
    HSW_CARD_HOOK(set_card_version, key, text, length);
    return key <= 2 && text && strlen(text) < 128 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

uint32_t qk_set_dp_init_state(uint32_t key, uint8_t *state)
{
    HSW_CARD_HOOK(set_dp_init_state, key, state);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_dpa_status(uint32_t key, uint8_t *status)
{
    HSW_CARD_HOOK(get_dpa_status, key, status);
    if (!status)
        return QK_DPA_STATUS_INVALID;
    *status = hsw_card().dpa_status;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_dpa_heartbeat(uint32_t, uint32_t *heartbeat)
{
    if (heartbeat)
        *heartbeat = hsw_card().heartbeat;
    return QK_DPA_STATUS_OK;
}

void qk_set_dpa_heartbeat(uint8_t heartbeat)
{
    hsw_card().heartbeat = heartbeat;
}

uint32_t qk_get_card_control_vlan(uint32_t, uint32_t *vlan)
{
    if (!vlan)
        return QK_DPA_STATUS_INVALID;
    *vlan = hsw_card().control_vlan;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_uuid(uint32_t key, char *buffer, uint32_t *length)
{
    HSW_CARD_HOOK(get_card_uuid, key, buffer, length);
    size_t n = strnlen(hsw_card().uuid, sizeof(hsw_card().uuid));
    if (!buffer || !length || n == 0 || n > *length)
        return QK_DPA_STATUS_INVALID;
    memcpy(buffer, hsw_card().uuid, n < *length ? n + 1 : n);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_number(uint32_t key, uint32_t *number)
{
    HSW_CARD_HOOK(get_card_number, key, number);
    if (!number || hsw_card().slot_refused)
        return QK_DPA_STATUS_INVALID;
    *number = hsw_card().slot;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_port_pnic_count(uint32_t key, uint32_t *count)
{
    HSW_CARD_HOOK(get_port_pnic_count, key, count);
    if (count)
        *count = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_port_pnic_name(uint32_t index, qk_pnic_record_t *record, uint32_t *length)
{
    HSW_CARD_HOOK(get_port_pnic_name, index, record, length);
    return QK_DPA_STATUS_INVALID;
}

// Every field of the absent record reads as zero, the texts as empty.
static uint32_t qk_card_zero(uint32_t *out)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    *out = 0;
    return QK_DPA_STATUS_OK;
}

static uint32_t qk_card_empty(char *buffer, uint32_t *length)
{
    if (!buffer || !length || *length == 0)
        return QK_DPA_STATUS_INVALID;
    buffer[0] = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_domain(uint32_t key, uint32_t *domain)
{
    HSW_CARD_HOOK(get_card_domain, key, domain);
    if (!domain)
        return QK_DPA_STATUS_INVALID;
    *domain = hsw_card().domain;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_max_ports(uint32_t key, uint32_t *ports)
{
    HSW_CARD_HOOK(get_card_max_ports, key, ports);
    return qk_card_zero(ports);
}

uint32_t qk_get_card_management_ip(uint32_t, uint32_t *ip)
{
    return qk_card_zero(ip);
}

uint32_t qk_get_card_packet_vlan(uint32_t, uint32_t *vlan)
{
    if (!vlan)
        return QK_DPA_STATUS_INVALID;
    *vlan = hsw_card().packet_vlan;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_uuid_type(uint32_t, uint32_t *type)
{
    return qk_card_zero(type);
}

uint32_t qk_get_card_l3_ctrl_ipaddr(uint32_t, uint32_t *ip)
{
    return qk_card_zero(ip);
}

uint32_t qk_get_card_name(uint32_t key, char *buffer, uint32_t *length)
{
    HSW_CARD_HOOK(get_card_name, key, buffer, length);
    return qk_card_empty(buffer, length);
}

uint32_t qk_get_card_switch_uuid(uint32_t key, char *buffer, uint32_t *length)
{
    HSW_CARD_HOOK(get_card_switch_uuid, key, buffer, length);
    return qk_card_empty(buffer, length);
}

uint32_t qk_get_card_switch_name(uint32_t, char *buffer, uint32_t *length)
{
    return qk_card_empty(buffer, length);
}

uint32_t qk_get_card_management_ipv6(uint32_t, uint8_t *ip)
{
    if (!ip)
        return QK_DPA_STATUS_INVALID;
    memset(ip, 0, 16);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_stats(uint32_t, uint32_t *stats)
{
    return qk_card_zero(stats);
}

uint32_t qk_get_user_dpa_mac(uint32_t key, uint8_t *mac)
{
    HSW_CARD_HOOK(get_user_dpa_mac, key, mac);
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memset(mac, 0, 6);
    return QK_DPA_STATUS_OK;
}

// No supervisor interface has the MAC.
uint32_t qk_set_card_cpm_lveth(const uint8_t *mac, uint32_t lveth)
{
    if (auto fn = hsw_card_hook().set_card_cpm_lveth.load())
        fn(mac, lveth);
    return 1;
}

// No supervisor interface has the MAC.
uint32_t qk_unset_card_cpm_lveth(const uint8_t *mac)
{
    HSW_CARD_HOOK(unset_card_cpm_lveth, mac);
    return 1;
}

uint32_t qk_get_card_tunnel_mode(uint32_t, uint32_t *mode)
{
    if (!mode)
        return QK_DPA_STATUS_INVALID;
    *mode = hsw_card().tunnel_mode;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_l3_ctrl_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_DPA_STATUS_INVALID;
    *ltl = hsw_card().l3_ctrl_ltl;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_host_mgmt_vlan(uint32_t, uint32_t *vlan)
{
    if (!vlan)
        return QK_DPA_STATUS_INVALID;
    *vlan = hsw_card().mgmt_vlan;
    return hsw_card().mgmt_vlan < 4095 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_FAIL;
}

uint32_t qk_get_card_host_mgmt_mac(uint32_t, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memcpy(mac, hsw_card().mgmt_mac, 6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_host_mgmt_ltl(uint32_t, uint32_t *ltl)
{
    if (!ltl)
        return QK_DPA_STATUS_INVALID;
    *ltl = hsw_card().mgmt_ltl;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_pri_cpm_mac(uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memset(mac, 0, 6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_mac_address(uint32_t kind, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    const hsw_card_double &c = hsw_card();
    const uint8_t m[6] = {0x02, 0x48, 0x53, (uint8_t)((kind & 0xf) << 4), (uint8_t)c.domain, (uint8_t)c.slot};
    memcpy(mac, m, 6);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_card_fixed_mac_address(uint32_t n, uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    const uint8_t m[6] = {0x02, 0x48, 0x53, (uint8_t)(0x90 | ((n >> 16) & 0xf)), (uint8_t)(n >> 8), (uint8_t)n};
    memcpy(mac, m, 6);
    return QK_DPA_STATUS_OK;
}

// No BPDU guard or filter on the card.
uint32_t qk_card_bpdu_guard(void)
{
    return 0;
}
uint32_t qk_card_bpdu_filter(void)
{
    return 0;
}
uint32_t qk_card_get_uufb_enabled(uint32_t, void *out)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    memcpy(out, &hsw_card().uufb, 4);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_card_set_uufb_enabled(uint32_t, void *in)
{
    if (!in)
        return QK_DPA_STATUS_INVALID;
    uint32_t v;
    memcpy(&v, in, 4);
    hsw_card().uufb = v & 0xff;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_card_uufb_enabled(void)
{
    return hsw_card().uufb;
}
uint32_t qk_get_card_mcast(uint32_t, uint8_t *mcast)
{
    if (!mcast)
        return QK_DPA_STATUS_INVALID;
    *mcast = hsw_card().mcast;
    return QK_DPA_STATUS_OK;
}
bool qk_card_is_qzu(void)
{
    return hsw_card().qzu;
}
uint32_t qk_card_get_vrrp_port_count(void)
{
    return hsw_card().vrrp_port_count;
}
uint32_t qk_card_incr_vrrp_port_count(void)
{
    return ++hsw_card().vrrp_port_count;
}
uint32_t qk_card_decr_vrrp_port_count(void)
{
    uint32_t &n = hsw_card().vrrp_port_count;
    return n ? --n : 0;
}

uint32_t qk_get_card_stby_cpm_lveth(void)
{
    return 0;
}
uint32_t qk_get_card_pri_cpm_mgmt_lveth(void)
{
    return 0;
}
uint32_t qk_get_card_pri_cpm_pkt_lveth(void)
{
    return 0;
}
uint32_t qk_get_card_pri_cpm_lveth(void)
{
    return 0;
}
uint32_t qk_get_card_log_inb_mac_move(void)
{
    return 0;
}
// The supervisors' and the control plane's MACs: zero, nothing kept.
static uint32_t qk_card_zero_mac(uint8_t *mac)
{
    if (!mac)
        return QK_DPA_STATUS_INVALID;
    memset(mac, 0, 6);
    return QK_DPA_STATUS_OK;
}
uint32_t qk_get_card_stby_cpm_ctrl_mac(uint32_t, uint8_t *mac)
{
    return qk_card_zero_mac(mac);
}
uint32_t qk_get_card_active_cpm_mgmt_mac(uint32_t, uint8_t *mac)
{
    return qk_card_zero_mac(mac);
}
uint32_t qk_get_card_active_cpm_pkt_mac(uint32_t, uint8_t *mac)
{
    return qk_card_zero_mac(mac);
}
uint32_t qk_get_card_cp_primary_mac(uint32_t, uint8_t *mac)
{
    return qk_card_zero_mac(mac);
}
uint32_t qk_get_card_cp_secondary_mac(uint32_t, uint8_t *mac)
{
    return qk_card_zero_mac(mac);
}
uint32_t qk_get_card_cp_multicast_mac(uint32_t, uint8_t *mac)
{
    return qk_card_zero_mac(mac);
}
uint32_t qk_set_card_cp_primary_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_cp_secondary_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_cp_multicast_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_host_mgmt_vlan(uint32_t, uint32_t *vlan)
{
    return vlan && *vlan >= 1 && *vlan <= 4095 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_host_mgmt_ltl(uint32_t, uint32_t *ltl)
{
    return ltl && *ltl >= 50 && *ltl <= 1039 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_host_mgmt_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}

// The fields the switch configuration sets: taken, nothing kept.
uint32_t qk_set_card_control_vlan(uint32_t, uint32_t *vlan)
{
    return vlan ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_packet_vlan(uint32_t, uint32_t *vlan)
{
    return vlan ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_number(uint32_t, uint32_t *slot)
{
    return slot && *slot < 1024 ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_pri_cpm_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_active_cpm_pkt_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_active_cpm_mgmt_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_stby_cpm_ctrl_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_sec_cpm_mac(uint32_t, const uint8_t *mac)
{
    return mac ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_pri_l3control_ip(uint32_t, uint32_t *ip)
{
    return ip ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_sec_l3control_ip(uint32_t, uint32_t *ip)
{
    return ip ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_get_card_upgrade_state(uint32_t, uint32_t *state)
{
    if (!state)
        return QK_DPA_STATUS_INVALID;
    *state = 0;
    return QK_DPA_STATUS_OK;
}
uint32_t qk_set_card_upgrade_state(uint32_t, uint32_t *state)
{
    return state ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_mcast(uint32_t, uint8_t *mcast)
{
    return mcast ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_management_ip(uint32_t, uint32_t *ip)
{
    return ip ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_get_card_version(uint32_t, char *buffer, uint32_t *length)
{
    if (!buffer || !length || *length == 0)
        return QK_DPA_STATUS_INVALID;
    buffer[0] = 0;
    return QK_DPA_STATUS_OK;
}
uint32_t qk_set_card_uuid(uint32_t, const char *text, uint32_t *)
{
    return text ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
uint32_t qk_set_card_name(uint32_t, const char *text, uint32_t *)
{
    return text ? QK_DPA_STATUS_OK : QK_DPA_STATUS_INVALID;
}
