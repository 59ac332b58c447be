// The service data path: its control record and counters, the service-node
// table and hash, service paths and port bindings, the L3 service
// interfaces. What the rest of the data path calls is in qk_service.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_vns_sdp_cfg_rec.h>
#include <hsw/qk_vns_sdp_rec.h>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_rwlock.h"
#include "qk_heap.h"
#include "qk_lock.h"
#include "service/aid_timer.h"
#include "service/qk_service.h"
#include "service/qk_skein.h"

struct qk_mempool_t;
struct vns_svc_state;
struct qk_int32hash_tbl_t;

#define SDP_LOG(level, ...) QK_LOG(qk_debug_print_skeinapi, (level), __VA_ARGS__)
#define SDP_L3_LOG(level, ...) QK_LOG(qk_debug_print_skeinl3, (level), __VA_ARGS__)

inline constexpr uint32_t QK_VNS_SDP_MAX_VSN = 256;        // index 0 unused
inline constexpr uint32_t QK_VNS_SDP_MAX_SVCPATH = 512;    // index 0 unused
inline constexpr uint32_t QK_VNS_SDP_MAX_SVC = 4;       // room in a path entry
inline constexpr uint32_t QK_VNS_SDP_MAX_SVC_USED = 3;  // services a path may hold
inline constexpr uint32_t QK_VNS_SDP_MAX_BD = 9300;
inline constexpr uint32_t QK_VNS_SDP_HASH_BUCKETS = 64;
inline constexpr uint32_t QK_VNS_SDP_STRIPES = 8;
inline constexpr uint32_t QK_VNS_SDP_STATS = 33;
inline constexpr uint32_t QK_VNS_SDP_NODE_STATS = 48;
inline constexpr uint32_t QK_VNS_SDP_INTERNAL_LTL = 6;
inline constexpr uint32_t QK_VNS_SDP_ARP_APP = 1;
inline constexpr uint32_t QK_VNS_SDP_TIMER_TICKS = 24;     // 6 s on the 4-spoke wheel
inline constexpr uint32_t QK_VNS_SDP_LOCK_RANK = 7;
inline constexpr uint32_t QK_VNS_SDP_L3_LOCK_RANK = 4;
inline constexpr uint32_t QK_VNS_SDP_L3_MAX = 4;
inline constexpr uint16_t QK_VNS_SDP_L3_PORT = 19999;
inline constexpr uint32_t QK_NOTIFY_VNS_PING_REPLY = 29;

// ---- Control record and counters ----
struct qk_vns_sdp_control_t {
    uint8_t enabled;
    uint16_t service_bd;
    uint8_t exiting;
    uint8_t local_version;
    uint8_t local_version_bitmap;
};
extern qk_vns_sdp_control_t qk_vns_sdp_control;
extern uint64_t qk_vns_sdp_stats[QK_VNS_SDP_STATS];
extern qk_heap_t *qk_vns_sdp_heap;
extern qk_mempool_t *skein_ctrlpkt_mempool;

// ---- Service nodes ----
enum : uint32_t {
    QK_VSN_CONFIGURED = 1u << 0,
    QK_VSN_ENABLED = 1u << 1,
    QK_VSN_ACTIVE = 1u << 2,
    QK_VSN_NO_COMMON_VER = 1u << 3,
    QK_VSN_UP = 1u << 4,
    QK_VSN_ALIVE = 1u << 5,
    QK_VSN_FAIL_OPEN = 1u << 8,
    QK_VSN_L3_MODE = 1u << 10,
    QK_VSN_BYPASS_ZFW = 1u << 11,
};
enum : uint8_t {
    QK_VSN_MAC2_KNOWN = 1u << 0,
    QK_VSN_MAC_RESOLVED = 1u << 1,
};
// A node's port bitmap: its size word (128) then 1024 bits.
struct qk_vns_sdp_bitmap_t {
    uint32_t size;
    uint8_t bits[128];
};
static_assert(sizeof(qk_vns_sdp_bitmap_t) == 132);

