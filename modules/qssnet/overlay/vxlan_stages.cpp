// Stages 20 "VXLAN Encap", 21 "VXLAN Replicate" and 25 "VXLAN Decap" in the
// scheduler's registry: their per-packet functions, the VXLAN counters' list
// function and the middle functions; and L3 LISP's stages 13, 18 and 19,
// which share the middle functions.
#include "overlay/qk_l3lisp.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_stage.h"

void qk_vxlan_stages_register(void)
{
    qk_sched_register_stage(QK_STAGE_VXLAN_ENCAP, "VXLAN Encap", qk_l2lisp_encap_stage, qk_l2lisp_stats_list_stage,
                            qk_lisp_encap_list_stage);
    qk_sched_register_stage(QK_STAGE_VXLAN_REPLICATE, "VXLAN Replicate", nullptr, nullptr, qk_lisp_repl_list_stage);
    qk_sched_register_stage(QK_STAGE_VXLAN_DECAP, "VXLAN Decap", qk_l2lisp_decap_stage, qk_l2lisp_stats_list_stage,
                            qk_lisp_decap_list_stage);
}

void qk_l3lisp_stages_register(void)
{
    qk_sched_register_stage(QK_STAGE_L3LISP_PREPROCESS, "L3 LISP PreProcess", qk_l3lisp_preprocess_stage, nullptr,
                            nullptr);
    qk_sched_register_stage(QK_STAGE_L3LISP_ENCAP, "L3 LISP Encap", qk_l3lisp_encap_stage, qk_l3lisp_drop_list_stage,
                            qk_lisp_encap_list_stage);
    qk_sched_register_stage(QK_STAGE_L3LISP_DECAP, "L3 LISP Decap", qk_l3lisp_decap_stage, qk_l3lisp_drop_list_stage,
                            qk_lisp_decap_list_stage);
}
