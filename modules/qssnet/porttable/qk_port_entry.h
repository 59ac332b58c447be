// The port table: one qk_port_entry_t per LTL 0..1047, its settings copies,
// the port key, port types and modes, the 4096-bit VLAN bitmaps, the uplink
// forwarding-state table and the port block.
//
// The frame path reads entries without locks while the agent writes them:
// fields that frames read (valid, stage_mask, parse and egress flags, flags,
// port-block bits, transmit functions, resolved mode and CBL state, bitmap
// bits) are read and written through qk_port_ld/qk_port_st and the bitmap
// helpers below. Structures hanging off an entry (trunk bitmaps, private-VLAN
// tables) are unpublished before they are retired through qk_dp_defer_free.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_bmp4096.h>
#include <hsw/qk_ltl.h>

#include "bridge/qk_port_mode.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_rwlock.h"

struct qk_packet_context;
struct qk_dfw_port_table;

// ---- LTLs and the port key ----
inline constexpr uint32_t QK_PORT_TABLE_ENTRIES = 1048;
inline constexpr uint32_t QK_PORT_LTL_MAX = 1047;
inline constexpr uint32_t QK_UPLINK_LTL_FIRST = 18, QK_UPLINK_LTL_LAST = 49;
inline constexpr uint32_t QK_VETH_LTL_FIRST = 50, QK_VETH_LTL_LAST = 1039;
inline constexpr uint32_t QK_PC_LTL_FIRST = 1040, QK_PC_LTL_LAST = 1047;

// The port key of the settings operations: the LTL in bits 0..23, bit 24 the
// system copy, bit 25 the resolved value, neither the supervisor's copy.
using qk_port_key = uint32_t;
inline constexpr uint32_t QK_PORT_KEY_LTL_MASK = 0x00FFFFFF;
inline constexpr uint32_t QK_PORT_KEY_PRIV = 1u << 24;    // the system copy
inline constexpr uint32_t QK_PORT_KEY_ACTUAL = 1u << 25;  // the resolved value

inline uint32_t qk_port_key_ltl(qk_port_key key)
{
    return key & QK_PORT_KEY_LTL_MASK;
}
inline bool qk_ltl_is_uplink(uint32_t ltl)
{
    return ltl >= QK_UPLINK_LTL_FIRST && ltl <= QK_UPLINK_LTL_LAST;
}
// Ports whose resolved trunk state is an entry bitmap.
inline bool qk_ltl_has_own_trunk_cbl(uint32_t ltl)
{
    return qk_ltl_is_veth(ltl) || ltl == 6 || ltl == 16;
}

// ---- Types and states (the modes are in bridge/qk_port_mode.h) ----
enum : uint8_t {
    QK_PORT_TYPE_PHYS = 1,
    QK_PORT_TYPE_VIRT = 2,
    QK_PORT_TYPE_PC = 3,
    QK_PORT_TYPE_ANY = 255,
};
enum : uint8_t { QK_PORT_STATE_UP = 1, QK_PORT_STATE_DOWN = 2 };
enum : uint8_t { QK_CBL_DISABLED = 0, QK_CBL_FORWARDING = 1 };

inline constexpr uint16_t QK_VLAN_NONE = 4097;      // "no native VLAN" in a copy
inline constexpr uint16_t QK_VLAN_DEFAULT = 1;
inline constexpr uint32_t QK_VLAN_COUNT = 4096;
inline constexpr uint16_t QK_PORT_LISP_VLAN = 3970;
inline constexpr uint32_t QK_SPEED_NOT_SET = 0xffff;
inline constexpr uint32_t QK_DUPLEX_NOT_SET = 255;
inline constexpr uint32_t QK_AUTONEG_NOT_SET = 255;
inline constexpr uint32_t QK_MTU_NOT_SET = 1;
inline constexpr uint32_t QK_SUB_GRP_NONE = 32;
inline constexpr uint8_t QK_PC_ENTRY_NONE = 8;

// Private-VLAN types.
enum : uint32_t {
    QK_PVLAN_TYPE_NONE = 0,
    QK_PVLAN_TYPE_PROMISCUOUS = 3,
    QK_PVLAN_TYPE_ISOLATED = 4,
    QK_PVLAN_TYPE_COMMUNITY = 5,
};

// Stages that run for frames entering a new port: Ingress, Layer2, Flood,
// VXLAN decap, EgressSetup, Egress.
inline constexpr uint64_t QK_PORT_DEFAULT_STAGES =
    (1ull << 3) | (1ull << 12) | (1ull << 23) | (1ull << 25) | (1ull << 26) | (1ull << 40);
