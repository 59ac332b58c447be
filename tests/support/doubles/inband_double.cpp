// Double of the in-band and AIPC ports' start for fixtures that double the port
// table and the bridge: nothing is started, no operation registered.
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
