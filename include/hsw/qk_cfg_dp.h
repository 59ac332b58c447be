// Configuration records that the daemon hands the data path: the download
// record of a port profile or an interface (operation 819), the network
// download record (operation 826), the request and answer of the
// configuration apply (operation 790) and the VLAN-change notification
// (notification 46). Host byte order; the download records are packed.
//
// Change bytes: one per attribute id (70, or 7 for a network), 0 unchanged,
// QK_CFG_OPER_ADD set (added or modified), QK_CFG_OPER_DEL deleted.
#pragma once
#include <cstddef>
#include <cstdint>

// A port's disable-loop-detection configuration (attribute 38), as the
// port keeps it: flags (bit 0 the custom rule, bits 1-2 VRRP/CARP, bit 3
// HSRP, bit 4 TARN; 0 not enabled), the custom rule's source MAC range (an
// all-zero high end: no range), UDP destination port and IP protocol (0:
// any) in host order, and IPv4 destination in network order (0: any).
struct __attribute__((packed)) qk_dis_loop_cfg {
    uint32_t flags;
    struct {
        uint8_t low[6];
        uint8_t high[6];
    } mac_range;
    uint16_t port_no;
    uint16_t ip_proto;
    uint32_t dest_ip;
};
static_assert(sizeof(qk_dis_loop_cfg) == 24 && offsetof(qk_dis_loop_cfg, mac_range) == 4 &&
              offsetof(qk_dis_loop_cfg, port_no) == 16 && offsetof(qk_dis_loop_cfg, dest_ip) == 20);

inline constexpr uint32_t QK_CFG_ATTR_COUNT = 70;     // attribute ids 0..69
inline constexpr uint32_t QK_NW_CFG_ATTR_COUNT = 7;   // network attribute ids 0..6
inline constexpr uint32_t QK_CFG_VLAN_BMP_BYTES = 516;     // a bmp4096: size word 512, 512 bytes of bits
inline constexpr uint32_t QK_CFG_PVLAN_MAP_ENTRIES = 4095;  // u16 per VLAN 0..4094
inline constexpr uint32_t QK_CFG_NW_GUID_SIZE = 81;   // 80 characters and the terminator
inline constexpr uint32_t QK_CFG_APPLY_MAX_LTLS = 990;
inline constexpr uint32_t QK_CFG_APPLY_MAX_STATUS = 1030;

// Change bytes.
enum qk_cfg_oper : uint8_t {
    QK_CFG_OPER_NONE = 0,
    QK_CFG_OPER_ADD = 1,
    QK_CFG_OPER_DEL = 2,
};

// Object kinds (configuration kind of the download record, cfg_type of the apply).
enum qk_cfg_obj_type : uint32_t {
    QK_PROFILE_CFG = 1,
    QK_INTF_CFG = 2,
    QK_NETWORK_CFG = 8,
};

// Flag word bits of a stored configuration.
inline constexpr uint32_t qk_cfg_dirty = 0x04;
inline constexpr uint32_t qk_cfg_changed = 0x10;

