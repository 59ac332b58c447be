// Stand-in for the rest of dhcp/ until the IP query is built: delete this
// file when it lands. Answers as the data path does without it: no IP
// learning from frames.
#include "dhcp/qk_dhcp.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("IP query");

uint32_t qk_ip_query_init(void)
{
    return 0;
}
void qk_ip_query_exit(void) {}

void qk_ipdb_parse_ip(qk_packet_context *) {}

void qk_port_ip_query_set_count(uint32_t) {}
void qk_port_ip_query_add(uint32_t) {}
