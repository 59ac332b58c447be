// ARP of the data path: the link-layer address table of each bridge domain
// (lltable, llentry), ARP input and the frames sent, sticky entries and the
// resolution service, the ARP filter with the router appliance's published
// entries, the table operations and leaf-mode proxy ARP. The stages and the
// start and stop are declared in dhcp/qk_dhcp.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_arp_rec.h>

#include "platform/qk_rwlock.h"
#include "service/aid_timer.h"

struct qk_packet_context;

inline constexpr uint32_t QK_LLTBL_BUCKETS = 32;
inline constexpr uint16_t QK_AF_INET = 2;
inline constexpr uint32_t QK_ARP_TABLE_LOCK_RANK = 5;
inline constexpr uint32_t QK_ARP_FILTER_LOCK_RANK = 6;
inline constexpr uint32_t QK_ARP_WHEEL_MAX = 512;
inline constexpr uint32_t QK_ARP_DYNAMIC_AGE = 1200;
inline constexpr uint32_t QK_ARP_RENEW_AGE = 20;
inline constexpr uint32_t QK_ARP_PROXY_PERIOD = 10;
inline constexpr uint32_t QK_ARP_LISP_VLAN = 3970;
inline constexpr uint32_t QK_ARP_SRC_LTL = 6;
// Context flag of a frame that carries ARP (the flood path tests it).
inline constexpr uint16_t QK_PKT_FLAG_ARP = 0x40;

// Entry flags.
enum : uint16_t {
    QK_LLE_DELETED = 0x1,
    QK_LLE_STATIC = 0x2,
    QK_LLE_VALID = 0x4,
    QK_LLE_PROXY = 0x8,
    QK_LLE_PUBLIC = 0x10,
    QK_LLE_DELETE = 0x20,
    QK_LLE_CREATE = 0x40,
    QK_LLE_EXCLUSIVE = 0x80,
    QK_LLE_STICKY = 0x100,
    QK_LLE_REFRESHING = 0x200,
    QK_LLE_PROXY_TBD = 0x400,
};

// Applications of sticky entries: bit (application - 1) of in_use.
enum qk_arp_sticky_app : uint32_t {
    QK_ARP_APP_NONE = 0,
    QK_ARP_APP_VNS = 1,
    QK_ARP_APP_MVQ = 2,
    QK_ARP_APP_VXLAN = 3,
    QK_ARP_APP_ERSPAN = 4,
    QK_ARP_APP_OTHER = 5,
};
inline constexpr uint32_t QK_ARP_APP_MAX = 5;
inline constexpr uint16_t QK_ARP_INUSE_MVQ = 0x2;

// The key: an IPv4 socket address (address in host byte order).
struct qk_arp_sockaddr {
    uint8_t sin_len;
    uint8_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    uint8_t sin_zero[8];
};
static_assert(sizeof(qk_arp_sockaddr) == 16);
inline qk_arp_sockaddr qk_arp_key(uint32_t ip)
{
    qk_arp_sockaddr a{};
    a.sin_len = 16;
    a.sin_family = QK_AF_INET;
    a.sin_addr = ip;
    return a;
}

struct lltable;
struct llentry {
    llentry *next;
    llentry **prev;
    lltable *table;
    llentry **bucket;
    uint32_t expire;
    uint16_t flags;
    uint16_t asked;
    uint16_t preempt;
    uint16_t in_use;
    aid_timer_entry_t timer;
    uint64_t app_ctxt;
    uint8_t mac[6];
    qk_arp_sockaddr addr;
    // Uptime second of the last request a plain resolution sent.
    uint32_t last_request;
};

struct lltable {
    llentry *buckets[QK_LLTBL_BUCKETS];
    uint32_t bd;
    qk_rwlock_t lock;
    llentry *(*new_entry)(const qk_arp_sockaddr *addr, uint32_t flags);
    void (*free_entry)(lltable *t, llentry *e);
    llentry *(*lookup)(lltable *t, uint32_t flags, const qk_arp_sockaddr *addr);
    llentry *(*next)(lltable *t, const qk_arp_sockaddr *addr);
    int32_t (*resolve)(lltable *t, const qk_arp_sockaddr *addr, uint32_t src_ltl, uint32_t src_ip, uint32_t app,
                       uint64_t ctxt, uint8_t *mac);
    void (*age)(lltable *t);
    uint32_t (*stop_sticky_timer)(llentry *e);
    uint32_t (*start_proxy_timer)(llentry *e);
    uint32_t (*stop_proxy_timer)(llentry *e);
};

