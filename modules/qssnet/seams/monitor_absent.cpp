// Stand-in for monitor/ until NetFlow and SPAN are built: delete this file when it lands.
// Answers as the data path does without them: nothing to start, no session
// to detach a port from.
#include "monitor/qk_monitor.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("NetFlow and SPAN");

uint32_t qk_netflow_init(void)
{
    return 0;
}
void qk_netflow_exit(void) {}
uint32_t qk_span_init(void)
{
    return 0;
}
void qk_span_exit(void) {}
void qk_span_detach_notify(uint32_t) {}

void qk_span_ingress(qk_packet_context *, qk_port_entry_t *) {}
void qk_span_egress(qk_packet_context *, qk_port_entry_t *) {}
uint32_t qk_is_vlan_span_src(uint32_t)
{
    return 0;
}
uint32_t qk_span_cleanup(void)
{
    return 0;
}

qk_stage_result qk_port_ingress_netflow(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_netflow(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
