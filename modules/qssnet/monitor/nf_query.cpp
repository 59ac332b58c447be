// NetFlow's queries of the call interface for the daemon's show commands:
// a monitor (291), a port's monitors (292), the session statistics (293)
// and the walk of a table's monitor ids (376). Each runs under the NetFlow
// call lock.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "monitor/qk_netflow.h"

namespace {

// NO_PREV is the id the caller passes to start the walk of monitor ids from the head of the list.
inline constexpr uint32_t SHOW_MON_SIZE = sizeof(qk_nf_show_mon_t), SHOW_INTF_SIZE = sizeof(qk_nf_show_intf_t),
                          NO_PREV = 65535;
static_assert(QK_NF_SESSION_STATS_SIZE == 780);

// The fields lie at fixed byte offsets in a caller's buffer, so they are copied and not read
// through a cast pointer.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// Holds the NetFlow call lock for the scope, so that every early return gives it back. A copy
// would unlock twice, hence no copying.
struct call_guard {
    call_guard() { qk_nf_call_lock(); }
    ~call_guard() { qk_nf_call_unlock(); }
    call_guard(const call_guard &) = delete;
    call_guard &operator=(const call_guard &) = delete;
};

// Clears the whole field first, so a short name leaves no old bytes behind it. At most
// QK_NF_NAME_LEN - 1 characters are copied, so the name ends in a zero byte.
void put_name(uint8_t *p, const char *name)
{
    memset(p, 0, QK_NF_NAME_LEN);
    memcpy(p, name, strnlen(name, QK_NF_NAME_LEN - 1));
}

bool active(const qk_nf_mont_t *m)
{
    return (__atomic_load_n(&m->flags, __ATOMIC_ACQUIRE) & QK_NF_MON_ACTIVE) != 0;
}

// Takes the monitor id from byte 4 of the buffer and writes the answer into the same buffer. An
// unknown monitor and one that is not yet created both answer 1.
uint32_t op_get_monitor(uint32_t table, void *buf)
{
    call_guard g;
    auto *b = static_cast<uint8_t *>(buf);
    if (table > 3) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INV_ARGS %s: Invalid table_id %d", "qk_nf_get_monitor", table);
        return 1;
    }
    if (!b)
        return 1;
    uint32_t id = get32(b + 4);
    QK_NF_API_LOG(0x10, "%s: Monitor id:%d show_mon:%p table_id %d", "qk_nf_get_monitor", id, buf, table);
    qk_nf_mont_t *m = qk_get_nf_mon(table, id);
    if (!m) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INV_ARGS %s: Invalid mon id [%d] in DPA show monitor request",
                      "qk_nf_get_monitor", id);
        return 1;
    }
    if (!active(m)) {
        QK_NF_API_LOG(0x10, "Not printing Monitor %s as its not created.", m->name);
        return 1;
    }
    put32(b + 4, m->monitor_id);
    put_name(b + 8, m->name);
    put32(b + 72, m->applied_cfg_list.count);
    put32(b + 76, 1);
    qk_fnf_cache *c = m->cache;
    put32(b + 84, c ? 1 : 0);
    put32(b + 88, c ? fnf_cache_is_being_deleted(c) : 0);
    put32(b + 92, c ? __atomic_load_n(&c->inactive_timeout, __ATOMIC_RELAXED) : 15);
    put32(b + 96, c ? __atomic_load_n(&c->active_timeout, __ATOMIC_RELAXED) : 1800);
    // Timeouts of a monitor without a cache read 15 and 1800, the values qk_nf_config_init_table
    // sets.
    return 0;
}

// One direction's words of the interface record: 0, or 1 for a slot whose
// count names no record or no monitor.
uint32_t fill_direction(qk_nf_port_policy_t *rec, uint32_t ltl, uint32_t dir, uint8_t *out, uint8_t *found)
{
    // Only the first monitor of the direction is reported, even if the count is higher. A count of
    // 0 is no error and leaves the zeroed words as they are.
    uint8_t *count = qk_nf_get_policy_count(rec, dir, QK_NF_TRAFFIC_IPV4);
    qk_nf_applied_cfg_t **cfg = qk_nf_get_policy_cfg(rec, dir, QK_NF_TRAFFIC_IPV4);
    if (!count || !__atomic_load_n(count, __ATOMIC_ACQUIRE))
        return 0;
    QK_NF_API_LOG(0x10, dir == QK_NF_DIR_IN ? "Found ingress monitors. count = %d" : "Found egress monitor cfg",
                  *count);
    if (!cfg || !*cfg) {
        QK_NF_API_LOG(0x10, "No policy_cfg for ltl %d. Returning", ltl);
        return 1;
    }
    qk_nf_mont_t *m = (*cfg)[0].monitor;
    if (!m) {
        QK_NF_API_LOG(0x10, "Monitor is NULL");
        return 1;
    }
    // Shared by both directions: it becomes 1 as soon as either has a monitor.
    put32(found, 1);
    put32(out, m->monitor_id);
    put_name(out + 4, m->name);
    if (!active(m)) {
        QK_NF_API_LOG(0x10, "Monitor %s is not created", m->name);
        put32(out + 68, 1);
    }
    return 0;
}

