// What the port stages and the features beside them share and no single
// file provides: the inline tests of MAC addresses and of a frame's fields,
// the per-port traffic counters the stages keep, and the slots of the
// scheduler statistics the stages count. Each stage's own functions
// are declared in the header of its file (stage_*.h, l2_*.h, ...).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hsw/qk_orvalis.h>

#include "bridge/qk_bd.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"

// Whether the Ingress of a frame from the LTL parses and checks both of its
// headers (the port is its own logical source, its parse flags ask for
// both).
inline bool qk_port_ingress_parses_both(uint32_t ltl)
{
    const qk_port_entry_t *e = ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    return e && qk_port_ld(e->pc_ltl) == 0 && (qk_port_ld(e->parse_flags) & 0x3) == 0x3;
}

// ---- The context's source and destination entries ----
// The entry of ltl kept in a context's slot: the one found the last time the
// slot was asked for the same LTL (the table is set before the data path
// starts and cleared after it stops, so the LTL names the same entry), else
// the table's, which the slot then keeps. Either way its valid flag is read
// now: null for an LTL above 1047, without a table or for an entry not in use.
// Kept: whether the slot mostly has the entry already (not so for the first
// ask of a frame's destination).
template <bool Kept = true>
[[gnu::always_inline]] inline qk_port_entry_t *qk_ctx_port_entry(qk_port_entry_t **slot, uint64_t *key, uint32_t ltl)
{
    qk_port_entry_t *e;
    if (__builtin_expect(*key == (uint64_t)ltl + 1, Kept)) {
        e = *slot;
    } else {
        e = qk_get_ltl_port_entry(ltl);
        if (!e)
            return nullptr;
        *slot = e;
        *key = (uint64_t)ltl + 1;
    }
    // A slot's key is set only with its entry, so e is not null either way:
    // said here, the callers' tests of the answer are left to the valid flag.
    if (!e)
        __builtin_unreachable();
    return qk_port_ld(e->valid) ? e : nullptr;
}
[[gnu::always_inline]] inline qk_port_entry_t *qk_ctx_src_entry(qk_packet_context *ctx, uint32_t ltl)
{
    return qk_ctx_port_entry(&ctx->src_entry, &ctx->src_entry_key, ltl);
}
template <bool Kept = true>
[[gnu::always_inline]] inline qk_port_entry_t *qk_ctx_dest_entry(qk_packet_context *ctx, uint32_t ltl)
{
    return qk_ctx_port_entry<Kept>(&ctx->dest_entry, &ctx->dest_entry_key, ltl);
}

// ---- Addresses (KNP_GROUP_MAC and STP_VLAN_GROUP_MAC in hsw/qk_orvalis.h) ----
inline constexpr uint8_t QK_LACP_MAC[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};

inline bool qk_mac_is_bcast(const uint8_t *m)
{
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, m, 4);
    memcpy(&lo, m + 4, 2);
    return hi == 0xffffffffu && lo == 0xffffu;
}
inline bool qk_mac_is_group(const uint8_t *m)
{
    return (m[0] & 1) != 0;
}
inline bool qk_mac_is_ipv4_mcast(const uint8_t *m)
{
    return m[0] == 0x01 && m[1] == 0x00 && m[2] == 0x5e && m[3] < 0x80;
}
inline bool qk_mac_is_ipv6_mcast(const uint8_t *m)
{
    return m[0] == 0x33 && m[1] == 0x33;
}
inline bool qk_mac_is_zero(const uint8_t *m)
{
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, m, 4);
    memcpy(&lo, m + 4, 2);
    return (hi | lo) == 0;
}

// ---- Port helpers ----
// 1 for 01:80:C2:xx:xx:xx, KNP_GROUP_MAC and STP_VLAN_GROUP_MAC.
inline int qk_is_link_control_mac(const uint8_t *mac)
{
    if (mac[0] == 0x01 && mac[1] == 0x80 && mac[2] == 0xc2)
        return 1;
    return memcmp(mac, KNP_GROUP_MAC, 6) == 0 || memcmp(mac, STP_VLAN_GROUP_MAC, 6) == 0;
}
// 1 when every field of the mask is parsed, else the result of parsing them.
inline int qk_packet_require_fields(qk_packet_context *ctx, qk_hdr_field_mask mask)
{
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) == mask)
        return 1;
    return qk_packet_parse_header(ctx, mask);
}
// The hardware BD of a VLAN (kind 1, no segment) or of a segment id (kind
// 1, VLAN 0); 0 for anything else.
inline uint32_t qk_bd_for_vlan_or_segment(uint32_t kind, uint32_t vlan, uint32_t seg_id)
{
    if (kind != 1 || vlan >= 4095)
        return 0;
    if (vlan && !seg_id)
        return qk_vlan_to_hwbd(vlan);
    if (!vlan && seg_id)
        return qk_segid_to_hwbd(seg_id);
    return 0;
}
// Capture point of the pre-ingress capture, and the mark of a segment in a
// decapsulated frame's encap_id (the VNID in bits 0-23).
inline constexpr uint16_t QK_CAPTURE_POINT_PREINGRESS = 11;
inline constexpr uint32_t QK_ENCAP_ID_SEGMENT = 0x2000000;

