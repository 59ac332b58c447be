// Network-state tracking of MAC-pinning channels: every interval a beacon
// leaves one uplink of each populated sub-group; a beacon heard on another
// sub-group clears that pair's miss count. A pair whose misses pass the
// threshold splits the channel; sub-groups whose ingress counters stopped
// moving are marked inactive and the virtual ports pinned to them repinned.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_timer.h"
#include "ctlframes/qk_notify_frame.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uplink/qk_beacon.h"
#include "uplink/qk_uplink.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>
#include "uplink/qk_uplink_log.h"

// Drives split detection from two sides that meet in the port-channel table. The periodic tick
// samples ingress counters, queues beacons and raises the miss counts in bp_reach; the packet
// handler lowers them again when a beacon from this host arrives on a different sub-group. A
// queued beacon passes through that same handler on its way out, where it is steered to its
// uplink. The configuration operations change the interval, threshold, action and VLAN that both
// sides read. The tick and the handler return early while qk_beacon_on is 0, so state is reset
// around changes of that flag.
uint32_t qk_beacon_interval = QK_BEACON_DEFAULT_INTERVAL_S * 1000000u;
// A pair counts as lost when its misses exceed this value, not when they reach it: with 3, the
// fourth tick in a row without a beacon reports the split.
uint32_t qk_beacon_miss_threshold = QK_BEACON_DEFAULT_THRESHOLD;
// How many counter samples must be equal before a sub-group is judged inactive. The defaults and
// qk_beacon_set_cfg keep it equal to the miss threshold, and its users cap it at
// QK_BEACON_SAMPLES, the length of the sample ring.
uint32_t qk_beacon_history = QK_BEACON_DEFAULT_THRESHOLD;
// Advanced once per tick, not per beacon, so the beacons of one tick share a number across all
// channels. The receive side compares it with the number in the frame to drop stale beacons.
uint32_t qk_beacon_seq;