// Download record of a port profile (key: profile id) or an interface (key:
// LTL), operation 819.
struct __attribute__((packed)) qk_cfg_for_dp_t {
    uint32_t flags;                  // copied into the stored entry's flag word
    uint8_t admin_state;             // [12] 1 up, 2 down
    uint8_t port_mode;               // [1]
    uint8_t chan_mode;               // [14] profiles only
    uint8_t sg_type;                 // [14] profiles only
    uint16_t access_vlan;            // [2]
    uint16_t native_vlan;            // [4]
    uint32_t vxlan_swbd;             // [3] access VXLAN software BD
    uint16_t primary_vlan;           // [10, 11]
    uint16_t secondary_vlan;         // [10]
    uint16_t pvlan_native_vlan;      // [9]
    uint8_t reserved22;
    uint8_t pvlan_port_mode;         // [1] 1: private-VLAN trunk
    uint8_t pvlan_bitmap[QK_CFG_VLAN_BMP_BYTES];  // [8, 11] a bmp4096
    uint8_t pvlan_promis_trunk_table[QK_CFG_PVLAN_MAP_ENTRIES * 2];  // [7] u16 per VLAN
    uint8_t capability[6];           // [13]
    uint8_t vsn_enabled;             // [41]
    uint8_t org_enabled;             // [42]
    uint8_t allowed_vlans[QK_CFG_VLAN_BMP_BYTES];  // [5] a bmp4096
    uint32_t speed;                  // [21]
    uint32_t mtu;                    // [20]
    uint8_t duplex;                  // [22]
    uint8_t reserved9263[2];
    uint8_t resync;                  // nonzero: resync the stored interface first
    uint32_t cfg_type;               // QK_PROFILE_CFG or QK_INTF_CFG
    char ipacl_in[65];               // [23]
    char ipacl_out[65];              // [24]
    char ipv6acl_in[65];             // [25]
    char ipv6acl_out[65];            // [26]
    char macacl_in[65];              // [27]
    char macacl_out[65];             // [28]
    uint8_t acl_errdisable;          // [66]
    char qos_in[41];                 // [29]
    char qos_out[41];                // [30]
    char queue_in[41];               // [31]
    char queue_out[41];              // [32]
    uint8_t sub_grp_id;              // [18]
    uint8_t bkup_sgids[31];          // [18]
    uint8_t bkup_cnt;                // [18]
    uint8_t uufb;                    // [36]
    uint8_t auto_mac_learn;          // [37]
    char mon_in_name[65];            // [39]
    uint8_t mon_in_flag;             // [39]
    char mon_out_name[65];           // [40]
    uint8_t mon_out_flag;            // [40]
    uint8_t reserved9992[2];
    uint32_t dhcp_trust;             // [43]
    uint32_t dhcp_rate;              // [44]
    uint32_t dai_trust;              // [45]
    uint32_t dai_rate;               // [46]
    uint32_t dai_interval;           // [46]
    uint32_t ipsg_enable;            // [47]
    uint8_t config_change[QK_CFG_ATTR_COUNT];  // change byte per attribute id
    uint8_t dis_loop_cfg[sizeof(qk_dis_loop_cfg)];  // [38]
    uint32_t bpdu_config;            // [54]
    uint32_t ip_addr[4];             // [55] flag, IPv4 address, netmask, gateway
    uint32_t bcast_rate_type;        // [57]
    uint32_t mcast_rate_type;        // [56]
    uint32_t ucast_rate_type;        // [58]
    uint32_t reserved10144;
    uint64_t bcast_rate;             // [57]
    uint64_t mcast_rate;             // [56]
    uint64_t ucast_rate;             // [58]
    uint32_t sgt;                    // [50]
    uint8_t ztg_enable;              // [51]
    uint8_t sgt_trust;               // [50]
    uint8_t ztg_enforce;             // [52]
    uint8_t ztg_propagate;           // [53]
    uint8_t sw_mode;                 // [67] 1 "LS", 2 "NS"
    uint8_t epp_encap_type;          // [67] 1 VLAN, 2 VXLAN
    uint32_t encap_val;              // [67] VLAN in the first two bytes, or the VNID
    uint32_t encap_grp;              // [67] VXLAN multicast group
    uint32_t seg_id;                 // [67]
    uint8_t unk_ucast_action;        // [67]
    uint8_t arp_flood;               // [67]
    uint64_t useg_table_id;          // [67]
    uint8_t ctrl_pinning_sgid;       // [16]
    uint8_t pkt_pinning_sgid;        // [17]
    uint8_t ps_enable_disable;       // [59]
    uint8_t ps_aging_type;           // [62]
    uint8_t reserved10208[2];
    uint32_t ps_aging_time;          // [63] minutes
    uint8_t ps_static_mac_cnt;       // [64] not read by the data path
    uint8_t reserved10215[3];
};
static_assert(sizeof(qk_cfg_for_dp_t) == 10218);
static_assert(offsetof(qk_cfg_for_dp_t, flags) == 0);
static_assert(offsetof(qk_cfg_for_dp_t, admin_state) == 4);
static_assert(offsetof(qk_cfg_for_dp_t, port_mode) == 5);
static_assert(offsetof(qk_cfg_for_dp_t, chan_mode) == 6);
static_assert(offsetof(qk_cfg_for_dp_t, sg_type) == 7);
static_assert(offsetof(qk_cfg_for_dp_t, access_vlan) == 8);
static_assert(offsetof(qk_cfg_for_dp_t, native_vlan) == 10);
static_assert(offsetof(qk_cfg_for_dp_t, vxlan_swbd) == 12);
static_assert(offsetof(qk_cfg_for_dp_t, primary_vlan) == 16);
static_assert(offsetof(qk_cfg_for_dp_t, secondary_vlan) == 18);
static_assert(offsetof(qk_cfg_for_dp_t, pvlan_native_vlan) == 20);
static_assert(offsetof(qk_cfg_for_dp_t, pvlan_port_mode) == 23);
static_assert(offsetof(qk_cfg_for_dp_t, pvlan_bitmap) == 24);
static_assert(offsetof(qk_cfg_for_dp_t, pvlan_promis_trunk_table) == 540);
static_assert(offsetof(qk_cfg_for_dp_t, capability) == 8730);
static_assert(offsetof(qk_cfg_for_dp_t, vsn_enabled) == 8736);
static_assert(offsetof(qk_cfg_for_dp_t, org_enabled) == 8737);
static_assert(offsetof(qk_cfg_for_dp_t, allowed_vlans) == 8738);
static_assert(offsetof(qk_cfg_for_dp_t, speed) == 9254);
static_assert(offsetof(qk_cfg_for_dp_t, mtu) == 9258);
static_assert(offsetof(qk_cfg_for_dp_t, duplex) == 9262);
static_assert(offsetof(qk_cfg_for_dp_t, resync) == 9265);
static_assert(offsetof(qk_cfg_for_dp_t, cfg_type) == 9266);
static_assert(offsetof(qk_cfg_for_dp_t, ipacl_in) == 9270);
static_assert(offsetof(qk_cfg_for_dp_t, ipacl_out) == 9335);
static_assert(offsetof(qk_cfg_for_dp_t, ipv6acl_in) == 9400);
static_assert(offsetof(qk_cfg_for_dp_t, ipv6acl_out) == 9465);
static_assert(offsetof(qk_cfg_for_dp_t, macacl_in) == 9530);
static_assert(offsetof(qk_cfg_for_dp_t, macacl_out) == 9595);
static_assert(offsetof(qk_cfg_for_dp_t, acl_errdisable) == 9660);
static_assert(offsetof(qk_cfg_for_dp_t, qos_in) == 9661);
static_assert(offsetof(qk_cfg_for_dp_t, qos_out) == 9702);
static_assert(offsetof(qk_cfg_for_dp_t, queue_in) == 9743);
static_assert(offsetof(qk_cfg_for_dp_t, queue_out) == 9784);
static_assert(offsetof(qk_cfg_for_dp_t, sub_grp_id) == 9825);
static_assert(offsetof(qk_cfg_for_dp_t, bkup_sgids) == 9826);
static_assert(offsetof(qk_cfg_for_dp_t, bkup_cnt) == 9857);
static_assert(offsetof(qk_cfg_for_dp_t, uufb) == 9858);
static_assert(offsetof(qk_cfg_for_dp_t, auto_mac_learn) == 9859);
static_assert(offsetof(qk_cfg_for_dp_t, mon_in_name) == 9860);
static_assert(offsetof(qk_cfg_for_dp_t, mon_in_flag) == 9925);
static_assert(offsetof(qk_cfg_for_dp_t, mon_out_name) == 9926);
static_assert(offsetof(qk_cfg_for_dp_t, mon_out_flag) == 9991);
static_assert(offsetof(qk_cfg_for_dp_t, dhcp_trust) == 9994);
static_assert(offsetof(qk_cfg_for_dp_t, dhcp_rate) == 9998);
static_assert(offsetof(qk_cfg_for_dp_t, dai_trust) == 10002);
static_assert(offsetof(qk_cfg_for_dp_t, dai_rate) == 10006);
static_assert(offsetof(qk_cfg_for_dp_t, dai_interval) == 10010);
static_assert(offsetof(qk_cfg_for_dp_t, ipsg_enable) == 10014);
static_assert(offsetof(qk_cfg_for_dp_t, config_change) == 10018);
static_assert(offsetof(qk_cfg_for_dp_t, dis_loop_cfg) == 10088);
static_assert(offsetof(qk_cfg_for_dp_t, bpdu_config) == 10112);
static_assert(offsetof(qk_cfg_for_dp_t, ip_addr) == 10116);
static_assert(offsetof(qk_cfg_for_dp_t, bcast_rate_type) == 10132);
static_assert(offsetof(qk_cfg_for_dp_t, mcast_rate_type) == 10136);
static_assert(offsetof(qk_cfg_for_dp_t, ucast_rate_type) == 10140);
static_assert(offsetof(qk_cfg_for_dp_t, bcast_rate) == 10148);
static_assert(offsetof(qk_cfg_for_dp_t, mcast_rate) == 10156);
static_assert(offsetof(qk_cfg_for_dp_t, ucast_rate) == 10164);
static_assert(offsetof(qk_cfg_for_dp_t, sgt) == 10172);
static_assert(offsetof(qk_cfg_for_dp_t, ztg_enable) == 10176);
static_assert(offsetof(qk_cfg_for_dp_t, sgt_trust) == 10177);
static_assert(offsetof(qk_cfg_for_dp_t, ztg_enforce) == 10178);
static_assert(offsetof(qk_cfg_for_dp_t, ztg_propagate) == 10179);
static_assert(offsetof(qk_cfg_for_dp_t, sw_mode) == 10180);
static_assert(offsetof(qk_cfg_for_dp_t, epp_encap_type) == 10181);
static_assert(offsetof(qk_cfg_for_dp_t, encap_val) == 10182);
static_assert(offsetof(qk_cfg_for_dp_t, encap_grp) == 10186);
static_assert(offsetof(qk_cfg_for_dp_t, seg_id) == 10190);
static_assert(offsetof(qk_cfg_for_dp_t, unk_ucast_action) == 10194);
static_assert(offsetof(qk_cfg_for_dp_t, arp_flood) == 10195);
static_assert(offsetof(qk_cfg_for_dp_t, useg_table_id) == 10196);
static_assert(offsetof(qk_cfg_for_dp_t, ctrl_pinning_sgid) == 10204);
static_assert(offsetof(qk_cfg_for_dp_t, pkt_pinning_sgid) == 10205);
static_assert(offsetof(qk_cfg_for_dp_t, ps_enable_disable) == 10206);
static_assert(offsetof(qk_cfg_for_dp_t, ps_aging_type) == 10207);
static_assert(offsetof(qk_cfg_for_dp_t, ps_aging_time) == 10210);
static_assert(offsetof(qk_cfg_for_dp_t, ps_static_mac_cnt) == 10214);

