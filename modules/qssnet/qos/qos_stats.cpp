// QoS policy statistics: whether an instance changed (operation 993) and
// its record counts (993, 239), the per-class records with the policer's
// state (240) and the per-filter records of match-any classes (260).
// They read the instances under the configuration lock, which port
// teardown takes for writing before it frees them.
#include <cstring>
#include <iterator>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "channel/qk_pc_table.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

// Answers statistics queries by finding a port's policy instance in the current lookup table,
// taking the installed policy it names and walking that policy's classes. A reader first asks for
// the counts, which size its buffer, and then fetches the class or filter records into the space
// behind its request. The figures come from three places: the instance's own counters, the queue
// counters of the port or of a channel's members, and the policers' buckets. The configuration
// lock is held across each walk, since the instance, policy and node pointers are used without any
// reference of their own.
bool is_match_any(const qk_qos_policy_node_t *n)
{
    return n->kind == QK_QOS_NODE_CLASSMAP && n->cmap.op == QK_QOS_OP_OR;
}

// Gives null both for an id with no installed node and for a node of another kind, so a non-null
// result means that n->cmap may be read.
qk_qos_policy_node_t *class_node(uint32_t id)
{
    qk_qos_policy_node_t *n = qk_qos_installed_node(id);
    return n && n->kind == QK_QOS_NODE_CLASSMAP ? n : nullptr;
}

// Counts classes, match-any filters and (with policers) installed policers;
// 2 with the id of a class map that is not installed.
uint32_t count_nodes(const qk_qos_policy_t *policy, qk_qos_stats_nodes *out, bool policers, const char *fn,
                     uint32_t *missing)
{
    // A policy with three classes, two of them match-any with 3 and 4 filters, gives
    // num_class_stats 3 and num_matchany_stats 7. When a class is missing the walk stops there,
    // and the counts gathered up to it stay in *out.
    for (uint32_t i = 0; i < policy->class_array_size; i++) {
        uint32_t cid = (uint32_t)policy->classes[i].class_id;
        qk_qos_policy_node_t *n = class_node(cid);
        if (!n) {
            QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: stats prep -  Classmap in the policy not found %d\n", fn, cid);
            *missing = cid;
            return 2;
        }
        out->num_class_stats++;
        if (is_match_any(n))
            out->num_matchany_stats = (uint16_t)(out->num_matchany_stats + n->cmap.filter_count);
        // An action group whose policer_id finds no installed policer adds nothing, so
        // num_policers can be lower than the number of classes.
        if (policers && qk_qos_get_policer(0, (uint32_t)policy->classes[i].policer_id))
            out->num_policers++;
    }
    return 0;
}

// Returns 0 with the counts, 2 when a class map is missing, and 1 for the rest. The 1 includes an
// instance that exists but has not changed: qk_qos_get_dao_pinst hands it out once per change,
// unless full export is on. A call that gets the instance therefore uses up its change mark.
uint32_t qk_qos_get_stats_nodes(uint32_t ltl, void *buf1, void *buf2)
{
    if (!buf1 || !buf2) {
        QOSTBL_LOG(0x01, "%s NULL INPUT\n", __func__);
        return 1;
    }
    uint32_t use;
    memcpy(&use, buf1, 4);
    qk_read_lock(&qk_qos_config_lock);
    uint32_t rc = 1;
    dp_pinst *p = qk_qos_get_dao_pinst(ltl, use);
    if (p) {
        qk_qos_stats_nodes out = {};
        const qk_qos_policy_t *policy = qk_qos_installed_policy(p->policy_id);
        if (!policy) {
            QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: stats prep - Policy not found\n", __func__);
        } else {
            QOSTBL_LOG(0x10, "%s policy->class_array_size %u\n", __func__, policy->class_array_size);
            uint32_t missing = 0;
            rc = count_nodes(policy, &out, true, __func__, &missing);
        }
        // Runs for failures too: a missing policy yields all zeros and a missing class the counts
        // up to it. If no instance was handed out, buf2 is left untouched.
        memcpy(buf2, &out, sizeof out);
    }
    qk_read_unlock(&qk_qos_config_lock);
    return rc;
}

