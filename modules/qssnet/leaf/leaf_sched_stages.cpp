// Leaf mode's entries in the scheduler's registry (qk_leaf.h): the
// PreIngress stage, and the control-plane switch-over of Ingress and Layer2.
#include "leaf/qk_leaf.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_stage.h"

void qk_leaf_stages_register(void)
{
    qk_sched_register_stage(QK_STAGE_PRE_INGRESS, "PreIngress", qk_port_pre_ingress_stage, nullptr, nullptr);
}

uint32_t qk_sched_register_card_stages(uint32_t cp_type)
{
    qk_sched_set_card_cp_type(cp_type);
    if (cp_type != QK_CP_QWPA)
        return 0;
    QK_SCHED_LOG(0x10, "%s: CP type QWPA! registering qwpa stages", __func__);
    // In place: frames on other CPUs never meet an empty Ingress or Layer2.
    qk_sched_replace_stage_func(QK_STAGE_INGRESS, qk_port_hswpkt_ingress);
    qk_sched_replace_stage_func(QK_STAGE_LAYER2, qk_layer2_qwpa_lookup);
    QK_KNOB_SET(quick_match, 0);
    return 0;
}
