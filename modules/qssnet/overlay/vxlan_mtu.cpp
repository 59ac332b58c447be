// The MTU of a VXLAN path: a unicast destination's uplink (or channel) on
// the transport VLAN, or for a flood the first uplink of the transport
// VLAN's flood list, cached per active VTEP interface for 30 s and
// recomputed at once when an uplink's MTU or forwarding state changes.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "channel/qk_pc_table.h"
#include "ltl/qk_pixmtable.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Works out how large a frame a VXLAN path can carry. A unicast destination goes from
// qk_l2lisp_getmtu straight to qk_lisp_getmtu; a flood destination is answered from the
// interface's slot in the active table, which qk_l2lisp_calcfloodmtu refills by asking
// qk_lisp_getmtu about the flood list's uplinks. A port change enters through
// qk_l2lisp_mtu_update_cache, which refills slots whatever their age. The calculation only writes
// the slot: its two callers compare the old and new value and tell the platform about a change.
#define MT_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)

namespace {

constexpr uint32_t CACHE_S = 30;
constexpr uint32_t DEFAULT_MTU = 1500;

// A port's MTU: 1 (and 0) mean not set, which counts as 1500.
uint32_t port_mtu(const qk_port_entry_t *e)
{
    uint32_t mtu = qk_port_ld(e->mtu);
    return mtu <= 1 ? DEFAULT_MTU : mtu;
}

// The port table writes the state into the request. A failed read counts as not forwarding, so an
// uplink is used only when its state is known.
bool forwarding(uint32_t ltl, uint32_t vlan)
{
    qk_cbl_req_t r{(uint16_t)vlan, 0, 0, 0};
    if (qk_get_port_cbl_state(ltl | QK_PORT_KEY_ACTUAL, &r) != QK_PT_OK) {
        MT_LOG(QKDEBUG_DEBUG, "%s: Can't get CBL state for VLAN %d\n", "qk_lisp_getmtu", (int)vlan);
        return false;
    }
    if (r.state != QK_CBL_FORWARDING) {
        MT_LOG(QKDEBUG_DEBUG, "%s: Uplink ltl %d not forwarding VLAN %d\n", "qk_lisp_getmtu", (int)ltl, (int)vlan);
        return false;
    }
    return true;
}

bool up(const qk_port_entry_t *e)
{
    if (qk_port_ld(e->port_state) == QK_PORT_STATE_UP)
        return true;
    MT_LOG(QKDEBUG_DEBUG, "%s: Uplink port ltl %d is down\n", "qk_lisp_getmtu", (int)e->ltl);
    return false;
}

// Both ranges include their ends. Ports outside them do not trigger a cache refresh.
bool is_uplink_or_channel(uint32_t ltl)
{
    return (ltl >= QK_LTL_FIRST_PHYSICAL && ltl <= QK_LTL_LAST_PHYSICAL) || (ltl >= QK_LTL_FIRST_PC && ltl <= QK_LTL_LAST_PC);
}

}  // namespace

// Gives QK_VXLAN_NO_MTU when the port is missing, down or not forwarding the VLAN, or when a
// channel has no member with a port entry. Callers have to test for that value before using the
// result as a size.
uint32_t qk_lisp_getmtu(uint32_t ltl, uint32_t vlan)
{
    qk_port_entry_t *e = ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        MT_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: No port entry for ltl %u \n", __func__, ltl);
        return QK_VXLAN_NO_MTU;
    }
    uint32_t mtu = QK_VXLAN_NO_MTU;
    // A channel's state and VLAN are checked on the channel port, but the MTU is read from a
    // member.
    if (qk_port_ld(e->port_type) == QK_PORT_TYPE_PC) {
        uint32_t index = 0;
        if (qk_get_port_pc_entry_index(ltl, &index) != 0) {
            MT_LOG(QKDEBUG_ERROR, "VLOG_NO_PORT %s: Could not get pc index for ltl %u \n", __func__, ltl);
            return QK_VXLAN_NO_MTU;
        }
        qk_channel_members_t m;
        if (qk_get_channel_members(index, &m) != 0)
            return QK_VXLAN_NO_MTU;
        // The first member with a port entry, in sub-group and member
        // order, while the channel is up and forwards the VLAN.
        bool found = false;
        // The found flag ends both loops. If sub-group 0 is empty and sub-group 1 holds a member
        // without a port entry and then one with MTU 9000, the result is 9000.
        for (uint32_t g = 0; g < QK_PC_SUB_GROUPS && !found; g++)
            for (uint32_t k = 0; k < m.count[g] && k < QK_PC_SG_SLOTS && !found; k++) {
                uint32_t member = m.member[g][k];
                qk_port_entry_t *me = member < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(member) : nullptr;
                // The last two tests concern the channel and not the member, so a channel that is
                // down or blocked accepts none of its members.
                if (!me || !up(e) || !forwarding(ltl, vlan))
                    continue;
                mtu = port_mtu(me);
                found = true;
            }
        if (!found) {
            MT_LOG(QKDEBUG_ERROR, "%s : Could not find mbr port entry for the ltl %u \n", __func__, ltl);
            return QK_VXLAN_NO_MTU;
        }
    } else {
        if (!up(e) || !forwarding(ltl, vlan))
            return QK_VXLAN_NO_MTU;
        // Virtual ports get a fixed value and their own MTU setting is ignored, but only after the
        // state and VLAN tests have passed.
        if (ltl >= QK_LTL_FIRST_VETH && ltl <= QK_LTL_LAST_VETH) {
            MT_LOG(QKDEBUG_DEBUG, "%s: Return %d as MTU for virtual LTL %d\n", __func__, (int)QK_VXLAN_VIRTUAL_MTU,
                   (int)ltl);
            return QK_VXLAN_VIRTUAL_MTU;
        }
        mtu = port_mtu(e);
    }
    if (mtu == QK_VXLAN_NO_MTU)
        MT_LOG(QKDEBUG_ERROR, "VXLAN_NO_MTU %s: Could not get the mtu for the dest_ltl %u \n", __func__, ltl);
    return mtu;
}

