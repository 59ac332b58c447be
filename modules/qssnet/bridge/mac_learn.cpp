// MAC learning: what the table learns of every source address, the secure
// learning of secure ports, the private-VLAN repair and the pinning of
// micro-segmentation entries. Each update looks the entry up, creates it and
// changes it under one hold of the slot's write lock.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "bridge/qk_mac_hash.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_mactext.h"
#include "switch/qk_sched_slots.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"


// Learns source addresses into the forwarding table, secures them on secure ports, and pins or
// unpins static entries that carry an encapsulation id. An ordinary learn first tries a refresh
// that changes nothing; failing that, one record of the call is passed through a chain of helpers
// working under the slot's write lock. A helper that ends the call releases the lock itself, so
// its caller must return at once and not touch the node. Syslog records and next-hop resolution
// are held back until the lock is free, and most port-table questions are asked before it is
// taken.
int32_t qk_pvlan_syslog_mac_error = 10;

// Slots of the scheduler statistics. The leaf-mode learn counts a full domain and a failed insert
// in the same slots, 79 and 81, so the numbers have to stay in step.
enum : uint32_t {
    QK_SS_L2_BD_LIMIT = 79,
    QK_SS_L2_NO_NODE = 80,
    QK_SS_L2_INSERT_FAIL = 81,
};

static bool bd_macdistr(const qk_bd *bdp)
{
    // Both conditions are needed: the feature bit counts only on a segment-type domain.
    return qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT && (qk_bd_features(bdp) & QK_BD_FEATURE_MACDISTR);
}

uint32_t qk_is_psec_nailed_veth_mac(const bridge_rtnode *node)
{
    // A secure entry still pending counts too, but only if the address is a vNIC's own. The learn
    // uses this to treat such entries like static ones when it flags a slot for the DPA.
    if ((node->brt_macflags & BRT_MACF_VNIC) && (node->brt_flags & (IFBAF_SECURE | IFBAF_SECURE_PENDING))) {
        FT_LOG(QKDEBUG_DEBUG, "MAC entry %s is Port-sec Veth burnt in MAC \n",
               qk_mac_str(node->brt_mac, QK_MAC_COLON4).s);
        return 1;
    }
    return 0;
}

uint32_t qk_pvlan_brt_sanity_check(bridge_rtnode *node, uint8_t flags, const char *tag)
{
    uint8_t f = node->brt_flags;
    // The repair needs the private-VLAN bit both in the entry and in the request, and none of
    // secure, static or software-installed in the entry. An entry holding just IFBAF_PVLAN leaves
    // with IFBAF_STATIC added and the result is 1; one that is already static is untouched and
    // gives 0.
    if ((f & IFBAF_PVLAN) && !(f & IFBAF_SECURE) && !(f & (IFBAF_STATIC | IFBAF_SWINSTALL)) && (flags & IFBAF_PVLAN)) {
        node->brt_flags |= IFBAF_STATIC;
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_PVLAN_ERR %s: %s Non-Static PVLAN MAC entry -- %s\n", __func__, tag,
               qk_mac_str(node->brt_mac, QK_MAC_COLON4).s);
        return 1;
    }
    return 0;
}

void qk_pvlan_repair_syslog(const char *tag, const uint8_t *mac)
{
    qk_datapath_syslog_print(4, "PVLAN-HSW", "%s Non-Static PVLAN MAC entry -- %s", tag,
                             qk_mac_str(mac, QK_MAC_COLON4).s);
}

// Syslog records of one learning call, sent once the slot lock is released.
struct learn_syslog {
    bool macdistr_dynamic = false;
    bool pvlan_non_static = false;
    // Points at the string literal naming the place of the repair, so it needs no freeing; null
    // means nothing was repaired.
    const char *repaired = nullptr;
    // Zero-filled, and the copy into it leaves out the last byte, so the name always ends in a
    // terminator.
    char bd_name[QK_BD_NAME_LEN] = {};
};

// The number a virtual port is known by: one plus bits 4-23 of its global
// LTL.
static uint32_t qk_veth_number(uint32_t ltl)
{
    // A global LTL of 0x50 gives 5 after the shift and mask, so the port is reported as Veth6.
    return 1 + ((qk_br_port_ops.port_gltl(ltl) >> 4) & 0xfffff);
}

static void learn_syslog_send(const learn_syslog &l, const uint8_t *mac, uint32_t ltl)
{
    if (l.macdistr_dynamic)
        qk_datapath_syslog_print(1, "MAC_DISTRIBUTION",
                                 "Dynamic MAC %s learnt on Veth%d for  BD %s. Mac distribution is not supported "
                                 "for dynamic MACs.",
                                 qk_mac_str(mac, QK_MAC_COLON4).s, (int)qk_veth_number(ltl), l.bd_name);
    if (l.repaired)
        qk_pvlan_repair_syslog(l.repaired, mac);
    if (l.pvlan_non_static)
        qk_datapath_syslog_print(3, "PVLAN-HSW", "Non-Static PVLAN MAC entry -- %s, please shut/no shut the Veth",
                                 qk_mac_str(mac, QK_MAC_COLON4).s);
}

