// Token-bucket policers of QoS: the charges of a packet context or one
// frame (control traffic exempt), the conversion of a QoS policer
// configuration into tokens per 20 ms period, and the recomputation of a
// port's policers when its speed changes (operation 303).
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qos/qk_qos_table.h"

namespace {

// Works on two paths that meet in the token buckets. On the packet path, qk_police_list and
// qk_police pick bytes or packets as the amount and leave the verdict to qk_police_charge. On the
// configuration path, qk_qos_update_policers_ltl reads the port speed and visits the port's row in
// the tables, qk_qos_update_buckets pairs the policers of a pinst with the classes of its
// installed policy, and qk_qos_init_bucket stores the resulting refills and depths. The
// configuration lock is taken before a bucket's lock.
constexpr uint16_t QK_L3_CONTROL_PORT = 4785;

// Speed (Mbit/s) x 10,000 / 8 x value / 50: bytes per 20 ms for a percent.
uint64_t qk_qos_percent_tokens(uint32_t speed, uint64_t value)
{
    // One percent of 1 Mbit/s is 10,000 bit/s, or 1,250 bytes. Speed 1000 and value 10 give
    // 1,250,000 x 10 / 50 = 250,000 bytes per period. The cast precedes the product because speed
    // x 10,000 passes 32 bits above 429,496 Mbit/s.
    uint64_t per_s = (uint64_t)speed * 10000u / 8u;
    return per_s * value / 50u;
}

}  // namespace

uint32_t qk_police_is_l3_control(qk_packet_context *ctx)
{
    qk_qos_need_fields(ctx, QK_HF_IP_PROTO);
    // 17 is UDP. Testing it first keeps the destination port from being asked for on other
    // traffic.
    if (ctx->l3_type != QK_L3_IPV4 || ctx->ip_proto != 17)
        return 0;
    qk_qos_need_fields(ctx, QK_HF_L4_DPORT);
    return ctx->l4_type == QK_L4_TCPUDP && ctx->l4_dport == QK_L3_CONTROL_PORT;
}

namespace {

bool qk_police_exempt(qk_packet_context *ctx)
{
    // The two ethertypes count only under QK_ENCAP_SNAP_OWN; with another encapsulation the same
    // values fall through to the UDP port test.
    if ((ctx->encap_type == QK_ENCAP_SNAP_OWN && (ctx->ethertype == 0x0120 || ctx->ethertype == 0x0132)) ||
        qk_police_is_l3_control(ctx)) {
        POLICER_LOG(0x10, "policer returning CONFORM for AIPC pkt\n");
        return true;
    }
    return false;
}

}  // namespace

uint32_t qk_police_list(qk_packet_context *ctx, qk_police_bucket *b, uint8_t force)
{
    // A nonzero force skips the exemption, so control traffic is charged as well.
    if (!force && qk_police_exempt(ctx))
        return QK_POLICE_CONFORM;
    // A context not grouped yet (a per-packet stage) is its one frame.
    uint64_t pkts = ctx->list_count ? ctx->list_count : 1;
    // A list of 3 frames with 4,500 bytes costs 4,500 tokens in a QK_POLICE_BYTES bucket and 3 in
    // another; both figures are passed on in either case.
    uint64_t bytes = ctx->list_count ? ctx->list_bytes : ctx->len;
    uint64_t amount = b->flags == QK_POLICE_BYTES ? bytes : pkts;
    return qk_police_charge(b, amount, bytes, pkts);
}

uint32_t qk_police(qk_packet_context *ctx, qk_police_bucket *b)
{
    if (qk_police_exempt(ctx))
        return QK_POLICE_CONFORM;
    uint64_t amount = b->flags == QK_POLICE_BYTES ? ctx->len : 1;
    return qk_police_charge(b, amount, ctx->len, 1);
}

uint64_t qk_qos_rate_to_tokens(uint32_t speed, uint64_t rate, uint32_t unit)
{
    switch (unit) {
    case QK_QOS_RATE_PERCENT:
        return qk_qos_percent_tokens(speed, rate);
    case QK_QOS_RATE_TIME:
        QOSTBL_LOG(0x80,
                   "QOSTABLE_INTERNAL_ERR %s: rate to token - Policer being configured with TIME spec - not supported "
                   "%ld\n",
                   __func__, (long)rate);
        return 0;
    case QK_QOS_RATE_BPS:
        // 400 is 8 bits x 50 periods per second: 1,000,000 bit/s becomes 2,500 bytes. The
        // remainder is dropped, so a rate below 400 yields 0.
        return rate / 400u;
    case QK_QOS_RATE_PPS:
        return rate / 50u;
    default:
        return 0;
    }
}

uint64_t qk_qos_size_to_tokens(uint32_t speed, uint64_t burst, uint32_t unit, uint64_t refill)
{
    switch (unit) {
    case 1:
    case 2:
        return burst;
    // A burst given as time becomes whole refill periods, at least one, so a short burst still
    // leaves room for one refill. With a 20,000 us period, 50,000 us is 2 periods and the depth is
    // twice the refill.
    case 3: {
        uint64_t periods = burst / QK_QOS_BUCKET_PERIOD_US;
        return (periods ? periods : 1) * refill;
    }
    case 4:
        return qk_qos_percent_tokens(speed, burst);
    default:
        return 0;
    }
}

