// The host's VTEP interfaces: the list of configured vmknic ports, the
// table of at most four active ones (up, with an address), their changes
// (operation 626 adds and removes, 612 gives the address, port state and
// detach events), the VTEP list notification to the agent and the
// gratuitous ARPs of the local VTEPs.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "ctlframes/qk_ctl_frames.h"
#include "hostport/qk_hostport_info.h"
#include "hostport/qk_uplink_table.h"
#include "monitor/qk_erspan.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_caps.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "workers/qk_seg_worker.h"

// Keeps two linked views of the VTEP interfaces: a list of every configured one and a small table
// of those in use. Requests, address answers, port state changes and detaches first update the
// list record under qk_l2lisp_xface_lock, then call qk_l2lisp_redo_active_xfaces, which changes
// the table under qk_l2lisp_act_xface_lock nested inside it. Once the table lock is free, that
// function passes the change on to multicast membership, the agent, the platform and the network.
// Port flags and pinning follow last, through qk_set_port_l2lisp, after the interface lock is
// released.
#define VX_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

// Head of a doubly linked list guarded by qk_l2lisp_xface_lock. New records go in at the front, so
// a search for a replacement meets the latest additions first.
qk_l2lisp_xface_t *qk_l2lisp_xfaces;
// Entries 0 to l2lisp_num_act_xfaces - 1 are in use, without gaps. Entry 0 has an extra role: its
// address is the one used for the segments' multicast group membership.
qk_l2lisp_act_xface_t qk_l2lisp_act_xfaces[QK_L2LISP_MAX_ACT_XFACES];
uint8_t l2lisp_num_act_xfaces;
qk_rwlock_t qk_l2lisp_xface_lock;
qk_rwlock_t qk_l2lisp_act_xface_lock;
// One counter block for each active index, not for each interface, so a block is zeroed when its
// index gets a different owner. The packet path reads these pointers without the locks here, hence
// the atomic exchange and deferred free.
uint8_t *qk_l2lisp_perbd_xface_stats[QK_L2LISP_MAX_ACT_XFACES];
qk_platform_timer_t qk_l2lisp_xface_timer = QK_PLATFORM_TIMER_INVALID;

namespace {

const uint8_t BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void free_block(void *p)
{
    qk_heap_free(qk_datapath_heap, p);
}

qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

uint8_t act_count(void)
{
    return __atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_RELAXED);
}

// The release store publishes the count after the entries it covers have been written. Both
// updates after it run with the active-table write lock held, as the rebuild is the only caller.
void set_act_count(uint32_t n)
{
    __atomic_store_n(&l2lisp_num_act_xfaces, (uint8_t)n, __ATOMIC_RELEASE);
    qk_l2lisp_decap_ports_update();
    qk_vxlan_thr_vteps(n);
}

int act_index(uint32_t ltl)
{
    // Searches only the entries in use. The caller holds the active-table lock, for reading or
    // writing.
    for (uint32_t i = 0; i < act_count(); i++)
        if (qk_l2lisp_act_xfaces[i].ltl == ltl)
            return (int)i;
    return -1;
}

// Needs the interface write lock. The record is neither freed nor cleared: callers still hand it
// to the rebuild and free it afterwards.
void unlink(qk_l2lisp_xface_t *r)
{
    if (r->prev)
        r->prev->next = r->next;
    else
        qk_l2lisp_xfaces = r->next;
    if (r->next)
        r->next->prev = r->prev;
}

void query_ip(const qk_l2lisp_xface_t *r)
{
    qk_platform_get_ip(r->ltl, r->name, 0);
}

