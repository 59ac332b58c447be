// Leaf-mode (policy-controller) learning and lookup: every entry also
// carries the endpoint group's encapsulation id, and a lookup finds an entry
// only through the encapsulation it was learnt with.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_vmk.h"
#include "qk_mactext.h"
#include "switch/qk_sched_slots.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"


// Learns source addresses into a slot-hashed table and answers forwarding lookups from it. A learn
// finds or creates the entry for an address and bridge domain under the slot's write lock, then
// settles its encapsulation, remote address, port and flags before letting go. Lookups take the
// read lock and copy the fields out, so no node pointer outlives the lock, and the port lookup
// turns a miss into the domain's flood port. A learn returns 0 when done or skipped, 1 when
// refused, else a status code. Every exit taken after locking has to release the slot first.
int32_t bridge_qwpa_rtupdate_with_ip(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint8_t flags,
                                     uint32_t ltl, uint32_t *, uint32_t own, uint16_t bd, uint32_t encapid,
                                     uint32_t remote_ip)
{
    // Uplink sources end here, before any lock is taken, which is why the secure check further
    // down has no case for them.
    if (qk_ltl_uplink_side(ltl)) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Trying to learn mac against pnic %d\n", __func__, (int)ltl);
        return 1;
    }
    if (table->rt_slots == nullptr || mac == nullptr) {
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_INTERNAL_ERR %s: No memory assigned for slot no. %d\n", __func__, 0);
        return 0;
    }
    bridge_rtslot *slot = &table->rt_slots[bridge_rthash(bd, mac)];
    bool src_veth = qk_ltl_is_veth(ltl);
    uint64_t now = qk_platform_uptime();

    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    // A software-installed entry now seen on a virtual port loses all its flags, so the
    // static-drop and secure checks below no longer apply to it and it can move to this port.
    if (n != nullptr && (n->brt_flags & IFBAF_SWINSTALL) && src_veth) {
        FT_LOG(QKDEBUG_DEBUG,
               "Updating SWMAC entry %s ltl %d flags 0x%04x macflags 0x%04x bd %d\n for  brt->encapid %d with "
               "encapid %d for LOCAL Mac\n",
               qk_mac_str(mac, QK_MAC_COLON4).s, (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)bd,
               (int)n->encapid, (int)encapid);
        n->brt_flags = 0;
        if (own) {
            // The counter goes up only when the mark is first set, so repeated learns of one vNIC
            // address count once.
            if (!(n->brt_macflags & BRT_MACF_VNIC)) {
                n->brt_macflags |= BRT_MACF_VNIC;
                qk_ft_incr_vnic_l2_entries(table);
            }
            uint32_t off = 0;
            uint32_t rc = qk_br_port_automac_disabled(ltl, &off);
            if (rc != 0)
                FT_LOG(QKDEBUG_ERROR, "qk_get_port_automac_learning_disable call failed for ltl %u\n", ltl);
            // Removal needs both a good status and a non-zero answer; when the query fails, the
            // entry is kept and learning goes on.
            if (rc == 0 && off) {
                FT_LOG(QKDEBUG_DEBUG, "vnic static mac learning skipped for ltl %u\n", ltl);
                FT_LOG(QKDEBUG_DEBUG, "Deleting the old sw install entry\n");
                bridge_rtnode_destroy(table, n);
                qk_ft_slot_write_unlock(slot);
                return 0;
            }
        }
    }
    // The range test comes before the pointer lookup. Without a domain, an entry that was found is
    // deleted and the call still returns 0.
    qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_ptr(bd) : nullptr;
    if (bdp == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "bd pointer NULL for bd %d\n", (int)bd);
        if (n != nullptr) {
            FT_LOG(QKDEBUG_DEBUG, "Deleting the old sw install entry\n");
            bridge_rtnode_destroy(table, n);
        }
        qk_ft_slot_write_unlock(slot);
        return 0;
    }
    if (n == nullptr) {
        // The limit is tested only when a new entry is needed, so entries already present keep
        // being updated in a full domain.
        if (qk_bd_entry_count(bdp) >= QK_FT_MAX_PER_BD) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_DEBUG, "No space for MAC  %s bd %d\n", qk_mac_str(mac).s, (int)bd);
            qk_sched_stats_inc(79);
            return QK_FT_ENOSPC;
        }
        FT_LOG(QKDEBUG_DEBUG, "Lookup failed Inserting new node\n");
        n = qk_rtnode_alloc();
        if (n == nullptr) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_DEBUG, "Node Alloc failed for MAC %s bd %d\n", qk_mac_str(mac).s, (int)bd);
            qk_sched_stats_inc(QK_SS_UPDATES_NO_ALLOC);
            return QK_FT_ENOMEM;
        }
        memcpy(n->brt_mac, mac, 6);
        n->bd = bd;
        n->encapid = encapid;
        if (src_veth && own) {
            // The node is not in the table yet, so only the mark is set here; the counter is
            // raised by hand only for the linked entry above.
            n->brt_macflags |= BRT_MACF_VNIC;
            uint32_t off = 0;
            uint32_t rc = qk_br_port_automac_disabled(ltl, &off);
            if (rc != 0)
                FT_LOG(QKDEBUG_LOG,
                       "IFBRIDGE_INTERNAL_ERR %s: qk_get_port_automac_learning_disable call failed for ltl %u\n",
                       __func__, ltl);
            if (rc == 0 && off) {
                qk_ft_slot_write_unlock(slot);
                FT_LOG(QKDEBUG_DEBUG, "vnic static mac learning skipped for ltl %u\n", ltl);
                // Never inserted, so the node goes straight back to the allocator instead of
                // through the table's destroy call.
                qk_rtnode_free(n);
                return 0;
            }
        } else if (src_veth) {
            FT_LOG(QKDEBUG_DEBUG,
                   "Updating MAC entry %s ltl %d flags 0x%04x macflags 0x%04x bd %d\n for  brt->encapid %d "
                   "with encapid %d for LOCAL Mac\n",
                   qk_mac_str(mac, QK_MAC_COLON4).s, (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)bd,
                   (int)n->encapid, (int)encapid);
        }
        int32_t r = bridge_rtnode_insert_locked(table, slot, n, bd);
        if (r != QK_FT_OK) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_DEBUG, "Insert failed for MAC %s bd %d\n", qk_mac_str(mac).s, (int)bd);
            // After a failed insert the node still belongs to this call, which has to free it
            // before passing the status on.
            qk_rtnode_free(n);
            qk_sched_stats_inc(81);
            return r;
        }
    }
    uint8_t src_mode = 0;
    uint32_t mode_rc = qk_br_port_mode(ltl, &src_mode);
    if (mode_rc != 0) {
        qk_ft_slot_write_unlock(slot);
        FT_LOG(QKDEBUG_DEBUG, "%s: Failed getting port_mode for ltl %d\n", __func__, (int)ltl);
        return (int32_t)mode_rc;
    }
    // An existing entry takes the new encapsulation as well: learnt with 100 and then again with
    // 200, it is found with 200 only.
    n->encapid = encapid;
    if (src_veth && src_mode == QK_PORT_MODE_ACCESS) {
        if (n->brt_ip != 0) {
            FT_LOG(QKDEBUG_DEBUG, "%s: Setting remote IP to 0 for local access port LTL %d\n", __func__, (int)ltl);
            n->brt_ip = 0;
        }
    } else if (remote_ip != 0 && !(n->brt_macflags & BRT_MACF_PORT_ADDR) && n->brt_ip != remote_ip) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Setting remote IP to 0x%x\n", __func__, remote_ip);
        n->brt_ip = remote_ip;
    }
    // This has to follow the assignment above. With own set and remote_ip 0x0a000001, a trunk-port
    // entry may get the address there and loses it here, still under the same lock, so no reader
    // sees it.
    if (((n->brt_macflags & BRT_MACF_PORT_ADDR) || own) && n->brt_ip != 0) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Set remote IP to 0.0.0.0 for local learns!\n", __func__);
        n->brt_ip = 0;
    }
    // An exact comparison: an entry with further flag bits set beside these goes on to the checks
    // below.
    if (n->brt_flags == IFBAF_STATIC_DROP) {
        qk_ft_slot_write_unlock(slot);
        FT_LOG(QKDEBUG_DEBUG, "%s: DROP or STATIC. Drop.\n", __func__);
        return 1;
    }
    if (n->brt_flags & IFBAF_SECURE) {
        uint32_t cur = n->brt_ltl;
        // A secure entry with no port, an uplink-side port or a virtual port is not re-learnt from
        // a virtual port; the two messages only tell local from remote.
        if (src_veth && (cur == 0 || qk_ltl_uplink_side(cur) || qk_ltl_is_veth(cur))) {
            qk_ft_slot_write_unlock(slot);
            if (qk_ltl_is_veth(cur))
                FT_LOG(QKDEBUG_DEBUG,
                       "Local Secure MAC %s LTL(%d) not being learnt on another local virtual LTL (%d)\n",
                       qk_mac_str(mac).s, (int)cur, (int)ltl);
            else
                FT_LOG(QKDEBUG_DEBUG,
                       "Remote Secure MAC %s LTL(%d) not being learnt on local Virtual LTL (%d)\n", qk_mac_str(mac).s,
                       (int)cur, (int)ltl);
            return 1;
        }
    } else if (n->brt_ltl != ltl) {
        n->brt_ltl = ltl;
    }
    // The age restarts only for dynamic learns. The test reads the flags of the request, not those
    // stored in the entry.
    if (!(flags & (IFBAF_STATIC | IFBAF_SWINSTALL)))
        n->brt_start_time = now;
    // An own address adds the given flags to the stored ones, set_flags replaces them, and a plain
    // learn leaves them as they are.
    if (own) {
        n->brt_macflags |= BRT_MACF_PORT_ADDR;
        n->brt_flags |= flags;
    } else if (set_flags) {
        n->brt_flags = flags;
    }
    FT_LOG(QKDEBUG_DEBUG,
           "MAC entry %s ltl %d flags 0x%08x svlan %d remote IP 0x%x brt->encapid %d with encapid %d\n",
           qk_mac_str(mac, QK_MAC_COLON4).s, (int)n->brt_ltl, n->brt_flags, (int)n->brt_svlan, n->brt_ip,
           (int)n->encapid, (int)encapid);
    qk_ft_slot_write_unlock(slot);
    return 0;
}