void qk_qos_init_bucket(qk_police_bucket *b, uint32_t speed, const qk_qos_policer_t *cfg)
{
    if (!b || !cfg)
        return;
    // The refills come first because a depth given as time is a multiple of its refill. Computing
    // the four values before locking keeps the lock held for the stores alone.
    const uint64_t committed_refill = qk_qos_rate_to_tokens(speed, cfg->cir, cfg->rate_unit);
    const uint64_t peak_refill = qk_qos_rate_to_tokens(speed, cfg->pir, cfg->rate_unit);
    const uint64_t committed_depth = qk_qos_size_to_tokens(speed, cfg->bc, cfg->burst_unit, committed_refill);
    const uint64_t peak_depth = qk_qos_size_to_tokens(speed, cfg->be, cfg->burst_unit, peak_refill);
    // A started bucket's refill timer reads these under the bucket's lock
    // (taken after the configuration lock, as the packet path takes them).
    if (b->lock)
        qk_spin_lock(b->lock);
    b->committed_refill = committed_refill;
    b->peak_refill = peak_refill;
    b->committed_depth = committed_depth;
    b->peak_depth = peak_depth;
    if (b->lock)
        qk_spin_unlock(b->lock);
}

qk_qos_policer_t *qk_qos_get_policer(int32_t session, uint32_t node_id)
{
    qk_qos_policer_t *r = nullptr;
    bool done = false;
    if (session == 1 || session == 2) {
        qk_qos_policy_node_t *n = nullptr;
        if (qk_int32_list_get_data(&qk_qos_session[session].qos_add_node, node_id, &n) == 1 && n) {
            // A pending node with this id ends the search even when it is not a policer: the
            // result is then null and the installed nodes are not consulted.
            done = true;
            if (n->kind == QK_QOS_NODE_POLICER) {
                QOSTBL_LOG(0x10, "qkqostable: get policer - in pending list!\n");
                r = &n->policer;
            }
        }
    }
    if (!done) {
        qk_qos_policy_node_t *n = qk_qos_installed_node(node_id);
        if (n && n->kind == QK_QOS_NODE_POLICER) {
            QOSTBL_LOG(0x10, "qkqostable: get policer - found in installed list!\n");
            r = &n->policer;
        }
    }
    QOSTBL_LOG(0x10, "qkqostable: get policer - %s\n", r ? "success" : "fail");
    return r;
}

void qk_qos_update_buckets(uint32_t, dp_pinst *p, uint32_t speed)
{
    if (!p) {
        QOSTBL_LOG(0x80, "QOSTABLE_INV_ARGS %s: update buckets - Pinst is NULL \n", __func__);
        return;
    }
    const qk_qos_policy_t *policy = qk_qos_installed_policy(p->policy_id);
    if (!policy) {
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: update buckets -referenced policy not found %d\n", __func__,
                   p->policy_id);
        return;
    }
    // Index i below addresses both the policy's classes and the pinst's policers, so differing
    // counts stop the update before a bucket changes.
    if (policy->class_array_size != p->classmap_cnt) {
        QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s %d: QK_ASSERT FAILURE\n", __func__, __LINE__);
        return;
    }
    for (uint32_t i = 0; i < p->classmap_cnt; i++) {
        if (!p->policers || !p->policers[i])
            continue;
        uint32_t id = (uint32_t)policy->classes[i].policer_id;
        if (id >= QK_QOS_MAX_NODES_PER_LC) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_MSG %s: update buckets - pinst referenced policer no longer found %d\n",
                       __func__, id);
            continue;
        }
        // Session 0 bypasses the pending lists, so running buckets follow the installed
        // configuration.
        const qk_qos_policer_t *cfg = qk_qos_get_policer(0, id);
        if (!cfg) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_MSG %s: update buckets - pinst referenced policer config not found %d\n",
                       __func__, id);
            continue;
        }
        qk_qos_init_bucket(&p->policers[i]->bucket, speed, cfg);
    }
}

uint32_t qk_qos_port_speed(uint32_t ltl)
{
    uint32_t speed = 0;
    if (qk_get_port_speed(ltl, &speed) != 0)
        speed = 1000;
    return speed;
}

uint32_t qk_qos_update_policers_ltl(uint32_t ltl)
{
    if (ltl >= QK_QOS_LTLS || !qk_qos_port_table || !qk_get_ltl_port_entry_valid(ltl))
        return 1;
    uint32_t speed = qk_qos_port_speed(ltl);
    for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++) {
        qk_qos_port_row_t *row = qk_qos_row(t, ltl);
        if (!row) {
            QOSTBL_LOG(0x10, "qkqostable: update policers - failed for ltl %d\n", ltl);
            continue;
        }
        // The lock is taken per table and covers both directions of the row, so the two are
        // recomputed from the same configuration.
        qk_write_lock(&qk_qos_config_lock);
        if (row->in)
            qk_qos_update_buckets(ltl, row->in, speed);
        if (row->out)
            qk_qos_update_buckets(ltl, row->out, speed);
        qk_write_unlock(&qk_qos_config_lock);
    }
    // Reports 0 once the port has passed the first test, even if a table had no row or an update
    // was refused; those cases show in the log.
    return 0;
}

void qk_qos_update_policers(uint32_t pc_ltl)
{
    qk_qos_update_policers_ltl(pc_ltl);
}

uint32_t qk_qos_update_policers_op(uint32_t ltl)
{
    return qk_qos_update_policers_ltl(ltl);
}
