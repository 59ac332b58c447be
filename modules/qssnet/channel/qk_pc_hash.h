// Port channels: the load-balancing hash that picks the member a frame
// leaves through, the forwarding query of the agent, and the membership of
// channels (adding and removing members, the normalised member slots, the
// counter hand-over and the sub-group pinning check).
//
// The frame path reads a channel's member counts and slots without a lock
// while the membership code rewrites them: a rewrite runs under the
// channel's member sequence word (odd while it writes) and a reader retries
// until it has seen a complete table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "channel/qk_pc_table.h"
#include "qk_keyhash.h"

struct qk_packet_context;

// ---- Hash selection ----
// The bundle member table at the data path's start, and the hash selection.
void qk_init_bem_tbl(void);
void qk_set_bndl_hash_sel(void);
enum : uint32_t {
    QK_LOAD_BAL_DST_MAC = 1,
    QK_LOAD_BAL_SRC_MAC = 2,
    QK_LOAD_BAL_SRC_DST_MAC = 3,
    QK_LOAD_BAL_DST_IP_VLAN = 4,
    QK_LOAD_BAL_SRC_IP_VLAN = 5,
    QK_LOAD_BAL_SRC_DST__IP_VLAN = 6,
    QK_LOAD_BAL_DST_PORT = 7,
    QK_LOAD_BAL_SRC_PORT = 8,
    QK_LOAD_BAL_SRC_DST_PORT = 9,
    QK_LOAD_BAL_DST_IP_PORT = 10,
    QK_LOAD_BAL_SRC_IP_PORT = 11,
    QK_LOAD_BAL_SRC_DST_IP_PORT = 12,
    QK_LOAD_BAL_DST_IP_PORT_VLAN = 13,
    QK_LOAD_BAL_SRC_IP_PORT_VLAN = 14,
    QK_LOAD_BAL_SRC_DST_IP_PORT_VLAN = 15,
    QK_LOAD_BAL_DST_IP = 16,
    QK_LOAD_BAL_SRC_IP = 17,
    QK_LOAD_BAL_SRC_DST_IP = 18,
    QK_LOAD_BAL_VLAN_ONLY = 19,
    QK_LOAD_BAL_SRC_LTL_VIRT = 20,
};
extern uint32_t rbh_bndl_sel;        // field group: 0 MAC, 1 IP, 2 L4 port, 3 IP and L4 port
extern uint32_t rbh_bndl_hash;       // direction: 1 destination, 2 source, 3 both, 0 neither
extern uint32_t qk_bd_include;       // the VLAN enters the key
extern uint32_t qk_src_ltl_include;  // the source LTL enters the key
extern uint8_t qk_rbh_bem_tbl[8][256];

// The RBH (0..7) of a frame for a sub-group of n members (the frame's side,
// pipeline/qk_pc_rbh.h, reads the frame's fields).
typedef uint8_t (*qk_pc_rbh_fn)(qk_packet_context *ctx, uint32_t n);
uint32_t qk_get_bndl_sel(uint32_t key, uint32_t *out);
uint32_t qk_get_bndl_hash(uint32_t key, uint32_t *out);

// The hash input of the forwarding query (bytes 0-31 of its record).
struct qk_pc_ldbal_input {
    uint16_t vlan;
    uint16_t reserved;
    uint32_t src_ip;
    uint32_t dst_ip;
    uint16_t src_port;
    uint16_t dst_port;
    uint32_t flags;
    uint8_t src_mac[6];
    uint8_t dst_mac[6];
};
static_assert(sizeof(qk_pc_ldbal_input) == 32);
enum : uint32_t {
    QK_LDBAL_MCAST = 0x01,
    QK_LDBAL_IPV4 = 0x02,
    QK_LDBAL_PORTS = 0x10,
    QK_LDBAL_ADDRS = 0x20,
    QK_LDBAL_VLAN = 0x80,
};
inline constexpr uint32_t QK_PC_LDBAL_FWD_REQ_SIZE = 52;
// The query record (host order): the input, then the sub-group and channel
// LTL in, and the member, its interface index and the RBH out.
enum : uint32_t {
    QK_LDBAL_OFF_SGID = 32,
    QK_LDBAL_OFF_PC_LTL = 36,
    QK_LDBAL_OFF_MEMBER = 40,
    QK_LDBAL_OFF_IFINDEX = 44,
    QK_LDBAL_OFF_RBH = 48,
};
// Reads the input from a record's first 32 bytes.
void qk_pc_ldbal_input_decode(const uint8_t *rec, qk_pc_ldbal_input *in);
uint32_t qk_pc_convert_ldbal_input_hash(uint64_t *src_key, uint64_t *dst_key, qk_pc_ldbal_input in);
uint32_t qk_pc_get_rbh_fwd(uint32_t key, void *buf);   // op 678
uint32_t qk_pc_set_config(uint32_t key, void *buf);    // op 1015
inline constexpr uint32_t QK_NOTIFY_PC_CONFIG = 49;

// ---- Membership ----
// Members of a sub-group and the member at an RBH slot, read as one table.
inline uint32_t qk_pc_num_members(const qk_portchannel_entry_t *pce, uint32_t sg)
{
    return sg < QK_PC_SUB_GROUPS ? __atomic_load_n(&pce->sg_pnics[sg], __ATOMIC_ACQUIRE) : 0;
}
// The member the frame leaves through in sub-group sg (0 when none); *n the
// sub-group's member count, *rbh the slot, from rbh_of when the sub-group has
// two or more members.
uint32_t qk_pc_select_member(qk_packet_context *ctx, const qk_portchannel_entry_t *pce, uint32_t sg, uint32_t *n,
                             uint32_t *rbh, qk_pc_rbh_fn rbh_of);
void qk_create_unique_mbr_list(qk_channel_members_t *rec);
uint32_t qk_program_mbrs(uint32_t index, qk_channel_members_t *rec);
void qk_update_pc_stats(uint32_t member, uint8_t op);
// 0 deliver, 1 drop.
uint32_t qk_check_iscsi_dqk_hm_pinning(uint32_t src, uint32_t dst);
