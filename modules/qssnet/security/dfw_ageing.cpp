// Ageing of the firewall's flows: a 100 ms timer submits one pass to the
// helper world per expiry. A pass raises the tick, then ages the groups of
// 32 buckets that are due (a first-level heap of ports by their earliest
// due group, a second-level heap of groups per port) and polls the next
// unscheduled groups of one port into those heaps.
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"
#include "security/qk_dfw.h"

// One 128-bit set per port, with a bit for each group of 32 buckets and not for each bucket. A set
// bit means the group is already scheduled in the port's second-level heap, so the poll phase
// passes over it.
qk_dfw_bitset128 used_buckets[QK_PORT_TABLE_ENTRIES];
// Holds ports, keyed by the earliest tick found in their second-level heap. A pass touches both
// heap levels only under dfw_heap_lock.
qk_bheap_t *l1_bheap;
qk_bheap_t *l2_bheap[QK_PORT_TABLE_ENTRIES];
// The poll cursor, kept between passes as port * QK_DFW_GROUPS + group. With 128 groups, 1300
// means port 10, group 20.
uint32_t last_polled_value;
qk_platform_timer_t qk_vovad_dfw_aging_timer;
uint32_t qk_vovad_dfw_aging_timer_running;

namespace {

uint32_t helper_runs;      // 0-10: runs since the last release of deleted entries
// Counts from before the submit until the helper's last step, so that zero means no pass can still
// touch the tables.
uint32_t passes_queued;    // submitted and not yet finished

// A group's examination: whether a live flow remained, with the key (the
// last-seen tick of the oldest live flow); entries passed are counted.
bool examine_group(qk_port_entry_t *port, uint32_t group, uint32_t now, uint32_t *key, uint32_t *examined)
{
    bool live = false;
    uint32_t oldest_idle = 0;
    int32_t aged = 0;
    qk_write_lock(&port->dfw_lock);
    qk_dfw_port_table *t = port->dfw_table;
    if (t) {
        for (uint32_t b = group * QK_DFW_GROUP_BUCKETS; b < (group + 1) * QK_DFW_GROUP_BUCKETS; b++) {
            qk_dfw_list_head &h = t->head[b];
            // The count decides whether the list is walked at all, so it must stay in step with
            // the entries or flows would never age.
            if (h.count == 0)
                continue;
            for (qk_dfw_flow_entry *e = h.first; e;) {
                qk_dfw_flow_entry *next = e->next;  // kept by a delete
                (*examined)++;
                if (!(e->flags & QK_DFW_DELETED)) {
                    // Unsigned subtraction stays right when the tick wraps: now 5 and last seen
                    // 0xFFFFFFFB give 10 ticks idle.
                    uint32_t idle = now - qk_dfw_ld(e->last_seen);
                    if (idle < QK_DFW_IDLE_TICKS) {
                        if (!live || idle > oldest_idle) {
                            oldest_idle = idle;
                            *key = qk_dfw_ld(e->last_seen);
                        }
                        // Only flows below the idle limit count as live. An established flow that
                        // qk_dfw_age_flow keeps with -1 does not, so a group holding nothing else
                        // is reported empty and is left for the poll phase to schedule again.
                        live = true;
                    } else if (qk_dfw_age_flow(port, e) == 0) {
                        if (h.count > 0)
                            h.count--;
                        aged++;
                    }
                }
                e = next;
            }
        }
    }
    // The port's count is lowered once for the whole group while its lock is still held; the
    // global total follows after the unlock.
    if (aged)
        qk_dfw_decr_port_entries(port, aged);
    qk_write_unlock(&port->dfw_lock);
    if (aged)
        qk_dfw_decr_total_entries(aged);
    return live;
}

qk_port_entry_t *ready_port(uint32_t ltl)
{
    // The range check comes first because the number may come straight from a heap entry.
    qk_port_entry_t *e = ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    return e && e->dfw_ready ? e : nullptr;
}

// The timeout phase: due groups in key order, at most about 1024 entries.
void timeout_phase(uint32_t now)
{
    uint32_t examined = 0;
    uint32_t k1, ltl;
    while (qk_peek_bheap(l1_bheap, &k1, &ltl)) {
        // The heap's minimum is the oldest key, so if that port is not due, none behind it is. The
        // budget is tested only between groups: a group starts even when examined equals the
        // budget and is then scanned to its end.
        if (examined > QK_DFW_AGE_BUDGET || now - k1 < QK_DFW_IDLE_TICKS)
            return;
        // The port is taken out while its groups change, since its key may change with them. It
        // goes back below under the key of its new earliest group.
        qk_delmin_bheap(l1_bheap);
        qk_port_entry_t *e = ready_port(ltl);
        if (!e || !l2_bheap[ltl]) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid port entry or port bheap - ltl: %d\n", (int)ltl);
            return;
        }
        qk_bheap_t *l2 = l2_bheap[ltl];
        uint32_t k2, g;
        if (!qk_peek_bheap(l2, &k2, &g))
            continue;
        QK_DFW_LOG(QKDEBUG_DEBUG, "LTL %d group %d has entries to timeout\n", (int)ltl, (int)g);
        while (examined <= QK_DFW_AGE_BUDGET && now - k2 >= QK_DFW_IDLE_TICKS) {
            qk_delmin_bheap(l2);
            if (g >= QK_DFW_GROUPS) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "L2 entry to age out in INVALID hash bucket %d. Continue\n", (int)g);
                return;
            }
            if (!e->dfw_table) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid hash table - ltl: %d\n", (int)ltl);
                return;
            }
            uint32_t key = 0;
            // A surviving key is always younger than the idle limit, so the group cannot fall due
            // twice in one pass. If the limit were 100 ticks, at tick 500 the key would be at
            // least 401, and 500 - 401 = 99 is not due.
            if (examine_group(e, g, now, &key, &examined))
                qk_add_bheap(l2, key, g);
            else
                bitset_clear_bit(qk_dfw_used(ltl), (int)g);
            // A port with no group left stays out of the first-level heap,
            // and the phase ends with it.
            if (!qk_peek_bheap(l2, &k2, &g))
                return;
        }
        qk_add_bheap(l1_bheap, k2, ltl);
    }
}

