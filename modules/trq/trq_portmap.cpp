// Portset handles: the port map (which CPU holds the portset for a port, and
// how) and the per-CPU records (which portset handle the operation running
// on a CPU holds), with the dense per-CPU index.
#include <cstring>

#include "trq_internal.h"

namespace trq {

vmk_Lock qvs_cpuinfo_lock;
vmk_Lock qvs_portmap_lock;
vmk_PCPUStorageHandle qvs_cpuinfo_handle = VMK_PCPU_STORAGE_INVALID;

namespace {

constexpr uint64_t QVS_NO_HOLDER = 0xffffffff;
constexpr uint32_t QVS_MAX_CPUINFO = 1024;

struct qvs_portmap_rec {
    qvs_portmap_rec *prev;
    qvs_portmap_rec *next;
    uint8_t uplink;
    uint32_t port_id;
    char *dvport_id;
    void *vlan_group;
    uint32_t hdl_type;
    uint64_t holder;
    // The holder's world: on the host a CPU holding a handle runs nothing
    // else; here two threads outside a CPU run can share a CPU number.
    vmk_WorldID holder_world;
    char client_name[32];
    // The next record in the port ID's bucket of the index, in map order.
    qvs_portmap_rec *id_next;
};

qvs_portmap_rec portmap;

// The records by port ID: a port's records are reached from its bucket,
// not by walking the map.
constexpr uint32_t QVS_PORTMAP_BUCKETS = 1024;
qvs_portmap_rec *portmap_index[QVS_PORTMAP_BUCKETS];

// The number of records each CPU holds (the last slot counts those of
// larger CPU numbers), changed with the marks under the write lock. A CPU
// whose count is 0 holds nothing, and the queries about its own holds
// answer without a walk.
uint32_t portmap_held[QVS_MAX_CPUINFO + 1];

uint32_t qvs_cpuid_stack[QVS_MAX_CPUINFO];
uint32_t qvs_cpuid_top;
uint32_t qvs_cpuinfo_count;

// The record's handle is held by the calling CPU (and so the calling world).
bool qvs_held_here(const qvs_portmap_rec *r, uint64_t cpu)
{
    return r->holder == cpu && r->holder_world == vmk_WorldGetID();
}

qvs_portmap_rec **qvs_portmap_bucket(uint32_t port_id)
{
    return &portmap_index[(port_id * 0x9E3779B1u) >> 22];
}
static_assert(QVS_PORTMAP_BUCKETS == 1u << (32 - 22));

qvs_portmap_rec *qvs_portmap_find(uint32_t port_id)
{
    for (qvs_portmap_rec *r = *qvs_portmap_bucket(port_id); r; r = r->id_next)
        if (r->port_id == port_id)
            return r;
    return nullptr;
}

uint32_t *qvs_held_count(uint64_t cpu)
{
    return &portmap_held[cpu < QVS_MAX_CPUINFO ? cpu : QVS_MAX_CPUINFO];
}

// Whether the CPU may hold a record: read without the lock, exact for the
// holds of the calling world, which only it sets.
bool qvs_cpu_may_hold(uint64_t cpu)
{
    return __atomic_load_n(qvs_held_count(cpu), __ATOMIC_RELAXED) != 0;
}

// Under the write lock.
void qvs_portmap_unmark(qvs_portmap_rec *r)
{
    if (r->holder != QVS_NO_HOLDER)
        __atomic_fetch_sub(qvs_held_count(r->holder), 1u, __ATOMIC_RELAXED);
    r->hdl_type = QVS_PSHDL_NONE;
    r->holder = QVS_NO_HOLDER;
    r->holder_world = VMK_INVALID_WORLD_ID;
}

void qvs_portmap_mark(qvs_portmap_rec *r, uint32_t type, uint64_t cpu, vmk_WorldID world)
{
    qvs_portmap_unmark(r);
    r->hdl_type = type;
    r->holder = cpu;
    r->holder_world = world;
    __atomic_fetch_add(qvs_held_count(cpu), 1u, __ATOMIC_RELAXED);
}

void qvs_cpuinfo_clear(qvs_cpuinfo *ci)
{
    ci->lock_count = 0;
    ci->ps = nullptr;
    ci->hdl_type = QVS_PSHDL_NONE;
    memset(ci->locks, 0, sizeof(ci->locks));
}

}  // namespace

void qvs_cpuinfo_ctor(vmk_PCPUID pcpu, void *object)
{
    qvs_cpuinfo *ci = static_cast<qvs_cpuinfo *>(object);
    vmk_SpinlockLock(qvs_cpuinfo_lock);
    qvs_cpuinfo_count++;
    uint32_t idx = qvs_cpuid_top;
    ci->cpu_index = qvs_cpuid_stack[idx];
    qvs_cpuid_stack[idx] = (uint32_t)-1;
    qvs_cpuid_top++;
    vmk_SpinlockUnlock(qvs_cpuinfo_lock);
    ci->pcpu = pcpu;
    qvs_cpuinfo_clear(ci);
    TRQ_DBG(qk_debug_print_qvs_portset, "%s  PCPUID  %p cpuid %d cpucnt %d idindex %d", "qvs_cpuinfo_ctor",
            (void *)(uintptr_t)pcpu, ci->cpu_index, qvs_cpuinfo_count, idx);
}

void qvs_cpuinfo_dtor(vmk_PCPUID pcpu, void *object)
{
    qvs_cpuinfo *ci = static_cast<qvs_cpuinfo *>(object);
    vmk_SpinlockLock(qvs_cpuinfo_lock);
    qvs_cpuinfo_count--;
    qvs_cpuid_top--;
    uint32_t idx = qvs_cpuid_top;
    qvs_cpuid_stack[idx] = ci->cpu_index;
    vmk_SpinlockUnlock(qvs_cpuinfo_lock);
    qvs_cpuinfo_clear(ci);
    TRQ_DBG(qk_debug_print_qvs_portset, "%s  PCPUID  %p cpuid %d cpucnt %d idindex %d", "qvs_cpuinfo_dtor",
            (void *)(uintptr_t)pcpu, ci->cpu_index, qvs_cpuinfo_count, idx);
}

void qvs_cpuid_stack_init(void)
{
    for (uint32_t i = 0; i < QVS_MAX_CPUINFO; i++)
        qvs_cpuid_stack[i] = i;
    qvs_cpuid_top = 0;
    qvs_cpuinfo_count = 0;
}

VMK_ReturnStatus qvs_alloc_cpuinfo(void)
{
    vmk_PCPUStorageProps props = {};
    props.moduleID = quokka_module_id;
    props.heapID = trqHeap;
    vmk_NameInitialize(&props.name, "HSW-CPU-INFO");
    props.size = sizeof(qvs_cpuinfo);
    props.align = 64;
    props.constructor = qvs_cpuinfo_ctor;
    props.destructor = qvs_cpuinfo_dtor;
    VMK_ReturnStatus st = vmk_PCPUStorageCreate(&props, &qvs_cpuinfo_handle);
    if (st != VMK_OK || qvs_cpuinfo_handle == VMK_PCPU_STORAGE_INVALID) {
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_VMW_ERR %s: vmk_PCPUStorageCreate failed status = %x, handle = %p (%s)",
                "qvs_alloc_cpuinfo", st, (void *)qvs_cpuinfo_handle, vmk_StatusToString(st));
        qvs_cpuinfo_handle = VMK_PCPU_STORAGE_INVALID;
    }
    TRQ_DBG(qk_debug_print_qvs_portset, "%s returning with status %d", "qvs_alloc_cpuinfo", st);
    return st;
}

