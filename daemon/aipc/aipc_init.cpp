// The AIPC heap, counters, client table, start and teardown, and the control
// operation through which a client sets its address and joins groups.
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "dpa_aipc_platform.h"
#include "dpa_timer.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Null while there is no heap. aipc_kmalloc then returns null and aipc_kfree does nothing, so
// memory must be given back before the heap is destroyed.
qk_heap_t *qk_aipc_heap;
aipc_clnt_t *aipc_services[AIPC_MAX_CLIENTS];
aipc_dll_t *aipc_dll_new;
uint32_t aipc_stats[AIPC_NUM_STATS];
qk_upacket_queue_t aipc_rcv_queue;

// Indexed by aipc_stat, so the order must follow that enumeration. A new counter needs its label
// at the same position, or the listing prints values under the wrong names.
const char *const aipc_stat_labels[AIPC_NUM_STATS] = {
    "RX pkts", "TX pkts", "TX mcast pkts", "RX mcast pkts", "TX retransmit pkts", "ucast TX retransmit pkts",
    "mcast TX retransmit pkts", "RX dup pkts", "TX frags", "RX frags", "TX bytes", "RX bytes", "TX acks",
    "RX acks", "TX nacks", "RX nacks", "RX errors", "TX errors", "ucast TX errors", "mcast TX errors",
    "frag cleanup tos", "frag cleanup errors", "TX timeout errors", "TX ENOTCONN errors", "TX ENOMEM errors",
    "RX wrong Domain ID drops"};

// A second call without a teardown between returns -1 and leaves the existing heap as it is. That
// makes a repeated aipc_init fail before it clears live tables.
int qk_aipc_heap_init(void)
{
    if (qk_aipc_heap) {
        QK_LOG(qk_debug_print_aipc_init, QKDEBUG_INFO, "%s: qk_aipc_heap already initialized", "qk_aipc_heap_init");
        return -1;
    }
    qk_aipc_heap = qk_heap_create("aipc", QK_AIPC_HEAP_INITIAL, QK_AIPC_HEAP_MAX);
    return qk_aipc_heap ? 0 : -1;
}

void qk_aipc_heap_exit(void)
{
    if (QK_ASSERT(qk_aipc_heap != QK_HEAP_NULL))
        return;
    qk_heap_destroy(qk_aipc_heap, 1);
    qk_aipc_heap = nullptr;
}

// Returns null when the heap does not exist as well as when the allocation fails, so callers must
// check the result.
void *aipc_kmalloc(size_t size)
{
    void *p = qk_aipc_heap ? qk_heap_alloc_wait(qk_aipc_heap, (uint32_t)size) : nullptr;
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "aipc_kmalloc 0x%p", p);
    return p;
}

void aipc_kfree(void *p)
{
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "aipc_mfree 0x%p", p);
    if (p && qk_aipc_heap)
        qk_heap_free(qk_aipc_heap, p);
}