struct qk_vns_sdp_vsn {
    uint32_t flags;
    uint8_t type;
    uint8_t mac_flags;
    uint16_t bd;
    uint32_t ip;  // host order
    uint8_t mac[6];
    uint8_t mac2[6];
    uint16_t l3_port;
    uint16_t mtu;
    uint8_t down_countdown;
    uint8_t version;
    uint8_t version_bitmap;
    uint8_t pad31;
    uint16_t arp_retries;
    uint16_t tcp_state_check;
    uint16_t l3_frag_check;
    uint16_t pad38;
    aid_timer_entry_t timer;
    uint64_t stats[QK_VNS_SDP_NODE_STATS];
    qk_vns_sdp_bitmap_t *port_bitmap;
    void *pending_ctrlpkt;
};
static_assert(sizeof(qk_vns_sdp_vsn) == 464);
static_assert(offsetof(qk_vns_sdp_vsn, timer) == 40);

struct qk_vns_sdp_vsn_table_t {
    qk_vns_sdp_vsn vsn[QK_VNS_SDP_MAX_VSN];
    uint16_t active_count;
    uint32_t flag_word;
};
static_assert(sizeof(qk_vns_sdp_vsn_table_t) == 118792);
extern qk_vns_sdp_vsn_table_t *qk_vns_sdp_vsn_table;
extern qk_spinlock_t vns_vsntable_lock[QK_VNS_SDP_STRIPES];
extern uint16_t qk_vns_sdp_vsnbd_refcount[QK_VNS_SDP_MAX_BD];
extern aid_timer_t *qk_vns_sdp_timer;

struct qk_vns_sdp_hash_entry {
    qk_vns_sdp_hash_entry *next;
    qk_vns_sdp_hash_entry **pprev;
    uint16_t node;
    uint16_t bd;
    uint32_t ip;
};
static_assert(sizeof(qk_vns_sdp_hash_entry) == 24);
struct qk_vns_sdp_hash_head {
    qk_vns_sdp_hash_entry *first;
    uint8_t pad[16];
};
static_assert(sizeof(qk_vns_sdp_hash_head) == 24);
struct qk_vns_sdp_hash_bucket {
    qk_vns_sdp_hash_head *head;
    uint32_t count;
    qk_rwlock_t lock;
};
static_assert(sizeof(qk_vns_sdp_hash_bucket) == 24);  // 64 of them: 1,536 bytes
extern qk_vns_sdp_hash_bucket *qk_vns_sdp_vsn_hash_table;

// Operation 459's reply.
using qk_vns_sdp_vsn_info = qk_vns_sdp_vsn_info_rec;

// The ping record carried in a ping PDU.
struct qk_vns_sdp_ping_rec {
    uint16_t filler_size;
    uint16_t node;
    uint32_t seq;
    uint16_t cmd_id;
    uint16_t bd;
    uint32_t ip;
    uint32_t send_time_us;
    uint32_t reserved20;
};
static_assert(sizeof(qk_vns_sdp_ping_rec) == 24);
inline constexpr char QK_VNS_SDP_PING_FILLER[] = "ABcdEFfhIJ";
// The destination of a control PDU.
struct qk_vns_sdp_ctrl_dest {
    uint16_t node;
    uint16_t bd;
    uint32_t ip;
};

extern const uint8_t vs_skeinver_default[7];

// A node's MAC addresses and address flags change while frames read them:
// byte-wise relaxed atomics (a reader may see a stale or half-changed
// address, which the flags' order makes harmless).
inline void qk_vns_sdp_mac_store(uint8_t *dst, const uint8_t *src)
{
    for (int i = 0; i < 6; i++)
        __atomic_store_n(&dst[i], src[i], __ATOMIC_RELAXED);
}
inline void qk_vns_sdp_mac_load(uint8_t *dst, const uint8_t *src)
{
    for (int i = 0; i < 6; i++)
        dst[i] = __atomic_load_n(&src[i], __ATOMIC_RELAXED);
}
inline bool qk_vns_sdp_mac_equal(const uint8_t *node_mac, const uint8_t *x)
{
    for (int i = 0; i < 6; i++)
        if (__atomic_load_n(&node_mac[i], __ATOMIC_RELAXED) != x[i])
            return false;
    return true;
}
inline uint8_t qk_vns_sdp_mac_flags(const qk_vns_sdp_vsn *v)
{
    return __atomic_load_n(&v->mac_flags, __ATOMIC_ACQUIRE);
}

