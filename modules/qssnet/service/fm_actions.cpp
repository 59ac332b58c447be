// The service nodes' verdicts cached on flows: which evaluation each side
// of a flow was made with, how a verdict is stored, and the cached action a
// later packet of the flow takes instead of a redirect.
#include <cstring>

#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"

#define LTLS(ctx) (int)(ctx)->src_ltl, (int)(ctx)->dest_ltl

inline constexpr uint32_t QK_SVC_F_PEER_REPLY = 0x8000;

namespace {

bool echo_reply(const qk_packet_context *ctx)
{
    return ctx->ip_proto == 1 && ctx->icmp_type == 0;
}
bool echo_request(const qk_packet_context *ctx)
{
    return ctx->ip_proto == 1 && ctx->icmp_type == 8;
}
uint32_t pos(const qk_packet_context *ctx)
{
    return ctx->vns.position < 3 ? ctx->vns.position : 2;
}

void reset_actions(uint8_t *act, uint8_t *off, uint32_t n)
{
    for (uint32_t i = 0; i < n && i < 3; i++) {
        act[i] = VNS_ACT_REDIRECT;
        off[i] = 0;
    }
}

void record_side(qk_packet_context *ctx, vns_flowentry_t *f, bool src)
{
    const uint8_t rec = ctx->vns.state ? ctx->vns.state->bypass : 0;
    if (src) {
        f->src_nsvc = ctx->vns.no_of_svc;
        f->src_path = f->src_eval = ctx->vns.path_index;
        f->src_ver = ctx->vns.update_ver;
        f->src_rec = rec;
    } else {
        f->dst_nsvc = ctx->vns.no_of_svc;
        f->dst_path = f->dst_eval = ctx->vns.path_index;
        f->dst_ver = ctx->vns.update_ver;
        f->dst_rec = rec;
    }
}

void log_update(const qk_packet_context *ctx, const vns_flowentry_t *f, uint8_t v, uint8_t o, uint8_t old,
                uint32_t ltl)
{
    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] POLICY-ACTION UPDATE to %s@%03d(%s), from %s {%05d-->%05d} %d, %d\n",
           VNS_ID(f->fid), vns_action_name(v), (int)ltl, o ? "offload" : "no-offload", vns_action_name(old),
           LTLS(ctx), (int)f->index, (int)vns_id_index(f->cid));
}

}  // namespace

bool vns_svc_use_reply_action(uint16_t path, uint8_t svc)
{
    if (!qk_vns_sdp_svcpath_table || path == 0 || path >= QK_VNS_SDP_MAX_SVCPATH)
        return false;
    const qk_vns_sdp_svcpath *sp = &qk_vns_sdp_svcpath_table[path];
    if (!sp->valid || svc >= sp->no_of_svc || svc >= QK_VNS_SDP_MAX_SVC)
        return false;
    const uint16_t n = sp->svc[svc].node;
    return n != 0 && n < QK_VNS_SDP_MAX_VSN && qk_vns_sdp_vsn_table && qk_vns_sdp_vsn_table->vsn[n].type == 1;
}

void vns_get_flow_cached_actions(qk_packet_context *ctx, const vns_flowentry_t *f)
{
    vns_svc_state *st = ctx->vns.state;
    if (!st)
        return;
    uint8_t a = VNS_ACT_REDIRECT;
    for (uint32_t i = 0; i < ctx->vns.no_of_svc && i < 3; i++) {
        if (echo_reply(ctx) && vns_svc_use_reply_action(ctx->vns.path_index, (uint8_t)i)) {
            st->svc_action[i] = f->reply_offload ? f->reply_action : VNS_ACT_REDIRECT;
            continue;
        }
        if (ctx->service_flags & QK_SVC_F_INGRESS)
            a = f->src_off[i] ? f->src_act[i] : VNS_ACT_REDIRECT;
        if (ctx->service_flags & QK_SVC_F_EGRESS)
            a = f->dst_off[i] ? f->dst_act[i] : VNS_ACT_REDIRECT;
        st->svc_action[i] = a;
    }
}

void vns_get_default_flow_cached_actions(qk_packet_context *ctx)
{
    if (ctx->vns.state)
        for (auto &a : ctx->vns.state->svc_action)
            a = VNS_ACT_REDIRECT;
}

