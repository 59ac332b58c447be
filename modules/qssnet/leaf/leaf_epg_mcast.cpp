// Multicast groups of the leaf-mode endpoint groups: a reference count per
// group, notification 28 to the agent on the first user (join) and after the
// last (leave), and for some seconds after a join IGMP query rounds for the
// group from the uplink of the VTEP, run once a second in the helper world.
//
// The helper walks the list while the configuration path changes it: join
// records are retired through the deferred free and the walk is a reader
// section, so a record a round is looking at stays allocated.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "qk_byteorder.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_timer.h"
#include "channel/qk_pc_table.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

// Keeps one heap record per multicast group in a list keyed by the group's address, and turns a
// group's first use and last release into join and leave notifications. A count change enters
// through qk_vovad_epp_igmp_operation, which creates, counts or retires the record; a periodic
// timer submits helper passes that walk the same list and send the queries still owed. Init has to
// build the list before any group is counted. Exit takes things down in a fixed order: timer,
// passes in flight, records, list, pool. Two operation rows expose the totals and the groups one
// by one.
qk_vovad_epp_mcast_meta_t qk_vovad_epp_mcast_meta_info;
// Helper passes submitted or running. It is raised before the submit and lowered after the pass
// has returned, so zero means that no queued call can still enter this module.
uint32_t qk_vovad_epp_igmp_join_passes;

