// The host's VTEP interfaces (vmknic ports that carry VXLAN), the table of
// at most four active ones, the remote VTEP lists of the bridge domains,
// the segments' multicast-group joins and the LISP module's settings. What
// the rest of the data path calls is declared in overlay/qk_overlay.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_l2lisp_encap.h>
#include <hsw/qk_vxlan_port_stats.h>

#include "platform/qk_rwlock.h"
#include "platform/qk_platform_timer.h"

struct qk_packet_context;
struct qk_port_entry_t;

inline constexpr uint32_t QK_L2LISP_MAX_ACT_XFACES = 4;
inline constexpr uint32_t QK_L2LISP_XFACE_NAME_LEN = 64;
inline constexpr uint32_t QK_L2LISP_XFACE_LOCK_RANK = 4;
inline constexpr uint32_t QK_L2LISP_ACT_LOCK_RANK = 6;
inline constexpr uint32_t QK_LISP_CFG_LOCK_RANK = 6;
inline constexpr uint32_t QK_VTEP_LIST_LOCK_RANK = 4;
inline constexpr uint32_t QK_VXLAN_JOIN_LOCK_RANK = 5;
inline constexpr uint32_t QK_L2LISP_XFACE_TIMER_US = 10000000;
inline constexpr uint32_t QK_L2LISP_STATS_SIZE = 52;
inline constexpr uint32_t QK_L2LISP_PERBD_STATS_SIZE = 9300 * QK_L2LISP_STATS_SIZE;
inline constexpr uint32_t QK_L2LISP_PORT_STATS_SIZE = 1048 * QK_L2LISP_STATS_SIZE;
// The VXLAN counter record, also the reply of ops 615 and 636.
using qk_l2lisp_stats_t = qk_vxlan_port_stats;
static_assert(sizeof(qk_l2lisp_stats_t) == QK_L2LISP_STATS_SIZE);
inline constexpr uint32_t QK_NOTIFY_QUERY_IP = 27;
inline constexpr uint32_t QK_NOTIFY_VXLAN_IGMP = 28;
inline constexpr uint32_t QK_NOTIFY_VTEP_LIST = 38;
inline constexpr uint32_t QK_NOTIFY_STICKY_ARP_DELETED = 25;
inline constexpr uint32_t QK_PORTBLOCK_VXLAN_INELIGIBLE = 2;
static_assert(QK_L2LISP_PERBD_STATS_SIZE == 483600 && QK_L2LISP_PORT_STATS_SIZE == 54496);

// ---- VTEP interfaces ----
// One configured interface (from the data-path heap), newest first.
struct qk_l2lisp_xface_t {
    qk_l2lisp_xface_t *next, *prev;
    uint32_t ltl;
    uint32_t ip;  // host order, 0 while unknown
    uint32_t state;  // 1 up
    uint32_t netmask, gateway;
    char name[QK_L2LISP_XFACE_NAME_LEN];
};

struct qk_l2lisp_act_xface_t {
    uint32_t ltl;
    uint32_t ip;
    uint32_t query_time;
    uint32_t mtu_time;
    uint32_t netmask;
    uint32_t gateway;
    uint32_t flood_mtu;
};
static_assert(sizeof(qk_l2lisp_act_xface_t) == 28);

// The request of operation 612.
struct qk_l2lisp_xface_ip_t {
    uint32_t ip;
    uint8_t locked;
    uint8_t pad[3];
};
static_assert(sizeof(qk_l2lisp_xface_ip_t) == 8);

// Notification 38.
struct qk_vtep_list_learn_notif_t {
    uint32_t count;
    struct {
        uint32_t ltl;
        uint32_t ip;
    } vtep[QK_L2LISP_MAX_ACT_XFACES];
};
static_assert(sizeof(qk_vtep_list_learn_notif_t) == 36);

extern qk_l2lisp_xface_t *qk_l2lisp_xfaces;
extern qk_l2lisp_act_xface_t qk_l2lisp_act_xfaces[QK_L2LISP_MAX_ACT_XFACES];
extern uint8_t l2lisp_num_act_xfaces;
extern qk_rwlock_t qk_l2lisp_xface_lock;
extern qk_rwlock_t qk_l2lisp_act_xface_lock;
extern uint8_t *qk_l2lisp_perbd_xface_stats[QK_L2LISP_MAX_ACT_XFACES];
extern qk_platform_timer_t qk_l2lisp_xface_timer;

