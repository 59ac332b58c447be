// Scheduler start and stop: the core stages of the pipeline (the features'
// stages, and leaf mode's switch-over of Ingress and Layer2, are put in by
// their owners).
#include <cstring>

#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_ops.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/sched_init.h"
#include "pipeline/sched_match.h"
#include "pipeline/sched_packet.h"
#include "pipeline/stage_dmac.h"
#include "pipeline/stage_egress.h"
#include "pipeline/stage_egress_list.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_defer.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_sched.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"

// The pipeline's per-packet entry for the receive hooks: the packet gets a
// context and goes to the per-packet scheduler, which owns both from then on.
static int qk_sched_packet_entry(uint32_t src_ltl, qk_platform_pkt_t pkt)
{
    qk_packet_context *ctx = qk_alloc_packet();
    if (!ctx)
        return -1;
    qk_packet_set_platform_pkt(ctx, pkt);
    ctx->src_ltl = src_ltl;
    // The per-packet run is a reader section of the deferred free.
    qk_dp_read_begin();
    qk_datapath_sched(ctx);
    qk_dp_read_end();
    return 0;
}

int qk_scheduler_init(void)
{
    __atomic_store_n(&static_ctx_max_age, qk_platform_cycles_per_second() / 32, __ATOMIC_RELAXED);

    memset(qk_static_contexts, 0, sizeof(qk_static_contexts));
    memset(qk_static_active_contexts, 0, sizeof(qk_static_active_contexts));
    memset(qk_ctx_cache, 0, sizeof(qk_ctx_cache));
    qk_sched_registry_reset();

    qk_sched_register_stage(QK_STAGE_INGRESS, "Ingress", qk_port_ingress_stage, qk_port_ingress_list_stage, nullptr);
    qk_sched_register_stage(QK_STAGE_LAYER2, "Layer2", qk_layer2_lookup, nullptr, nullptr);
    qk_sched_register_stage(QK_STAGE_DMAC_REWRITE, "Egress DMAC REWR", qk_port_dmac_rewrite_stage, nullptr,
                            qk_port_dmac_rewrite_mid_stage);
    qk_sched_register_stage(QK_STAGE_EGRESS_SETUP, "EgressSetup", qk_egress_setup_stage, nullptr, nullptr);
    qk_sched_register_stage(QK_STAGE_EGRESS, "Egress", qk_port_egress_stage, qk_port_egress_list_stage, nullptr);

    qk_sched_stats_clear();
    qk_sched_control_defaults();
    if (qk_sched_ops_init() != 0)
        return -1;
    qk_platform_set_sched_entries(qk_sched_packet_list, qk_sched_packet_entry);
    return 0;
}

int qk_scheduler_exit(void)
{
    QK_KNOB_SET(enabled, 0);
    qk_platform_set_sched_entries(nullptr, nullptr);
    qk_sched_ops_exit();

    if (qk_sched_card_cp_type() != QK_CP_QWPA)
        QK_SCHED_LOG(0x10, "%s: CP type AIPC! Deregistering AIPC stages", __func__);
    else
        QK_SCHED_LOG(0x10, "%s: CP type QWPA! Deregistering qwpa stages", __func__);
    // Ingress and Layer2 go whichever function the switch-over left in them.
    qk_sched_deregister_stage(QK_STAGE_INGRESS, qk_port_ingress_stage, qk_port_ingress_list_stage, nullptr);
    qk_sched_deregister_stage(QK_STAGE_LAYER2, qk_layer2_lookup, nullptr, nullptr);
    qk_sched_deregister_stage(QK_STAGE_EGRESS_SETUP, qk_egress_setup_stage, nullptr, nullptr);
    qk_sched_deregister_stage(QK_STAGE_DMAC_REWRITE, qk_port_dmac_rewrite_stage, nullptr,
                              qk_port_dmac_rewrite_mid_stage);
    uint32_t rc = qk_sched_deregister_stage(QK_STAGE_EGRESS, qk_port_egress_stage, qk_port_egress_list_stage, nullptr);
    // The features' stages go with the registry.
    qk_sched_registry_clear();
    return (int)rc;
}