// Learns the address of an interface; the interface lock is taken here
// unless the caller holds it. 1, or 0 when the LTL has no valid port.
uint32_t set_xface_ip(uint32_t ltl, uint32_t ip, uint32_t locked)
{
    if (!valid_port(ltl)) {
        VX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: Entry not found for LTL %d\n", "qk_l2lisp_set_xface_ip", (int)ltl);
        return 0;
    }
    if (!locked)
        qk_write_lock(&qk_l2lisp_xface_lock);
    bool changed = false;
    qk_l2lisp_xface_t *r = nullptr;
    // An LTL with a valid port but no list record still gives 1; the address is then simply not
    // stored.
    if (!qk_l2lisp_lookup_interface_nolock(ltl, &r)) {
        VX_LOG(QKDEBUG_DEBUG, "%s: Entry not found for LTL %d\n", "qk_l2lisp_set_xface_ip", (int)ltl);
    } else if (r->ip != ip) {
        // The address is kept even while the port is down, so that a later up event can activate
        // the interface at once. An address of 0 takes it out of the table.
        r->ip = ip;
        if (r->state == 1) {
            qk_l2lisp_redo_active_xfaces(r, ip != 0, 1);
            changed = true;
        }
    }
    if (!locked)
        qk_write_unlock(&qk_l2lisp_xface_lock);
    // Done outside the interface lock when it was taken here. It runs only if the table was
    // rebuilt, so repeated answers with the same address cost nothing more.
    if (changed)
        qk_set_port_l2lisp(valid_port(ltl), ip != 0);
    return 1;
}

}  // namespace

// ---- Operation 626 ----

uint32_t qk_l2lisp_set_interface(uint32_t ltl, uint32_t *value)
{
    const char *fn = "qk_l2lisp_set_interface";
    if (!value)
        return 2;
    // A value of 1 adds the port and any other value removes it.
    uint32_t enable = *value;
    if (!qk_get_port_platform_device(ltl)) {
        VX_LOG(QKDEBUG_ERROR, "VXLAN_PORTID %s: Failure in getting port id from ltl %d\n", fn, (int)ltl);
        return 2;
    }
    qk_port_entry_t *e = valid_port(ltl);
    if (!e) {
        VX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: Could not get port entry for ltl %d\n", fn, (int)ltl);
        return 2;
    }
    // Eligibility is checked only when adding, so a port that has lost the capability can still be
    // removed. An ineligible port is blocked as well as refused; a later request that gets past
    // this test lifts the block.
    if (enable == 1 && !qk_platform_allow_port_cap_vxlan(ltl)) {
        VX_LOG(QKDEBUG_ERROR, "%s: LISP cannot be enabled on ineligible ltl %d\n", fn, (int)ltl);
        qkportblock_enable(e, QK_PORTBLOCK_VXLAN_INELIGIBLE);
        uint8_t info[QK_PORT_INFO_SIZE];
        if (qk_get_port_info(ltl, info) == 0) {
            uint32_t ifindex;
            memcpy(&ifindex, info + 4, 4);
            // The Veth number in the message comes from the interface index: 0x40 shifted right by
            // 4 is 4, and adding 1 gives Veth5. An index of 0 is not reported.
            if (ifindex != 0)
                qk_datapath_syslog_print(1, "qkvxlan", "Blocking ineligible port Veth%d with capability vxlan \n",
                                         (int)(((ifindex >> 4) & 0xFFFFF) + 1));
        }
        return 2;
    }
    qkportblock_disable(e, QK_PORTBLOCK_VXLAN_INELIGIBLE);
    char name[QK_L2LISP_XFACE_NAME_LEN] = {};
    // The name is fetched before the lock is taken and before anything is linked, so a failure
    // here leaves the list as it was.
    if (enable == 1 &&
        qk_platform_get_dev_name(qk_port_ld(e->platform_device), name, (int32_t)sizeof name - 1) != 0) {
        VX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT_NAME %s: Couldn't get intf name for ltl %d\n", fn, (int)ltl);
        return 2;
    }
    qk_write_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    bool found = qk_l2lisp_lookup_interface_nolock(ltl, &r);
    if (enable != 1) {
        if (!found) {
            VX_LOG(QKDEBUG_DEBUG, "%s: ltl %d not found in L2LISP Interface List.\n", fn, (int)ltl);
            qk_write_unlock(&qk_l2lisp_xface_lock);
            qk_platform_rss_apply(ltl, enable);
            return 0;
        }
        // The record leaves the list before the rebuild, otherwise the search for a replacement
        // could choose the very interface being removed. It is freed only afterwards, because the
        // rebuild still reads its LTL and address.
        unlink(r);
        qk_l2lisp_redo_active_xfaces(r, 0, 1);
        qk_heap_free(qk_datapath_heap, r);
        VX_LOG(QKDEBUG_DEBUG, "%s: Deleted ltl %d from the L2LISP Interface List.\n", fn, (int)ltl);
        qk_write_unlock(&qk_l2lisp_xface_lock);
        qk_set_port_l2lisp(e, 0);
        qk_platform_rss_apply(ltl, enable);
        return 0;
    }
    // A saved address is programmed again even if the port is already listed, so repeating the
    // request restores it on the device.
    if (e->vtep_ip != 0)
        qk_vxlan_program_vtep_ip_mask(e, e->vtep_ip, e->vtep_netmask, name);
    if (found) {
        qk_write_unlock(&qk_l2lisp_xface_lock);
        VX_LOG(QKDEBUG_DEBUG, "%s: LTL %d already exists in list\n", fn, (int)ltl);
        return 0;
    }
    r = static_cast<qk_l2lisp_xface_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_l2lisp_xface_t)));
    if (!r) {
        VX_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s: Couldn't alloc memory for L2 LISP Intf\n", fn);
        qk_write_unlock(&qk_l2lisp_xface_lock);
        return 2;
    }
    // Zeroing leaves ip at 0, which keeps the new interface out of the active table until an
    // address is learned, and leaves prev null as the head of the list needs.
    memset(r, 0, sizeof *r);
    r->ltl = ltl;
    // Netmask and gateway may have been set before the port became a VTEP; the port entry has kept
    // them until now.
    r->netmask = e->vtep_netmask;
    r->gateway = e->vtep_gateway;
    r->state = e->cp_info.admin_state;
    memcpy(r->name, name, sizeof r->name);
    r->name[sizeof r->name - 1] = 0;
    r->next = qk_l2lisp_xfaces;
    if (r->next)
        r->next->prev = r;
    qk_l2lisp_xfaces = r;
    VX_LOG(QKDEBUG_DEBUG, "%s: Added %s ltl %d to the L2LISP Interface List. State %s\n", fn, r->name, (int)ltl,
           r->state == 1 ? "Up" : "Down");
    query_ip(r);
    qk_write_unlock(&qk_l2lisp_xface_lock);
    // Called after the unlock, and before any address is known: the port is flagged as a VTEP port
    // on being configured, not on becoming active.
    qk_set_port_l2lisp(e, 1);
    qk_platform_rss_apply(ltl, enable);
    return 0;
}

