// The DHCP snooping binding table, as far as the port property store
// restores it: bindings with their lock, insert and notification 9, the
// table of interface indexes saved into state properties, the binding
// update operation (328). The only place their functions are declared.
#pragma once
#include <cstdint>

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
    uint32_t state;       // in the table: 4 valid; when sent: the action
};
#pragma pack(pop)
static_assert(sizeof(qk_dhcps_be_t) == 29);

inline constexpr uint8_t QK_DHCPS_BE_DYNAMIC = 1, QK_DHCPS_BE_STATIC = 2;
inline constexpr uint32_t QK_DHCPS_BE_VALID = 4;
inline constexpr uint32_t QK_DHCPS_LEASE_INFINITE = 0xffffffffu;
enum : uint32_t {
    QK_DHCPS_ACTION_ADD = 1,
    QK_DHCPS_ACTION_DELETE = 2,
    QK_DHCPS_ACTION_UPDATE = 3,
    QK_DHCPS_ACTION_RESTORE = 4,
};
inline constexpr uint32_t QK_DP_NOTIFY_DHCPS_BINDING = 9;
inline constexpr uint32_t QK_DHCPS_BT_LOCK_RANK = 3;

struct qk_dhcps_bt_node {
    qk_dhcps_be_t be;
    qk_dhcps_bt_node *next;
};
// The bindings in insertion order; walks and changes hold dhcps_bt_lock.
struct qk_dhcp_bt_t {
    qk_dhcps_bt_node *head, *tail;
    uint32_t count;
};
extern qk_dhcp_bt_t qk_dhcp_bt;
extern qk_spinlock_t dhcps_bt_lock;

// Inserts or refreshes the binding of (MAC, VLAN), stamping its learn time
// and state 4; the caller holds dhcps_bt_lock. 0, or nonzero on failure
// (result: the table's record, when wanted).
int qk_dhcps_binding_entry_insert(qk_dhcp_bt_t *table, const qk_dhcps_be_t *record, uint32_t flags,
                                  qk_dhcps_be_t **result);
// Sends the record to the agent as notification 9 with the action: 0 or -1.
int qk_dhcps_notify_dpa(const qk_dhcps_be_t *record, uint32_t action);
// Operation 328: {u32 count, count records with the port's LTL at offset
// 12}; *size must be count x 29 + 4.
uint32_t qk_dhcps_update_bind_entry(uint32_t key, void *buf, uint32_t *size);

// Interface indexes written into state properties; 0 marks a free slot.
inline constexpr uint32_t QKDHCPS_POD_TABLE_SIZE = 1000;
extern uint32_t qkdhcps_pod_table[QKDHCPS_POD_TABLE_SIZE];
// Clears the slot holding the index (the caller holds dhcps_bt_lock).
void qkpod_dhcps_entry_remove(uint32_t if_index);

// Binding table and operation 328 started and stopped (with DHCP snooping).
uint32_t qk_dhcps_bt_init(void);
void qk_dhcps_bt_exit(void);
