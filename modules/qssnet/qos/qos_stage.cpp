// The QoS stages: 11 "Ingress QoS" and 30 "Egress QoS". Broadcast and
// multicast frames of a policed ingress class are classified, counted,
// policed and marked one by one; every other frame is handled once per
// packet context by the list functions. Operation 475 toggles the
// queuing-enabled switch.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "pipeline/qk_packet.h"
#include "qk_mactext.h"
#include "qos/qk_qos_table.h"

namespace {

uint8_t qk_qos_queue_enabled;

uint32_t qk_qos_enable_queue(uint32_t)
{
    uint8_t old = __atomic_load_n(&qk_qos_queue_enabled, __ATOMIC_ACQUIRE);
    __atomic_store_n(&qk_qos_queue_enabled, (uint8_t)!old, __ATOMIC_RELEASE);
    return old;
}

const qk_dpa_op_impl qk_qos_stage_rows[] = {
    {475, "qk_qos_enable_queue", qk_qos_enable_queue, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

qk_stage_result qk_port_ingress_qos(qk_packet_context *ctx)
{
    if (!(ctx->da[0] & 1)) {
        ctx->list_stage_mask |= 1ull << QK_STAGE_INGRESS_QOS;
        return QK_STAGE_CONTINUE;
    }
    QOS_LOG(0x10, "%s: Multicast/Broadcast %s\n", __func__, qk_mac_str(ctx->da).s);
    qk_read_lock(&qk_qos_config_lock);
    uint32_t t = qk_qos_get_lookup_tbl_id();
    if (t >= QK_QOS_MAX_TABLES || ctx->src_ltl >= QK_QOS_LTLS) {
        qk_read_unlock(&qk_qos_config_lock);
        return QK_STAGE_CONTINUE;
    }
    qk_qos_port_row_t *row = qk_qos_row(t, ctx->src_ltl);
    dp_pinst *p = row ? row->in : nullptr;
    const qk_qos_policy_t *policy = p ? qk_qos_installed_policy(p->policy_id) : nullptr;
    int32_t fi = -1;
    uint32_t ci = policy ? qk_qos_classify(ctx, policy, &fi) : 0xffffffffu;
    if (!p || !policy || ci >= policy->class_array_size || ci >= p->classmap_cnt || !p->policers ||
        !p->policers[ci]) {
        qk_read_unlock(&qk_qos_config_lock);
        ctx->list_stage_mask |= 1ull << QK_STAGE_INGRESS_QOS;
        return QK_STAGE_CONTINUE;
    }
    // A policer's verdict on one frame must not be reused for the next.
    ctx->modified = 1;
    if (p->counters) {
        qk_spin_lock(row->in_lock);
        row->in_touched = 1;
        __atomic_fetch_add(&p->counters[ci].bytes, ctx->len, __ATOMIC_RELAXED);
        __atomic_fetch_add(&p->counters[ci].packets, 1, __ATOMIC_RELAXED);
        if (p->counters[ci].filters && fi >= 0) {
            __atomic_fetch_add(&p->counters[ci].filters[fi].bytes, ctx->len, __ATOMIC_RELAXED);
            __atomic_fetch_add(&p->counters[ci].filters[fi].packets, 1, __ATOMIC_RELAXED);
        }
        qk_spin_unlock(row->in_lock);
    }
    if (qk_qos_police(ctx, p->policers[ci], 0) == 1) {
        qk_read_unlock(&qk_qos_config_lock);
        return QK_STAGE_DROP;
    }
    const qk_qos_action_group_t &g = policy->classes[ci];
    uint32_t cnt = g.set_count < 2 ? g.set_count : 2;
    for (uint32_t k = 0; k < cnt; k++)
        qk_qos_set(ctx, &g.set_actions[k]);
    qk_read_unlock(&qk_qos_config_lock);
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_egress_qos(qk_packet_context *ctx)
{
    ctx->list_stage_mask |= 1ull << QK_STAGE_EGRESS_QOS;
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_ingress_qos_list(qk_packet_context *ctx)
{
    return qk_dp_qos_lookup(ctx, 0);
}

qk_stage_result qk_port_egress_qos_list(qk_packet_context *ctx)
{
    uint32_t r = qk_dp_qos_lookup(ctx, 1);
    if (r != 0) {
        QOS_LOG(0x10, "%s PRocessing EGRESS RETURNED DROP\n", __func__);
        return r;
    }
    return qk_dp_qos_lookup(ctx, 2);
}

void qk_qos_stages_register(void)
{
    qk_sched_register_stage(QK_STAGE_INGRESS_QOS, "Ingress QoS", qk_port_ingress_qos, qk_port_ingress_qos_list,
                            nullptr);
    qk_sched_register_stage(QK_STAGE_EGRESS_QOS, "Egress QoS", qk_port_egress_qos, qk_port_egress_qos_list,
                            nullptr);
}

uint32_t qk_qos_stage_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_stage_rows, (uint32_t)std::size(qk_qos_stage_rows)) == 0 ? 0 : 1;
}

void qk_qos_stage_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_stage_rows, (uint32_t)std::size(qk_qos_stage_rows));
}