// ---- Operation 612 ----

// The agent's answer always takes the interface lock: the record's locked
// byte is the internal callers' and is not trusted from a request.
uint32_t qk_l2lisp_set_xface_ip(uint32_t ltl, void *buf)
{
    if (!buf)
        return 2;
    qk_l2lisp_xface_ip_t req;
    memcpy(&req, buf, sizeof req);
    return set_xface_ip(ltl, req.ip, 0);
}

// ---- The interface timer ----

void qk_l2lisp_xface_timer_handler(uint64_t)
{
    // Asks for every listed interface, up or down. An unchanged answer has no effect in
    // set_xface_ip, so asking repeatedly does not disturb the table.
    qk_write_lock(&qk_l2lisp_xface_lock);
    for (qk_l2lisp_xface_t *r = qk_l2lisp_xfaces; r; r = r->next)
        query_ip(r);
    qk_write_unlock(&qk_l2lisp_xface_lock);
    // The L3-control interface ERSPAN sends from asks for its address too.
    qk_span_xface_timer_handler();
}

// ---- The active table ----

void qk_l2lisp_redo_active_xfaces(qk_l2lisp_xface_t *rec, uint32_t add, uint32_t locked)
{
    // With add set, enters rec in the table or refreshes its entry; otherwise removes it and fills
    // the gap. Before a removal the caller must have made rec ineligible, by unlinking it,
    // clearing its address or marking it down. Its slot is emptied before the search, so an
    // eligible rec would be picked as its own replacement.
    const char *fn = "qk_l2lisp_redo_active_xfaces";
    // Marks the slots whose owner or values may have changed. Slot 0 leads to the multicast
    // rejoin, and every marked slot still in use gets fresh counters.
    bool marked[QK_L2LISP_MAX_ACT_XFACES] = {};
    uint32_t old_mcast = 0;
    if (!locked)
        qk_write_lock(&qk_l2lisp_xface_lock);
    qk_write_lock(&qk_l2lisp_act_xface_lock);
    bool effect = true;
    qk_l2lisp_act_xface_t *t = qk_l2lisp_act_xfaces;
    uint32_t n = act_count();
    if (add) {
        qk_port_entry_t *e = valid_port(rec->ltl);
        int i = act_index(rec->ltl);
        if (!e) {
            VX_LOG(QKDEBUG_ERROR, "%s: No port entry for ltl %d\n", fn, (int)rec->ltl);
            effect = false;
        } else if (i >= 0) {
            if (i == 0)
                old_mcast = t[0].ip;
            // Marked even when the values turn out equal, so a refresh still sends the
            // announcements and resets the counters.
            marked[i] = true;
            if (t[i].ip != rec->ip || t[i].netmask != e->vtep_netmask || t[i].gateway != e->vtep_gateway) {
                t[i].ip = rec->ip;
                t[i].netmask = e->vtep_netmask;
                t[i].gateway = e->vtep_gateway;
            }
        } else if (n >= QK_L2LISP_MAX_ACT_XFACES) {
            // With the table full the interface stays in the list only. It is not lost: a later
            // removal finds it as a replacement.
            effect = false;
        } else {
            if (n == 0)
                old_mcast = 0;
            // The entry and its flood MTU are complete before the higher count makes them visible.
            // Adding to a non-empty table leaves slot 0 unmarked, so group membership is
            // untouched.
            t[n] = {rec->ltl, rec->ip, 0, 0, e->vtep_netmask, e->vtep_gateway, 0};
            qk_l2lisp_calcfloodmtu(n);
            marked[n] = true;
            set_act_count(n + 1);
            VX_LOG(QKDEBUG_DEBUG, "%s: Added LTL %d IP 0x%x. Total is %d\n", fn, (int)rec->ltl, rec->ip,
                   (int)(n + 1));
        }
    } else {
        int i = act_index(rec->ltl);
        if (i < 0) {
            VX_LOG(QKDEBUG_DEBUG, "%s: LTL %d was not active anyway - nothing to do\n", fn, (int)rec->ltl);
            effect = false;
        } else {
            VX_LOG(QKDEBUG_DEBUG, "%s: Need to replace LTL %d IP 0x%x index %d\n", fn, (int)rec->ltl, t[i].ip, i);
            if (i == 0)
                old_mcast = t[0].ip;
            t[i] = {};
            marked[i] = true;
            qk_platform_remove_vxlan_port(rec->ltl);
            qk_l2lisp_xface_t *repl = nullptr;
            // Takes the first listed interface that is up, has an address and is not yet active.
            for (qk_l2lisp_xface_t *r = qk_l2lisp_xfaces; r; r = r->next)
                if (r->ip != 0 && r->state == 1 && act_index(r->ltl) < 0) {
                    repl = r;
                    break;
                }
            if (repl) {
                // The replacement takes over the same slot, so the count and the other entries
                // stay as they are.
                t[i] = {repl->ltl, repl->ip, 0, 0, repl->netmask, repl->gateway, 0};
                qk_l2lisp_calcfloodmtu((uint32_t)i);
                VX_LOG(QKDEBUG_DEBUG, "%s: Changed LTL %d IP 0x%x to nLTL %d nIP 0x%x\n", fn, (int)rec->ltl,
                       rec->ip, (int)repl->ltl, repl->ip);
            } else {
                // Closes the gap by moving later entries down. With n = 4 and i = 1, entries 2 and
                // 3 move to 1 and 2, slot 3 is cleared and the count becomes 3. With n = 1 the
                // loop does not run and the table ends up empty.
                for (uint32_t k = (uint32_t)i; k + 1 < n; k++) {
                    t[k] = t[k + 1];
                    marked[k] = true;
                }
                t[n - 1] = {};
                marked[n - 1] = true;
                set_act_count(n - 1);
                VX_LOG(QKDEBUG_DEBUG, "%s: Couldn't find a replacement. Total now %d.\n", fn, (int)(n - 1));
            }
        }
    }
    // Address and count are taken while the table is still locked. The steps below must follow the
    // unlock, because the list notification and the gratuitous ARPs take the same lock for
    // reading.
    uint32_t new_mcast = act_count() ? t[0].ip : 0;
    uint32_t count = act_count();
    qk_write_unlock(&qk_l2lisp_act_xface_lock);
    if (!locked)
        qk_write_unlock(&qk_l2lisp_xface_lock);
    if (!effect)
        return;
    // Moves group membership from the old address of slot 0 to the new one; 0 stands for no active
    // VTEP, as before the first is added or after the last is gone.
    if (marked[0])
        qk_segbd_rejoin_mcast_groups(old_mcast, new_mcast);
    qk_send_vtep_list_notif();
    qk_platform_vxlan_src_vtep_update(count);
    qk_send_vtep_garp();
    for (uint32_t i = 0; i < QK_L2LISP_MAX_ACT_XFACES; i++) {
        uint8_t **slot = &qk_l2lisp_perbd_xface_stats[i];
        if (i < count) {
            if (!marked[i])
                continue;
            uint8_t *b = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
            if (!b) {
                b = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_L2LISP_PERBD_STATS_SIZE));
                // Without memory the slot stays null and the interface is still used, so readers
                // must accept a missing block.
                if (!b)
                    continue;
                memset(b, 0, QK_L2LISP_PERBD_STATS_SIZE);
                // The release store comes after the zeroing, so a reader that loads the pointer
                // with acquire sees cleared counters.
                __atomic_store_n(slot, b, __ATOMIC_RELEASE);
            } else {
                memset(b, 0, QK_L2LISP_PERBD_STATS_SIZE);
            }
        } else {
            // The packet path may still be counting into it: unhook it, free
            // it once every reader has left.
            uint8_t *b = __atomic_exchange_n(slot, nullptr, __ATOMIC_ACQ_REL);
            if (b)
                qk_dp_defer_free(b, free_block);
        }
    }
}

