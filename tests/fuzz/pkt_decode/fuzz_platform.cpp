// A double of the platform layer and the utility services under the
// decoders, for the fuzzer: a packet's mapped bytes live in a heap buffer of
// exactly their length (AddressSanitizer reports any read past them), the
// rest of the frame in another. Clones map the whole frame. The heap, log
// and assertions are the utility double's (fuzz_utils_double.h).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/qk_mac_memo.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "platform/qk_defer.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

struct vmk_PktHandle {
    uint8_t *mapped;  // exactly mapped_len bytes
    uint8_t *rest;    // len - mapped_len bytes
    uint32_t len;
    uint32_t mapped_len;
    uint16_t tci;
    vmk_PktHandle *next;
};

struct vmk_PktListInt {
    vmk_PktHandle *head;
    vmk_PktHandle *tail;
    uint32_t count;
};

uint32_t qk_debug_print_qkpacket = 0xFF;  // every message formatted
uint32_t qk_debug_print_qksched = 0xFF;

// The pipeline's table of the port table, bridge domains and tags, as the
// data path fills it with none of them: no port, no mapping, no tag.
namespace {
const uint16_t fuzz_vxlan_port = 4789;
}  // namespace

// No port table: the scheduler's look-ups of a port entry find none.
qk_port_entry_t *qk_port_table_p;

// No MAC table: the scheduler's runs open and end its destination memo here.
constinit thread_local bridge_rtmemo bridge_rtmemo_self __attribute__((tls_model("initial-exec"))) = {
    BRIDGE_RTMEMO_NONE, 0, 0, 0, 0};

qk_port_reads_t qk_port_reads = {
    [](uint32_t, qk_sched_port *) { return 0; },
    [](qk_port_entry_t *) {},
    [](qk_port_entry_t *) { return 0u; },
    [](qk_port_entry_t *) -> void * { return nullptr; },
    [](uint32_t, uint32_t, uint32_t *found) {
        *found = 0;
        return 0u;
    },
    nullptr,
};

qk_pipeline_ops_t qk_pipeline_ops = {
    [](uint32_t, uint32_t *) { return 0; },
    [](uint32_t, uint32_t *) { return 0; },
    &fuzz_vxlan_port,
    [](qk_packet_context *, qk_port_entry_t *) { return 0; },
    [](qk_packet_context *) { return 0; },
    [](qk_packet_context *, qk_port_entry_t *) {},
};

// A packet of the frame's bytes, mapped for its first `mapped` bytes.
qk_platform_pkt_t fuzz_packet(const uint8_t *frame, uint32_t len, uint32_t mapped)
{
    if (mapped > len)
        mapped = len;
    auto *p = static_cast<vmk_PktHandle *>(calloc(1, sizeof(vmk_PktHandle)));
    p->len = len;
    p->mapped_len = mapped;
    p->mapped = static_cast<uint8_t *>(malloc(mapped ? mapped : 1));
    p->rest = static_cast<uint8_t *>(malloc(len - mapped ? len - mapped : 1));
    if (mapped)
        memcpy(p->mapped, frame, mapped);
    if (len > mapped)
        memcpy(p->rest, frame + mapped, len - mapped);
    return p;
}

static qk_platform_pkt_t whole_copy(qk_platform_pkt_t src)
{
    uint8_t *all = static_cast<uint8_t *>(malloc(src->len ? src->len : 1));
    memcpy(all, src->mapped, src->mapped_len);
    memcpy(all + src->mapped_len, src->rest, src->len - src->mapped_len);
    qk_platform_pkt_t c = fuzz_packet(all, src->len, src->len);
    c->tci = src->tci;
    free(all);
    return c;
}

