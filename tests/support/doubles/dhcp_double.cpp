// DHCP snooping and ARP as the data path answers without them (see the
// header), with the fixture's hooks.
#include "dhcp_double.h"

#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcps.h"
#include "dhcp/qk_ipdb.h"

uint32_t dhcps_running = 0;

hsw_dhcp_double &hsw_dhcp()
{
    static hsw_dhcp_double hooks;
    return hooks;
}

uint32_t qk_dhcps_init(void)
{
    return 0;
}
void qk_dhcps_exit(void) {}
uint32_t qk_arp_init_global_info(void)
{
    return 0;
}
void qk_arp_exit_global_info(void) {}
uint32_t qk_ipdb_init(void)
{
    return 0;
}
void qk_ipdb_exit(void) {}
uint32_t qk_ip_query_init(void)
{
    return 0;
}
void qk_ip_query_exit(void) {}

void qk_ipdb_port_pod_table_cleanup(uint32_t ltl)
{
    if (hsw_dhcp().pod_cleanup)
        hsw_dhcp().pod_cleanup(ltl);
}

void qk_ipdb_attach_notify(const qk_attach_notify_t *record)
{
    if (hsw_dhcp().attach_notify)
        hsw_dhcp().attach_notify(record);
}

qk_stage_result qk_arp_input(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_arp_filter(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_proxy_arp(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

void qk_arp_stage_register(void)
{
    qk_sched_register_stage(QK_STAGE_ARP, "ARP", qk_arp_input, nullptr, nullptr);
}

// What ARP reads of the overlays (filled by the module root at its scheduler step).
qk_arp_overlay_ops_t qk_arp_overlay_ops;
qk_arp_span_ops_t qk_arp_span_ops;

// No resolution: no address ever has a MAC; the sticky settings are taken.
uint32_t qk_arp_resolve(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t *)
{
    return 1;
}
uint32_t qk_arp_sticky_resolve(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint8_t *)
{
    return 1;
}
uint32_t qk_arp_sticky_del_entry(uint32_t, const void *, uint32_t, uint64_t)
{
    return 1;
}
uint32_t qk_get_parp_info(uint32_t, void *)
{
    return 2;
}
uint32_t qk_arp_set_global_sticky_age(uint32_t, uint32_t, uint32_t)
{
    return 1;
}
uint32_t qk_arp_set_global_sticky_alive_callback(qk_arp_alive_fn, uint32_t)
{
    return 1;
}

// No learnt address to replay.
void qk_ipdb_renotify(uint32_t, uint32_t) {}

// No ARP table for any domain.

uint32_t qk_arp_bd_in_init(uint32_t)
{
    return 0;
}
uint32_t qk_arp_bd_in_exit(uint32_t, uint32_t)
{
    return 0;
}

void qk_ipdb_parse_ip(qk_packet_context *) {}

// No DHCP snooping stage: every port trusted, no domains looked up.
uint32_t qk_dhcps_is_port_untrusted(uint32_t)
{
    return 0;
}
void qk_dhcps_stage_register(void) {}
qk_stage_result qk_ingress_dhcps(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
qk_stage_result qk_ingress_dhcps_list(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
void qk_dhcps_intf_shut_notify(uint32_t, uint32_t) {}
uint16_t qk_dhcps_primary_vlan(uint32_t vlan)
{
    return vlan <= 4094 ? (uint16_t)vlan : 0;
}
uint16_t qk_dhcps_vlan_bd(uint16_t)
{
    return 0;
}
uint32_t qk_dhcps_mac_dest_ltl(uint16_t bd, const uint8_t *)
{
    return 1048u + bd;
}
uint32_t qk_dhcps_ip_prefix_martian(uint32_t)
{
    return 0;
}

// No proxy ARP: no gateway is resolved, its MAC reads as zero.
void qk_set_proxy_arp_gw(uint32_t, uint32_t) {}
void qk_set_proxy_arp_client(uint32_t, const uint8_t *, uint32_t) {}
const uint8_t *qk_get_parp_mac(void)
{
    static const uint8_t none[6] = {};
    return none;
}
void qk_port_ip_query_set_count(uint32_t) {}
void qk_port_ip_query_add(uint32_t) {}
