// Port statistics: the agent's 400-byte record, channels reported as the sum
// of their members, clearing that keeps a channel's totals steady when one
// member is cleared, the smoothed rates of every five seconds and the
// statistics-cleared indicator.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// The record is handled as 50 words of 8 bytes, and an index means the same counter in every
// function below: 0 is received packets, 6 received bytes, 15 sent packets, 20 sent bytes and 31
// the BPDU count.
constexpr uint32_t QK_STATS_WORDS = 50;
// Used as a fixed divisor, so the rates are right only if the update really runs every five
// seconds.
constexpr uint32_t QK_RATE_INTERVAL_SEC = 5;

// Word views of the record.
struct qk_stats_words {
    uint64_t w[QK_STATS_WORDS];
};
// The record is copied whole to and from callers' buffers, so a size mismatch would overrun one
// side.
static_assert(sizeof(qk_stats_words) == sizeof(qk_port_stats_t));

// Words of a member added to its channel's record.
bool qk_stats_summed_word(uint32_t i)
{
    // Words 2 and 7, the receive flood counters, are left out. Word 31 is not in the set either;
    // qk_get_port_stats adds it by itself.
    return i == 0 || i == 1 || (i >= 3 && i <= 6) || (i >= 8 && i <= 27);
}

// Words of a member taken off its channel's own counters when the channel is
// cleared.
bool qk_stats_cleared_word(uint32_t i)
{
    // Every index accepted here must have a counter, because the clear dereferences
    // qk_stats_counter's result without a test. That is why the rate words 12, 13, 26 and 27,
    // summed above, are missing.
    return i == 0 || i == 1 || (i >= 3 && i <= 6) || (i >= 8 && i <= 11) || (i >= 15 && i <= 25);
}

// The entry's counter behind a word of the record (words 0-11, 15-25).
uint64_t *qk_stats_counter(qk_port_stats_block_t &b, uint32_t i)
{
    // The position in this list is the word index, so the order must follow the record. Words 12
    // to 14 are null, and so are those past 25, which the initializer leaves out.
    uint64_t *map[QK_STATS_WORDS] = {
        &b.rx_pkts,        &b.rx_ucast_pkts,  &b.rx_flood_pkts,  &b.rx_bcast_pkts,  &b.rx_jumbo_pkts,
        &b.rx_mcast_pkts,  &b.rx_bytes,       &b.rx_flood_bytes, &b.rx_ucast_bytes, &b.rx_mcast_bytes,
        &b.rx_bcast_bytes, &b.rx_drops,       nullptr,           nullptr,           nullptr,
        &b.tx_pkts,        &b.tx_ucast_pkts,  &b.tx_bcast_pkts,  &b.tx_jumbo_pkts,  &b.tx_mcast_pkts,
        &b.tx_bytes,       &b.tx_ucast_bytes, &b.tx_mcast_bytes, &b.tx_bcast_bytes, &b.tx_drops,
        &b.tx_flood_pkts,
    };
    return i < QK_STATS_WORDS ? map[i] : nullptr;
}

// A word of the block as the switching threads count it (qk_port_count) and
// the rate timer and the firewall store it: whole, with relaxed atomics.
template <typename T> T qk_stats_ld(const T &word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}
template <typename T> void qk_stats_st(T &word, T v)
{
    __atomic_store_n(&word, v, __ATOMIC_RELAXED);
}
// A counter moved by the operations (a clear's carry or offset) while the
// switching threads may count in it: one load and one store, as they do.
void qk_stats_add(uint64_t &word, uint64_t n)
{
    // Unsigned arithmetic wraps, so a caller subtracts by passing a negated amount: a word of 100
    // with n = -30 becomes 70.
    qk_stats_st(word, qk_stats_ld(word) + n);
}

