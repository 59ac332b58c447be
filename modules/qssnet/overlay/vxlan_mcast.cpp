// The multicast groups of VXLAN segments: the agent joins and leaves them
// on the multicast VTEP interface (notification 28), the data path repeats
// six group queries after a join from a helper task of a one-second timer,
// and it answers the multicast module's questions about segment groups.
#include <cstdio>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_l2mcast.h"
#include "igmp/qk_igmp.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_entry.h"
#include "qk_assert.h"
#include "qk_list.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Keeps a list of bridge domains that still owe group queries and works it off from one periodic
// timer. A join start arms a domain's two counters, lists it and starts the timer if none runs;
// the timer callback only queues a helper request, and the helper pass counts down, sends the
// queries and unlists finished domains. The join lock covers the decision to start the timer,
// while the per-domain counters are relaxed atomics. Init has to come first; exit blocks new work,
// cancels the timer and waits for queued passes before it destroys the list. The group lookups at
// the end read the domain table and do not use the list.
#define MJ_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

// Set under the join lock before the timer is created, so two starters at once yield one timer.
// The helper does not clear it when the list runs empty: the timer keeps ticking until exit.
uint32_t qk_vxlan_igmp_join_timer_running;
// Once set, no new timer is started and a queued pass returns without touching the list. Init
// clears it again.
uint32_t qk_vxlan_igmp_join_timer_stopping;
uint32_t qk_vxlan_igmp_join_passes;

namespace {

// Holds hardware domain numbers. The walk uses 0 both as its start and as its end mark, so 0
// cannot stand for a listed domain.
qk_int32_list_t qk_vxlan_igmp_join_bd_list;
qk_spinlock_t qk_vxlan_igmp_join_lock;
qk_platform_timer_t qk_vxlan_igmp_join_timer = QK_PLATFORM_TIMER_INVALID;
// Lets exit return at once when init has not run or exit has already finished.
bool join_initialised;

// The domain's group (host order).
uint32_t host_group(const qk_bd *b)
{
    return __atomic_load_n(&b->group, __ATOMIC_RELAXED);
}

// Writes the top byte first: 0xef010203 becomes 239.1.2.3. The longest result is 15 characters and
// a terminator, which fits the callers' 20-byte buffers.
void dotted(uint32_t ip, char *out, size_t n)
{
    snprintf(out, n, "%d.%d.%d.%d", (int)(ip >> 24), (int)((ip >> 16) & 0xff), (int)((ip >> 8) & 0xff),
             (int)(ip & 0xff));
}

// Folds out of range, not valid and not a segment into one null result, so a caller needs a single
// test.
qk_bd *seg_bd(uint32_t hwbd)
{
    qk_bd *b = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    return b && qk_bd_type(b) == QK_BD_TYPE_SEGMENT ? b : nullptr;
}

uint32_t *joins_left(qk_bd *b)
{
    return &b->joins_left;
}

uint32_t *joins_time_left(qk_bd *b)
{
    return &b->joins_time_left;
}

// The supervisor-given native VLAN of the multicast interface's port, 0
// when there is none.
uint32_t mcast_port_vlan(uint32_t ltl)
{
    // LTL 0 means no interface, and the range is checked before the port table is asked.
    qk_port_entry_t *e = ltl != 0 && ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    return e ? e->cp_info.native_vlan : 0;
}

// The tick as queued on the helper world: counted until it ends.
void join_pass(void *data)
{
    qk_vxlan_igmp_join_timer_helper(data);
    // Counts down however the helper returned, its early exits included. The release half pairs
    // with the acquire load in exit, so what this pass did to the list is complete before the list
    // is destroyed.
    __atomic_sub_fetch(&qk_vxlan_igmp_join_passes, 1u, __ATOMIC_ACQ_REL);
}

}  // namespace

uint32_t qk_vxlan_igmp_join_init(void)
{
    qk_spin_lock_init(&qk_vxlan_igmp_join_lock, QK_VXLAN_JOIN_LOCK_RANK);
    qk_int32_list_create_data(&qk_vxlan_igmp_join_bd_list, 0, nullptr);
    qk_vxlan_igmp_join_timer_running = 0;
    qk_vxlan_igmp_join_timer_stopping = 0;
    join_initialised = true;
    return 0;
}