namespace {

// Keyed by the group in network byte order. The data of an entry is only a pointer; the record it
// points to is a separate heap allocation, so removing an entry does not free the record.
qk_int32_list_t qk_vovad_epp_mcast_addr_list;
qk_mempool_t *qk_vovad_epp_mcast_pool;
// Gates use of the list: while it is false, look-ups find nothing, the count is 0 and a join is
// refused. It is set once pool and list both exist.
bool qk_vovad_epp_mcast_list_made;
qk_spinlock_t qk_vovad_epp_igmp_join_lock;
qk_platform_timer_t qk_vovad_epp_igmp_join_timer;
// Claimed under the join lock before the timer is started, so two callers cannot both start one.
uint32_t qk_vovad_epp_igmp_join_timer_running;
// Stays set from the stop until the next init. Meanwhile no new timer starts and a pass that still
// runs returns before it reads any group.
uint32_t qk_vovad_epp_igmp_join_timer_stopping;
uint32_t qk_vovad_epp_igmp_join_timer_initialized;

constexpr uint32_t QK_IGMP_JOIN_LOCK_RANK = 5;
constexpr uint32_t QK_IGMP_JOIN_PERIOD_US = 1000000;
// A new group starts with 6 rounds left and a gap of 2. Ticks 1 and 2 only count the gap down;
// queries go out on ticks 3, 5, 7, 9, 11 and 13, then the group falls silent. Only ticks that get
// as far as the group walk count.
constexpr uint32_t QK_IGMP_JOIN_ROUNDS = 6;
constexpr uint32_t QK_IGMP_JOIN_GAP = 2;
constexpr uint32_t QK_EPP_MCAST_POOL_OBJECT = 32;
// Sent as the first word of the notification payload, so the values are part of the format shared
// with its receiver.
enum : uint32_t { QK_IGMP_JOIN = 0, QK_IGMP_LEAVE = 1 };

// A group key (network byte order) as a number, first byte most significant.
uint32_t qk_mcast_host(uint32_t group)
{
    return qk_get_be32(&group);
}

void qk_mcast_quad_host(uint32_t addr, char *out, size_t size)
{
    snprintf(out, size, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xff, (addr >> 8) & 0xff, addr & 0xff);
}

struct qk_leaf_vtep {
    uint32_t ip, ltl, infra_vlan;
};

// Clears the result first, because the table's VTEP call writes nothing when there is no VTEP.
// Callers that ignore the return value then work with address, ltl and VLAN 0 instead of stale
// stack data.
bool qk_mcast_vtep(qk_leaf_vtep *v)
{
    *v = {};
    return qk_porttable_ops.leaf_vtep(&v->ip, &v->ltl, &v->infra_vlan) == 0;
}

void qk_mcast_info_free(void *info)
{
    qk_heap_free(qk_datapath_heap, info);
}

// The count drops only after the helper has returned; lowering it earlier would let exit go on
// while the pass still runs.
void qk_vovad_epp_igmp_join_pass(void *arg)
{
    qk_vovad_epp_igmp_join_timer_helper(arg);
    __atomic_sub_fetch(&qk_vovad_epp_igmp_join_passes, 1u, __ATOMIC_ACQ_REL);
}

// Hands each tick to the helper world instead of walking the list in the timer callback. The pass
// is counted before it is submitted, since it may finish before the submit call returns; a failed
// submit takes the count back, or exit would wait for ever.
void qk_vovad_epp_igmp_join_timer_func(uint64_t)
{
    // Only its address matters: the helper rejects a null argument, and this gives it one that is
    // not null.
    static int token;
    __atomic_add_fetch(&qk_vovad_epp_igmp_join_passes, 1u, __ATOMIC_ACQ_REL);
    int r = qk_platform_submit_helper_request(qk_vovad_epp_igmp_join_pass, &token,
                                              "qk_vovad_epp_igmp_join_timer_func");
    if (r != 0) {
        __atomic_sub_fetch(&qk_vovad_epp_igmp_join_passes, 1u, __ATOMIC_ACQ_REL);
        QK_PTBL_ERR("%s: Failed to submit helper request for EPP IGMP join timer; error: %d\n", __func__, r);
    }
}

// Called at init and again by each successful join start, so a timer that could not be started
// earlier gets another try. It does nothing while a timer runs or a stop is under way.
void qk_start_vovad_epp_igmp_join_timer_if_needed(void)
{
    qk_spin_lock(&qk_vovad_epp_igmp_join_lock);
    if (qk_vovad_epp_igmp_join_timer_running || qk_vovad_epp_igmp_join_timer_stopping) {
        qk_spin_unlock(&qk_vovad_epp_igmp_join_lock);
        return;
    }
    qk_vovad_epp_igmp_join_timer_running = 1;
    qk_spin_unlock(&qk_vovad_epp_igmp_join_lock);
    qk_platform_timer_t t = qk_platform_timer_start_periodic(qk_vovad_epp_igmp_join_timer_func, 0,
                                                             QK_IGMP_JOIN_PERIOD_US, "Vovad IGMP Join Timer");
    if (t == QK_PLATFORM_TIMER_INVALID) {
        QK_PTBL_ERR("%s: Failed to start EPP IGMP join timer\n", __func__);
        // Gives the claim back so that the next join can try again.
        qk_spin_lock(&qk_vovad_epp_igmp_join_lock);
        qk_vovad_epp_igmp_join_timer = 0;
        qk_vovad_epp_igmp_join_timer_running = 0;
        qk_spin_unlock(&qk_vovad_epp_igmp_join_lock);
        return;
    }
    qk_vovad_epp_igmp_join_timer = t;
    QK_PTBL_DBG("Vovad EPP IGMP Join timer started\n");
}

// Raises the stopping flag before it cancels, so a tick that slips through does no work. A failed
// cancel puts the running mark back, since the timer may still be ticking; the stopping flag stays
// set in either case.
void qk_stop_vovad_epp_igmp_join_timer(void)
{
    // Read by the timer's helper on another thread.
    __atomic_store_n(&qk_vovad_epp_igmp_join_timer_stopping, 1, __ATOMIC_RELEASE);
    qk_spin_lock(&qk_vovad_epp_igmp_join_lock);
    if (!qk_vovad_epp_igmp_join_timer_running) {
        qk_spin_unlock(&qk_vovad_epp_igmp_join_lock);
        return;
    }
    qk_vovad_epp_igmp_join_timer_running = 0;
    qk_spin_unlock(&qk_vovad_epp_igmp_join_lock);
    if (qk_platform_timer_cancel(qk_vovad_epp_igmp_join_timer) == QK_PLATFORM_TIMER_INVALID) {
        QK_PTBL_ERR("VOVAD_IGMP_TIMER_STOP_ERR %s\n", __func__);
        qk_spin_lock(&qk_vovad_epp_igmp_join_lock);
        qk_vovad_epp_igmp_join_timer_running = 1;
        qk_spin_unlock(&qk_vovad_epp_igmp_join_lock);
        return;
    }
    QK_PTBL_DBG("Vovad EPP IGMP Join timer stopped\n");
}

uint32_t qk_op_mcast_meta(uint32_t key, void *buf)
{
    return qk_vovad_epp_get_mcast_meta(key, static_cast<qk_vovad_epp_mcast_meta_t *>(buf));
}
uint32_t qk_op_mcast_next(uint32_t key, void *buf)
{
    return qk_vovad_epp_get_next_mcast_entry(key, static_cast<qk_vovad_mcast_entry_t *>(buf));
}

// Operation numbers with their readers and the size of the record each one fills. Both readers
// ignore the key: the totals need none, and the walk takes its position from the record passed in.
// Init and exit have to pass this same table.
const qk_dpa_op_impl qk_port_epg_mcast_rows[] = {
    {1050, "qk_vovad_epp_get_mcast_meta", nullptr, qk_op_mcast_meta, nullptr, nullptr,
     sizeof(qk_vovad_epp_mcast_meta_t), 0},
    {1051, "qk_vovad_epp_get_next_mcast_entry", nullptr, qk_op_mcast_next, nullptr, nullptr,
     sizeof(qk_vovad_mcast_entry_t), 0},
};

}  // namespace