uint32_t qk_l2lisp_set_xface_ip(uint32_t ltl, void *buf);  // 612
void qk_l2lisp_port_state_handler(uint32_t ltl, uint32_t state);
void qk_l2lisp_xface_timer_handler(uint64_t data);
void qk_send_vtep_garp(void);
void qk_send_vtep_list_notif(void);
void qk_l2lisp_redo_active_xfaces(qk_l2lisp_xface_t *rec, uint32_t add, uint32_t locked);

// ---- Queries and helpers ----
struct qk_vtep_fwd_info_t {
    uint32_t vlan;
    uint32_t ip;
    uint32_t netmask;
    uint32_t gateway;
    uint32_t flood_mtu;
    uint32_t ltl;
    uint8_t mac[6];
};

uint32_t qk_get_next_l2lisp_xface(uint32_t prev, void *buf);  // 613
uint32_t qk_get_l2lisp_xface_info(uint32_t ltl, void *buf);   // 614
uint32_t qk_l2lisp_lookup_active_xface_nolock(uint32_t ltl, uint32_t *index);
uint32_t qk_l2lisp_lookup_interface_nolock(uint32_t ltl, qk_l2lisp_xface_t **rec);
uint32_t qk_l2lisp_is_our_ip(uint32_t ip);
uint32_t qk_l2lisp_is_our_mac(const uint8_t *mac);
uint32_t qk_l2lisp_get_first_vtep_vlan(void);
void qk_l2lisp_get_mcast_xface(uint32_t *ip, uint32_t *ltl);
uint32_t qk_l2lisp_is_mcast_xface(uint32_t ltl);
uint32_t qk_vxlan_get_gw_netmask(uint32_t ltl, uint32_t *gateway, uint32_t *netmask);
int32_t qk_vxlan_get_vtep_fwd_info(uint32_t index, qk_vtep_fwd_info_t *out);
uint32_t qk_l2lisp_hash_to_xface(const qk_port_entry_t *entry, uint8_t index, uint8_t count);
int32_t qk_vxlan_vtep_setup(const void *in, void *unused, void *out);
void qk_l2lisp_init_act_xfaces(void);
void qk_l2lisp_init_xfaces(void);
void qk_l2lisp_clear_xfaces(void);

// ---- VTEP address settings ----
// The request of operations 829 and 859.
struct qk_vtep_ip_cfg_t {
    uint32_t word0, word1;
    uint32_t ltl;
    uint32_t ip;
    uint32_t netmask;
    uint32_t gateway;
};
static_assert(sizeof(qk_vtep_ip_cfg_t) == 24 && offsetof(qk_vtep_ip_cfg_t, ltl) == 8);

uint32_t qk_vxlan_set_vtep_ip_mask_gw(uint32_t ltl, void *buf);  // 829
uint32_t qk_vxlan_set_vtep_gwip(uint32_t ltl, void *buf);        // 830
void qk_vxlan_native_vlan_change(uint32_t ltl);
void qk_vxlan_program_vtep_ip_mask(qk_port_entry_t *entry, uint32_t ip, uint32_t netmask, const char *name);
void qk_set_port_l2lisp(qk_port_entry_t *entry, uint32_t enable);
// Steps of a port leaving or joining: every other VTEP port re-pinned and
// announced; every segment port announced.
void qk_repin_l2lisp_ports_equally(void);
void qk_send_segment_port_mac_move(void);