void next_port(uint32_t &port, uint32_t &group)
{
    port = port + 1 >= QK_PORT_TABLE_ENTRIES ? 0 : port + 1;
    group = 0;
}

// Puts the port into the first-level heap by its earliest group.
bool insert_port(uint32_t ltl)
{
    uint32_t k, g;
    if (!l2_bheap[ltl] || !qk_peek_bheap(l2_bheap[ltl], &k, &g))
        return false;
    qk_add_bheap(l1_bheap, k, ltl);
    return true;
}

// The poll phase: 128 group positions from the cursor, newly used groups
// scheduled.
void poll_phase(uint32_t now)
{
    uint32_t port = last_polled_value / QK_DFW_GROUPS;
    uint32_t group = last_polled_value % QK_DFW_GROUPS;
    if (port >= QK_PORT_TABLE_ENTRIES)
        port = group = 0;
    // Ports with every group scheduled have nothing left to poll, so the cursor moves past them,
    // for a bounded number of steps.
    for (uint32_t moves = 0; moves < QK_DFW_POLL_SEARCH && bitset_first_free_bit(qk_dfw_used(port)) < 0; moves++)
        next_port(port, group);
    bool found = false, mark = false;
    for (uint32_t i = 0; i < QK_DFW_POLL_SEARCH; i++) {
        // A port with a scheduled group is polled without a mark, so that it is not put into the
        // first-level heap a second time.
        if (bitset_first_bit(qk_dfw_used(port)) >= 0) {
            found = true;
            break;
        }
        if (ready_port(port)) {
            // A ready port with no scheduled group is not in the first-level heap yet. The mark
            // records that it must be inserted once its groups have been polled.
            found = mark = true;
            break;
        }
        next_port(port, group);
    }
    if (!found) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "No one to poll. Exiting!!!\n");
        last_polled_value = port * QK_DFW_GROUPS + group;
        return;
    }
    // The scan can run over into the next port, and the mark belongs to this one only. From group
    // 20, 108 positions finish this port and the other 20 cover groups 0 to 19 of the next.
    const uint32_t start = port;
    uint32_t examined = 0;
    for (uint32_t pos = 0; pos < QK_DFW_GROUPS; pos++) {
        // Cleared when the cursor has already jumped to group 0 of the next port; stepping again
        // would skip that group. The jump still uses up one position.
        bool advance = true;
        if (!bitset_is_bit_set(qk_dfw_used(port), (int)group)) {
            qk_port_entry_t *e = port < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(port) : nullptr;
            if (!e) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid port entry - ltl: %d\n", (int)port);
                next_port(port, group);
                advance = false;
            } else if (!e->dfw_ready) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "%s: DFW table on LTL %d not initilized yet\n", __func__, (int)port);
                next_port(port, group);
                advance = false;
            } else if (e->dfw_table) {
                uint32_t key = 0;
                if (examine_group(e, group, now, &key, &examined)) {
                    QK_DFW_LOG(QKDEBUG_DEBUG, "Found Entry to insert into L2: ltl %d group %d time %d\n", (int)port,
                               (int)group, (int)key);
                    if (l2_bheap[port] && !qk_add_bheap(l2_bheap[port], key, group))
                        QK_DFW_LOG(QKDEBUG_ERROR, "FAILED to add Entry into L2: ltl %d group %d time %d\n",
                                   (int)port, (int)group, (int)key);
                    bitset_set_bit(qk_dfw_used(port), (int)group);
                }
            }
        }
        if (!advance)
            continue;
        if (++group == QK_DFW_GROUPS) {
            // The starting port is complete here, so its earliest key is known. If the insert
            // finds no scheduled group, the mark stays and the check after the loop tries once
            // more.
            if (mark && port == start) {
                QK_DFW_LOG(QKDEBUG_DEBUG, "Insert into L2 heap: Start BMP %d Start Bit %d\n", (int)port, 0);
                if (insert_port(port))
                    mark = false;
            }
            next_port(port, group);
        }
    }
    if (mark) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Insert into L1 heap: Start BMP %d Start Bit %d \n", (int)start, 0);
        if (insert_port(start))
            QK_DFW_LOG(QKDEBUG_DEBUG, "Insert into L1 heap: Start BMP %d time %d \n", (int)start, (int)now);
        else
            QK_DFW_LOG(QKDEBUG_DEBUG, "L2 heap for %d is empty!!\n", (int)start);
    }
    last_polled_value = port * QK_DFW_GROUPS + group;
}

}  // namespace

