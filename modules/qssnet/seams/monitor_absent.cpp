// Stand-in for NetFlow until it is built: delete this file when it lands.
// Answers as the data path does without it: nothing to start, no monitor.
#include "monitor/qk_monitor.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("NetFlow");

uint32_t qk_netflow_init(void)
{
    return 0;
}
void qk_netflow_exit(void) {}
qk_stage_result qk_port_ingress_netflow(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_netflow(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
