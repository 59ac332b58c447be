// The IP database (the VMs' IPv4 addresses per port and bridge domain,
// learnt from DHCP snooping, from their frames, from the supervisor and
// from the ports' state properties; aged by ARP probes) and the leaf-mode
// IP query. The only place their functions are declared (the data path's
// start and stop steps, the attach hook and the frame trigger are in
// qk_dhcp.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "dhcp/qk_dhcp.h"
#include "platform/qk_rwlock.h"
#include "qk_heap.h"

// Addresses are host-order numbers (10.0.0.1 is 0x0a000001) throughout.
inline constexpr uint32_t QK_IPDB_BUCKETS = 16;
inline constexpr uint32_t QK_IPDB_MAX_IPS = 1024;
inline constexpr uint32_t QK_IPDB_MAX_IPS_PER_PORT = 10;
inline constexpr uint32_t QK_IPDB_PORT_SLOTS = 1048;
inline constexpr uint32_t QK_IPDB_BUCKET_LOCK_RANK = 4;
inline constexpr uint32_t QK_IPDB_SLOT_LOCK_RANK = 5;
inline constexpr uint32_t QK_IPDB_HEAP_INITIAL = 20480, QK_IPDB_HEAP_MAX = 512000;
inline constexpr uint32_t QK_DP_NOTIFY_IPDB_EVENT = 16;
inline constexpr uint32_t QK_DP_NOTIFY_IPDB_PORT_QUERY = 18;
inline constexpr uint32_t QK_IPDB_KA_MAX = 4;

enum : uint8_t { QK_IPDB_REASON_DEFAULT = 0, QK_IPDB_REASON_DHCPS = 1 };
enum : uint8_t { QK_IPDB_OP_ADD = 1, QK_IPDB_OP_DELETE = 2, QK_IPDB_OP_UPDATE = 3 };

// One learnt address; also the record callers zero and fill (ip, ltl, ka 0,
// reason, bd, mac when known) to learn or unlearn one. (ip, bd) is unique.
struct qk_ipdb_entry {
    qk_ipdb_entry *next;
    qk_ipdb_entry **back;  // the pointer that points at this entry
    uint32_t ip;
    uint32_t ltl;
    uint16_t reserved;
    uint8_t ka;
    uint8_t reason;
    uint32_t bd;
    uint8_t mac[6];
};
// The slice from ip to mac is the 22-byte record of operations 432 and 433.
inline constexpr uint32_t QK_IPDB_REC_LEN = 22;
static_assert(offsetof(qk_ipdb_entry, mac) + 6 - offsetof(qk_ipdb_entry, ip) == QK_IPDB_REC_LEN);
static_assert(offsetof(qk_ipdb_entry, ka) - offsetof(qk_ipdb_entry, ip) == 10);
static_assert(offsetof(qk_ipdb_entry, bd) - offsetof(qk_ipdb_entry, ip) == 12);

struct qk_ipdb_ip_bucket {
    qk_ipdb_entry *head;
    qk_rwlock_t lock;
};
struct qk_ipdb_ip_table {
    qk_ipdb_ip_bucket bucket[QK_IPDB_BUCKETS];
    int64_t total_ips;  // atomic
};

struct qk_ipdb_port_entry {
    qk_ipdb_port_entry *next;
    qk_ipdb_port_entry **back;
    uint32_t ip_addr;
    uint32_t bd;
};
struct qk_ipdb_port_slot {
    uint8_t count;
    qk_rwlock_t lock;
    qk_ipdb_port_entry *head;
};

// The event given to LISP and sent as notification 16 (little-endian).
#pragma pack(push, 1)
struct qk_ipdb_notify {
    uint32_t ip;
    uint32_t ltl;
    uint32_t old_ltl;
    uint32_t bd;
    uint8_t detach;
    uint8_t reserved;
    uint8_t opcode;
    uint8_t reason;
    uint8_t mac[6];
};
// Notification 18: the supervisor is asked which addresses a DV port has.
struct qk_ipdb_port_query {
    uint32_t count;  // always 1
    uint32_t dvport;
    uint32_t reserved;
};
// Operation 849's records and operation 501's.
struct qk_ipdb_port_table_rec {
    uint32_t ip_addr;
    uint32_t ltl;
    uint32_t bd;
};
struct qk_ipdb_cpm_rec {
    uint32_t dvport;
    uint32_t ip;
};
#pragma pack(pop)
static_assert(sizeof(qk_ipdb_notify) == 26);
static_assert(sizeof(qk_ipdb_port_query) == 12);
static_assert(sizeof(qk_ipdb_port_table_rec) == 12);
static_assert(sizeof(qk_ipdb_cpm_rec) == 8);
inline constexpr uint32_t QK_IPDB_PORT_TABLE_RECS = 10;
inline constexpr uint32_t QK_IPDB_PORT_TABLE_LEN = QK_IPDB_PORT_TABLE_RECS * sizeof(qk_ipdb_port_table_rec);
static_assert(QK_IPDB_PORT_TABLE_LEN == 120);

// A port's address collected at detach.
struct qk_ipdb_del_info_t {
    qk_ipdb_del_info_t *next;
    uint32_t ip;
    uint32_t bd;
    uint32_t ltl;
    uint8_t mac[6];
};

// The module state: the IP table, the learnt pairs per port (for every
// IP-table entry one pair in the slot of its ltl) and the restore list of
// pairs read from the ports' state properties, waiting for their attach.
extern qk_ipdb_ip_table qk_ipdb_table;
extern qk_ipdb_port_slot qk_ipdb_port_table[QK_IPDB_PORT_SLOTS];
extern qk_ipdb_port_slot qk_ipdb_port_pod_table[QK_IPDB_PORT_SLOTS];
extern qk_heap_t *qk_ipdb_heap;