void qk_start_vovad_dfw_aging_timer_if_needed(void)
{
    if (qk_vovad_dfw_aging_timer_running == 0) {
        // The flag is raised before the timer exists, because a pass that finds it zero returns
        // without ageing. A failed start takes it back.
        __atomic_store_n(&qk_vovad_dfw_aging_timer_running, 1u, __ATOMIC_RELEASE);
        qk_vovad_dfw_aging_timer = qk_platform_timer_start_periodic(qk_vovad_dfw_aging_timer_func, 0,
                                                                    QK_DFW_AGING_PERIOD_US, "Vovad DFW Aging Timer");
        if (qk_vovad_dfw_aging_timer == QK_PLATFORM_TIMER_INVALID) {
            QK_DFW_LOG(QKDEBUG_ERROR, "VOVAD_DFW_AGING_START_ERR: %s\n", __func__);
            qk_vovad_dfw_aging_timer = 0;
            __atomic_store_n(&qk_vovad_dfw_aging_timer_running, 0u, __ATOMIC_RELEASE);
        }
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "Vovad DFW Aging timer started\n");
}

void qk_stop_vovad_dfw_aging_timer_if_needed(void)
{
    if (qk_vovad_dfw_aging_timer_running != 1)
        return;
    // Cleared before the cancel, so that a pass already queued leaves the heaps alone when it
    // reaches its check. If the cancel fails the timer is treated as still running and the flag is
    // restored.
    __atomic_store_n(&qk_vovad_dfw_aging_timer_running, 0u, __ATOMIC_RELEASE);
    if (qk_platform_timer_cancel(qk_vovad_dfw_aging_timer) == QK_PLATFORM_TIMER_INVALID) {
        QK_DFW_LOG(QKDEBUG_ERROR, "VOVAD_DFW_AGING_TIMER_STOP_ERR %s", __func__);
        __atomic_store_n(&qk_vovad_dfw_aging_timer_running, 1u, __ATOMIC_RELEASE);
        return;
    }
    QK_DFW_LOG(QKDEBUG_DEBUG, "Vovad DFW Aging timer stopped\n");
}

void qk_vovad_dfw_aging_timer_func(uint64_t)
{
    // Counted before the submit; otherwise the helper could finish, or a drain could see zero,
    // before the pass was counted. A refused submit is taken back.
    __atomic_add_fetch(&passes_queued, 1u, __ATOMIC_ACQ_REL);
    int r = qk_platform_submit_helper_request(qk_vovad_dfw_flowtimer_helper, nullptr, "qk_vovad_dfw_aging_timer_func");
    if (r != 0) {
        __atomic_sub_fetch(&passes_queued, 1u, __ATOMIC_ACQ_REL);
        QK_DFW_LOG(QKDEBUG_ERROR, "DFW_FLOWTIMER_HELPER_FAIL %s Failure code %d\n", __func__, r);
    }
}

