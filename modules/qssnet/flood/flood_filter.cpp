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
#include "flood/flood_filter_inline.h"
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

// The order of the values matters: the control frame test takes a type above VZ_OUTSIDE to mean a
// regular port.
enum : uint8_t { VZ_INSIDE = 0, VZ_OUTSIDE = 1, VZ_REGULAR = 2 };
// Zone ids are checked against this bound before they index vzone_table, so 257 is the highest id
// looked up.
constexpr uint32_t VZONE_SLOTS = 258;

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
    // The protocol and port are read only once the parser has delivered them. If either request
    // fails, the test falls through to the in-band and source LTL checks.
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

// Whether a frame coming from beyond the zone may reach a port of the given type in it. An enabled
// zone is entered only through its outside port. A zone that is not enabled admits regular ports
// only, and none when its default action is 1. With action 0, type 2 passes and type 1 does not.
bool qk_vsim_flood_zone_allows(uint32_t zone, uint32_t type, uint32_t default_action, uint32_t vlan)
{
    if (qk_vsim_is_vzone_enabled((uint8_t)zone, vlan) == 1)
        return type == VZ_OUTSIDE;
    return default_action != 1 && type == VZ_REGULAR;
}

// Returns 1 to copy and 0 to refuse. The tests run from general to specific: missing ports, ports
// without zones, control frames, two enabled zones, and last the rules by source port type.
uint32_t qk_vsim_need_flood_to_dest(qk_packet_context *c, uint32_t dest)
{
    if (!c)
        return vsim_allow();
    qk_port_entry_t *s = qk_flood_valid_port(c->src_ltl);
    qk_port_entry_t *e = qk_flood_valid_port(dest);
    // A port without an entry has no zone to judge by, so the zones do not hold the frame back.
    if (!s || !e)
        return vsim_allow();
    uint32_t sz = qk_port_ld(s->vzone_id), dz = qk_port_ld(e->vzone_id);
    if (sz == 0 && dz == 0)
        return 1;
    uint8_t st = qk_port_ld(s->vzone_port_type), dt = qk_port_ld(e->vzone_port_type);
    // The zone ids play no part for control frames: regular ports get them, inside and outside
    // ports do not.
    if (vsim_control_frame(c))
        return dt > VZ_OUTSIDE ? 1 : 0;
    FLOOD_LOG(0x10, "qkvsim: flood: src ltl %d dest ltl %d src vzone id %d dest vzone id %d\n", c->src_ltl, dest, sz,
              dz);
    // An outside port counts as zone 0, whatever zone it serves. A regular source in zone 5 thus
    // compares 5 with 0 against that zone's outside port and is refused, while the outside ports
    // of zones 5 and 7 match.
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
    // One side may be in zone 0, so slot 0 is read like the others and a null there refuses the
    // copy too.
    const qk_vsim_vzone *zs = vzone_table[sz], *zd = vzone_table[dz];
    if (!zs || !zd) {
        // Without the record there is no default action to apply: refused.
        FLOOD_LOG(0x80, "L2INFRA_FLOOD_NULL_VZONE_INFO Src or Dst Vzone is NULL");
        return 0;
    }
    // At least one of the two zones is not enabled on this VLAN from here on, and at most one of
    // the ids is 0.
    switch (st) {
    case VZ_OUTSIDE:
        if (qk_vsim_flood_zone_allows(dz, dt, zd->default_action, c->vlan))
            return vsim_allow();
        FLOOD_LOG(0x10, "qkvsim: flood: dropping packet outside vzone\n");
        return 0;
    case VZ_INSIDE:
        // Traffic from an inside port stays in its zone and does not leave by the outside port.
        if (sz == dz && dt != VZ_OUTSIDE)
            return vsim_allow();
        FLOOD_LOG(0x10, "qkvsim: flood: src port is inside, dest outside LTL/vzone dropping\n");
        return 0;
    case VZ_REGULAR:
        // The source has no zone, so the destination has one and its rule alone decides.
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
        // A default action of 1 on the source's zone stops the frame even for ports of the same
        // zone.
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
        // Within one disabled zone regular ports reach each other, but the service VM's inside and
        // outside ports are left out.
        if (dt == VZ_REGULAR)
            return vsim_allow();
        FLOOD_LOG(0x10, "qkveim: flood: dropping SVM LTLs\n");
        return 0;
    default:
        FLOOD_LOG(0x10, "qkvsim: flood: Invalid vzone port type\n");
        return 0;
    }
}

// Writes the outputs only for a regular source in an enabled zone that has a record, so the caller
// must set both beforehand. The same LTL goes to both: first_dest sends it a copy without a filter
// pass, and skip_ltl stops a second one when the walk meets it in the list.
void qk_vsim_flood_add_inside_ltl(qk_packet_context *c, uint32_t *first_dest, uint32_t *skip_ltl)
{
    if (!c || !first_dest || !skip_ltl)
        return;
    qk_port_entry_t *s = qk_flood_valid_port(c->src_ltl);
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

// LTL 0 needs no source lookup, because the filter refuses it before it looks at the source.
uint32_t qk_need_flood_to_dest(qk_packet_context *c, uint32_t d, uint32_t *first_uplink, uint32_t *dest_is_uplink)
{
    qk_port_entry_t *s = d == 0 ? nullptr : qk_flood_valid_port(c->src_ltl);
    return qk_flood_dest_filter_from(c, s, d, first_uplink, dest_is_uplink);
}

uint32_t qk_is_uucast_storm_enabled(uint32_t ltl)
{
    qk_port_entry_t *e = qk_flood_valid_port(ltl);
    if (!e) {
        FLOOD_LOG(0x01, "%s: %d: Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 0;
    }
    return qk_flood_uucast_storm_on(e) ? 1 : 0;
}