// ---- Remote VTEP lists ----
enum : uint32_t {
    QK_VTEP_FLAG_GW = 0x2,
    QK_VTEP_FLAG_DIRTY = 0x4,
    QK_VTEP_FLAG_REMOTE = 0x8,
};
struct qk_vtep_entry_t {
    uint32_t ip;
    uint32_t flags;
    qk_vtep_entry_t *next;
    uint32_t slot;
    uint8_t dsn;
};
struct qk_vtep_list_t {
    qk_vtep_entry_t *head;
    qk_rwlock_t lock;
};
struct qk_vtep_entry_req_t {
    uint32_t ip;
    uint32_t flags;
    uint32_t slot;
};
static_assert(sizeof(qk_vtep_entry_req_t) == 12);
struct qk_vtep_next_rec_t {
    uint32_t ip;
    uint32_t flags;
    uint32_t slot;
    uint8_t dsn;
    uint8_t pad[3];
};
static_assert(sizeof(qk_vtep_next_rec_t) == 16);
// Operation 938: the header, then `count` items (operation 0 add, 1 remove,
// others ignored).
struct qk_vtep_batch_item_t {
    uint32_t ip;
    uint32_t flags;
    uint32_t slot;
    uint32_t op;
};
static_assert(sizeof(qk_vtep_batch_item_t) == 16);
struct qk_vtep_batch_req_t {
    uint32_t swbd;
    uint32_t count;
};
static_assert(sizeof(qk_vtep_batch_req_t) == 8);
// Operations 850, 901 and 972: the count, then that many software BD ids.
struct qk_bd_dsn_batch_t {
    uint32_t count;
};
static_assert(sizeof(qk_bd_dsn_batch_t) == 4);
inline constexpr uint32_t QK_VTEP_BATCH_HDR = sizeof(qk_vtep_batch_req_t);
inline constexpr uint32_t QK_VTEP_BATCH_ITEM = sizeof(qk_vtep_batch_item_t);
inline constexpr uint32_t QK_VTEP_STALE_MAX_BDS = 100;
inline constexpr uint32_t QK_VTEP_STALE_SLOT_BYTES = 128;
inline constexpr uint32_t QK_VTEP_SLOT_MAX = QK_VTEP_STALE_SLOT_BYTES * 8;
// Operation 743, packed as it crosses: flags (bit 1 stale local entries,
// bit 0 stale remote ones), the BD ids, all-slots and the offline slots
// (slot n is bit 0x80 >> (n % 8) of byte n / 8).
#pragma pack(push, 1)
struct qk_vtep_slot_set_t {
    uint32_t size;  // bytes of the set: 128
    uint8_t bits[QK_VTEP_STALE_SLOT_BYTES];
};
struct qk_vtep_stale_req_t {
    uint32_t flags;
    uint32_t count;
    uint32_t swbd[QK_VTEP_STALE_MAX_BDS];
    uint8_t all_slots;
    qk_vtep_slot_set_t offline;
};
#pragma pack(pop)
static_assert(sizeof(qk_vtep_slot_set_t) == 132);
static_assert(sizeof(qk_vtep_stale_req_t) == 541);
inline constexpr uint32_t QK_VTEP_STALE_ALL_SLOTS = offsetof(qk_vtep_stale_req_t, all_slots);
inline constexpr uint32_t QK_VTEP_STALE_SLOTS = offsetof(qk_vtep_stale_req_t, offline);
inline constexpr uint32_t QK_VTEP_STALE_REQ_SIZE = sizeof(qk_vtep_stale_req_t);
static_assert(QK_VTEP_STALE_ALL_SLOTS == 408 && QK_VTEP_STALE_SLOTS == 409);

qk_vtep_list_t *qk_vtep_list_init(void);
void qk_vtep_list_free(qk_vtep_list_t *list);
void qk_vtep_list_clean(qk_vtep_list_t *list);
qk_vtep_list_t *qk_vtep_bd_get_list(uint32_t hwbd);
qk_vtep_entry_t *qk_vtep_list_find_entry(qk_vtep_list_t *list, uint32_t ip);
uint32_t qk_bd_vtep_list_add_entry(uint32_t hwbd, qk_vtep_list_t *list, const qk_vtep_entry_req_t *req);
uint32_t qk_bd_vtep_list_remove_entry(uint32_t hwbd, qk_vtep_list_t *list, const qk_vtep_entry_req_t *req);
void vtep_entry_free(qk_vtep_entry_t *e);
// The list lock is taken inside; the answers count what they changed.
uint32_t qk_set_dirty(uint32_t hwbd, qk_vtep_list_t *list);
uint32_t qk_remove_dirty(uint32_t hwbd, const qk_vtep_slot_set_t *offline, uint8_t all_slots);
uint32_t qk_remove_remote_dirty(uint32_t hwbd);
uint32_t qk_vtep_get_next(uint32_t hwbd, void *buf);            // 733
uint32_t qk_vtep_list_add_entry(uint32_t hwbd, void *buf);      // 734
uint32_t qk_vtep_list_remove_entry(uint32_t hwbd, void *buf);   // 735
uint32_t qk_vtep_list_set_dirty(uint32_t max, void *buf);       // 742
uint32_t qk_remove_dirty_vteps(uint32_t key, void *buf, uint32_t *count);                   // 743
uint32_t qk_increment_vtep_bd_dsn_batched(uint32_t key, void *buf, uint32_t *count);        // 850
uint32_t qk_increment_vtep_bd_dsn(uint32_t key);                                            // 851
uint32_t qk_increment_vtep_bd_bgp_dsn_batched(uint32_t key, void *buf, uint32_t *count);    // 901
uint32_t qk_increment_vtep_bd_bgp_dsn(uint32_t key);                                        // 902
uint32_t qk_vtep_list_update_batched_entries(uint32_t key, void *buf, uint32_t *count);     // 938
uint32_t qk_increment_vtep_dsns_batched(uint32_t key, void *buf, uint32_t *count);          // 972

