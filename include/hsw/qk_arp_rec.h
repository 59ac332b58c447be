// The ARP records of the data path's call interface, host byte order.
//
// The entry record has two views. The data path's (qk_arp_entry_rec, 32
// bytes) is what its table operations fill and its own callers (the proxy
// and gateway entries) pass, with the application's context word at 24. A
// caller across the device sends and reads its first 28 bytes
// (qk_arp_entry_call: operations 420, 421, 422, 442, 909 and 910): the same
// fields at the same places, the flags and the age reserved, and the owner
// word at 20 the data path's application.
#pragma once
#include <cstddef>
#include <cstdint>

struct qk_arp_entry_rec {
    uint32_t bd;
    uint32_t ip;
    uint16_t flags;
    uint8_t mac[6];
    uint32_t age;
    uint32_t app;
    uint64_t app_ctxt;
};

struct qk_arp_entry_call {
    uint32_t bd;
    uint32_t ip;
    uint8_t reserved8[2];
    uint8_t mac[6];
    uint8_t reserved16[4];
    uint32_t owner;  // 2 marks the entry sticky
    uint8_t reserved24[4];
};

// What a caller across the device sends of the entry record.
inline constexpr uint32_t QK_ARP_ENTRY_REC_AGENT_LEN = 28;

static_assert(sizeof(qk_arp_entry_rec) == 32);
static_assert(offsetof(qk_arp_entry_rec, mac) == 10 && offsetof(qk_arp_entry_rec, age) == 16 &&
              offsetof(qk_arp_entry_rec, app) == 20 && offsetof(qk_arp_entry_rec, app_ctxt) == 24);
static_assert(sizeof(qk_arp_entry_call) == QK_ARP_ENTRY_REC_AGENT_LEN);
static_assert(offsetof(qk_arp_entry_call, bd) == offsetof(qk_arp_entry_rec, bd) &&
              offsetof(qk_arp_entry_call, ip) == offsetof(qk_arp_entry_rec, ip) &&
              offsetof(qk_arp_entry_call, mac) == offsetof(qk_arp_entry_rec, mac) &&
              offsetof(qk_arp_entry_call, owner) == offsetof(qk_arp_entry_rec, app));

// The sticky-resolve test record of operation 599, in and out: the caller's
// tag comes back beside the resolved MAC.
struct qk_arp_resolve_req {
    uint32_t src_ltl;
    uint32_t bd;
    uint32_t ip;
    uint32_t app;
    uint32_t ctxt_tag;
    uint8_t mac[6];
    uint8_t pad[2];
};
static_assert(sizeof(qk_arp_resolve_req) == 28 && offsetof(qk_arp_resolve_req, ctxt_tag) == 16 &&
              offsetof(qk_arp_resolve_req, mac) == 20);