// The entry record (the data path's view and the caller's) and the
// sticky-resolve record: <hsw/qk_arp_rec.h>.

// Notifications 25 (deleted) and 26 (resolved), 32 bytes, host byte order.
struct qk_arp_entry_notify {
    uint32_t bd;
    uint32_t ip;
    uint8_t mac[6];
    uint8_t unused14[2];
    uint32_t app;
    uint32_t unused20;
    uint64_t app_ctxt;
};
static_assert(sizeof(qk_arp_entry_notify) == 32);
static_assert(offsetof(qk_arp_entry_notify, app) == 16 && offsetof(qk_arp_entry_notify, app_ctxt) == 24);
enum : uint32_t { QK_NOTIFY_ARP_DELETED = 25, QK_NOTIFY_ARP_RESOLVED = 26 };


// The leaf-mode proxy-ARP record (72 bytes, host byte order unless noted).
struct qk_parp_info {
    uint32_t gw_ip;
    uint32_t reserved;
    uint32_t resolved;
    uint32_t age;
    uint32_t client_ip;
    uint32_t encap_vlan;
    uint32_t internal_vlan;
    uint32_t client_ltl;
    uint32_t probes;
    uint32_t learns;
    uint32_t proxy_resps;
    uint32_t last_proxied_ip;  // network byte order
    uint8_t gw_mac[6];
    uint8_t pad54[2];
    uint8_t client_mac[6];
    uint8_t pad62[2];
    uint64_t probe_timer;
};
static_assert(sizeof(qk_parp_info) == 72);
static_assert(offsetof(qk_parp_info, gw_mac) == 48 && offsetof(qk_parp_info, client_mac) == 56 &&
              offsetof(qk_parp_info, probe_timer) == 64);
extern qk_parp_info parp_info;

// ---- The link-layer address table (arp_lltable.cpp) ----
lltable *lltable_init(uint32_t bd);
void lltable_free(lltable *t, uint32_t notify);
// 1 added; 0 present already, no memory or a null argument; -1 a proxy
// entry whose timer did not start (the entry is not kept).
int32_t lltable_add_entry(lltable *t, const qk_arp_sockaddr *addr, const uint8_t *mac, uint32_t flags);
// 1 deleted, 0 not; take_lock 0: the caller holds the write lock.
uint32_t lltable_del_entry(lltable *t, const qk_arp_sockaddr *addr, uint32_t app, uint64_t ctxt, uint32_t take_lock);
int32_t lltable_resolve(lltable *t, const qk_arp_sockaddr *addr, uint32_t src_ltl, uint32_t src_ip, uint32_t app,
                        uint64_t ctxt, uint8_t *mac);
void lltable_age(lltable *t);
// The entry after addr in listing order; call with the read lock held.
llentry *lltable_next_entry(lltable *t, const qk_arp_sockaddr *addr);
uint32_t llentry_free(llentry *e);
// The chain of an address.
uint32_t qk_arp_hash(uint32_t ip);
// Attach and detach with a hardware bridge domain: 0, 1 failure, 2 out of
// range or not valid.
uint32_t qk_arp_bd_in_init(uint32_t bd);
uint32_t qk_arp_bd_in_exit(uint32_t bd, uint32_t notify);
// The table of a valid domain below 9300, null when none.
lltable *qk_arp_bd_table(uint32_t bd);
// The data-path heap blocks of entries and wheels (zero-filled).
void *qk_arp_heap_alloc(uint32_t size, void *cookie);
void qk_arp_timer_free(void *block, void *cookie);
// The table's IPv4 operations.
llentry *qk_arp_in_lltable_new(const qk_arp_sockaddr *addr, uint32_t flags);
void qk_arp_in_lltable_free(lltable *t, llentry *e);
llentry *qk_arp_in_lltable_lookup(lltable *t, uint32_t flags, const qk_arp_sockaddr *addr);
llentry *qk_arp_in_lltable_next(lltable *t, const qk_arp_sockaddr *addr);
void qk_arp_in_lltable_age(lltable *t);
// Entries of every table (for the tests' and the benches' counts).
uint32_t qk_arp_table_count(lltable *t);