// ---- Segment multicast joins ----
inline constexpr uint32_t QK_VXLAN_JOINS = 6;
inline constexpr uint32_t QK_VXLAN_JOIN_FIRST_TICKS = 2;
inline constexpr uint32_t QK_VXLAN_JOIN_TIMER_US = 1000000;
extern uint32_t qk_vxlan_igmp_join_timer_running;
extern uint32_t qk_vxlan_igmp_join_timer_stopping;
// Ticks handed to the helper world and not yet ended; the stop waits for 0.
extern uint32_t qk_vxlan_igmp_join_passes;
uint32_t qk_vxlan_igmp_join_init(void);
void qk_vxlan_igmp_join_exit(void);
void qk_start_vxlan_igmp_join_timer_if_needed(void);
void qk_vxlan_igmp_join_timer_func(uint64_t data);
void qk_vxlan_igmp_join_timer_helper(void *data);
uint32_t qk_l2lisp_is_igmp_rep_for_l2lisp_group(qk_packet_context *ctx);
// The domains with joins pending (for the tests): joins left of a domain,
// 0 when it is not on the list.
uint32_t qk_vxlan_igmp_joins_left(uint32_t hwbd);

// ---- Lookups and pre-ARP ----
void qk_l2lisp_get_encap_xface(const uint8_t *mac, uint32_t *ltl, uint32_t *ip, uint32_t *netmask, uint32_t *gateway);
uint32_t qk_l2lisp_get_encap_info(uint32_t key, void *buf);                   // 637
uint32_t qk_l2lisp_get_encap_xface_ip(uint32_t ltl, uint32_t *ip);
uint32_t qk_get_vxlan_offload_udp_port(uint32_t key, void *buf, uint32_t *count);  // 1057
void qk_vxlan_sticky_arp_entry_deleted(const void *record);

// ---- LISP settings ----
struct qk_lisp_cfg_t {
    uint8_t lisp_is_on;
    uint8_t itr_etr_enabled;
    uint8_t glean_mapping;
    uint8_t rloc_int_mac[6];
    uint8_t rloc_mac[6];
    uint8_t pad1;
    uint16_t rloc_vlan;
    uint8_t pad2[2];
    uint32_t rloc_ip;
    uint32_t rloc_netmask;
    uint32_t rloc_defgw;
    uint32_t rloc_ltl;
    uint32_t rloc_link_state;
    uint32_t rloc_admin_state;
    uint32_t petr_ip;
};
static_assert(sizeof(qk_lisp_cfg_t) == 48 && offsetof(qk_lisp_cfg_t, rloc_vlan) == 16 &&
              offsetof(qk_lisp_cfg_t, rloc_ip) == 20 && offsetof(qk_lisp_cfg_t, petr_ip) == 44);
