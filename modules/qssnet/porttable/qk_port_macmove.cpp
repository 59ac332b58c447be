// MAC move announcements: ports with pending reverse-ARP announcements of
// their address, counted down by a one-second tick run in the helper world.
#include <cstring>

#include "platform/qk_platform_timer.h"
#include "qk_list.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "card/qk_card.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

// The reverse-ARP sender of the control frames (its header and the port
// entry's both define QK_VLAN_COUNT, so it is not included here).

uint32_t qk_mac_move_interval = 5;
// Number of announcements after an ordinary start; an immediate start sends one more.
uint32_t qk_mac_move_max_count = 5;
qk_int32_list_t qk_mac_move_port_list;
// Guards the running flag, so that only one caller starts or cancels the timer. The port list is
// used without holding it.
qk_spinlock_t qk_mac_move_lock;
qk_platform_timer_t qk_mac_move_timer;
uint32_t qk_mac_move_timer_initialized;
uint32_t qk_mac_move_timer_running;
uint32_t qk_mac_move_timer_stopping;
// Passes queued or running on the helper world. The timer callback raises it, the helper callback
// lowers it, and qk_port_mac_move_exit waits for 0.
uint32_t qk_mac_move_passes;

namespace {

constexpr uint32_t QK_MAC_MOVE_LOCK_RANK = 4;
constexpr uint32_t QK_MAC_MOVE_PERIOD_US = 1000000;

void qk_port_mac_move_timer_cb(uint64_t data)
{
    qk_port_mac_move_timer(data);
}

// The count is lowered here and not inside the helper, whose early returns would otherwise each
// have to do it.
void qk_port_mac_move_helper_cb(void *arg)
{
    qk_port_mac_move_timer_helper(arg);
    __atomic_sub_fetch(&qk_mac_move_passes, 1u, __ATOMIC_ACQ_REL);
}

// A port's two counters are shared without a lock between the tick (helper
// world) and the callers of start and cancel: each read and write is whole.
uint8_t mm_load(const uint8_t *field)
{
    return __atomic_load_n(field, __ATOMIC_RELAXED);
}

void mm_store(uint8_t *field, uint8_t value)
{
    __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

}  // namespace

// The running flag is claimed under the lock and the timer is created after it is released, so two
// callers at once cannot both create one. The stopping flag keeps a late start from reviving the
// timer during shutdown.
void qk_start_mac_move_timer_if_needed(void)
{
    qk_spin_lock(&qk_mac_move_lock);
    if (qk_mac_move_timer_running || qk_mac_move_timer_stopping) {
        qk_spin_unlock(&qk_mac_move_lock);
        return;
    }
    qk_mac_move_timer_running = 1;
    qk_spin_unlock(&qk_mac_move_lock);
    qk_platform_timer_t t =
        qk_platform_timer_start_periodic(qk_port_mac_move_timer_cb, 0, QK_MAC_MOVE_PERIOD_US, "MAC move timer");
    if (t == QK_PLATFORM_TIMER_INVALID) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Couldn't start timer\n", __func__);
        // Still marked running: no later start tries again, and the
        // announcer has no ticks until the module is loaded again.
        qk_mac_move_timer = 0;
        return;
    }
    qk_mac_move_timer = t;
    QK_PTBL_DBG("mac_move timer started\n");
}

// The stopping flag goes up first: from then on new starts are refused and a helper pass that has
// yet to test it returns without walking the list.
void qk_stop_mac_move_timer_if_needed(void)
{
    // Read by the timer's helper on another thread.
    __atomic_store_n(&qk_mac_move_timer_stopping, 1, __ATOMIC_RELEASE);
    qk_spin_lock(&qk_mac_move_lock);
    if (!qk_mac_move_timer_running) {
        qk_spin_unlock(&qk_mac_move_lock);
        return;
    }
    // Cleared under the lock, so a second call finds nothing running and does not cancel twice.
    qk_mac_move_timer_running = 0;
    qk_spin_unlock(&qk_mac_move_lock);
    if (qk_platform_timer_cancel(qk_mac_move_timer) == QK_PLATFORM_TIMER_INVALID)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR: %s: Couldn't not stop timer\n", __func__);
    else
        QK_PTBL_DBG("mac_move timer stopped\n");
    qk_mac_move_timer = 0;
}

