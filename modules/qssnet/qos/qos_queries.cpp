// The queries of the QoS store (an installed policy or node and their
// sizes), its debug counters and the statistics-export switches.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "qos/qk_qos_table.h"

namespace {

// Answers requests about the QoS store by copying raw bytes into the caller's buffer, and sets the
// switches of the statistics export. Installed policies and nodes are looked up by id, with a size
// query beside the fetch so that a caller can learn how large a buffer to bring. The handlers are
// reached through qk_qos_query_rows once qk_qos_query_ops_init has registered it. They return 0
// for success and small positive codes otherwise.
uint32_t qk_qos_get_policy(uint32_t id, void *buf, uint32_t *count)
{
    if (id >= QK_QOS_MAX_POLICIES || !qk_qos_policy_config_table[id].body || !buf || !count)
        return 1;
    uint32_t n = qk_qos_policy_config_table[id].len;
    // The count comes in as room in the buffer and goes out as bytes copied. A policy that does
    // not fit is cut short: with room for 100, a body of 160 yields its first 100 bytes and still
    // returns 0.
    if (*count < n)
        n = *count;
    memcpy(buf, qk_qos_policy_config_table[id].body, n);
    *count = n;
    return 0;
}

uint32_t qk_qos_get_policy_size(uint32_t id, void *buf)
{
    if (!buf)
        return 2;
    if (id >= QK_QOS_MAX_POLICIES || !qk_qos_policy_config_table[id].body)
        return 1;
    memcpy(buf, &qk_qos_policy_config_table[id].len, 4);
    return 0;
}

// The size that 249 and 259 report: 73 for a policer, the class map's
// walked size, 0 for other kinds.
uint32_t node_report_size(const qk_qos_policy_node_t *n)
{
    // The equality tests come first, so a policer gets the fixed size wherever its kind value lies
    // relative to QK_QOS_NODE_POLICY. What passes both tests goes to the class-map walk.
    if (n->kind == QK_QOS_NODE_POLICER || n->kind == QK_QOS_NODE_POLICY)
        return sizeof(qk_qos_policy_node_t);
    if (n->kind > QK_QOS_NODE_POLICY)
        return 0;
    return qk_qos_cmap_node_size(n);
}

uint32_t qk_qos_get_pnode(uint32_t id, void *buf, uint32_t *count)
{
    if (id >= QK_QOS_MAX_NODES_PER_LC || !qk_qos_pnode_table[id])
        return 3;
    if (!buf || !count)
        return 2;
    const qk_qos_policy_node_t *n = qk_qos_pnode_table[id];
    uint32_t sz = node_report_size(n);
    if (sz == 0) {
        *count = 0;
        return 0;
    }
    // Unlike a policy, a node is copied whole or not at all: too small a count returns 2 and stays
    // unchanged. Operation 259 takes its size from the same node_report_size, so its answer is
    // enough room here.
    if (*count < sz)
        return 2;
    memcpy(buf, n, sz);
    *count = sz;
    return 0;
}

uint32_t qk_qos_get_pnode_sz(uint32_t id, void *buf)
{
    if (id >= QK_QOS_MAX_NODES_PER_LC || !qk_qos_pnode_table[id])
        return 3;
    if (!buf)
        return 2;
    uint32_t sz = node_report_size(qk_qos_pnode_table[id]);
    memcpy(buf, &sz, 4);
    return 0;
}

uint32_t qk_get_qos_ses_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    // sizeof copies the whole counter array, so the 52 bytes declared in this operation's row must
    // match it; the same holds for the next two handlers with 56 and 72.
    memcpy(buf, qk_qos_session_stats, sizeof qk_qos_session_stats);
    return 0;
}

uint32_t qk_get_qos_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_qos_failure_stats, sizeof qk_qos_failure_stats);
    return 0;
}

uint32_t qk_get_qos_config_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_qos_config_failure_stats, sizeof qk_qos_config_failure_stats);
    return 0;
}

uint32_t qk_clear_qos_dbgstats(uint32_t)
{
    qk_qos_zero_counters();
    return 0;
}

uint32_t qk_set_qos(uint32_t op, void *buf)
{
    if (!buf) {
        QOSTBL_LOG(0x01, "%s Invalid Arguments\n", __func__);
        return 2;
    }
    uint32_t v;
    memcpy(&v, buf, 4);
    if (op == 1) {
        // A nonzero request is stored as 1. The release store pairs with the acquire load in
        // qk_qos_get_stat_state.
        __atomic_store_n(&qos_stat_export, (uint8_t)(v != 0), __ATOMIC_RELEASE);
    } else if (op == 2) {
        __atomic_store_n(&qos_stat_full_export, (uint8_t)(v != 0), __ATOMIC_RELEASE);
    } else {
        QOSTBL_LOG(0x01, "%s Invalid operation type\n", __func__);
        return 2;
    }
    return 0;
}

uint32_t qk_qos_get_stat_state(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    // Widened to 32 bits because four bytes are copied out. The full-export switch is not part of
    // the answer.
    uint32_t v = __atomic_load_n(&qos_stat_export, __ATOMIC_ACQUIRE);
    memcpy(buf, &v, 4);
    return 0;
}

const qk_dpa_op_impl qk_qos_query_rows[] = {
    {201, "qk_qos_get_policy", nullptr, nullptr, qk_qos_get_policy, nullptr, 0, 0},
    {288, "qk_qos_get_policy_size", nullptr, qk_qos_get_policy_size, nullptr, nullptr, 4, 0},
    {249, "qk_qos_get_pnode", nullptr, nullptr, qk_qos_get_pnode, nullptr, 0, 0},
    {259, "qk_qos_get_pnode_sz", nullptr, qk_qos_get_pnode_sz, nullptr, nullptr, 4, 0},
    {712, "qk_get_qos_ses_dbgstats", nullptr, qk_get_qos_ses_dbgstats, nullptr, nullptr, 52, 0},
    {713, "qk_get_qos_failure_dbgstats", nullptr, qk_get_qos_failure_dbgstats, nullptr, nullptr, 56, 0},
    {718, "qk_get_qos_config_failure_dbgstats", nullptr, qk_get_qos_config_failure_dbgstats, nullptr, nullptr, 72,
     0},
    {717, "qk_clear_qos_dbgstats", qk_clear_qos_dbgstats, nullptr, nullptr, nullptr, 0, 0},
    {1122, "qk_set_qos", nullptr, qk_set_qos, nullptr, nullptr, 4, 0},
    {1123, "qk_qos_get_stat_state", nullptr, qk_qos_get_stat_state, nullptr, nullptr, 4, 0},
};

}  // namespace

void qk_qos_zero_counters(void)
{
    memset(qk_qos_session_stats, 0, sizeof qk_qos_session_stats);
    memset(qk_qos_failure_stats, 0, sizeof qk_qos_failure_stats);
    memset(qk_qos_config_failure_stats, 0, sizeof qk_qos_config_failure_stats);
}

uint32_t qk_qos_query_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_query_rows, (uint32_t)std::size(qk_qos_query_rows)) == 0 ? 0 : 1;
}

void qk_qos_query_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_query_rows, (uint32_t)std::size(qk_qos_query_rows));
}
