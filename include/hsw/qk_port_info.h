// The port-info record of data-path operation 44 (qk_get_port_info) and
// operation 268 (qk_get_port_info_from_ifname), for a port key: the data path
// writes it, the daemon and the tools read it. Its layout is fixed (packed,
// host byte order) because the 32-bit readers take what the 64-bit data path
// writes; the gaps are zero.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct qk_port_info_t {
    uint32_t ltl;                  // 0
    uint32_t if_index;             // 4: of the virtual interface for LTLs 50-1039
    uint32_t dv_port_id;           // 8
    uint32_t mtu;                  // 12
    uint32_t pc_ltl;               // 16: 0 when the port is in no channel
    uint32_t profile_id;           // 20
    uint8_t mode;                  // 24: 0 access, 1 trunk, 2 PVLAN promiscuous, 3 PVLAN host
    uint8_t port_type;             // 25: 1 physical uplink, 2 virtual, 3 channel
    uint8_t link_state;            // 26: 1 up, 2 down, 0 invalid
    uint8_t admin_state;           // 27: the same values
    uint8_t leaf_block_reason;     // 28: 1 BPDU violation, 2 zero MAC
    uint8_t gap29;
    uint16_t unused_u16;           // 30
    uint16_t native_vlan;          // 32
    uint16_t pvlan_secondary_vlan; // 34
    uint16_t pvlan_primary_vlan;   // 36
    uint16_t gap38;
    uint32_t pvlan_type;           // 40: 3 promiscuous trunk, 4 isolated, 5 community
    uint32_t vlan_bmp_size;        // 44: 512 when the bitmap is present
    uint8_t vlan_bmp[512];         // 48: bit n is 0x80 >> (n % 8) of byte n / 8
    uint8_t gap560[32];
    uint8_t cbl_state;             // 592: for a trunk the summary of its VLANs' states
    uint8_t gap593[2];
    uint8_t lacp_state;            // 595
    uint16_t port_status;          // 596
    uint16_t leaf_wait_code;       // 598: 147 waiting for the ack, 229 for the EPP
    uint32_t sub_grp_id;           // 600
    uint32_t pinned_sub_grp_id;    // 604: effective pinned sub-group, 32 for none
    uint32_t sgid_table[32];       // 608: the supervisor's sub-group list, 32 for none
    uint32_t sub_grp_id3;          // 736
    uint32_t pc_ltl_used;          // 740: the channel the port is pinned to
    uint32_t access_seg_id;        // 744
    uint32_t access_hw_bd;         // 748: the port's bridge domain
    uint32_t seg_id;               // 752
    uint32_t vxlan_if;             // 756: vmknic service flags
    uint32_t vmotion_if;           // 760
    uint32_t l3vnservice_if;       // 764
    uint16_t vsd_id;               // 768: virtual service domain, 0 for none
    uint8_t hw_iscsi;              // 770: iSCSI hardware offload capable
    uint8_t gap771;
    uint8_t vsd_port_type;         // 772: 0 inside, 1 outside, 2 regular
    uint8_t dhcps_flags;           // 773
    uint8_t gap774[2];
    uint32_t vns_word;             // 776
    uint16_t svc_path;             // 780: service-path id
    uint8_t org_id;                // 782
    uint8_t arp_filter;            // 783
    uint8_t bd_trunk;              // 784
    uint8_t err_disable_event;     // 785
    uint8_t uuid_incarnation;      // 786
    char dev_name[64];             // 787
    char dev_type[64];             // 851
    char pg_name[81];              // 915
    uint8_t gap996[64];
    uint32_t automac_learning_disable;  // 1060
    uint32_t uufb_override;        // 1064
    uint32_t bpdu_guard;           // 1068: 1 enabled, 2 disabled, other not set
    uint8_t dis_loop_cfg[24];      // 1072: first word the protocol bits
    uint16_t sgt;                  // 1096
    uint8_t gap1098[2];
    uint8_t ip_addr_cfg[16];       // 1100
    uint8_t multi_mac_capable;     // 1116
    uint8_t gap1117[11];
    uint32_t epg_encap_type;       // 1128: 1 VLAN, 2 VXLAN, else none
    uint32_t epg_encap_value;      // 1132: the group's VLAN or VNID
    uint8_t gap1136[12];
};
#pragma pack(pop)
static_assert(sizeof(qk_port_info_t) == 1148);
static_assert(offsetof(qk_port_info_t, mode) == 24 && offsetof(qk_port_info_t, native_vlan) == 32 &&
              offsetof(qk_port_info_t, pvlan_type) == 40 && offsetof(qk_port_info_t, vlan_bmp) == 48 &&
              offsetof(qk_port_info_t, cbl_state) == 592 && offsetof(qk_port_info_t, leaf_wait_code) == 598 &&
              offsetof(qk_port_info_t, sub_grp_id) == 600 && offsetof(qk_port_info_t, sgid_table) == 608 &&
              offsetof(qk_port_info_t, pc_ltl_used) == 740 && offsetof(qk_port_info_t, access_hw_bd) == 748 &&
              offsetof(qk_port_info_t, vxlan_if) == 756 && offsetof(qk_port_info_t, vsd_id) == 768 &&
              offsetof(qk_port_info_t, hw_iscsi) == 770 && offsetof(qk_port_info_t, vsd_port_type) == 772 &&
              offsetof(qk_port_info_t, vns_word) == 776 && offsetof(qk_port_info_t, svc_path) == 780 &&
              offsetof(qk_port_info_t, bd_trunk) == 784 && offsetof(qk_port_info_t, dev_name) == 787 &&
              offsetof(qk_port_info_t, dev_type) == 851 && offsetof(qk_port_info_t, pg_name) == 915 &&
              offsetof(qk_port_info_t, automac_learning_disable) == 1060 &&
              offsetof(qk_port_info_t, dis_loop_cfg) == 1072 && offsetof(qk_port_info_t, sgt) == 1096 &&
              offsetof(qk_port_info_t, ip_addr_cfg) == 1100 && offsetof(qk_port_info_t, multi_mac_capable) == 1116 &&
              offsetof(qk_port_info_t, epg_encap_type) == 1128 && offsetof(qk_port_info_t, epg_encap_value) == 1132);
