// The L3 module's encapsulation: a client's frame (or a payload it builds
// itself) behind outer Ethernet, IPv4 and UDP headers from one of its
// interfaces, the next hop resolved by ARP on the interface's VLAN, the
// destination found in the MAC table and the outgoing port's MTU checked.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "channel/qk_pc_table.h"
#include "dhcp/qk_arp.h"
#include "ltl/qk_pixmtable.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

// Builds outer headers in two ways. qk_l3_encap works on a packet: it fills ctx->l3 step by step,
// each look-up using what the previous one stored (interface, native VLAN, next-hop MAC, bridge
// domain, destination LTL, MTU), then opens room in front of the frame and writes.
// qk_l3_inject_pkt_encap writes into a caller's buffer and hands back VLAN and LTL instead of
// looking up a destination or MTU. Both end in write_outer, and both leave the client's own
// header, between the outer headers and the payload, unwritten.
#define L3_LOG(level, ...) QK_LOG(qk_debug_print_qk_l3_module, (level), __VA_ARGS__)

namespace {

constexpr uint32_t CLOUD_PC_MTU = 1352;

// Stores the low 16 bits in network order, byte by byte, so p needs no alignment and higher bits
// of v are dropped.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

// The outer headers at h: Ethernet, IPv4 (DF, TTL 64, UDP) and UDP without
// checksum, for inner bytes behind the UDP header.
void write_outer(uint8_t *h, const uint8_t *dmac, const uint8_t *smac, uint32_t sip, uint32_t dip, uint16_t sport,
                 uint16_t dport, uint32_t inner)
{
    memcpy(h, dmac, 6);
    memcpy(h + 6, smac, 6);
    put16(h + 12, 0x0800);
    uint8_t *ip = h + 14;
    ip[0] = 0x45;
    ip[1] = 0;
    put16(ip + 2, inner + 28);
    put16(ip + 4, 0);
    put16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    put32(ip + 12, sip);
    put32(ip + 16, dip);
    // Has to follow the last change to the IPv4 header. The UDP part is not covered and can be
    // written afterwards.
    qk_ip_hdr_checksum_set(ip);
    uint8_t *udp = ip + 20;
    put16(udp, sport);
    put16(udp + 2, dport);
    put16(udp + 4, inner + 8);
    // Zero tells an IPv4 receiver that the sender computed no UDP checksum.
    put16(udp + 6, 0);
}

// The range test comes first, so an LTL outside the port range, as the look-ups here can yield,
// gives null instead of reaching the table.
qk_port_entry_t *port_entry(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

bool link_up(const qk_port_entry_t *e)
{
    return qk_port_ld(e->port_state) == QK_PORT_STATE_UP;
}

// 0 forwarding, else the MTU look-up's code.
uint32_t vlan_forwarding(uint32_t ltl, uint32_t vlan)
{
    // The request carries the VLAN in and the state out; the state counts only when the call
    // returned QK_PT_OK.
    qk_cbl_req_t r{(uint16_t)vlan, 0, 0, 0};
    if (qk_get_port_cbl_state(ltl | QK_PORT_KEY_ACTUAL, &r) != QK_PT_OK) {
        L3_LOG(QKDEBUG_DEBUG, "%s: Can't get CBL state for VLAN %d\n", "qk_l3_getmtu_ucast_port", (int)vlan);
        return QK_L3_MTU_NOCBL;
    }
    if (r.state != QK_CBL_FORWARDING) {
        L3_LOG(QKDEBUG_DEBUG, "%s: Uplink ltl %d not forwarding VLAN %d\n", "qk_l3_getmtu_ucast_port", (int)ltl,
               (int)vlan);
        return QK_L3_MTU_NOFWD;
    }
    return 0;
}

// Returns 0 for a usable port, otherwise the reason. The link is tested first, so a port that is
// down reports that whatever its VLAN state.
uint32_t port_ok(const qk_port_entry_t *e, uint32_t ltl, uint32_t vlan)
{
    if (!link_up(e)) {
        L3_LOG(QKDEBUG_DEBUG, "%s: Uplink port ltl %d is down\n", "qk_l3_getmtu_ucast_port", (int)ltl);
        return QK_L3_MTU_DOWN;
    }
    return vlan_forwarding(ltl, vlan);
}

uint32_t resolved_mtu(const qk_port_entry_t *e, bool channel)
{
    if (qk_platform_is_cloud_card()) {
        // This host reports no uplink device MTU: the channel and no-device rule.
        (void)channel;
        return CLOUD_PC_MTU;
    }
    uint32_t mtu = qk_port_ld(e->mtu);
    // An mtu of 1 marks a port whose MTU was not set, and is not taken as a size.
    if (mtu == 1) {
        L3_LOG(QKDEBUG_DEBUG, "%s: MTU not set on LTL %d; use %d\n", "qk_l3_getmtu_ucast_port", (int)e->ltl,
               (int)QK_L3_UNSET_MTU);
        mtu = QK_L3_UNSET_MTU;
    }
    return mtu;
}

bool is_vsn_client(uint32_t app)
{
    return app == __atomic_load_n(&qk_vns_sdp_l3_appid, __ATOMIC_RELAXED);
}

// The service node of the context when it exists (both low flag bits).
const qk_vns_sdp_vsn *service_node(const qk_packet_context *ctx)
{
    qk_vns_sdp_vsn_table_t *t = __atomic_load_n(&qk_vns_sdp_vsn_table, __ATOMIC_ACQUIRE);
    const uint32_t i = ctx->vns.vsn_index;
    if (!t || i >= QK_VNS_SDP_MAX_VSN)
        return nullptr;
    const qk_vns_sdp_vsn *n = &t->vsn[i];
    return (__atomic_load_n(&n->flags, __ATOMIC_RELAXED) & 3u) == 3u ? n : nullptr;
}

void vsn_missing(const qk_packet_context *ctx)
{
    L3_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} ENCAP (%c) vsn does not exist\n", (int)ctx->src_ltl, (int)ctx->dest_ltl,
           (ctx->service_flags & QK_SVC_FLAG_INGRESS) ? 'I' : 'E');
}

}  // namespace

