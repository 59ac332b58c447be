// Micro-segmentation: the tables of rule sets the policy agent downloads,
// the ingress stage that gives a port the endpoint group of the rule set its
// traffic matches, and the listings of both. The only place their functions
// and records are declared.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hsw/qk_useg_rec.h>

#include "bitset.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_rwlock.h"
#include "security/qk_security.h"

struct qk_port_entry_t;
struct qk_qwpa_epgnode_t;
struct qk_heap_t;
struct qk_mempool_t;

inline constexpr uint32_t QK_USEG_BUCKETS = 128;
inline constexpr uint32_t QK_USEG_MAX_TABLES = 1024;
// A new rule set is refused only while more than this many exist.
inline constexpr uint32_t QK_USEG_MAX_RULESETS = 1024;
inline constexpr uint32_t QK_USEG_UPDSZ = 100;
inline constexpr uint32_t QK_USEG_POOL_MAX = 16384;
inline constexpr uint32_t QK_USEG_POOL_PREALLOC = 128;
inline constexpr uint32_t QK_USEG_HEAP_INITIAL = 20480;
inline constexpr uint32_t QK_USEG_HEAP_MAX = 0xD00000;
inline constexpr uint32_t QK_USEG_LOCK_RANK = 1;
// A table's port bitmap covers every LTL of the port table (0..1047); the
// listing shows its first 1024 bits.
inline constexpr uint32_t QK_USEG_PORT_BITS = 1048;
inline constexpr uint32_t QK_USEG_PORT_BYTES = 132;
inline constexpr uint32_t QK_USEG_LIST_BITMAP_BYTES = 128;
static_assert(QK_USEG_PORT_BYTES * 8 >= QK_USEG_PORT_BITS && QK_USEG_PORT_BYTES % 4 == 0);

// Port fields (porttable's useg_state and [1]).
enum : uint8_t {
    QK_USEG_STATE_OFF = 0,
    QK_USEG_STATE_ARMED = 1,
    QK_USEG_STATE_RESOLVED = 0xFE,
};
enum : uint8_t {
    QK_USEG_FLAG_RESOLVED = 0x01,
    QK_USEG_FLAG_BY_IP = 0x02,
    QK_USEG_FLAG_SKIP = 0x08,
    QK_USEG_FLAG_ATTACH = 0x10,
    QK_USEG_FLAGS_MAC = 0x01,
    QK_USEG_FLAGS_IP = 0x03,
    QK_USEG_FLAGS_DEFAULT = 0x13,
    QK_USEG_FLAGS_ARMED = 0x10,
    QK_USEG_FLAGS_OFF = 0x18,
};
inline constexpr uint32_t QK_USEG_STAGE = 2;
inline constexpr uint64_t QK_USEG_STAGE_BIT = 1ull << QK_USEG_STAGE;

// At most 511 characters of a name into a 512-byte field, the rest zeroed.
inline void qk_useg_copy_eppdn(char *dst, const char *src)
{
    size_t n = strnlen(src, QK_USEG_EPPDN_LEN - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, QK_USEG_EPPDN_LEN - n);
}

// ---- Rule blocks and rule sets ----
struct qk_useg_iprule_cfg {
    uint32_t count;
    uint32_t addr[QK_USEG_MAX_RULES];   // host order
    uint8_t plen[QK_USEG_MAX_RULES];
};
struct qk_useg_macrule_cfg {
    uint32_t count;
    uint8_t mac[QK_USEG_MAX_RULES][6];
};
struct qk_useg_l4rule_cfg {
    uint8_t req[QK_USEG_L4_REQ_SIZE];   // the whole download, ports in host order
};

struct qk_useg_ruleset {
    qk_useg_ruleset *next;
    qk_useg_ruleset **back;
    char eppdn[QK_USEG_EPPDN_LEN];
    qk_useg_iprule_cfg *ip;
    uint32_t ip_dups;
    qk_useg_macrule_cfg *mac;
    uint32_t mac_dups;
    qk_useg_l4rule_cfg *l4;
    qk_qwpa_epgnode_t *epg;
};

struct qk_useg_port_bitmap {
    uint32_t size;
    uint8_t bits[QK_USEG_PORT_BYTES];
};
static_assert(sizeof(qk_useg_port_bitmap) == sizeof(bitset) + QK_USEG_PORT_BYTES);

struct qk_useg_tbl_entry {
    qk_useg_tbl_entry *next;
    qk_useg_tbl_entry **back;
    qk_useg_ruleset *rulesets;
    uint32_t ruleset_count;
    uint32_t loop_error;
    uint64_t table_id;
    qk_useg_port_bitmap ports;
};
inline bitset *qk_useg_ports(qk_useg_tbl_entry *t)
{
    return reinterpret_cast<bitset *>(&t->ports);
}

struct qk_useg_cfg_bucket {
    qk_useg_tbl_entry *head;
    uint32_t ruleset_count;
};

// ---- Module state ----
extern qk_useg_cfg_bucket *qk_useg_cfg_tbl;
extern uint32_t qk_useg_tbl_count;
extern uint32_t qk_useg_ruleset_count;
extern qk_rwlock_t qk_qwpa_cfg_tbl_lock;
extern qk_heap_t *qk_useg_heap;
extern qk_mempool_t *qk_useg_tbl_pool;

