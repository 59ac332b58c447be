// Stand-in for the rest of dhcp/ until DHCP snooping and ARP are built:
// delete this file when they land. Answers as the data path does without
// them: no snooping or ARP stage, no IP learning from frames.
#include "dhcp/qk_dhcp.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("DHCP snooping and ARP");

uint32_t dhcps_running = 0;

uint32_t qk_arp_init_global_info(void)
{
    return 0;
}
void qk_arp_exit_global_info(void) {}
uint32_t qk_ip_query_init(void)
{
    return 0;
}
void qk_ip_query_exit(void) {}

qk_stage_result qk_arp_input(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

void qk_ipdb_parse_ip(qk_packet_context *) {}
uint32_t qk_dhcps_is_port_untrusted(uint32_t)
{
    return 0;
}

qk_stage_result qk_arp_filter(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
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
