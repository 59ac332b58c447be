// Bridge domains: the table of 9300 domains indexed by hardware number
// (HWBD), their identities (VLAN, software BD, segment, name), creation,
// update and destruction, the private-VLAN table and the membership of ports
// in a domain's flood list.
//
// Writers of identities hold qk_bd_tables_lock; readers take no lock and
// check the valid byte, which creation sets last and destruction clears
// first. Fields the frame path reads without a lock (valid, DR port,
// multi-uplink flag, the VLAN map, the private-VLAN map, the entry count) are
// read and written with single atomic loads and stores.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_bd_info.h>
#include <hsw/qk_pvlan_req.h>
#include <hsw/qkbmp_template.h>

#include "qk_list.h"
#include "qk_hash.h"
#include "qk_lock.h"

inline constexpr uint32_t QK_MAX_HWBDS = 9300;
inline constexpr uint32_t QK_NO_BD = 0;
inline constexpr uint32_t QK_BD_MAX_VLAN = 4094;
inline constexpr uint32_t QK_VLAN_TABLE_SIZE = 4095;  // VLANs 0-4094
inline constexpr uint32_t QK_BD_DEFAULT_BRTMAX = 4096;
inline constexpr uint32_t QK_BD_DEFAULT_TIMEOUT = 300;
inline constexpr uint32_t QK_BD_HASH_BUCKETS = 1024;
inline constexpr uint16_t QK_VXLAN_UDP_PORT = 4789;
inline constexpr uint32_t QK_LISP_VLAN = 3970;
inline constexpr uint32_t QK_BD_START_VLAN_1 = 1;
inline constexpr uint32_t QK_BD_START_VLAN_2 = 3972;
inline constexpr uint32_t QK_BD_FLOOD_LTL_BASE = 1048;
inline constexpr uint32_t QK_BD_SEG_HEADROOM = 66;

enum : uint8_t {
    QK_BD_FLAG_CP = 0x01,    // created by the agent
    QK_BD_FLAG_PRIV = 0x02,  // created inside the data path
};
enum : uint32_t {
    QK_BD_TYPE_VLAN = 0,
    QK_BD_TYPE_SEGMENT = 1,
};
enum : uint32_t {
    QK_BD_CREATOR_AGENT = 0,
    QK_BD_CREATOR_HOST = 1,
    QK_BD_CREATOR_START = 2,
    QK_BD_CREATOR_EXIT = 3,
};
enum : uint8_t {
    QK_BD_FEATURE_MACDISTR = 0x01,
};
inline constexpr uint8_t QK_VLAN_TYPE_PVLAN_PRIMARY = 3;

struct qk_bd {
    uint16_t vdc;
    uint16_t vlan;
    uint8_t valid;
    uint8_t flags;
    uint8_t bd_dsn;
    uint8_t vtep_dsn;
    uint8_t clear_stale;
    qk_spinlock_t ft_lock;  // the domain's MAC-table lock
    uint32_t brtmax;
    uint32_t brtcnt;
    uint32_t timeout;
    void *arp_table;
    void *vtep_list;
    uint32_t dr_port;
    uint32_t multi_uplink;
    uint32_t swbd;
    uint32_t bd_type;
    uint32_t seg_id;
    uint32_t group;
    uint32_t encap_mode;
    uint32_t vff_mode;
    uint32_t joins_left;       // group joins of the segment still to send
    uint32_t joins_time_left;  // join timer ticks until the next one
    uint8_t vxlan_mode;
    uint8_t feature_flags;
    uint8_t bd_bgp_dsn;
    uint8_t mcast_mac[6];
    char name[QK_BD_NAME_LEN];
    uint8_t vlan_type;
    // Stages every frame of the domain runs, per packet and in the list
    // pass (the Ingress stage adds them to the frame's).
    uint64_t stage_mask;
    uint64_t list_stage_mask;
};

// The 180-byte record of a domain on the call interface: qk_bd_info of
// <hsw/qk_bd_info.h>.

// Software-BD update record of op 622 (28 bytes).
struct qk_seg_swbd_update {
    uint32_t unused0;
    uint32_t seg_id;
    uint32_t group;
    uint32_t encap_mode;
    uint32_t vff_mode;
    uint32_t swbd;
    uint8_t vxlan_mode;
    uint8_t feature_flags;
    uint8_t unused26[2];
};
static_assert(sizeof(qk_seg_swbd_update) == 28);