void qk_vxlan_igmp_join_exit(void)
{
    if (!join_initialised)
        return;
    // Raised before the lock is taken, so a starter that enters the lock afterwards sees it and
    // starts no timer.
    __atomic_store_n(&qk_vxlan_igmp_join_timer_stopping, 1u, __ATOMIC_RELEASE);
    qk_spin_lock(&qk_vxlan_igmp_join_lock);
    bool running = qk_vxlan_igmp_join_timer_running != 0;
    qk_vxlan_igmp_join_timer_running = 0;
    qk_spin_unlock(&qk_vxlan_igmp_join_lock);
    if (running) {
        if (qk_platform_timer_cancel(qk_vxlan_igmp_join_timer) == QK_PLATFORM_TIMER_INVALID) {
            MJ_LOG(QKDEBUG_ERROR, "VXLAN_TIMER_STOP_ERR %s", __func__);
            qk_vxlan_igmp_join_timer_running = 1;
        } else {
            MJ_LOG(QKDEBUG_DEBUG, "VXLAN IGMP Join timer stopped");
        }
        qk_vxlan_igmp_join_timer = QK_PLATFORM_TIMER_INVALID;
    }
    // A tick queued or running on the helper world walks the list and the
    // bridge domains: it ends before the list goes.
    while (__atomic_load_n(&qk_vxlan_igmp_join_passes, __ATOMIC_ACQUIRE) != 0)
        vmk_WorldYield();
    qk_int32_list_destroy(&qk_vxlan_igmp_join_bd_list);
    qk_spin_lock_destroy(&qk_vxlan_igmp_join_lock);
    join_initialised = false;
}

void qk_lisp_igmp_operation(uint8_t operation, uint32_t group, uint32_t ip)
{
    char g[20], a[20];
    dotted(group, g, sizeof g);
    uint32_t ltl = 0;
    // An ip of 0 asks for the multicast interface's own address. If that is 0 too there is no
    // interface, and no notification goes out.
    if (ip == 0) {
        qk_l2lisp_get_mcast_xface(&ip, &ltl);
        if (ip == 0) {
            MJ_LOG(QKDEBUG_ERROR, "VXLAN_MCAST_XFACE %s: Couldnt join Mcast GrpIP %s.No L2 LISP xface.\n", __func__,
                   g);
            return;
        }
    }
    qk_lisp_igmp_req r{operation, group, ip};
    qk_dp_send_notify(QK_NOTIFY_VXLAN_IGMP, &r, sizeof r);
    dotted(ip, a, sizeof a);
    MJ_LOG(QKDEBUG_DEBUG, "%s: Sent IGMP %s for Group %s on Interface IP %s\n", __func__,
           operation == 0 ? "Join" : "Leave", g, a);
    // The interface is looked up again because a caller that passed its own ip left ltl unset
    // above. The VLAN is the port entry's native_vlan, not the cp_info value that mcast_port_vlan
    // returns; without a valid port it is 0 and the delete is still called.
    if (operation == 0) {
        uint32_t mip = 0, mltl = 0;
        qk_l2lisp_get_mcast_xface(&mip, &mltl);
        qk_port_entry_t *e = mltl != 0 && mltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(mltl) : nullptr;
        uint32_t vlan = e ? qk_port_ld(e->native_vlan) : 0;
        qk_l2mcast_del_group(vlan, group);
    }
}

void qk_lisp_igmp_join_start(uint32_t hwbd)
{
    qk_bd *b = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (!b) {
        MJ_LOG(QKDEBUG_ERROR, "VXLAN_IGMP_JOIN_FAIL NULL BDP(%d)\n", (int)hwbd);
        return;
    }
    // A series still in progress is left alone: a second start neither restarts nor lengthens it.
    if (__atomic_load_n(joins_left(b), __ATOMIC_RELAXED) != 0)
        return;
    // Both counters are set before the domain is listed, because a pass that finds a listed domain
    // with no joins left unlists it at once.
    __atomic_store_n(joins_left(b), QK_VXLAN_JOINS, __ATOMIC_RELAXED);
    __atomic_store_n(joins_time_left(b), QK_VXLAN_JOIN_FIRST_TICKS, __ATOMIC_RELAXED);
    qk_int32_list_add(&qk_vxlan_igmp_join_bd_list, hwbd);
    qk_start_vxlan_igmp_join_timer_if_needed();
}

