// The flood destination filter: whether one member of a multi-destination
// list receives a copy of a frame (drop LTL, split horizon, iSCSI pinning,
// the gateway's RARP rule, port block, channel members, per-VLAN forwarding
// state, unknown-unicast flood blocking, one uplink per bridge domain, DHCP
// trust and the service-VM zones).
//
// Runs once per member on the switching context of the frame and reads the
// port table, the card record and static tables without locks.
#include "bridge/qk_bd.h"
#include "dhcp/qk_dhcp.h"
#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "overlay/qk_overlay.h"
#include "card/qk_card.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched_stats.h"
#include "porttable/qk_porttable.h"
#include "qk_mactext.h"
#include "service/qk_service.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "flood/qk_flood_log.h"

namespace {

enum : uint8_t { PT_UPLINK = 1, PT_VIRTUAL = 2, PT_CHANNEL = 3 };
enum : uint8_t { VZ_INSIDE = 0, VZ_OUTSIDE = 1, VZ_REGULAR = 2 };
constexpr uint32_t VZONE_SLOTS = 258;

inline bool is_uplink_or_channel(uint32_t ltl)
{
    return (ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047);
}

inline bool is_virtual(uint32_t ltl)
{
    return ltl >= 50 && ltl <= 1039;
}

inline qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_MD_FIRST_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

inline bool iscsi_pinned(const qk_port_entry_t *e)
{
    return qk_port_ld(e->priv_info.veth_pinning) == 1 || qk_port_ld(e->cp_info.veth_pinning) == 1;
}

inline bool vzone_enabled(uint32_t zone, uint32_t vlan)
{
    return qk_vsim_is_vzone_enabled((uint8_t)zone, vlan) != 0;
}

// Control traffic of the zones: the supervisor's own frames and its UDP
// channel, in-band frames and the internal control ports.
bool vsim_control_frame(qk_packet_context *c)
{
    if (c->encap_type == QK_ENCAP_SNAP_OWN && (c->ethertype == 0x0120 || c->ethertype == 0x0132))
        return true;
    if (qk_packet_require_fields(c, QK_HF_IP_PROTO) && qk_packet_require_fields(c, QK_HF_L4_DPORT) &&
        c->l3_type == QK_L3_IPV4 && c->ip_proto == 17 && c->l4_type == QK_L4_TCPUDP && c->l4_dport == 4785)
        return true;
    return c->is_inband || c->src_ltl == 1 || c->src_ltl == 5;
}

uint32_t vsim_allow(void)
{
    FLOOD_LOG(0x10, "qkvsim: flood: allowing\n");
    return 1;
}

}  // namespace

bool qk_vsim_flood_zone_allows(uint32_t zone, uint32_t type, uint32_t default_action, uint32_t vlan)
{
    if (qk_vsim_is_vzone_enabled((uint8_t)zone, vlan) == 1)
        return type == VZ_OUTSIDE;
    return default_action != 1 && type == VZ_REGULAR;
}

