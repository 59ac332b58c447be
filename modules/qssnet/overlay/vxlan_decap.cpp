// VXLAN decapsulation: stage 25 "VXLAN Decap" picks the frames switched to an
// active VTEP interface and hands them to the segment decapsulation
// preparation; the one-packet step strips the 50-byte outer header (and a
// security-group tag of the inner frame). The IGMP-query hook of frames to
// an interface that are not VXLAN.
#include <cstring>

#include "hostport/qk_hostport_platform.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Takes frames addressed to an active VTEP interface out of the normal pipeline and turns them
// back into inner frames. The stage function only selects and holds a frame; the one-packet
// function does the stripping and must be followed through its return value, since it may replace
// the packet. The other hooks read the same active-interface table to stamp IGMP queries and count
// ICMP too-big messages, and the last function records the flow-offload steps.
#define VD_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

uint32_t qk_l2lisp_decap_stage(qk_packet_context *ctx)
{
    // This cheap exit spares every frame the table scan while no VTEP is active.
    if (__atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_RELAXED) == 0)
        return QK_STAGE_CONTINUE;
    if (!qk_l2lisp_lookup_active_xface_nolock(ctx->dest_ltl, nullptr))
        return QK_STAGE_CONTINUE;
    // Result 0 means the preparation accepted the frame, so it is held with its stage bit set; 3
    // lets it continue as an ordinary frame, and any other value drops it.
    uint32_t r = qk_vnsegment_decap_prep(ctx);
    if (r == 0) {
        ctx->mid_stage_mask |= 1ull << QK_STAGE_VXLAN_DECAP;
        return QK_STAGE_HELD;
    }
    return r == 3 ? QK_STAGE_CONTINUE : QK_STAGE_DROP;
}

qk_platform_pkt_t qk_l2lisp_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    qk_platform_vxlan_rss_stats_update(ctx->dest_ltl, pkt);
    // The tag removal below moves bytes in place, so a packet that is not writable is replaced by
    // a copy first.
    if (!qk_platform_packet_is_writable(pkt)) {
        qk_platform_pkt_t c = qk_platform_copy_packet(pkt, 0);
        if (!c)
            return nullptr;
        qk_platform_free_packet(pkt);
        pkt = c;
    }
    // 16 is the UDP header plus the VXLAN header. With a 14-byte Ethernet and a 20-byte IPv4
    // header l4_offset is 34 and strip is 50. The 14 bytes demanded beyond it guarantee a readable
    // inner Ethernet header.
    uint32_t strip = (uint32_t)ctx->l4_offset + 16;
    if (qk_platform_packet_length(pkt) < strip + 14 || qk_platform_packet_mapped_length(pkt) < strip + 14 ||
        qk_platform_packet_push(pkt, strip) != 0) {
        qk_platform_free_packet(pkt);
        return nullptr;
    }
    uint8_t *f = qk_platform_packet_contents(pkt);
    if (f && qk_get_be16(f + 12) == 0x8909 && qk_platform_packet_mapped_length(pkt) >= 20 + 14) {
        VD_LOG(0x40, "VXLAN Inner packet is ZTG Tagged, remove the tag\n");
        ctx->ztg_tagged = 1;
        // The tag value sits at offset 18 and has to be read before the move, which overwrites
        // bytes 8 to 19.
        ctx->incoming_sgt = ctx->src_sgt = qk_get_be16(f + 18);
        // Moving both MAC addresses up by 8 and then dropping 8 bytes puts the EtherType from
        // offset 20 at offset 12. The ranges 0 to 11 and 8 to 19 overlap, hence memmove.
        memmove(f + 8, f, 12);
        qk_platform_packet_push(pkt, 8);
    }
    return pkt;
}

void qk_l2lisp_update_ts_if_query(qk_packet_context *ctx)
{
    if (!qk_packet_require_fields(ctx, QK_HF_IP_PROTO | QK_HF_ICMP_TYPE))
        return;
    // IP protocol 2 is IGMP and type 0x11 a membership query; the type is read through the
    // icmp_type field.
    if (ctx->ip_proto != 2 || ctx->icmp_type != 0x11)
        return;
    uint32_t n = __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < n && i < QK_L2LISP_MAX_ACT_XFACES; i++) {
        qk_l2lisp_act_xface_t &x = qk_l2lisp_act_xfaces[i];
        qk_port_entry_t *e = x.ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(x.ltl) : nullptr;
        if (e && qk_port_ld(e->native_vlan) == ctx->vlan) {
            // Every active interface on the query's VLAN is stamped, not just the first.
            // qk_get_l2lisp_xface_info later reports this time as an age.
            x.query_time = qk_platform_uptime();
            VD_LOG(0x40, "%s: Updated Query Time for VXLAN Interface LTL %d\n", __func__, x.ltl);
        }
    }
}

void qk_l2lisp_check_pkt_too_big(qk_packet_context *ctx)
{
    if (!qk_l2lisp_lookup_active_xface_nolock(ctx->dest_ltl, nullptr))
        return;
    if (!qk_packet_require_fields(ctx, QK_HF_IP_PROTO | QK_HF_ICMP_TYPE | QK_HF_ICMP_CODE))
        return;
    // ICMP type 3 code 4 is "fragmentation needed", counted against the source port.
    if (ctx->ip_proto == 1 && ctx->icmp_type == 3 && ctx->icmp_code == 4)
        qk_l2lisp_count_too_big_rcvd(ctx->src_ltl);
}

uint32_t qk_l2lisp_reparse_basic(qk_packet_context *ctx)
{
    ctx->src_ltl = ctx->encap_ltl;
    return ctx->src_ltl;
}

void qk_vxlan_decap_offload(qk_packet_context *ctx)
{
    const uint8_t *m = ctx->da;
    // The output action is attempted only for an IPv4 multicast MAC (01:00:5e, high bit of byte 3
    // clear); other destinations go straight to the reset. The LTL is set after the reset, and a
    // failure ends the sequence.
    if (m[0] == 0x01 && m[1] == 0x00 && m[2] == 0x5e && (m[3] & 0x80) == 0 &&
        qk_action_offload(QK_OL_OUTPUT, ctx, &ctx->dest_ltl) != 0) {
        VD_LOG(0x01, "%s: Failed to offload QK_OL_OUTPUT\n", __func__);
        return;
    }
    if (platform_pkt_context_reset(ctx) != 0) {
        VD_LOG(0x01, "%s: Fail: platform_pkt_context_reset\n", __func__);
        return;
    }
    if (qk_set_ltl_in_cur_offload_ctx(ctx, ctx->dest_ltl) != 0)
        VD_LOG(0x01, "%s: Failed qk_set_ltl_in_cur_offload_ctx\n", __func__);
}