// VLAN bitmap of ops 361 and 362.
struct qk_bd_vlan_bitmap {
    uint32_t size;  // 512
    uint8_t bits[512];
};
static_assert(sizeof(qk_bd_vlan_bitmap) == 516);

// Private-VLAN request record of ops 148, 149, 241, 360: qk_pvlan_req of
// <hsw/qk_pvlan_req.h>. The VLAN table's row (qk_pvlan_entry) is the data
// path's own.

struct qk_pvlan_entry {
    uint16_t primary;
    uint32_t type;
};

// Endpoint-group record of ops 1018, 1019.
struct qk_bd_epg_info {
    uint32_t ctx_id;
    uint32_t count;
    uint32_t cursor;
};
static_assert(sizeof(qk_bd_epg_info) == 12);

// ---------------------------------------------------------------------------
// The table (bd_table.cpp)
// ---------------------------------------------------------------------------

extern qk_bd *qk_bd_table;  // 9300 records, null before qk_table_init
extern uint16_t qk_vlan_hwbd_table[QK_VLAN_TABLE_SIZE];
extern qk_int32hash_tbl_t *qk_swbd_table;
extern qk_int32hash_tbl_t *qk_segment_table;
// The existing hardware BDs and the VLANs that have one, in order.
extern qk_int32_list_t qk_bd_hwbd_list;
extern qk_int32_list_t qk_bd_vlan_list;
extern qk_spinlock_t qk_bd_tables_lock;
extern uint16_t qk_global_vxlan_udp_port;
extern uint32_t qk_request_dynamic_secured_entries;
extern qk_pvlan_entry qk_pvlan_table[QK_VLAN_TABLE_SIZE];

// The bridge-domain array (allocated with the port table at start-up).
uint32_t qk_bd_table_alloc(void);
void qk_bd_table_free(void);
uint32_t qk_bd_init(void);  // 0, -1 pools, 1 tables
void qk_bd_exit(uint32_t quiet);

