// The LISP agent's life cycle, its supervisor messages, the data path's LISP
// notification, the EID statistics report and the map-cache ageing timer.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "qk_lisp.h"
#include "agents/port/qk_port_agent.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "qk_lisp.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_notify.h"
#include "codec/xlate_items_msgs.h"

// lisp_age is in seconds. The sweep count starts at 1, not 0, because the timer handler compares
// it before incrementing, so the current expiry is already counted.
uint32_t lisp_age = 600, lisp_age_sweep_count = 1;
// Zero means that no timer is held, which is what qk_lisp_agent_exit tests before cancelling.
uint64_t lisp_age_timer;

namespace {

struct handler_row {
    uint32_t opcode;
    qk_agent_handler_t handler;
};
// Both init and exit walk this table, so a handler added here is installed and removed without
// further changes.
const handler_row handlers[] = {
    {HZQ_OPC_LISP_PORT_IPV4_CONFIG, qk_lisp_port_ipv4_config_handler},
    {HZQ_OPC_LISP_GLOBAL_CONFIG, qk_lisp_global_config_handler},
    {HZQ_OPC_LISP_IPV4_CACHE_OP, qk_lisp_ipv4_cache_op_handler},
    {HZQ_OPC_LISP_RLOC, qk_lisp_rloc_handler},
    {HZQ_OPC_LISP_EID_STATS_QUERY, qk_lisp_eid_stats_query_handler},
};

// Built in one place so that registering and unregistering pass identical values.
qk_dpa_notify_reg_t notify_reg(void) { return {QK_DP_NOTIFY_LISP, qk_lisp_notify_msg_handler, QK_LISP_NOTIFY_HDR}; }

// The map-cache operations of the timer and the statistics walk answer 0
// (460 also 4); status 2 is what the data path answers for an operation it
// has no handler for. Such an operation is not called again.
struct lisp_dp_op {
    uint16_t opcode;
    const char *name;
    bool absent;
};
// These descriptors change at run time: absent, once set, lasts until qk_lisp_agent_init clears
// it.
lisp_dp_op lisp_age_op = {LISP_OP_AGE_MAPCACHE, "qk_age_lisp_mapcache", false};
lisp_dp_op lisp_rl_op = {LISP_OP_RL_AGER, "qk_lispdb_rl_ager", false};
lisp_dp_op lisp_walk_op = {LISP_OP_GET_MAPCACHE, "qk_get_lisp_mapcache", false};

// True when op is not to be called; notes its first not-served answer.
bool lisp_dp_absent(lisp_dp_op &op, uint32_t status)
{
    // An operation already marked absent returns true whatever the status, without logging, so the
    // warning appears once per agent start. Statuses other than the not-served one return false,
    // and the operation stays in use.
    if (op.absent || status != QK_DPA_STATUS_INVALID)
        return op.absent;
    op.absent = true;
    LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_WARN data path operation %u (%s) is not served: not called again\n",
             (unsigned)op.opcode, op.name);
    return true;
}

// Expects host order: 0x0a000001 prints as 10.0.0.1. The callers' 16-byte buffers fit the longest
// text, 15 characters and the terminator.
void ip_text(uint32_t host_order, char *buf, size_t len)
{
    snprintf(buf, len, "%u.%u.%u.%u", host_order >> 24, host_order >> 16 & 0xff, host_order >> 8 & 0xff,
             host_order & 0xff);
}