// ---- Per-port counters kept by the stages (the entry's statistics block) ----
// A traffic block is nine consecutive counters: packets, unicast packets,
// broadcast packets, jumbo packets, multicast packets, bytes, unicast
// bytes, multicast bytes, broadcast bytes (rx_pkts.. and tx_pkts..).
enum : uint32_t {
    QK_TC_PKTS = 0,
    QK_TC_UCAST_PKTS = 1,
    QK_TC_BCAST_PKTS = 2,
    QK_TC_JUMBO_PKTS = 3,
    QK_TC_MCAST_PKTS = 4,
    QK_TC_BYTES = 5,
    QK_TC_UCAST_BYTES = 6,
    QK_TC_MCAST_BYTES = 7,
    QK_TC_BCAST_BYTES = 8,
};
static_assert(QK_TC_UCAST_PKTS == QK_PLATFORM_TRAFFIC_UCAST_PKTS && QK_TC_UCAST_BYTES == QK_PLATFORM_TRAFFIC_UCAST_BYTES &&
              QK_TC_BCAST_BYTES + 1 == QK_PLATFORM_TRAFFIC_WORDS);
// The block as a record; the egress block is followed by the egress drop
// and egress flood counters, the ingress block by the ingress drops.
struct qk_port_traffic_counters {
    uint64_t pkts, ucast_pkts, bcast_pkts, jumbo_pkts, mcast_pkts;
    uint64_t bytes, ucast_bytes, mcast_bytes, bcast_bytes;
};
static_assert(sizeof(qk_port_traffic_counters) == 72);
static_assert(offsetof(qk_port_traffic_counters, jumbo_pkts) == QK_TC_JUMBO_PKTS * 8 &&
              offsetof(qk_port_traffic_counters, mcast_bytes) == QK_TC_MCAST_BYTES * 8);
static_assert(offsetof(qk_port_stats_block_t, rx_bcast_bytes) - offsetof(qk_port_stats_block_t, rx_pkts) == 64 &&
              offsetof(qk_port_stats_block_t, rx_drops) - offsetof(qk_port_stats_block_t, rx_pkts) == 72);
static_assert(offsetof(qk_port_stats_block_t, tx_bcast_bytes) - offsetof(qk_port_stats_block_t, tx_pkts) == 64 &&
              offsetof(qk_port_stats_block_t, tx_drops) - offsetof(qk_port_stats_block_t, tx_pkts) == 72 &&
              offsetof(qk_port_stats_block_t, tx_flood_pkts) - offsetof(qk_port_stats_block_t, tx_pkts) == 80);
enum qk_port_traffic_dir : uint32_t { QK_PC_RX = 0, QK_PC_TX = 1 };
inline uint64_t *qk_port_traffic_block(qk_port_entry_t *e, uint32_t dir)
{
    return dir == QK_PC_RX ? &e->stats.rx_pkts : &e->stats.tx_pkts;
}
inline bool qk_ip_len_is_jumbo(uint16_t ip_total_len)
{
    return ip_total_len >= 1501 && ip_total_len <= 8999;
}
// A dropping stage's receive drop on the source entry e: one for the frame
// that runs the stage; the context names the entry, so that the scheduler
// adds the frames that share the decision when the context completes.
inline void qk_port_count_rx_drop(qk_packet_context *ctx, qk_port_entry_t *e)
{
    qk_port_count(&e->stats.rx_drops, 1);
    ctx->drop.rx_entry = (uint16_t)(e->ltl + 1);
}

// Counts a list on a traffic block by its destination address.
inline void qk_port_count_traffic(qk_port_entry_t *e, uint32_t dir, const uint8_t *da, uint32_t pkts,
                                  uint64_t bytes, uint16_t ip_total_len)
{
    uint64_t *c = qk_port_traffic_block(e, dir);
    if (qk_ip_len_is_jumbo(ip_total_len))
        qk_port_count(&c[QK_TC_JUMBO_PKTS], pkts);
    qk_port_count(&c[QK_TC_PKTS], pkts);
    qk_port_count(&c[QK_TC_BYTES], bytes);
    // Mostly unicast: the group bit alone says so (broadcast has it too).
    if (__builtin_expect(!qk_mac_is_group(da), 1)) {
        qk_platform_increment_unicast_pkts(c, (int32_t)pkts, (int32_t)bytes);
    } else if (qk_mac_is_bcast(da)) {
        qk_port_count(&c[QK_TC_BCAST_PKTS], pkts);
        qk_port_count(&c[QK_TC_BCAST_BYTES], bytes);
    } else {
        qk_port_count(&c[QK_TC_MCAST_PKTS], pkts);
        qk_port_count(&c[QK_TC_MCAST_BYTES], bytes);
    }
}

// Slots of the scheduler statistics the forwarding stages count.
enum : uint32_t {
    QK_SS_DQK_BCAST_BLK = 38,        // "dQK-HM BCast BLK non-desig SG"
    QK_SS_DQK_BCAST_FWD = 39,        // "dQK-HM BCast FWD desig SG"
    QK_SS_DQK_SUBGRP_MISMATCH = 40,  // "dQK-HM BLK subgrp mismatch"
    QK_SS_DQK_UUCAST_BLK = 41,       // "dQK-HM UUCAST BLK non-desig SG"
    QK_SS_ISCSI_RX_BLK = 42,         // "iSCSI Rx BLK on non-pin ltl"
    QK_SS_BCAST_FLOOD = 71,          // "Broadcast Flood Decisions"
    QK_SS_MCAST_FLOOD = 72,          // "Multicast Flood Decisions"
    QK_SS_UCAST_FLOOD = 73,          // "Unicast Flood Decisions"
    QK_SS_ISCSI_UCAST_PIN = 82,      // "iSCSI Unicast Pin Decisions"
    QK_SS_BEACON_RX = 84,            // "Beacon packets received"
    QK_SS_PORTBLOCK_IN = 85,         // "Portblock ingress drops"
    QK_SS_PORTBLOCK_UC_OUT = 86,     // "Portblock unicast egress drops"
    QK_SS_IDS_DOUBLE_TAG = 88,       // "IDS Double tag packet in trunk"
};
