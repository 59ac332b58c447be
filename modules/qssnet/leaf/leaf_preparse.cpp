// The pre-parse of uplinks and channels in leaf mode: maps the headers,
// removes the VLAN tag, recognises frames on the infra VLAN and VXLAN frames
// to port 8472, removes the VXLAN encapsulation, derives the encapsulation
// id and takes the internal VLAN and the group's modes from the EPG table.
// Runs on the switching context without locks, on the host's packets only
// (the inline packet calls).
#include <cstring>

#include "leaf/qk_leaf_epg.h"
#include "overlay/qk_overlay.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_hdr_inline.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/stage_ingress.h"
#include "workers/qk_seg_worker.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pkt_inline.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_hash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "leaf/qk_leaf_log.h"

namespace {

// Turns a received frame into an encapsulation id and, through the EPG table, into an internal
// VLAN and forwarding marks kept in the packet context. A frame is checked and mapped, loses its
// VLAN tag and, if it is VXLAN on the infra VLAN, its outer headers; the id is built from what was
// removed. The context owns the packet throughout, so each step that replaces the packet must
// store the new one there and fetch header pointers again. A result of 1 means drop, with the
// reason recorded; 0 means the pre-parse raised no objection.
constexpr uint32_t QK_PP_MIN_LEN = 55;
constexpr uint32_t QK_PP_MAP_LEN = 66;
// The Ethernet minimum (without the FCS) a decapsulated frame is padded to.
constexpr uint32_t QK_PP_ETH_MIN_LEN = 60;

// Each reason is a bit of its own, so a new one needs an unused bit.
enum : uint32_t {
    QK_LEAF_DROP_TOO_SMALL = 0x2,
    QK_LEAF_DROP_NO_PORT = 0x4,
    QK_LEAF_DROP_NO_MAP = 0x8,
    QK_LEAF_DROP_NO_ETH = 0x10,
    QK_LEAF_DROP_VLAN_DECAP = 0x20,
    QK_LEAF_DROP_VXLAN_DECAP = 0x40,
    QK_LEAF_DROP_GIPO = 0x80,
    QK_LEAF_DROP_NO_EPG = 0x100,
};

// Records the reason, counts the drop on the port if it is known, and returns the 1 that the
// pre-parse passes on. It does not free the packet, which stays with the context.
int drop(qk_port_entry_t *e, uint32_t bit)
{
    qk_leaf_drop_reason(bit);
    if (e)
        qk_port_count(&e->stats.rx_drops, 1);
    return 1;
}

// A VXLAN frame: IPv4 without options, UDP, destination port 8472.
bool is_vxlan(const uint8_t *ip, uint32_t avail)
{
    // 24 bytes reach just past the UDP destination port: 20 of IPv4 header and 4 of UDP. A first
    // byte of 0x45 fixes the header at 20 bytes; with options the ports would lie further on and
    // bytes 22 and 23 would be something else.
    if (avail < 24 || ip[0] != 0x45 || ip[9] != 17)
        return false;
    return ((uint32_t)ip[22] << 8 | ip[23]) == QK_LEAF_VXLAN_PORT;
}

}  // namespace

void qk_leaf_drop_reason(uint32_t bit)
{
    qk_sched_stats_set_drop_reason(bit);
}