// ---- What ARP and the IP database reach of the overlays: whether a VLAN
// is a VXLAN transport VLAN, whether the frame is on the transport VLAN of
// an active VTEP interface, the RLOC's VLAN (0: none), address (host order)
// and the LISP interface MAC (1 copied); a local address's event handed to
// the map cache; a relayed DHCP frame's overlay stages turned off; the
// outer headers of a frame sent to the own VTEP. Filled whole by the module
// root at the scheduler step
// (qk_datapath_join_features); the load checks it.
struct qk_ipdb_notify;
struct qk_arp_overlay_ops_t {
    uint32_t (*is_transport_vlan)(uint32_t vlan);
    uint32_t (*match_arp)(qk_packet_context *ctx);
    uint32_t (*rloc_vlan)(void);
    uint32_t (*rloc_ip)(void);
    uint32_t (*rloc_int_mac)(uint8_t *mac);
    void (*notify_local_ip)(const qk_ipdb_notify *event);
    void (*disable_stages)(qk_packet_context *ctx);
    uint32_t (*vxlan_encap_local_pkt)(uint8_t *buf, uint32_t n, uint32_t seg_id, uint32_t *vlan);
};
extern qk_arp_overlay_ops_t qk_arp_overlay_ops;
// What ARP asks SPAN about the L3-control (ERSPAN) vmknic: its LTL, domain
// and address (host order) for the sticky refreshes (0, or 2 when unknown),
// and whether a VLAN is its VLAN. Filled whole by the module root at the
// scheduler step (qk_datapath_join_features); the load checks it.
struct qk_arp_span_ops_t {
    uint32_t (*l3ctrl_port_info)(uint32_t *ltl, uint32_t *bd, uint32_t *ip);
    uint32_t (*is_erspan_vmknic_vlan)(uint32_t vlan);
};
extern qk_arp_span_ops_t qk_arp_span_ops;

// ---- ARP input and frames sent (arp_input.cpp) ----
void arprequest(uint32_t src_ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac);
void qk_arp_send_hwbd_arp_req(uint32_t src_ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac,
                              const uint8_t *dmac);
// The 114-byte buffer of an ARP request into a segment domain.
inline constexpr uint32_t QK_ARP_BD_REQ_LEN = 114;
void qk_arp_build_hwbd_arp_req(uint8_t *buf, uint32_t sip, uint32_t tip, const uint8_t *smac, const uint8_t *dmac);
void qk_arp_send_garp(uint32_t src_ltl, uint32_t bd, uint32_t ip, const uint8_t *mac);

// ---- Sticky entries and resolution (arp_sticky.cpp) ----
// The generation of the tables' contents: it moves on as a writer lets go of
// a table's write lock (qk_arp_table_unwrite), so that an answer noted
// under one generation is an answer of the tables as long as it stays. A
// resolution that found its answer without changing the entry leaves it.
extern uint64_t qk_arp_gen;
void qk_arp_table_unwrite(lltable *t);
// Set by the resolution that found a sticky entry's MAC and changed nothing
// (the table's generation stays); cleared by lltable_resolve before each.
extern constinit thread_local bool qk_arp_resolve_unchanged __attribute__((tls_model("initial-exec")));
uint32_t qk_arp_sticky_resolve(uint32_t src_ltl, uint32_t src_ip, uint32_t bd, uint32_t ip, uint32_t app,
                               uint64_t ctxt, uint8_t *mac);
uint32_t qk_arp_resolve(uint32_t src_ltl, uint32_t src_ip, uint32_t vlan, uint32_t ip, uint8_t *mac);
uint32_t qk_arp_sticky_del_entry(uint32_t bd, const void *record, uint32_t app, uint64_t ctxt);
uint32_t qk_arp_set_global_sticky_age(uint32_t age, uint32_t age2, uint32_t app);
typedef int (*qk_arp_alive_fn)(uint64_t ctxt);
uint32_t qk_arp_set_global_sticky_alive_callback(qk_arp_alive_fn fn, uint32_t app);
uint32_t qk_arp_get_sticky_age(uint16_t in_use, uint32_t incomplete);
// Sends notification 26 (or withdraws the router appliance's proxy entry,
// with the table's write lock held by the caller): 0, 2 for a null entry.
uint32_t qk_arp_entry_resolved_notify(llentry *e);
uint32_t qk_arp_entry_deleted_notify(llentry *e);
uint32_t qk_arp_in_lltable_sticky_timer_start(llentry *e);
uint32_t qk_arp_in_lltable_sticky_timer_stop(llentry *e);
int32_t qk_arp_in_lltable_resolve(lltable *t, const qk_arp_sockaddr *addr, uint32_t src_ltl, uint32_t src_ip,
                                  uint32_t app, uint64_t ctxt, uint8_t *mac);