// ctx->l3.vlan must be set before the call, as the forwarding state is checked for that VLAN. *mtu
// is written only when the result is QK_L3_ENC_OK.
uint32_t qk_l3_getmtu_ucast_port(qk_packet_context *ctx, uint32_t dest_ltl, uint32_t *mtu)
{
    const char *fn = __func__;
    if (dest_ltl >= QK_LTL_FIRST_BD_FLOOD && dest_ltl <= QK_LTL_MAX) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: dest_ltl %d is a flooding ltl!\n", fn, (int)dest_ltl);
        return QK_L3_ENC_NOMTU;
    }
    qk_port_entry_t *e = port_entry(dest_ltl);
    if (!e) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: No port entry for ltl %u \n", fn, dest_ltl);
        return QK_L3_ENC_NOPORT;
    }
    const uint32_t vlan = ctx->l3.vlan;
    if (qk_port_ld(e->port_type) != QK_PORT_TYPE_PC) {
        const uint32_t rc = port_ok(e, dest_ltl, vlan);
        if (rc)
            return rc;
        *mtu = resolved_mtu(e, false);
        return QK_L3_ENC_OK;
    }
    uint32_t index = 0;
    qk_channel_members_t m;
    if (qk_get_port_pc_entry_index(dest_ltl, &index) != 0 || qk_get_channel_members(index, &m) != 0) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Could not get pc index for ltl %u \n", fn, dest_ltl);
        return QK_L3_MTU_NOMBR;
    }
    // Link and VLAN are judged once, on the channel itself; the members only supply the MTU.
    const bool usable = port_ok(e, dest_ltl, vlan) == 0;
    qk_port_entry_t *candidate = nullptr;
    bool last_valid = false;
    for (uint32_t g = 0; g < QK_PC_SUB_GROUPS; g++) {
        for (uint32_t k = 0; k < m.count[g] && k < QK_PC_SG_SLOTS; k++) {
            qk_port_entry_t *me = port_entry(m.member[g][k]);
            last_valid = me != nullptr;
            if (!me)
                continue;
            candidate = me;
            // On a usable channel the first member with a port entry decides. Otherwise the walk
            // runs to the end and the last member decides, provided it has an entry. With members
            // 5 and 9, both with entries, a usable channel takes the MTU of 5 and any other that
            // of 9.
            if (usable)
                goto found;
        }
    }
    // Also the way out for a channel without members, where candidate stays null.
    if (!candidate || !last_valid) {
        L3_LOG(QKDEBUG_PACKET, "%s : Could not find mbr port entry for the ltl %u \n", fn, dest_ltl);
        return QK_L3_MTU_NOMBR;
    }