qk_bd *qk_bd_ptr(uint32_t bd);
qk_bd *qk_bd_get_valid_ptr(uint32_t hwbd);
// qk_bd_get_valid_ptr of a number the caller has checked is below
// QK_MAX_HWBDS, inline for the frame path.
inline qk_bd *qk_bd_valid_below_max(uint32_t hwbd)
{
    if (qk_bd_table == nullptr)
        return nullptr;
    qk_bd *bdp = &qk_bd_table[hwbd];
    return __atomic_load_n(&bdp->valid, __ATOMIC_ACQUIRE) == 1 ? bdp : nullptr;
}
// qk_bd_ft_lock_ptr of a number the caller has checked is below
// QK_MAX_HWBDS, inline for the frame path: the domain with its MAC-table
// lock taken (*locked 1), or null with the lock not held (*locked 0).
[[gnu::always_inline]] inline qk_bd *qk_bd_ft_lock_below_max(uint32_t hwbd, uint32_t *locked)
{
    *locked = 0;
    if (qk_bd_table == nullptr)
        return nullptr;
    qk_bd *bdp = &qk_bd_table[hwbd];
    qk_spin_lock_at(&bdp->ft_lock, "qk_bd_ft_lock_ptr", __LINE__);
    if (__atomic_load_n(&bdp->valid, __ATOMIC_ACQUIRE) != 1) {
        qk_spin_unlock_at(&bdp->ft_lock, "qk_bd_ft_lock_ptr", __LINE__);
        return nullptr;
    }
    *locked = 1;
    return bdp;
}
uint8_t qk_bd_get_segment_mode(uint32_t hwbd);
void qk_bd_ft_lock_at(uint32_t bd, const char *function, int line);
void qk_bd_ft_unlock_at(uint32_t bd, const char *function, int line);
#define qk_bd_ft_lock(bd) qk_bd_ft_lock_at((bd), __func__, __LINE__)
#define qk_bd_ft_unlock(bd) qk_bd_ft_unlock_at((bd), __func__, __LINE__)
int qk_bd_is_ft_locked(uint32_t bd);
qk_bd *qk_bd_ft_lock_ptr(uint32_t bd, uint32_t *locked);
void qk_bd_ft_unlock_ptr(qk_bd *bdp, uint32_t *locked);
uint32_t qk_get_bd_flag(uint32_t hwbd, uint8_t *flags);
uint32_t qk_is_user_created_bd(uint32_t n);
uint32_t qk_get_new_hwbd(void);
void qk_add_swbd_to_hwbd(uint32_t swbd, uint32_t hwbd);
void qk_del_swbd_to_hwbd(uint32_t swbd);
void qk_add_seg_to_hwbd_map(uint32_t seg_id, uint32_t hwbd);
void qk_del_seg_to_hwbd_map(uint32_t seg_id);
// HWBD of a software BD id or segment id, 0 when none.
uint32_t qk_swbd_to_hwbd(uint32_t swbd);
uint32_t qk_segid_to_hwbd(uint32_t seg_id);
// HWBD of a VLAN through its private-VLAN primary; 0 for none or VLAN 0/4095+.
uint32_t qk_vlan_to_hwbd(uint32_t vlan);
// Frame-path reads of the lock-free fields.
uint32_t qk_bd_is_valid(const qk_bd *bdp);
uint32_t qk_bd_get_dr_port(const qk_bd *bdp);
void qk_bd_fill_info(const qk_bd *bdp, uint32_t hwbd, qk_bd_info *info);
void qk_bd_set_group(qk_bd *bdp, uint32_t group);
// Fields the frame path reads while the agent may change them: single
// relaxed atomic loads (writers store them the same way).
inline uint32_t qk_bd_type(const qk_bd *b) { return __atomic_load_n(&b->bd_type, __ATOMIC_RELAXED); }
inline uint16_t qk_bd_vlan(const qk_bd *b) { return __atomic_load_n(&b->vlan, __ATOMIC_RELAXED); }
inline uint8_t qk_bd_features(const qk_bd *b) { return __atomic_load_n(&b->feature_flags, __ATOMIC_RELAXED); }
inline uint8_t qk_bd_dsn(const qk_bd *b) { return __atomic_load_n(&b->bd_dsn, __ATOMIC_RELAXED); }
inline uint8_t qk_bd_clear_stale(const qk_bd *b) { return __atomic_load_n(&b->clear_stale, __ATOMIC_RELAXED); }
template <typename T, typename V>
inline void qk_bd_store(T *field, V value)
{
    __atomic_store_n(field, (T)value, __ATOMIC_RELAXED);
}
// The domain's MAC entry count, changed by the MAC table under slot locks.
uint32_t qk_bd_entry_count(const qk_bd *bdp);
void qk_bd_entry_count_inc(qk_bd *bdp);
void qk_bd_entry_count_dec(qk_bd *bdp);

// A VLAN domain and the segment domain the VXLAN gateway maps it to
// (operation 865): the map entry's byte 8 and the low byte of its state.
struct qk_bd_mapped {
    uint32_t hwbd;
    uint32_t peer_hwbd;
    uint32_t peer_seg_id;
    uint16_t vlan;
    uint8_t map_byte8;
    uint8_t map_state;
};
static_assert(sizeof(qk_bd_mapped) == 16);

uint32_t qk_get_number_of_bds(uint32_t key, void *buf);        // 2
uint32_t qk_get_number_of_vlans(uint32_t key, void *buf);      // 617
uint32_t qk_get_next_hwbd(uint32_t key, void *buf);            // 619
uint32_t qk_get_next_vlan(uint32_t key, void *buf);            // 618
uint32_t qk_get_next_seg_hwbd(uint32_t key, void *buf);        // 690
// The next VLAN domain above the key that the VXLAN gateway maps to a
// segment domain, as a qk_bd_mapped record: 0, 3 at the end (HWBD 0), 2
// without a buffer.
uint32_t qk_get_next_mapped_hwbd(uint32_t key, void *buf);     // 865
uint32_t qk_get_bd_info(uint32_t key, void *buf);              // 48
uint32_t qk_get_bdinfo_for_hwbd(uint32_t key, void *buf);      // 978
uint32_t qk_get_hwbdinfo_for_swbd(uint32_t key, void *buf);    // 943
uint32_t qk_get_hwbd_for_swbd(uint32_t key, void *buf);        // 623
uint32_t qk_vlan_lookup_hwbd(uint32_t key, void *buf);         // 621
uint32_t qk_vlan_get_exact_hwbd(uint32_t key, void *buf);      // 689
uint32_t qk_get_hwbd_for_segid(uint32_t key, void *buf);       // 630
uint32_t qk_get_hwbd_for_bdname(uint32_t key, void *buf);      // 629
uint32_t qk_get_bd_stats(uint32_t key, void *buf);             // 22
uint32_t qk_clear_bd_stats(uint32_t key, void *buf);           // 23