void qk_lisp_igmp_join_stop(uint32_t hwbd)
{
    // Removal works on the number alone and comes before the lookup, so a domain that is no longer
    // valid still leaves the list.
    qk_int32_list_remove(&qk_vxlan_igmp_join_bd_list, hwbd);
    qk_bd *b = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (!b) {
        MJ_LOG(QKDEBUG_ERROR, "VXLAN_JOIN_TIMER NULL BDP(%d)\n", (int)hwbd);
        return;
    }
    __atomic_store_n(joins_left(b), 0u, __ATOMIC_RELAXED);
    __atomic_store_n(joins_time_left(b), 0u, __ATOMIC_RELAXED);
}

uint32_t qk_vxlan_igmp_joins_left(uint32_t hwbd)
{
    // An unlisted domain reports 0 whatever its counter holds.
    if (!qk_int32_list_find(&qk_vxlan_igmp_join_bd_list, hwbd))
        return 0;
    qk_bd *b = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    return b ? __atomic_load_n(joins_left(b), __ATOMIC_RELAXED) : 0;
}

void qk_start_vxlan_igmp_join_timer_if_needed(void)
{
    qk_spin_lock(&qk_vxlan_igmp_join_lock);
    if (qk_vxlan_igmp_join_timer_running || qk_vxlan_igmp_join_timer_stopping) {
        qk_spin_unlock(&qk_vxlan_igmp_join_lock);
        return;
    }
    // The flag is claimed under the lock and the timer created after the lock is released, so the
    // platform call does not run with a spin lock held.
    qk_vxlan_igmp_join_timer_running = 1;
    qk_spin_unlock(&qk_vxlan_igmp_join_lock);
    qk_vxlan_igmp_join_timer = qk_platform_timer_start_periodic(qk_vxlan_igmp_join_timer_func, 0,
                                                                QK_VXLAN_JOIN_TIMER_US, "IGMP Join Timer");
    if (qk_vxlan_igmp_join_timer == QK_PLATFORM_TIMER_INVALID) {
        MJ_LOG(QKDEBUG_ERROR, "VXLAN_TIMER_START_ERR: %s\n", __func__);
        // The claim is given back, so the next join start tries again; the domain stays listed
        // meanwhile.
        qk_vxlan_igmp_join_timer_running = 0;
        return;
    }
    MJ_LOG(QKDEBUG_DEBUG, "VXLAN IGMP Join timer started\n");
}

void qk_vxlan_igmp_join_timer_func(uint64_t)
{
    // Only a non-null argument for the helper, which rejects null; the value is not read.
    static uint32_t token = 1;
    // Counted before the request is submitted, since the pass may run and finish before the submit
    // call returns.
    __atomic_add_fetch(&qk_vxlan_igmp_join_passes, 1u, __ATOMIC_ACQ_REL);
    int rc = qk_platform_submit_helper_request(join_pass, &token, __func__);
    if (rc != 0) {
        // A refused request never reaches join_pass, so its count is taken back here. The domains
        // simply wait for the next tick.
        __atomic_sub_fetch(&qk_vxlan_igmp_join_passes, 1u, __ATOMIC_ACQ_REL);
        MJ_LOG(QKDEBUG_ERROR, "VXLAN_HELPER_FAIL %s Failure code %d\n", __func__, rc);
    }
}

