// The Egress stage's leaf-mode VXLAN source: the encapsulating VTEP gives
// the outer source and becomes the source for the uplink selection.
#include <cstring>

#include "leaf/qk_leaf.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_porttable.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"

// Chooses a VTEP row, writes its address, MAC and LTL into the context and returns its port entry.
// Row 0 serves multicast under MAC pinning and every other channel mode; pinned non-multicast
// traffic asks for the row that belongs to the working LTL. Null means that no row or no valid
// port was found, and the caller has no source to go on with.
qk_port_entry_t *qk_leaf_egress_vxlan_source(qk_packet_context *ctx, uint32_t working)
{
    static const char func[] = "egress_leaf_vxlan_source";
    qk_qwpa_vtep_info vtep{};
    uint32_t row = 0;
    if (qk_qwpa_vtep_mp.pc_mode == QK_PC_MODE_MAC_PINNING && qk_mac_is_ipv4_mcast(ctx->da)) {
        ctx->match_mask |= 0x80;
        if (((ctx->parsed_mask & 0x80) || qk_packet_require_fields(ctx, QK_HF_IP_PROTO)) && ctx->ip_proto == 2) {
            uint8_t *mac = qk_platform_packet_mac_header(ctx->platform_pkt);
            if (mac) {
                QK_PORT_LOG(0x10, "%s src_ltl %d pinned vmk %d", func, working, qk_qwpa_vxlan_vtep_info[0].ltl);
                // IP protocol 2 is IGMP. Offset 6 is the source address in the Ethernet header, so
                // the inner frame itself is changed here.
                memcpy(mac + 6, vovad_igmp_mac, 6);
            }
        }
    } else if (qk_qwpa_vtep_mp.pc_mode == QK_PC_MODE_MAC_PINNING) {
        qk_vtep_read_lock();
        row = qk_vovad_get_encap_vtep(working);
        qk_vtep_read_unlock();
        // A low byte of 0xff means no row, and must be caught before the value is used as one.
        if ((row & 0xff) == 0xff) {
            QK_PORT_LOG(0x08, "[%s]No proper encap vmk found, skip encap ", func);
            QK_PORT_LOG(0x10, "VTEP LTL does not have proper encap ");
            qk_leaf_drop_reason(0x400);
            return nullptr;
        }
    } else {
        QK_PORT_LOG(0x10, "chan_mode =LACP/other");
    }
    qk_vtep_row(row, &vtep);
    ctx->encap_src_ip = vtep.ip;
    memcpy(ctx->encap_src_mac, vtep.mac, 6);
    if (row)
        QK_PORT_LOG(0x10, "[%s]VTEP idx: %d for srcLTL %d encapLTL:%d ", func, row, working, vtep.ltl);
    qk_port_entry_t *v = vtep.ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(vtep.ltl) : nullptr;
    if (!v) {
        QK_PORT_LOG(0x10, "PORT_NO_PORT_ENTRY: vtep Port Entry is NULL %d", vtep.ltl);
        return nullptr;
    }
    ctx->encap_ltl = vtep.ltl;
    return v;
}