// Network download record, operation 826.
struct __attribute__((packed)) qk_nw_cfg_for_dp_t {
    uint32_t flags;                  // its low 16 bits go to the stored entry
    uint32_t vxlan_swbd;             // network attribute 3
    uint16_t access_vlan;            // network attribute 2
    uint8_t port_mode;               // network attribute 1
    uint8_t pp_override;             // nonzero: a profile's port mode wins over the network's
    uint8_t allowed_vlans[QK_CFG_VLAN_BMP_BYTES];  // network attribute 5, a bmp4096
    char nw_guid[QK_CFG_NW_GUID_SIZE];             // terminated
    uint8_t config_change[QK_NW_CFG_ATTR_COUNT];   // change byte per network attribute
};
static_assert(sizeof(qk_nw_cfg_for_dp_t) == 616);
static_assert(offsetof(qk_nw_cfg_for_dp_t, vxlan_swbd) == 4);
static_assert(offsetof(qk_nw_cfg_for_dp_t, access_vlan) == 8);
static_assert(offsetof(qk_nw_cfg_for_dp_t, port_mode) == 10);
static_assert(offsetof(qk_nw_cfg_for_dp_t, pp_override) == 11);
static_assert(offsetof(qk_nw_cfg_for_dp_t, allowed_vlans) == 12);
static_assert(offsetof(qk_nw_cfg_for_dp_t, nw_guid) == 528);
static_assert(offsetof(qk_nw_cfg_for_dp_t, config_change) == 609);

