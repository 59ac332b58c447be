// Double of the uplink control ports' start and of network-state tracking
// for fixtures that double the port table, the card or the bridge: nothing
// is started, no operation registered, and no frame is a beacon.
#include "uplink/qk_uplink.h"

uint32_t qk_inband_init(void)
{
    return 0;
}
void qk_inband_exit(void) {}
uint32_t qk_aipcinit_init(void)
{
    return 0;
}
void qk_aipcinit_exit(void) {}

uint32_t qk_beacon_init(void)
{
    return 0;
}
void qk_beacon_exit(void) {}
uint32_t qk_is_beacon_pkt(qk_packet_context *)
{
    return 0;
}
uint32_t qk_beacon_packet_handler(qk_packet_context *)
{
    return 1;
}
