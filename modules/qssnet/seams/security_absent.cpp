// Stand-in for security/ until the firewall and micro-segmentation are built: delete this file when it lands.
// Answers as the data path does without them: the firewall is off, keeps no
// port state, and its worker threads find nothing to do.
#include <hsw/qk_dpa_indirect.h>

#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("firewall and micro-segmentation");

// No port has a micro-segmentation endpoint group.
qk_qwpa_epgnode_t *qk_useg_get_port_epg(qk_port_entry_t *)
{
    return nullptr;
}

uint32_t qk_useg_init(void)
{
    return 0;
}
void qk_useg_exit(void) {}
uint32_t qk_vovad_dfw_init(void)
{
    return 0;
}
void qk_vovad_dfw_exit(void) {}

uint32_t qk_is_dfw_enabled(void)
{
    return 0;
}

uint32_t qk_dfw_requested_pod_size(uint32_t)
{
    return 0;
}

uint32_t qkpod_dfw_state_get(uint32_t, void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_dfw_state_set(uint32_t, const void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

int dfw_thread_entry_add(uint32_t, uint32_t)
{
    return 0;
}

int dfw_thread_entry_read(uint32_t, uint32_t)
{
    return 0;
}

qk_stage_result qk_port_vovad_ingress_dfw_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
qk_stage_result qk_port_vovad_egress_dfw_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_rbacl(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}

void qk_vovad_deinit_dfw_port_table(qk_port_entry_t *) {}
void qk_vovad_init_dfw_port_table(qk_port_entry_t *) {}
