// The packet context: one record per frame, or per group of frames that share
// one forwarding decision, followed in memory by its own host packet list.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/export.h>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "qk_mempool.h"

struct qk_packet_context;
struct qk_port_entry_t;

// A run's list of contexts: head and the address of the last link.
struct qk_ctx_list {
    qk_packet_context *head;
    qk_packet_context **tail;
};

inline void qk_ctx_list_init(qk_ctx_list *l)
{
    l->head = nullptr;
    l->tail = &l->head;
}

inline void qk_ctx_list_append(qk_ctx_list *l, qk_packet_context *ctx);

// Default stage masks of a fresh context: Ingress, Layer2, Flood, VXLAN Decap,
// EgressSetup and Egress; list stages Ingress and Egress.
inline constexpr uint64_t QK_CTX_DEFAULT_STAGE_MASK = 0x10006801008ull;
inline constexpr uint64_t QK_CTX_DEFAULT_LIST_STAGE_MASK = 0x10000000008ull;

// flags
enum : uint16_t {
    QK_PKT_FLAG_REPLICA = 0x1,
    QK_PKT_FLAG_FROM_CPU = 0x2,
    QK_PKT_FLAG_SUBGRP_CHECK = 0x4,
    QK_PKT_FLAG_SKIP_INGRESS_SPAN = 0x10,  // not mirrored on ingress (decapsulated service-path frames)
    QK_PKT_FLAG_VLAN_DECAP = 0x80,
    QK_PKT_FLAG_EGRESS_TAG = 0x100,
    QK_PKT_FLAGS_GROUP_MASK = 0xf813,  // contexts group only when these agree
};

// feature_flags: the context's packets were VXLAN-encapsulated (the Egress
// list stage's late segmentation decision runs over them).
inline constexpr uint32_t QK_FEATURE_LATE_TSO = 0x4000;

// rx_type, l3_type, l4_type, encap_type
enum : uint8_t { QK_RX_OTHER = 0, QK_RX_IPV4 = 1, QK_RX_IPV6 = 2, QK_RX_ARP = 3 };
enum : uint8_t { QK_L3_NONE = 0, QK_L3_IPV4 = 2, QK_L3_IPV6 = 3, QK_L3_ARP = 4 };
enum : uint8_t { QK_L4_NONE = 0, QK_L4_TCPUDP = 2, QK_L4_ICMP = 3, QK_L4_IGMP = 4, QK_L4_ICMPV6 = 5 };
enum : uint8_t { QK_ENCAP_ETHII = 1, QK_ENCAP_LLC = 2, QK_ENCAP_SNAP = 3, QK_ENCAP_SNAP_OWN = 4 };

// ctx_kind
enum : uint8_t { QK_CTX_KIND_ACTIVE = 2, QK_CTX_KIND_KEEP = 3 };

// A segment frame's overlay state: the LISP flags, the outer addresses and
// VNI the encapsulation writes (host order), the path's IP MTU (0xFFFFFFFF
// unknown), where local-flood clones go, and the outer header once written.
// The VTEP interface that sources or received the tunnel is encap_ltl.
struct qk_lisp_ctx {
    uint32_t flags;
    uint32_t outer_dip;
    uint32_t outer_sip;
    uint8_t outer_dmac[6];
    uint8_t outer_smac[6];
    uint32_t vni;
    uint32_t mtu;
    uint32_t flood_ltl;
    uint8_t tag_inserted;
    uint8_t *hdr;
    // Why a segment step dropped the frame; the outer VLAN and its domain,
    // the frame's own domain, the VTEP its source was learned behind.
    uint16_t drop_reason;
    uint16_t outer_vlan;
    uint16_t outer_bd;
    uint16_t orig_bd;
    uint32_t learned_vtep_ip;
    // L3 LISP: why the preprocess stage dropped the frame (counted once by
    // the drop list function) and the frame's ingress LTL it kept.
    uint16_t l3_drop_reason;
    uint32_t l3_src_ltl;
    // L3 LISP: 1 on a LISP data packet to this host's RLOC.
    uint8_t l3_lisp_pkt;
};

