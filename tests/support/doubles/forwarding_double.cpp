// Double of the forwarding stages for fixtures that run the scheduler with
// their own doubles of the port table and the bridge: every stage lets the
// frame go on, no parse check refuses a frame, and nothing is flooded (no
// multi-destination lists), unless the fixture's hook answers.
#include "forwarding_double.h"

#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_packet.h"
#include "pipeline/sched_packet.h"
#include "pipeline/stage_dmac.h"
#include "pipeline/stage_egress.h"
#include "pipeline/stage_egress_list.h"
#include "pipeline/stage_ingress.h"
#include "pipeline/stage_layer2.h"
#include "platform/qk_platform_pkt.h"
#include "qk_datapath.h"

hsw_forwarding_double &hsw_forwarding()
{
    static hsw_forwarding_double hooks;
    return hooks;
}

namespace {

qk_stage_result stage(const char *name, qk_packet_context *ctx)
{
    if (auto fn = hsw_forwarding().stage.load())
        return fn(name, ctx);
    return QK_STAGE_CONTINUE;
}

}  // namespace

uint32_t qk_layer2_init(void)
{
    return 0;
}
void qk_layer2_exit(void) {}
// No segment frame is encapsulated, and the segment stages are not
// registered.
uint32_t qk_vnsegment_encap_prep(qk_packet_context *, uint32_t *decided)
{
    *decided = 0;
    return 3;
}
uint32_t qk_vnseg_local_ports_in_flood(qk_packet_context *)
{
    return 0;
}
uint32_t qk_vnseg_get_hwbd(uint16_t, uint32_t)
{
    return 0;
}
uint32_t qk_vnseg_bd_lookup_ltl(uint32_t hwbd, const uint8_t *)
{
    return 1048 + hwbd;
}
uint32_t qk_vnsegment_init(void)
{
    return 0;
}
void qk_vnsegment_exit(void) {}
void qk_vxlan_stages_register(void) {}
void qk_l3lisp_stages_register(void) {}
uint32_t qk_pixmtable_init(void)
{
    return 0;
}
void qk_pixmtable_exit(void) {}
uint32_t qk_flood_init(void)
{
    return 0;
}
void qk_flood_exit(void) {}

qk_stage_result qk_port_pre_ingress_stage(qk_packet_context *ctx)
{
    return stage("pre_ingress", ctx);
}
qk_stage_result qk_port_ingress_stage(qk_packet_context *ctx)
{
    return stage("ingress", ctx);
}
qk_stage_result qk_port_hswpkt_ingress(qk_packet_context *ctx)
{
    return stage("hswpkt_ingress", ctx);
}
qk_stage_result qk_port_ingress_list_stage(qk_packet_context *ctx)
{
    return stage("ingress_list", ctx);
}
void qk_print_preingress_filter(qk_packet_context *, uint32_t) {}
qk_stage_result qk_layer2_lookup(qk_packet_context *ctx)
{
    if (auto fn = hsw_forwarding().layer2.load())
        return fn(ctx);
    return stage("layer2", ctx);
}
qk_stage_result qk_layer2_qwpa_lookup(qk_packet_context *ctx)
{
    return stage("layer2_qwpa", ctx);
}
qk_stage_result qk_flood_stage(qk_packet_context *ctx)
{
    return stage("flood", ctx);
}
qk_stage_result qk_port_dmac_rewrite_stage(qk_packet_context *ctx)
{
    return stage("dmac_rewrite", ctx);
}
qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *ctx, qk_ctx_list *)
{
    return stage("dmac_rewrite_mid", ctx);
}
qk_stage_result qk_egress_setup_stage(qk_packet_context *ctx)
{
    return stage("egress_setup", ctx);
}
qk_stage_result qk_port_egress_stage(qk_packet_context *ctx)
{
    return stage("egress", ctx);
}
qk_stage_result qk_port_egress_list_stage(qk_packet_context *ctx)
{
    if (auto fn = hsw_forwarding().egress_list.load())
        return fn(ctx);
    return stage("egress_list", ctx);
}

// The output step of an offloaded flow: nothing is offloaded here.
uint32_t qk_output_offload_setup(void *, void *, uint32_t *)
{
    return 0;
}

int qk_parse_n_check_packet(qk_packet_context *ctx)
{
    if (auto fn = hsw_forwarding().parse_n_check_packet.load())
        return fn(ctx);
    return 0;
}

// No decode stands marked: a replica is parsed (qk_parse_n_check_packet).
bool qk_packet_decode_checked(const qk_packet_context *)
{
    return false;
}

// The Flood check: no frame is flooded.
uint32_t qk_flood_if_needed(qk_packet_context *)
{
    return 0;
}

int qk_flood_list_stage(qk_packet_context *ctx, qk_ctx_list *list)
{
    if (auto fn = hsw_forwarding().flood_list_stage.load())
        return fn(ctx, list);
    return 1;
}

// The per-packet scheduler: the fixture's, or the frame is dropped, its
// packet and context released.
uint32_t qk_datapath_sched(qk_packet_context *ctx)
{
    if (auto fn = hsw_forwarding().datapath_sched.load())
        return fn(ctx);
    if (!ctx)
        return 0;
    if (ctx->platform_pkt)
        qk_platform_free_packet(ctx->platform_pkt);
    qk_free_packet(ctx);
    return 0;
}

// The stages' calls into the features: with the stages doubled nothing
// calls them; every member answers "not taken" so the load's check passes.
void qk_datapath_join_stage_calls(void)
{
    qk_fwd_calls.lacp_input = [](qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.ecp_input = [](qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.proc_lacp_pdu = [](qk_packet_context *, uint32_t, const uint8_t *) -> uint32_t { return 0; };
    qk_fwd_calls.is_beacon_pkt = [](qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.beacon_packet_handler = [](qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.dbus_inband_encap = [](qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.get_inband_vlan = [](uint32_t, void *) -> uint32_t { return 0; };
    qk_fwd_calls.dbus_decap = [](qk_packet_context *, uint32_t) -> uint32_t { return 0; };
    qk_fwd_calls.vovad_check_flood_allowed = [](const qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.leaf_egress_vxlan_source = [](qk_packet_context *, uint32_t) -> qk_port_entry_t * {
        return nullptr;
    };
    qk_fwd_calls.vxlan_delayed_encap = [](qk_packet_context *) -> uint32_t { return 0; };
    qk_fwd_calls.span_ingress = [](qk_packet_context *, qk_port_entry_t *) {};
    qk_fwd_calls.span_egress = [](qk_packet_context *, qk_port_entry_t *) {};
    qk_fwd_calls.is_vlan_span_src = [](uint32_t) -> uint32_t { return 0; };
    qk_fwd_calls.ipdb_parse_ip = [](qk_packet_context *) {};
    qk_fwd_calls.snoop_igmp_v4_pkt = [](qk_packet_context *) -> uint32_t { return 0; };
}