// Returns 0 on success and -1 when the pool or the list cannot be made; a pool whose list failed
// is destroyed again, so nothing is left behind.
uint32_t qk_epp_mcast_addr_list_init(void)
{
    QK_PTBL_DBG("%s: Entering:\n", __func__);
    qk_vovad_epp_mcast_pool = qk_mempool_create("EPP MCAST POOL", QK_EPP_MCAST_POOL_OBJECT);
    if (!qk_vovad_epp_mcast_pool) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM epp mcast_addr: Mempool creation  for EPP Mcast Address Pool failed\n");
        return (uint32_t)-1;
    }
    if (qk_int32_list_create_data(&qk_vovad_epp_mcast_addr_list, sizeof(void *), qk_vovad_epp_mcast_pool) != 0) {
        qk_mempool_destroy(qk_vovad_epp_mcast_pool);
        qk_vovad_epp_mcast_pool = nullptr;
        return (uint32_t)-1;
    }
    __atomic_store_n(&qk_vovad_epp_mcast_list_made, true, __ATOMIC_RELEASE);
    QK_PTBL_DBG("%s:created qk_vovad_epp_mcast_addr_list\n", __func__);
    // The lock has to be ready and the stopping flag clear before the start call below, which
    // takes the lock and refuses to start while the flag is set.
    qk_spin_lock_init(&qk_vovad_epp_igmp_join_lock, QK_IGMP_JOIN_LOCK_RANK);
    qk_vovad_epp_igmp_join_timer_running = 0;
    __atomic_store_n(&qk_vovad_epp_igmp_join_timer_stopping, 0, __ATOMIC_RELEASE);
    qk_start_vovad_epp_igmp_join_timer_if_needed();
    qk_vovad_epp_igmp_join_timer_initialized = 1;
    // A failed registration is only logged: groups are still counted and joined, but the two read
    // operations are not available.
    if (qk_dpa_op_register(qk_port_epg_mcast_rows, std::size(qk_port_epg_mcast_rows)) != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: operation rows not registered\n", __func__);
    return 0;
}

// Does nothing if the list was never made, so it can follow a failed init.
uint32_t qk_epp_mcast_addr_list_exit(void)
{
    QK_PTBL_DBG("%s: Entering: \n", __func__);
    if (!qk_vovad_epp_mcast_list_made)
        return 0;
    qk_dpa_op_unregister(qk_port_epg_mcast_rows, std::size(qk_port_epg_mcast_rows));
    qk_stop_vovad_epp_igmp_join_timer();
    // A tick still queued on the helper world ends before the module's code
    // and data go; one that began before the stop still reads the groups and
    // the port table: the barrier below also waits for its reader section.
    while (__atomic_load_n(&qk_vovad_epp_igmp_join_passes, __ATOMIC_ACQUIRE) != 0)
        vmk_WorldYield();
    // Queues a retirement that frees nothing. With an empty list it is the only one this function
    // queues, so the barrier still has something to wait for that was queued after the stop.
    static char qk_join_helper_grace;
    qk_dp_defer_free(&qk_join_helper_grace, [](void *) {});
    // Starts from 0 each time because the entry just found is removed. The record pointer is
    // fetched before the removal, which drops it from the list. A failed removal ends the loop,
    // which would otherwise find the same key for ever.
    for (uint32_t g; (g = qk_int32_list_find_next(&qk_vovad_epp_mcast_addr_list, 0)) != 0;) {
        QK_PTBL_DBG("%s:reading qk_vovad_epp_mcast_addr_list elem %d\n", __func__, (int)g);
        qk_vovad_igmp_info_t *info = qk_vovad_epp_igmp_info(g);
        if (qk_int32_list_remove(&qk_vovad_epp_mcast_addr_list, g) != 0)
            break;
        if (info)
            qk_dp_defer_free(info, qk_mcast_info_free);
    }
    // Deferred frees have to finish before the list and its pool are destroyed.
    qk_dp_defer_barrier();
    qk_int32_list_destroy(&qk_vovad_epp_mcast_addr_list);
    qk_mempool_destroy(qk_vovad_epp_mcast_pool);
    qk_vovad_epp_mcast_pool = nullptr;
    __atomic_store_n(&qk_vovad_epp_mcast_list_made, false, __ATOMIC_RELEASE);
    qk_spin_lock_destroy(&qk_vovad_epp_igmp_join_lock);
    qk_vovad_epp_igmp_join_timer_initialized = 0;
    return 0;
}

