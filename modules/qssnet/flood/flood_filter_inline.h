// The flood destination filter's body, for the Flood stage's walk of a
// member list (which takes it in line) and qk_need_flood_to_dest.
#pragma once
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_dhcp.h"
#include "flood/qk_flood.h"
#include "flood/qk_flood_log.h"
#include "ltl/qk_pixmtable.h"
#include "overlay/qk_overlay.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "service/qk_service.h"

// Compared with port_type. Uplinks and channels share the limit of one uplink copy per frame.
enum : uint8_t { QK_FLOOD_PT_UPLINK = 1, QK_FLOOD_PT_VIRTUAL = 2, QK_FLOOD_PT_CHANNEL = 3 };

// Judges by number alone, with both ends of each range included, so it also works for an LTL that
// has no port entry.
inline bool qk_flood_is_uplink_or_channel(uint32_t ltl)
{
    return (ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047);
}

inline bool qk_flood_is_virtual(uint32_t ltl)
{
    return ltl >= 50 && ltl <= 1039;
}

// Null for multi-destination LTLs, which are not looked up in the port table, so callers must test
// the result.
inline qk_port_entry_t *qk_flood_valid_port(uint32_t ltl)
{
    return ltl < QK_MD_FIRST_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// Whether storm control of unknown unicast is set on the port (e not null).
inline bool qk_flood_uucast_storm_on(const qk_port_entry_t *e)
{
    // The compare is signed: a stored 32-bit 0xffffffff would read as -1 and count as off.
    return (int32_t)qk_port_ld(e->storm_settings[QK_FLOOD_STORM_UUCAST]) > 0;
}

inline bool qk_flood_iscsi_pinned(const qk_port_entry_t *e)
{
    return qk_port_ld(e->priv_info.veth_pinning) == 1 || qk_port_ld(e->cp_info.veth_pinning) == 1;
}

// s: the source's entry, qk_flood_valid_port(c->src_ltl), which a walk of a
// member list looks up once for all members.
[[gnu::always_inline]] inline uint32_t qk_flood_dest_filter_from(qk_packet_context *c, qk_port_entry_t *s, uint32_t d,
                                                               uint32_t *first_uplink, uint32_t *dest_is_uplink)
{
    *dest_is_uplink = 0;
    // The uplink flag is cleared ahead of this first return, so a member refused here does not
    // show the flag of the one before it.
    if (d == 0) {
        FLOOD_LOG(0x80, "L2INFRA_FLOOD_TO_DROP_LTL Attempt to flood to drop ltl %5d\n", 0);
        return 0;
    }
    if (s) {
        uint32_t pc = qk_port_ld(s->pc_ltl);
        // The frame came in through a member of channel d and must not go back out on it. A source
        // outside a channel has 0 here, which cannot equal d any more.
        if (pc == d) {
            FLOOD_LOG(0x10, "port-channel src_ltl == dest_ltl %d\n", d);
            return 0;
        }
        FLOOD_LOG(0x10, "src_ltl %d  dest_ltl %d pc src ltl %d\n", c->src_ltl, d, pc);
    }
    qk_port_entry_t *e = qk_flood_valid_port(d);
    if (e && s && qk_flood_iscsi_pinned(s) && qk_flood_iscsi_pinned(e)) {
        qk_sched_stats_inc(QK_SS_ISCSI_FLOOD_PIN);
        FLOOD_LOG(0x10, "pinned src ltl %d  dest_ltl %d\n", qk_port_ld(s->pinned_uplink), qk_port_ld(e->pinned_uplink));
        return 0;
    }

    c->match_mask |= QK_HF_ETHERTYPE;
    bool parsed = qk_packet_require_fields(c, QK_HF_ETHERTYPE) != 0;
    // 0x8035 is RARP. From a virtual port it does not reach other virtual ports unless its
    // destination is the gateway probe address: from LTL 60, port 70 is refused while uplink 20
    // goes on to the later tests. A frame whose type cannot be parsed gets only the source port
    // test.
    if (!parsed || c->ethertype != 0x8035 || !qk_flood_is_virtual(c->src_ltl)) {
        if (d == c->src_ltl)
            return 0;
    } else {
        if (qk_flood_is_virtual(d) && !mac_addr_is_qzgw_probe(c->da))
            return 0;
        if (d == c->src_ltl)
            return 0;
    }

    // Split horizon: a frame from LTL 18 goes neither to 19 nor to channel 1040, which keeps it
    // from looping through the physical network.
    if (qk_flood_is_uplink_or_channel(d) && qk_flood_is_uplink_or_channel(c->src_ltl))
        return 0;
    FLOOD_LOG(0x10, "flood_int32_list: ltl %5d\n", d);
    // The tests above work on the number or check e themselves; those below read e freely.
    if (!e) {
        FLOOD_LOG(0x10, "port entry null for dest ltl %d\n", d);
        return 0;
    }
    if (qkportblock_is_enabled(e)) {
        FLOOD_LOG(0x10, "%s: LTL %d has portblock enabled. Packet dropped.\n", "qk_need_flood_to_dest", d);
        qk_sched_stats_inc(QK_SS_PORTBLOCK_MD_OUT);
        return 0;
    }
    // A port inside a channel gets no copy of its own; the channel's LTL is judged separately when
    // the list holds it.
    uint32_t pc = qk_port_ld(e->pc_ltl);
    if (pc != 0) {
        FLOOD_LOG(0x10, " pc ltl %d\n", pc);
        return 0;
    }
    if (qk_port_ld(e->mode) == 1) {
        // A trunk's state is looked up on the primary VLAN. If VLAN 101 has primary 100, the state
        // of 100 decides; a primary of 0, or a VLAN beyond the table, leaves the frame's own VLAN
        // in use.
        uint32_t p = c->vlan < QK_VLAN_TABLE_SIZE ? __atomic_load_n(&qk_pvlan_table[c->vlan].primary, __ATOMIC_RELAXED)
                                                  : c->vlan;
        if (p == 0)
            p = c->vlan;
        if (p != c->vlan)
            FLOOD_LOG(0x10, "original_vlan %d primary_vlan %d \n", c->vlan, p);
        uint32_t present = 0;
        if (qk_get_trunk_cbl_state(d, p, &present) != 1)
            return 0;
    } else if (qk_port_ld(e->cbl_state) != 1) {
        return 0;
    }
    if (qk_flood_is_virtual(d) && !qk_mac_is_group(c->da) && qk_port_ld(e->is_span_dest) == 0) {
        uint32_t uufb = 0;
        qk_card_get_uufb_enabled(0, &uufb);
        // Blocking needs the card-wide setting and no override on the port. A port with
        // automac_learning_disable set still receives unicast to addresses that begin with 02:bf.
        if (uufb && qk_port_ld(e->uufb_override) == 0 &&
            (qk_port_ld(e->automac_learning_disable) == 0 || c->da[0] != 0x02 || c->da[1] != 0xbf)) {
            FLOOD_LOG(0x10, "%s: unknown unicast packet. dstltl %d srcltl %d \n", "qk_need_flood_to_dest", d,
                      c->src_ltl);
            FLOOD_LOG(0x10, "%s: Ether_DA: %s \n", "qk_need_flood_to_dest", qk_mac_str(c->da).s);
            return 0;
        }
    }
    uint8_t type = qk_port_ld(e->port_type);
    if (type == QK_FLOOD_PT_UPLINK || type == QK_FLOOD_PT_CHANNEL) {
        *dest_is_uplink = 1;
        // Frames from LTL 3 may go to several uplinks, others to one. An uplink that the bridge
        // domain test refuses leaves first_uplink set, so a later one can still take the copy.
        if (c->src_ltl != 3) {
            if (*first_uplink && qk_is_bcast_flood_tx_allowed_on_bd(c->bd, d)) {
                *first_uplink = 0;
            } else {
                FLOOD_LOG(0x10, "qk_is_bcast_flood_tx_allowed_on_bd. first_uplink_or_pc %d\n", *first_uplink);
                return 0;
            }
        }
    }
    if ((c->dhcp_pkt_valid & 0x2) && qk_dhcps_is_port_untrusted(d)) {
        FLOOD_LOG(0x10, "%s: DHCPS: Not flooding to ltl %d as its not trusted\n", "qk_need_flood_to_dest", d);
        return 0;
    }
    // Without any zones configured the zone rules, and their port lookups, are skipped.
    if (__atomic_load_n(&qk_fwd.num_vzones, __ATOMIC_RELAXED) == 0)
        return 1;
    uint32_t r = qk_vsim_need_flood_to_dest(c, d);
    if (r == 0)
        FLOOD_LOG(0x10, "qk_vsim_need_flood_to_dest returned 0. \n");
    return r;
}