void qk_vxlan_igmp_join_timer_helper(void *data)
{
    if (!data) {
        MJ_LOG(QKDEBUG_ERROR, "VXLAN_NO_DATA %s: Invalid data\n", __func__);
        return;
    }
    if (__atomic_load_n(&qk_vxlan_igmp_join_timer_stopping, __ATOMIC_ACQUIRE)) {
        MJ_LOG(QKDEBUG_DEBUG, "Timer is shutting down\n");
        return;
    }
    // In list order; the next domain is found after the current one is
    // handled (it may have left the list by then).
    for (uint32_t h = qk_int32_list_find_next(&qk_vxlan_igmp_join_bd_list, 0); h != 0;
         h = qk_int32_list_next(&qk_vxlan_igmp_join_bd_list, h)) {
        if (h >= QK_MAX_HWBDS) {
            qk_assert_bad_final("hwbd < QK_MAX_HWBDS", __FILE__, __LINE__, __func__);
            continue;
        }
        qk_bd *b = qk_bd_get_valid_ptr(h);
        // A domain that is not valid is skipped but stays listed until qk_lisp_igmp_join_stop
        // removes it.
        if (!b)
            continue;
        bool due = false;
        uint32_t left = __atomic_load_n(joins_left(b), __ATOMIC_RELAXED);
        if (left != 0) {
            uint32_t t = __atomic_load_n(joins_time_left(b), __ATOMIC_RELAXED);
            // With 2 joins left and a time of 1: tick 1 lowers the time to 0, tick 2 sends and
            // leaves 1 join with the time back at 1, tick 3 lowers it, tick 4 sends the last. So
            // queries after the first are two ticks apart.
            if (t == 0) {
                due = true;
                left--;
                __atomic_store_n(joins_left(b), left, __ATOMIC_RELAXED);
                __atomic_store_n(joins_time_left(b), 1u, __ATOMIC_RELAXED);
            } else {
                __atomic_store_n(joins_time_left(b), t - 1, __ATOMIC_RELAXED);
            }
        }
        // Reached after the last join and also when a stop has zeroed the counter. The due flag
        // survives the removal, so the last query is still sent below.
        if (left == 0) {
            MJ_LOG(QKDEBUG_DEBUG, "Done with sending the IGMP Joins,removing bd %d\n", (int)h);
            qk_int32_list_remove(&qk_vxlan_igmp_join_bd_list, h);
            __atomic_store_n(joins_time_left(b), 0u, __ATOMIC_RELAXED);
        }
        if (due) {
            MJ_LOG(QKDEBUG_DEBUG, "Sending IGMP Join for bd %d\n", (int)h);
            uint32_t ip = 0, ltl = 0;
            qk_l2lisp_get_mcast_xface(&ip, &ltl);
            // Without a multicast interface the query is skipped, yet its join has already been
            // counted off.
            if (ltl != 0)
                qk_l2mcast_send_gen_or_gs_query(mcast_port_vlan(ltl), ltl, host_group(b), ip);
        }
    }
}

uint32_t qk_l2lisp_is_mcast_vlan(uint32_t vlan)
{
    if (__atomic_load_n(&l2lisp_num_act_xfaces, __ATOMIC_ACQUIRE) == 0)
        return 0;
    // Only the first active interface is consulted. A native VLAN of 0 matches nothing, and the
    // comparison uses the low 16 bits.
    uint32_t v = mcast_port_vlan(qk_l2lisp_act_xfaces[0].ltl);
    return v != 0 && (uint16_t)vlan == (uint16_t)v;
}

uint32_t qk_l2lisp_is_l2lisp_group_ip(uint32_t ip)
{
    if (qk_bd_table == nullptr)
        return 0;
    // A linear walk over the domain table from 1, so callers should run their cheap tests first,
    // as the report check below does with the VLAN.
    for (uint32_t h = 1; h < QK_MAX_HWBDS; h++) {
        qk_bd *b = seg_bd(h);
        if (b && host_group(b) == ip) {
            MJ_LOG(QKDEBUG_DEBUG, "0x%x is a LISP group IP on HWBD#%d\n", ip, (int)h);
            return 1;
        }
    }
    return 0;
}

uint32_t qk_l2lisp_is_igmp_rep_for_l2lisp_group(qk_packet_context *ctx)
{
    if (!qk_l2lisp_is_mcast_vlan(ctx->vlan))
        return 0;
    uint8_t *igmp = qk_igmp_get_igmp_header(ctx);
    if (!igmp)
        return 0;
    // IGMP version 2 report (0x16) and leave (0x17). Both carry the group in bytes 4 to 7; other
    // types, such as the version 3 report with its separate group records, give 0.
    if (igmp[0] != 0x16 && igmp[0] != 0x17)
        return 0;
    // Assembled from network order into the host order that host_group uses: bytes ef 01 02 03
    // become 0xef010203.
    uint32_t group = (uint32_t)igmp[4] << 24 | (uint32_t)igmp[5] << 16 | (uint32_t)igmp[6] << 8 | igmp[7];
    return qk_l2lisp_is_l2lisp_group_ip(group);
}