// Marks a node as a vNIC's own MAC, keeping the vNIC counter in step.
static void mark_vnic(bridge_rtable *table, bridge_rtnode *n, bool linked)
{
    // The early return keeps a second learn of the same address from counting it twice. With
    // linked false only the mark is set, as the node is not in the table yet.
    if (n->brt_macflags & BRT_MACF_VNIC)
        return;
    n->brt_macflags |= BRT_MACF_VNIC;
    if (linked)
        qk_ft_incr_vnic_l2_entries(table);
}

// One learning call: its arguments, what the port table answered before the
// slot lock, and what the call has changed so far.
struct learn_call {
    bridge_rtable *table;
    const uint8_t *mac;
    uint32_t set_flags;
    uint8_t flags;
    uint32_t ltl;
    uint32_t own;
    uint16_t bd;
    uint32_t remote_ip;
    uint32_t slot_index;
    bridge_rtslot *slot;
    bool src_veth;
    bool src_uplink;
    uint64_t now;
    uint8_t src_mode = 0;
    uint32_t mode_rc = 0;
    uint32_t automac = 0;
    // Starts as failed, since the port table is asked only for an own address on a virtual port; a
    // call that never asked cannot act on automac.
    uint32_t automac_rc = 1;
    // Decides whether the DPA is told of the slot and is handed to the platform's table update.
    bool changed = false;
    // Non-zero only after an address different from the stored one was written; the caller then
    // resolves it once the lock is free.
    uint32_t new_remote = 0;
};

// A remote entry seen on a local virtual port becomes a local one; a vNIC's
// own address with automatic learning off is removed instead. True: the
// entry was removed (lock released).
[[gnu::always_inline]] static inline bool learn_remote_seen_locally(learn_call *c, bridge_rtnode *n)
{
    FT_LOG(QKDEBUG_DEBUG, "Updating SWMAC entry %s ltl %d flags 0x%04x macflags 0x%04x bd %d\n for  LOCAL Mac\n",
           qk_mac_str(c->mac, QK_MAC_COLON4).s, (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)c->bd);
    // Clearing the flags takes away the software-installed mark, and with it the protection that
    // would make the later port check keep the entry where it was.
    n->brt_flags = 0;
    c->changed = true;
    if (!c->own)
        return false;
    // The entry is already in the table, so a first marking also raises the counter.
    mark_vnic(c->table, n, true);
    if (c->automac_rc != 0) {
        FT_LOG(QKDEBUG_ERROR, "qk_get_port_automac_learning_disable call failed for ltl %u\n", c->ltl);
    } else if (c->automac) {
        FT_LOG(QKDEBUG_DEBUG, "vnic static mac learning skipped for ltl %u\n", c->ltl);
        FT_LOG(QKDEBUG_DEBUG, "Deleting the old sw install entry\n");
        // The node is gone after this, which is why the caller gets true and must not use its
        // pointer again.
        bridge_rtnode_destroy(c->table, n);
        qk_ft_slot_write_unlock(c->slot);
        return true;
    }
    return false;
}