// Only a heap failure makes this return -1. A missing domain id or datalink record is reported and
// start-up continues.
int aipc_init(void)
{
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "aipc_init()");
    if (qk_aipc_heap_init() != 0)
        return -1;
    // A send function registered before this point is lost, so aipc_register_send_function must be
    // called after aipc_init.
    aipc_send_pak = nullptr;
    uint32_t id = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_DOMAIN, 0, QK_DPA_FLAG_OUT, &id, sizeof(id), &count) !=
        QK_DPA_STATUS_OK) {
        // The line keeps its old wording, but start-up goes on: the domain id
        // is read again before the first send.
        qk_print("%s: ERROR: Cannot get domain ID, exiting\n", "aipc_init");
        aipc_domain_id = 0;
    } else {
        aipc_domain_id = id;
        qk_print("%s: AIPC Domain ID set to %d\n", "aipc_init", (int)id);
    }
    aipc_is_eobc_failed = 0;
    memset(aipc_mcast_groups, 0, sizeof(aipc_mcast_groups));
    // The memset left the group addresses 0; the named groups get consecutive ones, entry 3
    // getting AIPC_MCAST_BASE + 3. Entries past the named ones keep 0.
    for (uint32_t i = 0; i < AIPC_NUM_NAMED_GROUPS; i++)
        aipc_mcast_groups[i].group = AIPC_MCAST_BASE + i;
    // Must come before the aipc_add_node calls below, since it empties the active-node table.
    aipc_qk_reset_tables();
    memset(&aipc_my_addr, 0, sizeof(aipc_my_addr));
    memset(aipc_stats, 0, sizeof(aipc_stats));
    memset(aipc_services, 0, sizeof(aipc_services));
    aipc_recv_tables_init();
    aipc_send_tables_init();
    aipc_mux_init();
    // Both aipc_qk_set_device and register_aipc_client refuse to work without this record.
    aipc_dll_new = static_cast<aipc_dll_t *>(aipc_kmalloc(sizeof(aipc_dll_t)));
    if (aipc_dll_new)
        aipc_dll_new->hdr_len = AIPC_LLC_SNAP_LEN;
    else
        printf("WARNING: aipc_dll_new == NULL\n");
    // The device is unbound here, so aipc_qk_set_device has to follow aipc_init, and clients can
    // register only after that.
    aipc_physical_dev = nullptr;
    aipc_lb_dev = nullptr;
    qk_upacket_queue_init(&aipc_rcv_queue);
    aipc_add_node(AIPC_SUP2_ADDR);
    aipc_add_node(AIPC_SUP1_ADDR);
    return 0;
}

// Releases what lives in the AIPC heap first and the heap last, because aipc_kfree does nothing
// once qk_aipc_heap is null.
void aipc_exit(void)
{
    aipc_kfree(aipc_dll_new);
    aipc_dll_new = nullptr;
    cleanup_reassembly_timers();
    cleanup_ack_timers();
    cleanup_dup_pkt_timers();
    // The timer records come from the AIPC heap, which goes below.
    dpa_timer_release_all();
    qk_upacket_queue_purge(&aipc_rcv_queue);
    // The loop variable is a reference, so the assignment clears the table entry itself and leaves
    // no pointer to the freed record.
    for (aipc_clnt_t *&c : aipc_services) {
        aipc_kfree(c);
        c = nullptr;
    }
    aipc_physical_dev = nullptr;
    // qk_aipc_heap_exit asserts that the heap exists; the test avoids that assertion when there is
    // none.
    if (qk_aipc_heap)
        qk_aipc_heap_exit();
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "<1> unregister(aipc) returned");
}

// Returns null if a prerequisite is missing, the index is out of range or already taken, the MTU
// is too small, or memory runs out. The table owns the record: the caller's pointer ends with
// unregister_aipc_client or aipc_exit, and the caller must not free it.
aipc_clnt_t *register_aipc_client(uint32_t index, aipc_receive_fn receive)
{
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "<1> inside register_aipc_client routine");
    if (!receive || index >= AIPC_MAX_CLIENTS || !aipc_dll_new || !aipc_physical_dev || aipc_services[index])
        return nullptr;
    // aipc_clnt_max_msg_len divides by the MTU less its headers, so a very small MTU is turned
    // away before that call.
    if (aipc_physical_dev->mtu < AIPC_MIN_MTU) {
        QK_LOG(qk_debug_print_aipc_init, QKDEBUG_ERROR, "aipc_physical_dev (%p) mtu %d is too small",
               (void *)aipc_physical_dev, (int)aipc_physical_dev->mtu);
        return nullptr;
    }
    auto *c = static_cast<aipc_clnt_t *>(aipc_kmalloc(sizeof(aipc_clnt_t)));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof(*c));
    c->index = index;
    // These two values depend on the device bound now; aipc_qk_set_device computes them again for
    // registered clients when another is bound.
    c->datalink_hdr_len = aipc_clnt_overhead(aipc_physical_dev);
    c->max_msg_len = aipc_clnt_max_msg_len(aipc_physical_dev);
    c->max_retries = AIPC_MAX_RETRIES;
    c->retrans_interval_us = AIPC_RETRANS_INTERVAL_US;
    c->hold_time_us = AIPC_HOLD_TIME_US;
    c->send = aipc_send;
    c->receive = receive;
    c->ioctl = aipc_ioctl;
    aipc_services[index] = c;
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "proto %d registered", (int)index);
    return c;
}