uint32_t qk_platform_packet_length(qk_platform_pkt_t p)
{
    return p ? p->len : 0;
}
uint32_t qk_platform_packet_mapped_length(qk_platform_pkt_t p)
{
    return p->mapped_len;
}
uint32_t qk_platform_packet_buffer_length(qk_platform_pkt_t p)
{
    return p ? p->mapped_len : 0;
}
uint8_t *qk_platform_packet_mac_header(qk_platform_pkt_t p)
{
    return p ? p->mapped : nullptr;
}
int qk_platform_set_pkt_len(qk_platform_pkt_t p, uint32_t len)
{
    if (!p || len > p->len)
        return -1;
    if (p->mapped_len > len)
        p->mapped_len = len;
    p->len = len;
    return 0;
}
qk_platform_pkt_t qk_platform_clone_packet(qk_platform_pkt_t p, uint32_t, uint16_t)
{
    return p ? whole_copy(p) : nullptr;
}
qk_platform_pkt_t qk_platform_copy_packet(qk_platform_pkt_t p, uint32_t)
{
    return p ? whole_copy(p) : nullptr;
}
void qk_platform_free_packet(qk_platform_pkt_t p)
{
    if (!p)
        return;
    free(p->mapped);
    free(p->rest);
    free(p);
}
qk_platform_pkt_t qk_platform_vlan_decap(qk_platform_pkt_t p, uint32_t, uint16_t *tci, uint32_t *status)
{
    if (!p)
        return nullptr;
    *tci = p->tci;
    *status = (p->tci & 0xfff) ? 0 : 1;
    p->tci = 0;
    return p;
}
qk_platform_pkt_t qk_platform_vlan_encap(qk_platform_pkt_t p, uint32_t, uint32_t tci)
{
    if (p)
        p->tci = (uint16_t)tci;
    return p;
}
int qk_platform_pkt_info(qk_platform_pkt_t p, char *text, uint32_t size)
{
    return snprintf(text, size, "pkt (%p), len (%d)", (void *)p, p ? (int)p->len : 0);
}
int qk_strip_packet(vmk_PktHandle *p, uint32_t n)
{
    if (!p || n > p->len)
        return -1;
    qk_platform_pkt_t c = whole_copy(p);
    free(p->mapped);
    free(p->rest);
    p->len = c->len - n;
    p->mapped_len = p->len;
    p->mapped = static_cast<uint8_t *>(malloc(p->len ? p->len : 1));
    p->rest = static_cast<uint8_t *>(malloc(1));
    memcpy(p->mapped, c->mapped + n, p->len);
    qk_platform_free_packet(c);
    return 0;
}

uint32_t qk_platform_pktlist_struct_size(void)
{
    return sizeof(vmk_PktListInt);
}
void qk_platform_pktlist_clear(qk_platform_pktlist_t l)
{
    l->head = l->tail = nullptr;
    l->count = 0;
}
void qk_platform_pktlist_free(qk_platform_pktlist_t l, uint32_t)
{
    for (vmk_PktHandle *p = l->head, *n; p; p = n) {
        n = p->next;
        qk_platform_free_packet(p);
    }
    qk_platform_pktlist_clear(l);
}
qk_platform_pkt_t qk_platform_pktlist_head(qk_platform_pktlist_t l)
{
    return l->head;
}
uint32_t qk_platform_pktlist_size(qk_platform_pktlist_t l)
{
    return l->count;
}
int qk_platform_pktlist_is_empty(qk_platform_pktlist_t l)
{
    return l->count == 0;
}
qk_platform_pkt_t qk_platform_pktlist_next(qk_platform_pktlist_t, qk_platform_pkt_t p)
{
    return p ? p->next : nullptr;
}
void qk_platform_pktlist_append(qk_platform_pktlist_t dst, qk_platform_pktlist_t src)
{
    if (!src->head)
        return;
    if (dst->tail)
        dst->tail->next = src->head;
    else
        dst->head = src->head;
    dst->tail = src->tail;
    dst->count += src->count;
    qk_platform_pktlist_clear(src);
}
int qk_platform_pktlist_check(qk_platform_pktlist_t)
{
    return 1;
}
int qk_platform_pktlist_info(qk_platform_pktlist_t l, char *text, uint32_t size)
{
    return snprintf(text, size, "pktlist %p  packets %d", (void *)l, (int)l->count);
}
int qk_platform_pktlist_enqueue(qk_platform_pktlist_t l, qk_platform_pkt_t p, vmk_Lock *)
{
    p->next = nullptr;
    if (l->tail)
        l->tail->next = p;
    else
        l->head = p;
    l->tail = p;
    l->count++;
    return 0;
}
qk_platform_pkt_t qk_platform_pktlist_dequeue(qk_platform_pktlist_t l, vmk_Lock *)
{
    vmk_PktHandle *p = l->head;
    if (!p)
        return nullptr;
    l->head = p->next;
    if (!l->head)
        l->tail = nullptr;
    l->count--;
    return p;
}

