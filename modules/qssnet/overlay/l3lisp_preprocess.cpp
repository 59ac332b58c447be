// Stage 13 "L3 LISP PreProcess": what becomes of a frame while LISP is on.
// LISP control packets to the RLOC are punted, LISP data packets to the
// RLOC are checked and resolved to a local receiver (stage 19 strips the
// outer header), IPv4 frames of LISP ports are resolved through the map
// cache to a remote RLOC, the proxy ETR, a native send or a local receiver
// (stage 18 carries it out). The verdict goes into the context's LISP
// fields; a refused frame is dropped with its reason.
#include <cstring>

#include "bridge/qk_bd.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_l3lisp.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_lisp_ratelimit.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_byteorder.h"
#include "qk_csum.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"

// Decides for each frame whether LISP leaves it alone, punts it, decapsulates it, encapsulates it,
// sends it natively or drops it. The stage function resets the context's LISP fields, copies the
// configuration once and hands the frame to data_packet or from_lisp_port. Both resolve addresses
// through the shared map cache, whose entries come back locked and are released on every path
// before slower work such as ARP or notifications. The result is left in ctx->lisp and
// ctx->dest_ltl for the later stages.
#define PP_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

// Age limit for a local mapping to count as new: at 60 seconds a solicit-map-request (SMR) is
// still tried, at 61 no longer.
constexpr uint32_t SMR_FRESH_S = 61;
// Stands in as the age of an entry that is not local. It lies above SMR_FRESH_S, so such an entry
// triggers no SMR.
constexpr uint32_t NONLOCAL_AGE_S = 120;
constexpr uint32_t INCOMPLETE_TTL_MIN = 1500;
// The VXLAN path's own flags: a frame the segment path took is not L3
// LISP's.
constexpr uint32_t L3_FLAGS = LISP_ENCAP_NEEDED | LISP_DECAP_STARTED | LISP_DECAP_NEEDED | LISP_NATIVE_SEND;

// A snapshot taken under qk_lisp_cfg_lock, so one frame is judged by one configuration and the
// lock is free during lookups and notifications.
struct cfg_copy {
    uint16_t rloc_vlan;
    uint32_t rloc_ip, petr_ip;
    bool usable;
    uint8_t int_mac[6];
};

// Stores the reason for the drop list function, which counts and clears it.
uint32_t drop(qk_packet_context *ctx, uint32_t reason)
{
    ctx->lisp.l3_drop_reason = (uint16_t)reason;
    return QK_STAGE_DROP;
}

// The IPv4 multicast range ends at 01:00:5e:7f:ff:ff, hence the test of the top bit of byte 3:
// 01:00:5e:7f:00:01 matches, 01:00:5e:80:00:01 does not.
bool mcast_or_bcast(const uint8_t *mac)
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    return (mac[0] == 0x01 && mac[1] == 0x00 && mac[2] == 0x5e && !(mac[3] & 0x80)) || memcmp(mac, bcast, 6) == 0;
}

qk_lisp_addr key32(uint32_t ip)
{
    qk_lisp_addr k{};
    k.family = QK_LISP_AF_IPV4;
    k.addr.ipv4 = ip;
    k.prefix_len = 32;
    return k;
}

// A non-null result is locked, and the caller must release it with lisp_unlock_cache_entry(m, 1).
// Exact is 1 where the address should be one of this host's own, and 0 for the far end.
qk_lisp_mapping *find(uint32_t ip, uint32_t exact)
{
    qk_lisp_addr k = key32(ip);
    return lisp_find_mapping(&lisp_mapcache, &k, exact);
}

