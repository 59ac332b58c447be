// Stand-in for qos/ until the QoS data path is built: delete this file when it lands.
// Answers as the data path does without it: nothing to start.
#include "qos/qk_qos.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("QoS");

uint32_t qk_qos_table_init(void)
{
    return 0;
}
void qk_qos_table_exit(void) {}

void qk_update_mbr(uint32_t, uint32_t, uint32_t, uint32_t) {}
void qk_qos_update_policers(uint32_t) {}

qk_stage_result qk_port_ingress_qos(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_qos(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