void send_stats(qk_lisp_eid_stats_msg_t *msg)
{
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    // The steps are chained, so nothing is sent unless encoding succeeded and gave a buffer. The
    // length sent is enc_len, the encoded size, not the buffer's size.
    if (qk_lisp_eid_stats_msg_to_tlv(msg, &buf, &buf_len, 0, &enc_len, 0) == 0 && buf &&
        qk_agent_send_notification(HZQ_OPC_LISP_EID_STATS, LISP_SUP_SAP, buf, enc_len, 0) >= 0)
        LISP_LOG(QKDEBUG_DEBUG, "%s: sent stats HZQ message with %d records.\n", __func__, (int)msg->num_entries);
    else
        LISP_LOG(QKDEBUG_DEBUG, "%s: ERROR sending stats HZQ message.\n", __func__);
    // The buffer is released whether or not the send worked, and also if a failed encoding left
    // one behind. msg stays with the caller, who reuses it for the next batch.
    if (buf)
        tlvu_free(buf);
}

}  // namespace

int qk_lisp_itr_etr_handler(void) { return 0; }
int qk_lisp_petr_handler(void) { return 0; }

int qk_lisp_agent_timer_init(void)
{
    lisp_age_timer = dpa_platform_timer_start_periodic(qk_lisp_aging_timer_handler, nullptr, QK_LISP_TIMER_US,
                                                      "qk_lisp_aging_timer");
    return 0;
}

int qk_lisp_agent_init(void)
{
    // A restarted agent tries each operation afresh, since the data path may serve now what it
    // refused before.
    lisp_age_op.absent = lisp_rl_op.absent = lisp_walk_op.absent = false;
    for (const handler_row &h : handlers)
        if (qk_install_agent_handler(h.opcode, h.handler) != 0)
            return 1;
    qk_dpa_register_notification(notify_reg());
    return qk_lisp_agent_timer_init();
}

void qk_lisp_agent_exit(void)
{
    qk_dpa_unregister_notification(notify_reg());
    for (const handler_row &h : handlers)
        qk_uninstall_agent_handler(h.opcode);
    if (lisp_age_timer)
        dpa_platform_timer_cancel(lisp_age_timer);
    // Zeroed so that a second exit does not cancel the same handle again.
    lisp_age_timer = 0;
}

int qk_lisp_cleanup(void)
{
    LISP_LOG(QKDEBUG_DEBUG, "%s: Cleaning DP LISP state...\n", __func__);
    uint32_t count = 0;
    // The count that comes back is dropped; callers get only the status.
    return (int)qk_dpa_call_indirect1(LISP_OP_CLEANUP, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count);
}

int qk_lisp_agent_register_local_eids(void)
{
    uint8_t ipv4 = 1;
    uint32_t st = qk_dpa_call_indirect1(LISP_OP_REG_LOCAL_EIDS, 0, QK_DPA_FLAG_IN, &ipv4, 1, nullptr);
    if (st != QK_DPA_STATUS_OK)
        LISP_LOG(QKDEBUG_DEBUG, "%s failed to register local EIDs\n", __func__);
    return (int)st;
}

int qk_lisp_aging_timer_handler(void *)
{
    uint8_t flags;
    // With lisp_age 600, the count runs from 1 to 40. The first 39 expiries find count * 15 below
    // 600 and take this branch; on the 40th, 600 < 600 is false, so the full sweep runs and the
    // count returns to 1. A lisp_age of 15 or less makes each expiry a full sweep.
    if (lisp_age_sweep_count * QK_LISP_SWEEP_S < lisp_age) {
        lisp_age_sweep_count++;
        flags = 1;
    } else {
        // The statistics are read before the ageing call below, so the report shows the map cache
        // as it was before this sweep.
        qk_report_eid_stats();
        lisp_age_sweep_count = 1;
        // Bit 0 is set on each expiry; bit 1 is added only when a whole age period has passed.
        flags = 3;
    }
    if (!lisp_age_op.absent) {
        uint32_t st = qk_dpa_call_indirect1(LISP_OP_AGE_MAPCACHE, 0, QK_DPA_FLAG_IN, &flags, 1, nullptr);
        if (st != QK_DPA_STATUS_OK)
            LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_WARN dpa_qk_age_lisp_mapcache failed : error[%d]\n", (int)st);
        // Only the not-served status retires the operation. After other errors it is tried again
        // at the next expiry.
        lisp_dp_absent(lisp_age_op, st);
    }
    // Runs on each expiry, whatever the sweep count, and does not depend on whether the ageing
    // call above worked.
    if (!lisp_rl_op.absent) {
        uint32_t count = 0;
        uint32_t st = qk_dpa_call_indirect1(LISP_OP_RL_AGER, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count);
        if (st != QK_DPA_STATUS_OK)
            LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_WARN dpa_qk_lispdb_rl_ager failed : error[%d]\n", (int)st);
        lisp_dp_absent(lisp_rl_op, st);
    }
    return 0;
}