// The range is tested first, so a number beyond the table gives null like an unused port does.
qk_port_entry_t *port_of(uint32_t ltl)
{
    return ltl <= QK_LISP_MAX_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// A LISP data packet to this host's RLOC.
uint32_t data_packet(qk_packet_context *ctx, const cfg_copy &c)
{
    PP_LOG(0x40, "%s: Got LISP Data Packet!!\n", "qk_l3lisp_preprocess_stage");
    // Behind the UDP header 28 more bytes are read: 8 of LISP header and 20 of inner IPv4 header.
    // With the UDP header at offset 34 that makes 70 bytes.
    const uint32_t need = (uint32_t)ctx->l4_offset + 8 + 28;
    if (ctx->mapped_len < need && need <= ctx->len)
        qk_packet_map_len(ctx, need);
    if (!c.usable) {
        PP_LOG(0x40, "%s:Drop LISP pkt recvd when RLOC unusable.\n", "qk_l3lisp_preprocess_stage");
        return drop(ctx, QK_LISP_DROP_IF_DOWN);
    }
    // Fetched after the mapping call, which may have changed where the packet's bytes lie.
    const uint8_t *f = ctx->platform_pkt ? qk_platform_packet_contents(ctx->platform_pkt) : nullptr;
    ctx->lisp.l3_lisp_pkt = 1;
    if (!f || ctx->mapped_len < need || need > ctx->len) {
        PP_LOG(0x40, "%s: Could not map enough of packet!\n", "qk_l3lisp_preprocess_stage");
        return drop(ctx, QK_LISP_DROP_DECAP_MAP_FAIL);
    }
    qk_lisp_ctx &L = ctx->lisp;
    L.flags |= LISP_DECAP_NEEDED;
    qk_lisp_print_pkt_hdr(ctx);
    if (mcast_or_bcast(ctx->da)) {
        PP_LOG(0x40, "%s: Drop mcast encapped pkt/broadcast pkt on RLOC VLAN with DRLOC=%s\n",
               "qk_l3lisp_preprocess_stage", ip_print_addr(ctx->ip_da));
        return drop(ctx, QK_LISP_DROP_DECAP_MCAST);
    }
    const uint8_t *outer = f + ctx->l3_offset;
    // The outer header is verified before anything inside it is used.
    if (!qk_csum_ip4_ok(outer)) {
        PP_LOG(0x40, "%s: Outer IP checksum invalid!\n", "qk_l3lisp_preprocess_stage");
        return drop(ctx, QK_LISP_DROP_DECAP_BAD_CSUM);
    }
    const uint8_t *inner = f + ctx->l4_offset + 16;
    const uint32_t seid = qk_get_be32(inner + 12), deid = qk_get_be32(inner + 16);
    // The sender's entry is credited only if the packet came from the RLOC that the entry names. A
    // missing or different entry does not stop the packet.
    if (qk_lisp_mapping *m = find(seid, 0)) {
        if (!m->local && m->r.locator.addr.ipv4 == ctx->ip_sa) {
            m->r.decap_pkts++;
            m->r.last_decap = qk_platform_uptime();
        }
        lisp_unlock_cache_entry(m, 1);
    }
    qk_lisp_mapping *m = find(deid, 1);
    if (!m) {
        PP_LOG(0x40, "%s: No map cache entry for %s\n", "qk_l3lisp_preprocess_stage", ip_print_addr(deid));
        PP_LOG(0x40, "%s: Rate Limited SMR: remote packet\n", "qk_l3lisp_preprocess_stage");
        // The peer sent to an address this host does not know, so it is asked, at a limited rate,
        // to refresh its mapping. The destination EID is passed as the local one and the outer
        // source as the remote RLOC.
        qk_lisp_db_send_ratelimited_smr(c.rloc_ip, ctx->ip_sa, deid, seid, 1);
        return drop(ctx, QK_LISP_DROP_DECAP_LOCAL_MISS);
    }
    // A destination that lives behind another RLOC is refused here; the packet is not sent on to
    // it.
    if (!m->local) {
        PP_LOG(0x40, "%s: Decap for D-EID %s: non local map cache entry\n", "qk_l3lisp_preprocess_stage",
               ip_print_addr(deid));
        lisp_unlock_cache_entry(m, 1);
        return drop(ctx, QK_LISP_DROP_DECAP_REMOTE_RLOC);
    }
    // Copied while the entry is still locked, as its contents may change or go away afterwards.
    const uint32_t ltl = m->l.ltl;
    lisp_unlock_cache_entry(m, 1);
    ctx->dest_ltl = ltl;
    PP_LOG(0x40, "%s: Decap: Got LTL 0x%x\n", "qk_l3lisp_preprocess_stage", ltl);
    qk_port_entry_t *e = port_of(ltl);
    if (!e) {
        PP_LOG(0x40, "%s: No port entry for ltl 0x%x\n", "qk_l3lisp_preprocess_stage", ltl);
        return drop(ctx, QK_LISP_DROP_DECAP_NO_PORT);
    }
    // The receiver's own MAC, which the decapsulation writes into the frame; lisp_int_vlan
    // likewise becomes the frame's VLAN there.
    memcpy(L.outer_dmac, e->mac_addr, 6);
    L.l3_src_ltl = ctx->src_ltl;
    L.outer_vlan = lisp_int_vlan;
    return QK_STAGE_CONTINUE;
}

// The stages of a punted control packet that are still to run: from the
// Layer2 stage's look-up on they would bring it back here.
constexpr uint64_t PUNT_STAGES_AFTER = QK_LISP_PUNT_STAGES & ~((2ull << QK_STAGE_L3LISP_PREPROCESS) - 1);

// An IPv4 frame of a LISP port.
uint32_t from_lisp_port(qk_packet_context *ctx, qk_port_entry_t *src, const cfg_copy &c)
{
    PP_LOG(0x40, "%s: LISP encap preprocessing for port 0x%x\n", "qk_l3lisp_preprocess_stage",
           qk_port_ld(src->if_index));
    qk_packet_require_fields(ctx, QK_HF_IP_DA);
    if (!c.usable) {
        PP_LOG(0x40, "%s:Drop packet on LISP Veth when RLOC unusable.\n", "qk_l3lisp_preprocess_stage");
        return drop(ctx, QK_LISP_DROP_IF_DOWN);
    }
    if (ctx->l3_type != QK_L3_IPV4) {
        PP_LOG(0x40, "%s: Drop non IP pkt from LISP VM\n", "qk_l3lisp_preprocess_stage");
        return drop(ctx, QK_LISP_DROP_NON_IP);
    }
    if (mcast_or_bcast(ctx->da)) {
        PP_LOG(0x40, "%s: Drop multicast/broadcast pkt from LISP VM with dstIP %s\n", "qk_l3lisp_preprocess_stage",
               ip_print_addr(ctx->ip_da));
        return drop(ctx, QK_LISP_DROP_ENCAP_MCAST);
    }
    if (qk_lisp_def_gw_ping(ctx, src)) {
        PP_LOG(0x40, "%s: Responded to Echo Request for %s. Drop pkt.\n", "qk_l3lisp_preprocess_stage",
               ip_print_addr(ctx->ip_da));
        // The answer has been sent, so the request ends here with no reason set and appears in no
        // drop counter.
        return QK_STAGE_DROP;
    }
    // Only frames addressed to rloc_int_mac are routed through LISP. It is also the source MAC
    // that the decapsulation puts on frames to local receivers.
    if (memcmp(ctx->da, c.int_mac, 6) != 0) {
        PP_LOG(0x40, "%s: Drop pkt from LISP VM with DMAC (%s), not well-known MAC\n",
               "qk_l3lisp_preprocess_stage", qk_mac_str(ctx->da).s);
        return drop(ctx, QK_LISP_DROP_DMAC_NOT_LISP);
    }
    qk_lisp_ctx &L = ctx->lisp;
    const uint32_t dip = ctx->ip_da, sip = ctx->ip_sa;
    PP_LOG(0x40, "%s: Encap: Look up map cache for EID %s\n", "qk_l3lisp_preprocess_stage", ip_print_addr(dip));
    qk_lisp_mapping *m = find(dip, 0);
    if (!m) {
        PP_LOG(0x40, "%s: No map cache entry for %s\n", "qk_l3lisp_preprocess_stage", ip_print_addr(dip));
        // On the first miss the agent is asked for the mapping and an incomplete entry is stored.
        // Later frames find that entry and are dropped below without a new subscription. No frame
        // is queued while the answer is pending.
        qk_lisp_ipv4_cache_subscribe(0, dip, sip);
        qk_lisp_count(QK_LISP_STAT_SUBSCRIBES, 1);
        qk_lisp_addr eid = key32(dip), none{};
        none.family = QK_LISP_AF_IPV4;
        lisp_add_mapping_remote(&lisp_mapcache, &eid, &none, QK_LISP_CACHE_INCOMPLETE, 0, 1, INCOMPLETE_TTL_MIN, 0,
                                1);
        return drop(ctx, QK_LISP_DROP_ENCAP_REMOTE_MISS);
    }
    // Stays 0 for a local receiver, whose MAC and port are known from the entry, and so skips the
    // ARP and MAC table lookups further down.
    uint32_t next_hop = 0;
    if (m->local) {
        PP_LOG(0x40, "%s: Local map cache entry: Native send to %s\n", "qk_l3lisp_preprocess_stage",
               ip_print_addr(dip));
        L.flags |= LISP_NATIVE_SEND;
        L.outer_vlan = lisp_int_vlan;
        L.outer_bd = (uint16_t)qk_vlan_to_hwbd(lisp_int_vlan);
        ctx->dest_ltl = m->l.ltl;
        qk_port_entry_t *e = port_of(m->l.ltl);
        if (!e) {
            PP_LOG(0x40, "%s: No port entry for ltl 0x%x\n", "qk_l3lisp_preprocess_stage", m->l.ltl);
            lisp_unlock_cache_entry(m, 1);
            return drop(ctx, QK_LISP_DROP_ENCAP_NO_PORT);
        }
        memcpy(L.outer_dmac, e->mac_addr, 6);
    } else if (m->r.state == QK_LISP_CACHE_INCOMPLETE) {
        PP_LOG(0x40, "%s: Incomplete cache entry for %s: drop!\n", "qk_l3lisp_preprocess_stage", ip_print_addr(dip));
        lisp_unlock_cache_entry(m, 1);
        return drop(ctx, QK_LISP_DROP_ENCAP_REMOTE_MISS);
    } else if (m->r.state == QK_LISP_CACHE_FWD_NATIVE) {
        // An address outside LISP goes to the proxy ETR in a LISP header if one is configured.
        // Otherwise it is sent natively with the destination itself as next hop.
        if (c.petr_ip == 0) {
            PP_LOG(0x40, "%s: Negative cache entry for %s: send native\n", "qk_l3lisp_preprocess_stage",
                   ip_print_addr(dip));
            L.flags |= LISP_NATIVE_SEND;
            L.outer_dip = next_hop = dip;
        } else {
            PP_LOG(0x40, "%s: Negative cache entry for %s: encap to PETR %s\n", "qk_l3lisp_preprocess_stage",
                   ip_print_addr(dip), ip_print_addr(c.petr_ip));
            L.outer_dip = next_hop = c.petr_ip;
        }
    } else {
        L.outer_dip = next_hop = m->r.locator.addr.ipv4;
        PP_LOG(0x40, "%s: Remote cache entry for %s: encap to RLOC %s\n", "qk_l3lisp_preprocess_stage",
               ip_print_addr(dip), ip_print_addr(next_hop));
    }
    // The r part belongs to remote entries, so the time of last use is written just for those.
    if (!m->local)
        m->r.last_encap = qk_platform_uptime();
    m->flags |= QK_LISP_MAP_USED;
    lisp_unlock_cache_entry(m, 1);
    if (next_hop != 0) {
        L.outer_vlan = c.rloc_vlan;
        // The entry is already unlocked here. An unresolved next hop drops the frame instead of
        // holding it.
        if (!qk_lisp_arp_resolve(next_hop, L.outer_dmac))
            return drop(ctx, QK_LISP_DROP_ENCAP_ARP_MISS);
        // The MAC table of the RLOC VLAN's domain (a VLAN is no domain
        // number).
        const uint32_t hwbd = c.rloc_vlan >= 1 && c.rloc_vlan <= QK_BD_MAX_VLAN ? qk_vlan_to_hwbd(c.rloc_vlan) : 0;
        L.outer_bd = (uint16_t)hwbd;
        // Without a valid domain the frame goes to a flood LTL: the base plus the domain number,
        // so the base itself for domain 0.
        ctx->dest_ltl = hwbd != 0 && qk_bd_valid_below_max(hwbd) ? qk_vnseg_bd_lookup_ltl(hwbd, L.outer_dmac)
                                                                 : QK_BD_FLOOD_LTL_BASE + hwbd;
        // The path MTU the encapsulation checks the frame against.
        if (!(L.flags & LISP_NATIVE_SEND))
            L.mtu = qk_lisp_getmtu(ctx->dest_ltl, c.rloc_vlan);
    }
    // The encapsulation needs the source port to send its ICMP answers back.
    L.l3_src_ltl = ctx->src_ltl;
    PP_LOG(0x40, "%s: Encap Preprocessing done! New VLAN=%d DestLTL=0x%x\n", "qk_l3lisp_preprocess_stage",
           (int)L.outer_vlan, ctx->dest_ltl);
    PP_LOG(0x40, "%s: SMR attempt for local 0x%x\n", "qk_l3lisp_preprocess_stage", sip);
    qk_lisp_mapping *s = find(sip, 1);
    if (!s) {
        PP_LOG(0x40, "%s: No local map cache entry for 0x%x\n", "qk_l3lisp_preprocess_stage", sip);
        return QK_STAGE_CONTINUE;
    }
    // A sender whose local mapping is recent may have just moved here. If it was created 10
    // seconds ago, the age is 10 and an SMR towards the outer destination is tried; a remote entry
    // counts as 120.
    const uint32_t age = s->local ? qk_platform_uptime() - s->l.created : NONLOCAL_AGE_S;
    lisp_unlock_cache_entry(s, 1);
    if (age < SMR_FRESH_S)
        qk_lisp_db_send_ratelimited_smr(c.rloc_ip, L.outer_dip, sip, dip, 0);
    return QK_STAGE_CONTINUE;
}

}  // namespace

