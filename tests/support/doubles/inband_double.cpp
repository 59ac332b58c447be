// Double of the in-band port's start for fixtures that double the port
// table and the bridge: nothing is started, no operation registered.
#include "uplink/qk_uplink.h"

uint32_t qk_inband_init(void)
{
    return 0;
}
void qk_inband_exit(void) {}
