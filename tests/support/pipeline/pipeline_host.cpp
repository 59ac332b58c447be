// Test helpers on the stand-in host (see the header).
#include "pipeline_host.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <cstring>

#include <hsw/qvs_trq.h>

#include "pipeline/qk_pipeline_log.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_module.h"

namespace th {

qk_platform_pkt_t packet(const std::vector<uint8_t> &frame, uint32_t mapped, uint16_t tag)
{
    qk_platform_pkt_t p = qk_platform_packet_alloc((uint32_t)frame.size());
    if (!p)
        return nullptr;
    // An empty vector may hand out a null data pointer, so the copy is skipped and the packet
    // keeps length 0.
    if (!frame.empty())
        vmk_PktCopyBytesIn(p, 0, frame.data(), (uint32_t)frame.size());
    // The default of 0xFFFFFFFF is below no real frame size, so such a packet keeps the mapping it
    // was allocated with. A 100-byte frame with mapped 14 gets a mapped length of 14, while its
    // packet length stays 100.
    if (mapped < frame.size())
        hsw_pkt_set_mapped_len(p, mapped);
    qk_platform_set_hw_vlan_tag(p, tag);
    return p;
}

std::vector<uint8_t> bytes(qk_platform_pkt_t pkt)
{
    std::vector<uint8_t> b(qk_platform_packet_length(pkt));
    if (!b.empty())
        vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, pkt);
    return b;
}

uint16_t tag(qk_platform_pkt_t pkt)
{
    uint16_t t = 0;
    qk_platform_get_hw_vlan_tag(pkt, &t);
    return t;
}

int64_t live_packets()
{
    return hsw_pkt_outstanding();
}

void fail_next_clones(uint32_t n)
{
    // The fault is armed by the host call's name, so the string must match the call that the clone
    // path makes.
    hsw_fault_arm("vmk_PktPartialCopyWithHeadroom", n);
}

qk_platform_pktlist_t new_list()
{
    qk_platform_pktlist_t l = nullptr;
    qk_platform_pktlist_init(&l, 0);
    return l;
}

void delete_list(qk_platform_pktlist_t list)
{
    // The list's contents go first, then the list object; the other order would use a list already
    // freed.
    qk_platform_pktlist_free(list);
    vmk_PktListFree(list);
}

void push(qk_platform_pktlist_t list, qk_platform_pkt_t pkt)
{
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
}

void set_cpus(uint32_t n)
{
    hsw_cpu_set_count(n);
}

void set_cpu(uint32_t cpu)
{
    hsw_cpu_set_home(cpu);
}

void virtual_clock()
{
    hsw_clock_set_virtual(0);
}

void advance_us(uint64_t us)
{
    hsw_clock_advance(us);
}

static uint8_t *g_log_area;
static constexpr uint32_t LOG_AREA = 1u << 20;

void log_on()
{
    // The area is allocated and given to the log once per process, with room for two guards beyond
    // LOG_AREA. Later calls reuse it and just empty the log.
    if (!g_log_area) {
        g_log_area = static_cast<uint8_t *>(calloc(1, LOG_AREA + 2 * QK_LOG_GUARD_SIZE));
        qk_log_set_buffer_ptr(g_log_area, LOG_AREA);
        qk_log_init();
    }
    qk_log_clear();
}

std::vector<std::string> log_lines()
{
    std::vector<std::string> lines;
    qk_log_entry_rec_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.cursor = ~0ull;
    // The record goes back in on each turn, so its cursor carries the position from one entry to
    // the next. The bound ends the loop even if entries keep arriving while it reads.
    for (int n = 0; n < 100000 && qk_get_log_entry(0, &rec) == 0; n++)
        lines.push_back(rec.text);
    return lines;
}

bool log_contains(const std::string &text)
{
    for (const std::string &line : log_lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void clear_log()
{
    qk_log_clear();
}

// ctldev and trq, loaded from the objects this binary links, as hswhost
// loads them: a module record each, then its init_module.
struct loaded_module {
    vmk_ModuleID id = VMK_INVALID_MODULE_ID;
    void (*cleanup)(void) = nullptr;
};
static loaded_module host_modules[2];

static void load_host_module(loaded_module &m, const char *name, const char *object)
{
    // RTLD_NOLOAD gives a handle just for an object already in the process, so a module that was
    // not linked in ends in the abort below.
    void *dl = dlopen(object, RTLD_NOW | RTLD_NOLOAD);
    auto init = dl ? (int (*)(void))dlsym(dl, "init_module") : nullptr;
    m.cleanup = dl ? (void (*)(void))dlsym(dl, "cleanup_module") : nullptr;
    if (!init || !m.cleanup) {
        fprintf(stderr, "%s: no init_module or cleanup_module in %s\n", name, object);
        abort();
    }
    m.id = hsw_module_create(name);
    hsw_module_scope s(m.id);
    if (init() != 0) {
        fprintf(stderr, "%s: init_module failed\n", name);
        abort();
    }
}

static void unload_host_module(loaded_module &m)
{
    {
        // The inner block ends this scope before the module's record is released and destroyed.
        hsw_module_scope s(m.id);
        m.cleanup();
    }
    hsw_module_release_all(m.id, 1, nullptr, nullptr);
    hsw_module_destroy(m.id);
    // Back to the invalid id and a null cleanup, so a later platform_up can fill the slot again.
    m = loaded_module{};
}

void platform_up()
{
    // A fault left armed by an earlier test would otherwise strike during this start-up.
    hsw_fault_clear();
    load_host_module(host_modules[0], "ctldev", "ctldev.so");
    load_host_module(host_modules[1], "trq", "trq.so");
    qk_platform_vmk_init();
    qk_mempool_init();
    log_on();
}

void platform_down()
{
    // Undoes platform_up in reverse: pools, platform services, then trq before ctldev.
    qk_mempool_exit(1);
    qk_platform_vmk_exit();
    unload_host_module(host_modules[1]);
    unload_host_module(host_modules[0]);
    hsw_fault_clear();
}

}  // namespace th