// The service state record of a packet while a service stage runs.
struct vns_svc_state {
    uint8_t action;
    uint8_t resp_action;
    uint8_t layer;
    uint8_t bypass;
    uint16_t frag_offset;
    uint16_t frag_len;
    uint32_t frag_seq;
    uint8_t residue_len;
    uint8_t svc_action[3];
    uint8_t wscale[2];
    uint8_t pad18[6];
    uint16_t ipfrag_pktsz;
    uint8_t pad26[2];
    uint32_t flow_id;
};
static_assert(sizeof(vns_svc_state) == 32 && offsetof(vns_svc_state, flow_id) == 28 &&
              offsetof(vns_svc_state, ipfrag_pktsz) == 24 && offsetof(vns_svc_state, wscale) == 16);
inline constexpr uint32_t QK_VNS_SVC_COUNTERS = 48;
// The service counters of one packet in one stage, indexed like a service
// node's statistics, into which a stage adds them.
struct vns_svc_counters {
    uint8_t count[QK_VNS_SVC_COUNTERS];
};
static_assert(sizeof(vns_svc_counters) == 48);

// A packet's service fields: the service node, path and position it is
// evaluated at, the stage marks, and the state record and counters block
// the running service stage attaches.
struct qk_vns_pkt {
    uint16_t vsn_index;
    uint16_t profile_id;
    uint16_t path_index;
    uint8_t no_of_svc;
    uint8_t position;
    uint8_t update_ver;
    uint8_t opt_len;
    uint8_t inner_encap;
    uint8_t marks;  // bit 0 ingress done, 1 egress done, 2 a service frame for stage 27
    uint8_t unmatchable;
    uint8_t prior_modified;  // the scheduler's mark as other features left it
    uint16_t vns_path_tag;  // the path block's tag a response set (0 none)
    uint8_t offload_action;  // the action offloaded for the flow (5 redirect)
    vns_svc_state *state;
    uint8_t *counters;
    uint8_t *flow_deltas;  // the flow manager's per-call statistics deltas
};

// What the L3 module writes for a client's encapsulation: the outer MACs,
// IPv4 addresses (host order), VLAN with its domain, the MTU to respect and
// the interface's LTL.
struct qk_l3_ctx {
    uint8_t smac[6];
    uint8_t dmac[6];
    uint32_t sip;
    uint32_t dip;
    uint16_t vlan;
    uint16_t bd;
    uint16_t mtu;
    uint32_t ltl;
};

// service_flags: the frame is on its ingress leg of a service path.
inline constexpr uint32_t QK_SVC_FLAG_INGRESS = 0x1;

// A drop decision as it was counted for the frame that ran the stages: the
// stage that dropped it (plus one; 0: no drop decision), how many frames of
// the context's list that count took in (1; 0 once the context has
// completed, so a decision carried into a later run counts every frame
// there), the per-port drop record the scheduler counted (plus one; 0 none),
// the statistics slot and the source entry whose receive drop counter the
// dropping stage added one to (0 none; the entry's LTL plus one). When the
// context completes, every counter named takes the frames that joined the
// decision (qk_sched_count_shared_drop). Cleared by the reset and the full
// defaults with the state beside it.
struct qk_ctx_drop {
    uint8_t stage;
    uint8_t counted;
    uint8_t slot;
    uint8_t pad;
    uint16_t record;
    uint16_t rx_entry;
};
static_assert(sizeof(qk_ctx_drop) == 8);

struct qk_packet_context {
    // The run list's link.
    qk_packet_context *next;