inline constexpr uint32_t QK_LISP_DPSTATS = 36;
// The LISP and VXLAN counters of qk_lisp_dpstats, by index (operation 473
// copies them in this order). A drop reason r of the preprocess stage counts
// at 15 + r (map_fail is reason 1).
namespace qk_lisp_stat {
enum : uint32_t {
    decaps, encaps_rloc, native_out, encaps_petr, native_local, subscribes, unsubscribes, ctrl_punts,
    too_big_sent, vxlan_decaps, vxlan_ucast_encaps, vxlan_mcast_encaps, vxlan_local_floods, vxlan_too_big_rcvd,
    vxlan_no_encap_rcvd, unused_15, map_fail, decap_wrong_vlan, decap_map_fail, decap_mcast_drop, decap_bad_csum,
    decap_local_miss, decap_remote_rloc, decap_no_port, encap_mtu_drop, encap_mcast_int_vlan, encap_remote_miss,
    encap_no_port, encap_arp_miss, encap_fail, no_src_port, encap_if_down, non_ip, dmac_not_lisp, decap_fail,
    bd_error, count
};
}  // namespace qk_lisp_stat
static_assert(qk_lisp_stat::count == QK_LISP_DPSTATS && QK_LISP_DPSTATS * 8 == 288);
static_assert(qk_lisp_stat::map_fail == 15 + 1 && qk_lisp_stat::dmac_not_lisp == 15 + 18);
inline constexpr uint32_t QK_LISP_STAT_NOENCAP = qk_lisp_stat::vxlan_no_encap_rcvd;
inline constexpr uint16_t QK_LISP_INT_VLAN = 3970;
inline constexpr uint32_t QK_LISP_STATE_DOWN = 2;

extern qk_lisp_cfg_t qk_lisp_cfg;
extern qk_rwlock_t qk_lisp_cfg_lock;
extern qk_rwlock_t qk_lisp_dpstats_lock;
extern uint64_t *qk_lisp_dpstats;
extern uint64_t lisp_noencap_pkts_cntr;
extern uint8_t *qk_l2lisp_port_stats;
extern uint8_t lisp_stage_is_up;
extern uint16_t lisp_int_vlan;
// Operation 676 stores it, the encapsulation reads it: both atomically.
extern uint32_t qk_lisp_prefrag;

uint32_t qk_lisp_get_rloc_usability(void);
uint32_t qk_lisp_get_rloc_usability_nolock(void);
uint32_t qk_lisp_get_rloc_ltl(void);
void qk_lisp_update_decap_l3_stats(uint32_t n);
void qk_lisp_set_lisp_port_state(uint32_t ltl, uint32_t state);
void qk_lisp_set_rloc_port_state(uint32_t ltl, uint32_t state);
void qk_lisp_set_lisp_veth_port_state(uint32_t ltl, uint32_t state);
uint32_t qk_lisp_set_enable(uint32_t key);                            // 434
uint32_t qk_lisp_set_rloc_ip_mac(uint32_t key, void *buf, uint32_t *count);  // 435
uint32_t qk_lisp_set_rloc_vlan(uint32_t key);                         // 436
uint32_t qk_lisp_set_rloc_defgw(uint32_t key);                        // 437
uint32_t qk_lisp_get_config(uint32_t key, void *buf);                 // 438
uint32_t qk_lisp_set_global_config(uint32_t key, void *buf);          // 440
uint32_t qk_lisp_set_rloc_ltl(uint32_t key);                          // 444
uint32_t qk_lisp_set_rloc_netmask(uint32_t key);                      // 472
uint32_t qk_lisp_get_stats(uint32_t key, void *buf);                  // 473
uint32_t qk_lisp_set_lisp_int_vlan(uint32_t key);                     // 488
uint32_t qk_lisp_clear_stats(uint32_t key);                           // 489
uint32_t qk_lisp_set_itr_etr_enabled(uint32_t key);                   // 495
uint32_t qk_lisp_set_ipv4_petr(uint32_t key);                         // 496
uint32_t qk_lisp_cleanup(uint32_t key);                               // 497
uint32_t qk_lisp_set_rloc_ip_pool_cfg(uint32_t key, void *buf);       // 508
uint32_t qk_lisp_del_rloc_ip_pool_cfg(uint32_t key, void *buf);       // 509
uint32_t qk_lisp_prefrag_set(uint32_t key);                           // 676
void qk_lisp_set_glean_mapping(uint32_t state);

// The module's rows of the operation table: 0, or 1 (nothing registered).
uint32_t qk_overlay_rows_init(void);
void qk_overlay_rows_exit(void);
