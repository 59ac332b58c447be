// The data path's notifications about MAC entries, as the agent receives
// them (little-endian): a secure MAC aged (6) or a learned MAC of a
// MAC-distribution segment domain gone (39), a secure MAC learnt (14), and
// every secure MAC in batches of ten (17).
#pragma once
#include <cstddef>
#include <cstdint>

// Notifications 6 and 39. swbd: for 6 the entry's private-VLAN secondary
// VLAN when it has one, else the low 16 bits of the domain's software
// bridge-domain number; for 39 always the latter.
struct __attribute__((packed)) qk_smac_aged_notif {
    uint32_t ltl;
    uint32_t port_if_index;
    uint16_t swbd;
    uint8_t mac[6];
};
static_assert(sizeof(qk_smac_aged_notif) == 16);
static_assert(offsetof(qk_smac_aged_notif, swbd) == 8 && offsetof(qk_smac_aged_notif, mac) == 10);

// Notification 14, a MAC newly learned or moved on a port with port
// security, and each entry of notification 17 (where if_index,
// pvlan_sec_vlan, pp_id and the last two bytes are zero): the port's LTL,
// vEth and interface index, its mode, the software BD, the private-VLAN
// secondary VLAN of a host port (else 0), the port profile, the MAC and 1
// when it is the port's own MAC.
struct __attribute__((packed)) qk_smac_new_learn_notif {
    uint32_t ltl;
    uint32_t if_index;
    uint32_t port_if_index;
    uint32_t port_mode;       // 3: private-VLAN host port
    uint32_t swbd;            // the VLAN: a host port's secondary VLAN
    uint32_t pvlan_sec_vlan;
    uint32_t pp_id;
    uint8_t mac[6];
    uint8_t burnt_in;
    uint8_t pad;
};
static_assert(sizeof(qk_smac_new_learn_notif) == 36);
static_assert(offsetof(qk_smac_new_learn_notif, port_if_index) == 8 && offsetof(qk_smac_new_learn_notif, swbd) == 16);
static_assert(offsetof(qk_smac_new_learn_notif, mac) == 28 && offsetof(qk_smac_new_learn_notif, burnt_in) == 34);

// The port-security agent's names of the two records.
using qk_smac_new_learn_t = qk_smac_new_learn_notif;
using qk_smac_aged_t = qk_smac_aged_notif;

inline constexpr uint32_t QK_SMAC_BATCH_ENTRIES = 10;

// Notification 17: count 1 to 10, the unused entries zero.
struct __attribute__((packed)) qk_batched_smac_learn_notif {
    uint32_t count;
    qk_smac_new_learn_notif entries[QK_SMAC_BATCH_ENTRIES];
};
static_assert(sizeof(qk_batched_smac_learn_notif) == 364);
