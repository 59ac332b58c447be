// Stand-in for the rest of uplink/ (control ports, LACP, ECP, beacons, the
// in-band encapsulation) until it is built: delete this file when it lands.
// Answers as the data path does without them: nothing to start or set up,
// no control frame consumed, no in-band frame encapsulated.
#include "uplink/qk_uplink.h"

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