// Walks the map cache one entry per call, gathers the entries with non-zero counts into one heap
// message and sends it each time it fills and once more at the end. Without memory it logs and
// reports nothing.
void qk_report_eid_stats(void)
{
    const uint32_t size = (uint32_t)(sizeof(qk_lisp_eid_stats_msg_t) + QK_LISP_EID_STATS_MAX * sizeof(qk_lisp_eid_stats_t));
    static_assert(sizeof(qk_lisp_eid_stats_msg_t) + QK_LISP_EID_STATS_MAX * sizeof(qk_lisp_eid_stats_t) == 36004);
    auto *msg = static_cast<qk_lisp_eid_stats_msg_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!msg) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_NO_MEMORY %s: Could not alloc memory for stats structure. Exiting.\n", __func__);
        return;
    }
    memset(msg, 0, size);
    // One record serves as both request and answer: the data path writes its result into it, and
    // the loop turns that result into the next request.
    qk_lisp_walk_rec rec = {};
    rec.kind = 2;
    rec.flags = 3;
    while (!lisp_walk_op.absent) {
        uint32_t st = qk_dpa_call_indirect1(LISP_OP_GET_MAPCACHE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &rec, sizeof rec,
                                            nullptr);
        // Tested before rec is looked at, because a call that was not served gives no answer to
        // interpret.
        if (lisp_dp_absent(lisp_walk_op, st))
            break;
        if (!(rec.valid & 1)) {
            LISP_LOG(QKDEBUG_DEBUG, "%s: mapcache is empty.\n", __func__);
            break;
        }
        // A non-zero status or zero entries ends the walk. The last, partly filled batch goes out
        // here; an empty one is not sent.
        if (st != QK_DPA_STATUS_OK || rec.entries == 0) {
            if (msg->num_entries)
                send_stats(msg);
            break;
        }
        // Entries with both counts at zero are left out of the report, but the walk still
        // continues from them.
        if (rec.count1 || rec.count2) {
            qk_lisp_eid_stats_t &e = msg->entries[msg->num_entries++];
            e.eid_prefix = rec.eid;
            // The prefix length is taken from next_key_len, the same value that is handed back as
            // key_len to continue the walk.
            e.prefix_len = (uint16_t)rec.next_key_len;
            e.locator = rec.locator;
            e.count1 = rec.count1;
            e.count2 = rec.count2;
            // Sending as soon as the batch is full keeps the index within entries. The memset also
            // returns num_entries to 0, so if the very last entry filled the batch, the end of the
            // walk sends nothing more.
            if (msg->num_entries == QK_LISP_EID_STATS_MAX) {
                send_stats(msg);
                memset(msg, 0, size);
            }
        }
        // Turns the next call into a continuation from the returned key. Without these three
        // assignments the walk would ask for the same position again.
        rec.cont = 1;
        rec.key_addr = rec.next_key_addr;
        rec.key_len = rec.next_key_len;
    }
    qk_heap_free(qk_agent_heap, msg);
    LISP_LOG(QKDEBUG_DEBUG, "%s: Exiting.\n", __func__);
}