namespace {

// Zero means that no timer is running; the init and exit functions rely on this to be harmless
// when called twice.
qk_platform_timer_t qk_beacon_timer;

// Relaxed access gives whole-word reads but no order between two words. Code here must not assume
// that seeing one updated field means a second one is already updated.
uint32_t ld(const uint32_t &w)
{
    return __atomic_load_n(&w, __ATOMIC_RELAXED);
}

void st(uint32_t &w, uint32_t v)
{
    __atomic_store_n(&w, v, __ATOMIC_RELAXED);
}

// Sits at offset 12 of the frame, right after the two MAC addresses. The builder writes it and
// qk_is_beacon_pkt compares it, so both directions change together when it is edited.
const uint8_t qk_beacon_sig[11] = {0x00, 0x4E, 0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x3C, 0x01, 0x32, 0x07};

// Checks the range before the table lookup, so LTLs taken from received frames or from channel
// members can be passed in directly; out of range gives null.
qk_port_entry_t *valid_entry(uint32_t ltl)
{
    return ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

// Copies 15 bytes into a zeroed 16-byte buffer, so the result is terminated even when the stored
// name fills its field. An LTL without a valid entry gives an empty name, which is why callers log
// a failed lookup and carry on.
void port_name(uint32_t ltl, char name[16])
{
    std::memset(name, 0, 16);
    if (qk_port_entry_t *e = valid_entry(ltl))
        std::memcpy(name, e->ifname, 15);
}

// Zeroes the buffer first so that a shorter UUID leaves defined bytes behind it. Frames are
// compared over the full QK_BEACON_UUID_LEN, so sender and receiver need the same padding.
bool host_uuid(uint8_t uuid[QK_BEACON_UUID_LEN])
{
    std::memset(uuid, 0, QK_BEACON_UUID_LEN);
    uint32_t len = QK_BEACON_UUID_LEN;
    return qk_get_card_uuid(0, reinterpret_cast<char *>(uuid), &len) == 0;
}

// Counts sub-groups having at least one uplink, not the uplinks: member counts of 2, 0 and 1 give
// 2.
uint32_t populated(const qk_portchannel_entry_t *pce)
{
    uint32_t n = 0;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        n += ld(pce->sg_pnics[s]) != 0;
    return n;
}

// The channel entry of a tracked channel, or null.
qk_portchannel_entry_t *tracked(uint32_t index)
{
    if (index >= QK_PC_ENTRIES)
        return nullptr;
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t ltl = ld(pce->ltl);
    // LTL 0 marks a table slot without a channel and is rejected before the lookup.
    qk_port_entry_t *e = ltl >= 1 && ltl < QK_LTL_NUM_PORTS ? valid_entry(ltl) : nullptr;
    // With fewer than two populated sub-groups there is no pair that could lose sight of each
    // other, so the channel is left out of tracking.
    if (!e || e->pc_entry_index >= QK_PC_ENTRIES || populated(pce) < 2)
        return nullptr;
    return pce;
}

// Passes QK_PC_ENTRIES, one past the last valid index, in place of a channel index to address the
// whole table.
void reset_all(void)
{
    uint32_t all = QK_PC_ENTRIES;
    qk_beacon_reset_state(0, &all);
}

// Falls back to the byte count when the packet count is zero, so a port that reports bytes alone
// still shows movement. The value is used for equality between samples and not as a traffic
// figure.
uint64_t ingress_count(uint32_t ltl)
{
    qk_port_entry_t *e = valid_entry(ltl);
    if (!e)
        return 0;
    uint64_t a = __atomic_load_n(&e->stats.rx_pkts, __ATOMIC_RELAXED);
    return a ? a : __atomic_load_n(&e->stats.rx_bytes, __ATOMIC_RELAXED);
}

// Adapts the handler to the callback type of the platform timer; the cookie is unused.
void timer_tick(uint64_t)
{
    qk_beacon_timer_handler();
}

// The sub-group's member names, ", " between them, within 128 bytes.
void member_names(const qk_portchannel_entry_t *pce, uint32_t s, char out[128])
{
    out[0] = 0;
    size_t used = 0;
    uint32_t n = ld(pce->sg_pnics[s]);
    for (uint32_t k = 0; k < n && k < QK_PC_SG_SLOTS; k++) {
        char name[16];
        port_name(ld(pce->sg_members[s][k]), name);
        int w = std::snprintf(out + used, 128 - used, "%s%s", k ? ", " : "", name);
        // A return value that reaches the remaining space means the name was cut. The buffer is
        // still terminated, so the loop stops with the partial list. With 15-character names,
        // seven take 15 + 6 * 17 = 117 bytes; the eighth needs 17 where 11 are left, and is cut.
        if (w < 0 || (size_t)w >= 128 - used)
            break;
        used += (size_t)w;
    }
}

}  // namespace

// Writes into a buffer of at least QK_BEACON_FRAME_LEN bytes and returns 0, or -1 with a log line.
// The UUID is fetched last, so a failure there leaves a partly filled frame; callers must test the
// result before using it.
int qk_beacon_build_frame(uint8_t *frame, uint32_t ltl, uint32_t vlan)
{
    const char *fn = "qk_send_beacon_packet";
    if (!qk_ltl_is_physical(ltl)) {
        NST_ERR("NST_BEACON_SEND_ERR Beacon packets can be sent on only physical ports. LTL %d is not a physical "
                "port\n",
                (int)ltl);
        return -1;
    }
    qk_port_entry_t *e = valid_entry(ltl);
    if (!e) {
        NST_ERR("NST_PORT_ENTRY_NULL %s: port_entry is NULL for LTL %d\n", fn, (int)ltl);
        return -1;
    }
    // A zero channel LTL means the port belongs to no channel. The receiver matches this number
    // against the channel the beacon arrived on, so a beacon without it would be useless.
    uint32_t pc = qk_port_ld(e->pc_ltl);
    if (pc == 0) {
        NST_ERR("NST_GET_PC_ERR %s: Failed to get valid pc ltl for %d\n", fn, (int)ltl);
        return -1;
    }
    std::memset(frame, 0, QK_BEACON_FRAME_LEN);
    std::memset(frame, 0xff, 6);
    std::memcpy(frame + 6, e->mac_addr, 6);
    std::memcpy(frame + 12, qk_beacon_sig, sizeof(qk_beacon_sig));
    uint32_t domain = 0;
    qk_get_card_domain(0, &domain);
    // The domain is stored low byte first, unlike the numeric fields after it, which are
    // big-endian.
    frame[24] = (uint8_t)domain;
    frame[25] = (uint8_t)(domain >> 8);
    qk_put_be32(frame + 26, QK_BEACON_VERSION);
    qk_put_be32(frame + 30, ltl);
    qk_put_be32(frame + 34, ld(qk_beacon_seq));
    qk_put_be32(frame + 38, pc);
    // Keeps 12 bits of the VLAN over two bytes: 300 (0x12C) becomes 0x01 and 0x2C, and the packet
    // handler joins them back to 300. It is carried as data because the outgoing pass has nothing
    // else to take the VLAN from.
    frame[42] = (uint8_t)((vlan >> 8) & 0x0F);
    frame[43] = (uint8_t)vlan;
    uint8_t uuid[QK_BEACON_UUID_LEN];
    if (!host_uuid(uuid)) {
        NST_ERR("NST_UUID_PORT_PRESENT UUID not available for sending beacon packet on LTL %d\n", (int)ltl);
        return -1;
    }
    // The precision bounds the print, as the UUID field carries no terminator of its own.
    NST_DBG("%s: UUID retrieved: [%.48s]\n", fn, reinterpret_cast<const char *>(uuid));
    std::memcpy(frame + 44, uuid, QK_BEACON_UUID_LEN);
    return 0;
}

void qk_send_beacon_packet(uint32_t ltl, uint32_t vlan)
{
    uint8_t frame[QK_BEACON_FRAME_LEN];
    if (qk_beacon_build_frame(frame, ltl, vlan) != 0)
        return;
    NST_DBG("%s: Queuing a beacon packet with seq_no %d on ltl %d (pc_ltl: %d) and vlan %d\n",
            "qk_send_beacon_packet", (int)ld(qk_beacon_seq), (int)ltl, (int)qk_get_be32(frame + 38), (int)vlan);
    // The frame is queued on the internal port QK_LTL_LACP_INDEX, not on the uplink.
    // qk_beacon_packet_handler recognises that source and redirects the frame to the LTL stored in
    // it.
    if (qk_platform_init_queue_packet(QK_LTL_LACP_INDEX, frame, QK_BEACON_FRAME_LEN, 0) != 1)
        NST_ERR("NST_PACKET_QUEUE_FAILURE Failed to send/queue beacon packet\n");
}

// Compares the counter samples of each populated sub-group and stores the verdicts in sg_failed.
// *repin becomes 1 when at least one verdict changed, and stays 0 otherwise, so a steady split
// does not cause repinning on every tick.
uint32_t qk_beacon_determine_inactive_sgids(uint32_t index, uint32_t *repin)
{
    const char *fn = "qk_beacon_determine_inactive_sgids";
    if (index >= QK_PC_ENTRIES || !repin) {
        NST_ERR("NST_INVALID_ARG %s: invalid args provided\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    *repin = 0;
    const uint32_t history = ld(qk_beacon_history);
    uint32_t depth = history < QK_BEACON_SAMPLES ? history : QK_BEACON_SAMPLES;
    // Unpopulated sub-groups keep the flag 0, so one that was marked inactive and then lost its
    // uplinks is cleared when the flags are stored.
    uint32_t flags[QK_PC_SUB_GROUPS] = {};
    uint32_t pc = ld(pce->ltl);
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        if (ld(pce->sg_pnics[s]) == 0)
            continue;
        const uint64_t *c = pce->bp_counters[s].counter;
        bool same = true;
        // Equality over all samples makes the position in the ring irrelevant. At depth 3, the
        // samples 900, 900, 900 mean inactive, while 905, 900, 900 mean that traffic still
        // arrives.
        for (uint32_t k = 1; k < depth; k++)
            same = same && __atomic_load_n(&c[k], __ATOMIC_RELAXED) == __atomic_load_n(&c[0], __ATOMIC_RELAXED);
        flags[s] = same ? 1 : 0;
        if (same)
            NST_DBG(" Marking sgid %d of pc index %d as inactive\n", (int)s, (int)index);
        // Logging is limited to transitions; an unchanged verdict produces no syslog message.
        if (flags[s] == ld(pce->sg_failed[s]))
            continue;
        char members[128], name[16];
        member_names(pce, s, members);
        if (!valid_entry(pc)) {
            NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", fn, (int)pc);
            // Leaves before any sg_failed word is written, so the change is still pending and is
            // found again at the next evaluation.
            return QK_DPA_STATUS_INVALID;
        }
        port_name(pc, name);
        if (!flags[s]) {
            qk_datapath_syslog_print(5, "NW_STATE_TRACKING_INTERFACE_ACTIVE",
                                     "Interface %s mapped to sg-id %d of port-channel %s has been activated again.\n",
                                     members, (int)s, name);
            NST_NOTICE("sg-id %d in port-channel %s (ltl %d) with interfaces %s is active again.\n", (int)s, name,
                       (int)pc, members);
        } else {
            qk_datapath_syslog_print(1, "NW_STATE_TRACKING_INTERFACE_INACTIVE",
                                     "Interface %s mapped to sg-id %d of port-channel %s has been in-activated as the "
                                     "ingress traffic counters were unchanged during current split-network mode.\n",
                                     members, (int)s, name);
            NST_NOTICE("sg-id %d in port-channel %s (ltl %d) with interfaces %s is inactive.\n", (int)s, name,
                       (int)pc, members);
        }
    }
    bool changed = false;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        changed = changed || flags[s] != ld(pce->sg_failed[s]);
    if (!changed) {
        NST_DBG(" No change found wrt to the inactive sg-id list\n");
        return QK_DPA_STATUS_OK;
    }
    NST_DBG("%s Inactive sg-id list has changed\n", fn);
    // The new flags are stored before the designated sub-group is reconsidered below, so table and
    // local verdicts agree by then.
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        st(pce->sg_failed[s], flags[s]);
    *repin = 1;
    uint32_t bcast = ld(pce->designated_sub_group);
    // The range test guards the index into flags, since designated_sub_group may hold a value that
    // names no sub-group.
    if (bcast < QK_PC_SUB_GROUPS && flags[bcast]) {
        NST_DBG("%s: Designated sub-group[%u] in pc ltl[%d] is inactive\n", fn, bcast, (int)pc);
        uint32_t sgid = 0;
        qk_set_bcast_sgid(pce, &sgid);
        NST_DBG("%s: Designated sub-group id now set to %d\n", fn, (int)sgid);
    }
    return QK_DPA_STATUS_OK;
}

// One tick for all channels: advance the sequence number, then for each tracked channel settle the
// VLAN, sample and beacon per sub-group, and act on the split verdict. The verdict is rebuilt from
// the miss counts on every tick, so recovery needs no separate path: it is the tick on which no
// pair is above the threshold.
void qk_beacon_timer_handler(void)
{
    const char *fn = "qk_beacon_timer_handler";
    NST_DBG("%s\n", fn);
    if (!__atomic_load_n(&qk_beacon_on, __ATOMIC_RELAXED))
        return;
    const uint32_t seq = ld(qk_beacon_seq);
    st(qk_beacon_seq, seq + 1 >= QK_BEACON_SEQ_WRAP ? 0 : seq + 1);
    const uint32_t history = ld(qk_beacon_history);
    // The depth is the divisor for the ring slot below. The values accepted for the history are 3
    // to 7 or the default, which keeps it above zero.
    uint32_t depth = history < QK_BEACON_SAMPLES ? history : QK_BEACON_SAMPLES;
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++) {
        qk_portchannel_entry_t *pce = tracked(i);
        if (!pce)
            continue;
        uint32_t pc = ld(pce->ltl);
        char name[16];
        if (!valid_entry(pc))
            NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", fn, (int)pc);
        port_name(pc, name);
        uint32_t vlan = ld(pce->bp_cfg_vlan);
        // A configured VLAN wins; otherwise it is derived from the port mode. A failed lookup
        // leaves vlan at 0, and the channel is then skipped for this tick with its samples, miss
        // counts and split state untouched.
        if (vlan == 0)
            qk_get_beacon_vlan(pc, &vlan);
        if (vlan == 0)
            continue;
        if (ld(pce->bp_vlan) != vlan) {
            st(pce->bp_vlan, vlan);
            NST_NOTICE("Tracking vlan for port-channel %s is set to %d.\n", name, (int)vlan);
            qk_datapath_syslog_print(5, "NW_STATE_TRACKING_VLAN_CHANGE",
                                     "Tracking vlan for port-channel %s is set to %d.\n", name, (int)vlan);
        }
        uint32_t split = 0, repin = 0;
        for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
            uint32_t n = ld(pce->sg_pnics[s]);
            if (n == 0)
                continue;
            // bp_sg_seq holds the last slot plus one. At depth 3 the slots run 0, 1, 2 and then 3
            // % 3 = 0 again. Taking the remainder here also brings a stored value back in range
            // after the history was shortened.
            uint32_t slot = ld(pce->bp_sg_seq[s]) % depth;
            st(pce->bp_sg_seq[s], slot + 1);
            uint64_t sum = 0;
            for (uint32_t k = 0; k < n && k < QK_PC_SG_SLOTS; k++)
                sum += ingress_count(ld(pce->sg_members[s][k]));
            __atomic_store_n(&pce->bp_counters[s].counter[slot], sum, __ATOMIC_RELAXED);
            uint32_t first = ld(pce->sg_members[s][0]);
            // bp_sg_state remembers the LTL of the uplink last used for beacons, so a change of
            // the first member is announced once and not on every tick.
            if (ld(pce->bp_sg_state[s]) != first) {
                st(pce->bp_sg_state[s], first);
                char member[16];
                if (!valid_entry(first))
                    NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc-memb ltl %d\n", fn,
                            (int)first);
                port_name(first, member);
                NST_NOTICE("Tracking interface for port-channel %s, sub-group %d is set to %s.\n", name, (int)s,
                           member);
                qk_datapath_syslog_print(5, "NW_STATE_TRACKING_INTERFACE_CHANGE",
                                         "Tracking interface for port-channel %s, sub-group %d is set to %s.\n",
                                         name, (int)s, member);
            }
            qk_send_beacon_packet(first, vlan);
            for (uint32_t d = 0; d < QK_PC_SUB_GROUPS; d++) {
                if (d == s || ld(pce->sg_pnics[d]) == 0)
                    continue;
                // Every beacon is counted as missed in advance, and its arrival on sub-group d
                // sets the count back to 0. A healthy pair therefore moves between 0 and 1. The
                // two directions have separate counts, so loss in one direction is enough to
                // report a split.
                uint32_t m = __atomic_add_fetch(&pce->bp_reach[s][d], 1u, __ATOMIC_RELAXED);
                if (m > ld(qk_beacon_miss_threshold))
                    split = 1;
            }
        }
        uint32_t was = ld(pce->bp_word);
        if (split != was) {
            NST_DBG("%s: split mode for port-channel %d has changed to %d\n", fn, (int)ld(pce->channel_number),
                    (int)split);
            if (!valid_entry(pc))
                NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", fn, (int)pc);
            port_name(pc, name);
            if (split) {
                qk_datapath_syslog_print(
                    1, "NW_STATE_TRACKING_SPLIT_DETECTED",
                    "Split-network detected in port-channel %s using network-state tracking mechanism on vlan %d.%s\n",
                    name, (int)vlan,
                    ld(qk_split_action) == QK_BEACON_ACTION_REPIN
                        ? " Virtual ports pinned to inactive sub-groups will be repinned."
                        : "");
                NST_NOTICE("Split-network detected in port-channel %s (ltl %d) using network-state tracking "
                           "mechanism on vlan %d.\n",
                           name, (int)pc, (int)vlan);
            } else {
                qk_datapath_syslog_print(5, "NW_STATE_TRACKING_RECOVERY_DETECTED",
                                         "Split-network recovery detected in port-channel %s using network-state "
                                         "tracking mechanism on vlan %d.\n",
                                         name, (int)vlan);
                NST_NOTICE("Split-network recovery detected in port-channel %s (ltl %d) using network-state "
                           "tracking mechanism on vlan %d.\n",
                           name, (int)pc, (int)vlan);
            }
        }
        // Evaluated while the channel is split and once more on the tick that recovers, so
        // sub-groups whose traffic has resumed by then can be marked active.
        if (split || was)
            qk_beacon_determine_inactive_sgids(i, &repin);
        // The inactive list is maintained and logged under either action; moving virtual ports
        // additionally needs the repin action and a list that changed on this tick.
        if (qk_split_action == QK_BEACON_ACTION_REPIN && repin) {
            NST_DBG("%s: Triggering repin virtual ports logic\n", fn);
            qk_repin_virtual_ports(i, nullptr);
            qk_repin_veths_equally_across_sgs(i);
        }
        // Stored at the end because the previous value decides above whether this tick is a
        // transition. qk_beacon_set_cfg reads this word to find channels that are split.
        st(pce->bp_word, split);
    }
}