// The index must name a slot of the active table; it is not checked here. The early returns of 0
// leave flood_mtu and mtu_time as they were, whereas every later return stores a fresh value and
// time.
uint32_t qk_l2lisp_calcfloodmtu(uint32_t index)
{
    qk_l2lisp_act_xface_t &a = qk_l2lisp_act_xfaces[index];
    qk_port_entry_t *e = a.ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(a.ltl) : nullptr;
    if (!e) {
        MT_LOG(QKDEBUG_DEBUG, "%s: port entry null for ltl %d\n", __func__, (int)a.ltl);
        return 0;
    }
    uint32_t vlan = qk_port_ld(e->native_vlan);
    // Only VLANs 1 to 4094 are mapped, since 0 and 4095 are reserved in 802.1Q. Domain 0 stands
    // for none.
    uint32_t bd = vlan >= 1 && vlan <= 4094 ? qk_vlan_to_hwbd(vlan) : 0;
    if (bd == 0) {
        MT_LOG(QKDEBUG_DEBUG, "%s: No HWBD for VLAN %d\n", __func__, (int)vlan);
        return 0;
    }
    // Each domain has its flood list at a fixed offset from the first one: domain 7 uses
    // QK_LTL_FIRST_BD_FLOOD + 7.
    const uint32_t flood = QK_LTL_FIRST_BD_FLOOD + bd;
    int32_t members = qk_pixm_count_list_entry(flood, 0);
    if (members < 0) {
        MT_LOG(QKDEBUG_ERROR, "VXLAN_NO_FLOOD_LIST %s: No flood list for BD %d\n", __func__, (int)bd);
        return 0;
    }
    // 0 both starts and ends the walk.
    for (uint32_t m = qk_pixm_next_list_entry(flood, 0, 0); m != 0; m = qk_pixm_next_list_entry(flood, m, 0)) {
        qk_port_entry_t *me = m < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(m) : nullptr;
        if (!me) {
            MT_LOG(QKDEBUG_DEBUG, "%s: port entry null for ltl %d\n", __func__, (int)m);
            continue;
        }
        uint8_t type = qk_port_ld(me->port_type);
        // Virtual ports on the flood list say nothing about the uplink and are passed over.
        if (type != QK_PORT_TYPE_PHYS && type != QK_PORT_TYPE_PC)
            continue;
        uint32_t mtu = qk_lisp_getmtu(m, vlan);
        // The first usable uplink decides, not the smallest: with 9000 listed before 1500, the
        // result is 9000.
        if (mtu != QK_VXLAN_NO_MTU) {
            a.flood_mtu = mtu;
            a.mtu_time = qk_platform_uptime();
            MT_LOG(QKDEBUG_DEBUG, "%s: Calculated MTU %d for LTL %d\n", __func__, (int)mtu, (int)a.ltl);
            return mtu;
        }
    }
    // The time is stamped without a usable uplink as well, so the fallback is cached like a real
    // MTU and the list is not walked again for each flooded packet.
    a.mtu_time = qk_platform_uptime();
    // Two or more listed members give the virtual MTU; one or none gives QK_VXLAN_NO_MTU.
    if (members > 1) {
        a.flood_mtu = QK_VXLAN_VIRTUAL_MTU;
        MT_LOG(QKDEBUG_DEBUG, "%s: Virtual MTU for LTL %d\n", __func__, (int)a.ltl);
    } else {
        a.flood_mtu = QK_VXLAN_NO_MTU;
        MT_LOG(QKDEBUG_DEBUG, "%s: Failed to calculate MTU for LTL %d\n", __func__, (int)a.ltl);
    }
    return a.flood_mtu;
}