VMK_ReturnStatus qvs_free_cpuinfo(void)
{
    VMK_ReturnStatus st = VMK_OK;
    if (qvs_cpuinfo_handle != VMK_PCPU_STORAGE_INVALID) {
        st = vmk_PCPUStorageDestroy(qvs_cpuinfo_handle);
        if (st != VMK_OK)
            TRQ_ERR(qk_debug_print_qvs_portset,
                    "PLFMESX_VMW_ERR %s vmk_PCPUStorageDestroy failed.status = %d,handle = %p (%s)",
                    "qvs_free_cpuinfo", st, (void *)qvs_cpuinfo_handle, vmk_StatusToString(st));
        qvs_cpuinfo_handle = VMK_PCPU_STORAGE_INVALID;
        TRQ_DBG(qk_debug_print_qvs_portset, "%s vmk_PCPUStorageDestroy success \n", "qvs_free_cpuinfo");
    }
    return st;
}

void qvs_portmap_init(void)
{
    portmap.prev = portmap.next = &portmap;
    memset(portmap_index, 0, sizeof(portmap_index));
    memset(portmap_held, 0, sizeof(portmap_held));
}

void qvs_portmap_clear(void)
{
    if (!portmap.next)
        return;
    while (portmap.next != &portmap) {
        qvs_portmap_rec *r = portmap.next;
        r->prev->next = r->next;
        r->next->prev = r->prev;
        vmk_HeapFree(trqHeap, r->dvport_id);
        vmk_HeapFree(trqHeap, r);
    }
    memset(portmap_index, 0, sizeof(portmap_index));
    memset(portmap_held, 0, sizeof(portmap_held));
}