// Returns 1 for a broadcast frame with the beacon signature, else 0. The cheap address test comes
// first, so ordinary unicast traffic leaves before any mapping work is done.
uint32_t qk_is_beacon_pkt(qk_packet_context *ctx)
{
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (!ctx || std::memcmp(ctx->da, bcast, 6) != 0)
        return 0;
    if (ctx->mapped_len < QK_BEACON_FRAME_LEN)
        qk_packet_map_len(ctx, QK_BEACON_FRAME_LEN);
    // Tested again after the mapping attempt, because a short frame or a failed mapping would let
    // the signature test and the later field reads run past the mapped bytes.
    if (ctx->mapped_len < QK_BEACON_FRAME_LEN || ctx->len < QK_BEACON_FRAME_LEN)
        return 0;
    const uint8_t *f = qk_platform_packet_mac_header(ctx->platform_pkt);
    if (!f) {
        NST_ERR("NST_PACKET_PARSE_FAILURE %s: could not retrieve packet\n", "qk_is_beacon_pkt");
        return 0;
    }
    if (std::memcmp(f + 12, qk_beacon_sig, sizeof(qk_beacon_sig)) != 0)
        return 0;
    ctx->modified = 1;
    return 1;
}

// Serves both directions: a locally queued beacon is pointed at its uplink, and one from the
// network clears a miss count. It does not look at the signature itself, so it must be called
// after qk_is_beacon_pkt has matched. It returns 1 for beacons that were counted or dropped, and
// also while tracking is off; it returns 0 for the outgoing pass and for failed lookups of local
// state.
uint32_t qk_beacon_packet_handler(qk_packet_context *ctx)
{
    const char *fn = "qk_beacon_packet_handler";
    if (!__atomic_load_n(&qk_beacon_on, __ATOMIC_RELAXED))
        return 1;
    if (!ctx) {
        NST_ERR("NST_INVALID_ARG %s: Invalid packet context\n", fn);
        return 1;
    }
    const uint8_t *f = ctx->platform_pkt && ctx->mapped_len >= QK_BEACON_FRAME_LEN
                           ? qk_platform_packet_mac_header(ctx->platform_pkt)
                           : nullptr;
    if (!f) {
        NST_ERR("NST_PACKET_PARSE_FAILURE %s: could not retrieve packet info\n", fn);
        return 1;
    }
    if (qk_get_be32(f + 26) != QK_BEACON_VERSION)
        return 1;
    uint32_t from = qk_get_be32(f + 30), seq = qk_get_be32(f + 34), frame_pc = qk_get_be32(f + 38);
    // This is the beacon queued by qk_send_beacon_packet. Its sender field names the uplink to
    // leave by, and the stage mask is reduced to egress so that no other stage remains selected
    // for it.
    if (ctx->src_ltl == QK_LTL_LACP_INDEX) {
        NST_DBG("%s Received enqueued packet of length %d\n", fn, (int)ctx->len);
        ctx->stage_mask = 1ull << QK_STAGE_EGRESS;
        ctx->dest_ltl = from;
        ctx->vlan = (uint16_t)((f[42] << 8 | f[43]) & 0x0FFF);
        NST_DBG("%s setting the vlan to %d and dest_ltl to %d\n", fn, (int)ctx->vlan, (int)ctx->dest_ltl);
        return 0;
    }
    uint8_t uuid[QK_BEACON_UUID_LEN];
    if (!host_uuid(uuid)) {
        NST_ERR("NST_GET_UUID_FAILURE %s: uuid could not be retrieved\n", fn);
        return 0;
    }
    // Beacons are broadcast, so those of other hosts on the same VLAN arrive too. They say nothing
    // about this host's uplinks and must not clear its miss counts.
    if (std::memcmp(f + 44, uuid, QK_BEACON_UUID_LEN) != 0) {
        NST_DBG("Received a beacon packet of different host with uuid [%.48s]\n", reinterpret_cast<const char *>(f + 44));
        NST_DBG("local host is with uuid [%.48s]\n", reinterpret_cast<const char *>(uuid));
        return 1;
    }
    // src_ltl is the channel and orig_src_ltl the physical member that received the frame; the
    // member is what identifies the receiving sub-group.
    uint32_t pc = ctx->src_ltl, member = ctx->orig_src_ltl;
    NST_DBG("Recieved a beacon packet with seq_no %d and pc_ltl %d from %d on %d(pc: %d)\n", (int)seq, (int)frame_pc,
            (int)from, (int)member, (int)pc);
    if (frame_pc != pc) {
        NST_DBG("Dropping a beacon packet received on port-channel ltl %d which was actually sent by different "
                "port-channel ltl %d. Configuration problem!\n",
                (int)pc, (int)frame_pc);
        return 1;
    }
    if (member == from) {
        NST_ERR("NST_BEACON_PACKET_SEQ_ERROR %s Dropping a beacon packet rcvd from %d on its own ltl\n", fn,
                (int)from);
        return 1;
    }
    // Tolerates a delay of two ticks: with the present number at 10, a beacon numbered 8 is
    // accepted and 7 is dropped. A beacon sent just before the counter wrapped to 0 still passes,
    // since its high number is not below the present one.
    if (seq + 2 < ld(qk_beacon_seq)) {
        NST_ERR("NST_PORT_INFO_ERR %s: Rcvd a beacon pkt older than present seq number, old: [%d], present [%d]\n",
                fn, (int)seq, (int)ld(qk_beacon_seq));
        return 1;
    }
    qk_port_entry_t *src = valid_entry(from), *dst = valid_entry(member), *pce_port = valid_entry(pc);
    if (!src) {
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info from ltl %d of received beacon packet\n", fn,
                (int)from);
        return 0;
    }
    if (!dst) {
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for ltl %d\n", fn, (int)member);
        return 0;
    }
    if (!pce_port) {
        NST_ERR("NST_PORT_INFO_ERR %s Could not retrieve port info for pc ltl %d\n", fn, (int)pc);
        return 0;
    }
    uint32_t index = pce_port->pc_entry_index;
    if (index >= QK_PC_ENTRIES) {
        NST_ERR("NST_PC_INFO_ERR %s Could not retrieve port channel entry for ltl %d using %d\n", fn, (int)member,
                (int)dst->pc_entry_index);
        return 0;
    }
    uint32_t s = qk_port_ld(src->sub_grp_id), d = qk_port_ld(dst->sub_grp_id);
    // Both ids index bp_reach, so they are bounded before use.
    if (s >= QK_PC_SUB_GROUPS || d >= QK_PC_SUB_GROUPS) {
        NST_ERR("NST_PC_SG_ID_ERROR %s src_sg_id/dst_sg_id out of bounds\n", fn);
        return 0;
    }
    // Two uplinks of one sub-group hearing each other proves nothing about reachability between
    // sub-groups, and the tick keeps no count for such a pair.
    if (s == d) {
        NST_DBG("%s Dropping a beacon packet sent and recieved on same sub-group %d\n", fn, (int)s);
        return 1;
    }
    NST_DBG("%s Received beacon packet from sub-group %d on sub-group %d\n", fn, (int)s, (int)d);
    // The order is sender first, then receiver, matching the increment in the tick. Swapping them
    // would clear the opposite direction and hide a one-way loss.
    st(qk_portchannel_table[index].bp_reach[s][d], 0);
    return 1;
}