// ---------------------------------------------------------------------------
// Creation, update, destruction (bd_create.cpp)
// ---------------------------------------------------------------------------

uint32_t qk_hwbd_create(qk_bd_info *info, uint32_t kind);
uint32_t qk_hwbd_update(uint32_t hwbd, const qk_bd_info *info);
void qk_bd_destroy(uint32_t hwbd, uint32_t creator, uint32_t quiet);
uint32_t qk_cleanup_bd_table(void);
uint32_t qk_create_bd(uint32_t creator, void *info);                          // 4
uint32_t qk_create_bd_batched(uint32_t creator, void *buf, uint32_t *count);  // 757
uint32_t qk_create_bd_list(uint32_t creator, void *buf, uint32_t *count);     // 361
uint32_t qk_update_seg_swbd(uint32_t code, void *buf, uint32_t *count);       // 622
uint32_t qk_destroy_hwbd(uint32_t hwbd, void *buf);                           // 5
uint32_t qk_destroy_hwbd_for_swbd(uint32_t swbd, void *buf);                  // 620
uint32_t qk_destroy_hwbd_for_swbd_batched(uint32_t key, void *buf, uint32_t *count);  // 758
uint32_t qk_destroy_bd_list(uint32_t creator, void *buf, uint32_t *count);    // 362
uint32_t qk_clear_bd_list(uint32_t key, void *buf);                           // 427

// ---------------------------------------------------------------------------
// Private VLANs (bd_pvlan.cpp)
// ---------------------------------------------------------------------------

uint32_t qk_pvlan_primary(uint32_t vlan);  // 0 for VLAN 4095 and above
void qk_clear_pvlan_macs(uint32_t hwbd);
uint32_t qk_pvlan_table_init(uint32_t key, void *buf);     // 174
uint32_t qk_insert_pvlan_table(uint32_t key, void *buf);   // 149
uint32_t qk_set_pvlan_type(uint32_t key, void *buf);       // 360
uint32_t qk_lookup_pvlan_table(uint32_t key, void *buf);   // 148
uint32_t qk_get_next_pvlan(uint32_t key, void *buf);       // 241
// Private-VLAN type of a VLAN domain (bd_pvlan_type.cpp): isolated or
// community; primary.
bool qk_pvlan_type_check(uint32_t hwbd);
bool qk_pvlan_type_primary(uint32_t hwbd);

// ---------------------------------------------------------------------------
// Membership and flood lists (bd_members.cpp)
// ---------------------------------------------------------------------------

uint32_t qk_add_bd_port(uint32_t hwbd, void *buf);             // 6
uint32_t qk_remove_bd_port(uint32_t hwbd, void *buf);          // 7
uint32_t qk_get_bd_port_count(uint32_t hwbd, void *buf);       // 8
uint32_t qk_get_next_bd_port(uint32_t hwbd, void *buf);        // 9
uint32_t qk_bd_check_port(uint32_t hwbd, void *buf);           // 589
uint32_t qk_request_secured_dynamic_macs(uint32_t key);        // 486
uint32_t qk_opflex_get_next_bd_epg_info(uint32_t hwbd, void *buf);  // 1018
uint32_t qk_opflex_get_next_bd_epg_port(uint32_t hwbd, void *buf);  // 1019
uint32_t qk_is_bcast_flood_rx_allowed_on_bd(uint32_t hwbd, uint32_t src_ltl);
uint32_t qk_is_bcast_flood_tx_allowed_on_bd(uint32_t hwbd, uint32_t dst_ltl);
uint32_t qk_is_igmp_control_rx_allowed_on_bd(uint32_t hwbd, uint32_t src_ltl);
void qk_update_port_hwbd(const qk_bd_info *info);
void qk_mac_move_and_learn_for_all_ports(const qk_bd_info *info);
// After a channel became a domain's DR: every virtual port (and the two
// tunnel ports) pinned to no channel or to this one, whose VLAN's primary is
// the domain's VLAN, announces its MAC again and starts its MAC-move timer.
void qk_send_mac_move_for_all_veths(uint32_t pc_ltl, uint32_t vlan);
// Whether a port forwards in a VLAN (its resolved per-VLAN state is 1).
bool qk_bd_port_cbl_is_fwd(uint32_t ltl, uint32_t vlan);

