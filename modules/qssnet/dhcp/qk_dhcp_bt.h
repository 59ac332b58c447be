// The DHCP snooping binding table, as far as the port property store
// restores it: bindings with their lock, insert and notification 9, the
// table of interface indexes saved into state properties, the binding
// update operation (328). The only place their functions are declared.
#pragma once
#include <cstdint>

#include <cstddef>

#include "qk_lock.h"

#pragma pack(push, 1)
struct qk_dhcps_be_t {
    uint32_t ip;          // network byte order
    uint16_t vlan;
    uint8_t mac[6];
    uint32_t ltl;         // in the table: the port's LTL; when sent: its interface index
    uint32_t lease;       // seconds; 0xffffffff infinite
    uint32_t learn_time;  // data-path uptime, seconds
    uint8_t type;         // 1 dynamic, 2 static
    uint32_t state;       // in the table: 4 valid, 5 invalid; when sent: the action
};
#pragma pack(pop)
static_assert(sizeof(qk_dhcps_be_t) == 29);

inline constexpr uint8_t QK_DHCPS_BE_DYNAMIC = 1, QK_DHCPS_BE_STATIC = 2;
inline constexpr uint32_t QK_DHCPS_BE_VALID = 4, QK_DHCPS_BE_INVALID = 5;
inline constexpr uint32_t QK_DHCPS_LEASE_INFINITE = 0xffffffffu;
enum : uint32_t {
    QK_DHCPS_ACTION_ADD = 1,
    QK_DHCPS_ACTION_DELETE = 2,
    QK_DHCPS_ACTION_UPDATE = 3,
    QK_DHCPS_ACTION_RESTORE = 4,
};
inline constexpr uint32_t QK_DP_NOTIFY_DHCPS_BINDING = 9;
inline constexpr uint32_t QK_DP_NOTIFY_DHCPS_SYSLOG = 11;
inline constexpr uint32_t QK_DHCPS_BT_LOCK_RANK = 5;
inline constexpr uint32_t QK_DHCPS_BT_MAX = 2048, QK_DHCPS_BT_BUCKETS = 2048;
inline constexpr uint32_t QK_DHCPS_BT_SEED = 0x2acb6d73;

// One binding: on its (MAC, VLAN) hash chain and on the table list (most
// recent first); the back links point at the pointer that points here.
struct qk_dhcps_binding_entry {
    qk_dhcps_binding_entry *hnext;
    qk_dhcps_binding_entry **hprev;
    qk_dhcps_binding_entry *lnext;
    qk_dhcps_binding_entry **lprev;
    qk_dhcps_be_t be;
};
static_assert(sizeof(qk_dhcps_binding_entry) == 64);

struct qk_dhcps_binding_table_t {
    uint32_t max_cnt;
    uint32_t cur_cnt;
    qk_dhcps_binding_entry **buckets;
    qk_dhcps_binding_entry *list;
    uint32_t seed;
    uint32_t nbuckets;
    uint32_t mask;
};

// The index of the static bindings by (LTL, VLAN).
struct qk_dhcps_sbt_filternode_t {
    qk_dhcps_sbt_filternode_t *next;
    qk_dhcps_sbt_filternode_t **prev;
    qk_dhcps_binding_entry *entry;
};
static_assert(sizeof(qk_dhcps_sbt_filternode_t) == 24);

struct qk_dhcps_sbt_t {
    uint32_t max_cnt;
    uint32_t cur_cnt;
    qk_dhcps_sbt_filternode_t **buckets;
    uint32_t seed;
    uint32_t nbuckets;
    uint32_t mask;
};

// Notification 11: a syslog message the agent raises.
#pragma pack(push, 1)
struct qk_dhcps_syslog_rec {
    uint32_t type;
    uint32_t severity;
    uint32_t count;
    uint32_t if_index;
    uint32_t ip;        // network byte order
    uint32_t lease_or_tip;
    uint8_t mac[6];
    uint8_t tmac[6];
    uint8_t op;
    uint8_t reserved[3];
    uint32_t time;
    uint16_t vlan;
    uint8_t reserved2[2];
};
#pragma pack(pop)
static_assert(sizeof(qk_dhcps_syslog_rec) == 48);
static_assert(offsetof(qk_dhcps_syslog_rec, time) == 40 && offsetof(qk_dhcps_syslog_rec, vlan) == 44);
enum : uint32_t {
    QK_DHCPS_SYSLOG_INVALID_DHCP = 1,
    QK_DHCPS_SYSLOG_NEW_HOST = 2,
    QK_DHCPS_SYSLOG_LEASE_EXPIRED = 3,
    QK_DHCPS_SYSLOG_ARP_DENIED = 4,
    QK_DHCPS_SYSLOG_ARP_PERMITTED = 5,
    QK_DHCPS_SYSLOG_ARP_INVALID = 6,
    QK_DHCPS_SYSLOG_TYPE_CONFLICT = 7,
};

extern qk_dhcps_binding_table_t qk_dhcp_bt;
extern qk_dhcps_sbt_t qk_dhcps_sbt_filter;
extern qk_spinlock_t dhcps_bt_lock;
// The level up to which syslog records are sent (2 at start); operation 387
// stores it while frames read it, both atomically.
extern uint32_t qk_dhcps_syslog;

