// One entry of the data path's packet log as operation 262 hands it to the
// tools: the fixed part below, then the captured frame bytes. Native
// little-endian with a fixed layout: it crosses the call interface between
// the 32-bit tools and the 64-bit module.
#pragma once
#include <cstddef>
#include <cstdint>

struct __attribute__((packed)) qk_pktlog_entry {
    uint32_t seconds;
    uint32_t microseconds;
    uint64_t entry;  // the entry's number; in: the cursor (all ones: the oldest)
    uint32_t module;
    uint16_t level;
    uint16_t cpu;
    uint32_t pkt_len;     // valid with flags bit 0
    uint32_t captured;    // frame bytes behind the fixed part
    uint32_t buf_len;     // valid with flags bit 0
    uint32_t mapped_len;  // valid with flags bit 0
    char caller[32];
    uint32_t orig_src_ltl;  // 0 when none
    uint32_t src_ltl;
    uint32_t dst_pc_ltl;  // the destination's port channel, 0 when in none
    uint32_t dst_ltl;
    uint16_t ctx_field88;  // kept as the caller passed it
    uint16_t hwbd;
    uint32_t vlan;  // the internal VLAN in leaf mode
    uint16_t ctx_field96;
    uint8_t cos;
    uint8_t pad99;
    uint8_t smac[6];
    uint8_t dmac[6];
    uint16_t ctx_field112;
    uint16_t stage;      // the capture stage, 1-14
    uint16_t pkt_flags;  // bit 0: a copy
    uint16_t flags;      // bit 0: the length fields are valid
    uint32_t ip_src;     // host byte order
    uint32_t ip_dst;     // host byte order
    uint32_t encap_type;  // 1 VLAN, 2 VXLAN
    uint32_t encap_id;    // the VLAN or VNID of the encapsulation
    uint8_t ip_proto;
    uint8_t ipv4_valid;
    uint8_t jmd_tagged;
    uint8_t vxlan_jmd_tagged;
    uint16_t in_sgt;
    uint16_t derived_sgt;
    char message[64];  // empty when the first byte is 0
};
static_assert(sizeof(qk_pktlog_entry) == 208);
static_assert(offsetof(qk_pktlog_entry, entry) == 8);
static_assert(offsetof(qk_pktlog_entry, cpu) == 22);
static_assert(offsetof(qk_pktlog_entry, pkt_len) == 24);
static_assert(offsetof(qk_pktlog_entry, captured) == 28);
static_assert(offsetof(qk_pktlog_entry, buf_len) == 32);
static_assert(offsetof(qk_pktlog_entry, mapped_len) == 36);
static_assert(offsetof(qk_pktlog_entry, orig_src_ltl) == 72);
static_assert(offsetof(qk_pktlog_entry, src_ltl) == 76);
static_assert(offsetof(qk_pktlog_entry, dst_pc_ltl) == 80);
static_assert(offsetof(qk_pktlog_entry, dst_ltl) == 84);
static_assert(offsetof(qk_pktlog_entry, hwbd) == 90);
static_assert(offsetof(qk_pktlog_entry, vlan) == 92);
static_assert(offsetof(qk_pktlog_entry, cos) == 98);
static_assert(offsetof(qk_pktlog_entry, stage) == 114);
static_assert(offsetof(qk_pktlog_entry, pkt_flags) == 116);
static_assert(offsetof(qk_pktlog_entry, flags) == 118);
static_assert(offsetof(qk_pktlog_entry, ip_src) == 120);
static_assert(offsetof(qk_pktlog_entry, ip_dst) == 124);
static_assert(offsetof(qk_pktlog_entry, encap_type) == 128);
static_assert(offsetof(qk_pktlog_entry, encap_id) == 132);
static_assert(offsetof(qk_pktlog_entry, ip_proto) == 136);
static_assert(offsetof(qk_pktlog_entry, ipv4_valid) == 137);
static_assert(offsetof(qk_pktlog_entry, jmd_tagged) == 138);
static_assert(offsetof(qk_pktlog_entry, vxlan_jmd_tagged) == 139);
static_assert(offsetof(qk_pktlog_entry, in_sgt) == 140);
static_assert(offsetof(qk_pktlog_entry, derived_sgt) == 142);
static_assert(offsetof(qk_pktlog_entry, message) == 144);