// Request of operation 790 (buffer 1). The key is the profile id, the
// interface's LTL or 0 (network), by cfg_type.
struct qk_cfg_apply_req_t {
    uint32_t cfg_type;               // qk_cfg_obj_type; only the low byte is examined
    uint32_t port_cnt;               // valid entries of ltl
    uint32_t flags;                  // bit 0: the profile was deleted (cfg_type 1)
    uint8_t resync;                  // nonzero: resync the object first
    uint8_t reserved[3];
    uint32_t ltl[QK_CFG_APPLY_MAX_LTLS];
    uint8_t change[QK_CFG_ATTR_COUNT];  // a network uses ids 0..6
    char nw_guid[82];                // cfg_type 8, terminated, at most 81 characters
};
inline constexpr uint32_t QK_CFG_APPLY_DEINHERIT = 0x01;
static_assert(sizeof(qk_cfg_apply_req_t) == 4128);
static_assert(offsetof(qk_cfg_apply_req_t, port_cnt) == 4);
static_assert(offsetof(qk_cfg_apply_req_t, flags) == 8);
static_assert(offsetof(qk_cfg_apply_req_t, resync) == 12);
static_assert(offsetof(qk_cfg_apply_req_t, ltl) == 16);
static_assert(offsetof(qk_cfg_apply_req_t, change) == 3976);
static_assert(offsetof(qk_cfg_apply_req_t, nw_guid) == 4046);

