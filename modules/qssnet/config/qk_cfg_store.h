// The data path's configuration store: one stored configuration per port
// profile (key: profile id) and per interface (key: LTL) that overrides its
// profile, and one per network (key: the network GUID). The daemon fills them
// with the download operations (819 and 826) and removes them with 791 and
// 827; the apply functions of the attribute table read them when they program
// a port. Operation 828 records a port's network GUID.
//
// The tables have no lock of their own: the agent issues the downloads and
// deletes one at a time from its main thread, the applies run under the
// switch-wide port lock; each bucket's lock guards a single lookup, insert or
// remove.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_cfg_dp.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qkbmp_template.h>

#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"

struct qk_port_entry_t;

// The attribute values of a stored profile or interface configuration (the
// value block the copy functions of the attribute table write).
struct qk_intf_cfg_vals_t {
    uint8_t admin_state;             // [12] 1 up, 2 down
    uint8_t port_mode;               // [1]
    uint8_t chan_mode;               // [14]
    uint8_t sg_type;                 // [14]
    uint16_t access_vlan;            // [2]
    uint16_t native_vlan;            // [4]
    uint32_t vxlan_swbd;             // [3] access VXLAN software BD
    uint8_t capability[6];           // [13]
    uint8_t vsn_enabled;             // [41]
    uint8_t org_enabled;             // [42]
    bmp4096 *allowed_vlans;          // [5] owned, null when none
    uint32_t speed;                  // [21]
    uint32_t mtu;                    // [20]
    uint8_t duplex;                  // [22]
    uint8_t sub_grp_id;              // [18]
    uint8_t bkup_sgids[31];          // [18]
    uint8_t bkup_cnt;                // [18]
    uint8_t uufb;                    // [36]
    uint8_t auto_mac_learn;          // [37]
    char ipacl_in[65];               // [23]
    char ipacl_out[65];              // [24]
    char ipv6acl_in[65];             // [25]
    char ipv6acl_out[65];            // [26]
    char macacl_in[65];              // [27]
    char macacl_out[65];             // [28]
    uint8_t acl_errdisable;          // [66]
    char qos_in[41];                 // [29]
    char qos_out[41];                // [30]
    char queue_in[41];               // [31] never filled
    char queue_out[41];              // [32]
    char mon_in_name[65];            // [39]
    uint8_t mon_in_flag;             // [39]
    char mon_out_name[65];           // [40]
    uint8_t mon_out_flag;            // [40]
    uint32_t bpdu_config;            // [54] bit 0 enable, bit 1 disable
    uint32_t dhcp_trust;             // [43]
    uint32_t dhcp_rate;              // [44]
    uint32_t dai_trust;              // [45]
    uint32_t dai_rate;               // [46]
    uint32_t dai_interval;           // [46]
    uint32_t ipsg_enable;            // [47]
    uint32_t ip_addr[4];             // [55] flag, IPv4 address, netmask, gateway
    uint32_t sgt;                    // [50]
    uint8_t ztg_enable;              // [51]
    uint8_t sgt_trust;               // [50]
    uint8_t ztg_enforce;             // [52]
    uint8_t ztg_propagate;           // [53]
    uint32_t bcast_rate_type;        // [57]
    uint32_t mcast_rate_type;        // [56]
    uint32_t ucast_rate_type;        // [58]
    uint64_t bcast_rate;             // [57]
    uint64_t mcast_rate;             // [56]
    uint64_t ucast_rate;             // [58]
    uint8_t ps_enable_disable;       // [59]
    uint8_t ps_aging_type;           // [62]
    uint32_t ps_aging_time;          // [63] seconds
    uint16_t primary_vlan;           // [10, 11]
    uint16_t secondary_vlan;         // [10]
    uint16_t pvlan_native_vlan;      // [9]
    uint8_t pvlan_port_mode;         // [1] 1: private-VLAN trunk
    bmp4096 *pvlan_bitmap;           // [11] owned: the promiscuous port's secondary VLANs
    uint16_t *pvlan_promis_trunk_table;  // [7] owned, 4,095 entries: the primary of a VLAN, 0 unmapped
    uint8_t ctrl_pinning_sgid;       // [16]
    uint8_t pkt_pinning_sgid;        // [17]
    uint8_t sw_mode;                 // [67]
    uint8_t epp_encap_type;          // [67] 1 VLAN, 2 VXLAN
    uint32_t encap_val;              // [67] the VLAN (low 16 bits) or the VNID
    uint32_t encap_grp;              // [67] VXLAN multicast group
    uint32_t seg_id;                 // [67]
    uint8_t unk_ucast_action;        // [67]
    uint8_t arp_flood;               // [67]
    uint64_t useg_table_id;          // [67]
    uint8_t dis_loop_cfg[24];        // [38]
    bmp4096 *pvlan_trunk_allowed_vlans;  // [8] owned: the private-VLAN trunk's allowed VLANs
    uint8_t reserved[856];           // the block is 1,808 bytes
};
static_assert(sizeof(qk_intf_cfg_vals_t) == 1808);