inline bool qk_vns_sdp_vsn_usable(const qk_vns_sdp_vsn *v)
{
    return (__atomic_load_n(&v->flags, __ATOMIC_RELAXED) & (QK_VSN_CONFIGURED | QK_VSN_ENABLED)) ==
           (QK_VSN_CONFIGURED | QK_VSN_ENABLED);
}
inline qk_spinlock_t *qk_vns_sdp_stripe(uint32_t index)
{
    return &vns_vsntable_lock[index & (QK_VNS_SDP_STRIPES - 1)];
}

uint32_t qk_vns_sdp_vsn_cfg(uint32_t key, void *buf);                          // 702
uint32_t qk_vns_sdp_get_vsn_info(uint32_t key, void *buf);                     // 459
uint32_t qk_vns_sdp_vsn_ping(uint32_t key, void *buf);                         // 606
uint32_t qk_vns_sdp_vsn_version_probe(uint32_t key, void *buf);                // 704
uint32_t qk_vns_sdp_vsn_set_probe(uint32_t node, uint8_t on);
uint32_t qk_vns_sdp_vsn_hash_index(uint32_t ip, uint32_t bd);
uint32_t qk_vns_sdp_vsn_hash_lookup(uint32_t ip, uint32_t bd);
uint32_t qk_vns_sdp_vsn_hash_add(uint32_t ip, uint32_t bd, uint32_t node);
uint32_t qk_vns_sdp_vsn_hash_delete(uint32_t ip, uint32_t bd, uint32_t node);
void qk_vns_sdp_update_vsnbd(uint32_t old_bd, uint32_t new_bd);
uint32_t qk_vns_sdp_get_resolved_vsnmac(uint32_t node, uint8_t *mac);
uint32_t qk_vns_sdp_get_vsnmac(uint32_t bd, uint32_t ip, uint8_t *mac);
uint32_t vns_lookup_vsn(const uint8_t *mac);
int qk_vns_sdp_vsn_is_alive(uint64_t owner);
void qk_vns_sdp_arp_entry_resolved(const void *payload);
void qk_vns_sdp_arp_entry_deleted(const void *payload);
void qk_vns_sdp_vsn_timer_handler(aid_timer_entry_t *entry, uint64_t cookie);
// A ping answer from the node (the internal-port stage).
void qk_vns_sdp_vsn_ping_answered(uint32_t node);
// Node counts of the operations' tests: active nodes.
uint16_t qk_vns_sdp_active_count(void);

// ---- Service paths ----
using vns_agent_dpa_sdp_svc_t = qk_vns_sdp_svc_rec;
struct qk_vns_sdp_svcpath {
    uint8_t valid;
    uint8_t is_vsn;
    uint8_t reserved2[2];
    uint32_t path_word;
    uint8_t update_ver;
    uint8_t no_of_svc;
    uint8_t zfw;
    uint8_t sgw;
    vns_agent_dpa_sdp_svc_t svc[QK_VNS_SDP_MAX_SVC];
};
static_assert(sizeof(qk_vns_sdp_svcpath) == 60);
extern qk_vns_sdp_svcpath *qk_vns_sdp_svcpath_table;

// Operation 703's request, 707's reply and 963's request.
using vns_agent_dpa_sdp_svcpath_cfg_req_t = qk_vns_sdp_svcpath_rec;
using qk_vns_svcpath_info = qk_vns_svcpath_info_rec;
using qk_vns_sdp_pp_map_req = qk_vns_sdp_pp_map_rec;
// Operation 682's request.
struct qk_vns_sdp_l3_ip_req {
    uint32_t ip;
    uint32_t locked;
};
// Operation 1124's idle times in seconds.
struct vns_agent_dpa_sdp_idletimeout_t {
    uint16_t tcp, udp, icmp, l3, l2;
};
static_assert(sizeof(vns_agent_dpa_sdp_idletimeout_t) == 10);