found:
    *mtu = resolved_mtu(candidate, true);
    return QK_L3_ENC_OK;
}

// For a flood LTL the MTU is that of the first physical or channel member which yields one, not
// the smallest of the list. Unicast failures are folded into QK_L3_ENC_NOMTU, so the finer reason
// is only in the log.
uint32_t qk_l3_getmtu(qk_packet_context *ctx, uint32_t dest_ltl, uint32_t *mtu)
{
    if (dest_ltl < QK_LTL_FIRST_BD_FLOOD || dest_ltl > QK_LTL_MAX) {
        L3_LOG(QKDEBUG_PACKET, "%s: Calculate MTU for unicast dest_ltl %d\n", __func__, (int)dest_ltl);
        return qk_l3_getmtu_ucast_port(ctx, dest_ltl, mtu) == QK_L3_ENC_OK ? QK_L3_ENC_OK : QK_L3_ENC_NOMTU;
    }
    L3_LOG(QKDEBUG_PACKET, "%s: Flood LTL MTU calculation for dest_ltl %u\n", __func__, dest_ltl);
    if (qk_pixm_count_list_entry(dest_ltl, 0) < 0) {
        L3_LOG(QKDEBUG_PACKET, "%s: Couldn't find list of port for flooding %d\n", __func__, (int)dest_ltl);
        return QK_L3_ENC_NOMTU;
    }
    // 0 both starts the walk and ends it, so LTL 0 is never examined as a member.
    for (uint32_t m = qk_pixm_next_list_entry(dest_ltl, 0, 0); m != 0; m = qk_pixm_next_list_entry(dest_ltl, m, 0)) {
        qk_port_entry_t *me = port_entry(m);
        if (!me) {
            L3_LOG(QKDEBUG_PACKET, "%s: No port entry for ltl %d", __func__, (int)m);
            continue;
        }
        const uint8_t type = qk_port_ld(me->port_type);
        if (type != QK_PORT_TYPE_PHYS && type != QK_PORT_TYPE_PC)
            continue;
        // A member that is down or not forwarding the VLAN is passed over rather than failing the
        // whole look-up.
        if (qk_l3_getmtu_ucast_port(ctx, m, mtu) == QK_L3_ENC_OK)
            return QK_L3_ENC_OK;
    }
    L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Coudn't find any port with valid mtu for ltl %d\n", __func__,
           (int)dest_ltl);
    return QK_L3_ENC_NOMTU;
}

// Needs l3.ltl, l3.sip and l3.vlan filled in; the answer goes to l3.dmac.
uint32_t qk_l3_arp_resolve(uint32_t dip, qk_packet_context *ctx)
{
    if (qk_arp_resolve(ctx->l3.ltl, ctx->l3.sip, ctx->l3.vlan, dip, ctx->l3.dmac) != 0) {
        L3_LOG(QKDEBUG_DEBUG, "%s: ARP Lookup: Failed for IP 0x%x vlan %d.\n", __func__, dip, (int)ctx->l3.vlan);
        return QK_L3_ENC_ARPMISS;
    }
    return QK_L3_ENC_OK;
}