// One stored profile or interface configuration.
struct qk_intf_cfg_t {
    uint32_t key;                    // profile id or LTL
    uint32_t flags;                  // the download's flag word; qk_cfg_dirty, qk_cfg_changed
    uint8_t present[QK_CFG_ATTR_COUNT];  // 1: the entry holds the attribute
    qk_intf_cfg_vals_t vals;
};
static_assert(sizeof(qk_intf_cfg_t) == 1888);
static_assert(offsetof(qk_intf_cfg_t, present) == 8);
static_assert(offsetof(qk_intf_cfg_t, vals) == 80);

// One stored network configuration.
struct qk_nw_cfg_t {
    uint32_t vxlan_swbd;             // [3]
    uint16_t access_vlan;            // [2]
    uint16_t flags;                  // low 16 bits of the download's flag word; qk_cfg_changed
    uint8_t port_mode;               // [1]
    uint8_t pp_override;             // nonzero: the profile's port mode wins
    bmp4096 *allowed_vlans;          // [5] owned, null when none
    char nw_guid[QK_CFG_NW_GUID_SIZE];   // always terminated
    uint8_t present[QK_NW_CFG_ATTR_COUNT];
};

// ---------------------------------------------------------------------------
// The attribute table (its rows belong to the per-attribute copy and apply
// functions): the row of an attribute id, or null when the id has none.
// ---------------------------------------------------------------------------

typedef int32_t (*qk_dp_cfg_copy_fn)(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg);
typedef int32_t (*qk_dp_cfg_apply_fn)(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf);
struct qk_dp_cfg_util_t {
    uint32_t id;
    qk_dp_cfg_copy_fn copy;
    qk_dp_cfg_apply_fn apply;
};
// First row whose id matches (linear search), or null.
const qk_dp_cfg_util_t *qk_dp_cfg_util_find(uint32_t id);

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

extern qk_int32hash_tbl_t *qk_prof_config_table;
extern qk_int32hash_tbl_t *qk_intf_config_table;
extern qk_hash_tbl_t *qk_nw_config_table;

// Creates the pools and tables (profile, interface, network): 0, or -1 at the
// first failure (what was made stays for the exit).
uint32_t qk_port_orch_init(void);
// Frees every entry with its owned buffers and destroys tables and pools:
// the network pool's destroy result.
int qk_port_orch_exit(void);

// Lookups: the stored entry, or null.
qk_intf_cfg_t *qk_get_prof_cfg(uint32_t pp_id);
qk_intf_cfg_t *qk_get_intf_list(uint32_t ltl);
// The GUID is read up to its terminator, at most 80 characters.
qk_nw_cfg_t *qk_get_nw_cfg(const char *nw_guid);

// Creation defaults of a profile or interface entry (the whole entry zeroed first).
void qk_dp_profile_init(qk_intf_cfg_t *entry);
// The value block of a reset port's interface entry: zero but for admin
// state 2, port mode 0, access and native VLAN 1, speed 1000, MTU 1500 and
// duplex 2.
void qk_set_intf_entry_defaults(qk_intf_cfg_vals_t *vals);
void qk_dp_intf_init(qk_intf_cfg_t *entry);
// Fills a download record with every attribute's default; null is left alone.
void qk_set_prof_intf_cfg_defaults(qk_cfg_for_dp_t *cfg);

// Entry release (owned bitmaps and mapping table, then the entry).
void qk_free_prof_entry(qk_intf_cfg_t *entry);
void qk_free_intf_entry(qk_intf_cfg_t *entry);
void qk_free_nw_entry(qk_nw_cfg_t *entry);
void qk_free_all_profile_entries(void);
// Remove and free every interface or network entry (the tables stay).
void qk_free_all_intf_entries(void);
void qk_free_all_nw_entries(void);
// The same for the reset of operation 906, each key logged as it goes.
void qk_free_and_remove_all_profile_entries(void);
void qk_free_and_remove_all_intf_entries(void);
void qk_free_and_remove_all_nw_entries(void);
// Removes the LTL's interface entry and frees it; nothing when it has none.
void qk_free_remove_from_intf_tbl(uint32_t ltl);

// Network attribute 5 of a download: 0, or -1 when the bitmap cannot be had.
int32_t qk_copy_nw_allowed_vlans(qk_nw_cfg_t *entry, const qk_nw_cfg_for_dp_t *cfg);

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

uint32_t qk_download_config(uint32_t id, void *cfg);                        // 819
uint32_t qk_delete_dp_config(uint32_t id, void *kind);                      // 791
uint32_t qk_download_nw_config(uint32_t len, void *cfg);                    // 826
uint32_t qk_delete_nw_cfg_from_dp(uint32_t key, void *guid, uint32_t *len); // 827
uint32_t qk_set_port_nw_guid(uint32_t ltl, void *guid, uint32_t *len);      // 828

// Registers and removes the operation rows of the store.
int qk_cfg_store_ops_register(void);
void qk_cfg_store_ops_unregister(void);