// A new entry within the domain's limit, inserted. True: the call is
// decided (lock released, status in *ret).
[[gnu::always_inline]] static inline bool learn_new_entry(learn_call *c, learn_syslog *sys, qk_bd *bdp,
                                                          bridge_rtnode **out, int32_t *ret)
{
    const uint8_t *mac = c->mac;
    // Checked before allocating, under the slot lock. Refreshes of existing entries never come
    // here, so a full domain refuses only new addresses.
    if (qk_bd_entry_count(bdp) >= QK_FT_MAX_PER_BD) {
        qk_ft_slot_write_unlock(c->slot);
        FT_LOG(QKDEBUG_DEBUG, "No space for MAC  %s bd %d\n", qk_mac_str(mac).s, (int)c->bd);
        qk_sched_stats_inc(QK_SS_L2_BD_LIMIT);
        *ret = QK_FT_ENOSPC;
        return true;
    }
    FT_LOG(QKDEBUG_DEBUG, "Lookup failed Inserting new node\n");
    bridge_rtnode *n = qk_rtnode_alloc();
    if (n == nullptr) {
        qk_ft_slot_write_unlock(c->slot);
        FT_LOG(QKDEBUG_DEBUG, "Node Alloc failed for MAC %s bd %d\n", qk_mac_str(mac).s, (int)c->bd);
        qk_sched_stats_inc(QK_SS_L2_NO_NODE);
        *ret = QK_FT_ENOMEM;
        return true;
    }
    n->brt_flags = 0;
    memcpy(n->brt_mac, mac, 6);
    n->bd = c->bd;
    if (c->src_veth && c->own) {
        // Not linked yet, so the vNIC counter is left alone.
        mark_vnic(c->table, n, false);
        if (c->automac_rc != 0)
            FT_LOG(QKDEBUG_LOG,
                   "IFBRIDGE_INTERNAL_ERR %s: qk_get_port_automac_learning_disable call failed for ltl %u\n", __func__,
                   c->ltl);
        // A failed query does not stop the learn; only a clear answer that automatic learning is
        // off does. The node was never inserted and is simply freed.
        if (c->automac_rc == 0 && c->automac) {
            qk_ft_slot_write_unlock(c->slot);
            FT_LOG(QKDEBUG_DEBUG, "vnic static mac learning skipped for ltl %u\n", c->ltl);
            qk_rtnode_free(n);
            *ret = 0;
            return true;
        }
    } else if (c->src_veth && bd_macdistr(bdp)) {
        // Only noted here: syslog waits for the end of a successful learn, so a call that is
        // refused later sends no such record. The name is copied so that sending it needs no
        // access to the domain.
        sys->macdistr_dynamic = true;
        memcpy(sys->bd_name, bdp->name, sizeof(sys->bd_name) - 1);
        FT_LOG(QKDEBUG_LOG,
               "VXLAN_INFO_MSG Dynamic MAC %s learnt on Veth%d for BD %s. Mac distribution is not "
               "supported for dynamic MACs.\n",
               qk_mac_str(mac, QK_MAC_COLON4).s, (int)qk_veth_number(c->ltl), bdp->name);
    }
    int32_t r = bridge_rtnode_insert_locked(c->table, c->slot, n, c->bd);
    if (r != QK_FT_OK) {
        qk_ft_slot_write_unlock(c->slot);
        FT_LOG(QKDEBUG_DEBUG, "Insert failed for MAC %s bd %d\n", qk_mac_str(mac).s, (int)c->bd);
        // A failed insert leaves the node with this call, and its status becomes the result of the
        // learn.
        qk_rtnode_free(n);
        qk_sched_stats_inc(QK_SS_L2_INSERT_FAIL);
        *ret = r;
        return true;
    }
    // Set only once the node is linked, because from here on the table really differs.
    c->changed = true;
    *out = n;
    return false;
}

// The remote end point address: none for a local access port or an own
// address, else the remote VTEP's.
[[gnu::always_inline]] static inline void learn_remote_ip(learn_call *c, bridge_rtnode *n)
{
    // An access port on this host can have no remote end point, so an address left from earlier is
    // dropped and the one passed in is ignored.
    if (c->src_veth && c->src_mode == QK_PORT_MODE_ACCESS) {
        if (n->brt_ip != 0) {
            FT_LOG(QKDEBUG_DEBUG, "%s: Setting remote IP to 0 for local access port LTL %d\n", "bridge_rtupdate_with_ip",
                   (int)c->ltl);
            n->brt_ip = 0;
            c->changed = true;
        }
    } else if (c->remote_ip != 0 && !(n->brt_macflags & BRT_MACF_PORT_ADDR) && n->brt_ip != c->remote_ip) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Setting remote IP to 0x%x\n", "bridge_rtupdate_with_ip", c->remote_ip);
        n->brt_ip = c->remote_ip;
        c->new_remote = c->remote_ip;
        c->changed = true;
    }
    // Runs after the assignment above on purpose. A first own learn on a trunk port with a remote
    // address stores it there, since the entry is not marked yet, and this step clears both the
    // entry and new_remote, so nothing is resolved for it.
    if (((n->brt_macflags & BRT_MACF_PORT_ADDR) || c->own) && n->brt_ip != 0) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Set remote IP to 0.0.0.0 for local learns!\n", "bridge_rtupdate_with_ip");
        n->brt_ip = 0;
        c->new_remote = 0;
        c->changed = true;
    }
}

// A secure entry moves only from the network to the network; a local
// virtual port never re-learns it. True: refused (lock released).
[[gnu::always_inline]] static inline bool learn_secure_refused(const learn_call *c, bridge_rtnode *n)
{
    const uint8_t *mac = c->mac;
    uint32_t cur = n->brt_ltl;
    // An uplink source may take over the entry unless it sits on a virtual port. A source that is
    // neither uplink nor virtual passes through with the entry's port unchanged.
    if (c->src_uplink) {
        if (qk_ltl_is_veth(cur)) {
            qk_ft_slot_write_unlock(c->slot);
            FT_LOG(QKDEBUG_DEBUG, "Local Secure MAC %s LTL(%d) not being learnt on Uplink LTL (%d)\n",
                   qk_mac_str(mac).s,
                   (int)cur, (int)c->ltl);
            return true;
        }
        n->brt_ltl = c->ltl;
    } else if (c->src_veth) {
        if (cur == 0 || qk_ltl_uplink_side(cur)) {
            qk_ft_slot_write_unlock(c->slot);
            FT_LOG(QKDEBUG_DEBUG, "Remote Secure MAC %s LTL(%d) not being learnt on local Virtual LTL (%d)\n",
                   qk_mac_str(mac).s, (int)cur, (int)c->ltl);
            return true;
        }
        if (qk_ltl_is_veth(cur)) {
            qk_ft_slot_write_unlock(c->slot);
            FT_LOG(QKDEBUG_DEBUG,
                   "Local Secure MAC %s LTL(%d) not being learnt on another local virtual LTL (%d)\n",
                   qk_mac_str(mac).s, (int)cur, (int)c->ltl);
            return true;
        }
    }
    return false;
}