// ---------------------------------------------------------------------------
// What the platform layer and the data path's start use of the bridge
// domains beside the operations above
// ---------------------------------------------------------------------------
// Re-elects the designated-receiver ports of the bridge domains of a port
// that goes down or away; adds an uplink that came up.
void qk_cleanup_bd_dr_port(uint32_t ltl);
void qk_add_bd_dr_port(uint32_t ltl);
// The hardware bridge domain of a VLAN's primary VLAN (private-VLAN table,
// then VLAN-to-bridge-domain table); 0 when none.
uint32_t qk_get_vlan_hwbd(uint32_t vlan);

// ---------------------------------------------------------------------------
// Designated receivers (bd_dr.cpp)
// ---------------------------------------------------------------------------

// The VLANs VDP handles (op 1115 sets them whole, size word included).
inline constexpr uint32_t QK_VDP_VLANS_BMP_BYTES = sizeof(bmp4096);
// Notification 50: a DR change in a VLAN that VDP uses.
struct qk_dr_port_change_notif {
    uint32_t vlan;
    uint32_t dr_ltl;  // 0 when no port could be elected
};
static_assert(sizeof(qk_dr_port_change_notif) == 8);

extern uint32_t ltl_hb_bd;
extern uint32_t ltl_hb;
extern bmp4096 vdp_vlans_bmp;

// Runs the DR logic of a domain after ltl changed to state (1 forwarding).
uint32_t qk_set_bd_dr_port(uint32_t hwbd, uint8_t state, uint32_t ltl);
// 1 when the domain may keep dr as its DR.
uint32_t qk_bd_dr_sanity_check(uint32_t dr, uint32_t vlan);
// The DR of the VLAN's domain, 0 for none.
uint32_t qk_get_dr_port(uint32_t vlan);
// The heartbeat LTL of the domain side and of the card: set copies the
// other's; both read 0 while unset.
uint32_t update_hb_ltl_bd(uint32_t set);
uint32_t update_hb_ltl_card(uint32_t set);
uint32_t qk_bd_check_dr_sanity(uint32_t hwbd, void *buf);                   // 590
uint32_t qk_set_bd_dr(uint32_t hwbd, void *buf);                            // 591
uint32_t qk_set_orlen_vdp_vlans(uint32_t key, void *buf, uint32_t *count);  // 1115

// ---------------------------------------------------------------------------
// Segment domains (bd_segment.cpp)
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_SWBD_MACDISTR_IDS_SIZE = QK_MAX_HWBDS * 4;

// 1 when some domain is in MAC-distribution mode.
uint32_t qk_any_macdistr_bd(void);
// Notification 41 when no domain is left in MAC-distribution mode.
void qk_bd_macdistr_gone(void);
// The VLAN of the first virtual port that maps a VLAN to the domain's
// software BD, 0 for none.
uint32_t qk_vlan_vxlan_bd_has_mapping(const qk_bd *bdp);
void qk_segbd_join_mcast_group(uint32_t group);
void qk_segbd_leave_mcast_group(uint32_t hwbd, uint32_t group, uint8_t skip_self);
uint32_t qk_segbd_rejoin_mcast_groups(uint32_t old_ip, uint32_t new_ip);

