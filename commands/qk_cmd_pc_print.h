// Port-channel, LACP and network-state tracking printers and lookups that the
// channel, LACP and tracking shows share.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_PC_CHANNELS = 8;
inline constexpr uint32_t QK_PC_SUB_GROUPS = 32;
inline constexpr uint32_t QK_PC_SG_MEMBERS = 8;
inline constexpr uint32_t QK_PC_LTL_FIRST = 1040, QK_PC_LTL_LAST = 1047;

// Members of a channel's sub-groups (operation 120).
struct qk_pc_members {
    uint32_t count[QK_PC_SUB_GROUPS];
    uint32_t ltl[QK_PC_SUB_GROUPS][QK_PC_SG_MEMBERS];
    uint32_t pinned[QK_PC_SUB_GROUPS];
};
static_assert(sizeof(qk_pc_members) == 1280);

// Network-state tracking configuration (operation 519).
struct qk_beacon_cfg_t {
    uint8_t enabled;
    uint8_t interval;
    uint8_t threshold;
    uint8_t action;  // 2 repin, else log-only
};
static_assert(sizeof(qk_beacon_cfg_t) == 4);

// Network-state tracking state of a channel (operation 520).
struct __attribute__((packed)) qk_beacon_state {
    uint32_t vlan;
    uint32_t split_mode;
    uint32_t sg_state[QK_PC_SUB_GROUPS];  // 1 deactivated
    uint32_t miss[QK_PC_SUB_GROUPS][QK_PC_SUB_GROUPS];
    uint64_t ingress[QK_PC_SUB_GROUPS][7];
    uint32_t configured;
};
static_assert(sizeof(qk_beacon_state) == 6028);

// One side of a per-LTL LACP record (the MAC padded to 12 bytes).
struct qk_lacp_side {
    uint32_t sys_pri;
    uint8_t sys_mac[6];
    uint8_t pad[2];
    uint32_t key;
    uint32_t port_pri;
    uint32_t port_num;
};
static_assert(sizeof(qk_lacp_side) == 24);
static_assert(offsetof(qk_lacp_side, key) == 12);

// Prints the LACP host data of an uplink, or that it has none: 0.
int qk_show_lacp_ltl_hostdata(uint32_t ltl);
// Prints whether LACP offload is on and, when not, the carrier list.
void qk_show_lacp_offload_state(void);
// Prints one LACP side with its state byte.
void qk_show_lacp_internal(const qk_lacp_side *side, uint8_t state);
// Prints the tracking state of one channel; *printed becomes 1 when a state
// row was printed. 0.
int qk_show_beacon_info_ltl(uint32_t pc_ltl, uint32_t index, const qk_beacon_cfg_t *cfg, int *printed);
// The status of operation 122 (the channel index of an LTL into *index).
uint32_t dpa_qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index);
// The status of operation 120 (the members of channel index into *members).
uint32_t dpa_qk_get_channel_members(uint32_t index, qk_pc_members *members);