uint32_t qk_vns_sdp_svcpath_cfg(uint32_t key, void *buf);       // 703
uint32_t qk_vns_get_svcpath_info(uint32_t key, void *buf);      // 707
uint32_t qk_vns_sdp_pp_svcpath_map_cfg(uint32_t key, void *buf);  // 963
uint32_t qk_vns_sdp_set_l3_interface_ip(uint32_t key, void *buf);  // 682
uint32_t updt_vsn_ltls(uint16_t path, uint32_t ltl, uint8_t bind);

// ---- L3 service interfaces ----
struct qk_vns_sdp_l3_xface {
    uint32_t ltl;
    uint32_t ip;
    uint32_t state;
    char name[64];
};
struct qk_vns_sdp_l3_xface_table_t {
    qk_vns_sdp_l3_xface entry[QK_VNS_SDP_L3_MAX];
    uint16_t count;
};
extern qk_vns_sdp_l3_xface_table_t *qk_vns_sdp_l3_xface_table;
extern qk_rwlock_t qk_vns_sdp_l3_xface_lock;
extern uint32_t qk_vns_sdp_l3_appid;
extern uint8_t vmknic_count;

int32_t qk_vns_sdp_l3_init(void);
int32_t qk_vns_sdp_l3_exit(void);
uint32_t qk_vns_sdp_lookup_l3_xface_locked(uint32_t ltl, qk_vns_sdp_l3_xface **out);
uint32_t qk_vns_sdp_alloc_l3_xface_locked(uint32_t ltl, qk_vns_sdp_l3_xface **out);
void qk_vns_sdp_free_l3_xface_locked(qk_vns_sdp_l3_xface *e);
void qk_set_port_l3vnservice(qk_port_entry_t *port, uint32_t enable);
uint32_t qk_vns_sdp_get_next_l3_interface(uint32_t key, void *buf);  // 691
uint32_t qk_vns_sdp_get_probe_interface(uint32_t key, void *buf);    // 692
uint32_t qk_set_vns_mac_move_refresh_timer_interval(uint32_t key, void *buf);  // 916
uint32_t qk_l3vnservice_match_ip(uint32_t ip);
int32_t qk_vns_sdp_l3_app_cb(qk_packet_context *ctx);
// An ICMP fragmentation-needed message quoting a packet to a layer-3
// node: counted in the node's counter 40 and 0; -1 for any other.
int32_t qk_vns_sdp_l3_handle_icmp_too_big(qk_packet_context *ctx);
void qk_l3vnservice_timer_handler(uint64_t data);
void qksdp_mac_move_timer_handler(uint64_t data);

// ---- Start, stop and the agent operations (sdp_control.cpp) ----
uint32_t qk_vns_sdp_api_init(void);
uint32_t qk_vns_sdp_clear_stats(void);
uint32_t vns_clear_pktstats(uint32_t node);
uint32_t qk_vns_sdp_set(uint32_t key, void *buf);                  // 454
uint32_t qk_vns_sdp_get_stats(uint32_t key, void *buf);            // 457
// Operation 458: byte 0 the control flag of the index (1: enabled), u16 at
// 6 the service bridge domain.
uint32_t qk_vns_sdp_get_info(uint32_t key, void *buf);
uint32_t vns_sdp_get_pktstats(uint32_t key, void *buf, uint32_t *count);       // 564
uint32_t qk_vns_sdp_get_genericdata(uint32_t key, void *buf, uint32_t *count);  // 575
uint32_t qk_vns_sdp_set_skein_idletimeout(uint32_t key, void *buf);  // 1124
void qk_vns_sdp_cleanup(uint32_t code);
uint32_t qk_vns_sdp_ops_register(void);
void qk_vns_sdp_ops_unregister(void);