// ---- Request records of the operations (host byte order) ----
// Op 1096: the 28 bytes from 520 are the EPG data record.
inline constexpr uint32_t QK_USEG_EPG_REQ_SIZE = 548;
#pragma pack(push, 4)
struct qk_useg_epg_req {
    uint64_t table_id;
    char eppdn[QK_USEG_EPPDN_LEN];
    uint16_t inter_vlan;
    uint8_t switch_mode;
    uint8_t epp_unk_flood;
    uint8_t epp_arp_flood;
    uint8_t pad[3];
    uint32_t encap_type;
    uint32_t vnid;
    uint32_t segment_group_ip;   // network order
    uint8_t group_mac[6];
    uint8_t pad2[2];
};
#pragma pack(pop)
static_assert(sizeof(qk_useg_epg_req) == QK_USEG_EPG_REQ_SIZE);
static_assert(offsetof(qk_useg_epg_req, inter_vlan) == 520 && offsetof(qk_useg_epg_req, encap_type) == 528 &&
              offsetof(qk_useg_epg_req, segment_group_ip) == 536 && offsetof(qk_useg_epg_req, group_mac) == 540);

// The IP and MAC rule sets (operations 1098, 1099): <hsw/qk_useg_rec.h>.

// The L4 rules (operation 1102) and the deletion record (operation 1103):
// <hsw/qk_useg_rec.h>.

// Op 1106 reply.
inline constexpr uint32_t QK_USEG_LTL_INFO_SIZE = 24;
#pragma pack(push, 4)
struct qk_useg_ltl_info {
    uint64_t table_id;
    uint32_t ltl;
    uint32_t last_ip;
    uint8_t state;
    uint8_t flags;
    uint8_t last_mac[6];
};
#pragma pack(pop)
static_assert(sizeof(qk_useg_ltl_info) == QK_USEG_LTL_INFO_SIZE && offsetof(qk_useg_ltl_info, last_mac) == 18);

// Listings (op 1097 and 1100): offsets of the records of <hsw/qk_useg_rec.h>.
inline constexpr uint32_t QK_USEG_BRIEF_REQ_SIZE = sizeof(qk_useg_tbl_brief_req);
inline constexpr uint32_t QK_USEG_BRIEF_REQ_BUCKET = offsetof(qk_useg_tbl_brief_req, slot),
                          QK_USEG_BRIEF_REQ_MODE = offsetof(qk_useg_tbl_brief_req, step);
inline constexpr uint32_t QK_USEG_BRIEF_RSP_SIZE = sizeof(qk_useg_tbl_brief_rsp);
inline constexpr uint32_t QK_USEG_BRIEF_BUCKET = offsetof(qk_useg_tbl_brief_rsp, slot),
                          QK_USEG_BRIEF_COUNT = offsetof(qk_useg_tbl_brief_rsp, count),
                          QK_USEG_BRIEF_ENTRIES = offsetof(qk_useg_tbl_brief_rsp, rows_n),
                          QK_USEG_BRIEF_LOOPERR = offsetof(qk_useg_tbl_brief_rsp, error),
                          QK_USEG_BRIEF_STATE = offsetof(qk_useg_tbl_brief_rsp, step),
                          QK_USEG_BRIEF_TABLES = offsetof(qk_useg_tbl_brief_rsp, tables),
                          QK_USEG_BRIEF_RULESETS = offsetof(qk_useg_tbl_brief_rsp, rulesets),
                          QK_USEG_BRIEF_ROWS = offsetof(qk_useg_tbl_brief_rsp, rows),
                          QK_USEG_BRIEF_ROW_SIZE = sizeof(qk_useg_brief_row);
static_assert(QK_USEG_UPDSZ == QK_USEG_BRIEF_ROWS_MAX);
inline constexpr uint32_t QK_USEG_INFO_REQ_SIZE = sizeof(qk_useg_tbl_info_req);
inline constexpr uint32_t QK_USEG_INFO_RSP_SIZE = sizeof(qk_useg_tbl_info_rsp);
inline constexpr uint32_t QK_USEG_INFO_MACS = offsetof(qk_useg_tbl_info_rsp, mac),
                          QK_USEG_INFO_NMAC = offsetof(qk_useg_tbl_info_rsp, nmac),
                          QK_USEG_INFO_NIP = offsetof(qk_useg_tbl_info_rsp, nip),
                          QK_USEG_INFO_IPDUPS = offsetof(qk_useg_tbl_info_rsp, ip_dups),
                          QK_USEG_INFO_MACDUPS = offsetof(qk_useg_tbl_info_rsp, mac_dups),
                          QK_USEG_INFO_IPS = offsetof(qk_useg_tbl_info_rsp, ip),
                          QK_USEG_INFO_PLENS = offsetof(qk_useg_tbl_info_rsp, plen),
                          QK_USEG_INFO_BITMAP = offsetof(qk_useg_tbl_info_rsp, bitmap_size),
                          QK_USEG_INFO_MORE = offsetof(qk_useg_tbl_info_rsp, more);