void qk_arp_in_sticky_timer_handler(aid_timer_entry_t *timer, uint64_t cookie);
uint32_t qk_arp_sticky_init(void);
void qk_arp_sticky_exit(void);
// The key of an entry: domain in the upper 32 bits, address in the lower.
inline uint64_t qk_arp_entry_key(uint32_t bd, uint32_t ip)
{
    return ((uint64_t)bd << 32) | ip;
}
uint32_t qk_arp_test_sticky_resolve(uint32_t key, void *buf, uint32_t *size);  // 599
uint32_t qk_arp_set_sticky_age(uint32_t key, void *buf);                       // 600
extern aid_timer_t *qk_arp_sticky_wheel;

// ---- ARP filter and published entries (arp_filter.cpp) ----
uint32_t qk_arp_filter_init(void);
uint32_t qk_arp_filter_exit(void);
uint8_t qk_arp_filter_is_enabled(void);
uint32_t qk_arp_filter_set_state(uint32_t enable);
struct qk_port_entry_t;
uint32_t qk_arp_set_filter_port(qk_port_entry_t *port, uint32_t add);
uint32_t qk_arp_filter_port(qk_packet_context *ctx, uint32_t ingress);
uint32_t qk_arp_needs_proxy_arp(qk_packet_context *ctx, uint32_t ip, uint8_t *mac);
uint32_t qk_arp_process_arp_req_proxy(qk_packet_context *ctx, uint32_t ip, uint32_t requester, const uint8_t *mac);
uint32_t qk_arp_proxy_set_entry(uint32_t add, const qk_arp_entry_rec *rec);
// The withdrawal of the resolved notification: the same as a delete with
// the MAC given, on a table whose write lock the caller holds.
uint32_t qk_arp_proxy_withdraw_locked(lltable *t, const qk_arp_entry_rec *rec);
uint32_t qk_arp_lltable_proxy_timer_start(llentry *e);
uint32_t qk_arp_lltable_proxy_timer_stop(llentry *e);
void qk_arp_proxy_timer_handler(aid_timer_entry_t *timer, uint64_t cookie);
uint32_t qk_arp_proxy_add_entry(uint32_t key, void *buf);    // 909
uint32_t qk_arp_proxy_del_entry(uint32_t key, void *buf);    // 910
uint32_t qk_arp_filter_set_ltl(uint32_t key, void *buf);     // 911
uint32_t qk_arp_filter_cfg(uint32_t key);                    // 912
uint32_t qk_arp_filter_get_state(uint32_t key, void *buf);   // 913
extern aid_timer_t *qk_arp_proxy_wheel;

// ---- Table operations (arp_ops.cpp) ----
uint32_t qk_arp_add_entry(uint32_t key, void *buf);                   // 420
uint32_t qk_arp_del_entry(uint32_t key, void *buf);                   // 421
uint32_t qk_arp_get_next_entry(uint32_t key, void *last, void *rec);  // 422
uint32_t qk_arp_get_entry(uint32_t key, void *buf);                   // 442
uint32_t qk_arp_age(uint32_t key);                                    // 443
uint32_t qk_arp_reprogram_qzgw_entry(uint32_t key, void *buf);        // 991
uint32_t qk_arp_del_table(uint32_t key);                              // 1006
uint32_t qk_arp_reprogram_sticky_entry(const qk_arp_entry_rec *rec);
uint32_t qk_arp_store_qzgw_entry(uint32_t add, const qk_arp_entry_rec *rec);
uint32_t qk_arp_ops_init(void);
void qk_arp_ops_exit(void);

// ---- Leaf-mode proxy ARP (arp_parp.cpp) ----
uint32_t qk_get_parp_info(uint32_t key, void *buf);  // 1023
void qk_parp_probe(uint64_t data);
void qk_parp_init(void);
void qk_parp_exit(void);