// Null means either that there is no list yet or that the group is not in it. The helper may keep
// the pointer only inside its reader section, as a leave can retire the record at any time.
qk_vovad_igmp_info_t *qk_vovad_epp_igmp_info(uint32_t group)
{
    qk_vovad_igmp_info_t *info = nullptr;
    if (!qk_vovad_epp_mcast_list_made || !qk_int32_list_get_data(&qk_vovad_epp_mcast_addr_list, group, &info))
        return nullptr;
    return info;
}

// Takes the group as a list key and the interface address already as a number; only the group is
// converted, so both reach the payload with the first byte most significant.
void qk_vovad_epp_notify_igmp(uint32_t operation, uint32_t group, uint32_t if_addr)
{
    uint32_t payload[3] = {operation, qk_mcast_host(group), if_addr};
    qk_dp_send_notify(QK_PT_NOTIFY_IGMP, payload, sizeof payload);
    char g[16], i[16];
    qk_mcast_quad_host(payload[1], g, sizeof g);
    qk_mcast_quad_host(if_addr, i, sizeof i);
    QK_PTBL_DBG("%s: Sent IGMP %s for Group %s on Interface IP %s\n", __func__,
                operation == QK_IGMP_JOIN ? "Join" : "Leave", g, i);
}

// Creates the group's record, or resets an existing one, with a count of 1 and a full set of query
// rounds. It sends no notification; that is left to the caller. On failure a new record is freed
// and nothing stays listed.
int qk_vovad_epp_igmp_join_start(uint32_t group)
{
    if (!qk_vovad_epp_mcast_list_made) {
        QK_PTBL_ERR("%s: igmp info is NULL\n", __func__);
        return -1;
    }
    qk_vovad_igmp_info_t *info = qk_vovad_epp_igmp_info(group);
    bool fresh = !info;
    if (fresh) {
        info = static_cast<qk_vovad_igmp_info_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_vovad_igmp_info_t)));
        if (!info) {
            QK_PTBL_ERR("%s: igmp info is NULL\n", __func__);
            return -1;
        }
    }
    // Filled in before the record is linked, since a helper pass can find it as soon as it is in
    // the list.
    qk_port_st(info->joins_left, QK_IGMP_JOIN_ROUNDS);
    qk_port_st(info->joins_time_left, QK_IGMP_JOIN_GAP);
    qk_port_st(info->member_count, 1u);
    if (fresh && qk_int32_list_add_data(&qk_vovad_epp_mcast_addr_list, group, &info) != 0) {
        QK_PTBL_ERR("VOVAD_EPP__MCAST_ERR %s: qk_int32_list_add_data failure.\n", __func__);
        qk_heap_free(qk_datapath_heap, info);
        return -1;
    }
    qk_start_vovad_epp_igmp_join_timer_if_needed();
    return 0;
}