uint32_t qvs_portmap_count(void)
{
    uint32_t n = 0;
    vmk_SpinlockReadLock(qvs_portmap_lock);
    for (qvs_portmap_rec *r = portmap.next; r != &portmap; r = r->next)
        n++;
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
    return n;
}

VMK_ReturnStatus qvs_portmap_add(uint32_t port_id, uint8_t uplink, const char *client_name, const char *dvport)
{
    qvs_portmap_rec *r = static_cast<qvs_portmap_rec *>(vmk_HeapAlloc(trqHeap, sizeof(qvs_portmap_rec)));
    if (!r)
        return VMK_NO_MEMORY;
    memset(r, 0, sizeof(*r));
    r->uplink = uplink;
    r->port_id = port_id;
    if (client_name)
        qvs_trim_port_cname(client_name, r->client_name, sizeof(r->client_name));
    if (dvport) {
        size_t n = strlen(dvport) + 1;
        r->dvport_id = static_cast<char *>(vmk_HeapAlloc(trqHeap, n));
        if (r->dvport_id)
            memcpy(r->dvport_id, dvport, n);
    }
    r->hdl_type = QVS_PSHDL_NONE;
    r->holder = QVS_NO_HOLDER;
    r->holder_world = VMK_INVALID_WORLD_ID;
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    r->prev = portmap.prev;
    r->next = &portmap;
    portmap.prev->next = r;
    portmap.prev = r;
    qvs_portmap_rec **link = qvs_portmap_bucket(port_id);
    while (*link)
        link = &(*link)->id_next;
    *link = r;
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
    return VMK_OK;
}

void qvs_portmap_remove(uint32_t port_id)
{
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    qvs_portmap_rec *r = nullptr;
    for (qvs_portmap_rec **link = qvs_portmap_bucket(port_id); *link; link = &(*link)->id_next)
        if ((*link)->port_id == port_id) {
            r = *link;
            *link = r->id_next;
            break;
        }
    if (r) {
        r->prev->next = r->next;
        r->next->prev = r->prev;
        qvs_portmap_unmark(r);
    }
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
    if (r) {
        vmk_HeapFree(trqHeap, r->dvport_id);
        vmk_HeapFree(trqHeap, r);
    }
}

