// Security-group tags (ZTG) of the data path: the per-port settings and the
// SXP state (ztg_port.cpp), the IP-to-SGT maps (ztg_ipsgt.cpp), the 8-byte
// tag in frames (ztg_tag.cpp) and tagged frames over the MTU (ztg_mtu.cpp).
// The start, qk_ztg_init, is declared in security/qk_security.h.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_rwlock.h"
#include "qk_hash.h"

struct qk_packet_context;
struct qk_port_entry_t;

inline constexpr uint16_t QK_ZTG_ETHERTYPE = 0x8909;
inline constexpr uint32_t QK_ZTG_TAG_LEN = 8;
inline constexpr uint16_t QK_ZTG_SGT_INVALID = 0xFFFF;
inline constexpr uint32_t QK_ZTG_LOCK_RANK = 4;
inline constexpr uint32_t QK_ZTG_DEFAULT_MTU = 1500;

// The metadata tag at frame offset 12, between the source MAC and the
// frame's own ethertype (network byte order).
struct __attribute__((packed)) qk_ztg_meta_tag {
    uint16_t ethertype;  // 0x8909
    uint8_t ver;         // 1
    uint8_t len;         // 1
    uint16_t opt_len;    // option type and length: 1
    uint16_t sgt;
};
static_assert(sizeof(qk_ztg_meta_tag) == QK_ZTG_TAG_LEN);

// Operation 920's answer: the six ZTG bytes of a port.
struct __attribute__((packed)) qk_ztg_port_cfg {
    uint16_t sgt;
    uint8_t enable;
    uint8_t trust;
    uint8_t enforcement;
    uint8_t propagate;
};
static_assert(sizeof(qk_ztg_port_cfg) == 6);

// Operation 726's answer.
struct __attribute__((packed)) qk_ztg_sxp_state {
    uint8_t sxp_enable;
    uint8_t device_tracking;
    uint16_t sgt;
    uint8_t rbacl_stats;
};
static_assert(sizeof(qk_ztg_sxp_state) == 5);

// Operation 723's request: head, then num_entries LTLs (host order).
inline constexpr uint32_t QK_ZTG_SXP_SGT_HDR = 23;
inline constexpr uint32_t QK_ZTG_SXP_OFF_SGT = 6, QK_ZTG_SXP_OFF_TRUST = 8, QK_ZTG_SXP_OFF_ACTION = 11,
                          QK_ZTG_SXP_OFF_COUNT = 19;

// The data of an IP-to-SGT binding in the maps (8 bytes).
struct qk_ztg_ipsgt_data {
    uint16_t sgt;
    uint32_t source;
};
static_assert(sizeof(qk_ztg_ipsgt_data) == 8);

// Binding records of operations 1117 and 1119 (14 bytes, packed, host
// order) behind the 8-byte head {content, count} of an update.
inline constexpr uint32_t QK_ZTG_IPSGT_REC = 14;
inline constexpr uint32_t QK_ZTG_IPSGT_HEAD = 8;
struct __attribute__((packed)) qk_ztg_msg_ipv4sgt_rec {
    uint32_t source;
    uint32_t opcode;  // 1 add or replace, any other value remove
    uint32_t ip_addr;
    uint16_t sgt;
};
static_assert(sizeof(qk_ztg_msg_ipv4sgt_rec) == QK_ZTG_IPSGT_REC);
// Operation 1117's request: count records follow the head.
struct __attribute__((packed)) qk_ztg_ipsgt_update {
    uint32_t content;  // 1 incremental update, 2 full refresh
    uint32_t count;
};
static_assert(sizeof(qk_ztg_ipsgt_update) == QK_ZTG_IPSGT_HEAD);
inline constexpr uint32_t QK_ZTG_IPSGT_BUCKETS = 2000;
inline constexpr uint32_t QK_ZTG_IPSGT_POOL_MAX = 50000, QK_ZTG_IPSGT_POOL_PREALLOC = 5000;