// Pools, heaps and lock; the tables' buckets (the start of DHCP snooping).
int qk_dhcps_binding_init(void);
void qk_dhcps_binding_exit(void);
int qk_dhcps_binding_table_init(qk_dhcps_binding_table_t *table);
void qk_dhcps_binding_table_destroy(qk_dhcps_binding_table_t *table);
int qk_dhcps_static_binding_filter_init(void);
void qk_dhcps_static_binding_filter_exit(void);
int qk_dhcps_static_binding_filter_table_init(qk_dhcps_sbt_t *table);
void qk_dhcps_static_binding_filter_table_destroy(qk_dhcps_sbt_t *table);

// dhcps_bt_lock with the caller's flag of holding it.
void qk_dhcps_bt_lock(uint32_t *held);
void qk_dhcps_bt_unlock(uint32_t *held);

uint32_t qk_dhcps_btnode_hash(const qk_dhcps_binding_table_t *table, const uint8_t *mac, uint16_t vlan);
uint32_t qk_dhcps_sbt_hash(const qk_dhcps_sbt_t *table, uint32_t ltl, uint16_t vlan);

// Lookups and changes: the caller holds dhcps_bt_lock.
qk_dhcps_binding_entry *qk_dhcps_binding_node_lookup(qk_dhcps_binding_table_t *table, const uint8_t *mac,
                                                     uint16_t vlan);
qk_dhcps_binding_entry *qk_dhcps_binding_node_ip_lookup(uint32_t ip, uint16_t vlan);
uint32_t qk_dhcps_static_binding_filter_node_lookup(qk_dhcps_sbt_t *table, uint32_t ltl, uint16_t vlan, uint32_t ip);
// 0, -1, or -2 (duplicate address, or the MAC bound with the other type on
// another port); *old_ip: the address an update replaced (else untouched).
int32_t qk_dhcps_binding_entry_insert(qk_dhcps_binding_table_t *table, const qk_dhcps_be_t *record,
                                      uint32_t notify, uint32_t *old_ip);
int32_t qk_dhcps_binding_table_update(qk_dhcps_binding_table_t *table, const qk_dhcps_be_t *record,
                                      uint32_t notify);
int32_t qk_dhcps_binding_entry_remove(qk_dhcps_binding_table_t *table, const uint8_t *mac, uint16_t vlan,
                                      uint8_t type, uint32_t notify);
uint32_t qk_dhcps_btnode_insert(qk_dhcps_binding_table_t *table, qk_dhcps_binding_entry *node);
void qk_dhcps_btnode_destroy(qk_dhcps_binding_table_t *table, qk_dhcps_binding_entry *node);
qk_dhcps_sbt_filternode_t *qk_dhcps_sbt_filternode_alloc(void);
uint32_t qk_dhcps_sbt_filternode_insert(qk_dhcps_sbt_t *table, qk_dhcps_sbt_filternode_t *node);
void qk_dhcps_sbt_filternode_destroy(qk_dhcps_sbt_t *table, qk_dhcps_sbt_filternode_t *node);
uint32_t qk_dhcps_static_binding_filter_entry_remove(qk_dhcps_sbt_t *table, const uint8_t *mac, uint32_t ltl,
                                                     uint16_t vlan);

// Notification 9 with the action (the port's interface index in place of
// its LTL unless the action is 4); notification 11 when the level allows.
void qk_dhcps_notify_dpa(const qk_dhcps_be_t *record, uint32_t action);
void qk_dhcps_send_syslog(const qk_dhcps_syslog_rec *rec);

// Interface indexes written into state properties; 0 marks a free slot.
inline constexpr uint32_t QKDHCPS_POD_TABLE_SIZE = 1000;
extern uint32_t qkdhcps_pod_table[QKDHCPS_POD_TABLE_SIZE];
// Clears the slot holding the index (the caller holds dhcps_bt_lock).
void qkpod_dhcps_entry_remove(uint32_t if_index);

// Bulk changes (each takes dhcps_bt_lock; the IP database is called with
// it released) and the operations over the whole table.
void qk_dhcps_binding_table_flush(qk_dhcps_binding_table_t *table);
void qk_dhcps_delete_vlan_bes(qk_dhcps_binding_table_t *table, uint32_t vlan, uint32_t notify);
void qk_dhcps_delete_ltl_be(qk_dhcps_binding_table_t *table, uint32_t ltl, uint32_t notify);
void qk_dhcps_binding_table_age(qk_dhcps_binding_table_t *table, uint32_t notify);
uint32_t qk_dhcps_bt_age(uint32_t max);
uint32_t qk_dhcps_mark_static_invalid(uint32_t ltl);
uint32_t qk_dhcps_delete_static_invalid(uint32_t ltl);
uint32_t qk_dhcps_bulk_export_bind_table(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_dhcps_clear_dyn_binding(uint32_t key, void *buf);
// Operation 328: {u32 count, count records with the port's LTL at offset
// 12}; *size must be count x 29 + 4.
uint32_t qk_dhcps_update_bind_entry(uint32_t key, void *buf, uint32_t *size);