int qk_port_pre_parse_basic(qk_packet_context *ctx)
{
    ctx->bd_set = 1;
    // 55 bytes are still refused; 56 is the shortest length that passes.
    if (ctx->len <= QK_PP_MIN_LEN) {
        qk_sched_stats_inc(QK_SS_IDS_TOO_SMALL);
        QK_PI_LOG(0x10, "Packet on src %d too small", ctx->src_ltl);
        return drop(nullptr, QK_LEAF_DROP_TOO_SMALL);
    }
    qk_port_entry_t *e = ctx->src_ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ctx->src_ltl) : nullptr;
    if (!e)
        return drop(nullptr, QK_LEAF_DROP_NO_PORT);

    // The whole frame if it is short, else its first 66 bytes: a 60-byte frame needs 60 mapped, a
    // 1500-byte frame 66.
    uint32_t n = ctx->len < QK_PP_MAP_LEN ? ctx->len : QK_PP_MAP_LEN;
    if (ctx->mapped_len < n) {
        qk_sched_stats_inc(QK_SS_PKTS_REMAPPED);
        qk_platform_pkt_t c = qk_packet_contiguous_clone(ctx->platform_pkt, n);
        if (!c) {
            QK_PI_LOG(0x10, "Packet Context Mapped Length %d needed %d", ctx->mapped_len, n);
            qk_sched_stats_inc(QK_SS_REMAP_CLONE_FAIL);
            return drop(e, QK_LEAF_DROP_NO_MAP);
        }
        // The old packet is freed only once the clone exists, so a failed clone leaves the context
        // with a packet it can still drop. The mapped length is tested again for the clone.
        qk_platform_free_packet(ctx->platform_pkt);
        qk_packet_set_platform_pkt(ctx, c);
        if (ctx->mapped_len < n) {
            QK_PI_LOG(0x10, "Context Mapped Length %d needed %d", ctx->mapped_len, n);
            qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
            return drop(e, QK_LEAF_DROP_NO_MAP);
        }
    }
    const uint8_t *mac = qk_packet_calls_inl::mac_header(ctx->platform_pkt);
    if (!mac || ctx->mapped_len < 14) {
        qk_sched_stats_inc(QK_SS_NO_MAPPED_HDR);
        QK_PI_LOG(0x10, "No ethernet header on src %d", ctx->src_ltl);
        return drop(e, QK_LEAF_DROP_NO_ETH);
    }
    // Saved now because decapsulation replaces the outer Ethernet header.
    memcpy(ctx->outer_da, mac, 6);
    ctx->hdr_len = 14;
    ctx->cos = 0;

    uint16_t infra = qk_qwpa_vxlan_vtep_info[0].infra_vlan;
    // With vxlan_pass set the tag is not removed again; the frame is put on the infra VLAN so that
    // it takes the VXLAN branch below.
    if (ctx->vxlan_pass) {
        ctx->vlan = infra;
    } else {
        if (qk_vlan_decap_t<qk_packet_calls_inl>(ctx, qk_port_ld(e->hw_vlan_rx)) == 2) {
            qk_sched_stats_inc(QK_SS_VLAN_DECAP_FAIL);
            QK_PI_LOG(0x10, "VLAN Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
            return drop(e, QK_LEAF_DROP_VLAN_DECAP);
        }
        QK_PI_LOG(0x10, "VLAN Decap succeeded src %d dst %d vlan %d", ctx->src_ltl, ctx->dest_ltl, ctx->vlan);
        if (__atomic_load_n(&qk_fwd.print_preingress, __ATOMIC_RELAXED))
            qk_print_preingress_filter(ctx, 0);
    }

    // Kind 1 is a VLAN and kind 2 a VXLAN segment. A frame on the infra VLAN that is not VXLAN
    // keeps kind 1 with the infra VLAN as its value. outer_dip stays 0 unless a decapsulation
    // fills it in.
    uint32_t kind = 1, value = ctx->vlan, outer_dip = 0;
    if (ctx->vlan == infra) {
        QK_PI_LOG(0x10, "pkt received on infra vlan %d src %d dst %d", ctx->vlan, ctx->src_ltl, ctx->dest_ltl);
        qk_eth_decode_n_check_encap(ctx, 0);
        // Fetched again after the decode call instead of relying on the earlier pointer.
        mac = qk_packet_calls_inl::mac_header(ctx->platform_pkt);
        uint32_t l3 = ctx->l3_offset ? ctx->l3_offset : 14;
        const uint8_t *ip = mac ? mac + l3 : nullptr;
        // Stops at 0 when the mapped part ends before the IP header; a plain unsigned subtraction
        // would wrap to a huge length.
        uint32_t avail = ctx->mapped_len > l3 ? ctx->mapped_len - l3 : 0;
        if (!ip || ctx->rx_type != QK_RX_IPV4) {
            QK_PI_LOG(0x10, "OPFLEX pkt received on infra vlan src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
        } else if (is_vxlan(ip, avail)) {
            QK_PI_LOG(0x10, "%s: VXLAN encap pkt received src %d dst %d", __func__, ctx->src_ltl, ctx->dest_ltl);
            uint16_t sport = (uint16_t)((uint32_t)ip[20] << 8 | ip[21]);
            // When this returns true the pre-parse ends here with 0: the frame is neither
            // decapsulated nor given an encapsulation id in this call.
            if (vovad_sw_rss(ctx, sport, qk_port_ld(e->hw_vlan_rx)))
                return 0;
            uint32_t vnid = 0;
            qk_platform_pkt_t p = qk_qwpa_vxlan_decap_one_pkt(ctx, ctx->platform_pkt, &vnid, &outer_dip);
            if (!p) {
                // With no packet returned, the context must not keep the old handle; vnid 0 then
                // leads to the drop below.
                ctx->platform_pkt = nullptr;
                vnid = 0;
            } else if (p != ctx->platform_pkt || vnid) {
                // Peers send the inner frame unpadded (an ARP reply is 42
                // bytes), which the basic parse would refuse as too small.
                if (vnid && qk_platform_packet_length(p) < QK_PP_ETH_MIN_LEN)
                    qk_platform_set_pkt_len(p, QK_PP_ETH_MIN_LEN);
                // The inner frame is parsed afresh.
                ctx->l2_valid = 0;
                // These marks describe the outer headers and would otherwise be taken for the
                // inner frame's.
                ctx->parsed_mask = 0;
                qk_packet_set_platform_pkt(ctx, p);
            }
            if (vnid == 0) {
                QK_PI_LOG(0x10, "VXLAN Decap failed src %d dst %d", ctx->src_ltl, ctx->dest_ltl);
                return drop(e, QK_LEAF_DROP_VXLAN_DECAP);
            }
            QK_PI_LOG(0x10, "VXLAN Decap Succeeded src %d dst %d encap value %d", ctx->src_ltl, ctx->dest_ltl, vnid);
            kind = 2;
            value = vnid;
        }
    } else {
        QK_PI_LOG(0x10, "VLAN %d does not match infra vlan %d for src %d dst %d", ctx->vlan, infra, ctx->src_ltl,
                  ctx->dest_ltl);
    }

    uint32_t gipo = __atomic_load_n(&vovad_ns_gipo.group, __ATOMIC_RELAXED);
    // Only decapsulated frames have an outer address, so the first test also keeps VLAN frames
    // from matching while the domain's group is still 0.
    if (outer_dip && outer_dip == gipo) {
        char text[20];
        snprintf_ip_address(text, sizeof(text), outer_dip);
        QK_PI_LOG(0x10, "%s: pkt rxed on Dom GiPo %s encapid 0x%x. Dropping!", __func__, text, (kind << 24) + value);
        return drop(e, QK_LEAF_DROP_GIPO);
    }

    ctx->leaf_marks[0] = 1;
    ctx->vlan = 0;
    // Has to match the EPG table's key: VLAN 100 gives 0x01000064 and VNID 5000 gives 0x02001388.
    // A VNID has 24 bits, so it cannot run into the kind.
    ctx->encap_id = (kind << 24) + value;
    const qk_qwpa_epgnode_t *node = nullptr;
    // A missing table or key is no drop: the result is 0 with vlan 0 and the id set. Only a key
    // whose node is null is dropped.
    if (!qk_port_epg_data_table || qk_int32hash_tbl_read(qk_port_epg_data_table, ctx->encap_id, &node) != 0)
        return 0;
    if (!node) {
        QK_PI_LOG(0x10, "No EPG data found for src %d dst %d encapid %d", ctx->src_ltl, ctx->dest_ltl, ctx->encap_id);
        return drop(e, QK_LEAF_DROP_NO_EPG);
    }
    ctx->vlan = node->seg_vlan;
    ctx->leaf_marks[1] = node->unk_ucast_action;
    ctx->leaf_marks[2] = node->arp_flood;
    ctx->leaf_marks[3] = node->sw_mode;
    QK_PI_LOG(0x10, "Setting internal VLAN to %d for src %d dst %d encapid %d", ctx->vlan, ctx->src_ltl, ctx->dest_ltl,
              ctx->encap_id);
    return 0;
}