static_assert(QK_PORT_DEFAULT_STAGES == 0x10006801008ull);
inline constexpr uint32_t QK_PORT_DEFAULT_PARSE_FLAGS = 3;
inline constexpr uint32_t QK_PORTBLOCK_CBL_BIT = 2;

// ---- 4096-bit bitmaps (qk_bmp4096_t: <hsw/qk_bmp4096.h>) ----

// Bit operations that the frame path may run beside (byte-wide atomics).
inline void qk_bmp_init(qk_bmp4096_t *b)
{
    __atomic_store_n(&b->size, QK_BMP4096_BYTES, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < QK_BMP4096_BYTES; i++)
        __atomic_store_n(&b->bits[i], (uint8_t)0, __ATOMIC_RELAXED);
}
inline uint32_t qk_bmp_test(const qk_bmp4096_t *b, uint32_t n)
{
    return (__atomic_load_n(&b->bits[(n >> 3) & 511], __ATOMIC_RELAXED) >> (7 - (n & 7))) & 1u;
}
inline void qk_bmp_set(qk_bmp4096_t *b, uint32_t n)
{
    __atomic_fetch_or(&b->bits[(n >> 3) & 511], (uint8_t)(0x80u >> (n & 7)), __ATOMIC_RELAXED);
}
inline void qk_bmp_clear(qk_bmp4096_t *b, uint32_t n)
{
    __atomic_fetch_and(&b->bits[(n >> 3) & 511], (uint8_t)~(0x80u >> (n & 7)), __ATOMIC_RELAXED);
}
inline void qk_bmp_assign(qk_bmp4096_t *b, uint32_t n, uint32_t on)
{
    if (on)
        qk_bmp_set(b, n);
    else
        qk_bmp_clear(b, n);
}
// Checks the size word (assertion "b->size == BITBYTES(BITSIZE)"), then
// answers the bit all the same.
uint32_t qk_bmp_test_checked(const qk_bmp4096_t *b, uint32_t n);