void vns_icmp_error_source_check(qk_packet_context *ctx)
{
    if (ctx->vns.state)
        ctx->vns.state->action = qk_l3vnservice_match_ip(ctx->ip_sa) ? VNS_ACT_PERMIT : VNS_ACT_REDIRECT;
}

void vns_flow_mark_peer_reply(qk_packet_context *ctx, uint32_t fid, uint32_t cid, uint32_t, uint8_t, uint32_t peer)
{
    if (ctx->vns.state)
        ctx->vns.state->flow_id = fid;
    if (peer) {
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] <%010d.%02d> {%05d-->%05d} Peer reply path_id %d\n", VNS_ID(fid),
               VNS_ID(cid), LTLS(ctx), (int)ctx->vns.path_index);
        ctx->service_flags |= QK_SVC_F_PEER_REPLY;
    }
}

uint8_t vns_get_flow_action(qk_packet_context *ctx, vns_flowentry_t *f)
{
    const uint32_t s = pos(ctx);
    if (echo_reply(ctx) && vns_svc_use_reply_action(ctx->vns.path_index, (uint8_t)s)) {
        const uint8_t a = f->reply_offload ? f->reply_action : VNS_ACT_REDIRECT;
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] ICMP echo reply {%05d-->%05d}\n", VNS_ID(f->fid), LTLS(ctx));
        FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d}\n", VNS_ID(f->fid), vns_action_name(a),
               (int)f->sltl, (int)f->reply_offload, LTLS(ctx));
        vns_flow_mark_peer_reply(ctx, f->fid, f->cid, f->index, f->reply_offload, 0);
        return a;
    }
    uint8_t action = 0, offload = 0;
    uint32_t peer = 0;
    if (ctx->service_flags & QK_SVC_F_INGRESS) {
        if (f->src_path == ctx->vns.path_index) {
            offload = f->src_off[s];
            action = offload ? f->src_act[s] : VNS_ACT_REDIRECT;
            FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d}\n", VNS_ID(f->fid),
                   vns_action_name(action), (int)f->sltl, (int)offload, LTLS(ctx));
        } else {
            action = VNS_ACT_REDIRECT;
            peer = 1;
            offload = 0;
            FM_LOG(QKDEBUG_DEBUG,
                   "[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d} eval_id %d fe {%05d-->%05d} eval_id %d (I)\n",
                   VNS_ID(f->fid), "redirect", (int)f->sltl, 0, LTLS(ctx), (int)ctx->vns.path_index, (int)f->sltl,
                   (int)f->dltl, (int)f->src_eval);
        }
    }
    if (ctx->service_flags & QK_SVC_F_EGRESS) {
        if (f->dst_path == ctx->vns.path_index) {
            offload = f->dst_off[s];
            action = offload ? f->dst_act[s] : VNS_ACT_REDIRECT;
            FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d}\n", VNS_ID(f->fid),
                   vns_action_name(action), (int)f->dltl, (int)offload, LTLS(ctx));
            if (f->src_nsvc && ctx->src_ltl < 1048 && f->src_path != 0) {
                qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ctx->src_ltl);
                if (e && qk_port_ld(e->vns_pp_word) == 0)
                    peer = 1;
            }
        } else {
            FM_LOG(QKDEBUG_DEBUG,
                   "[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d} eval_id %d fe {%05d-->%05d} eval_id %d (E)\n",
                   VNS_ID(f->fid), "redirect", (int)f->dltl, 0, LTLS(ctx), (int)ctx->vns.path_index, (int)f->sltl,
                   (int)f->dltl, (int)f->dst_eval);
            vns_flow_mark_peer_reply(ctx, f->fid, f->cid, f->index, 0, peer);
            return VNS_ACT_REDIRECT;
        }
    }
    vns_flow_mark_peer_reply(ctx, f->fid, f->cid, f->index, offload, peer);
    return action;
}