// Words 14, 28 to 30, 44 and 45 are not written, so the caller must pass a zeroed record.
void qk_stats_fill(qk_port_entry_t *e, qk_stats_words &r)
{
    qk_port_stats_block_t &b = e->stats;
    for (uint32_t i = 0; i <= 25; i++)
        if (uint64_t *c = qk_stats_counter(b, i))
            r.w[i] = qk_stats_ld(*c);
    r.w[12] = qk_stats_ld(b.rx_byte_rate);
    r.w[13] = qk_stats_ld(b.rx_pkt_rate);
    r.w[26] = qk_stats_ld(b.tx_byte_rate);
    r.w[27] = qk_stats_ld(b.tx_pkt_rate);
    r.w[31] = qk_stats_ld(b.bpdu_count);
    // Two 32-bit indicators share word 32, the cleared one in its first four bytes.
    uint32_t ind[2] = {qk_stats_ld(b.stats_cleared), qk_stats_ld(b.stats_carried)};
    memcpy(&r.w[32], ind, 8);
    for (uint32_t i = 0; i <= 10; i++)
        r.w[33 + i] = qk_stats_ld(b.dfw[i]);
    // Counter j of dfw goes to word 33 + j in both loops; 11 and 12, which would be words 44 and
    // 45, are skipped.
    for (uint32_t i = 0; i < 4; i++)
        r.w[46 + i] = qk_stats_ld(b.dfw[13 + i]);
}

// Returns m when the members could be read and null otherwise; m is zeroed first, so no count or
// slot is left undefined.
qk_channel_members_t *qk_stats_members(const qk_port_entry_t *pc, qk_channel_members_t *m)
{
    memset(m, 0, sizeof *m);
    return qk_porttable_ops.get_channel_members(pc->pc_entry_index, m) == 0 ? m : nullptr;
}

// fn(member LTL, member record) for every member of a channel whose read
// succeeds, over the first count slots of each sub-group.
template <typename F> void qk_stats_each_member(const qk_port_entry_t *pc, F fn)
{
    qk_channel_members_t m;
    if (!qk_stats_members(pc, &m))
        return;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        // The limit keeps a count larger than the sub-group from reading past its slots.
        uint32_t n = m.count[s] < QK_PC_SG_SLOTS ? m.count[s] : QK_PC_SG_SLOTS;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t member = m.member[s][i];
            qk_stats_words r{};
            // A zero slot is empty. The channel itself must be skipped too, because
            // qk_get_port_stats on a channel comes back here and would recurse without end.
            if (member && member != pc->ltl && qk_get_port_stats(member, &r) == 0)
                fn(member, r);
        }
    }
}

// One smoothed rate step.
void qk_rate_step(uint64_t cur, uint64_t &last, uint64_t &rate, uint32_t weight)
{
    // With last at 1000 and cur at 6000 this gives 1000 per second; the remainder of the division
    // is dropped.
    int64_t per_second = (int64_t)(cur - qk_stats_ld(last)) / (int64_t)QK_RATE_INTERVAL_SEC;
    uint64_t old = qk_stats_ld(rate);
    // The weight is the new sample's share in percent and must not exceed 100, since 100 - weight
    // is unsigned. The stored rate is in hundredths: at weight 60 a steady 1000 per second takes a
    // rate of 0 to 60000, then to 84000, and on towards 100000.
    qk_stats_st(rate, ((uint64_t)weight * 100 * (uint64_t)per_second + (uint64_t)(100 - weight) * old) / 100);
    qk_stats_st(last, cur);
}

uint32_t qk_op_get_port_stats(uint32_t key, void *buf)
{
    return qk_get_port_stats(key, buf);
}
// The row's handler takes a plain void pointer, so this wrapper supplies the typed one.
uint32_t qk_op_set_port_stats(uint32_t key, void *buf)
{
    return qk_set_port_stats(key, static_cast<const qk_port_stats_t *>(buf));
}
uint32_t qk_op_set_port_rate_stats(uint32_t key, void *buf)
{
    return qk_set_port_rate_stats(key, buf);
}

