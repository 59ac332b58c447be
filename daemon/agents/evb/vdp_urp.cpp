// Uplink relay port election: the ports given the URP role, the one active
// URP that segment VSIs use, and its re-election after port, channel and
// membership changes.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "agents/qos/qk_qos_agent.h"
#include "dpa_call.h"
#include "vdp.h"
#include "qk_byteorder.h"

namespace {

constexpr uint16_t OP_GET_CHANNEL_MEMBERS = 120;
constexpr uint16_t OP_GET_PORT_PC_ENTRY_INDEX = 122;
constexpr uint16_t OP_VDP_PROVISION = 981;

// What election needs to know of a port. A nonzero pc_ltl means it is bundled in that port channel
// and cannot be the active URP by itself.
struct port_view {
    uint32_t pc_ltl;
    bool eligible;
    char name[65];
};

// Fills the view from the raw port record, whose numbers are in host byte order. On failure it
// returns false and leaves the view unset, so callers must not use it.
bool read_view(uint32_t ltl, port_view *v)
{
    uint8_t info[VDP_PORT_INFO_SIZE];
    if (vdp_read_port_info(ltl, info) != 0)
        return false;
    v->pc_ltl = qk_get_host32(info + 16);
    uint8_t mode = info[24], link = info[26], admin = info[27];
    uint16_t status = qk_get_host16(info + 596);
    v->eligible = mode == 1 && link != 2 && admin != 2 && status != 2;
    // The field is copied at its full 64 bytes, so the terminator is added separately in case it
    // has none.
    memcpy(v->name, info + 787, 64);
    v->name[64] = 0;
    return true;
}

// The member LTLs of a port channel: their number, or -1.
int channel_members(uint32_t pc_ltl, uint32_t *out, uint32_t *index)
{
    uint32_t idx = 0;
    // Two steps: the channel's LTL gives its index, and the index gives the member table.
    if (qk_dpa_call_indirect1(OP_GET_PORT_PC_ENTRY_INDEX, pc_ltl, QK_DPA_FLAG_OUT, &idx, sizeof idx, nullptr) != 0)
        return -1;
    uint32_t tbl[32 + 32 * 8];
    if (qk_dpa_call_indirect1(OP_GET_CHANNEL_MEMBERS, idx, QK_DPA_FLAG_OUT, tbl, sizeof tbl, nullptr) != 0)
        return -1;
    *index = idx;
    int n = 0;
    for (uint32_t g = 0; g < 32; g++) {
        // The table holds 32 counts followed by 32 groups of 8 slots; group 2 with count 3 is read
        // from words 48 to 50. Capping each count at 8 keeps the total within the 256 entries the
        // caller provides.
        uint32_t c = tbl[g] < 8 ? tbl[g] : 8;
        for (uint32_t k = 0; k < c; k++)
            out[n++] = tbl[32 + g * 8 + k];
    }
    return n;
}

// The range test comes first because only these LTLs are looked up in the URP table. Channel
// members outside the ranges count as having no role.
bool has_role(vdp_store_t *s, uint32_t ltl)
{
    if (!((ltl >= 18 && ltl <= 49) || (ltl >= 1040 && ltl <= 1047)))
        return false;
    return vdp_urp_entry(s, ltl)->enabled == 1;
}

// Having the role only makes a port a candidate. The LTL is stored in the entry because the
// election walks the table by position and reads it from there.
void give_role(vdp_store_t *s, uint32_t ltl)
{
    vdp_urp_entry_t *e = vdp_urp_entry(s, ltl);
    e->ltl = ltl;
    e->enabled = 1;
}

// Leaves s->urp_ltl alone, so a caller that removes the active port's role must also deal with the
// active URP.
void take_role(vdp_store_t *s, uint32_t ltl)
{
    vdp_urp_entry_t *e = vdp_urp_entry(s, ltl);
    e->ltl = 0;
    e->enabled = 0;
}

void urp_lost_syslog(const char *fn, bool newline)
{
    dpa_syslog_print(4, VDP_SYSLOG_MODULE,
                     newline ? "%s : Uplink Relay Port Lost, VDP Packets will not be going to the bridge\n"
                             : "%s : Uplink Relay Port Lost, VDP Packets will not be going to the bridge",
                     fn);
}

}  // namespace

