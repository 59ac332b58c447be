// What the pipeline calls of the data path's platform layer and of the
// utility library: host packets and packet lists, CPU, time, logging,
// assertions, memory pools and the printing helpers.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Host packets and packet lists (platform layer) ----
struct qk_platform_pkt_s;
typedef qk_platform_pkt_s *qk_platform_pkt_t;
struct qk_platform_pktlist;

uint32_t qk_platform_packet_length(qk_platform_pkt_t pkt);
uint32_t qk_platform_packet_mapped_length(qk_platform_pkt_t pkt);
uint32_t qk_platform_packet_buffer_length(qk_platform_pkt_t pkt);
uint8_t *qk_platform_packet_mac_header(qk_platform_pkt_t pkt);
int qk_platform_set_pkt_len(qk_platform_pkt_t pkt, uint32_t len);
qk_platform_pkt_t qk_platform_clone_packet(qk_platform_pkt_t pkt, uint32_t len, uint16_t headroom);
qk_platform_pkt_t qk_platform_copy_packet(qk_platform_pkt_t pkt, uint32_t headroom);
void qk_platform_free_packet(qk_platform_pkt_t pkt);
qk_platform_pkt_t qk_platform_vlan_decap(qk_platform_pkt_t pkt, uint32_t cap, uint16_t *tag, uint32_t *status);
qk_platform_pkt_t qk_platform_vlan_encap(qk_platform_pkt_t pkt, uint32_t cap, uint32_t tag);
int qk_platform_pkt_info(qk_platform_pkt_t pkt, char *text, uint32_t size);

uint32_t qk_platform_pktlist_struct_size(void);
uint32_t qk_platform_pktlist_size(qk_platform_pktlist *list);
int qk_platform_pktlist_is_empty(qk_platform_pktlist *list);
qk_platform_pkt_t qk_platform_pktlist_head(qk_platform_pktlist *list);
qk_platform_pkt_t qk_platform_pktlist_next(qk_platform_pktlist *list, qk_platform_pkt_t pkt);
void qk_platform_pktlist_clear(qk_platform_pktlist *list);
void qk_platform_pktlist_free(qk_platform_pktlist *list);
int qk_platform_pktlist_enqueue(qk_platform_pktlist *list, qk_platform_pkt_t pkt, void *lock);
qk_platform_pkt_t qk_platform_pktlist_dequeue(qk_platform_pktlist *list, void *lock);
void qk_platform_pktlist_append(qk_platform_pktlist *dst, qk_platform_pktlist *src);
int qk_platform_pktlist_check(qk_platform_pktlist *list);
int qk_platform_pktlist_info(qk_platform_pktlist *list, char *text, uint32_t size);

// Hooks that do nothing on this host.
struct qk_packet_context;
void qk_platform_init_offload_ctx(qk_packet_context *ctx);
void qk_platform_copy_offload_ctx(qk_packet_context *dst, qk_packet_context *src);
void qk_platform_free_offload_ctx(qk_packet_context *ctx);
uint32_t qk_platform_incr_drop(uint32_t ltl, uint32_t direction);
uint32_t qk_platform_tag_required(void);

// NIC VLAN groups.
uint32_t qk_platform_nic_vlan_group_size(void *nic);
int qk_platform_set_nic_mode(void *nic, uint32_t mode, void *group);
int qk_platform_remove_vlan_from_nic(void *nic, uint32_t vlan, void *group);
int qk_platform_vlan_group_alloc(void *group, void *heap);
int qk_platform_vlan_group_dealloc(void);

// Host delivery mode: frames one by one, or as lists.
void qk_platform_sched_old(void);
void qk_platform_sched_new(void);

// ---- CPU and time ----
uint32_t qk_platform_current_cpu(void);
uint32_t qk_platform_cpus(void);
uint64_t qk_platform_cycle_counter(void);
uint64_t qk_platform_cycles_per_second(void);

// ---- Log ring, assertions, packet log ----
void *qk_log_print(uint32_t dest, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int qk_assert_bad_final(const char *expr, const char *file, int line, const char *func);
void qk_pktlog_print(uint32_t kind, uint32_t sub_kind, uint32_t cap_len, uint32_t buf_len, uint32_t mapped_len,
                     uint16_t point, uint8_t flags, const void *hdr32, qk_packet_context *ctx, const uint8_t *data,
                     const void *extra64);
uint32_t qk_pktlog_capture_size(void);
uint32_t qk_pktlog_text_enabled(void);

// ---- Utility library ----
struct qk_mempool_s;
typedef qk_mempool_s qk_mempool_t;
qk_mempool_t *qk_mempool_create(const char *name, uint32_t obj_size);
void qk_mempool_set_max(qk_mempool_t *mp, uint32_t count);
void qk_mempool_prealloc(qk_mempool_t *mp, uint32_t count);
void *qk_mempool_alloc(qk_mempool_t *mp);
void qk_mempool_free(qk_mempool_t *mp, void *obj);
int qk_mempool_destroy(qk_mempool_t *mp, int flag);

struct qk_heap_s;
typedef qk_heap_s qk_heap_t;
void *qk_heap_alloc_internal(qk_heap_t *heap, size_t size, const char *caller, int line);
void qk_heap_free(qk_heap_t *heap, void *block);

void snprintf_ip_address(char *buf, size_t size, uint32_t addr_net);
void snprintf_mac_address(char *buf, size_t size, const uint8_t *mac);
void qkprint_ethernet_header(const uint8_t *buf, uint32_t len, uint32_t level);
void qkprint_hex(const uint8_t *buf, uint32_t len, uint32_t group, uint32_t flag);

// Assertion in the data path's style: logs, counts, and lets the caller give
// up with its neutral result.
#define QK_ASSERT(expr) \
    (__builtin_expect(!!(expr), 1) ? true : (qk_assert_bad_final(#expr, __FILE__, __LINE__, __func__), false))