uint16_t qk_l3_udp_src_port(const qk_packet_context *ctx, const uint8_t *frame)
{
    uint32_t v;
    if (ctx->l3_type == QK_L3_IPV4 || ctx->rx_type == QK_RX_IPV4) {
        const uint8_t *ip = frame + ctx->l3_offset;
        const uint32_t sip = (uint32_t)ip[12] << 24 | ip[13] << 16 | ip[14] << 8 | ip[15];
        const uint32_t dip = (uint32_t)ip[16] << 24 | ip[17] << 16 | ip[18] << 8 | ip[19];
        const uint8_t proto = ip[9];
        if (proto == 6 || proto == 17) {
            const uint32_t sp = (uint32_t)ip[20] << 8 | ip[21];
            const uint32_t dp = (uint32_t)ip[22] << 8 | ip[23];
            v = sip ^ dip ^ proto ^ sp ^ dp;
        } else {
            v = ip[19] ^ ip[15];
        }
    } else {
        // Without IPv4 the third bytes of the destination and source MAC stand in for the
        // addresses.
        v = frame[2] ^ frame[8];
    }
    return (uint16_t)(0xF000 | (v & 0xFF));
}

// *pkt may be replaced on the way, with the old packet freed, so the caller must go on with *pkt
// after an error too. The fields of ctx->l3 and ctx->dest_ltl keep what was stored before the
// failing step.
uint32_t qk_l3_encap(uint32_t app, qk_platform_pkt_t *pkt, uint16_t port, uint32_t dip, qk_packet_context *ctx,
                     uint32_t hdr_len, uint32_t extra)
{
    const char *fn = __func__;
    if (!ctx) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INV_ARGS %s: Null pc\n", fn);
        return QK_L3_ENC_NOPC;
    }
    qk_l3_ctx &L = ctx->l3;
    L.dip = dip;
    qk_l3_intf_rec intf{};
    // Chosen by the inner source MAC, which spreads senders over the client's interfaces.
    if (qk_l3_get_act_intf(app, ctx->sa, &intf) != QK_L3_OK) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_MSG %s: No active L3 interface\n", fn);
        return QK_L3_ENC_NOINTF;
    }
    L.sip = intf.ip;
    L.ltl = intf.ltl;
    qk_port_entry_t *e = port_entry(intf.ltl);
    const uint16_t native = e ? qk_port_ld(e->native_vlan) : 0;
    // A native VLAN of 0 means there is no VLAN to resolve on, and is treated like a missing port.
    if (!e || native == 0) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: intf port entry invalid\n", fn);
        return QK_L3_ENC_NOPORT;
    }
    L.vlan = native;
    memcpy(L.smac, e->mac_addr, 6);

    if (qk_l3_arp_resolve(dip, ctx) != QK_L3_ENC_OK) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: ARP resolve miss: vlan %d dst %x\n", fn, (int)L.vlan, dip);
        return QK_L3_ENC_ARPMISS;
    }
    // The VLAN range is tested before the look-up, and 0 stands for "no bridge domain" in both
    // cases.
    const uint32_t bd = L.vlan >= 1 && L.vlan <= QK_BD_MAX_VLAN ? qk_get_vlan_hwbd(L.vlan) : 0;
    L.bd = (uint16_t)bd;
    if (bd == 0) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Can't get BD for vlan %d\n", fn, (int)L.vlan);
        return QK_L3_ENC_NOBD;
    }
    // From here dest_ltl names the way to the outer MAC and no longer the inner frame's
    // destination. A domain that is not valid gets its flood LTL instead of a MAC table look-up.
    ctx->dest_ltl = bd < QK_MAX_HWBDS && qk_bd_valid_below_max(bd) ? bridge_rtlookup(&ft, L.dmac, bd)
                                                                    : QK_LTL_FIRST_BD_FLOOD + bd;
    if (ctx->dest_ltl == 0) {
        L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: L2 lookup failed\n", fn);
        return QK_L3_ENC_NODEST;
    }
    qk_l3_print_pkt_hdr(ctx);
    char t1[20], t2[20], t3[20];
    snprintf_mac_address(t1, sizeof t1, ctx->sa);
    snprintf_mac_address(t2, sizeof t2, L.smac);
    snprintf_mac_address(t3, sizeof t3, L.dmac);
    L3_LOG(QKDEBUG_PACKET, "%s: For inner SMAC %s: Encap: LTL %d VLAN %d\n", fn, t1, (int)L.ltl, (int)L.vlan);
    L3_LOG(QKDEBUG_PACKET, "%s: Ucast Encap: SIP %s SMAC %s\n", fn, ip_print_addr(L.sip), t2);
    L3_LOG(QKDEBUG_PACKET, "%s: Ucast Encap: DIP %s DMAC %s  dest_ltl 0x%x VLAN %d\n", fn, ip_print_addr(L.dip), t3,
           ctx->dest_ltl, (int)L.vlan);
    // Taken before room is opened in front; the sums below add the header lengths themselves.
    const uint32_t frame_len = qk_platform_packet_length(*pkt);

    // The MTU the encapsulated frame must respect.
    const bool vsn = is_vsn_client(app);
    if (vsn) {
        const uint32_t port_mtu = vns_tun_port_mtu(ctx->dest_ltl, ctx->vns.vsn_index);
        const qk_vns_sdp_vsn *n = service_node(ctx);
        if (!n) {
            vsn_missing(ctx);
            return QK_L3_ENC_VSN_MTU;
        }
        const uint32_t node_mtu = __atomic_load_n(&n->mtu, __ATOMIC_RELAXED);
        // The smaller of the two MTUs holds, but a side without a value does not count: node 1400
        // and port 1500 give 1400, while node 0 leaves 1500.
        if (node_mtu == 0)
            L.mtu = (uint16_t)port_mtu;
        else if (port_mtu == QK_L3_UNSET_MTU)
            L.mtu = (uint16_t)node_mtu;
        else
            L.mtu = (uint16_t)(node_mtu < port_mtu ? node_mtu : port_mtu);
    } else {
        uint32_t mtu = 0;
        if (qk_l3_getmtu(ctx, ctx->dest_ltl, &mtu) != QK_L3_ENC_OK) {
            L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Can't get MTU for LTL %d\n", fn, (int)ctx->dest_ltl);
            return QK_L3_ENC_NOMTU;
        }
        L.mtu = (uint16_t)mtu;
    }

    // Room for the outer headers and the client's header.
    const uint32_t room = hdr_len + QK_L3_OUTER_LEN;
    // The pull is tried only on a writable packet. A shared one, or one without enough headroom,
    // is copied with the room already in front.
    if (!qk_platform_packet_is_writable(*pkt) || qk_platform_packet_pull(*pkt, room) != 0) {
        qk_platform_pkt_t copy = qk_platform_packet_alloc_copy(*pkt, room);
        if (!copy) {
            L3_LOG(QKDEBUG_LOG, "L3MODULE_NO_MEM %s: Failed to create new pkt\n", fn);
            return QK_L3_ENC_NOMEM;
        }
        qk_platform_packet_free(*pkt);
        *pkt = copy;
    }
    // The mapped part must reach past the new headers to the inner L3 offset; the source port
    // choice below gets a pointer to the inner frame.
    const uint32_t map_size = room + ctx->l3_offset;
    if (qk_platform_packet_mapped_length(*pkt) < map_size) {
        qk_platform_pkt_t copy = qk_platform_clone_packet(*pkt, qk_platform_packet_length(*pkt), 0);
        if (!copy) {
            L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: Failed to create new pkt\n", fn);
            return QK_L3_ENC_NOMAP;
        }
        // The copy is dropped while *pkt still holds the previous packet, so the caller never
        // receives a short one.
        if (qk_platform_packet_mapped_length(copy) < map_size) {
            qk_platform_packet_free(copy);
            L3_LOG(QKDEBUG_LOG, "L3MODULE_INTERNAL_ERR %s: new plt mapped length < map_size\n", fn);
            return QK_L3_ENC_SHORTMAP;
        }
        qk_platform_packet_free(*pkt);
        *pkt = copy;
    }
    // Valid only after the last possible replacement of *pkt.
    uint8_t *data = qk_platform_packet_contents(*pkt);
    uint8_t *inner = data + room;
    L3_LOG(QKDEBUG_PACKET, "%s: data=0x%lx Oeth=0x%lx L3ENCAP=0x%lx Ieth=0x%lx\n", fn, (unsigned long)data,
           (unsigned long)data, (unsigned long)(data + QK_L3_OUTER_LEN), (unsigned long)inner);
    const uint16_t sport = qk_packet_alloc_udp_sport(ctx, inner);
    // hdr_len is counted in the outer lengths, but its bytes, right behind the outer headers, are
    // left for the client to fill.
    write_outer(data, L.dmac, L.smac, L.sip, L.dip, sport, port, hdr_len + frame_len);
    L3_LOG(QKDEBUG_PACKET, "Outer: IP src(%s) IP dst(%s) UDP: sport(%d) dport(%d) len:%d\n", ip_print_addr(L.sip),
           ip_print_addr(L.dip), (int)sport, (int)port, (int)(hdr_len + frame_len + 8));

    if (vsn) {
        const qk_vns_sdp_vsn *n = service_node(ctx);
        if (!n) {
            vsn_missing(ctx);
            return QK_L3_ENC_VSN_SIZE;
        }
        // The node can waive the size test, and an oversized frame then returns QK_L3_ENC_OK.
        if (__atomic_load_n(&n->l3_frag_check, __ATOMIC_RELAXED) != 0)
            return QK_L3_ENC_OK;
    }
    // 28 is the outer IPv4 and UDP header; the outer Ethernet header does not count against the
    // MTU. extra counts here but not in the written lengths. With hdr_len 8, extra 0 and an MTU of
    // 1500, a frame of 1464 bytes just fits and one of 1465 is too big.
    if (hdr_len + extra + 28 + frame_len > L.mtu) {
        L3_LOG(QKDEBUG_DEBUG, "%s: Pkt length %u will exceed pnic mtu %u\n", fn, hdr_len + extra + 28 + frame_len,
               (uint32_t)L.mtu);
        // The outer headers are already in the packet at this point, so the caller gets an
        // encapsulated frame along with this code.
        return QK_L3_ENC_TOOBIG;
    }
    return QK_L3_ENC_OK;
}