// Answers 3 for a port beyond the policy table and 1 for other failures. Ingress goes to byte 12
// and egress to byte 84, which leaves 72 bytes each: id, name and the word at 68 for a monitor not
// created. If ingress fails, egress is not looked at.
uint32_t op_get_interface(uint32_t ltl, void *buf)
{
    call_guard g;
    auto *b = static_cast<uint8_t *>(buf);
    if (!b)
        return 1;
    QK_NF_API_LOG(0x10, "%s: LTL :%d show_intf:%p", "qk_nf_get_interface", ltl, buf);
    uint32_t table = qk_nf_lookup_table;
    if (table > 3) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INTERNAL_ERR %s: Invalid table_id %d", "qk_nf_get_interface", table);
        return 1;
    }
    if (ltl >= QK_NF_POLICY_LTLS) {
        QK_NF_API_LOG(0x10, "No Policy. Returning");
        return 3;
    }
    memset(b, 0, SHOW_INTF_SIZE);
    put32(b + 4, ltl);
    qk_nf_port_policy_t *rec = qk_nf_policy(table, ltl);
    if (!rec)
        return 1;
    if (fill_direction(rec, ltl, QK_NF_DIR_IN, b + 12, b + 8) != 0)
        return 1;
    return fill_direction(rec, ltl, QK_NF_DIR_OUT, b + 84, b + 8);
}

// Takes no call lock, as the counters are loaded atomically one at a time.
uint32_t op_get_session_stats(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    qk_nf_session_stats_copy(static_cast<uint8_t *>(buf));
    return 0;
}

// The previous id comes in and the next one goes out through the same word. For a list of 5, 0, 9
// the answers to 65535, 5 and 0 are 5, 0 and 9, and after 9 the call returns 3. It also returns 3
// if the previous monitor has left the list meanwhile.
uint32_t op_next_monitor_id(uint32_t table, void *buf)
{
    call_guard g;
    auto *b = static_cast<uint8_t *>(buf);
    if (table > 3) {
        QK_NF_API_LOG(0x80, "NFFLOWAPI_INV_ARGS %s: Invalid table_id %d", "qk_nf_get_next_valid_monitor_id", table);
        return 1;
    }
    if (!b)
        return 1;
    uint32_t prev = get32(b);
    QK_NF_API_LOG(0x10, "%s: prev_monid:%d next_monid_p:%p tbl_id %d", "qk_nf_get_next_valid_monitor_id", prev, buf,
                  table);
    qk_nf_link *l = qk_nf_monitor_list[table].head;
    if (prev != NO_PREV) {
        while (l && static_cast<qk_nf_mont_t *>(l->data)->monitor_id != prev)
            l = l->next;
        if (l)
            l = l->next;
        // After a match on id 0, further monitors of id 0 are passed over.
        while (prev == 0 && l && static_cast<qk_nf_mont_t *>(l->data)->monitor_id == 0)
            l = l->next;
    }
    if (!l)
        return 3;
    put32(b, static_cast<qk_nf_mont_t *>(l->data)->monitor_id);
    return 0;
}

// The handlers are given no length and write up to byte 100 for a monitor and byte 156 for an
// interface, so they depend on the sizes in these rows.
const qk_dpa_op_impl qk_nf_query_ops[] = {
    {291, "qk_nf_get_monitor", nullptr, op_get_monitor, nullptr, nullptr, SHOW_MON_SIZE, 0},
    {292, "qk_nf_get_interface", nullptr, op_get_interface, nullptr, nullptr, SHOW_INTF_SIZE, 0},
    {293, "qk_nf_get_session_stats", nullptr, op_get_session_stats, nullptr, nullptr, QK_NF_SESSION_STATS_SIZE, 0},
    {376, "qk_nf_get_next_valid_monitor_id", nullptr, op_next_monitor_id, nullptr, nullptr, 4, 0},
};

}  // namespace

// Any failure to register is turned into 1.
uint32_t qk_nf_query_rows_init(void)
{
    return qk_dpa_op_register(qk_nf_query_ops, std::size(qk_nf_query_ops)) == 0 ? 0 : 1;
}

void qk_nf_query_rows_exit(void)
{
    qk_dpa_op_unregister(qk_nf_query_ops, std::size(qk_nf_query_ops));
}