// A source on the local side takes over a dynamic entry; a static or
// remote one stays (reported unless the source is internal). True: the
// entry stays (lock released, result 0).
[[gnu::always_inline]] static inline bool learn_local_source_kept(learn_call *c, bridge_rtnode *n)
{
    if (n->brt_ltl == c->ltl)
        return false;
    // Only entries without the static and software-installed bits follow the source to its new
    // port.
    if (!(n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL))) {
        n->brt_ltl = c->ltl;
        c->changed = true;
        return false;
    }
    // The port is copied out first, because once the lock is released the node may change or be
    // freed by another thread.
    uint32_t cur = n->brt_ltl;
    qk_ft_slot_write_unlock(c->slot);
    // Frames from the low, internal port numbers are kept back silently, so they do not fill the
    // log.
    if (c->ltl >= QK_LTL_NUM_INTERNAL) {
        qk_datapath_syslog_print(1, "L2 TABLE",
                                 "Packet with Source MAC address %s received on ltl: %d is program "
                                 "as Static entry for ltl %d",
                                 qk_mac_str(c->mac, QK_MAC_COLON4).s, (int)c->ltl, (int)cur);
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_SMAC_ERR: Packet seen on LTL %d with SMAC %s equal to Static Entry on ltl:%d\n",
               (int)c->ltl, qk_mac_str(c->mac, QK_MAC_COLON4).s, (int)cur);
    }
    return true;
}

// A move towards the network: from a remote or unknown port freely; from
// the local side only when the frame is exempt from the loop check, else
// an entry on a trunk is removed and the frame refused. True: refused
// (lock released).
[[gnu::always_inline]] static inline bool learn_network_move_refused(learn_call *c, bridge_rtnode *n,
                                                                     uint32_t seen_ltl, uint8_t seen_mode,
                                                                     uint32_t seen_rc)
{
    uint32_t cur = n->brt_ltl;
    // No port yet, or a port that is not on the local side: there is no loop to suspect, so the
    // entry just follows the frame.
    if (cur == 0 || !bridge_rt_local_side(cur)) {
        if (cur != c->ltl) {
            n->brt_ltl = c->ltl;
            c->changed = true;
        }
        return false;
    }
    if (c->flags & IFBAF_NOLOOPCHECK) {
        // An exempt frame moves the entry only if the entry was not refreshed at this same uptime
        // value. With a start time of 500, a frame at 500 leaves it on its local port and one at
        // 501 moves it; neither is refused.
        if (n->brt_start_time != c->now)
            n->brt_ltl = c->ltl;
        return false;
    }
    // The mode was asked for before locking and is good only for the port seen then, hence the
    // comparison with seen_ltl.
    uint8_t cur_mode = seen_mode;
    // The entry moved in between (rare): ask again, under the lock.
    uint32_t rc = cur == seen_ltl ? seen_rc : qk_br_port_mode(cur, &cur_mode);
    if (rc != 0) {
        qk_ft_slot_write_unlock(c->slot);
        FT_LOG(QKDEBUG_DEBUG, "%s: Failed getting port_mode for ltl %d\n", __func__, (int)cur);
        return true;
    }
    // A static entry, or one on a port that is not a trunk, stays as it is and only the frame is
    // refused.
    if ((n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) || cur_mode != QK_PORT_MODE_TRUNK) {
        qk_ft_slot_write_unlock(c->slot);
        return true;
    }
    FT_LOG(QKDEBUG_DEBUG, "%s mac %s moved from %d to %d, Deleting brt entry\n", __func__,
           qk_mac_str(c->mac, QK_MAC_COLON4).s, (int)cur,
           (int)c->ltl);
    // On a trunk the address may really have moved away, so the entry goes and a later frame can
    // be learnt afresh; this one is still refused.
    bridge_rtnode_destroy(c->table, n);
    qk_ft_slot_write_unlock(c->slot);
    return true;
}