// Does nothing while a URP is active, so callers clear urp_ltl first. The result is always 0;
// success shows only in s->urp_ltl, and telling the VSIs is left to the caller.
int vdp_store_elect_urp(vdp_store_t *s)
{
    if (s->urp_ltl != 0)
        return 0;
    // Runs from the end of the table, so among several eligible candidates the one in the highest
    // slot wins.
    for (int i = (int)VDP_URP_ENTRIES - 1; i >= 0; i--) {
        vdp_urp_entry_t *e = &s->urp_table[i];
        if (e->enabled != 1)
            continue;
        port_view v;
        if (!read_view(e->ltl, &v)) {
            VDP_STN_LOG(QKDEBUG_ERROR, "%s :: Error Retrieving the Port information for LTL %d",
                        "vdp_store_elect_urp", (int)e->ltl);
            continue;
        }
        // Bundled ports are passed over because their channel has its own table entry and stands
        // for them.
        if (v.pc_ltl == 0 && v.eligible) {
            s->urp_ltl = e->ltl;
            VDP_STN_LOG(QKDEBUG_DEBUG, "VDP Packets will now be directed through the Interface %s(%d)\n", v.name,
                        (int)e->ltl);
            return 0;
        }
    }
    return 0;
}

// Grants the role and activates the port only if it is eligible, unbundled and no URP is active.
// Otherwise it stays a candidate for a later election or state change. A failed port read grants
// nothing and returns 1.
int vdp_store_enable_urp(vdp_store_t *s, uint32_t ltl)
{
    const char *fn = "vdp_store_enable_urp";
    port_view v;
    if (!read_view(ltl, &v)) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Error Retrieving the Port information for LTL %d", (int)ltl);
        return 1;
    }
    if (s->urp_ltl == ltl) {
        VDP_STN_LOG(QKDEBUG_INFO, "%s: URP %d is already active: Nothing to Handle", fn, (int)ltl);
        return 0;
    }
    // Must precede the channel handling, which looks for members that already have the role.
    give_role(s, ltl);
    if (v.pc_ltl) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "LLTL %d In Port Channel LTL %d, PO will be chosen \n", (int)ltl, (int)v.pc_ltl);
        return vdp_store_pc_urp_state_change(s, v.pc_ltl);
    }
    if (s->urp_ltl) {
        VDP_STN_LOG(QKDEBUG_DEBUG, " There is a valid active URP, New URP Interface %s(%d) will not be used yet\n",
                    v.name, (int)ltl);
        return 0;
    }
    if (v.eligible) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "VDP Packets will be directed through the Interface %s(%d)\n", v.name, (int)ltl);
        s->urp_ltl = ltl;
        vdp_store_refresh_vsis(s);
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s:Interface %s(%d) is not eligible as Active URP\n", fn, v.name, (int)ltl);
    return 0;
}

int vdp_store_disable_urp(vdp_store_t *s, uint32_t ltl)
{
    const char *fn = "vdp_store_disable_urp";
    if (!has_role(s, ltl)) {
        VDP_STN_LOG(QKDEBUG_DEBUG,
                    "%s : Interface %d is not configured to be an uplink relayport, ignore state change\n", fn,
                    (int)ltl);
        return 0;
    }
    // Removed before the channel is re-examined, so that this port no longer counts as a member
    // with the role.
    take_role(s, ltl);
    port_view v;
    if (!read_view(ltl, &v))
        return 1;
    if (v.pc_ltl && v.pc_ltl == s->urp_ltl) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s:URP %d is part of Channel URP %d, Trigger PC State change\n", fn, (int)ltl,
                    (int)v.pc_ltl);
        return vdp_store_pc_urp_state_change(s, v.pc_ltl);
    }
    if (s->urp_ltl == ltl) {
        // Cleared first, as the election returns at once while a URP is set. The role is already
        // gone, so this port cannot be chosen again.
        s->urp_ltl = 0;
        vdp_store_vsi_urp_lost(s);
        vdp_store_elect_urp(s);
        if (s->urp_ltl == 0) {
            urp_lost_syslog(fn, false);
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s : Uplink Relay Port Lost, VDP Packets will not be going to the bridge\n",
                        fn);
        }
        vdp_store_refresh_vsis(s);
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s: URP %d is Not active: Done Handling Disable URP\n", fn, (int)ltl);
    return 0;
}