uint8_t vns_update_flow_policy_action(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir, uint32_t record)
{
    vns_svc_state *st = ctx->vns.state;
    const uint8_t v = st ? st->resp_action : 0;
    uint8_t o = (ctx->service_flags & QK_SVC_F_LOCAL) ? 1 : 0;
    const uint32_t s = pos(ctx);
    const bool ingress = ctx->service_flags & QK_SVC_F_INGRESS;
    const bool egress = ctx->service_flags & QK_SVC_F_EGRESS;
    const uint16_t path = ctx->vns.path_index;
    const uint8_t ver = ctx->vns.update_ver;
    uint8_t result = v;
    if (v > 14) {
        result = 15;
        vns_delta(ctx->vns.flow_deltas, 44);
    } else if (f->flags & VNS_FF_IPFRAG) {
        o = 0;
    } else if (dir == 1) {
        if (ingress) {
            if (f->src_path == path && f->src_ver == ver) {
                log_update(ctx, f, v, o, f->src_act[s], f->sltl);
                f->src_act[s] = v;
                f->src_off[s] = o;
                f->flags |= VNS_FF_SRC_RESULT;
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set src result\n", VNS_ID(f->fid));
            } else {
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] src_eval_id %d.%d-->%d.%d {%05d-->%05d}\n", VNS_ID(f->fid),
                       (int)f->src_path, (int)f->src_ver, (int)path, (int)ver, LTLS(ctx));
            }
        } else if (egress) {
            if (f->dst_path == path && f->dst_ver == ver) {
                log_update(ctx, f, v, o, f->dst_act[s], f->dltl);
                f->dst_act[s] = v;
                f->dst_off[s] = o;
                f->flags |= VNS_FF_DST_RESULT;
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set dst result\n", VNS_ID(f->fid));
                if (!(f->flags & (VNS_FF_SRC_RESULT | VNS_FF_SRC_EVAL))) {
                    f->flags |= VNS_FF_SRC_RESULT;
                    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set src result (no policy)\n", VNS_ID(f->fid));
                }
            } else {
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] dst_eval_id %d.%d-->%d.%d {%05d-->%05d}\n", VNS_ID(f->fid),
                       (int)f->dst_path, (int)f->dst_ver, (int)path, (int)ver, LTLS(ctx));
            }
        } else {
            result = 0;
        }
    } else {
        const bool reply = echo_request(ctx) && vns_svc_use_reply_action(path, (uint8_t)s);
        if (ingress) {
            if (f->dst_path == path && f->dst_ver == ver) {
                log_update(ctx, f, v, o, f->dst_act[s], f->dltl);
                f->flags |= VNS_FF_DST_RESULT;
                if (reply) {
                    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] updated only for ICMP echo reply\n", VNS_ID(f->fid));
                    f->reply_action = v;
                    f->reply_offload = o;
                } else {
                    f->dst_act[s] = v;
                    f->dst_off[s] = o;
                }
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set dst result\n", VNS_ID(f->fid));
            } else {
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] dst_eval_id %d.%d-->%d.%d {%05d-->%05d}\n", VNS_ID(f->fid),
                       (int)f->dst_path, (int)f->dst_ver, (int)path, (int)ver, LTLS(ctx));
            }
        } else if (egress) {
            if (f->src_path == path && f->src_ver == ver) {
                log_update(ctx, f, v, o, f->src_act[s], f->sltl);
                f->flags |= VNS_FF_SRC_RESULT;
                if (reply) {
                    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] updated only for ICMP echo reply\n", VNS_ID(f->fid));
                    f->reply_action = v;
                    f->reply_offload = o;
                } else {
                    f->src_act[s] = v;
                    f->src_off[s] = o;
                }
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set src result\n", VNS_ID(f->fid));
                if (!(f->flags & (VNS_FF_DST_RESULT | VNS_FF_DST_EVAL))) {
                    f->flags |= VNS_FF_DST_RESULT;
                    FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] set dst result (no policy)\n", VNS_ID(f->fid));
                }
            } else {
                FM_LOG(QKDEBUG_DEBUG, "[%010d.%02d] src_eval_id %d.%d-->%d.%d {%05d-->%05d}\n", VNS_ID(f->fid),
                       (int)f->src_path, (int)f->src_ver, (int)path, (int)ver, LTLS(ctx));
            }
        } else {
            result = 0;
        }
    }
    if (record) {
        vns_flow_mark_peer_reply(ctx, f->fid, f->cid, f->index, o, 0);
        if (ctx->service_flags & QK_SVC_F_LOCAL) {
            if (f->layer == 4)
                vns_delta(ctx->vns.flow_deltas, f->proto == 6 ? 26 : f->proto == 17 ? 27 : 28);
            else if (f->layer == 3)
                vns_delta(ctx->vns.flow_deltas, 29);
            else if (f->layer == 2)
                vns_delta(ctx->vns.flow_deltas, 30);
        }
    }
    return result;
}