void qk_platform_init_offload_ctx(...) {}
void qk_platform_copy_offload_ctx(...) {}
void qk_platform_free_offload_ctx(...) {}
void qk_platform_incr_drop(...) {}
int qk_platform_tag_required(...)
{
    return 0;
}
int qk_platform_vlan_group_alloc(...)
{
    return 0;
}
int qk_platform_vlan_group_dealloc(...)
{
    return 0;
}

uint32_t qk_platform_current_cpu(void)
{
    return 0;
}
uint32_t qk_platform_cpus(void)
{
    return 1;
}
uint64_t qk_platform_cycle_counter(void)
{
    return 1;
}
void qk_platform_uptime_hold(void) {}
void qk_platform_uptime_release(void) {}
uint64_t qk_platform_cycles_per_second(void)
{
    return 1000000;
}

// One pool of fixed-size objects over malloc.
static uint32_t g_objsize;
qk_mempool_t *qk_mempool_create(const char *, uint32_t object_size)
{
    g_objsize = object_size;
    return static_cast<qk_mempool_t *>(calloc(1, sizeof(qk_mempool_t)));
}
int qk_mempool_set_max(qk_mempool_t *, uint32_t)
{
    return 0;
}
int qk_mempool_prealloc(qk_mempool_t *, uint32_t)
{
    return 0;
}
void *qk_mempool_alloc(qk_mempool_t *)
{
    return malloc(g_objsize);
}
void qk_mempool_free(qk_mempool_t *, void *object)
{
    free(object);
}
uint32_t qk_mempool_alloc_batch(qk_mempool_t *pool, void **objects, uint32_t n)
{
    uint32_t i = 0;
    while (i < n && (objects[i] = qk_mempool_alloc(pool)) != nullptr)
        i++;
    return i;
}
void qk_mempool_free_batch(qk_mempool_t *pool, void *const *objects, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        qk_mempool_free(pool, objects[i]);
}
void qk_mempool_free_batch_first(qk_mempool_t *pool, void *const *objects, uint32_t n)
{
    qk_mempool_free_batch(pool, objects, n);
}
int qk_mempool_destroy(qk_mempool_t *pool)
{
    free(pool);
    return 0;
}

int snprintf_ip_address(char *buf, size_t size, uint32_t address)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&address);
    return snprintf(buf, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
int snprintf_mac_address(char *buf, size_t size, const uint8_t *m)
{
    return snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}
void qkprint_ethernet_header(const uint8_t *, int, int) {}
void qkprint_hex(const uint8_t *, uint16_t, int, int) {}

// No packet log.
uint32_t qk_pktlog_capture_size(void)
{
    return 0;
}
uint32_t qk_pktlog_text_enabled(void)
{
    return 0;
}
void qk_pktlog_print(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, uint8_t, const void *, void *,
                     qk_pktlog_fields_fn, const uint8_t *, const void *)
{
}
uint32_t qk_pktlog_dest_port_word(uint32_t)
{
    return 0;
}

// The platform's and the other subsystems' answers where the decoders'
// neighbours in the pipeline call them: no Flood list work, the host
// delivers lists, no NIC VLAN groups.
int qk_flood_list_stage(qk_packet_context *, qk_ctx_list *)
{
    return 1;
}
uint32_t qvs_do_packet_list = 1;
void qk_platform_sched_old(uint32_t, uint32_t) {}
void qk_platform_sched_new(uint32_t, uint32_t) {}
uint32_t qk_platform_nic_vlan_group_size(void)
{
    return 0;
}
int qk_platform_set_nic_mode(void *, uint32_t, void *)
{
    return -1;
}
int qk_platform_remove_vlan_from_nic(void *, uint16_t, void *)
{
    return 0;
}

// The decoders run outside any scheduler; reader sections have nothing to guard.
void qk_dp_read_begin(void) {}
void qk_dp_read_end(void) {}
