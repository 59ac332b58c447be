// The LISP map cache: per address family a patricia tree of EID prefixes,
// each holding a local mapping (a VM's address on this host) or a remote
// one (an EID behind a remote locator, or an incomplete placeholder), with
// its node pool, entry pool, read-write lock, count and limit. Only IPv4 is
// started; operations on a family never started find, add and delete
// nothing. Lock order: tree lock (rank 5), then entry lock (rank 6).
#pragma once
#include <cstdint>

#include "overlay/qk_ptree.h"
#include "platform/qk_rwlock.h"
#include "qk_lock.h"
#include "qk_mempool.h"

inline constexpr uint32_t QK_LISP_MAPCACHE_LIMIT = 5000;
inline constexpr uint32_t QK_LISP_MAPCACHE_SLOTS = 5000;
inline constexpr uint32_t QK_LISP_TREE_LOCK_RANK = 5;
inline constexpr uint32_t QK_LISP_ENTRY_LOCK_RANK = 6;
inline constexpr uint32_t QK_LISP_IDLE_EVICT_S = 60;
// Nested prefixes covering one IPv4 key: lengths 0 to 32.
inline constexpr uint32_t QK_LISP_MAX_COVERING = 33;

enum : uint8_t { QK_LISP_AF_IPV4 = 1, QK_LISP_AF_IPV6 = 2 };
enum : uint8_t { QK_LISP_MAP_USED = 0x1 };

enum : uint8_t {
    QK_LISP_CACHE_UNKNOWN = 0,
    QK_LISP_CACHE_INCOMPLETE = 1,
    QK_LISP_CACHE_COMPLETE = 2,
    QK_LISP_CACHE_TENTATIVE = 3,
    QK_LISP_CACHE_DROP = 4,
    QK_LISP_CACHE_FWD_NATIVE = 5,
    QK_LISP_CACHE_SEND_MAP_REQUEST = 6,
};

// An EID key or (without its prefix length) a locator. IPv4 addresses in
// host order, IPv6 in network order.
struct qk_lisp_addr {
    uint8_t family;
    union {
        uint32_t ipv4;
        uint8_t ipv6[16];
    } addr;
    uint32_t prefix_len;
};

struct qk_lisp_mapping {
    qk_lisp_addr eid;
    uint8_t flags;
    uint8_t local;
    union {
        struct {
            uint8_t mac[6];
            uint16_t vlan;
            uint32_t ltl;
            uint32_t created;  // uptime seconds
        } l;
        struct {
            qk_lisp_addr locator;
            uint32_t last_decap;  // uptime seconds
            uint32_t last_encap;
            uint32_t encap_pkts;
            uint32_t decap_pkts;
            uint8_t state;
        } r;
    };
};

struct qk_lisp_cache_entry {
    qk_spinlock_t lock;
    uint32_t slot;
    qk_lisp_mapping mapping;
};

struct qk_lisp_family {
    pt_node *root;
    pt_attr attr;
    uint32_t count;
    uint32_t limit;
    uint8_t ready;
};

struct lisp_mapcache_t {
    qk_lisp_family ipv4;
    qk_lisp_family ipv6;
};

extern lisp_mapcache_t lisp_mapcache;
extern qk_mempool_t *lisp_ipcache_mempool;
extern qk_mempool_t *lisp_ipv6cache_mempool;
extern qk_rwlock_t lisp_ip_ptrie_lock;
extern qk_rwlock_t lisp_ipv6_ptrie_lock;
extern qk_lisp_cache_entry *iplispcacheptr_array[QK_LISP_MAPCACHE_SLOTS];

// Predicate of the bulk deletes: non-zero selects the mapping.
typedef int (*lisp_match_fn)(qk_lisp_mapping *m, uint32_t a, uint32_t b);

lisp_mapcache_t *lisp_mapcache_init(uint32_t is_ipv4, uint32_t limit, uint32_t prealloc);
uint32_t lisp_mapcache_destroy(uint32_t is_ipv4, lisp_mapcache_t *cache);
// The mapping locked (tree read lock and entry lock) or null; release with
// lisp_unlock_cache_entry.
qk_lisp_mapping *lisp_find_mapping(lisp_mapcache_t *cache, const qk_lisp_addr *key, uint32_t exact);
void lisp_unlock_cache_entry(qk_lisp_mapping *m, uint32_t is_ipv4);
uint32_t lisp_add_mapping_local(lisp_mapcache_t *cache, const qk_lisp_addr *eid, const uint8_t *mac, uint32_t bd,
                                uint32_t ltl, uint32_t replace);
uint32_t lisp_add_mapping_remote(lisp_mapcache_t *cache, const qk_lisp_addr *eid, const qk_lisp_addr *locator,
                                 uint8_t state, uint8_t source, uint8_t attr, uint32_t ttl, uint32_t modify,
                                 uint32_t replace);
uint32_t lisp_delete_mapping(lisp_mapcache_t *cache, const qk_lisp_addr *eid, const qk_lisp_addr *locator);
void lisp_match_and_delete_mappings(lisp_mapcache_t *cache, lisp_match_fn match, uint32_t a, uint32_t b);
void lisp_delete_all_mappings(lisp_mapcache_t *cache, uint32_t enabled);
void lisp_delete_all_local_mappings(lisp_mapcache_t *cache, uint32_t enabled);
void lisp_delete_all_remote_mappings(lisp_mapcache_t *cache, uint32_t enabled);
uint32_t lisp_delete_local_mappings(uint32_t ltl);
void qk_lisp_del_local_mismatch_mappings(lisp_mapcache_t *cache, uint32_t enabled, uint32_t subnet, uint32_t mask);
// Operation 485: flags bit 1 the stale sweep, else bit 0 the incomplete one.
uint32_t qk_age_lisp_mapcache(uint32_t key, void *buf);

// The family's tree, attribute and lock, and the key bytes of an address.
qk_lisp_family *lisp_family(lisp_mapcache_t *cache, uint8_t family);
qk_rwlock_t *lisp_family_lock(uint8_t family);
uint8_t lisp_build_key(const qk_lisp_addr *a, uint8_t *key);
const char *lisp_eid_prefix_str(const qk_lisp_addr *a);
const char *lisp_addr_str(const qk_lisp_addr *a);