// ---- Frame-path field access ----
template <typename T> inline T qk_port_ld(const T &field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <typename T, typename V> inline void qk_port_st(T &field, V value)
{
    __atomic_store_n(&field, (T)value, __ATOMIC_RELEASE);
}

// ---- The CBL request (operations 74, 96, 1016, 918) ----
struct qk_cbl_req_t {
    uint16_t vlan;
    uint8_t state;
    uint8_t unused;
    uint16_t flags;
};
static_assert(sizeof(qk_cbl_req_t) == 6);
inline constexpr uint16_t QK_PIXM_CBL_PVLAN = 4;

// Batch request of operation 483.
inline constexpr uint32_t QK_CBL_BATCH_SIZE = 4101;
struct qk_cbl_batch_req_t {
    uint32_t ltl;
    uint8_t vlans[QK_VLAN_COUNT];
    uint8_t state;
};
static_assert(sizeof(qk_cbl_batch_req_t) == 4104);  // the record is the first 4101 bytes
static_assert(offsetof(qk_cbl_batch_req_t, state) == 4100);

// ---- Settings copy ----
struct qk_pg_port_info_t {
    uint16_t native_vlan;
    uint8_t cbl_state;
    uint8_t port_mode;
    uint8_t port_type;
    uint8_t port_state;
    uint8_t admin_state;
    uint8_t veth_pinning;      // uplink-pinning enable of the copy
    uint8_t vovad_pc_placed;   // supervisor copy: leaf-mode channel placement done
    uint32_t port_speed;
    uint32_t port_duplex;
    uint32_t port_auto_neg;
    uint32_t mtu;
    qk_bmp4096_t *cbl_trunk_state;
};

extern const qk_pg_port_info_t pg_port_init;

typedef int (*qk_port_tx_fn)(uint32_t ltl, void *device, qk_platform_pkt_t pkt);
// A port's list transmit: (LTL, its host device handle or LTL 7's hand-off
// record, the list, the context the list leaves with) -> frames not sent.
typedef uint32_t (*qk_port_tx_list_fn)(uint32_t ltl, void *device, qk_platform_pktlist_t list,
                                       qk_packet_context *ctx);
typedef int (*qk_port_pre_parse_fn)(qk_packet_context *ctx);
// An uplink's VXLAN offload of one encapsulated frame at a list iterator.
typedef int (*qk_port_offload_fn)(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_iter_t iter);

// Counters of a port. The frame path counts without locks; a channel's own
// counters hold offsets that make its reported totals come out right, so
// they are read only through qk_get_port_stats.
inline constexpr uint32_t QK_PORT_DFW_STATS = 19;
struct qk_port_stats_block_t {
    uint64_t rx_pkts, rx_ucast_pkts, rx_bcast_pkts, rx_jumbo_pkts, rx_mcast_pkts;
    uint64_t rx_bytes, rx_ucast_bytes, rx_mcast_bytes, rx_bcast_bytes, rx_drops;
    uint64_t last_rx_bytes, last_rx_pkts;
    uint64_t rx_byte_rate, rx_pkt_rate;   // hundredths per second
    uint64_t rx_pkts_at_clear;
    uint64_t rx_flood_pkts, rx_flood_bytes;
    uint64_t word14;
    uint64_t tx_pkts, tx_ucast_pkts, tx_bcast_pkts, tx_jumbo_pkts, tx_mcast_pkts;
    uint64_t tx_bytes, tx_ucast_bytes, tx_mcast_bytes, tx_bcast_bytes, tx_drops, tx_flood_pkts;
    uint64_t last_tx_bytes, last_tx_pkts;
    uint64_t tx_byte_rate, tx_pkt_rate;
    uint64_t tx_extra[3];                 // cleared with the counters; the last counted by Flood
    uint32_t rate_weight;                 // 2 at creation
    uint64_t bpdu_count;
    uint32_t stats_cleared;
    uint32_t stats_carried;
    uint64_t dfw[QK_PORT_DFW_STATS];      // the port's firewall statistics
};

// A port's VXLAN counters: on a VM port its encapsulated frames (all, then
// the broadcast, multicast and unknown-unicast floods), on a VTEP interface
// its decapsulated ones, bytes with the 50-byte outer header (all, outer
// multicast, outer unicast). Counted by the VXLAN stages' list function.
struct qk_port_vxlan_counts_t {
    uint64_t encap_pkts, encap_bytes;
    uint64_t encap_bcast_pkts, encap_bcast_bytes;
    uint64_t encap_mcast_pkts, encap_mcast_bytes;
    uint64_t encap_uucast_pkts, encap_uucast_bytes;
    uint64_t decap_pkts, decap_bytes;
    uint64_t decap_mcast_pkts, decap_mcast_bytes;
    uint64_t decap_ucast_pkts, decap_ucast_bytes;
};

// ---- The port entry ----
// The move record of a multi-MAC port that arrived from another host (from
// the data-path heap): the card number of that host and its tunnel
// endpoints (IPv4, each word in network byte order, as the port's state
// property gives them and as remote MAC entries hold their endpoint).
inline constexpr uint32_t QK_MMAC_CLEAN_VTEPS_MAX = 4;
struct qk_mmac_move_t {
    uint32_t card;
    uint32_t vtep[QK_MMAC_CLEAN_VTEPS_MAX];
    uint16_t count;
};

struct qk_port_entry_t {
    qk_pg_port_info_t priv_info;    // system copy
    qk_pg_port_info_t cp_info;      // supervisor copy
    uint8_t valid;
    uint8_t pc_entry_index;
    uint8_t bundle_port;
    uint8_t connect_request;
    uint8_t connect_reuse;
    uint16_t unused_u16;            // written by nothing
    uint16_t native_vlan;           // resolved
    uint32_t ltl;
    char ifname[16];
    uint32_t if_index;
    uint32_t veth_if_index;
    uint32_t mtu;                   // resolved
    uint32_t port_duplex, port_auto_neg, port_speed;  // resolved
    uint32_t pc_ltl;
    uint32_t pinned_uplink;
    uint32_t sub_grp_id, pinned_sub_grp_id, sub_grp_id3;
    uint32_t pinned_sgid_table[32];
    uint32_t pc_ltl_used;
    uint8_t mac_addr[6];
    uint8_t hw_vlan_tx, hw_vlan_rx;
    uint8_t cbl_state;              // resolved, non-trunk ports
    qk_bmp4096_t *cbl_trunk_state;  // resolved, virtual ports and LTL 6, 16
    uint8_t mode, port_type, port_state, admin_state;  // resolved
    qk_port_tx_fn tx_fn;
    qk_port_tx_list_fn tx_list_fn;
    uint8_t psec_flags;
    uint16_t psec_max_addr;
    uint32_t psec_aging_time;
    // private VLANs: the first nine bytes are cleared together
    uint16_t pvlan_secondary_vlan;
    uint16_t pvlan_primary_vlan;
    uint32_t pvlan_type;
    uint8_t pvlan_mode;
    qk_bmp4096_t *pvlan_secondary_bmp;
    uint16_t *pvlan_promis_trunk_table;  // 4096 entries
    // The port-block bits and the SPAN roles share one aligned word, zero
    // on a port with neither (qk_port_block_span). span_vlan_src: SPAN sets
    // it on every port while a VLAN is a SPAN source; the frame path asks
    // SPAN about the frame's VLAN only then.
    alignas(8) uint32_t portblock_bits;
    uint8_t is_spanning_ingress, is_spanning_egress, is_span_dest;
    uint8_t span_vlan_src;
    uint32_t span_session_id[4];
    uint32_t span_session_dir[4];
    uint16_t port_status, port_status_reason;
    uint32_t pp_id;
    uint32_t profile_id;
    qk_port_pre_parse_fn pre_parse_fn;
    uint64_t stage_mask;
    uint32_t parse_flags;
    uint32_t egress_flags;
    uint64_t flags;                 // egress stage mask
    uint8_t no_mac_learning;
    qk_port_stats_block_t stats;
    void *platform_device;
    void *platform_vlan_data;
    uint8_t mac_move_count, mac_move_ticks;
    uint16_t mac_move_unused;
    uint32_t l3_control_if, feature_veth_if;
    uint32_t l2lisp_if, vmotion_if, l3vnservice_if;
    // The VTEP address settings of a VTEP vmknic (host order).
    uint32_t vtep_ip, vtep_netmask, vtep_gateway;
    qk_rwlock_t entry_lock;
    uint8_t entry_lock_created;
    uint8_t entry_lock_held;
    qk_rwlock_t cbl_lock;
    uint16_t vzone_id;
    uint8_t vzone_port_type;
    uint8_t dhcps_flags;
    uint32_t dhcps_word;
    char vm_uuid[48];
    char *network_guid;
    char prev_vm_uuid[48];
    uint8_t uuid_incarnation;
    uint8_t is_lacp;
    uint8_t lacp_state;
    uint8_t hw_iscsi;
    uint8_t bd_trunk;
    uint8_t err_disabled;
    uint8_t err_disable_event;
    uint32_t err_disable_reason;
    uint8_t lisp_enabled;
    uint32_t lisp_gateway, lisp_subnet_mask;
    uint8_t arp_filter;
    uint16_t vns_pp_word;
    uint32_t vns_word;
    // The port's two service-binding words, zero on the service-path
    // device's own port.
    uint32_t service_binding[2];
    uint8_t org_enabled;
    char dhcp_option82[80];
    qk_rwlock_t portblock_lock;
    uint16_t pod_link_state;
    uint32_t channel_type;
    uint32_t access_seg_id;
    uint32_t access_hw_bd;
    uint32_t seg_id;
    uint32_t access_encap_mode, access_encap_mode2;
    uint8_t iscsi_record[72];
    uint8_t automac_learning_disable, uufb_override;
    uint8_t dis_loop_cfg[24];
    // The port's security-group settings (security/qk_ztg.h): tag,
    // enable, trust of received tags, enforcement, propagation.
    uint16_t sgt;
    uint8_t ztg_enable, ztg_trust, ztg_enforcement, ztg_propagate;
    uint32_t vxlan_map_count;
    uint32_t *vlan_swbd_map;
    void *vxlan_map_hash;
    uint32_t apply_flags;
    uint32_t ip_addr_cfg[4];
    qk_mmac_move_t *multi_mac_data;  // move record, or null
    uint8_t multi_mac_capable;
    uint8_t multi_mac_clean_count;
    int64_t multi_mac_retry_timer;
    uint32_t offload_flags;
    uint32_t word_after_offload;    // 1 at creation
    char acl_names[6][65];
    char qos_policy_names[3][41];
    uint8_t acl_err_disable;
    uint8_t storm_drop[3];
    uint64_t storm_counters[3];
    uint64_t storm_rates[3];
    uint32_t storm_settings[3];
    uint64_t storm_last[3];  // the kinds' counters at the last check (0: no sample)
    // The leaf-mode IP query's view of the VM (host order): its own address,
    // its last ARP peer's address and MAC, and the peer's address when the
    // peer was the proxy-ARP gateway.
    uint32_t tip, sip, pgw_ip;
    uint8_t smac[6];
    void *epg_node;
    // The distributed firewall's flow table (security/qk_dfw.h): set and
    // cleared under dfw_lock, read by the frame path only while dfw_ready.
    qk_dfw_port_table *dfw_table;
    uint8_t dfw_ready;
    int32_t dfw_flow_count;
    qk_rwlock_t dfw_lock;  // rank 7; made with the port's first table, kept after
    // Micro-segmentation (security/qk_useg.h): the table the port is bound
    // to, the group its traffic resolved to, the source last looked up (IP
    // in host order), the state (bit 0: look the next frame up) and how the
    // group was resolved.
    void *useg_tbl, *useg_epg;
    uint32_t useg_last_ip;
    uint8_t useg_last_mac[6];
    uint8_t useg_state;
    uint8_t useg_flags;
    qk_port_offload_fn offload_fn;
    // BPDU guard of the interface (bit 0 on, bit 1 disabled on the
    // interface) and the mark of a violation; storm_drop[0] and [1] are the
    // broadcast and multicast storm-exceeded flags the Ingress stage reads.
    uint32_t bpdu_guard;
    uint32_t bpdu_violation;
    qk_port_vxlan_counts_t vxlan;
};

static_assert(offsetof(qk_port_entry_t, portblock_bits) % 8 == 0);
static_assert(offsetof(qk_port_entry_t, is_spanning_ingress) == offsetof(qk_port_entry_t, portblock_bits) + 4);
static_assert(offsetof(qk_port_entry_t, span_vlan_src) == offsetof(qk_port_entry_t, portblock_bits) + 7);

// Nonzero when the port has a port-block bit or a SPAN role, or a VLAN is a
// SPAN source: the word of portblock_bits, the three SPAN counts and
// span_vlan_src, read at once.
[[gnu::always_inline]] inline uint64_t qk_port_block_span(const qk_port_entry_t *e)
{
    typedef uint64_t word_t __attribute__((may_alias));
    return __atomic_load_n(reinterpret_cast<const word_t *>(&e->portblock_bits), __ATOMIC_ACQUIRE);
}

// ---- The table and its globals ----
extern qk_port_entry_t *qk_port_table_p;
// 40 bitmaps: 0..31 uplinks 18..49, 32..39 channels 1040..1047.
inline constexpr uint32_t QK_UPLINK_TABLE_SIZE = 40;
extern qk_bmp4096_t qk_uplink_table[QK_UPLINK_TABLE_SIZE];
extern uint32_t qk_tag_native_vlan;
extern qk_spinlock_t qk_vxlan_trunk_cfg_lock;

// The entry of an LTL whether valid or not; null above 1047 or without table.
// Inline (always: the stages look entries up several times a frame).
[[gnu::always_inline]] inline qk_port_entry_t *qk_get_ltl_port_entry(uint32_t ltl)
{
    qk_port_entry_t *table = __atomic_load_n(&qk_port_table_p, __ATOMIC_ACQUIRE);
    if (ltl > QK_PORT_LTL_MAX || !table)
        return nullptr;
    return &table[ltl];
}
// The entry when it is valid; null otherwise.
[[gnu::always_inline]] inline qk_port_entry_t *qk_get_ltl_port_entry_valid(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    return e && qk_port_ld(e->valid) ? e : nullptr;
}
// The table for several look-ups of one stage call, read once (it is set
// before the data path starts and cleared after it stops); null without one.
[[gnu::always_inline]] inline qk_port_entry_t *qk_port_table(void)
{
    return __atomic_load_n(&qk_port_table_p, __ATOMIC_ACQUIRE);
}
// qk_get_ltl_port_entry_valid in a table read by qk_port_table.
[[gnu::always_inline]] inline qk_port_entry_t *qk_port_entry_valid_in(qk_port_entry_t *table, uint32_t ltl)
{
    if (!table || ltl > QK_PORT_LTL_MAX)
        return nullptr;
    qk_port_entry_t *e = &table[ltl];
    return qk_port_ld(e->valid) ? e : nullptr;
}
// A port counter. Unlocked statistics: a concurrent update on another CPU
// may be lost. On x86-64 one add to memory (not locked), which the compiler
// does not make of a relaxed load and store; readers see whole 64-bit values.
inline void qk_port_count(uint64_t *counter, uint64_t n)
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    asm volatile("addq %1, %0" : "+m"(*counter) : "er"(n));
#else
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
#endif
}
// The uplink-table bitmap of an uplink or channel LTL, else null.
qk_bmp4096_t *qk_uplink_table_bmp(uint32_t ltl);

void qkportblock_enable(qk_port_entry_t *entry, int32_t bit);
void qkportblock_disable(qk_port_entry_t *entry, int32_t bit);
uint32_t qkportblock_is_enabled(const qk_port_entry_t *entry);
void qk_write_lock_port(qk_port_entry_t *entry);
int qk_write_unlock_port(qk_port_entry_t *entry);

// The frame path's admission check of a port for a VLAN: 1 when the port is
// not blocked and forwards the VLAN (resolved state).
uint32_t qk_port_admit(const qk_port_entry_t *entry, uint32_t vlan);