// Reacts to a change on a port with the role, but only while that port is the active URP or there
// is none. A standby port's change is ignored as long as another URP is active.
int vdp_store_urp_state_change(vdp_store_t *s, uint32_t ltl)
{
    const char *fn = "vdp_store_urp_state_change";
    if (!has_role(s, ltl)) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s : Interface %d is not configured to be an uplink relayport\n", fn, (int)ltl);
        return 0;
    }
    if (s->urp_ltl && s->urp_ltl != ltl) {
        VDP_STN_LOG(QKDEBUG_DEBUG,
                    "Received Port State Change for LLTL %d, which is not the active URP at the moment\n", (int)ltl);
        return 0;
    }
    port_view v;
    if (!read_view(ltl, &v))
        return 1;
    bool active = s->urp_ltl == ltl;
    // With a URP set it can only be this same port, still usable, so nothing changes. With none
    // set, the port takes over.
    if (v.eligible && v.pc_ltl == 0) {
        if (s->urp_ltl) {
            VDP_STN_LOG(QKDEBUG_DEBUG,
                        "%s : Interface %s(%d) is not the ACTIVE Uplink Relay port ignore this port change "
                        "notification\n",
                        fn, v.name, (int)ltl);
            return 0;
        }
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s : VDP has NEW Uplink Relay port %s LTL %d\n", fn, v.name, (int)ltl);
        s->urp_ltl = ltl;
        vdp_store_vsi_urp_lost(s);
        vdp_store_refresh_vsis(s);
        return 0;
    }
    if (v.eligible && v.pc_ltl && !active) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "Ignoring URP State Change for LLTL %d, which is in the bundle %d\n", (int)ltl,
                    (int)v.pc_ltl);
        return 0;
    }
    if (!v.eligible && !active) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s : Interface %s(%d) is not the active uplink relay port", fn, v.name, (int)ltl);
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s : VDP has NO Uplink Relay port\n", fn);
    // Reached only when the active port became ineligible or was bundled into a channel. The
    // election rejects it on either ground, so it cannot pick the same port again.
    s->urp_ltl = 0;
    vdp_store_elect_urp(s);
    if (s->urp_ltl == 0) {
        urp_lost_syslog(fn, true);
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "New Active URP LTL after losing %d is %d\n", (int)ltl, (int)s->urp_ltl);
    // The VSIs are notified and refreshed only if a replacement was found; otherwise the syslog
    // message is all that happens here.
    vdp_store_vsi_urp_lost(s);
    vdp_store_refresh_vsis(s);
    return 0;
}

// Decides whether channel p may act as URP: at least one member needs the role and the channel
// itself must be eligible. Its members never stay active individually. If port 20 was the active
// URP and is now bundled, urp_ltl is cleared, p gets the role and p becomes active in its place.
int vdp_store_pc_urp_state_change(vdp_store_t *s, uint32_t p)
{
    const char *fn = "vdp_store_pc_urp_state_change";
    VDP_STN_LOG(QKDEBUG_DEBUG, "Handling Port Channel With LTL %d State change\n", (int)p);
    uint32_t members[256], chan = 0;
    int n = channel_members(p, members, &chan);
    if (n < 0) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s : Error fetching Channel Member for LTL %d\n", fn, (int)p);
        return 1;
    }
    bool urp_member = false, was_member = false;
    for (int i = 0; i < n; i++) {
        if (!has_role(s, members[i]))
            continue;
        urp_member = true;
        // The active URP has turned out to be a member of this channel, so it gives way;
        // was_member records that VSIs were using it.
        if (s->urp_ltl == members[i]) {
            s->urp_ltl = 0;
            was_member = true;
        }
    }
    port_view v;
    if (!read_view(p, &v)) {
        VDP_STN_LOG(QKDEBUG_ERROR, "Error Retrieving the Port information for LTL %d", (int)p);
        return 1;
    }
    if (urp_member && v.eligible) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s: There is atleast one member in Channel %d\n", fn, (int)chan);
        if (has_role(s, p))
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: Channel %d Just had a member change Nothing to do\n", fn, (int)chan);
        else
            give_role(s, p);
        if (s->urp_ltl == 0) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: Channel %d is the new active URP with LTL %d\n", fn, (int)chan, (int)p);
            s->urp_ltl = p;
            // The loss is reported only if a member was active before; if there was no URP at all,
            // a refresh is enough.
            if (was_member)
                vdp_store_vsi_urp_lost(s);
            vdp_store_refresh_vsis(s);
        } else {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: %d is active URP, PC State change handling complete\n", fn,
                        (int)s->urp_ltl);
        }
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s:Channel %d cannot be URP, has %s members, it is %scapable\n", fn, (int)chan,
                urp_member ? "some" : "no", v.eligible ? "" : "not ");
    // An ineligible channel that still has a member with the role keeps its own, so it can be
    // elected once it recovers. An empty channel loses it.
    if (!urp_member)
        take_role(s, p);
    if (s->urp_ltl == p) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "%s: This Channel %d, Was also active URP, Re-elect to find  new one\n", fn,
                    (int)chan);
        // p cannot win this election: it either just lost its role or is not eligible.
        s->urp_ltl = 0;
        vdp_store_elect_urp(s);
        if (s->urp_ltl) {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: There is a new URP %d Declare Channel %d, as Lost ", fn, (int)s->urp_ltl,
                        (int)chan);
            vdp_store_vsi_urp_lost(s);
            vdp_store_refresh_vsis(s);
        } else {
            VDP_STN_LOG(QKDEBUG_DEBUG, "%s: A new Active URP COULD NOT BE FOUND\n", fn);
            urp_lost_syslog(fn, true);
        }
        return 0;
    }
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s: Channel %d, Was not an Active URP, Nothing more to do", fn, (int)chan);
    return 0;
}