// ---- Port state and detach ----

void qk_l2lisp_port_state_handler(uint32_t ltl, uint32_t state)
{
    const char *fn = "qk_l2lisp_port_state_handler";
    VX_LOG(QKDEBUG_DEBUG, "%s: Got port %s event for ltl %d\n", fn, state == 1 ? "Up" : "Down", (int)ltl);
    qk_port_entry_t *e = valid_port(ltl);
    if (!e) {
        VX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: Entry not found LTL %d\n", fn, (int)ltl);
        return;
    }
    bool changed = false;
    qk_write_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    if (!qk_l2lisp_lookup_interface_nolock(ltl, &r)) {
        VX_LOG(QKDEBUG_DEBUG, "%s: Entry not found for LTL %d\n", fn, (int)ltl);
    } else if (r->state != state) {
        // Stored before the rebuild, which on a down event must not find this record still
        // eligible.
        r->state = state;
        changed = true;
        VX_LOG(QKDEBUG_DEBUG, "%s: Port state changed for LTL %d\n", fn, (int)ltl);
        // Going down removes the interface at once. Coming up activates it only if its address is
        // known; otherwise set_xface_ip does so when the address arrives.
        if (state != 1)
            qk_l2lisp_redo_active_xfaces(r, 0, 1);
        else if (r->ip != 0)
            qk_l2lisp_redo_active_xfaces(r, 1, 1);
    }
    qk_write_unlock(&qk_l2lisp_xface_lock);
    if (changed)
        qk_set_port_l2lisp(e, state == 1);
}