// ---------------------------------------------------------------------------
// Enabling, configuration and the operations
// ---------------------------------------------------------------------------

uint32_t qk_beacon_timer_init(void)
{
    // A running timer keeps its period; a new interval takes effect through qk_beacon_timer_reset.
    if (qk_beacon_timer != 0)
        return 0;
    qk_platform_timer_t t = qk_platform_timer_start_periodic(timer_tick, 0, ld(qk_beacon_interval), "qk_beacon_timer");
    if (t == QK_PLATFORM_TIMER_INVALID)
        return 1;
    qk_beacon_timer = t;
    return 0;
}

uint32_t qk_beacon_timer_exit(void)
{
    if (qk_beacon_timer == 0)
        return 0;
    // The handle is kept when cancelling fails, so a later init does not start a second timer
    // beside one that may still run.
    if (qk_platform_timer_cancel(qk_beacon_timer) == QK_PLATFORM_TIMER_INVALID) {
        NST_ERR("NST_BEACON_TIMER_STOP_FAILURE %s: Couldn't stop timer\n", "qk_beacon_timer_exit");
        return 1;
    }
    qk_beacon_timer = 0;
    return 0;
}

// Restarts the timer to pick up a new interval. While tracking is off nothing is done, since
// enabling reads the interval anyway.
void qk_beacon_timer_reset(void)
{
    if (__atomic_load_n(&qk_beacon_on, __ATOMIC_RELAXED) != 1)
        return;
    qk_beacon_timer_exit();
    qk_beacon_timer_init();
}