int qvs_lock_port(uint32_t port_id, qvs_pshdl_type type)
{
    uint64_t cpu = qvs_get_pcpuid();
    int found = 0;
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    if (qvs_portmap_rec *r = qvs_portmap_find(port_id)) {
        qvs_portmap_mark(r, type, cpu, vmk_WorldGetID());
        found = 1;
    }
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
    return found;
}

void qvs_unlock_port(uint32_t port_id)
{
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    for (qvs_portmap_rec *r = *qvs_portmap_bucket(port_id); r; r = r->id_next)
        if (r->port_id == port_id)
            qvs_portmap_unmark(r);
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
}

void qvs_set_pcpu_pshandle(vmk_Portset *ps, qvs_pshdl_type type, const char *caller)
{
    void *obj;
    if (qvs_cpuinfo_handle == VMK_PCPU_STORAGE_INVALID ||
        vmk_PCPUStorageLookup(qvs_cpuinfo_handle, &obj) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_VMW_ERR %s:Couldn't set orvalis_ps, failed to acquire PCPU storage\n", caller);
        return;
    }
    qvs_cpuinfo *ci = static_cast<qvs_cpuinfo *>(obj);
    ci->ps = ps;
    ci->hdl_type = type;
    if (vmk_PCPUStorageRelease(qvs_cpuinfo_handle) != VMK_OK)
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_VMW_ERR %s: qvs_set_pcpu_pshandle failed to release PCPU storage\n", caller);
}

vmk_Portset *qvs_get_pcpu_pshandle(qvs_pshdl_type *type, const char *caller)
{
    void *obj;
    if (qvs_cpuinfo_handle == VMK_PCPU_STORAGE_INVALID ||
        vmk_PCPUStorageLookup(qvs_cpuinfo_handle, &obj) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_INTERNAL_WARN %s:Couldn't get orvalis_ps, failed to acquire PCPU storage\n", caller);
        return nullptr;
    }
    qvs_cpuinfo *ci = static_cast<qvs_cpuinfo *>(obj);
    vmk_Portset *ps = ci->ps;
    if (type)
        *type = (qvs_pshdl_type)ci->hdl_type;
    if (vmk_PCPUStorageRelease(qvs_cpuinfo_handle) != VMK_OK)
        TRQ_ERR(qk_debug_print_qvs_portset,
                "PLFMESX_VMW_ERR %s: qvs_get_pcpu_pshandle failed to release PCPU storage\n", caller);
    if (!ps)
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN %s: qvs_get_pcpu_pshandle: orvalis_ps is NULL\n",
                caller);
    else
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: orvalis_ps is %p hdl_type %d\n", caller, (void *)ps,
                type ? (int)*type : 0);
    return ps;
}

VMK_ReturnStatus qvs_get_port_client_name(uint32_t port_id, char *buf, uint32_t len)
{
    if (!buf || !len)
        return TRQ_NOT_FOUND;
    VMK_ReturnStatus st = TRQ_NOT_FOUND;
    vmk_SpinlockReadLock(qvs_portmap_lock);
    if (qvs_portmap_rec *r = qvs_portmap_find(port_id)) {
        uint32_t room = (len < sizeof(r->client_name) ? len : (uint32_t)sizeof(r->client_name)) - 1;
        size_t n = strnlen(r->client_name, room);
        memcpy(buf, r->client_name, n);
        buf[n] = 0;
        st = VMK_OK;
    }
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
    return st;
}

VMK_ReturnStatus qvs_set_vlan_group(uint32_t port_id, void *group)
{
    VMK_ReturnStatus st = TRQ_NOT_FOUND;
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    if (qvs_portmap_rec *r = qvs_portmap_find(port_id)) {
        r->vlan_group = group;
        st = VMK_OK;
    }
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
    return st;
}

int qvs_is_uplink(uint32_t port_id)
{
    vmk_Bool up = VMK_FALSE;
    if (vmk_PortIsUplink(port_id, &up) != VMK_OK) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: failed for portID%d\n", "qvs_is_uplink", port_id);
        return 0;
    }
    return up ? 1 : 0;
}