// Unlike qk_qos_get_stats_nodes, this looks the instance up from a full request record and ignores
// the change marks, so it can be repeated with the same answer.
uint32_t qk_qos_get_stats_prep(uint32_t, void *buf1, void *buf2)
{
    if (!buf1 || !buf2)
        return 2;
    qk_qos_pinst_t rec;
    memcpy(&rec, buf1, sizeof rec);
    // Zeroed before the lookup, so that a caller who gets 1, or 2 for a missing policy, reads zero
    // counts.
    memset(buf2, 0, 4);
    qk_read_lock(&qk_qos_config_lock);
    uint32_t rc;
    dp_pinst *p = qk_qos_lookup_pinst(&rec);
    const qk_qos_policy_t *policy = p ? qk_qos_installed_policy(p->policy_id) : nullptr;
    if (!p) {
        rc = 1;
    } else if (!policy) {
        QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: stats prep - Policy not found\n", __func__);
        qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Policy not found for table ref %d", __func__,
                                 p->policy_id);
        rc = 2;
    } else {
        // Policers are left out of this count, and just the first 4 bytes of the structure go
        // back, the same length that was zeroed above.
        qk_qos_stats_nodes out = {};
        uint32_t missing = 0;
        rc = count_nodes(policy, &out, false, __func__, &missing);
        if (rc)
            qk_datapath_syslog_print(3, "ipqos-hsw", "function %s Classmap in the policy not found%d", __func__,
                                     missing);
        memcpy(buf2, &out, 4);
    }
    qk_read_unlock(&qk_qos_config_lock);
    return rc;
}

// The members of a channel port: 0, 1 when the port has no channel entry, 2
// when its members cannot be read.
uint32_t channel_members(uint32_t ltl, qk_channel_members_t *m)
{
    uint32_t index = 0;
    if (qk_get_port_pc_entry_index(ltl, &index) != 0)
        return 1;
    *m = {};
    // *m was emptied first, so slots that the call does not fill hold zeros. The two failure codes
    // stay apart because the callers log them differently.
    return qk_get_channel_members(index, m) != 0 ? 2 : 0;
}

// A class queue's counters on a port: an uplink's own, where each call that
// fails leaves its fields; a channel's as the sum over its members, from 0.
struct queue_counts {
    // The rates are 64 bits wide although qk_qos_get_qrate delivers 32: two members at
    // 3,000,000,000 each sum to 6,000,000,000, which a 32-bit field could not hold.
    uint64_t bytes, packets, drop_bytes, drop_packets, rate_in, rate_out;
};

// Counters and rates are fetched by separate calls, and one that fails adds nothing. A member can
// thus contribute its rates without its counters, and the sum for the channel still goes ahead.
void add_member_queue(uint32_t ltl, uint32_t cid, queue_counts *q)
{
    uint64_t b = 0, pk = 0, db = 0, dp = 0;
    if (qk_qos_get_qstats(ltl, cid, &b, &pk, &db, &dp) == 0) {
        q->bytes += b, q->packets += pk, q->drop_bytes += db, q->drop_packets += dp;
    }
    uint32_t ri = 0, ro = 0;
    if (qk_qos_get_qrate(ltl, cid, &ri, &ro) == 0) {
        q->rate_in += ri, q->rate_out += ro;
    }
}

void sum_channel_queue(const qk_channel_members_t &m, uint32_t cid, queue_counts *q)
{
    *q = {};
    // Members are kept in sub-groups with a count for each. The second bound on k keeps a count
    // larger than the slot array from reading past it.
    for (uint32_t g = 0; g < QK_PC_SUB_GROUPS; g++)
        for (uint32_t k = 0; k < m.count[g] && k < QK_PC_SG_SLOTS; k++)
            add_member_queue(m.member[g][k], cid, q);
}

// Lays the bucket out as twelve 64-bit values, 96 bytes, in the order the record's bucket area
// uses: refill, depth and tokens as committed and peak pairs, then conform, exceed and violate as
// bytes and packets. Reordering the list would shift values into other fields for the reader. If
// the bucket has a lock, the caller holds it.
void bucket_copy(uint8_t *dst, const qk_police_bucket *b)
{
    const uint64_t v[12] = {b->committed_refill, b->peak_refill,   b->committed_depth, b->peak_depth,
                            b->committed_tokens, b->peak_tokens,   b->conform_bytes,   b->conform_packets,
                            b->exceed_bytes,     b->exceed_packets, b->violate_bytes,   b->violate_packets};
    memcpy(dst, v, sizeof v);
}