// Frees the record and clears its entry, so the index can be registered again. An unused or
// out-of-range index gives -22.
int unregister_aipc_client(uint32_t index)
{
    if (index >= AIPC_MAX_CLIENTS || !aipc_services[index])
        return -22;
    QK_LOG(qk_debug_print_aipc_init, QKDEBUG_DEBUG, "<1> unregister_aipc_client before freeing aipc_services entry");
    aipc_kfree(aipc_services[index]);
    aipc_services[index] = nullptr;
    return 0;
}

// Carries out a client's control request and returns 0 or a negative errno value. The second
// argument is ignored; what arg must point to depends on code.
int aipc_ioctl(uint32_t code, uint32_t, void *arg)
{
    QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG, "aipc_ioctl()");
    switch (code) {
    case HZQIOC_AIPC_SETADDR:
        QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG, "HZQIOC_AIPC_SETADDR");
        if (!arg)
            return -22;
        aipc_my_addr_add(*static_cast<uint32_t *>(arg));
        // Sent after the local address table has changed, not before, so that the packet is
        // generated from the new state.
        aipc_generate_cfg_pkt(AIPC_BCAST_ADDR, 0);
        return 0;
    case HZQIOC_AIPC_CLRSTATS:
        memset(aipc_stats, 0, sizeof(aipc_stats));
        return 0;
    case HZQIOC_AIPC_REMADDR:
        if (!arg)
            return -22;
        aipc_my_addr_rem(*static_cast<uint32_t *>(arg));
        aipc_generate_cfg_pkt(AIPC_BCAST_ADDR, 0);
        return 0;
    // With no address set, the caller receives 0 in *arg and the call still succeeds.
    case HZQIOC_AIPC_GETADDR:
        if (!arg)
            return -22;
        *static_cast<uint32_t *>(arg) = aipc_my_addr_first();
        return 0;
    case HZQIOC_AIPC_REFUSED1:
    case HZQIOC_AIPC_REFUSED2:
        // Both codes fail in either case: -22 (EINVAL) without an argument, -14 (EFAULT) with one.
        return arg ? -14 : -22;
    case HZQIOC_AIPC_ADD_MCAST:
    case HZQIOC_AIPC_DEL_MCAST: {
        auto *m = static_cast<aipc_mcast_arg_t *>(arg);
        int rc;
        if (code == HZQIOC_AIPC_ADD_MCAST) {
            if (m)
                QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG,
                       "<1> aipc_ioctl add mcast member group %08x member %08x", m->group, m->member);
            rc = aipc_add_mcast_member(m);
        } else {
            if (m)
                QK_LOG(qk_debug_print_aipc_ioctl, QKDEBUG_DEBUG,
                       "<1> aipc_ioctl remove mcast member group %08x member %08x", m->group, m->member);
            rc = aipc_remove_mcast_member(m);
        }
        // rc is 0 only if m is non-null, since the add and remove functions return -22 for null.
        // The configuration packet is generated only for a member that is not one of this node's
        // own addresses.
        if (rc == 0 && !aipc_my_addr_srch(m->member))
            aipc_generate_mcast_cfg_pkt(m->member, m->group, code);
        return rc;
    }
    default:
        // EOPNOTSUPP, for a request code not handled above.
        return -95;
    }
}