void qk_vovad_dfw_flowtimer_helper(void *)
{
    if (++helper_runs >= QK_DFW_FREE_RUNS) {
        // Release comes before ageing, so entries deleted by this run's ageing stay allocated
        // until a later release.
        qk_vovad_dfw_free_flowentry();
        helper_runs = 0;
    }
    qk_vovad_dfw_flowage();
    __atomic_sub_fetch(&passes_queued, 1u, __ATOMIC_ACQ_REL);
}

// Waits for submitted passes to finish. Stop the timer first, or new passes keep arriving, and do
// not hold dfw_heap_lock, which a pass needs in order to finish.
void qk_vovad_dfw_aging_drain(void)
{
    while (__atomic_load_n(&passes_queued, __ATOMIC_ACQUIRE) != 0)
        vmk_WorldYield();
}

void qk_vovad_dfw_flowage(void)
{
    // The tick rises even in a pass that returns early below, so idle times keep growing.
    uint32_t now = __atomic_add_fetch(&vovad_uptime, 1u, __ATOMIC_RELAXED);
    uint64_t start = qk_platform_cycle_counter();
    // Lock order is dfw_heap_lock, then a port's dfw_lock, which examine_group takes. Code that
    // needs both must follow the same order or it can deadlock.
    qk_write_lock(&dfw_heap_lock);
    if (__atomic_load_n(&qk_vovad_dfw_aging_timer_running, __ATOMIC_ACQUIRE) == 0) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s Flow age timer not running\n", __func__);
        qk_write_unlock(&dfw_heap_lock);
        return;
    }
    if (!l1_bheap) {
        QK_DFW_LOG(QKDEBUG_DEBUG, "Invalid L1 bheap while aging timer is running - Should not happen!! Exiting %s\n",
                   __func__);
        qk_write_unlock(&dfw_heap_lock);
        return;
    }
    timeout_phase(now);
    uint64_t aged = qk_platform_cycle_counter();
    poll_phase(now);
    qk_write_unlock(&dfw_heap_lock);
    QK_DFW_LOG(QKDEBUG_DEBUG, "Aging took %ld cycles!!\n", (long)(aged - start));
    QK_DFW_LOG(QKDEBUG_DEBUG, "polling and aging together took %ld cycles!!\n",
               (long)(qk_platform_cycle_counter() - start));
}

// Called with the port's dfw_lock held for writing. Returns 0 when the flow was deleted, and the
// caller then lowers the bucket, port and total counts; -1 means the flow stays or an argument was
// unusable.
int32_t qk_dfw_age_flow(qk_port_entry_t *port, qk_dfw_flow_entry *flow)
{
    if (!port || !flow || !port->dfw_table)
        return -1;
    qk_dfw_port_table *t = port->dfw_table;
    qk_dfw_write_begin(flow);
    if (qk_dfw_state_of(flow->flags) == STATE_ESTABLISHED) {
        if (!(flow->flags & QK_DFW_EST_FREE)) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Setting the ESTABLISHED_FREE flag and adding to est_free_list\n", __func__);
            qk_dfw_set_flags(flow, flow->flags | QK_DFW_EST_FREE);
            qk_vovad_dfw_add_entry_to_est_freelist(t, flow);
        }
        qk_dfw_st(flow->est_age_count, flow->est_age_count + 1);
        // An established flow gets several rounds. If QK_DFW_EST_ROUNDS were 3, the first two
        // calls would return -1 and the third would delete the flow.
        if (flow->est_age_count < QK_DFW_EST_ROUNDS) {
            QK_DFW_LOG(QKDEBUG_DEBUG, "%s: est_age_count = %d\n", __func__, (int)flow->est_age_count);
            qk_dfw_touch(flow);
            qk_dfw_write_end(flow);
            return -1;
        }
        QK_DFW_LOG(QKDEBUG_DEBUG, "%s: Age is 2 hours. Delete!\n", __func__);
        // The flow leaves the established list before it joins the list of deleted entries below.
        qk_vovad_dfw_delete_entry_from_est_freelist(t, flow);
    }
    qk_dfw_unlink_from_bucket(t, flow);
    // This replaces all the flags, dropping the state and QK_DFW_EST_FREE, so later scans see only
    // a deleted entry. Its memory is not released here; it waits on the free list.
    qk_dfw_set_flags(flow, QK_DFW_DELETED);
    qk_vovad_dfw_add_entry_to_freelist(t, flow);
    qk_dfw_cleanup_entry(flow);
    qk_dfw_write_end(flow);
    qk_dfw_count(port, QK_DFW_CTR_AGED);
    return 0;
}