// ---- What later parts of the service data path provide (the tunnel and
// its control PDUs, the flow manager, the stages, the fast path) ----
int32_t vns_tun_init(void);
// The flow manager's result for a packet (flags bit 2 or 4: options).
// Flags: bit 0 offload allowed, 1 window scales valid, 2 IP fragment, 3 a
// new connection, 4 TCP.
struct vns_flow_result_t {
    uint32_t flags;
    uint8_t action;
    uint8_t wscale_pkt;
    uint8_t wscale_rev;
    uint8_t pad[13];
};
static_assert(sizeof(vns_flow_result_t) == 20);
uint32_t vns_flow_process_packet(qk_packet_context *ctx, vns_flow_result_t *r);
uint32_t vns_flow_process_vsn_packet(qk_packet_context *ctx, vns_flow_result_t *r);
void vns_calculate_options_len(qk_packet_context *ctx, uint32_t flags);
// Applies the action to a packet of the evaluation: 0 continue, 1 drop.
uint32_t qk_vns_sdp_egress_redirect_packet(qk_packet_context *ctx, uint32_t action, uint32_t ingress);
// Attaches a stage's counters block and state record to the context.
int32_t vns_sdp_init_pktctxt(qk_packet_context *ctx, uint8_t *counters, vns_svc_state *state, uint32_t stage);
// The MTU of an uplink (18..49) or port channel (1040..1047) for the
// tunnel towards a service node; 0xFFFFFFFF when the port does not exist.
uint32_t vns_tun_port_mtu(uint32_t ltl, uint32_t node);
int32_t vns_flow_init(const uint64_t *callbacks);
void vns_flow_graceful_exit(uint32_t code);
int32_t vns_clear_flowstats(uint32_t node);
uint32_t vns_clear_flowtable(void);
void vns_set_flow_timeout(const uint16_t *seconds);
int32_t qk_vns_sdp_fp_init(void);
void qk_vns_sdp_fp_exit(void);
uint32_t qk_vns_sdp_ingress_stage(qk_packet_context *ctx);
uint32_t qk_vns_sdp_term_egress_stage(qk_packet_context *ctx);
uint32_t qk_vns_sdp_intport_egress_stage(qk_packet_context *ctx);
uint32_t qk_vns_sdp_transp_egress_stage(qk_packet_context *ctx);
uint32_t qk_vns_sdp_list_ingress(qk_packet_context *ctx);
uint32_t qk_vns_sdp_list_term_egress(qk_packet_context *ctx);
uint32_t qk_vns_sdp_list_trans_egress(qk_packet_context *ctx);
uint32_t qk_vns_sdp_list_encap(qk_packet_context *ctx);
uint32_t qk_vns_sdp_list_stage(qk_packet_context *ctx, const char *name);

// ---- Connection listings and flow statistics ----
// Operations 706 (by service node), 572 (by service path), 1058 (by
// physical-port id): {u64 cookie, u32 count, 106-byte records}; 0, 2 for a
// size other than 12 + 106 x count.
uint32_t qk_vns_sdp_get_conns(uint32_t key, void *buf, uint32_t *size);
uint32_t qk_vns_sdp_get_conns_v2(uint32_t key, void *buf, uint32_t *size);
uint32_t qk_vns_sdp_get_conns_v3(uint32_t key, void *buf, uint32_t *size);
// Their walks from connection index start, at most count records: 0.
uint32_t vns_get_conns(uint32_t key, uint64_t start, uint16_t count, void *buf);
uint32_t vns_get_conns_v2(uint32_t key, uint64_t start, uint16_t count, void *buf);
uint32_t vns_get_conns_v3(uint32_t key, uint64_t start, uint16_t count, void *buf);
// Operation 563: the node's 63 flow counters (504 bytes): 0, 1, 2.
uint32_t vns_sdp_get_flowstats(uint32_t key, void *buf, uint32_t *size);
uint32_t vns_get_flowstats(uint32_t node, void *buf, uint32_t *size);
// The TCP machine's matrix as text (182 lines of at most 120 bytes): 0, 2.
uint32_t qk_vns_sdp_get_fsm(uint32_t type, void *buf);