// Clears the counts and the sequence number before raising the flag, so the first tick and the
// first received beacon meet fresh state instead of misses from an earlier run.
uint32_t qk_beacon_enable(void)
{
    reset_all();
    st(qk_beacon_seq, 0);
    __atomic_store_n(&qk_beacon_on, 1, __ATOMIC_RELAXED);
    if (qk_beacon_timer_init() != 0) {
        NST_ERR("NST_BEACON_TIMER_INIT_FAILURE Error Init Beacon timer\n");
        return 1;
    }
    return 0;
}

void qk_beacon_disable(void)
{
    // The flag is lowered first so that later ticks and beacons return at once and do not refill
    // the state cleared below.
    __atomic_store_n(&qk_beacon_on, 0, __ATOMIC_RELAXED);
    qk_beacon_timer_exit();
    reset_all();
}

uint32_t qk_beacon_get_config(uint32_t, void *buf)
{
    if (!buf) {
        NST_ERR("NST_INVALID_ARG (%s) Null pointer passed\n", "qk_beacon_get_config");
        return QK_DPA_STATUS_INVALID;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    // Four bytes: on or off, interval in seconds, miss threshold, split action. qk_beacon_set_cfg
    // reads the same layout, so a configuration that was read can be edited and written back.
    b[0] = qk_beacon_on ? 1 : 0;
    b[1] = (uint8_t)(qk_beacon_interval / 1000000u);
    b[2] = (uint8_t)ld(qk_beacon_miss_threshold);
    b[3] = (uint8_t)ld(qk_split_action);
    return QK_DPA_STATUS_OK;
}

// Applies the four bytes one by one. An interval or threshold out of range is logged and skipped
// while the others still take effect, and the status is OK in that case too. The on/off byte comes
// last, so enabling starts the timer with the new interval.
uint32_t qk_beacon_set_cfg(uint32_t, void *buf)
{
    if (!buf) {
        NST_ERR("NST_INVALID_ARG (%s) Null pointer passed\n", "qk_beacon_set_cfg");
        return QK_DPA_STATUS_INVALID;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    if (b[1] != ld(qk_beacon_interval) / 1000000u) {
        // Whole seconds from 1 to 10 are accepted; 5 is stored as 5000000 microseconds.
        if (b[1] >= 1 && b[1] <= 10) {
            st(qk_beacon_interval, b[1] * 1000000u);
            NST_DBG("Beacon timer interval is set to %d\n", (int)b[1]);
            qk_beacon_timer_reset();
        } else {
            NST_ERR("NST_INVALID_BEACON_INTERVAL Beacon timer value is invalid. Cannot set to %d\n", (int)b[1]);
        }
    }
    if (b[2] != ld(qk_beacon_miss_threshold)) {
        if (b[2] >= 3 && b[2] <= 7) {
            uint32_t old = ld(qk_beacon_history);
            st(qk_beacon_miss_threshold, b[2]);
            st(qk_beacon_history, b[2]);
            NST_DBG("Max beacon miss count value set to %d\n", (int)b[2]);
            // When the history grows, the added slots get a copy of the last old sample. Going
            // from 3 to 5, slots 3 and 4 take the value of slot 2, so the all-equal test gives the
            // same verdict as before. Leftover values there could make an idle sub-group look
            // active. The test on old keeps old - 1 from wrapping.
            for (uint32_t i = 0; old >= 1 && ld(qk_beacon_history) > old && i < QK_PC_ENTRIES; i++)
                for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
                    uint64_t *c = qk_portchannel_table[i].bp_counters[s].counter;
                    for (uint32_t k = old; k < ld(qk_beacon_history) && k < QK_BEACON_SAMPLES; k++)
                        c[k] = c[old - 1];
                }
        } else {
            NST_ERR("NST_INVALID_BEACON_MISS_THRESHOLD Beacon threshold miss count cannot be set to %d which is "
                    "invalid value.\n",
                    (int)b[2]);
        }
    }
    if (b[3] != ld(qk_split_action)) {
        NST_DBG("Setting the beacon miss action flag to %d\n", (int)b[3]);
        uint32_t was = ld(qk_split_action);
        // Anything other than the log action is stored as repin, so the word holds one of the two
        // known values.
        st(qk_split_action, b[3] == QK_BEACON_ACTION_LOG ? QK_BEACON_ACTION_LOG : QK_BEACON_ACTION_REPIN);
        // Channels already split are repinned here because the tick would not do it: their
        // inactive list was stored under the log action, and the tick repins when that list
        // changes. Skipped when this same request turns tracking off.
        if (was == QK_BEACON_ACTION_LOG && ld(qk_split_action) == QK_BEACON_ACTION_REPIN && qk_beacon_on && b[0] == 1)
            for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
                if (ld(qk_portchannel_table[i].bp_word) == 1) {
                    qk_repin_virtual_ports(i, nullptr);
                    qk_repin_veths_equally_across_sgs(i);
                }
    }
    if ((b[0] != 0) != (qk_beacon_on != 0)) {
        if (b[0])
            qk_beacon_enable();
        else
            qk_beacon_disable();
    }
    return QK_DPA_STATUS_OK;
}

// The defaults include tracking being off, so this also stops the timer and clears the channel
// state. It serves operation 522 as well as module start and stop.
uint32_t qk_beacon_set_cfg_defaults(uint32_t)
{
    st(qk_beacon_interval, QK_BEACON_DEFAULT_INTERVAL_S * 1000000u);
    st(qk_beacon_miss_threshold, QK_BEACON_DEFAULT_THRESHOLD);
    st(qk_beacon_history, QK_BEACON_DEFAULT_THRESHOLD);
    st(qk_beacon_seq, 0);
    st(qk_split_action, QK_BEACON_ACTION_REPIN);
    qk_beacon_disable();
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++) {
        qk_portchannel_entry_t *pce = &qk_portchannel_table[i];
        // The tracked VLAN is forgotten where it may have come from the configuration, so the next
        // tick records the derived one as a change. Channels without a configured VLAN keep
        // theirs.
        if (ld(pce->bp_cfg_vlan))
            st(pce->bp_vlan, 0);
        st(pce->bp_cfg_vlan, 0);
    }
    return QK_DPA_STATUS_OK;
}