uint32_t qvs_get_mgmt_port_id(void)
{
    qvs_pshdl_type type;
    vmk_Portset *ps = qvs_get_pcpu_pshandle(&type, "qvs_get_mgmt_port_id");
    vmk_SwitchPortID port = 0;
    VMK_ReturnStatus st = ps ? vmk_PortsetGetMgmtPort(ps, &port) : VMK_BAD_PARAM;
    if (st != VMK_OK)
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_VMW_ERR %s: failed %d for port %d in portset %p\n",
                "qvs_get_mgmt_port_id", st, port, (void *)ps);
    return port;
}

uint64_t qvs_get_pcpuid(void)
{
    vmk_PCPUID cpu = vmk_PCPUGet();
    vmk_PCPURelease();
    return cpu;
}

void qvs_log_tql_locks(void)
{
    void *obj;
    if (qvs_cpuinfo_handle == VMK_PCPU_STORAGE_INVALID ||
        vmk_PCPUStorageLookup(qvs_cpuinfo_handle, &obj) != VMK_OK) {
        TRQ_ERR(qk_debug_print_qvs_portset, "%s[%d]: Failed to acquire PCPU storage.\n", "qvs_log_tql_locks",
                __LINE__);
        return;
    }
    qvs_cpuinfo *ci = static_cast<qvs_cpuinfo *>(obj);
    for (uint32_t i = 0; i < ci->lock_count && i < 10; i++)
        TRQ_ERR(qk_debug_print_qvs_portset, "PLFMESX_INTERNAL_WARN Lock[%d] acquired by %s at line %d\n", i,
                ci->locks[i].fn, ci->locks[i].line);
    vmk_PCPUStorageRelease(qvs_cpuinfo_handle);
}

}  // namespace trq

using namespace trq;

VMK_ReturnStatus qvs_acquire_pslock(uint32_t port_id, uint32_t host_type, vmk_Portset **hdl)
{
    return vmk_PortsetAcquireByPortID(port_id, host_type, hdl);
}

VMK_ReturnStatus qvs_release_pslock(vmk_Portset *hdl)
{
    return vmk_PortsetRelease(hdl);
}

qvs_pshdl_type qvs_get_curr_hdl_type(uint32_t port_id)
{
    uint64_t cpu = qvs_get_pcpuid();
    qvs_pshdl_type type = QVS_PSHDL_NONE;
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Checking port (%d) for lock\n", "qvs_get_curr_hdl_type", port_id);
    vmk_SpinlockReadLock(qvs_portmap_lock);
    if (qvs_portmap_rec *r = qvs_portmap_find(port_id)) {
        TRQ_DBG(qk_debug_print_qvs_portset, "%s: Found port\n", "qvs_get_curr_hdl_type");
        if (qvs_held_here(r, cpu))
            type = (qvs_pshdl_type)r->hdl_type;
    }
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Handle type %d\n", "qvs_get_curr_hdl_type", type);
    return type;
}

qvs_pshdl_type qvs_get_curr_cpu_hdl_type(void)
{
    uint64_t cpu = qvs_get_pcpuid();
    qvs_pshdl_type type = QVS_PSHDL_NONE;
    if (!qvs_cpu_may_hold(cpu))
        return type;
    vmk_SpinlockReadLock(qvs_portmap_lock);
    for (qvs_portmap_rec *r = portmap.next; r != &portmap; r = r->next)
        if (qvs_held_here(r, cpu)) {
            type = (qvs_pshdl_type)r->hdl_type;
            break;
        }
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
    return type;
}

void qvs_lock_all_ports(qvs_pshdl_type type)
{
    uint64_t cpu = qvs_get_pcpuid();
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Locking all ports\n", "qvs_lock_all_ports");
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    vmk_WorldID me = vmk_WorldGetID();
    for (qvs_portmap_rec *r = portmap.next; r != &portmap; r = r->next)
        qvs_portmap_mark(r, type, cpu, me);
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
}

