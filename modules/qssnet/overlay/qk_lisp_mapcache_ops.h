// The map cache's face to the agent, the tools and the IP database:
// operations 460 (read one mapping, or walk the cache one entry per call),
// 471 (delete one remote mapping or all of them) and 482 (register the
// local EIDs again), the agent's map-cache operation message, the IP
// database's events (lisp_notify_local_ip, in overlay/qk_overlay.h) and
// any local EID.
#pragma once
#include <cstddef>
#include <cstdint>

// Operation 460's record, in and out; little-endian, IPv4 addresses as
// host-order words.
struct qk_lisp_mapcache_query {
    uint8_t filter;  // 1 local only, 2 remote only, else both
    uint8_t pad0[3];
    uint32_t eid;    // lookup: the EID; walk: 0 first, else after the cookie
    uint8_t flags;   // bit 0 walk, bit 1 clear the remote counts read
    uint8_t pad1[3];
    uint32_t cookie_addr;
    uint32_t cookie_len;
    uint8_t valid;   // out: the IPv4 cache exists
    uint8_t pad2[3];
    uint32_t count;
    uint32_t out_eid;
    uint8_t local;
    uint8_t pad3[3];
    uint8_t body[16];  // local: MAC, VLAN, LTL, gateway; remote: locator, state, -, in, out
    uint32_t next_addr;
    uint32_t next_len;
};
static_assert(sizeof(qk_lisp_mapcache_query) == 60);
static_assert(offsetof(qk_lisp_mapcache_query, valid) == 20 && offsetof(qk_lisp_mapcache_query, body) == 36 &&
              offsetof(qk_lisp_mapcache_query, next_addr) == 52);

enum : uint32_t {
    QK_LISP_CACHE_OP_ADD = 1,
    QK_LISP_CACHE_OP_DEL = 2,
    QK_LISP_CACHE_OP_DEL_ALL_REMOTE = 3,
    QK_LISP_CACHE_DEL_DYN_EID = 4,
};
enum : uint32_t { QK_LISP_ACTION_ENCAP = 1, QK_LISP_ACTION_NATIVE = 2 };
inline constexpr uint32_t QK_LISP_CACHE_OP_LEN = 20;
inline constexpr uint32_t QK_LISP_REMOTE_TTL_MIN = 1500;

uint32_t qk_get_lisp_mapcache(uint32_t key, void *buf);     // 460: 0 or 4
uint32_t qk_delete_lisp_mapcache(uint32_t key, void *buf);  // 471: 0
uint32_t qk_lisp_reg_local_eids(uint32_t key, void *buf);   // 482: 0 or 2
void qk_lisp_mapcache_handle_op(const void *msg);
uint32_t qk_lisp_get_any_ipv4_local_eid(void);