// The stopping flag must be cleared before the timer is started, or the start would return at
// once. Lock and list come before it too, since the start takes the lock and the tick walks the
// list.
uint32_t qk_port_mac_move_init(void)
{
    __atomic_store_n(&qk_mac_move_timer_stopping, 0, __ATOMIC_RELEASE);
    qk_mac_move_timer_running = 0;
    qk_spin_lock_init(&qk_mac_move_lock, QK_MAC_MOVE_LOCK_RANK);
    qk_int32_list_create_data(&qk_mac_move_port_list, 0, nullptr);
    qk_start_mac_move_timer_if_needed();
    qk_mac_move_timer_initialized = 1;
    return 0;
}

void qk_port_mac_move_exit(void)
{
    qk_stop_mac_move_timer_if_needed();
    // A pass queued or running on the helper world walks the list and the
    // port entries: it ends before the list goes.
    while (__atomic_load_n(&qk_mac_move_passes, __ATOMIC_ACQUIRE) != 0)
        vmk_WorldYield();
    qk_int32_list_remove_entries(&qk_mac_move_port_list);
    qk_int32_list_destroy(&qk_mac_move_port_list);
    qk_spin_lock_destroy(&qk_mac_move_lock);
    qk_mac_move_timer_initialized = 0;
}

// Applies when a port's tick counter is next loaded; a wait already in progress runs out at its
// old length. The counter is 8 bits wide, so the usable range is 1 to 255.
void qk_set_mac_move_interval(uint32_t seconds)
{
    qk_mac_move_interval = seconds;
}

// The counters are loaded before the port joins the list, because a tick that found it there with
// a count of 0 would drop it as expired. Starting a port that is already pending begins its
// countdown afresh.
void qk_port_mac_move_start(uint32_t key, uint32_t immediate)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!qk_mac_move_timer_initialized) {
        QK_PTBL_DBG("mac_move timer not yet initialized - LTL %d\n", (int)ltl);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return;
    if (immediate) {
        // Zero ticks make the next tick send, and the extra count pays for that send: with a
        // maximum of 5 the port announces six times.
        mm_store(&e->mac_move_ticks, 0);
        mm_store(&e->mac_move_count, (uint8_t)(qk_mac_move_max_count + 1));
    } else {
        mm_store(&e->mac_move_ticks, (uint8_t)qk_mac_move_interval);
        mm_store(&e->mac_move_count, (uint8_t)qk_mac_move_max_count);
    }
    QK_PTBL_DBG("Adding LTL %d to mac_move list\n", (int)ltl);
    if (qk_int32_list_add(&qk_mac_move_port_list, ltl) != 0)
        QK_PTBL_LOG(0x01, "%s: failed to add ltl %d to port_list\n", __func__, (int)ltl);
    else
        QK_PTBL_DBG("%s: added ltl %d to port_list\n", __func__, (int)ltl);
    qk_start_mac_move_timer_if_needed();
}

// Besides leaving the list, the port gets a count of 0, so a pass that has already picked it up
// but not yet read the count treats it as expired and sends nothing.
void qk_port_mac_move_cancel(uint32_t ltl)
{
    if (qk_mac_move_timer_initialized)
        qk_int32_list_remove(&qk_mac_move_port_list, ltl);
    if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl)) {
        mm_store(&e->mac_move_count, 0);
        mm_store(&e->mac_move_ticks, 0);
    }
}

// A trunk sends one announcement for each VLAN whose state is 1. Any other port sends one with
// VLAN 0 and then covers its mapped domains.
uint32_t qk_port_mac_move_send_all_vlans(qk_port_entry_t *e)
{
    if (!e || e->automac_learning_disable)
        return 0;
    uint32_t ltl = e->ltl;
    // A copy, since the two tunnel ports overwrite it and the entry must keep its own address.
    uint8_t mac[6];
    memcpy(mac, e->mac_addr, 6);
    // The tunnel ports announce the card's addresses.
    if (ltl == QK_CTRL_VETH_LTL)
        qk_get_card_mac_address(4, mac);
    else if (ltl == QK_PKT_VETH_LTL)
        qk_get_card_mac_address(2, mac);
    if (qk_port_ld(e->mode) == QK_PORT_MODE_TRUNK) {
        for (uint32_t vlan = 1; vlan <= 4095; vlan++) {
            uint32_t present = 0;
            if (qk_get_trunk_cbl_state(ltl, vlan, &present) == 1) {
                QK_PTBL_DBG("qk_port_mac_move_send_all_vlans: sendingfor LTL %d on VLAN %d\n", (int)ltl, (int)vlan);
                qk_porttable_ops.send_mac_move_ltl(ltl, mac, vlan, e->hw_vlan_rx);
            }
        }
        return 0;
    }
    QK_PTBL_DBG("qk_port_mac_move_send_all_vlans: sending for LTL %d on native VLAN.\n", (int)ltl);
    qk_porttable_ops.send_mac_move_ltl(ltl, mac, 0, e->hw_vlan_rx);
    if (qk_port_ld(e->vxlan_map_count)) {
        QK_PTBL_DBG("%s: vlan-vxlan mappings present!  sending for LTL %d on all mapped BDs.\n", __func__, (int)ltl);
        // Retry is 0 because this runs inside the tick: a 1 would reload the count and the port
        // would never expire.
        qk_porttable_ops.port_mac_learn_mapped_bds(ltl, 0);
    }
    return 0;
}

