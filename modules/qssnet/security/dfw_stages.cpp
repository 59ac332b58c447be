// The firewall stages' entries in the scheduler's registry (qk_security.h).
#include "pipeline/qk_stage.h"
#include "security/qk_security.h"

void qk_dfw_stages_register(void)
{
    qk_sched_register_stage(QK_STAGE_INGRESS_DFW, "Ingress DFW", qk_port_vovad_ingress_dfw_stage, nullptr, nullptr);
    qk_sched_register_stage(QK_STAGE_EGRESS_DFW, "Egress DFW", qk_port_vovad_egress_dfw_stage, nullptr, nullptr);
}
