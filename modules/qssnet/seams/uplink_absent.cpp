// Stand-in for uplink/ until uplinks and port channels are built: delete this file when it lands.
// Answers as the data path does without them: nothing to start or set up.
#include "uplink/qk_uplink.h"

uint32_t qk_aipcinit_init(void)
{
    return 0;
}
void qk_aipcinit_exit(void) {}
uint32_t qk_inband_init(void)
{
    return 0;
}
void qk_inband_exit(void) {}
uint32_t qk_beacon_init(void)
{
    return 0;
}
void qk_beacon_exit(void) {}
void qk_init_bem_tbl(void) {}
void qk_set_bndl_hash_sel(void) {}
// Without the supervisor bus no injection header can be written.
int qk_dbus_injected_encap(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return -1;
}