// The entry's flags: an own address adds its flags, set-flags replaces them.
[[gnu::always_inline]] static inline void learn_flags(const learn_call *c, learn_syslog *sys, bridge_rtnode *n)
{
    if (c->own) {
        n->brt_macflags |= BRT_MACF_PORT_ADDR;
        n->brt_flags |= c->flags;
        // The check has to follow the flag write, since it inspects and repairs the node's
        // resulting flags.
        if (qk_pvlan_brt_sanity_check(n, c->flags, "L2"))
            sys->repaired = "L2";
    } else if (c->set_flags) {
        // The stored flags are overwritten whole, so a bit missing from the request is lost from
        // the entry.
        n->brt_flags = c->flags;
        if (qk_pvlan_brt_sanity_check(n, c->flags, "L2 SET"))
            sys->repaired = "L2 SET";
    }
}

// A private-VLAN entry: set-flags stores the secondary VLAN, a learn reads
// it back.
[[gnu::always_inline]] static inline void learn_pvlan(const learn_call *c, learn_syslog *sys, bridge_rtnode *n,
                                                      uint32_t *svlan)
{
    if (!(n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_SECURE))) {
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_PVLAN_ERR %s: Non-Static PVLAN MAC entry -- %s\n", __func__,
               qk_mac_str(c->mac, QK_MAC_COLON4).s);
        // At most ten of these in the life of the module.
        int32_t left = __atomic_load_n(&qk_pvlan_syslog_mac_error, __ATOMIC_RELAXED);
        // A failed exchange reloads left, so the loop ends either by taking one unit or by finding
        // none. On success left keeps the value from before: going from 1 to 0 leaves it at 1 and
        // the record is sent, while a count already at 0 skips the loop and sends nothing. The
        // count never drops below zero.
        while (left > 0 && !__atomic_compare_exchange_n(&qk_pvlan_syslog_mac_error, &left, left - 1, true,
                                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
        sys->pvlan_non_static = left > 0;
    }
    if (c->set_flags && (c->flags & IFBAF_PVLAN)) {
        // Storing needs the caller's number; with a null pointer the entry keeps its previous
        // secondary VLAN and only a warning is logged.
        if (svlan != nullptr) {
            n->brt_svlan = *svlan;
            FT_LOG(QKDEBUG_DEBUG, "Update brt_svlan to %d\n", (int)*svlan);
        } else {
            FT_LOG(QKDEBUG_LOG, "IFBRIDGE_PVLAN_WARN %s: IFBAF_PVLAN svlan == NULL\n", __func__);
        }
        return;
    }
    if (n->brt_ltl == 0 || !bridge_rt_local_side(n->brt_ltl))
        n->brt_ltl = c->ltl;
    // On a learn the pointer is an output: the caller receives the stored secondary VLAN, even
    // when it is 0.
    if (svlan != nullptr)
        *svlan = n->brt_svlan;
    if (n->brt_svlan == 0)
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_INTERNAL_ERR %s: IFBAF_PVLAN but brt_svlan == 0\n", __func__);
}