// The timer callback only queues the work. The pass is counted before the submit, since the helper
// may finish and lower the count before the submit returns; a refused submit never reaches the
// helper, so the count is taken back here.
uint32_t qk_port_mac_move_timer(uint64_t)
{
    // Only its address matters: the helper returns at once on a null argument.
    static int token;
    __atomic_add_fetch(&qk_mac_move_passes, 1u, __ATOMIC_ACQ_REL);
    int r = qk_platform_submit_helper_request(qk_port_mac_move_helper_cb, &token, "qk_port_mac_move_timer");
    if (r != 0) {
        __atomic_sub_fetch(&qk_mac_move_passes, 1u, __ATOMIC_ACQ_REL);
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Returning failure code %d.\n", __func__, r);
    }
    return (uint32_t)r;
}

void qk_port_mac_move_timer_helper(void *arg)
{
    uint32_t inb = qk_get_l2_or_l3_inb_ltl();
    if (!arg) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS Invalid Data\n");
        return;
    }
    if (__atomic_load_n(&qk_mac_move_timer_stopping, __ATOMIC_ACQUIRE))
        return;
    bool inb_seen = false;
    for (uint32_t ltl = qk_int32_list_find_next(&qk_mac_move_port_list, 0); ltl != 0;) {
        // Fetched before the current port can be removed, so the walk does not depend on an entry
        // that has gone.
        uint32_t next = qk_int32_list_find_next(&qk_mac_move_port_list, ltl);
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e) {
            QK_PTBL_DBG("mac_move timer: removing NULL LTL %d\n", (int)ltl);
            qk_int32_list_remove(&qk_mac_move_port_list, ltl);
            ltl = next;
            continue;
        }
        // Remembers that the inband port is still pending, which keeps the check after the loop
        // from restarting its countdown on each tick.
        if (inb != 0 && !inb_seen && ltl == inb) {
            QK_PTBL_DBG("%s: Inband LTL %d present in MAC MOVE list\n", __func__, (int)ltl);
            inb_seen = true;
        }
        uint8_t count = mm_load(&e->mac_move_count);
        bool send = false, expired = count == 0;
        // With interval and count both 5, ticks 1 to 5 bring the wait from 5 to 0 and tick 6
        // sends. The wait is reloaded and lowered in that same tick, so the next sends fall on
        // ticks 11, 16, 21 and 26, where the count reaches 0.
        if (!expired) {
            uint8_t ticks = mm_load(&e->mac_move_ticks);
            if (ticks == 0) {
                send = true;
                mm_store(&e->mac_move_count, --count);
                ticks = (uint8_t)qk_mac_move_interval;
            }
            mm_store(&e->mac_move_ticks, (uint8_t)(ticks - 1));
            expired = count == 0;
        }
        // The tick that makes the last announcement also takes the port off the list; send is
        // already set, so that announcement still goes out below.
        if (expired) {
            QK_PTBL_DBG("mac_move timer: removing expired LTL %d\n", (int)ltl);
            qk_int32_list_remove(&qk_mac_move_port_list, ltl);
            if (inb_seen && ltl == inb) {
                QK_PTBL_DBG("%s: Inband LTL %d removed from MAC MOVE list\n", __func__, (int)ltl);
                inb_seen = false;
            }
        }
        if (send) {
            QK_PTBL_DBG("mac_move timer: sending for LTL %d\n", (int)ltl);
            qk_port_mac_move_send_all_vlans(e);
        }
        ltl = next;
    }
    // Once the inband port's countdown has expired or was never started, it begins again for as
    // long as qk_inb_ltl_mac_move_needed says so.
    if (inb != 0 && !inb_seen && qk_inb_ltl_mac_move_needed()) {
        QK_PTBL_LOG(QKDEBUG_INFO, "%s: Need to send mac move for INBAND port\n", __func__);
        qk_port_mac_move_start(inb, 0);
    }
    // The tick also paces the batch of secured MACs the agent asked for.
    if (qk_porttable_ops.secured_macs_requested())
        qk_porttable_ops.send_batched_smac_new_learn_notif();
}
