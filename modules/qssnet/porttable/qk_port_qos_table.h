// The QoS policy-instance tables: four tables of one 88-byte row per LTL,
// allocated with the port table and freed with it. The rows' contents and
// locks are qos/'s.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_QOS_MAX_TABLES = 4;
inline constexpr uint32_t QK_QOS_LTLS = 1048;

struct dp_pinst;
struct qk_spinlock_t;

// Per use its spin lock, its instance and its touched byte (the
// input-queuing use has none).
struct qk_qos_port_row_t {
    qk_spinlock_t *in_lock;
    dp_pinst *in;
    uint64_t in_touched;
    qk_spinlock_t *out_lock;
    dp_pinst *out;
    uint64_t out_touched;
    qk_spinlock_t *inq_lock;
    dp_pinst *inq;
    qk_spinlock_t *outq_lock;
    dp_pinst *outq;
    uint64_t outq_touched;
};
static_assert(sizeof(qk_qos_port_row_t) == 88);
static_assert(sizeof(qk_qos_port_row_t) * QK_QOS_MAX_TABLES * QK_QOS_LTLS == 368896);

// Table t's row of LTL l is qk_qos_port_table[t * 1048 + l]; null while the
// port table does not exist.
extern qk_qos_port_row_t *qk_qos_port_table;