    // The re-initialised state: what the reset clears (qk_reset_packet_context,
    // from chain_next up to stage_mask), then what the rest of the full
    // defaults writes (up to src_ltl), side by side so that each is cleared
    // with wide stores. The fields the basic parse writes stay with the
    // header state.
    qk_packet_context *chain_next;
    uint64_t list_bytes;
    alignas(8) qk_ctx_drop drop;
    // The overlay state of a segment frame.
    qk_lisp_ctx lisp;
    uint32_t feature_flags;
    uint32_t seg;
    uint32_t seg_word;
    uint32_t encap_id;
    uint32_t port_word2;
    uint32_t bcast_storm_drop;
    uint32_t mcast_storm_drop;
    uint32_t storm_word;
    uint32_t list_count;
    uint16_t feature_flags2;
    uint16_t seg_word2;
    uint16_t print_reason;
    uint16_t print;
    uint16_t vlan_word;
    uint8_t leaf_marks[4];
    uint8_t skip_cbl;
    uint8_t flood_list;
    uint8_t tag_needed;
    uint8_t acl_count;
    uint8_t feature_present;
    uint8_t port_mark;
    uint8_t group_byte;
    // Set by the firewall's ingress stage for data of an established
    // connection: the egress stage of a receiving port lets it pass.
    uint8_t bypass_dfw;
    // The segment worker chosen for the frame before its decapsulation (leaf
    // mode), as index + 1; 0 leaves the pick to the thread hash.
    uint8_t thread_hint;
    // The masks and run lists that the list scheduler writes on every
    // context it takes (qk_packet_context_defaults_taken), side by side
    // for its wide stores.
    uint64_t stage_mask;
    uint64_t list_stage_mask;
    qk_ctx_list *active_list;
    qk_ctx_list *completion_list;
    uint64_t mid_stage_mask;
    uint64_t list_word;
    uint64_t timestamp;
    // Service chaining.
    qk_vns_pkt vns;
    uint32_t orig_src_ltl;
    uint32_t act_src_ltl;
    uint32_t dest_ltl;
    uint32_t dest_svlan;
    uint32_t match_mask;
    uint32_t vxlan_pass;
    uint32_t relay_flags;    // 1 relay encapsulation, 2 relay decapsulation pending
    uint32_t service_flags;
    uint32_t port_word;
    uint32_t match_word;
    uint32_t list_word2;
    uint16_t flags;
    uint16_t arp_result;     // ARP inspection result bits
    uint8_t no_learn;
    uint8_t is_inband;
    uint8_t modified;
    uint8_t inner_valid;
    uint8_t dhcp_pkt_valid;  // bit 0 DHCP decoded, bit 1 flood to trusted ports only
    uint8_t dhcp_result;     // DHCP snooping result bits
    uint8_t ctx_kind2;
    uint8_t ctx_kind;
    uint8_t ztg_stats_pending;
    uint8_t ztg_log_flags;
    uint8_t qos_marks[3];
    uint8_t relay_next_hop_mac[6];
    uint8_t acl_block[96];
    // The port entries the stages looked up for the context's source and
    // destination: the entry of LTL key - 1 (key 0: none yet). Every use
    // still reads the entry's valid flag (qk_ctx_port_entry). The source's
    // entry and key side by side: the list scheduler writes both at once.
    qk_port_entry_t *src_entry;
    uint64_t src_entry_key;
    qk_port_entry_t *dest_entry;
    uint64_t dest_entry_key;

    // Ports and frame.
    uint32_t src_ltl;
    uint32_t svlan;
    uint32_t last_dest_ltl;
    uint32_t len;
    uint8_t cos;
    uint8_t cos_type;
    uint8_t port_mark2;
    uint8_t flood;
    uint16_t bd;
    uint16_t bd_set;

    // Header state.
    uint32_t parsed_mask;
    uint16_t hdr_len;
    uint16_t mapped_len;
    uint8_t rx_type;
    uint8_t l2_valid;
    uint8_t l3_type;
    uint8_t l4_type;
    uint16_t l3_offset;
    uint16_t l4_offset;
    uint8_t mcast;
    // The byte after it is padding: the Ethernet decoder stores it with
    // ethertype as one word.
    alignas(2) uint8_t encap_type;
    uint16_t ethertype;
    uint32_t oui;
    uint8_t ztg_tagged;
    uint8_t ztg_inner_tag;
    uint16_t incoming_sgt;
    uint16_t src_sgt;
    uint32_t ip_sa;
    uint32_t ip_da;
    uint8_t ip_frag;
    uint16_t ip_frag_word;
    uint8_t ip_tos;
    uint8_t ip_newtos;
    uint16_t ip_hdr_len;
    uint16_t ip_total_len;
    uint8_t ip6_sa[16];
    uint8_t ip6_da[16];
    uint8_t ip6_tclass;
    uint8_t arp_sha[6];
    uint8_t arp_tha[6];
    uint32_t arp_spa;
    uint32_t arp_tpa;
    uint16_t arp_op;
    uint16_t arp_word;
    uint16_t l4_sport;
    uint16_t l4_dport;
    uint16_t tcp_offset_flags;
    uint8_t icmp_type;
    uint8_t icmp_code;
    uint8_t dhcp_chaddr[6];
    uint8_t dhcp_op;
    uint8_t dhcp_msg_type;
    uint32_t dhcp_ciaddr;
    uint32_t dhcp_yiaddr;
    uint32_t dhcp_siaddr;
    uint32_t dhcp_giaddr;
    uint32_t dhcp_lease_time;
    uint8_t dhcp_word;
    uint32_t parse_flags;
    uint32_t egress_parse_flags;
    union {
        uint8_t *raw;
    } h;  // transport header in the mapped frame
    union {
        uint8_t *raw;
    } nh;  // network header in the mapped frame
    qk_platform_pkt_t platform_pkt;
    // The frame's length when the basic parse's checked decode passed it;
    // 0 once a frame is attached or replaced.
    uint32_t checked_len;

