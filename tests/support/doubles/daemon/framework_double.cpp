// The supervisor framework as the AIPC layer calls it: the shutdown flag,
// the agents' queue, the heartbeat check and the agents' heap, answered by
// the test's hooks (dpadbl::hook()) or as a framework with nothing to do.
#include "dpa_doubles.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"

int qk_dpa_shutdown_flag_is_set(void)
{
    auto fn = dpadbl::hook().shutdown;
    return fn ? fn() : 0;
}
int agent_hzq_queue = -1;
int qk_agent_hzq_bind(uint32_t node)
{
    auto fn = dpadbl::hook().hzq_bind;
    return fn ? fn(node) : 0;
}
void qk_agent_hzq_unbind(void)
{
    if (auto fn = dpadbl::hook().hzq_unbind)
        fn();
    else
        agent_hzq_queue = -1;
}
int qk_demux_check_n_send_cpm_heartbeat(uint32_t *last)
{
    auto fn = dpadbl::hook().heartbeat;
    return fn ? fn(last) : 0;
}
qk_heap_t *qk_agent_heap;