// Every learn that is not a refresh changing nothing.
[[gnu::noinline]] int32_t bridge_rtupdate_learn(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags,
                                                uint8_t flags, uint32_t ltl, uint32_t *svlan, uint32_t own,
                                                uint16_t bd, uint32_t remote_ip, uint32_t slot_index, uint64_t now,
                                                uint8_t src_mode, uint32_t mode_rc)
{
    bridge_rtslot *slot = &table->rt_slots[slot_index];
    bool src_veth = qk_ltl_is_veth(ltl);
    bool src_uplink = qk_ltl_uplink_side(ltl);
    learn_call c;
    c.table = table;
    c.mac = mac;
    c.set_flags = set_flags;
    c.flags = flags;
    c.ltl = ltl;
    c.own = own;
    c.bd = bd;
    c.remote_ip = remote_ip;
    c.slot_index = slot_index;
    c.slot = slot;
    c.src_veth = src_veth;
    c.src_uplink = src_uplink;
    c.now = now;
    c.mode_rc = mode_rc;
    c.src_mode = src_mode;
    if (own && c.src_veth) {
        // Asked ahead of the lock, so the helpers find the answer in the record and need not call
        // the port table while holding the slot.
        uint32_t automac = 0;
        c.automac_rc = qk_br_port_automac_disabled(ltl, &automac);
        c.automac = automac;
    }
    learn_syslog sys;
    uint32_t seen_ltl = 0;
    uint8_t seen_mode = 0;
    uint32_t seen_rc = 1;
    bridge_rtview seen;
    // This early look serves only to fetch the mode of the port the entry may leave. The entry is
    // looked up again under the lock, and the mode is reused only if the port is still the same.
    if (c.src_uplink && bridge_rtnode_lookup(table, mac, bd, &seen) && bridge_rt_local_side(seen.ltl)) {
        seen_ltl = seen.ltl;
        seen_rc = qk_br_port_mode(seen_ltl, &seen_mode);
    }

    qk_ft_slot_write_lock(c.slot);
    bridge_rtnode *n = bridge_rtslot_find(c.slot, mac, bd);
    // The helper returns true only after deleting the entry and releasing the lock. Otherwise the
    // entry, now without flags, goes on like a dynamic one.
    if (n != nullptr && (n->brt_flags & IFBAF_SWINSTALL) && c.src_veth && learn_remote_seen_locally(&c, n))
        return 0;
    qk_bd *bdp = bd < QK_MAX_HWBDS ? qk_bd_ptr(bd) : nullptr;
    if (bdp == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "bd pointer NULL for bd %d\n", (int)bd);
        // An entry of a domain that no longer exists is removed whatever its flags, and the call
        // still reports 0.
        if (n != nullptr) {
            FT_LOG(QKDEBUG_DEBUG, "Deleting the old sw install entry\n");
            bridge_rtnode_destroy(table, n);
        }
        qk_ft_slot_write_unlock(c.slot);
        return 0;
    }
    int32_t ret = 0;
    // On false, n points at a linked node, so the code below can rely on it being non-null.
    if (n == nullptr && learn_new_entry(&c, &sys, bdp, &n, &ret))
        return ret;
    if (c.mode_rc != 0) {
        qk_ft_slot_write_unlock(c.slot);
        FT_LOG(QKDEBUG_DEBUG, "%s: Failed getting port_mode for ltl %d\n", __func__, (int)ltl);
        return (int32_t)c.mode_rc;
    }
    // A learn from the network of an entry on this side takes the remote
    // VTEP only when the entry moves there: refused, or kept in place in
    // the same second, the local entry keeps no remote address (frames to
    // it would otherwise be encapsulated to that VTEP).
    const bool remote_on_move = c.src_uplink && n->brt_ltl != 0 && bridge_rt_local_side(n->brt_ltl);
    if (!remote_on_move)
        learn_remote_ip(&c, n);
    // The whole flag byte has to match; an entry with more bits than these takes the port checks
    // below.
    if (n->brt_flags == IFBAF_STATIC_DROP) {
        qk_ft_slot_write_unlock(c.slot);
        FT_LOG(QKDEBUG_DEBUG, "%s: DROP or STATIC. Drop.\n", __func__);
        return 1;
    }

    // The port the entry is on.
    if (n->brt_flags & IFBAF_SECURE) {
        if (learn_secure_refused(&c, n))
            return 1;
    } else if (!c.src_uplink) {
        if (learn_local_source_kept(&c, n))
            return 0;
    } else if (learn_network_move_refused(&c, n, seen_ltl, seen_mode, seen_rc)) {
        return 1;
    }

    // By now the port shows whether the move took place. Only an entry that really sits on the
    // uplink port gets the remote address.
    if (remote_on_move && n->brt_ltl == c.ltl)
        learn_remote_ip(&c, n);
    // The request's flags decide: installing a static entry does not restart its age, any other
    // learn does.
    if (!(flags & (IFBAF_STATIC | IFBAF_SWINSTALL)))
        n->brt_start_time = c.now;
    // Flags are settled before the private-VLAN step and the DPA test below, as both read the
    // entry's final flags.
    learn_flags(&c, &sys, n);
    if (n->brt_flags & IFBAF_PVLAN)
        learn_pvlan(&c, &sys, n, svlan);
    // Only a real change to a static or secured vNIC entry on a virtual port is announced, and
    // only in a domain that distributes addresses. Software-installed entries are left out.
    if (c.changed && qk_ltl_is_veth(n->brt_ltl) && bd_macdistr(bdp) && !(n->brt_flags & IFBAF_SWINSTALL) &&
        ((n->brt_flags & IFBAF_STATIC) || qk_is_psec_nailed_veth_mac(n))) {
        FT_LOG(QKDEBUG_DEBUG, "%s, Setting the VXLAN MAC Hash %d flag to inform DPA\n", __func__, (int)slot_index);
        // One byte per slot, not per entry: it says that something in the slot changed, and
        // several changes may merge into one mark. The array may be absent, hence the null test.
        if (bridge_vxlan_macd_flags != nullptr)
            __atomic_store_n(&bridge_vxlan_macd_flags[slot_index], (uint8_t)1, __ATOMIC_RELAXED);
    }
    // Called while the lock is still held, so the node cannot change or vanish under the platform
    // code.
    qk_platform_mactbl_update(n, c.changed);
    qk_ft_slot_write_unlock(c.slot);
    // A new remote end point: the VXLAN layer resolves its next hop (after
    // the slot lock, as it takes the ARP tables' locks).
    if (c.new_remote != 0)
        qk_br_port_ops.vxlan_pre_arp(c.new_remote);
    learn_syslog_send(sys, mac, ltl);
    return 0;
}