// Adds delta to the users of a group. The first join lists the group with a count of 1, whatever
// the size of delta; later joins only count and neither notify nor restart the query rounds.
// Releasing a group that is not listed fails with -1.
int qk_vovad_epp_igmp_operation(uint32_t group, int32_t delta)
{
    char g[16];
    qk_mcast_quad_host(qk_mcast_host(group), g, sizeof g);
    qk_vovad_igmp_info_t *info = qk_vovad_epp_igmp_info(group);
    bool listed = qk_vovad_epp_mcast_list_made && qk_int32_list_find(&qk_vovad_epp_mcast_addr_list, group);
    if (!listed && delta >= 1) {
        // Listed first: a group the list could not take is neither joined
        // nor counted, so no later leave is lost.
        if (qk_vovad_epp_igmp_join_start(group) != 0)
            return -1;
        qk_leaf_vtep v;
        qk_mcast_vtep(&v);
        qk_vovad_epp_notify_igmp(QK_IGMP_JOIN, group, v.ip);
        qk_vovad_epp_mcast_meta_info.joined++;
        return 0;
    }
    if (!info) {
        QK_PTBL_ERR("%s: igmp info is NULL\n", __func__);
        return -1;
    }
    // The signed step is added modulo 2^32: 1 plus 0xffffffff wraps to 0, which is the last user
    // leaving.
    uint32_t count = qk_port_ld(info->member_count) + (uint32_t)delta;
    qk_port_st(info->member_count, count);
    if (count == 0) {
        QK_PTBL_DBG("%s: mcast group %s has zero members. Calling IGMP leave\n", __func__, g);
        qk_leaf_vtep v;
        qk_mcast_vtep(&v);
        qk_vovad_epp_notify_igmp(QK_IGMP_LEAVE, group, v.ip);
        // Unlinked before it is retired, so no new walk can find the record, while one that
        // already holds it can finish.
        qk_int32_list_remove(&qk_vovad_epp_mcast_addr_list, group);
        qk_dp_defer_free(info, qk_mcast_info_free);
        qk_vovad_epp_mcast_meta_info.left++;
    } else {
        QK_PTBL_DBG("%s: Updating existing refcount for mcast group %s to %d\n", __func__, g, (int)count);
    }
    return 0;
}

// Repeats the join notification for each listed group with the VTEP's present address. Counts and
// query rounds stay as they are.
uint32_t qk_vovad_epp_igmp_join_update(void)
{
    if (!qk_vovad_epp_mcast_list_made)
        return 0;
    qk_leaf_vtep v;
    qk_mcast_vtep(&v);
    for (uint32_t g = qk_int32_list_find_next(&qk_vovad_epp_mcast_addr_list, 0); g != 0;
         g = qk_int32_list_find_next(&qk_vovad_epp_mcast_addr_list, g)) {
        if (!qk_vovad_epp_igmp_info(g)) {
            char t[16];
            qk_mcast_quad_host(qk_mcast_host(g), t, sizeof t);
            QK_PTBL_DBG("%s:Could not find igmp_info data for mcast group %s\n", __func__, t);
            continue;
        }
        qk_vovad_epp_notify_igmp(QK_IGMP_JOIN, g, v.ip);
    }
    return 0;
}

uint32_t qk_vovad_epp_igmp_count(void)
{
    return qk_vovad_epp_mcast_list_made ? qk_int32_list_count(&qk_vovad_epp_mcast_addr_list) : 0;
}

// Follows the VTEP's port to the sub-group it is pinned to, then takes the first member of that
// sub-group in channel row 0. It returns 0 when a step fails. It must not take the VTEP table's
// lock, because the pinning code calls it with that lock held for writing.
uint32_t qk_vovad_get_opflex_pnic(void)
{
    qk_leaf_vtep v;
    qk_mcast_vtep(&v);
    qk_port_entry_t *vmk = qk_get_ltl_port_entry_valid(v.ltl);
    if (!vmk) {
        QK_PTBL_DBG("%s: No OpFlex vmknic (ltl %u)\n", __func__, v.ltl);
        return 0;
    }
    uint32_t sgid = qk_port_ld(vmk->pinned_sub_grp_id);
    // Checked before use, as it indexes the member table below.
    if (sgid >= QK_PC_SUB_GROUPS) {
        QK_PTBL_DBG("%s: No SGID (%u) for OpFlex vmknic (ltl %u)\n", __func__, sgid, v.ltl);
        return 0;
    }
    uint32_t pnic = qk_port_ld(qk_portchannel_table[0].sg_members[sgid][0]);
    if (!qk_get_ltl_port_entry_valid(pnic)) {
        QK_PTBL_DBG("%s: No PNIC (ltl %u) for vOvad port channel (bundle %d)\n", __func__, pnic, 0);
        return 0;
    }
    return pnic;
}