// ---- The table (ipdb_table.cpp) ----
// Learns or refreshes R: 0 always (refusals are logged).
uint32_t qk_ipdb_learn_ip(const qk_ipdb_entry *new_entry);
// Forgets (ip, bd) of R on R's port: 0.
uint32_t qk_ipdb_unlearn_ip(const qk_ipdb_entry *entry);
void qk_ipdb_add_to_port_pod_table(const qk_ipdb_entry *entry);
void qk_ipdb_print_table_entry(const qk_ipdb_entry *entry);
void qk_ipdb_read_lock_table_entry(uint32_t ip);
void qk_ipdb_read_unlock_table_entry(uint32_t ip);
void qk_ipdb_write_lock_table_entry(uint32_t ip);
void qk_ipdb_write_unlock_table_entry(uint32_t ip);
void qk_ipdb_notify_all_features(uint8_t opcode, uint32_t ip, uint32_t bd, uint32_t ltl, uint32_t old_ltl,
                                 uint8_t reason, const uint8_t *mac, uint8_t detach);
// 0 added, 1 refused (null entry, LTL above 1047, pair already there).
uint32_t qk_ipdb_add_port_table_entry(qk_ipdb_port_slot *table, uint32_t ltl, qk_ipdb_port_entry *entry);
void qk_ipdb_remove_port_table_entry(qk_ipdb_port_slot *table, uint32_t ltl, uint32_t ip, uint32_t bd);
// The caller holds the bucket's write lock.
void qk_ipdb_remove_ip_table_entry_nolock(uint32_t ip, uint32_t bd);
void qk_ipdb_remove_ip_table_entry(uint32_t ip, uint32_t bd);
void qk_ipdb_cleanup_ip_other_bds(uint32_t ip, uint32_t bd, uint32_t ltl);
// The entry (ip, low 16 bits of bd) in its bucket; the caller holds the
// bucket's lock.
qk_ipdb_entry *qk_ipdb_find_nolock(uint32_t ip, uint32_t bd);
// Entries in the IP table.
uint32_t qk_ipdb_total_ips(void);

// ---- Operations, keep-alive, supervisor answers (ipdb_ops.cpp) ----
uint32_t qk_ipdb_get_ip_table_info(uint32_t key, void *buf);
uint32_t qk_ipdb_get_next_ip_table_entry(uint32_t key, void *buf);
uint32_t qk_ipdb_timer_notify(uint32_t key);
uint32_t qk_ipdb_cpm_resp_port_info(uint32_t key, void *buf, uint32_t *count);
uint32_t qk_ipdb_get_port_table(uint32_t key, void *buf, uint32_t *count);
// Registers and removes the five operation rows.
uint32_t qk_ipdb_ops_init(void);
void qk_ipdb_ops_exit(void);
// Replays the learnt addresses (ltl 0: all) as add events: feature 0 to
// LISP, 1 to the agent.
void qk_ipdb_renotify(uint32_t feature, uint32_t ltl);
void qk_ipdb_send_arp(uint32_t ip, uint32_t bd, uint32_t ltl);
void qk_ipdb_query_cpm_port_info(uint32_t ltl, uint32_t dvport);
// An ARP request (sender and target address in host order, dmac null for
// broadcast) in a VXLAN encapsulation of the segment, queued for input into
// the port of arp_ltl: the queueing result (1 queued), 0 when it cannot be
// built.
inline constexpr uint32_t QK_IPDB_ARP_FRAME_LEN = 42;
// Its frame in the 114-byte buffer: the length (0 when it cannot be built)
// and the VLAN to queue it on (0 when the frame carries its tag).
uint32_t qk_ipdb_build_vxlan_arp_request(uint8_t *buf, uint32_t sip, uint32_t tip, uint32_t seg_id, const uint8_t *smac,
                                         const uint8_t *dmac, uint32_t *vlan);
int32_t qk_ipdb_vxlan_encap_arp_request(uint32_t arp_ltl, uint32_t sip, uint32_t tip, uint32_t seg_id,
                                        const uint8_t *smac, const uint8_t *dmac);
// The first pair of the port in bd: 0 found, 1 not.
uint32_t qk_ipdb_get_port_table_entry_by_bd(qk_ipdb_port_slot *table, uint32_t ltl, uint32_t bd,
                                            qk_ipdb_port_table_rec *out);

// ---- Learning from frames (ipdb_learn.cpp) ----
void qk_ipdb_handle_vm_reload(qk_packet_context *ctx);

// ---- IP query (ip_query.cpp) ----
qk_stage_result qk_port_iplearn_stage(qk_packet_context *ctx);
void qk_ip_query_to(uint64_t data);
void qk_ip_querier_helper(void *data);
void qk_send_ip_query(uint32_t ltl, const uint8_t *smac, uint32_t sip, uint32_t tip);
inline constexpr uint32_t QK_IPQUERY_POD_REC_LEN = 28;
inline constexpr uint32_t QK_IPQUERY_FRAME_LEN = 60;
int32_t qkpod_ipquery_state_get(uint32_t ltl, uint8_t *buffer, uint32_t length);
int32_t qkpod_ipquery_state_set(uint32_t ltl, const uint8_t *record, uint32_t length);
// Forced passes still to run.
extern int32_t qk_ip_query_count;
