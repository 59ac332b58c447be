// The private-VLAN egress check of a destination port: isolated, community
// and promiscuous rules, and the VLAN translation of a promiscuous trunk.
#include <cstring>

#include "bridge/qk_bd.h"
#include "pipeline/pvlan_egress.h"
#include "pipeline/qk_pipeline_log.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"

namespace {

// Promiscuous ports found without their VLAN set (logged once each).
uint8_t qk_pvlan_no_set_logged[QK_PORT_TABLE_ENTRIES / 8];

// Passes the verdict (1 forwards, 0 drops) to the flow set-up and returns it unchanged; a failed
// set-up is only logged. The callers set decided to 1 when a private-VLAN rule settled the frame
// and to 0 when it passed for another reason.
uint32_t finish(qk_packet_context *ctx, qk_port_entry_t *port, uint32_t verdict, uint32_t decided)
{
    if (qk_pvlan_flow_setup(ctx, port, verdict, decided) != 0)
        QK_PORT_LOG(0x01, "Offload action failed for PVLAN");
    return verdict;
}

// A refusal, or with LISP on the port only its log line.
uint32_t refuse(qk_packet_context *ctx, qk_port_entry_t *port, const char *kind)
{
    uint32_t type = qk_port_ld(port->pvlan_type);
    uint16_t pri = qk_port_ld(port->pvlan_primary_vlan), sec = qk_port_ld(port->pvlan_secondary_vlan);
    if (qk_port_ld(port->lisp_enabled)) {
        QK_PORT_LOG(0x10,
                    "lisp_enabled, skip egress PVLAN %s dropped: pvlan %d %d %d vlan %d dst_ltl %d src_ltl %d",
                    kind, type, pri, sec, ctx->vlan, ctx->dest_ltl, ctx->src_ltl);
        return finish(ctx, port, 1, 0);
    }
    QK_PORT_LOG(0x10, "egress PVLAN %s dropped: pvlan %d %d %d vlan %d dst_ltl %d src_ltl %d", kind, type, pri, sec,
                ctx->vlan, ctx->dest_ltl, ctx->src_ltl);
    return finish(ctx, port, 0, 1);
}

}  // namespace

// May rewrite the context's VLAN as well as judge it, so code that needs the incoming VLAN has to
// read it before this call.
uint32_t qk_egress_check_pvlan(qk_packet_context **ref, qk_port_entry_t *port)
{
    qk_packet_context *ctx = *ref;
    if (qk_port_ld(port->mode) == QK_PORT_MODE_TRUNK) {
        const uint16_t *table = qk_port_ld(port->pvlan_promis_trunk_table);
        // The VLAN indexes the table, so the range test must come first. Such a frame passes
        // untranslated.
        if (!table || ctx->vlan >= QK_VLAN_COUNT)
            return finish(ctx, port, 1, 0);
        uint16_t to = __atomic_load_n(&table[ctx->vlan], __ATOMIC_RELAXED);
        // Tested before the VLAN is written, so with LISP the frame keeps its own.
        if (qk_port_ld(port->lisp_enabled)) {
            QK_PORT_LOG(0x10, "lisp_enabled, skip VLAN translation %d --> %d", ctx->vlan, to);
            return finish(ctx, port, 1, 0);
        }
        QK_PORT_LOG(0x10, "VLAN translation %d --> %d", ctx->vlan, to);
        ctx->vlan = to;
        return finish(ctx, port, 1, qk_pvlan_type_primary(ctx->bd) ? 1 : 0);
    }
    uint16_t primary = qk_port_ld(port->pvlan_primary_vlan);
    switch (qk_port_ld(port->pvlan_type)) {
    case QK_PVLAN_TYPE_ISOLATED:
        // With primary 100 and secondary 101, a frame in 100 passes and one in 101 is refused,
        // even though it is the port's own secondary.
        if (ctx->vlan == primary)
            return finish(ctx, port, 1, 1);
        return refuse(ctx, port, "ISOLATED");
    case QK_PVLAN_TYPE_COMMUNITY:
        // The port's own community passes too: with 100 and 102, both are let through and 103 is
        // refused.
        if (ctx->vlan == primary || ctx->vlan == qk_port_ld(port->pvlan_secondary_vlan))
            return finish(ctx, port, 1, 1);
        return refuse(ctx, port, "COMMUNITY");
    case QK_PVLAN_TYPE_PROMISCUOUS: {
        const qk_bmp4096_t *set = qk_port_ld(port->pvlan_secondary_bmp);
        if (!set) {
            // The port keeps its type: without its set every frame is refused.
            uint32_t ltl = port->ltl < QK_PORT_TABLE_ENTRIES ? port->ltl : 0;
            // One bit per port: port 13 is bit 5 of byte 1. A port number out of range shares port
            // 0's bit.
            uint8_t bit = (uint8_t)(1u << (ltl & 7));
            // The old value comes back from the atomic OR, so only the caller that turned the bit
            // on logs.
            if (!(__atomic_fetch_or(&qk_pvlan_no_set_logged[ltl >> 3], bit, __ATOMIC_RELAXED) & bit))
                QK_PORT_LOG(0x80, "PORT_PVLAN_BMP pvlan PRIMARY, but pvlan_bmp == NULL");
            // Leaves without the flow set-up and with the VLAN unchanged.
            return 0;
        }
        uint32_t verdict;
        if (ctx->vlan < QK_VLAN_COUNT && qk_bmp_test_checked(set, ctx->vlan))
            verdict = finish(ctx, port, 1, 1);
        else
            verdict = refuse(ctx, port, "PRIMARY");
        // Written last because the set test, the flow set-up and the refusal's log line need the
        // incoming VLAN. With 101 in the set and primary 100, the frame leaves in 100.
        ctx->vlan = primary;
        return verdict;
    }
    default:
        return finish(ctx, port, 1, 0);
    }
}