// Copies the notification, re-encodes it as TLV and forwards it to the supervisor. It returns -1
// for no payload, -12 for no memory and otherwise the encoder's result; a failed send is logged
// but does not change the result.
int qk_lisp_notify_msg_handler(void *payload)
{
    if (!payload)
        return -1;
    qk_lisp_notify_msg_t hdr;
    memcpy(&hdr, payload, sizeof hdr);
    // The records the payload holds, whatever its count says.
    uint32_t length = qk_dpa_notify_length();
    // Whole records that fit after the 20-byte header. A length below 20 gives 0, since the
    // unsigned subtraction would otherwise wrap to a huge room.
    uint32_t room = length >= QK_LISP_NOTIFY_HDR ? (length - QK_LISP_NOTIFY_HDR) / (uint32_t)sizeof(qk_lisp_msg_record_t)
                                                 : 0;
    // The smaller number wins: a header claiming 10 records with room for 3 gives 3, so neither
    // the copy below nor the encoder reads past the payload.
    uint32_t n = hdr.num_records < room ? hdr.num_records : room;
    size_t size = sizeof hdr + (size_t)n * sizeof(qk_lisp_msg_record_t);
    auto *msg = static_cast<qk_lisp_notify_msg_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (!msg)
        return -12;
    memcpy(msg, payload, size);
    // Must follow the memcpy, which brings in the sender's own count. The encoder is given only
    // this message, so the count has to match the records copied.
    msg->num_records = n;
    LISP_LOG(QKDEBUG_DEBUG, "%s: LISP notify message from DP:\n", __func__);
    LISP_LOG(QKDEBUG_DEBUG, "    type %u module %u eid 0x%x mask %u records %u\n", msg->msg_type, msg->module_id,
             msg->local_eid, msg->mask_len, n);
    if (n)
        LISP_LOG(QKDEBUG_DEBUG, "    record 0: eid 0x%x locator 0x%x\n", msg->records[0].eid, msg->records[0].locator);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    int rc = qk_lisp_notify_msg_to_tlv(msg, &buf, &buf_len, 0, &enc_len, 0);
    if (rc != 0 || !buf) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_ERR %s:failed to convert response to TLV %d\n", __func__, rc);
    } else {
        int s = qk_agent_send_notification(HZQ_OPC_LISP_NOTIFY, LISP_SUP_SAP, buf, enc_len, 0);
        if (s < 0)
            LISP_LOG(QKDEBUG_LOG, "DPALISP_HZQ_ERR %s: failed to send response %d\n", __func__, s);
    }
    if (buf)
        tlvu_free(buf);
    qk_heap_free(qk_agent_heap, msg);
    return rc;
}

int qk_lisp_port_ipv4_config_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }

int qk_lisp_global_config_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    qk_lisp_global_config_t *c = nullptr;
    // The decoder allocates the structure and this handler owns it. It is freed on each path,
    // including a failed decode that still left one.
    int rc = qk_lisp_global_config_to_struct(&c, payload, (int)length, 0);
    if (rc != 0 || !c) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct %d\n", __func__, rc);
        if (c)
            tlvu_free(c);
        // A decode that reports 0 but yields no structure still has to fail, hence -1.
        return rc ? rc : -1;
    }
    char petr[16];
    ip_text(c->petr_addr, petr, sizeof petr);
    LISP_LOG(QKDEBUG_DEBUG, "%s: Structure valid contents is (ALL=1): <%u>\n", __func__, c->valid);
    LISP_LOG(QKDEBUG_DEBUG, "    ITR/ETR Enabled is set to: <%u>\n", c->itr_etr_enabled);
    LISP_LOG(QKDEBUG_DEBUG, "    IPv4 PETR Addr is: <%s>\n", petr);
    tlvu_free(c);
    return 0;
}