static_assert(sizeof(qk_useg_tbl_info_rsp::ports) == QK_USEG_LIST_BITMAP_BYTES);

// ---- Tables and rule sets (useg_table.cpp) ----
uint32_t qk_useg_cfg_calculate_hash(uint64_t table_id);
qk_useg_tbl_entry *qk_useg_cfg_search_tbl_bucket(uint64_t table_id, qk_useg_cfg_bucket *bucket);
qk_useg_tbl_entry *qk_useg_find_tbl(uint64_t table_id);
qk_useg_tbl_entry *qk_useg_create_table(uint64_t table_id);
qk_useg_ruleset *qk_useg_search_ruleset(const char *name, qk_useg_tbl_entry *tbl);
qk_useg_ruleset *qk_useg_lookup_eppdn(uint64_t table_id, const char *name);
qk_useg_ruleset *qk_useg_cfg_search_macruleset(qk_useg_tbl_entry *tbl, const uint8_t *mac);
qk_useg_ruleset *qk_useg_cfg_search_ipruleset(qk_useg_tbl_entry *tbl, uint32_t addr);
// 0 and the rule set's node (possibly null) on a match, else 5 (4 for a
// null table in the IP lookup).
uint32_t qk_useg_maclookup(const uint8_t *mac, qk_useg_tbl_entry *tbl, qk_qwpa_epgnode_t **epg);
uint32_t qk_useg_iplookup(uint32_t addr, qk_useg_tbl_entry *tbl, qk_qwpa_epgnode_t **epg);
uint32_t qk_useg_l4lookup(void);
qk_qwpa_epgnode_t *qk_useg_add_epg_data(const qk_useg_epg_req *data);
uint32_t qk_useg_add_epg_to_table(uint64_t table_id, const char *name, qk_qwpa_epgnode_t *node);
uint32_t qk_useg_free_ruleset(qk_useg_ruleset *rs);
void qk_useg_cleanup_rulesets(qk_useg_tbl_entry *tbl);
// Start: the heap "useg", then the buckets and the table pool, then the
// lock and the empty buckets (0, or 2). Stop: the tables with their rule
// sets, the buckets, the lock and the pool, then the heap.
uint32_t qk_useg_hashtables_init(void);
void qk_useg_hashtables_exit(void);
uint32_t qk_useg_cfg_tbl_alloc_hashtable(void);
uint32_t qk_useg_cfg_tbl_hashtable_init(void);
void qk_useg_cfg_tbl_hashtable_exit(void);
// A rule-set download as the debug print reads it.
struct qk_useg_ruleset_dl {
    uint64_t table_id;
    char eppdn[QK_USEG_EPPDN_LEN];
    const qk_useg_iprule_set *ip;
    const qk_useg_macrule_set *mac;
};
void qk_useg_print_ruleset(const qk_useg_ruleset_dl *d);
void qk_useg_print_ip_ruleset(const qk_useg_iprule_set *r);
void qk_useg_print_mac_ruleset(const qk_useg_macrule_set *r);

// Operations (key, buffer 1).
uint32_t qk_useg_program_ruleset(uint32_t key, void *buf, uint32_t *count);   // 1095
uint32_t qk_useg_program_epg(uint32_t key, void *req);                        // 1096
uint32_t qk_useg_iprule_oper(uint32_t key, void *req);                        // 1098
uint32_t qk_useg_macrule_oper(uint32_t key, void *req);                       // 1099
uint32_t qk_useg_l4rule_oper(uint32_t key, void *req);                        // 1102
uint32_t qk_useg_del_ruleset(uint32_t key, void *req);                        // 1103

// ---- Ports and the stage (useg_port.cpp) ----
qk_stage_result qk_port_ingress_useg(qk_packet_context *ctx);
// The hardware BD of a VLAN's private-VLAN primary, 0 when the VLAN is not
// 1..4094 or its BD is missing or not valid.
uint32_t qk_useg_vlan_bd(uint32_t vlan);
void qk_useg_invalidate(uint64_t table_id);
void qk_useg_port_cleanup(qk_useg_tbl_entry *tbl);
uint32_t qk_set_port_qwpa_useg_config(qk_port_entry_t *e, qk_qwpa_epgnode_t *node, const uint8_t *mac);
// The port back in its attach group (its MAC entry's id, its flooding).
void qk_useg_port_to_attach(qk_port_entry_t *e);
// The port into the bridge domain of a VLAN (1..4094 with a hardware BD):
// 0, or 0xFFFFFFFF when the VLAN has no BD or the port's VLAN cannot be set.
uint32_t qk_useg_add_port(qk_port_entry_t *e, uint16_t vlan);
uint32_t qk_useg_set_port_tbl(uint32_t ltl, void *table_id);   // 1101
uint32_t qk_get_ltl_useg(uint32_t key, void *reply);           // 1106

// ---- Listings (useg_list.cpp) ----
uint32_t qk_useg_get_table_brief(uint32_t key, void *req, void *rsp);   // 1097
uint32_t qk_useg_get_table_info(uint32_t key, void *req, void *rsp);    // 1100