void qk_l2lisp_detach_notify(uint32_t ltl)
{
    const char *fn = "qk_l2lisp_detach_notify";
    if (ltl >= QK_LTL_NUM_PORTS || !__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE))
        return;
    VX_LOG(QKDEBUG_DEBUG, "%s: LTL %d detached. Check if it is an L2LISP Interface.\n", fn, (int)ltl);
    qk_write_lock(&qk_l2lisp_xface_lock);
    qk_l2lisp_xface_t *r = nullptr;
    bool removed = false;
    if (!qk_l2lisp_lookup_interface_nolock(ltl, &r)) {
        VX_LOG(QKDEBUG_DEBUG, "%s: ltl %d not found in L2LISP Interface List.\n", fn, (int)ltl);
    } else {
        unlink(r);
        qk_l2lisp_redo_active_xfaces(r, 0, 1);
        qk_heap_free(qk_datapath_heap, r);
        removed = true;
        VX_LOG(QKDEBUG_DEBUG, "%s: Deleted ltl %d from the L2LISP Interface List.\n", fn, (int)ltl);
    }
    qk_write_unlock(&qk_l2lisp_xface_lock);
    if (!removed)
        return;
    // The port entry may already be invalid during a detach. The list and table are cleaned up
    // regardless, and only the port's own flag and pinning depend on the entry.
    if (qk_port_entry_t *e = valid_port(ltl))
        qk_set_port_l2lisp(e, 0);
    else
        VX_LOG(QKDEBUG_ERROR, "VXLAN_NO_PORT %s: Entry not found LTL %d\n", fn, (int)ltl);
}