uint32_t qk_vsim_need_flood_to_dest(qk_packet_context *c, uint32_t dest)
{
    if (!c)
        return vsim_allow();
    qk_port_entry_t *s = valid_port(c->src_ltl);
    qk_port_entry_t *e = valid_port(dest);
    if (!s || !e)
        return vsim_allow();
    uint32_t sz = qk_port_ld(s->vzone_id), dz = qk_port_ld(e->vzone_id);
    if (sz == 0 && dz == 0)
        return 1;
    uint8_t st = qk_port_ld(s->vzone_port_type), dt = qk_port_ld(e->vzone_port_type);
    if (vsim_control_frame(c))
        return dt > VZ_OUTSIDE ? 1 : 0;
    FLOOD_LOG(0x10, "qkvsim: flood: src ltl %d dest ltl %d src vzone id %d dest vzone id %d\n", c->src_ltl, dest, sz,
              dz);
    uint32_t se = st == VZ_OUTSIDE ? 0 : sz, de = dt == VZ_OUTSIDE ? 0 : dz;
    if (vzone_enabled(sz, c->vlan) && vzone_enabled(dz, c->vlan)) {
        if (se == de) {
            FLOOD_LOG(0x10, "qkvsim: flood: vzones matching\n");
            return 1;
        }
        FLOOD_LOG(0x10, "qkvsim: flood: vzones not matching\n");
        return 0;
    }
    if (sz >= VZONE_SLOTS || dz >= VZONE_SLOTS) {
        FLOOD_LOG(0x10, "qkvsim: flood: Invalid vzone ids src %d dst %d\n", sz, dz);
        return 0;
    }
    const qk_vsim_vzone *zs = vzone_table[sz], *zd = vzone_table[dz];
    if (!zs || !zd) {
        // Without the record there is no default action to apply: refused.
        FLOOD_LOG(0x80, "L2INFRA_FLOOD_NULL_VZONE_INFO Src or Dst Vzone is NULL");
        return 0;
    }
    switch (st) {
    case VZ_OUTSIDE:
        if (qk_vsim_flood_zone_allows(dz, dt, zd->default_action, c->vlan))
            return vsim_allow();
        FLOOD_LOG(0x10, "qkvsim: flood: dropping packet outside vzone\n");
        return 0;
    case VZ_INSIDE:
        if (sz == dz && dt != VZ_OUTSIDE)
            return vsim_allow();
        FLOOD_LOG(0x10, "qkvsim: flood: src port is inside, dest outside LTL/vzone dropping\n");
        return 0;
    case VZ_REGULAR:
        if (sz == 0) {
            if (qk_vsim_flood_zone_allows(dz, dt, zd->default_action, c->vlan))
                return vsim_allow();
            FLOOD_LOG(0x10, "qkvsim: flood: Prevented flooding LTL outside vzone\n");
            return 0;
        }
        if (qk_vsim_is_vzone_enabled((uint8_t)sz, c->vlan) == 1) {
            if (dz == sz && dt != VZ_OUTSIDE)
                return vsim_allow();
            FLOOD_LOG(0x10, "qkvsim: flood: src port is regular, dest outside LTL/vzone dropping\n");
            return 0;
        }
        FLOOD_LOG(0x10, "qkvsim: flood: vzone disabled\n");
        if (zs->default_action == 1) {
            FLOOD_LOG(0x10, "qkvsim: flood: default action is deny, dropping\n");
            return 0;
        }
        if (dz != sz) {
            if (qk_vsim_flood_zone_allows(dz, dt, zd->default_action, c->vlan))
                return vsim_allow();
            FLOOD_LOG(0x10, "qkvsim: flood: Prevented flooding LTL outside vzone\n");
            return 0;
        }
        if (dt == VZ_REGULAR)
            return vsim_allow();
        FLOOD_LOG(0x10, "qkveim: flood: dropping SVM LTLs\n");
        return 0;
    default:
        FLOOD_LOG(0x10, "qkvsim: flood: Invalid vzone port type\n");
        return 0;
    }
}

void qk_vsim_flood_add_inside_ltl(qk_packet_context *c, uint32_t *first_dest, uint32_t *skip_ltl)
{
    if (!c || !first_dest || !skip_ltl)
        return;
    qk_port_entry_t *s = valid_port(c->src_ltl);
    if (!s || qk_port_ld(s->vzone_port_type) != VZ_REGULAR)
        return;
    uint32_t z = qk_port_ld(s->vzone_id);
    if (z == 0 || !vzone_enabled(z, c->vlan) || z >= VZONE_SLOTS)
        return;
    const qk_vsim_vzone *zone = vzone_table[z];
    if (!zone)
        return;  // an active zone without its record has no inside port to add
    *first_dest = *skip_ltl = zone->inside_ltl;
    FLOOD_LOG(0x10, "qkvsim: flood: adding SVM's inside ltl\n");
}