// A VXLAN gateway's VLAN-to-VXLAN mapping request: the LTL, the count, then
// that many entries. Nothing reaches it by an operation; it only logs what it
// was given (the gateway keeps its own maps) and answers 0.
struct qk_qzgw_vlan_vxlan_map {
    uint32_t vlan_swbd;
    uint32_t vxlan_swbd;
    uint32_t opcode;  // 0 add, 1 delete
};
static_assert(sizeof(qk_qzgw_vlan_vxlan_map) == 12);
struct qk_qzgw_vlan_vxlan_req {
    uint32_t ltl;
    uint32_t count;
    qk_qzgw_vlan_vxlan_map maps[];
};
static_assert(sizeof(qk_qzgw_vlan_vxlan_req) == 8);
uint32_t qk_create_qzgw_vlan_vxlan_mappings(const qk_qzgw_vlan_vxlan_req *req);
uint32_t qk_set_vxlan_segment_mode(uint32_t hwbd, void *buf);                // 736
uint32_t qk_get_vxlan_segment_mode(uint32_t hwbd, void *buf);                // 737
uint32_t qk_set_vxlan_segment_feature(uint32_t hwbd, void *buf);             // 740
uint32_t qk_get_vxlan_segment_feature(uint32_t hwbd, void *buf);             // 741
uint32_t qk_find_macdistr_vxlan(uint32_t key, void *buf);                    // 755
uint32_t qk_find_unicast_vxlan(uint32_t key, void *buf);                     // 759
uint32_t qk_get_swbd_macdistr(uint32_t key, void *ids, void *count);         // 936
uint32_t qk_get_encap_mode_for_swbd(uint32_t swbd, void *buf);               // 980
uint32_t qk_get_vff_mode_for_swbd(uint32_t swbd, void *buf);                 // 982
uint32_t qk_bd_is_mac_distr_on(uint32_t key, void *buf);                     // 835
uint32_t qk_set_vxlan_udp_port(uint32_t key, void *buf);                     // 884
uint32_t qk_get_vxlan_udp_port(uint32_t key, void *buf);                     // 885
uint32_t qk_increment_bd_dsn(uint32_t swbd);                                 // 857
uint32_t qk_increment_dsn_unset_clearflag(uint32_t swbd);                    // 970
uint32_t qk_increment_mac_bd_dsn_batched(uint32_t key, void *buf, uint32_t *count);  // 760
uint32_t qk_update_port_segment_id(uint32_t key);                            // 762

// ---------------------------------------------------------------------------
// VDP provisioning (bd_vdp.cpp)
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_VDP_PCS = 8;  // port channels 1040-1047
// Op 981's request.
struct qk_vdp_provision_req {
    uint32_t vsi_ltl;  // all ones: no VSI
    uint32_t urp_ltl;
    uint32_t segment;
    uint32_t vlan;  // 0: release
};
static_assert(sizeof(qk_vdp_provision_req) == 16);

// Per port channel the VDP VLANs provisioned on it as uplink relay port:
// 512 bytes of bits, VLAN v in bit v % 8 of byte v / 8.
inline constexpr uint32_t QK_VDP_URP_BMP_BYTES = 512;
extern uint8_t qk_vdp_pc_urp_vlan_bmp[QK_VDP_PCS][QK_VDP_URP_BMP_BYTES];

uint32_t qk_vdp_provision_resources(uint32_t key, void *buf);  // 981
uint32_t qk_vdp_update_urp_vlan(uint32_t urp, uint32_t vlan, uint32_t del);
uint32_t qk_vdp_upd_pcmember_urp_vlan(uint32_t pc_ltl, uint32_t pc_index, uint32_t vlan, uint32_t del);
// A member joined (operation 1) or left (2) a port channel.
uint32_t qk_vdp_URP_pc_member_chg(uint32_t pc_ltl, uint32_t member, uint32_t operation);
uint32_t qk_vdp_cleanup_provisioning(uint32_t hwbd);
// When a segment domain's last virtual port left: removes its VDP VLAN from
// the uplink relay port and unbinds it.
void qk_vdp_clear_bd_vlan_mapping(uint32_t hwbd);
// A segment domain that is destroyed with its VDP VLAN still bound: its
// virtual ports lose the VLAN, its uplinks and port channels stop carrying
// it and the VLAN's entry no longer names the domain.
void qk_vdp_release_destroyed_bd(uint32_t hwbd);