int32_t bridge_rtupdate_with_ip(bridge_rtable *table, const uint8_t *mac, uint32_t set_flags, uint8_t flags,
                                uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t remote_ip)
{
    if (table->rt_slots == nullptr || mac == nullptr) {
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_INTERNAL_ERR %s: No memory assigned for slot no. %d\n", __func__, 0);
        return 0;
    }
    bool valid = bd < QK_MAX_HWBDS;
    // The short hash gives the slot and is also handed to the refresh check. For a domain out of
    // range it stays 0 and the slot comes from the general hash; the learn then finds no domain
    // and gives up.
    uint32_t h = valid ? bridge_rthash12(bd, mac) : 0;
    uint32_t slot_index = valid ? bridge_rtslot_of_hash(h) : bridge_rthash(bd, mac);
    uint64_t now = qk_platform_uptime();
    // The port table is asked before the slot lock is taken: the source's
    // mode, its automatic learning for a vNIC's own address, and the mode of
    // the port an entry is on that may move towards the network.
    uint8_t src_mode = 0;
    uint32_t mode_rc = qk_br_port_mode(ltl, &src_mode);
    // Own and set-flags calls write flags, so they always take the full path, as does a port whose
    // mode could not be read. Everything else returns here if the entry is already as this learn
    // would leave it.
    if (!own && !set_flags && mode_rc == 0 &&
        bridge_rtrefresh_unchanged(&table->rt_slots[slot_index], mac, bd, h, ltl, flags, now,
                                   qk_ltl_is_veth(ltl) && src_mode == QK_PORT_MODE_ACCESS, remote_ip))
        return 0;
    return bridge_rtupdate_learn(table, mac, set_flags, flags, ltl, svlan, own, bd, remote_ip, slot_index, now,
                                 src_mode, mode_rc);
}

int32_t qk_secure_mac_update(bridge_rtable *table, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, uint16_t bd)
{
    // Results: 0 for an address already secured on this port, 1 for refused or still waiting, 2
    // when an entry starts or restarts its pending time or is secured on another port. A failed
    // insert returns its own status.
    if (table->rt_slots == nullptr || mac == nullptr || bd >= QK_MAX_HWBDS)
        return 1;
    uint8_t psec = qk_br_portsec_flags(ltl);
    uint32_t timeout = 0;
    // A failed query counts as no timeout, which also switches off the inactivity refresh below.
    if (qk_br_secure_port_timeout(ltl, &timeout) != 0)
        timeout = 0;
    uint64_t now = qk_platform_uptime();
    bridge_rtslot *slot = &table->rt_slots[bridge_rthash(bd, mac)];

    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    int32_t r;
    if (n != nullptr) {
        uint8_t f = n->brt_flags;
        // Tested first, so on a port without dynamic learning an entry that is not secure goes
        // away even if it is pending or a drop entry.
        if ((psec & QK_PSEC_NO_DYNAMIC) && !(f & IFBAF_SECURE)) {
            bridge_rtnode_destroy(table, n);
            r = 1;
        } else if (f & IFBAF_SECURE_PENDING) {
            // While the pending time runs, further frames get 1. The first one after it restarts
            // the time and gets 2, so with a start of 100 the next 2 comes no earlier than 101 +
            // QK_FT_SECURE_PENDING_SECS.
            if (now <= n->brt_start_time + QK_FT_SECURE_PENDING_SECS) {
                r = 1;
            } else {
                n->brt_start_time = now;
                r = 2;
            }
        } else if (f & IFBAF_DROP) {
            r = 1;
        } else if ((f & IFBAF_SECURE) && n->brt_ltl != ltl) {
            if (psec & QK_PSEC_NO_DYNAMIC) {
                r = 1;
            } else {
                FT_LOG(QKDEBUG_DEBUG, " MAC Move : \n");
                FT_LOG(QKDEBUG_DEBUG, "MAC (%s) coming in LTL %d, but already secured on LTL %d\n", qk_mac_str(mac).s,
                       (int)ltl, (int)n->brt_ltl);
                r = 2;
            }
        } else if (f & IFBAF_SECURE) {
            // Under inactivity ageing each frame renews the age. Without that policy the start
            // time stays put and the age runs from when it was last set.
            if (!(f & (IFBAF_STATIC | IFBAF_SWINSTALL)) && timeout != 0 && (psec & QK_PSEC_AGE_INACTIVITY))
                n->brt_start_time = now;
            if ((f & IFBAF_PVLAN) && svlan != nullptr) {
                *svlan = n->brt_svlan;
                if (n->brt_svlan == 0)
                    FT_LOG(QKDEBUG_LOG, "IFBRIDGE_PVLAN_WARN %s: PVLAN MAC with no svlan\n", __func__);
            }
            r = 0;
        } else {
            if (f & IFBAF_PVLAN) {
                // Only a private-VLAN entry is moved to the asking port here, keeping its other
                // flags.
                n->brt_ltl = ltl;
                n->brt_flags |= IFBAF_SECURE_PENDING;
            } else if (f == IFBAF_STATIC) {
                // A purely static entry gives up its static bit and becomes pending alone; any
                // other combination keeps its bits and gains the pending one.
                n->brt_flags = IFBAF_SECURE_PENDING;
            } else {
                n->brt_flags |= IFBAF_SECURE_PENDING;
            }
            n->brt_start_time = now;
            r = 2;
        }
        qk_ft_slot_write_unlock(slot);
        return r;
    }

    // The domain matters only for creating an entry, so it is looked up after the search has
    // failed.
    qk_bd *bdp = qk_bd_ptr(bd);
    if (bdp == nullptr) {
        qk_ft_slot_write_unlock(slot);
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_NULL_PTR bd pointer NULL for bd %d\n", (int)bd);
        return 1;
    }
    if (qk_bd_entry_count(bdp) >= QK_FT_MAX_PER_BD) {
        qk_ft_slot_write_unlock(slot);
        qk_sched_stats_inc(QK_SS_L2_BD_LIMIT);
        return 1;
    }
    // Without dynamic learning an unknown address is refused and no entry is made for it.
    if (psec & QK_PSEC_NO_DYNAMIC) {
        qk_ft_slot_write_unlock(slot);
        return 1;
    }
    n = qk_rtnode_alloc();
    if (n == nullptr) {
        qk_ft_slot_write_unlock(slot);
        return 1;
    }
    memcpy(n->brt_mac, mac, 6);
    n->brt_ltl = ltl;
    n->bd = bd;
    r = bridge_rtnode_insert_locked(table, slot, n, bd);
    if (r != QK_FT_OK) {
        qk_ft_slot_write_unlock(slot);
        qk_rtnode_free(n);
        return r;
    }
    // Written after the insert but under the same lock, so other holders of the slot lock first
    // see the entry already pending.
    n->brt_flags = IFBAF_SECURE_PENDING;
    n->brt_start_time = now;
    qk_ft_slot_write_unlock(slot);
    return 2;
}