int32_t bridge_qwpa_rtupdate(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint32_t flags,
                             uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t encapid)
{
    // A remote address of 0 means none was given, so a stored one stays unless the access-port or
    // own-address rule clears it. Only the low eight bits of flags are passed on.
    return bridge_qwpa_rtupdate_with_ip(table, mac, set_flags, (uint8_t)flags, ltl, svlan, own, bd, encapid, 0);
}

int bridge_rtnode_qwpa_lookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd, uint32_t encapid,
                              bridge_rtview *view)
{
    if (table->rt_slots == nullptr || mac == nullptr || bd >= QK_MAX_HWBDS) {
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_INTERNAL_ERR %s: No memory assigned for slot no. %d\n", __func__, 0);
        return 0;
    }
    bridge_rtslot *slot = &table->rt_slots[bridge_rthash(bd, mac)];
    qk_ft_slot_read_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    // An entry with another encapsulation counts as a miss, and view is then left unwritten. A
    // null view is allowed when only the yes or no matters.
    bool hit = n != nullptr && n->encapid == encapid;
    if (hit && view != nullptr) {
        view->ltl = n->brt_ltl;
        view->svlan = n->brt_svlan;
        view->start_time = n->brt_start_time;
        view->flags = n->brt_flags;
        view->macflags = n->brt_macflags;
        view->ip = n->brt_ip;
        view->encapid = n->encapid;
    }
    qk_ft_slot_read_unlock(slot);
    if (!hit)
        FT_LOG(QKDEBUG_DEBUG, "Lookup Failed  %s bd %d\n", qk_mac_str(mac).s, (int)bd);
    return hit;
}

uint32_t bridge_qwpa_rtlookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd, uint32_t encapid)
{
    bridge_rtview v;
    // A miss, or an entry without a port, gives the domain's flood port: for domain 5 that is
    // QK_BD_FLOOD_LTL_BASE + 5. A static-drop entry gives 0, so callers have to treat 0 as no
    // destination.
    if (!bridge_rtnode_qwpa_lookup(table, mac, bd, encapid, &v))
        return QK_BD_FLOOD_LTL_BASE + bd;
    if (v.flags == IFBAF_STATIC_DROP)
        return 0;
    return v.ltl != 0 ? v.ltl : QK_BD_FLOOD_LTL_BASE + bd;
}