// One port's status in the answer of operation 790.
struct qk_cfg_apply_port_status_t {
    uint32_t ltl;
    uint32_t if_index;
    uint16_t state;                  // 1 up, 2 down; | 0x80 for a port-channel member
    uint16_t reason;                 // port-state reason code
    uint8_t errdis_event;            // 255 none, 253 configuration-apply failure, or the cause
    uint8_t reserved[3];
};
static_assert(sizeof(qk_cfg_apply_port_status_t) == 16);
static_assert(offsetof(qk_cfg_apply_port_status_t, state) == 8);
static_assert(offsetof(qk_cfg_apply_port_status_t, reason) == 10);
static_assert(offsetof(qk_cfg_apply_port_status_t, errdis_event) == 12);
inline constexpr uint16_t QK_CFG_APPLY_STATE_PC_MEMBER = 0x80;

// Answer of operation 790 (buffer 2).
struct qk_cfg_apply_rsp_t {
    uint32_t count;
    qk_cfg_apply_port_status_t status[QK_CFG_APPLY_MAX_STATUS];
};
static_assert(sizeof(qk_cfg_apply_rsp_t) == 16484);
static_assert(offsetof(qk_cfg_apply_rsp_t, status) == 4);

// Notification 46: the VLANs of a virtual port changed.
inline constexpr uint32_t QK_DP_NOTIFY_VLAN_CHANGE = 46;
enum qk_vlan_change_kind : uint32_t {
    QK_VLAN_CHANGE_ACCESS = 0,       // old: the previous sw_bd, new: the access VLAN
    QK_VLAN_CHANGE_NATIVE = 1,       // old and new native VLAN
    QK_VLAN_CHANGE_TRUNK = 2,        // the trunk's VLAN set in vlan_bits
    QK_VLAN_CHANGE_PVLAN_PROMISCUOUS = 3,  // new: the primary VLAN
    QK_VLAN_CHANGE_PVLAN_HOST = 4,   // old: the secondary, new: the primary VLAN
};
struct qk_vlan_change_notify_t {
    uint32_t ltl;
    uint32_t kind;                   // qk_vlan_change_kind
    uint32_t old_val;
    uint32_t new_val;
    uint8_t vlan_bits[512];          // kind 2: VLAN v in byte v / 8 under 0x80 >> (v % 8)
};
static_assert(sizeof(qk_vlan_change_notify_t) == 528);
static_assert(offsetof(qk_vlan_change_notify_t, kind) == 4);
static_assert(offsetof(qk_vlan_change_notify_t, old_val) == 8);
static_assert(offsetof(qk_vlan_change_notify_t, new_val) == 12);
static_assert(offsetof(qk_vlan_change_notify_t, vlan_bits) == 16);