// ---- Service selection (the redirect stages) ----
// The evaluated port's service path into the context: 0, -1 for a port
// without a valid entry.
int32_t qk_vns_update_vsnindex(qk_packet_context *ctx, uint8_t ingress);
// 0 with a service selected (its node and profile id in the context); -1
// when none is left, *drop 1 when the packet must be dropped.
int32_t qk_vns_sdp_svcpath_validate_vsn(qk_packet_context *ctx, uint32_t ingress, uint32_t *drop);
void vns_sdp_next_service(qk_packet_context *ctx, uint32_t forward);
void vns_sdp_set_unmatchable(qk_packet_context *ctx, const char *name);
uint32_t vs_encap_overhead(uint8_t version, uint8_t l3, uint8_t pdu_type, uint8_t opt_len);
uint32_t vs_encap_verprobe_overhead(uint8_t l3);
// 1 when an offload of the flow's verdict was requested.
uint32_t qk_vns_sdp_offload_actions(qk_packet_context *ctx, uint32_t action, uint32_t ingress);

// ---- Tunnel encapsulation toward the packet's service node ----
// The service stage mark of a context ready for offload, and the offload
// action an encapsulation leaves on such a context.
inline constexpr uint8_t QK_VNS_MARK_OFFLOAD_READY = 0x20;
inline constexpr uint8_t QK_VNS_OFFLOAD_REDIRECT = 5;
// 0 or -1; *rflags bit 0: the list stage completes the frame.
int32_t vs_tun_encap(qk_packet_context *ctx, uint32_t *rflags, uint32_t pdu_type);
int32_t vns_tun_encap_preprocess(qk_packet_context *ctx);
uint32_t vns_tun_tso_needed(qk_packet_context *ctx);
// Completes a pending TCP or UDP checksum: 0, or -1 (also for an IPv4
// length past the frame).
int32_t vns_handle_csum_offload(qk_packet_context *ctx);
void vns_tun_update_packetcontext(qk_packet_context *ctx);
void vns_tun_set_packet(qk_packet_context *ctx, qk_platform_pkt_t pkt);
// The frame of pkt into the packet log under the label (at most 63 characters).
void vns_tun_print_packet(qk_packet_context *ctx, qk_platform_pkt_t pkt, const char *label);
// The list stage's completion of an encapsulated frame (the finished frames
// on the context's list): 0, or -1 with the packet freed.
int32_t vns_tun_encap_list(qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t first);
int32_t vns_tun_encap_complete(qk_packet_context *ctx, qk_platform_pkt_t pkt);
// The frame of an encapsulated packet: its outer 802.1Q tag (4 and the
// VLAN, or 0), the offset of its service header and the header's PDU type;
// 0xFF when the header is not readable.
uint8_t vns_get_encappkt_pdutype(qk_platform_pkt_t pkt, uint32_t l3, uint32_t *tag, uint16_t *vlan, uint32_t *at);
int32_t vns_handle_tso(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t l3, uint32_t node_ip, int32_t maxlen,
                       qk_skein_encap_params *p);
// Outer IPv4 total length and UDP length (total - 20) and the outer IPv4
// checksum of an encapsulated frame.
void vns_tun_fix_ipudp_len(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t total);
// Strips n bytes from the front: the packet, or null.
qk_platform_pkt_t vns_tun_downsize_pkt(qk_platform_pkt_t pkt, uint32_t n);
void vns_packet_hex_dump(const uint8_t *bytes, uint32_t len);
// Joins the two service fragments (one of them the context's packet, the
// other handed over) into the context's packet: 0, or -1 with the handed-over
// one freed and the context's own kept.
int32_t vns_tun_coalesce_frags(qk_packet_context *ctx, qk_platform_pkt_t first, qk_platform_pkt_t second,
                               uint32_t size, uint32_t offset);