// If p is the active URP, first makes one provisioning call per transport VLAN in use on it for
// member m, then re-evaluates the channel in any case. Results of those calls are not examined, so
// a failure does not stop the re-evaluation.
int vdp_store_urp_pc_member_change(vdp_store_t *s, uint32_t p, uint32_t m, uint32_t operation)
{
    const char *fn = "vdp_store_urp_pc_member_change";
    if (s->urp_ltl == p) {
        // One bit per VLAN ID, 512 bytes in all; VLAN 100 is bit 4 of byte 12. VSIs sharing a VLAN
        // thus cause a single call, carrying the segment of the first one found.
        uint8_t done[4096 / 8] = {};
        for (uint32_t b = 0; b < VDP_BUCKETS; b++)
            for (vdp_vsi_t *v = s->vsi_table[b]; v; v = v->next) {
                if (v->invalid || v->urp_ltl != p || v->vsi_xport_vlan == 0)
                    continue;
                uint32_t vlan = v->vsi_xport_vlan & 0x0FFF;
                VDP_STN_LOG(QKDEBUG_DEBUG, "%s Processing VSI %d urp_ltl %d vlan %d\n", fn, (int)v->vsi_ltl,
                            (int)v->urp_ltl, (int)vlan);
                if (done[vlan / 8] & (1u << (vlan % 8))) {
                    VDP_STN_LOG(QKDEBUG_DEBUG, "Vlan %d has already been updated for URP %d\n", (int)vlan, (int)p);
                    continue;
                }
                done[vlan / 8] |= (uint8_t)(1u << (vlan % 8));
                uint32_t rec[4] = {0xFFFFFFFFu, m, v->vsi_segment, operation == 1 ? 0 : vlan};
                qk_dpa_call_indirect1(OP_VDP_PROVISION, 0, QK_DPA_FLAG_IN, rec, sizeof rec, nullptr);
            }
    }
    return vdp_store_pc_urp_state_change(s, p);
}

// Makes VSIs that are waiting on a timer act on the new URP situation at once instead of when the
// timer runs out. VSIs in other states or without a running timer are left alone.
void vdp_store_refresh_vsis(vdp_store_t *s)
{
    for (uint32_t b = 0; b < VDP_BUCKETS; b++) {
        vdp_vsi_t *v = s->vsi_table[b];
        while (v) {
            // Read before the handler runs, so the walk does not depend on v afterwards.
            vdp_vsi_t *next = v->next;
            if (!v->invalid && v->rwd_timer &&
                (v->machine_state == VDP_STATION_PROCESSING || v->machine_state == VDP_STATION_XMIT_KEEPALIVE)) {
                // Cancelled before the handler is called directly, so the same expiry is not
                // handled twice.
                vdp_cancel_timer(&v->rwd_timer);
                vdp_vsi_rwd_timer_exp_hdlr(v);
            }
            v = next;
        }
    }
}