// The order matters: a frame already taken by the segment path is passed through untouched, then
// old L3 LISP state is cleared, then packets to the RLOC are recognised, and last the source
// port's LISP setting is looked at.
uint32_t qk_l3lisp_preprocess_stage(qk_packet_context *ctx)
{
    qk_lisp_ctx &L = ctx->lisp;
    qk_port_entry_t *src = port_of(ctx->src_ltl);
    if (!src)
        return drop(ctx, QK_LISP_DROP_NO_SRC_PORT);
    // A frame the segment path took keeps its VXLAN state.
    if (L.flags & ~L3_FLAGS)
        return QK_STAGE_CONTINUE;
    // Cleared before any decision, since the encapsulation stage would act on a leftover address
    // and the decapsulation stage on a leftover flag.
    L.outer_dip = 0;
    L.flags = 0;
    L.l3_drop_reason = 0;
    if (!qk_packet_require_fields(ctx, QK_HF_IP_PROTO | QK_HF_L4_DPORT))
        return drop(ctx, QK_LISP_DROP_MAP_FAIL);
    cfg_copy c;
    qk_read_lock(&qk_lisp_cfg_lock);
    c.rloc_vlan = qk_lisp_cfg.rloc_vlan;
    c.rloc_ip = qk_lisp_cfg.rloc_ip;
    c.petr_ip = qk_lisp_cfg.petr_ip;
    // The variant without locking is used because the configuration lock is already held.
    c.usable = qk_lisp_get_rloc_usability_nolock() != 0;
    memcpy(c.int_mac, qk_lisp_cfg.rloc_int_mac, 6);
    qk_read_unlock(&qk_lisp_cfg_lock);

    // The test for a nonzero RLOC keeps an unconfigured one from matching a packet to 0.0.0.0.
    if (ctx->l3_type == QK_L3_IPV4 && ctx->ip_proto == 17 && ctx->l4_type == QK_L4_TCPUDP && ctx->vlan == c.rloc_vlan &&
        ctx->ip_da == c.rloc_ip && c.rloc_ip != 0) {
        const uint16_t vxlan_port = __atomic_load_n(&qk_global_vxlan_udp_port, __ATOMIC_RELAXED);
        if (ctx->l4_dport == vxlan_port)
            return data_packet(ctx, c);
        // Control traffic has the control port on either side, so replies are recognised by their
        // source port. UDP to the RLOC with other ports falls through to the port check.
        qk_packet_require_fields(ctx, QK_HF_L4_SPORT);
        if (ctx->l4_dport == QK_LISP_CTRL_PORT || ctx->l4_sport == QK_LISP_CTRL_PORT) {
            PP_LOG(0x40, "%s: Got LISP Control Packet!!\n", __func__);
            PP_LOG(0x40, "%s:Punt LISP control pkt to CPM.\n", __func__);
            qk_lisp_count(QK_LISP_STAT_CTRL_PUNTS, 1);
            ctx->dest_ltl = QK_LISP_PUNT_LTL;
            // The mask drops the bits up to and including this stage: with stage 13, 2 << 13 less
            // 1 covers bits 0 to 13, and the punt stages from 14 on remain.
            ctx->stage_mask = PUNT_STAGES_AFTER;
            return QK_STAGE_CONTINUE;
        }
    }
    // Frames of other ports pass with the LISP flags at zero, so stages 18 and 19 leave them
    // alone.
    if (qk_port_ld(src->port_type) != QK_PORT_TYPE_VIRT || !qk_port_ld(src->lisp_enabled))
        return QK_STAGE_CONTINUE;
    return from_lisp_port(ctx, src, c);
}