// Writes a packed record of QK_BEACON_STATE_LEN bytes, which buf must hold: tracked VLAN, split
// state, inactive flags, miss matrix by sender then receiver, counter samples by sub-group, and
// one closing byte. The closing byte is 1 when the configured VLAN is the one being tracked; after
// a new VLAN is configured it reads 0 until a tick takes it up.
uint32_t qk_beacon_get_state(uint32_t index, void *buf)
{
    if (!buf) {
        NST_ERR("NST_INVALID_ARG (%s) Invalid args passed\n", "qk_beacon_get_state");
        return QK_DPA_STATUS_INVALID;
    }
    if (index >= QK_PC_ENTRIES) {
        NST_ERR("NST_PC_INFO_ERR (%s) pc entry found to be NULL for channel index %d\n", "qk_beacon_get_state",
                (int)index);
        return QK_DPA_STATUS_INVALID;
    }
    qk_portchannel_entry_t *pce = tracked(index);
    if (!pce)
        return QK_DPA_STATUS_INVALID;
    uint8_t *p = static_cast<uint8_t *>(buf);
    // Copies through a moving byte pointer, so buf needs no alignment. The order of the calls
    // below is the record layout.
    auto w32 = [&p](uint32_t v) {
        std::memcpy(p, &v, 4);
        p += 4;
    };
    w32(ld(pce->bp_vlan));
    w32(ld(pce->bp_word));
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        w32(ld(pce->sg_failed[s]));
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        for (uint32_t d = 0; d < QK_PC_SUB_GROUPS; d++)
            w32(ld(pce->bp_reach[s][d]));
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++)
        for (uint32_t k = 0; k < QK_BEACON_SAMPLES; k++) {
            uint64_t v = __atomic_load_n(&pce->bp_counters[s].counter[k], __ATOMIC_RELAXED);
            std::memcpy(p, &v, 8);
            p += 8;
        }
    *p = ld(pce->bp_cfg_vlan) != 0 && ld(pce->bp_cfg_vlan) == ld(pce->bp_vlan) ? 1 : 0;
    return QK_DPA_STATUS_OK;
}