// Key 4 reads and clears, key 5 reports class counters of every class,
// other keys queue statistics for queuing classes.
uint32_t qk_qos_get_stats_data(uint32_t key, void *buf, uint32_t *count)
{
    if (!buf || !count)
        return 1;
    // The buffer carries the request record first and the class records right behind it. On return
    // the request is unchanged and the class records have been filled in place.
    qk_qos_pinst_t rec;
    memcpy(&rec, buf, sizeof rec);
    bool clear = key == 4;
    // Clearing writes the counters: the lock is held for writing then.
    if (clear)
        qk_write_lock(&qk_qos_config_lock);
    else
        qk_read_lock(&qk_qos_config_lock);
    uint32_t rc = 0;
    // The single-pass loop gives every failure one way out, to the unlock below. A break inside
    // the class loop leaves just that loop, but as it is the last step this ends at the same
    // unlock.
    do {
        dp_pinst *p = qk_qos_lookup_pinst(&rec);
        if (!p) {
            rc = 1;
            break;
        }
        const qk_qos_policy_t *policy = qk_qos_installed_policy(p->policy_id);
        if (!policy) {
            QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: stats data - Policy not found %d, ltl is %d\n", __func__,
                       p->policy_id, rec.target);
            rc = 1;
            break;
        }
        // Both arrays are indexed by class below, so an instance lacking either one is refused
        // with 4, a code this function uses for nothing else.
        if (!p->counters || !p->policers) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: stats data - Pinst doesn't have counters\n", __func__);
            rc = 4;
            break;
        }
        // *count is in bytes and must make room for exactly the instance's number of classes; a
        // remainder smaller than a record is ignored. With 3 classes, anything from 3 record sizes
        // up to just under 4 passes.
        if (*count / sizeof(qk_qos_class_stats) != p->classmap_cnt) {
            QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: stats data - Class-map count not same\n", __func__);
            rc = 1;
            break;
        }
        uint8_t *out = static_cast<uint8_t *>(buf) + sizeof(qk_qos_pinst_t);
        // The index i runs through the instance's counters and policers and the policy's classes
        // in step, hence the stop at the shorter of the two counts.
        for (uint32_t i = 0; i < p->classmap_cnt && i < policy->class_array_size; i++) {
            qk_qos_class_stats cs;
            // The caller's record is loaded first, so a field that is not set below goes back as
            // it came in, for example the queue counters after a failed read.
            memcpy(&cs, out + i * sizeof cs, sizeof cs);
            const qk_qos_action_group_t &g = policy->classes[i];
            uint32_t cid = (uint32_t)g.class_id;
            qk_qos_policy_node_t *n = class_node(cid);
            if (!n) {
                // Ends the walk with the records before this one already written back and, under
                // key 4, their counters already cleared.
                rc = 1;
                break;
            }
            cs.class_id = cid;
            // Queuing classes take their figures from the queues unless key 5 asks for the class
            // counters. On a channel port they are summed over the members, and a channel whose
            // members cannot be found fails the whole call.
            if (qk_qos_is_queue_type(&n->cmap) && key != 5 && qk_ltl_is_pc(rec.target)) {
                qk_channel_members_t m;
                uint32_t found = channel_members(rec.target, &m);
                if (found == 1)
                    QOSTBL_LOG(0x80,
                               "QOSTABLE_INTERNAL_ERR %s: stats data - could not find pc_entry_index for ltl %d \n",
                               __func__, rec.target);
                if (found == 2)
                    QOSTBL_LOG(0x80, "QOSTABLE_INTERNAL_ERR %s: stats data - could not find portchannel members\n",
                               __func__);
                if (found != 0) {
                    rc = 1;
                    break;
                }
                queue_counts q;
                sum_channel_queue(m, cid, &q);
                cs.bytes = q.bytes, cs.packets = q.packets, cs.drop_bytes = q.drop_bytes;
                cs.drop_packets = q.drop_packets, cs.rate_in = q.rate_in, cs.rate_out = q.rate_out;
            } else if (qk_qos_is_queue_type(&n->cmap) && key != 5) {
                uint64_t b = 0, pk = 0, db = 0, dp = 0;
                if (qk_qos_get_qstats(rec.target, cid, &b, &pk, &db, &dp) == 0) {
                    cs.bytes = b, cs.packets = pk, cs.drop_bytes = db, cs.drop_packets = dp;
                }
                uint32_t ri = 0, ro = 0;
                if (qk_qos_get_qrate(rec.target, cid, &ri, &ro) == 0) {
                    cs.rate_in = ri, cs.rate_out = ro;
                }
            } else {
                // Relaxed loads read each value whole but do not tie the two together: a frame
                // counted in between may show in packets and not yet in bytes.
                cs.bytes = __atomic_load_n(&p->counters[i].bytes, __ATOMIC_RELAXED);
                cs.packets = __atomic_load_n(&p->counters[i].packets, __ATOMIC_RELAXED);
            }
            // Tells the reader how many filter records belong to this class; a match-all class
            // reports 0, in line with the counting in count_nodes.
            cs.filter_count = is_match_any(n) ? n->cmap.filter_count : 0;
            dp_policer *pol = p->policers[i];
            if (pol) {
                cs.policer_id = (uint32_t)g.policer_id;
                // Frames charge the bucket under its lock; a clear takes
                // exactly what was read.
                qk_police_bucket *b = &pol->bucket;
                if (b->lock)
                    qk_spin_lock(b->lock);
                bucket_copy(reinterpret_cast<uint8_t *>(&cs) + offsetof(qk_qos_class_stats, bucket), b);
                // Just the six conform, exceed and violate tallies restart. Tokens, depths and
                // refill values stay, so a clear does not change how the next frames are policed.
                if (clear) {
                    b->conform_bytes = b->conform_packets = 0;
                    b->exceed_bytes = b->exceed_packets = 0;
                    b->violate_bytes = b->violate_packets = 0;
                }
                if (b->lock)
                    qk_spin_unlock(b->lock);
            } else {
                // Marks a class without a policer. The bucket area is not written in this case and
                // must not be read as a policer's state.
                cs.policer_id = 0xFFFFFFFFu;
            }
            memcpy(out + i * sizeof cs, &cs, sizeof cs);
            if (clear) {
                __atomic_store_n(&p->counters[i].bytes, 0, __ATOMIC_RELAXED);
                __atomic_store_n(&p->counters[i].packets, 0, __ATOMIC_RELAXED);
            }
        }
    } while (false);
    if (clear)
        qk_write_unlock(&qk_qos_config_lock);
    else
        qk_read_unlock(&qk_qos_config_lock);
    return rc;
}