void qvs_unlock_all_ports(void)
{
    TRQ_DBG(qk_debug_print_qvs_portset, "%s: Unlocking all ports\n", "qvs_unlock_all_ports");
    vmk_SpinlockWriteLock(qvs_portmap_lock);
    for (qvs_portmap_rec *r = portmap.next; r != &portmap; r = r->next)
        qvs_portmap_unmark(r);
    vmk_SpinlockWriteUnlock(qvs_portmap_lock);
}

void qk_platform_assert_portmap_lock(void)
{
    uint64_t cpu = qvs_get_pcpuid();
    if (!qvs_cpu_may_hold(cpu))
        return;
    vmk_SpinlockReadLock(qvs_portmap_lock);
    for (qvs_portmap_rec *r = portmap.next; r != &portmap; r = r->next)
        if (qvs_held_here(r, cpu) && (r->hdl_type == QVS_PSHDL_IMMUTABLE || r->hdl_type == QVS_PSHDL_MUTABLE))
            TRQ_ERR(qk_debug_print_qvs_portset,
                    "PLFMESX_INTERNAL_WARN %s: portID %d is holding the portset handle type %d. Unexpected!\n",
                    "qk_platform_assert_portmap_lock", r->port_id, r->hdl_type);
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
}

VMK_ReturnStatus qvs_get_cpuid(uint32_t *cpuid)
{
    void *obj;
    VMK_ReturnStatus st = qvs_cpuinfo_handle == VMK_PCPU_STORAGE_INVALID
                              ? VMK_NOT_FOUND
                              : vmk_PCPUStorageLookup(qvs_cpuinfo_handle, &obj);
    if (st != VMK_OK) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: %s:%d: %s Get cpuid failed %d\n\n", "trq", "qvs_get_cpuid",
                       __LINE__, "qvs_get_cpuid", st);
        if (cpuid)
            *cpuid = (uint32_t)-1;
        return st;
    }
    if (cpuid)
        *cpuid = static_cast<qvs_cpuinfo *>(obj)->cpu_index;
    st = vmk_PCPUStorageRelease(qvs_cpuinfo_handle);
    if (st != VMK_OK) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: %s:%d: %s Failed release PCPUStorage %d\n\n", "trq",
                       "qvs_get_cpuid", __LINE__, "qvs_get_cpuid", st);
        if (cpuid)
            *cpuid = (uint32_t)-1;
    }
    return st;
}

uint32_t qvs_get_cpucnt(void)
{
    vmk_SpinlockLock(qvs_cpuinfo_lock);
    uint32_t n = qvs_cpuinfo_count;
    vmk_SpinlockUnlock(qvs_cpuinfo_lock);
    return n;
}

VMK_ReturnStatus qvs_get_port_type(uint32_t port_id, uint32_t *type)
{
    VMK_ReturnStatus st = TRQ_NOT_FOUND;
    uint32_t t = 2;
    vmk_SpinlockReadLock(qvs_portmap_lock);
    if (qvs_portmap_rec *r = qvs_portmap_find(port_id)) {
        t = r->uplink ? 0 : 1;
        st = VMK_OK;
    }
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
    if (type)
        *type = t;
    return st;
}

const char *qvs_get_dvportid(uint32_t port_id)
{
    const char *id = nullptr;
    vmk_SpinlockReadLock(qvs_portmap_lock);
    if (qvs_portmap_rec *r = qvs_portmap_find(port_id))
        id = r->dvport_id;
    vmk_SpinlockReadUnlock(qvs_portmap_lock);
    return id;
}

void qvs_platform_incr_tql_lock_count(int32_t, const char *, uint32_t) {}

uint32_t qvs_platform_get_tql_lock_count(void)
{
    return 0;
}

int qk_platform_lock_switch(void)
{
    return 0;
}

int qk_platform_unlock_switch(void)
{
    return 0;
}