uint32_t qk_need_flood_to_dest(qk_packet_context *c, uint32_t d, uint32_t *first_uplink, uint32_t *dest_is_uplink)
{
    *dest_is_uplink = 0;
    if (d == 0) {
        FLOOD_LOG(0x80, "L2INFRA_FLOOD_TO_DROP_LTL Attempt to flood to drop ltl %5d\n", 0);
        return 0;
    }
    qk_port_entry_t *s = valid_port(c->src_ltl);
    if (s) {
        uint32_t pc = qk_port_ld(s->pc_ltl);
        if (pc == d) {
            FLOOD_LOG(0x10, "port-channel src_ltl == dest_ltl %d\n", d);
            return 0;
        }
        FLOOD_LOG(0x10, "src_ltl %d  dest_ltl %d pc src ltl %d\n", c->src_ltl, d, pc);
    }
    qk_port_entry_t *e = valid_port(d);
    if (e && s && iscsi_pinned(s) && iscsi_pinned(e)) {
        qk_sched_stats_inc(QK_SS_ISCSI_FLOOD_PIN);
        FLOOD_LOG(0x10, "pinned src ltl %d  dest_ltl %d\n", qk_port_ld(s->pinned_uplink), qk_port_ld(e->pinned_uplink));
        return 0;
    }

    c->match_mask |= QK_HF_ETHERTYPE;
    bool parsed = qk_packet_require_fields(c, QK_HF_ETHERTYPE) != 0;
    if (!parsed || c->ethertype != 0x8035 || !is_virtual(c->src_ltl)) {
        if (d == c->src_ltl)
            return 0;
    } else {
        if (is_virtual(d) && !mac_addr_is_qzgw_probe(c->da))
            return 0;
        if (d == c->src_ltl)
            return 0;
    }

    if (is_uplink_or_channel(d) && is_uplink_or_channel(c->src_ltl))
        return 0;
    FLOOD_LOG(0x10, "flood_int32_list: ltl %5d\n", d);
    if (!e) {
        FLOOD_LOG(0x10, "port entry null for dest ltl %d\n", d);
        return 0;
    }
    if (qkportblock_is_enabled(e)) {
        FLOOD_LOG(0x10, "%s: LTL %d has portblock enabled. Packet dropped.\n", __func__, d);
        qk_sched_stats_inc(QK_SS_PORTBLOCK_MD_OUT);
        return 0;
    }
    uint32_t pc = qk_port_ld(e->pc_ltl);
    if (pc != 0) {
        FLOOD_LOG(0x10, " pc ltl %d\n", pc);
        return 0;
    }
    if (qk_port_ld(e->mode) == 1) {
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
    if (is_virtual(d) && !qk_mac_is_group(c->da) && qk_port_ld(e->is_span_dest) == 0) {
        uint32_t uufb = 0;
        qk_card_get_uufb_enabled(0, &uufb);
        if (uufb && qk_port_ld(e->uufb_override) == 0 &&
            (qk_port_ld(e->automac_learning_disable) == 0 || c->da[0] != 0x02 || c->da[1] != 0xbf)) {
            FLOOD_LOG(0x10, "%s: unknown unicast packet. dstltl %d srcltl %d \n", __func__, d, c->src_ltl);
            FLOOD_LOG(0x10, "%s: Ether_DA: %s \n", __func__, qk_mac_str(c->da).s);
            return 0;
        }
    }
    uint8_t type = qk_port_ld(e->port_type);
    if (type == PT_UPLINK || type == PT_CHANNEL) {
        *dest_is_uplink = 1;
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
        FLOOD_LOG(0x10, "%s: DHCPS: Not flooding to ltl %d as its not trusted\n", __func__, d);
        return 0;
    }
    if (__atomic_load_n(&qk_fwd.num_vzones, __ATOMIC_RELAXED) == 0)
        return 1;
    uint32_t r = qk_vsim_need_flood_to_dest(c, d);
    if (r == 0)
        FLOOD_LOG(0x10, "qk_vsim_need_flood_to_dest returned 0. \n");
    return r;
}

uint32_t qk_is_uucast_storm_enabled(uint32_t ltl)
{
    qk_port_entry_t *e = valid_port(ltl);
    if (!e) {
        FLOOD_LOG(0x01, "%s: %d: Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 0;
    }
    return (int32_t)qk_port_ld(e->storm_settings[QK_FLOOD_STORM_UUCAST]) > 0 ? 1 : 0;
}
