// Stand-in for the rest of dhcp/ until DHCP snooping and the IP query are
// built: delete this file when they land. Answers as the data path does
// without them: no snooping, no IP learning from frames.
#include "dhcp/qk_dhcp.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("DHCP snooping");

uint32_t dhcps_running = 0;

uint32_t qk_ip_query_init(void)
{
    return 0;
}
void qk_ip_query_exit(void) {}

void qk_ipdb_parse_ip(qk_packet_context *) {}
uint32_t qk_dhcps_is_port_untrusted(uint32_t)
{
    return 0;
}

void qk_port_ip_query_set_count(uint32_t) {}
void qk_port_ip_query_add(uint32_t) {}