// A handler that needs only the key stands in the third column, one that also takes a buffer in
// the fourth. Registration and removal are given this same array and its length.
const qk_dpa_op_impl qk_port_stats_rows[] = {
    {45, "qk_get_port_stats", nullptr, qk_op_get_port_stats, nullptr, nullptr, QK_PORT_STATS_SIZE, 0},
    {136, "qk_set_port_stats", nullptr, qk_op_set_port_stats, nullptr, nullptr, QK_PORT_STATS_SIZE, 0},
    {315, "qk_set_port_rate_stats", nullptr, qk_op_set_port_rate_stats, nullptr, nullptr, QK_PORT_STATS_SIZE, 0},
    {316, "qk_update_rate_eth_veth", qk_update_rate_eth_veth, nullptr, nullptr, nullptr, 0, 0},
    {314, "qk_update_rate_eth_veth_all", qk_update_rate_eth_veth_all, nullptr, nullptr, nullptr, 0, 0},
    {47, "qk_clear_port_stats", nullptr, qk_clear_port_stats, nullptr, nullptr, 0, 0},
    {1028, "qk_clear_all_port_stats", qk_clear_all_port_stats, nullptr, nullptr, nullptr, 0, 0},
    {1027, "qk_clear_bpdu_stats", qk_clear_bpdu_stats, nullptr, nullptr, nullptr, 0, 0},
    {1132, "qk_set_all_port_stats_clear_ind", qk_set_all_port_stats_clear_ind, nullptr, nullptr, nullptr, 0, 0},
    {1052, "qk_reset_port_stats_clear_ind", qk_reset_port_stats_clear_ind, nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

uint32_t qk_port_stats_init(void)
{
    return qk_dpa_op_register(qk_port_stats_rows, std::size(qk_port_stats_rows)) == 0 ? 0 : 1;
}

void qk_port_stats_exit(void)
{
    qk_dpa_op_unregister(qk_port_stats_rows, std::size(qk_port_stats_rows));
}

// For a channel the result is its own counters plus those of its members. Its own hold what was
// carried over from cleared members, or a negative offset after the channel was cleared. The
// buffer must have room for all 400 bytes.
uint32_t qk_get_port_stats(uint32_t ltl, void *stats)
{
    if (!stats)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_stats_words r{};
    qk_platform_refresh_port_stats(ltl);  // the host keeps no counters of its own here
    qk_stats_fill(e, r);
    if (qk_ltl_is_pc(ltl)) {
        // The channel's own transmit rates are dropped, so these two words become the sum of the
        // members' rates alone.
        r.w[26] = r.w[27] = 0;
        qk_stats_each_member(e, [&](uint32_t, const qk_stats_words &m) {
            // With 10 received packets of its own and members at 100 and 50, the channel reports
            // 160.
            for (uint32_t i = 0; i < QK_STATS_WORDS; i++)
                if (qk_stats_summed_word(i))
                    r.w[i] += m.w[i];
            r.w[31] += m.w[31];
        });
    }
    memcpy(stats, &r, sizeof r);
    return QK_PT_OK;
}

// Overwrites the counters, the BPDU count and both indicators. The rate words of the record are
// ignored here; qk_set_port_rate_stats loads those.
uint32_t qk_set_port_stats(uint32_t ltl, const qk_port_stats_t *stats)
{
    if (!stats)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("Setting port stats for ltl %d\n", (int)ltl);
    qk_stats_words r;
    memcpy(&r, stats, sizeof r);
    qk_port_stats_block_t &b = e->stats;
    for (uint32_t i = 0; i <= 25; i++)
        if (uint64_t *c = qk_stats_counter(b, i))
            qk_stats_st(*c, r.w[i]);
    qk_stats_st(b.bpdu_count, r.w[31]);
    uint32_t ind[2];
    memcpy(ind, &r.w[32], 8);
    qk_stats_st(b.stats_cleared, ind[0]);
    qk_stats_st(b.stats_carried, ind[1]);
    // The next rate step measures from the loaded values.
    qk_stats_st(b.last_rx_bytes, r.w[6]);
    qk_stats_st(b.last_rx_pkts, r.w[0]);
    qk_stats_st(b.last_tx_bytes, r.w[20]);
    qk_stats_st(b.last_tx_pkts, r.w[15]);
    return QK_PT_OK;
}

// Takes a full record but reads only its four rate fields.
uint32_t qk_set_port_rate_stats(uint32_t ltl, const void *stats)
{
    if (!stats)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    const qk_port_stats_t *s = static_cast<const qk_port_stats_t *>(stats);
    qk_stats_st(e->stats.rx_byte_rate, s->rx_byte_rate);
    qk_stats_st(e->stats.rx_pkt_rate, s->rx_pkt_rate);
    qk_stats_st(e->stats.tx_byte_rate, s->tx_byte_rate);
    qk_stats_st(e->stats.tx_pkt_rate, s->tx_pkt_rate);
    return QK_PT_OK;
}

// The counters are counted by the switching threads meanwhile (qk_port_count).
void qk_compute_port_rates(qk_port_entry_t *, qk_port_stats_block_t *b)
{
    qk_rate_step(qk_stats_ld(b->rx_pkts), b->last_rx_pkts, b->rx_pkt_rate, b->rate_weight);
    qk_rate_step(qk_stats_ld(b->rx_bytes), b->last_rx_bytes, b->rx_byte_rate, b->rate_weight);
    qk_rate_step(qk_stats_ld(b->tx_pkts), b->last_tx_pkts, b->tx_pkt_rate, b->rate_weight);
    qk_rate_step(qk_stats_ld(b->tx_bytes), b->last_tx_bytes, b->tx_byte_rate, b->rate_weight);
}

uint32_t qk_update_rate_eth_veth(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_platform_refresh_port_stats(ltl);
    qk_compute_port_rates(e, &e->stats);
    return QK_PT_OK;
}

uint32_t qk_update_rate_eth_veth_all(uint32_t)
{
    if (!qk_port_table_p)
        return QK_PT_INVALID;
    // A host that computes the rates itself sets the flag (none here does).
    uint32_t host_rates = 0;
    qk_platform_update_port_rates(&host_rates);
    if (host_rates)
        return QK_PT_OK;
    uint32_t first = 0;
    // Starting one below the first uplink lets the walk find that uplink too. LTLs past the last
    // veth get no rate step here.
    for (uint32_t prev = QK_UPLINK_LTL_FIRST - 1, next = 0; qk_get_next_valid_port(prev, &next) == 0; prev = next) {
        if (next > QK_VETH_LTL_LAST)
            break;
        qk_port_entry_t *e = qk_get_ltl_port_entry(next);
        // A port that is not up keeps its last rates and base values.
        if (!e || qk_port_ld(e->port_state) != QK_PORT_STATE_UP)
            continue;
        uint32_t r = qk_update_rate_eth_veth(next);
        // The first failure is remembered and returned, but the remaining ports are still updated.
        if (r && !first)
            first = r;
    }
    return first;
}

// The order matters: take the values, move the rate bases, carry the values to the channel, zero
// the counters, and for a channel subtract its members last.
uint32_t qk_clear_port_stats(uint32_t ltl, void *)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("Clearing port stats for ltl %d\n", (int)ltl);
    qk_platform_clear_port_stats(ltl);
    qk_port_stats_block_t &b = e->stats;
    // The values the switching threads have counted so far: what is carried
    // and what the clear takes away are the same.
    qk_stats_words now{};
    for (uint32_t i = 0; i <= 25; i++)
        if (uint64_t *c = qk_stats_counter(b, i))
            now.w[i] = qk_stats_ld(*c);
    // The base drops by the amount that the clear removes, and may wrap below zero. With last at
    // 900 and 1000 counted it becomes -100; when 400 more have arrived, 400 - (-100) gives the 500
    // counted since the last step.
    qk_stats_st(b.last_rx_bytes, qk_stats_ld(b.last_rx_bytes) - now.w[6]);
    qk_stats_st(b.last_rx_pkts, qk_stats_ld(b.last_rx_pkts) - now.w[0]);
    qk_stats_st(b.last_tx_bytes, qk_stats_ld(b.last_tx_bytes) - now.w[20]);
    qk_stats_st(b.last_tx_pkts, qk_stats_ld(b.last_tx_pkts) - now.w[15]);
    // Clearing a port that has received nothing since keeps the value of the earlier clear.
    if (now.w[0])
        qk_stats_st(b.rx_pkts_at_clear, now.w[0]);
    uint32_t pc_ltl = e->pc_ltl;
    // A cleared member hands its counts to its channel, so the channel's total stays: 10 of its
    // own plus 100 from the member becomes 110 plus 0.
    if (pc_ltl && !qk_ltl_is_pc(ltl)) {
        if (qk_port_entry_t *pc = qk_get_ltl_port_entry_valid(pc_ltl)) {
            // Receive words 0, 1, 3, 5, 6, 8-11 and transmit words 15-17,
            // 19-25: every counter but the jumbo and receive flood ones.
            for (uint32_t i :
                 {0u, 1u, 3u, 5u, 6u, 8u, 9u, 10u, 11u, 15u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 24u, 25u})
                qk_stats_add(*qk_stats_counter(pc->stats, i), now.w[i]);
        }
    }
    for (uint32_t i = 0; i <= 25; i++)
        if (uint64_t *c = qk_stats_counter(b, i))
            qk_stats_st(*c, uint64_t{0});
    for (uint64_t &c : b.tx_extra)
        qk_stats_st(c, uint64_t{0});
    qk_stats_st(b.bpdu_count, uint64_t{0});
    for (uint64_t &c : e->storm_counters)
        qk_stats_st(c, uint64_t{0});
    // Entries 11, 12, 17 and 18 keep their values through a clear.
    for (uint32_t i = 0; i < QK_PORT_DFW_STATS; i++)
        if (i != 11 && i != 12 && i != 17 && i != 18)
            qk_stats_st(b.dfw[i], uint64_t{0});
    qk_porttable_ops.l2lisp_clear_port_stats(ltl);
    // The members keep their counters when their channel is cleared, so the channel takes their
    // sum as a negative offset. With members at 100 and 50 its own word wraps to -150 and the
    // reported total is 0; five more packets on a member make it 5. This must follow the zeroing
    // above, which would wipe the offset.
    if (qk_ltl_is_pc(ltl))
        qk_stats_each_member(e, [&](uint32_t, const qk_stats_words &m) {
            for (uint32_t i = 0; i < QK_STATS_WORDS; i++)
                if (qk_stats_cleared_word(i))
                    qk_stats_add(*qk_stats_counter(b, i), -m.w[i]);
        });
    return QK_PT_OK;
}

// For the carried words it does not matter whether a channel or its member comes first: the
// member's 100 is either carried and then zeroed, or first taken off as -100 and then carried back
// to 0.
uint32_t qk_clear_all_port_stats(uint32_t)
{
    for (uint32_t ltl = 0; ltl <= QK_PORT_LTL_MAX; ltl++)
        if (qk_get_ltl_port_entry_valid(ltl))
            qk_clear_port_stats(ltl, nullptr);
    return QK_PT_OK;
}

uint32_t qk_clear_bpdu_stats(uint32_t)
{
    // Starts at the first uplink, so BPDU counts of lower LTLs are kept.
    for (uint32_t ltl = QK_UPLINK_LTL_FIRST; ltl <= QK_PORT_LTL_MAX; ltl++)
        if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
            QK_PTBL_DBG("Clearing port stats for ltl %d\n", (int)ltl);
            qk_stats_st(e->stats.bpdu_count, uint64_t{0});
        }
    return QK_PT_OK;
}

// Marks every valid port; qk_clear_port_stats does not set this indicator itself. Agents read it
// in word 32 of the record.
uint32_t qk_set_all_port_stats_clear_ind(uint32_t)
{
    for (uint32_t ltl = 0; ltl <= QK_PORT_LTL_MAX; ltl++)
        if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
            qk_stats_st(e->stats.stats_cleared, uint32_t{1});
    return QK_PT_OK;
}

// Has no row in qk_port_stats_rows, unlike the all-ports set and the reset, so it is reached by a
// direct call.
uint32_t qk_set_port_stats_clear_ind(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_DBG("%s - ltl %d not found\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    qk_stats_st(e->stats.stats_cleared, uint32_t{1});
    return QK_PT_OK;
}

// Takes back the indicator of one port only; the counters stay as they are.
uint32_t qk_reset_port_stats_clear_ind(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_DBG("%s - ltl %d not found\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    QK_PTBL_DBG("%s(%d)\n", __func__, (int)ltl);
    qk_stats_st(e->stats.stats_cleared, uint32_t{0});
    return QK_PT_OK;
}