// The records are written only as far as the count word's area reaches.
uint32_t qk_qos_get_matchany_data(uint32_t key, void *buf, uint32_t *count)
{
    if (!buf || !count)
        return 2;
    qk_qos_pinst_t rec;
    memcpy(&rec, buf, sizeof rec);
    bool clear = key == 4;
    if (clear)
        qk_write_lock(&qk_qos_config_lock);
    else
        qk_read_lock(&qk_qos_config_lock);
    uint32_t rc = 0;
    // The room is counted in whole records. With room for 5 and two match-any classes of 3 and 4
    // filters, 3 and then 2 records are written and the call still returns 0.
    uint32_t room = *count / sizeof(qk_qos_filter_stats), written = 0;
    uint8_t *out = static_cast<uint8_t *>(buf) + sizeof(qk_qos_pinst_t);
    do {
        dp_pinst *p = qk_qos_lookup_pinst(&rec);
        if (!p) {
            rc = 1;
            break;
        }
        const qk_qos_policy_t *policy = qk_qos_installed_policy(p->policy_id);
        if (!policy) {
            QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: matchany data - Policy not found %d\n", __func__, p->policy_id);
            rc = 1;
            break;
        }
        for (uint32_t i = 0; i < policy->class_array_size && i < p->classmap_cnt && rc == 0; i++) {
            uint32_t cid = (uint32_t)policy->classes[i].class_id;
            qk_qos_policy_node_t *n = class_node(cid);
            if (!n) {
                QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: matchany data - Classmap in the policy not found %d\n",
                           __func__, cid);
                rc = 2;
                break;
            }
            // Skipping a class does not advance written, so the records are packed without gaps. A
            // reader tells them apart by filter_id, not by the class's position in the policy.
            if (!is_match_any(n))
                continue;
            if (!p->counters || !p->counters[i].filters) {
                QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: matchany data - Stats counters are missing for some reason\n",
                           __func__);
                rc = 1;
                break;
            }
            // Queue figures are given just for key 3 here. Under other keys a queuing class
            // reports its filters' own counters, whereas qk_qos_get_stats_data turns to the queues
            // for every key but 5.
            bool queue = qk_qos_is_queue_type(&n->cmap) && key == 3;
            qk_channel_members_t m;
            bool channel = queue && qk_ltl_is_pc(rec.target);
            if (channel) {
                uint32_t found = channel_members(rec.target, &m);
                if (found == 1)
                    QOSTBL_LOG(0x80,
                               "QOSTABLE_POLICY_ERR %s: matchany data - could not find pc_entry_index for ltl %d \n",
                               __func__, rec.target);
                if (found == 2)
                    QOSTBL_LOG(0x80, "QOSTABLE_POLICY_ERR %s: matchany data - could not find portchannel members\n",
                               __func__);
                if (found != 0) {
                    rc = 1;
                    break;
                }
            }
            // Filters vary in length, so fp steps through them by bytes while j counts them and
            // picks the matching entry in the instance's filter counters. The two must advance
            // together.
            const uint8_t *fp = n->cmap.filters;
            for (uint32_t j = 0; j < n->cmap.filter_count && written < room; j++) {
                auto *f = reinterpret_cast<const qk_qos_filter_t *>(fp);
                // The length of such a filter is not known, so the rest of this class cannot be
                // walked. The next class is still reported and rc stays 0.
                if (f->type == QK_QOS_MATCH_ANY || f->type > QK_QOS_MATCH_PROTOCOL_Q)
                    break;
                qk_qos_filter_stats fs = {};
                fs.filter_id = f->filter_id;
                if (channel) {
                    queue_counts q;
                    sum_channel_queue(m, cid, &q);
                    // Queue counters exist per class and not per filter, so the filters of one
                    // queuing class all carry the same drop totals. Adding up their records would
                    // count the drops several times.
                    fs.bytes = q.drop_bytes, fs.packets = q.drop_packets;
                } else if (queue) {
                    uint64_t b = 0, pk = 0, db = 0, dp = 0;
                    if (qk_qos_get_qstats(rec.target, cid, &b, &pk, &db, &dp) == 0)
                        fs.bytes = db, fs.packets = dp;
                } else {
                    // Frames add to the filter counters with relaxed atomics.
                    fs.bytes = __atomic_load_n(&p->counters[i].filters[j].bytes, __ATOMIC_RELAXED);
                    fs.packets = __atomic_load_n(&p->counters[i].filters[j].packets, __ATOMIC_RELAXED);
                    if (clear) {
                        __atomic_store_n(&p->counters[i].filters[j].bytes, 0, __ATOMIC_RELAXED);
                        __atomic_store_n(&p->counters[i].filters[j].packets, 0, __ATOMIC_RELAXED);
                    }
                }
                memcpy(out + written * sizeof fs, &fs, sizeof fs);
                written++;
                fp += qk_qos_filter_size(f);
            }
        }
    } while (false);
    if (clear)
        qk_write_unlock(&qk_qos_config_lock);
    else
        qk_read_unlock(&qk_qos_config_lock);
    return rc;
}

// A handler's signature decides its column: those with a buffer and a count go in the third
// function slot, those with two buffers in the fourth. The request and reply sizes follow.
const qk_dpa_op_impl qk_qos_stats_rows[] = {
    {993, "qk_qos_get_stats_nodes", nullptr, nullptr, nullptr, qk_qos_get_stats_nodes, 4, 8},
    {239, "qk_qos_get_stats_prep", nullptr, nullptr, nullptr, qk_qos_get_stats_prep, 19, 4},
    {240, "qk_qos_get_stats_data", nullptr, nullptr, qk_qos_get_stats_data, nullptr, 19, 0},
    {260, "qk_qos_get_matchany_data", nullptr, nullptr, qk_qos_get_matchany_data, nullptr, 19, 0},
};

}  // namespace

uint32_t qk_qos_stats_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_stats_rows, (uint32_t)std::size(qk_qos_stats_rows)) == 0 ? 0 : 1;
}

// Also reached when qk_qos_table_init fails, even if it failed before these rows were registered.
void qk_qos_stats_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_stats_rows, (uint32_t)std::size(qk_qos_stats_rows));
}