// One tick's work: moves each group's countdown on and sends the queries that are due. Without an
// uplink it returns before touching the countdowns, so rounds are postponed, not lost. Each way
// out has to end the reader section.
void qk_vovad_epp_igmp_join_timer_helper(void *arg)
{
    if (!arg) {
        QK_PTBL_ERR("%s: Invalid ret_data\n", __func__);
        return;
    }
    // One reader section over everything it reads: the stop waits for it
    // before the groups and the port table are freed.
    qk_dp_read_begin();
    if (__atomic_load_n(&qk_vovad_epp_igmp_join_timer_stopping, __ATOMIC_ACQUIRE) ||
        !__atomic_load_n(&qk_vovad_epp_mcast_list_made, __ATOMIC_ACQUIRE)) {
        QK_PTBL_DBG("%s: Timer is shutting down\n", __func__);
        qk_dp_read_end();
        return;
    }
    uint32_t pnic = qk_vovad_get_opflex_pnic();
    if (!pnic) {
        QK_PTBL_DBG("%s: No PNIC for OpFlex\n", __func__);
        qk_dp_read_end();
        return;
    }
    qk_leaf_vtep v;
    qk_mcast_vtep(&v);
    const void *parp = qk_porttable_ops.get_parp_info();
    for (uint32_t g = qk_int32_list_find_next(&qk_vovad_epp_mcast_addr_list, 0); g != 0;
         g = qk_int32_list_find_next(&qk_vovad_epp_mcast_addr_list, g)) {
        char t[16];
        qk_mcast_quad_host(qk_mcast_host(g), t, sizeof t);
        qk_vovad_igmp_info_t *info = qk_vovad_epp_igmp_info(g);
        if (!info) {
            QK_PTBL_DBG("%s:Could not find igmp_info data for mcast group %s\n", __func__, t);
            continue;
        }
        QK_PTBL_DBG("%s:mcast group %s has %d member EPGs\n", __func__, t, (int)qk_port_ld(info->member_count));
        bool due = false;
        uint32_t left = qk_port_ld(info->joins_left), time_left = qk_port_ld(info->joins_time_left);
        if (left != 0) {
            if (time_left == 0) {
                QK_PTBL_DBG("%s: mcast group %s joins_left %d joins_time_left %d\n", __func__, t, (int)left,
                            (int)time_left);
                // The gap is reloaded and then counted down in the same tick, so a gap of 2 gives
                // one query every second tick.
                time_left = QK_IGMP_JOIN_GAP;
                left--;
                due = true;
            }
            time_left--;
        }
        // Also reached on the tick that uses the last round; due is already set by then, so that
        // query is still sent.
        if (left == 0) {
            QK_PTBL_DBG("%s: Done with sending the IGMP Joins for mcast group %s\n", __func__, t);
            time_left = 0;
        }
        qk_port_st(info->joins_left, left);
        qk_port_st(info->joins_time_left, time_left);
        if (due) {
            QK_PTBL_DBG("%s: Sending IGMP Join for mcast group %s\n", __func__, t);
            uint32_t query = g;
            // An IGMP general query carries group address 0, so this listed group stands for it
            // and is sent as 0.
            if (g == QK_EPP_GEN_QUERY_GROUP) {
                query = 0;
                QK_PTBL_LOG(QKDEBUG_INFO, "%s $$gen_query$$\n", __func__);
            }
            qk_porttable_ops.l2mcast_query(pnic, parp, v.infra_vlan, query);
        }
    }
    qk_dp_read_end();
}

uint32_t qk_vovad_epp_get_mcast_meta(uint32_t, qk_vovad_epp_mcast_meta_t *meta)
{
    if (!meta)
        return QK_PT_INVALID;
    *meta = qk_vovad_epp_mcast_meta_info;
    return QK_PT_OK;
}

// The record is both cursor and result: start with group 0 and pass the same record back until
// QK_PT_NOPORT. Keys come in ascending order of the stored number, which on a little-endian host
// is not the order of the dotted addresses.
uint32_t qk_vovad_epp_get_next_mcast_entry(uint32_t, qk_vovad_mcast_entry_t *entry)
{
    if (!entry)
        return QK_PT_INVALID;
    if (!qk_vovad_epp_mcast_list_made)
        return QK_PT_NOPORT;
    uint32_t g = qk_int32_list_find_next(&qk_vovad_epp_mcast_addr_list, entry->group);
    qk_vovad_igmp_info_t *info = g ? qk_vovad_epp_igmp_info(g) : nullptr;
    if (!info)
        return QK_PT_NOPORT;
    entry->group = g;
    entry->member_count = qk_port_ld(info->member_count);
    return QK_PT_OK;
}