uint32_t qk_l2lisp_getmtu(qk_packet_context *ctx, uint32_t dest_ltl)
{
    // Only numbers from QK_LTL_NUM_PORTS to QK_LTL_MAX count as flood. One above the maximum takes
    // the unicast path, where no port is found and QK_VXLAN_NO_MTU results.
    if (dest_ltl < QK_LTL_NUM_PORTS || dest_ltl > QK_LTL_MAX) {
        MT_LOG(QKDEBUG_DEBUG, "%s: Calculate MTU for unicast dest_ltl %d\n", __func__, (int)dest_ltl);
        return qk_lisp_getmtu(dest_ltl, ctx->lisp.outer_vlan);
    }
    MT_LOG(QKDEBUG_DEBUG, "%s: Calculate MTU for flood dest_ltl %d\n", __func__, (int)dest_ltl);
    uint32_t index = 0;
    if (ctx->encap_ltl == 0 || !qk_l2lisp_lookup_active_xface_nolock(ctx->encap_ltl, &index))
        return 0;
    qk_l2lisp_act_xface_t &a = qk_l2lisp_act_xfaces[index];
    const uint32_t now = qk_platform_uptime();
    // A time of 0 marks a slot never calculated. With a time of 100, uptime 129 still returns the
    // cached value (29 < 30) and uptime 130 recalculates.
    if (a.mtu_time != 0 && now - a.mtu_time < CACHE_S) {
        MT_LOG(QKDEBUG_DEBUG, "%s: Return cached MTU %d\n", __func__, (int)a.flood_mtu);
        return a.flood_mtu;
    }
    // Kept because the calculation overwrites the slot; the platform is told only when the value
    // differs.
    const uint32_t old = a.flood_mtu;
    if (qk_l2lisp_calcfloodmtu(index) == QK_VXLAN_NO_MTU)
        return 0;
    if (a.flood_mtu != old) {
        MT_LOG(QKDEBUG_DEBUG, "%s: MTU Changed from %d to %d. Offload\n", __func__, (int)old, (int)a.flood_mtu);
        qk_platform_vxlan_src_vtep_update(l2lisp_num_act_xfaces);
    }
    return a.flood_mtu;
}

void qk_l2lisp_mtu_update_cache(uint32_t ltl)
{
    if (!is_uplink_or_channel(ltl))
        return;
    bool changed = false;
    const uint32_t n = __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_RELAXED);
    // The loop is bounded by the table size as well as by the count, which is read once.
    for (uint32_t i = 0; i < n && i < QK_L2LISP_MAX_ACT_XFACES; i++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_l2lisp_act_xfaces[i].ltl);
        if (!e)
            continue;
        // The question is whether the changed uplink forwards this interface's native VLAN. Where
        // it does not, the interface keeps its cached value.
        qk_cbl_req_t r{qk_port_ld(e->native_vlan), 0, 0, 0};
        if (qk_get_port_cbl_state(ltl | QK_PORT_KEY_ACTUAL, &r) != QK_PT_OK || r.state != QK_CBL_FORWARDING)
            continue;
        MT_LOG(QKDEBUG_DEBUG, "%s: Recalculating cached flood MTU for L2LISP LTL %d\n", __func__,
               (int)qk_l2lisp_act_xfaces[i].ltl);
        const uint32_t old = qk_l2lisp_act_xfaces[i].flood_mtu;
        // Walks the whole flood list again, so the new MTU may come from an uplink other than ltl.
        qk_l2lisp_calcfloodmtu(i);
        MT_LOG(QKDEBUG_DEBUG, "%s: Old MTU %u New MTU %u\n", __func__, old, qk_l2lisp_act_xfaces[i].flood_mtu);
        // Collects changes over all interfaces, so the platform gets one update after the loop
        // however many slots changed.
        changed |= qk_l2lisp_act_xfaces[i].flood_mtu != old;
    }
    if (changed) {
        MT_LOG(QKDEBUG_DEBUG, "%s: MTU changed - offload to KLM\n", __func__);
        qk_platform_vxlan_src_vtep_update(l2lisp_num_act_xfaces);
    }
}
