// The platform-manager agent: heartbeats, node-id
// requests, the switch state the receive loop asks about (the switch reset
// and a switch added answered by the test's hooks, dpadbl::hook()).
#include <cstdio>

#include "agents/pfm/qk_pfm_agent.h"
#include "dpa_doubles.h"

int dvs_created = 1;
// 0: the card runs headless; tests set it.
int32_t qk_card_headless_mode = 1;
int qk_is_card_headless_mode(void) { return qk_card_headless_mode; }
int qk_verify_dvs_created(void) { return 0; }
void qk_handle_dvs_added(void)
{
    if (auto fn = dpadbl::hook().dvs_added)
        fn();
}
int qk_hsw_reset(void)
{
    dpadbl::log().push_back("hsw_reset");
    auto fn = dpadbl::hook().hsw_reset;
    return fn ? fn() : 0;
}
void qk_send_cpm_heartbeat(uint32_t node)
{
    char l[32];
    snprintf(l, sizeof l, "heartbeat 0x%x", (unsigned)node);
    dpadbl::log().push_back(l);
}
int qk_send_nodeid_req(void)
{
    dpadbl::log().push_back("nodeid_req");
    return 0;
}