uint32_t vns_flow_update_eval_id(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir)
{
    uint32_t result = 0;
    const uint16_t path = ctx->vns.path_index;
    const uint8_t ver = ctx->vns.update_ver;
    for (uint32_t e = 0; e < 2; e++) {
        const bool ingress_eval = e == 0;
        if (!(ctx->service_flags & (ingress_eval ? QK_SVC_F_INGRESS : QK_SVC_F_EGRESS)))
            continue;
        // Direction 1: ingress -> source side; direction 0 swaps.
        const bool src = (dir == 1) == ingress_eval;
        uint16_t &side_path = src ? f->src_path : f->dst_path;
        uint8_t &side_ver = src ? f->src_ver : f->dst_ver;
        uint16_t &side_eval = src ? f->src_eval : f->dst_eval;
        const uint32_t side_ltl = src ? f->sltl : f->dltl;
        const uint32_t pkt_ltl = src ? ctx->src_ltl : ctx->dest_ltl;
        if (side_path == 0) {
            side_path = side_eval = path;
            side_ver = ver;
            continue;
        }
        if (side_ltl != pkt_ltl)
            continue;
        if (side_path == path && side_ver == ver && side_eval == side_path)
            continue;
        FM_LOG(QKDEBUG_DEBUG,
               src ? "[%010d.%02d] src_eval_id %d.%d.%d-->%d.%d.%d {%05d-->%05d}\n"
                   : "[%010d.%02d] dst_eval_id %d.%d.%d-->%d.%d.%d {%05d-->%05d}\n",
               VNS_ID(f->fid), (int)side_path, (int)side_ver, (int)side_eval, (int)path, (int)ver, (int)path,
               LTLS(ctx));
        if (side_path != path || side_ver != ver)
            reset_actions(src ? f->src_act : f->dst_act, src ? f->src_off : f->dst_off, ctx->vns.no_of_svc);
        record_side(ctx, f, src);
        result = 1;
    }
    return result;
}

uint32_t vns_flow_bind_side(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir)
{
    if (!(ctx->service_flags & QK_SVC_F_EGRESS))
        return 0;
    uint32_t r = 0;
    if (dir == 1) {
        if (f->dltl == 0 || f->dltl == QK_VNS_SDP_INTERNAL_LTL) {
            f->dltl = ctx->dest_ltl;
            r = 1;
        }
        f->flags |= VNS_FF_DST_EVAL;
        if (f->dst_path == 0)
            record_side(ctx, f, false);
    } else if (dir == 0) {
        if (f->sltl == 0 || f->sltl == QK_VNS_SDP_INTERNAL_LTL) {
            f->sltl = ctx->dest_ltl;
            r = 1;
        }
        f->flags |= VNS_FF_SRC_EVAL;
        if (f->src_path == 0)
            record_side(ctx, f, true);
    }
    return r;
}

uint32_t vns_flow_reset_eval(qk_packet_context *ctx, vns_flowentry_t *f, uint32_t dir)
{
    if (!(ctx->service_flags & QK_SVC_F_PEER_REPLY))
        return 0;
    if (ctx->service_flags & QK_SVC_F_INGRESS) {
        if (dir == 1) {
            f->sltl = ctx->src_ltl;
            record_side(ctx, f, true);
            reset_actions(f->src_act, f->src_off, ctx->vns.no_of_svc);
        } else {
            f->dltl = ctx->dest_ltl;
            record_side(ctx, f, false);
            reset_actions(f->dst_act, f->dst_off, ctx->vns.no_of_svc);
        }
    } else if (dir == 1) {
        f->sltl = 0;
        f->src_nsvc = 0;
        f->src_path = f->src_ver = 0;
        f->src_eval = 0;
        reset_actions(f->src_act, f->src_off, 3);
    } else {
        f->dltl = 0;
        f->dst_nsvc = 0;
        f->dst_path = f->dst_ver = 0;
        f->dst_eval = 0;
        reset_actions(f->dst_act, f->dst_off, 3);
    }
    return 1;
}