int qk_lisp_ipv4_cache_op_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    qk_lisp_ipv4_cache_op_t *op = nullptr;
    int rc = qk_lisp_ipv4_cache_op_to_struct(&op, payload, (int)length, 0);
    if (rc != 0 || !op) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct ret_sts=%d\n", __func__, rc);
        if (op)
            tlvu_free(op);
        return rc ? rc : -1;
    }
    char eid[16], loc[16];
    ip_text(op->eid_prefix, eid, sizeof eid);
    ip_text(op->locator, loc, sizeof loc);
    LISP_LOG(QKDEBUG_DEBUG, "%s: Cache Operation is (ADD=1): <%u>\n", __func__, op->op);
    LISP_LOG(QKDEBUG_DEBUG, "    EID Prefix is: <%s>\n", eid);
    LISP_LOG(QKDEBUG_DEBUG, "    EID Mask Length is: <%u>\n", op->eid_mask_len);
    LISP_LOG(QKDEBUG_DEBUG, "    Forwarding Action is (Encap=1, Fwd, Drop, Punt): <%u>\n", op->fwd_action);
    LISP_LOG(QKDEBUG_DEBUG, "    Locator IP is: <%s>\n", loc);
    // The decoded structure goes to the data path as it is, so its layout is part of that
    // interface. Unlike the locator pool handler, this one does not convert the addresses to
    // network order.
    uint32_t st = qk_dpa_call_indirect1(LISP_OP_PROCESS_CACHE_OP, 0, QK_DPA_FLAG_IN, op, sizeof *op, nullptr);
    // Freed before the status is tested, so both outcomes release it. op must not be used below.
    tlvu_free(op);
    if (st != QK_DPA_STATUS_OK) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_ERR %s: LISP Cache Operation Failed\n", __func__);
        return (int)st;
    }
    return 0;
}

int qk_lisp_rloc_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    // Decoded into the handler's own zeroed structure.
    ippool_vmknic_notify_info_t pool;
    memset(&pool, 0, sizeof pool);
    ippool_vmknic_notify_info_t *info = &pool;
    // Decoding in place fills the local pool through info, so there is nothing to free, unlike in
    // the two handlers above.
    int rc = ippool_vmknic_notify_info_to_struct(&info, payload, (int)length, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_ERR %s: Failed in TLV to struct ret_sts=%d\n", __func__, rc);
        return rc;
    }
    uint32_t ltl = qk_ifindex_to_lltl(info->if_index);
    LISP_LOG(QKDEBUG_DEBUG, "%s: IP Pool Operation %d rcvd from CPM for ifindex 0x%x LTL %d\n", __func__,
             (int)info->oper, info->if_index, (int)ltl);
    qk_lisp_rloc_req r = {};
    r.op = info->oper;
    r.vlan = info->vlan;
    r.rloc = htonl(info->ip);
    r.netmask = htonl(info->netmask);
    r.gateway = htonl(info->gateway);
    r.ltl = ltl;
    memcpy(r.mac, info->mac, 6);
    uint8_t oper = info->oper;
    uint16_t opcode;
    // Operation 0 sets a pool and 1 deletes it. Other values are answered with 0 and no data path
    // call, so the sender sees no error for them.
    if (oper == 0)
        opcode = LISP_OP_SET_RLOC_POOL;
    else if (oper == 1)
        opcode = LISP_OP_DEL_RLOC_POOL;
    else
        return 0;
    uint32_t st = qk_dpa_call_indirect1(opcode, 0, QK_DPA_FLAG_IN, &r, sizeof r, nullptr);
    if (st != QK_DPA_STATUS_OK) {
        LISP_LOG(QKDEBUG_LOG, "DPALISP_INTERNAL_ERR %s: LISP IP Pool Operation Failed\n", __func__);
        return (int)st;
    }
    return 0;
}

// Runs the same walk as the full sweep, at once. The sweep count is untouched, so the periodic
// report keeps its schedule. The statistics travel as separate notifications, and the 0 returned
// does not tell whether one was sent.
int qk_lisp_eid_stats_query_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    qk_report_eid_stats();
    return 0;
}