// Locks of the settings and of the active map's pointer.
extern qk_rwlock_t qk_ztg_config_lock;
extern qk_rwlock_t qk_ztg_ipsgt_lock;
// SXP enable, device tracking, device SGT (u16 host order), RBACL
// statistics enable.
extern uint8_t sxp_global_config[5];
// The two maps and the one the frame path reads.
extern qk_int32hash_tbl_t *ipSgtMap1, *ipSgtMap2, *ipSgtMapActive;

// ---- settings (ztg_port.cpp) ----
uint32_t qk_ztg_get_port_config(uint32_t ltl, void *buf);       // 920
uint32_t qk_ztg_set_port_sgt(uint32_t ltl, void *buf);          // 921
uint32_t qk_ztg_set_port_trust(uint32_t ltl, void *buf);        // 923
uint32_t qk_ztg_sxp_get_sgt(uint32_t ltl, void *buf);           // 724
uint32_t qk_ztg_sxp_reset_sgt(uint32_t key);                    // 725
uint32_t qk_ztg_sxp_get_config_state(uint32_t key, void *buf);  // 726
uint32_t qk_ztg_sxp_set_enable_state(uint32_t key, void *buf);  // 939
uint32_t qk_ztg_sxp_set_device_track_state(uint32_t key, void *buf);  // 940
uint32_t qk_ztg_set_device_sgt(uint32_t key, void *buf);        // 950

// ---- IP-to-SGT maps (ztg_ipsgt.cpp) ----
// The maps on the heap "ztg" with their pool "IPSGT PTRS": 0, or 1 with
// none (the heap is the tables' start's, qk_ztg_rbacl.h).
uint32_t qk_ztg_ipsgt_hashtables_init(void);
void qk_ztg_ipsgt_maps_exit(void);
uint32_t qk_update_ipsgt_db(uint32_t key, void *buf, uint32_t *count);      // 1117
uint32_t qk_get_num_ipsgts(uint32_t key, void *buf);                         // 1118
uint32_t qk_ztg_get_ipsgt_pairs(uint32_t key, void *buf, uint32_t *count);  // 1119
// The frame path's look-up in the active map: 1 and *sgt when bound.
int qk_ztg_ipsgt_lookup(uint32_t ip, uint16_t *sgt);

// ---- the tag in frames (ztg_tag.cpp) ----
uint32_t qk_is_packet_jmd_tagged(qk_packet_context *ctx, qk_port_entry_t *entry);
uint32_t qk_ztg_decap(qk_packet_context *ctx);
// Inserts the tag with the context's src_sgt into the packet at the
// iterator (which may then hold a copy): 1, or 0 when there is no room.
uint32_t qk_ztg_encap(qk_packet_context *ctx, qk_platform_iter_t iter, qk_platform_pkt_t pkt);
void qk_ztg_ip_hdr_csum(uint8_t *ip);
// Completes the TCP or UDP checksum behind the IPv4 header ip, of which
// avail bytes are in the buffer: 0, or 0xFFFFFFFF (nothing changed) for
// another protocol or a segment that does not lie within avail.
uint32_t qk_ztg_l4_csum_complete(uint8_t *ip, uint32_t avail);
void qk_ztg_derive_ingress_sgt(qk_packet_context *ctx, qk_port_entry_t *entry);
// The egress list stage's tagging of every packet of the context's list
// that leaves through dst.
void qk_ztg_egress_list(qk_packet_context *ctx, qk_port_entry_t *dst);

// ---- tagged frames over the MTU (ztg_mtu.cpp) ----
struct qk_ztg_frag_rec {
    qk_platform_pkt_t pkt;
    uint32_t len;
};
uint32_t do_ip_prefrag_ztg(qk_packet_context *ctx, qk_platform_pkt_t *pkt, qk_platform_iter_t iter, uint32_t mtu,
                           qk_ztg_frag_rec *second, uint32_t nh_offset);
void qk_ztg_send_icmp_too_big(qk_packet_context *ctx, const uint8_t *ip, uint16_t mtu);
uint32_t qk_ztg_tso(qk_packet_context *ctx, qk_platform_iter_t iter, qk_platform_pkt_t pkt);