uint32_t bridge_insert_update(uint32_t bd, const uint8_t *mac, uint32_t encapid, uint32_t ltl)
{
    // Works on the global table and returns the encapsulation the entry had before. A result of 0
    // can mean a new entry, a failure or an earlier id of 0, so it does not prove success.
    if (bd >= QK_MAX_HWBDS || mac == nullptr)
        return 0;
    qk_bd *bdp = qk_bd_get_valid_ptr(bd);
    if (bdp == nullptr || ft.rt_slots == nullptr)
        return 0;
    uint32_t slot_index = bridge_rthash_inl(bd, mac);
    bridge_rtslot *slot = &ft.rt_slots[slot_index];
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    if (n != nullptr) {
        uint32_t old = n->encapid;
        // An entry found is pinned in place: all earlier flags give way to static, while its port
        // stays as it was; the ltl argument serves new entries only.
        n->brt_flags = IFBAF_STATIC;
        n->encapid = encapid;
        qk_ft_slot_write_unlock(slot);
        return old;
    }
    n = qk_rtnode_alloc();
    if (n == nullptr) {
        qk_ft_slot_write_unlock(slot);
        FT_LOG(QKDEBUG_WARNING, "%s rtnode alloc failed\n", __func__);
        return 0;
    }
    memcpy(n->brt_mac, mac, 6);
    n->bd = (uint16_t)bd;
    n->brt_ltl = ltl;
    n->brt_flags = IFBAF_STATIC;
    n->encapid = encapid;
    FT_LOG(QKDEBUG_DEBUG, "Writing to slot  %d\n", (int)slot_index);
    // If linking fails the node still belongs to this call and is freed here; the caller sees the
    // same 0 as for a new entry.
    if (bridge_rtnode_link_locked(&ft, slot, n, bdp) != QK_FT_OK)
        qk_rtnode_free(n);
    qk_ft_slot_write_unlock(slot);
    return 0;
}

uint32_t bridge_fetch_and_clear_encapid(uint32_t bd, const uint8_t *mac)
{
    // The counterpart of the pinning above. It returns 0 when there is no entry, no valid domain
    // or no table.
    if (bd >= QK_MAX_HWBDS || mac == nullptr || qk_bd_get_valid_ptr(bd) == nullptr || ft.rt_slots == nullptr)
        return 0;
    bridge_rtslot *slot = &ft.rt_slots[bridge_rthash(bd, mac)];
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    uint32_t old = 0;
    if (n != nullptr) {
        old = n->encapid;
        // The entry stays in the table but is no longer static, so a later learn may move it. With
        // the id read and cleared under one lock hold, two callers cannot both get the same id
        // from one pinning.
        n->brt_flags = 0;
        n->encapid = 0;
        n->brt_start_time = 0;
    }
    qk_ft_slot_write_unlock(slot);
    return old;
}
