// Stand-in for the rest of dhcp/ until DHCP snooping is built: delete this
// file when it lands. Answers as the data path does without it: no
// snooping.
#include "dhcp/qk_dhcp.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("DHCP snooping");

uint32_t dhcps_running = 0;

uint32_t qk_dhcps_is_port_untrusted(uint32_t)
{
    return 0;
}