// Derives the VLAN to send beacons on from the port's mode and writes it as 32 bits. OK with 0
// means that no usable VLAN was found; on an invalid status buf is left unwritten, so internal
// callers start from 0.
uint32_t qk_get_beacon_vlan(uint32_t ltl, void *buf)
{
    const char *fn = "qk_get_beacon_vlan";
    if (!buf || ltl == 0) {
        NST_ERR("NST_INVALID_ARG %s: invalid args provided(%d)\n", fn, (int)ltl);
        return QK_DPA_STATUS_INVALID;
    }
    qk_port_entry_t *e = valid_entry(ltl);
    if (!e) {
        NST_ERR("NST_PORT_INFO_ERR %s: pce_entry found to be NULL for %d\n", fn, (int)ltl);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t vlan = 0, mode = 0;
    qk_get_port_mode(ltl, &mode);
    if (mode == 1) {
        // Takes the lowest VLAN from 1 to 4094 that the trunk reports as state 1: with 20 and 30
        // in that state, the result is 20. The choice can move when a lower VLAN starts
        // forwarding.
        for (uint32_t v = 1; v < 4095 && vlan == 0; v++) {
            uint32_t present = 0;
            if (qk_get_trunk_cbl_state(ltl, v, &present) == 1)
                vlan = v;
        }
    } else if (mode == 0 || mode == 2 || mode == 3) {
        // An access or private-VLAN host port carries its VLAN only while
        // forwarding; a promiscuous port always does.
        uint32_t native = 0;
        if ((mode == 2 || qk_port_ld(e->cbl_state) == 1) && qk_get_port_native_vlan(ltl, &native) == 0)
            vlan = native;
    } else {
        NST_ERR("NST_PORT_MODE_UNKNONW %s: No mechanism yet available to determine the right vlan for port %d of "
                "type: %d\n",
                fn, (int)ltl, (int)mode);
    }
    NST_DBG("Determined vlan for pc_ltl %d is %d\n", (int)ltl, (int)vlan);
    if (vlan >= 1 && vlan <= 4094) {
        // A secondary private VLAN is tracked on its primary.
        uint32_t primary = qk_pvlan_primary(vlan);
        if (primary != 0)
            vlan = primary;
    } else {
        vlan = 0;
    }
    NST_DBG("The tracking vlan for pc_ltl %d is %d\n", (int)ltl, (int)vlan);
    std::memcpy(buf, &vlan, 4);
    return QK_DPA_STATUS_OK;
}

namespace {

// The checks of operations 524 and 957 for channel LTL pc: the entry, or
// null with the status in *status.
qk_portchannel_entry_t *configurable(uint32_t pc, uint32_t *status, const char *fn, bool deflt)
{
    *status = QK_DPA_STATUS_OK;
    // Out of range is the one case that returns an invalid status. The refusals below return null
    // with the status still OK, so the operation reports success and changes nothing.
    if (pc < QK_LTL_FIRST_PC || pc > QK_LTL_LAST_PC) {
        NST_ERR("NST_INVALID_ARG %s Invalid pc ltl\n", fn);
        *status = QK_DPA_STATUS_INVALID;
        return nullptr;
    }
    qk_port_entry_t *e = valid_entry(pc);
    if (!e) {
        if (deflt)
            NST_ERR("NST_PORT_INFO_ERR %s Couldn't retrieve port info for pc ltl %d\n", fn, (int)pc);
        else
            NST_ERR("NST_PORT_INFO_ERR %s Couldnt retrieve port info for pc ltl %d\n", fn, (int)pc);
        return nullptr;
    }
    if (e->pc_entry_index >= QK_PC_ENTRIES) {
        if (deflt)
            NST_ERR("NST_PC_INFO_ERR %s Couldn't retrieve pc entry for pc ltl %d\n", fn, (int)pc);
        else
            NST_ERR("NST_PC_INFO_ERR Couldnt retrieve pc entry for ltl %d\n", (int)pc);
        return nullptr;
    }
    qk_portchannel_entry_t *pce = tracked(e->pc_entry_index);
    if (!pce) {
        uint32_t number = qk_portchannel_table[e->pc_entry_index].channel_number;
        if (deflt)
            NST_ERR("NST_PC_TYPE_ERROR %s Port-channel %d (pc_ltl: %d) is not a dQK-HM PC\n", fn, (int)number,
                    (int)pc);
        else
            NST_ERR("NST_PC_TYPE_ERROR %s Port-channel %d (pc_ltl: %d) is not a dQK-HM pc\n", fn, (int)number,
                    (int)pc);
    }
    return pce;
}

// Drops the configured VLAN and works out what the next tick will use instead. The counts are
// reset when that differs from the tracked VLAN, as misses gathered on one VLAN say nothing about
// another; if it is the same, the history stays valid and is kept.
void default_vlan_of(qk_portchannel_entry_t *pce, uint32_t index, bool all)
{
    if (ld(pce->bp_cfg_vlan) == 0)
        return;
    st(pce->bp_cfg_vlan, 0);
    uint32_t vlan = 0;
    uint32_t pc = ld(pce->ltl);
    qk_get_beacon_vlan(pc, &vlan);
    if (vlan != ld(pce->bp_vlan)) {
        qk_beacon_reset_state(0, &index);
        if (all)
            NST_DBG("Beacon vlan will be set to %d for Port-channel %d\n", (int)vlan, (int)ld(pce->channel_number));
        else
            NST_DBG("Beacon vlan will be set to %d for Port-channel %d (pc_ltl: %d)\n", (int)vlan,
                    (int)ld(pce->channel_number), (int)pc);
    }
}

}  // namespace

// Sets the tracking VLAN of one channel; 0 hands the choice back to the derivation in the tick.
// The new VLAN shows in bp_vlan and in the log at the next tick, not here.
uint32_t qk_beacon_set_beacon_vlan(uint32_t pc, void *buf)
{
    const char *fn = "qk_beacon_set_beacon_vlan";
    if (!buf) {
        NST_ERR("NST_INVALID_ARG %s Invalid argument provided. vlan is NULL\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t status;
    qk_portchannel_entry_t *pce = configurable(pc, &status, fn, false);
    if (!pce)
        return status;
    uint32_t vlan;
    std::memcpy(&vlan, buf, 4);
    // Writing the same VLAN again returns early, so a repeated request does not wipe the miss
    // counts and delay detection.
    if (vlan == ld(pce->bp_cfg_vlan))
        return QK_DPA_STATUS_OK;
    // The entry points into qk_portchannel_table, so the difference of the pointers is its index.
    uint32_t index = (uint32_t)(pce - qk_portchannel_table);
    qk_beacon_reset_state(0, &index);
    st(pce->bp_cfg_vlan, vlan);
    NST_DBG("Beacon vlan is now cfg to %d\n", (int)vlan);
    return QK_DPA_STATUS_OK;
}

// A nonzero key addresses all tracked channels and buf is not read, so it may be null. With key 0,
// buf holds the LTL of one channel.
uint32_t qk_beacon_set_default_vlan(uint32_t key, void *buf)
{
    const char *fn = "qk_beacon_set_default_vlan";
    if (key != 0) {
        for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
            if (qk_portchannel_entry_t *pce = tracked(i))
                default_vlan_of(pce, i, true);
        return QK_DPA_STATUS_OK;
    }
    if (!buf) {
        NST_ERR("NST_INVALID_ARG %s Invalid argument provided. pc_ltl is NULL\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t pc, status;
    std::memcpy(&pc, buf, 4);
    qk_portchannel_entry_t *pce = configurable(pc, &status, fn, true);
    if (pce)
        default_vlan_of(pce, (uint32_t)(pce - qk_portchannel_table), false);
    return status;
}

namespace {

// Gives the reset function the void pointer parameter that the operation table expects.
uint32_t reset_op(uint32_t key, void *buf)
{
    return qk_beacon_reset_state(key, static_cast<uint32_t *>(buf));
}

// Fills the handler slot that takes a buffer and leaves the buffer-less one null; operation 522 is
// written out because it uses the other slot. The size is the payload length and must match what
// the handler reads or writes.
#define ROW_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
const qk_dpa_op_impl qk_beacon_ops[] = {
    ROW_BUF(519, "qk_beacon_get_config", qk_beacon_get_config, QK_BEACON_CFG_LEN),
    ROW_BUF(520, "qk_beacon_get_state", qk_beacon_get_state, QK_BEACON_STATE_LEN),
    ROW_BUF(521, "qk_beacon_set_cfg", qk_beacon_set_cfg, QK_BEACON_CFG_LEN),
    {522, "qk_beacon_set_cfg_defaults", qk_beacon_set_cfg_defaults, nullptr, nullptr, nullptr, 0, 0},
    ROW_BUF(523, "qk_beacon_reset_state", reset_op, 4),
    ROW_BUF(524, "qk_beacon_set_beacon_vlan", qk_beacon_set_beacon_vlan, 4),
    ROW_BUF(525, "qk_get_beacon_vlan", qk_get_beacon_vlan, 4),
    ROW_BUF(957, "qk_beacon_set_default_vlan", qk_beacon_set_default_vlan, 0),
};

}  // namespace

// Operations are registered last, so none can arrive before the defaults are in place. Tracking
// stays off until qk_beacon_enable runs or a configuration turns it on.
uint32_t qk_beacon_init(void)
{
    qk_beacon_set_cfg_defaults(0);
    reset_all();
    return qk_dpa_op_register(qk_beacon_ops, (uint32_t)std::size(qk_beacon_ops)) == 0 ? 0 : 1;
}

void qk_beacon_exit(void)
{
    // Unregistering comes first, so no new request can switch tracking back on while the defaults
    // stop the timer and clear the state.
    qk_dpa_op_unregister(qk_beacon_ops, (uint32_t)std::size(qk_beacon_ops));
    qk_beacon_set_cfg_defaults(0);
    reset_all();
    uint32_t ltl = QK_LTL_LACP_INDEX;
    // This is the internal port beacons are queued on, so it goes after the timer has been
    // stopped. A failure is logged and does not hold up the exit.
    if (qk_destroy_port(ltl, nullptr) != 0)
        NST_DBG("(%s) Cannot destroy BEACON port\n", "qk_beacon_exit");
}
