// The Layer2 stage's destination of an IPv4 multicast frame: the group's
// LTL in the domain's multicast table, its default group, or the flood LTL.
#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "card/qk_card.h"
#include "pipeline/l2_mcast.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "qk_hash.h"

uint32_t qk_l2mcast_lookup(qk_packet_context *ctx)
{
    uint32_t flood = QK_BD_FLOOD_LTL_BASE + ctx->bd;
    uint8_t global = __atomic_load_n(&igmp_snoop_global_state, __ATOMIC_RELAXED);
    if (global && qk_card_is_qzu()) {
        QK_L2MC_LOG(QKDEBUG_DEBUG, "Detected QZU, disabling snoping...\n");
        global = 0;
    }
    const uint8_t *da = ctx->da;
    bool mcast_mac = da[0] == 0x01 && da[1] == 0x00 && da[2] == 0x5e && da[3] < 0x80;
    qk_bd_mcast *m = ctx->bd != 0 && ctx->bd < QK_MAX_HWBDS && qk_multicast_table != nullptr ? &qk_multicast_table[ctx->bd] : nullptr;
    if (ctx->l3_type != QK_L3_IPV4 || !mcast_mac || m == nullptr || !global ||
        !__atomic_load_n(&m->snoop_enabled, __ATOMIC_RELAXED))
        return flood;
    qk_read_lock(&m->lock);
    if (m->group_list == nullptr) {
        // Snooping on without a table (a domain the agent never configured,
        // such as the start-up ones): nothing is known, so the frame floods.
        qk_read_unlock(&m->lock);
        return flood;
    }
    if (qk_packet_parse_header(ctx, QK_HF_IP_DA) == 0) {
        qk_read_unlock(&m->lock);
        return flood;
    }
    uint32_t group = ctx->ip_da, ltl = 0;
    uint8_t control = 0;
    if (qk_get_card_mcast(0, &control) != 0) {
        QK_L2MC_LOG(QKDEBUG_ERROR, "qk_l2mcast_lookup: Cannot read cntl_type\n");
        control = 0;
    }
    if (qk_int32hash_tbl_read(m->group_list, group, &ltl) == 0 && ltl != 0 && (group >> 8) != 0xe00000) {
        qk_read_unlock(&m->lock);
        return ltl;
    }
    if ((group >> 8) == 0xe00000) {
        qk_read_unlock(&m->lock);
        return flood;
    }
    // The supervisor's control channel (UDP 4785) is flooded while the card
    // asks for it.
    if (control != 0 && qk_packet_parse_header(ctx, QK_HF_IP_PROTO) != 0 && ctx->ip_proto == 17 &&
        qk_packet_parse_header(ctx, QK_HF_L4_DPORT) != 0 && ctx->l4_dport == 4785) {
        qk_read_unlock(&m->lock);
        QK_L2MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_lookup: Flood AIPC packet...\n");
        return flood;
    }
    uint32_t def = 0;
    bool have_def = qk_int32hash_tbl_read(m->group_list, 0, &def) == 0;
    // VXLAN frames on the VXLAN multicast VLAN reach every VTEP of it.
    if (qk_fwd_features.l2lisp_is_mcast_vlan(ctx->vlan) && qk_packet_parse_header(ctx, QK_HF_IP_PROTO) != 0 &&
        ctx->ip_proto == 17 && qk_packet_parse_header(ctx, QK_HF_L4_DPORT) != 0 &&
        ctx->l4_dport == qk_pipeline_vxlan_udp_port()) {
        qk_read_unlock(&m->lock);
        QK_L2MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_lookup: Flood L2LISP packet...\n");
        return flood;
    }
    qk_read_unlock(&m->lock);
    if (have_def && def != 0)
        return def;
    QK_L2MC_LOG(QKDEBUG_DEBUG, "qk_l2mcast_lookup: No default entry in BD %d, dropping... \n", (int)ctx->bd);
    return 0;
}