    // The packet list.
    qk_platform_pktlist_t pkt_list;

    // Feature state.
    uint8_t qos_values[2];
    uint8_t feature_block[140];
    uint32_t leaf_word;
    uint32_t encap_src_ip;
    uint32_t encap_ltl;
    uint8_t leaf_mac[6];
    uint8_t encap_src_mac[6];
    uint16_t leaf_word2;
    uint16_t leaf_word3;
    uint8_t encap_dst_mac[6];
    uint32_t seg_word3;
    uint16_t service_present;
    uint8_t service_block[12];

    // Decision and matching fields.
    uint16_t vlan;
    uint8_t outer_da[6];
    uint8_t ip_proto;
    uint8_t da[6];
    uint8_t sa[6];
    uint64_t quick_key[2];
    uint64_t saved_list_mask;

    // Uplink control protocols: the LACP flags (bit 0: a PDU made here for
    // the upgrade supervisor) and the mark of a mirrored (SPAN) copy from
    // the supervisor.
    uint32_t lacp_flags;
    uint8_t span_copy;
    // The SPAN session of an ERSPAN copy.
    uint8_t span_ssn_id;
    // The egress RBACL stage's decision for its list step: the tag pair of
    // the policy that matched (0xFFFF any), the counters to add and flows to
    // log (ztg_stats_pending, ztg_log_flags, with the re-initialised state),
    // the matched rule, the RBACL's name and the low byte of its version.
    int16_t policy_sgt;
    int16_t policy_dgt;
    uint8_t ztg_rbacl_version;
    uint32_t ztg_rule_index;
    char ztg_rbacl_name[128];
    // The L3 module's outer addressing of a client's frame.
    qk_l3_ctx l3;
};

// A context that may outlive the port table it looked entries up in (one
// kept from an earlier run) keeps none.
inline void qk_ctx_forget_entries(qk_packet_context *ctx)
{
    ctx->src_entry_key = 0;
    ctx->dest_entry_key = 0;
}

// The host packet-list object that follows the record.
inline qk_platform_pktlist_t qk_packet_own_list(qk_packet_context *ctx)
{
    return reinterpret_cast<qk_platform_pktlist_t >(ctx + 1);
}

inline void qk_ctx_list_append(qk_ctx_list *l, qk_packet_context *ctx)
{
    ctx->next = nullptr;
    *l->tail = ctx;
    l->tail = &ctx->next;
}

// Pool "packet": 2000 contexts per host CPU, 200 preallocated per CPU.
inline constexpr uint32_t QK_PACKET_POOL_PER_CPU = 2000;
inline constexpr uint32_t QK_PACKET_POOL_PREALLOC_PER_CPU = 200;

extern qk_mempool_t *qk_packet_pool;

int qk_packet_init(void);
int qk_packet_exit(void);
int qk_packet_pool_init(void);
int qk_packet_pool_exit(void);

QK_EXPORT qk_packet_context *qk_alloc_packet(void);
qk_packet_context *qk_alloc_packet_context(void);
qk_packet_context *qk_alloc_and_copy_packet_context(qk_packet_context *src);
void qk_free_packet(qk_packet_context *ctx);
void qk_init_packet_context(qk_packet_context *ctx);
void qk_reset_packet_context(qk_packet_context *ctx);
void qk_packet_context_defaults(qk_packet_context *ctx);
void qk_copy_packet_context(qk_packet_context *dst, qk_packet_context *src);
QK_EXPORT void qk_packet_set_platform_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt);
void qk_packet_map_len(qk_packet_context *ctx, uint32_t needed);
extern thread_local bool qk_packet_remap_forbidden;
// A copy of the packet with at least its first `needed` bytes contiguous.
qk_platform_pkt_t qk_packet_contiguous_clone(qk_platform_pkt_t pkt, uint32_t needed);