// There is no inner frame to hash, so the client's first interface is used, and port serves as
// both source and destination port. buf must have room for the outer headers; payload_len only
// enters the length fields. vlan and ltl may be null and are set only on success.
uint32_t qk_l3_inject_pkt_encap(uint32_t app, uint8_t *buf, uint16_t port, uint32_t dip, uint32_t hdr_len,
                                uint32_t payload_len, uint16_t *vlan, uint32_t *ltl)
{
    qk_l3_intf_rec intf{};
    if (qk_l3_get_first_intf(app, &intf) != QK_L3_OK)
        return QK_L3_INJ_NOINTF;
    qk_port_entry_t *e = port_entry(intf.ltl);
    if (!e) {
        L3_LOG(QKDEBUG_DEBUG, "%s: No port entry for ltl %d\n", __func__, (int)intf.ltl);
        return QK_L3_ENC_NOPORT;
    }
    const uint16_t native = qk_port_ld(e->native_vlan);
    uint8_t dmac[6];
    if (qk_arp_resolve(intf.ltl, intf.ip, native, dip, dmac) != 0) {
        L3_LOG(QKDEBUG_DEBUG, "%s: ARP Lookup: Failed for IP 0x%x vlan %d.\n", __func__, dip, (int)native);
        return QK_L3_ENC_ARPMISS;
    }
    L3_LOG(QKDEBUG_DEBUG, "%s: data=0x%lx Oeth=0x%lx L3ENCAP=0x%lx\n", __func__, (unsigned long)buf,
           (unsigned long)buf, (unsigned long)(buf + QK_L3_OUTER_LEN));
    write_outer(buf, dmac, e->mac_addr, intf.ip, dip, port, port, hdr_len + payload_len);
    if (vlan)
        *vlan = native;
    if (ltl)
        *ltl = intf.ltl;
    return QK_L3_ENC_OK;
}