void qk_l2lisp_vtep_check(uint32_t ltl)
{
    if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE))
        return;
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    bool active = act_index(ltl) >= 0;
    // The lock is released before the notification, which takes it again to copy the table.
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    if (!active)
        return;
    VX_LOG(QKDEBUG_DEBUG, "Sending VTEP list as VTEP ifindex for ltl %d is set \n", (int)ltl);
    qk_send_vtep_list_notif();
}

// ---- Announcements ----

void qk_send_vtep_list_notif(void)
{
    auto *n = static_cast<qk_vtep_list_learn_notif_t *>(
        qk_heap_alloc(qk_datapath_heap, sizeof(qk_vtep_list_learn_notif_t)));
    if (!n) {
        VX_LOG(QKDEBUG_ERROR, "%s -Insufficient memory in datapath heap to send vtep list to CPM\r\n",
               "qk_send_vtep_list_notif");
        return;
    }
    memset(n, 0, sizeof *n);
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    // Count and entries are copied under one lock so that they agree; the sending happens after
    // the unlock. Unused entries stay zero from the memset.
    n->count = act_count();
    for (uint32_t i = 0; i < n->count; i++) {
        n->vtep[i].ltl = qk_l2lisp_act_xfaces[i].ltl;
        n->vtep[i].ip = qk_l2lisp_act_xfaces[i].ip;
    }
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    qk_dp_send_notify(QK_NOTIFY_VTEP_LIST, n, sizeof *n);
    qk_heap_free(qk_datapath_heap, n);
}

void qk_send_vtep_garp(void)
{
    // Copies the table to the stack first, so the port look-ups and ARP transmissions do not hold
    // up a writer. At most four entries are used.
    uint32_t ltl[QK_L2LISP_MAX_ACT_XFACES], ip[QK_L2LISP_MAX_ACT_XFACES];
    qk_read_lock(&qk_l2lisp_act_xface_lock);
    uint32_t n = act_count();
    for (uint32_t i = 0; i < n; i++) {
        ltl[i] = qk_l2lisp_act_xfaces[i].ltl;
        ip[i] = qk_l2lisp_act_xfaces[i].ip;
    }
    qk_read_unlock(&qk_l2lisp_act_xface_lock);
    for (uint32_t i = 0; i < n; i++) {
        qk_port_entry_t *e = valid_port(ltl[i]);
        if (!e)
            continue;
        VX_LOG(QKDEBUG_DEBUG, "%s: Sending GARP for LTL %d\n", "qk_send_vtep_garp", (int)ltl[i]);
        uint8_t mac[6];
        memcpy(mac, e->mac_addr, 6);
        // Sender and target address are the same, which makes the request a gratuitous ARP: peers
        // refresh their entry for the VTEP without having to answer.
        qssnet_send_arp_request(ltl[i], ip[i], ip[i], qk_port_ld(e->native_vlan), mac, 0, BCAST);
    }
}
