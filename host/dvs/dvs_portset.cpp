// Portsets: switch creation and destruction on the host, the portset
// handles (immutable shared, mutable exclusive, per thread), the port-count
// announcement and the management port.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dvs/dvs_internal.h"
#include "netdev/netdev.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pcpu.h"

// Registers switches by name and controls access to them. Creation registers a portset, then runs
// the class's init under a mutable hold; destruction marks it, removes ports, runs the module's
// destroy operation and moves it to the graveyard. Threads find a portset by name or port ID, lock
// it through a per-thread table of counted holds, then check that it is still registered. Where
// both locks are held, the portset's lock comes first and dvs_registry_lock second, so waiting for
// a portset while holding dvs_registry_lock can deadlock.
std::map<std::string, std::unique_ptr<vmk_PortsetInt>> dvs_portsets;
// Zero means no limit. vmk_PortsetSetMaxPorts tests it when a maximum is set, so storing a lower
// limit later leaves maximums already set as they are.
std::atomic<uint32_t> dvs_max_ports_limit{0};
// Destroyed portsets stay allocated: a thread may have looked one up and be
// about to acquire it; it then finds it marked destroyed.
static std::vector<std::unique_ptr<vmk_PortsetInt>> dvs_portset_graveyard;
// Handed out under dvs_registry_lock and not taken back: a creation whose init fails still uses up
// its index.
static uint32_t dvs_portset_next_index = 0;

// --- Handles ------------------------------------------------------------------

namespace {
// One portset held by this thread. The kind selects the matching unlock, the count says how many
// releases are still due.
struct dvs_hold {
    vmk_Portset *ps;
    uint32_t kind;
    uint32_t count;
};
// Limits the different portsets one thread holds at once; taking a held one again needs no new
// slot. With 8 held, a ninth gives VMK_LIMIT_EXCEEDED.
constexpr int DVS_MAX_HOLDS = 8;
// Read on every frame sent: initial-exec, no TLS look-up call.
thread_local dvs_hold dvs_holds[DVS_MAX_HOLDS] __attribute__((tls_model("initial-exec")));
// Entries 0 to dvs_nholds - 1 are in use, in no fixed order, because a release fills the gap with
// the last entry.
thread_local int dvs_nholds __attribute__((tls_model("initial-exec"))) = 0;

// The result points into this thread's table; after a release it may describe another portset, so
// don't keep it across one.
dvs_hold *dvs_find_hold(vmk_Portset *ps)
{
    for (int i = 0; i < dvs_nholds; i++)
        if (dvs_holds[i].ps == ps)
            return &dvs_holds[i];
    return nullptr;
}
}  // namespace

VMK_ReturnStatus dvs_portset_acquire(vmk_Portset *ps, uint32_t kind)
{
    if (kind != VMK_PORTSET_HANDLE_IMMUTABLE && kind != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    if (dvs_hold *h = dvs_find_hold(ps)) {
        // Going from shared to exclusive would make the thread wait for its own shared lock, so it
        // is refused. The reverse is allowed: an immutable request under a mutable hold just
        // counts, and the hold stays mutable.
        if (kind == VMK_PORTSET_HANDLE_MUTABLE && h->kind != VMK_PORTSET_HANDLE_MUTABLE) {
            hsw_hostlog_printf("dvs: mutable acquisition of portset %s under an immutable hold refused",
                               ps->name.c_str());
            return VMK_BUSY;
        }
        h->count++;
        return VMK_OK;
    }
    if (dvs_nholds == DVS_MAX_HOLDS)
        return VMK_LIMIT_EXCEEDED;
    // A plain try comes first, so an uncontended acquisition skips the block begin and end calls.
    bool got = kind == VMK_PORTSET_HANDLE_MUTABLE ? ps->lock.try_lock() : ps->lock.try_lock_shared();
    if (!got) {
        // Waiting gives the CPU up.
        uint32_t tok = hsw_cpu_block_begin();
        if (kind == VMK_PORTSET_HANDLE_MUTABLE)
            ps->lock.lock();
        else
            ps->lock.lock_shared();
        hsw_cpu_block_end(tok);
    }
    dvs_holds[dvs_nholds++] = {ps, kind, 1};
    return VMK_OK;
}

// Takes the portset like dvs_portset_acquire, but stops waiting with VMK_NOT_FOUND, holding
// nothing, once give_up is seen set. A free lock is taken even if give_up is already true, since
// the try comes before the test.
VMK_ReturnStatus dvs_portset_acquire_unless(vmk_Portset *ps, uint32_t kind, const std::atomic<bool> &give_up)
{
    // A nested acquisition never waits, so give_up plays no part in it.
    if (dvs_find_hold(ps))
        return dvs_portset_acquire(ps, kind);
    if (kind != VMK_PORTSET_HANDLE_IMMUTABLE && kind != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    if (dvs_nholds == DVS_MAX_HOLDS)
        return VMK_LIMIT_EXCEEDED;
    // Polls with plain tries rather than a timed wait: the thread sanitizer
    // does not see a timed rwlock acquisition as a lock. give_up is looked at
    // every 2 ms as before.
    auto step = std::chrono::milliseconds(2);
    auto deadline = std::chrono::steady_clock::now() + step;
    while (!(kind == VMK_PORTSET_HANDLE_MUTABLE ? ps->lock.try_lock() : ps->lock.try_lock_shared())) {
        // Between two looks at give_up the loop sleeps at least 50 microseconds a time, so at most
        // 40 sleeps fit into one step of 2 ms.
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        if (give_up.load())
            return VMK_NOT_FOUND;
        deadline = std::chrono::steady_clock::now() + step;
    }
    dvs_holds[dvs_nholds++] = {ps, kind, 1};
    return VMK_OK;
}

void dvs_portset_release(vmk_Portset *ps)
{
    dvs_hold *h = dvs_find_hold(ps);
    if (!h)
        return;
    // Nested holds unwind here: after two acquisitions the first release lowers the count to 1 and
    // keeps the lock, the second reaches 0 and unlocks.
    if (--h->count)
        return;
    // The kind recorded at the first acquisition decides the unlock. Then the last entry moves
    // into the freed slot: with A, B, C held, releasing A leaves C, B and a count of 2.
    if (h->kind == VMK_PORTSET_HANDLE_MUTABLE)
        ps->lock.unlock();
    else
        ps->lock.unlock_shared();
    *h = dvs_holds[--dvs_nholds];
}

// Tells about the calling thread alone: 0 means that this thread has no hold, though others may.
uint32_t dvs_portset_held_kind(vmk_Portset *ps)
{
    dvs_hold *h = dvs_find_hold(ps);
    return h ? h->kind : 0;
}

uint32_t vmk_PortsetHeldKind(vmk_Portset *ps)
{
    return dvs_portset_held_kind(ps);
}

// Callers in this file hold dvs_registry_lock around the call. The pointer stays valid after
// unlocking because buried portsets are not freed.
vmk_Portset *dvs_portset_lookup(const char *name)
{
    auto it = dvs_portsets.find(name ? name : "");
    return it == dvs_portsets.end() ? nullptr : it->second.get();
}

// Closes the gap between finding a portset and locking it, during which the switch may have been
// destroyed.
static VMK_ReturnStatus dvs_acquire_checked(vmk_Portset *ps, uint32_t kind, vmk_Portset **out)
{
    VMK_ReturnStatus st = dvs_portset_acquire(ps, kind);
    if (st != VMK_OK)
        return st;
    bool gone;
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        // Compares pointers, not just names: if a new switch has taken the same name meanwhile,
        // the old portset still counts as gone.
        gone = dvs_portset_lookup(ps->name.c_str()) != ps;
    }
    if (gone) {
        dvs_portset_release(ps);
        return VMK_NOT_FOUND;
    }
    *out = ps;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetAcquireByPortID(vmk_SwitchPortID port, uint32_t kind, vmk_Portset **out)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetAcquireByPortID"))
        return st;
    if (!out)
        return VMK_BAD_PARAM;
    *out = nullptr;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    return dvs_acquire_checked(p->ps, kind, out);
}

VMK_ReturnStatus vmk_PortsetAcquireByName(const char *name, uint32_t kind, vmk_Portset **out)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetAcquireByName"))
        return st;
    if (!out || !name)
        return VMK_BAD_PARAM;
    *out = nullptr;
    vmk_Portset *ps;
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        // The registry lock ends with this block, before the wait for the portset's own lock in
        // dvs_acquire_checked, which takes the registry lock second.
        ps = dvs_portset_lookup(name);
    }
    if (!ps)
        return VMK_NOT_FOUND;
    return dvs_acquire_checked(ps, kind, out);
}

VMK_ReturnStatus vmk_PortsetRelease(vmk_Portset *ps)
{
    if (!ps || !dvs_find_hold(ps))
        return VMK_BAD_PARAM;
    dvs_portset_release(ps);
    return VMK_OK;
}

// --- Calls of the class's module ---------------------------------------------

const char *vmk_PortsetName(vmk_Portset *ps)
{
    return ps ? ps->name.c_str() : nullptr;
}

uint32_t vmk_PortsetSize(vmk_Portset *ps)
{
    return ps ? ps->size : 0;
}

VMK_ReturnStatus vmk_PortsetSetMaxPorts(vmk_Portset *ps, uint32_t maxPorts)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetSetMaxPorts"))
        return st;
    // The mutable hold must belong to the calling thread; one held by another thread doesn't
    // count.
    if (!ps || vmk_PortsetHeldKind(ps) != VMK_PORTSET_HANDLE_MUTABLE || maxPorts == 0)
        return VMK_BAD_PARAM;
    uint32_t limit = dvs_max_ports_limit.load();
    if (limit && maxPorts > limit) {
        hsw_hostlog_printf("dvs: portset %s: maximum of %u ports refused", ps->name.c_str(), maxPorts);
        return VMK_LIMIT_EXCEEDED;
    }
    ps->max_ports = maxPorts;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetSetOps(vmk_Portset *ps, const vmk_PortsetOps *ops)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetSetOps"))
        return st;
    if (!ps || !ops || vmk_PortsetHeldKind(ps) != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    // Copies the table, so the caller's struct may go away, but the functions it points to must
    // stay callable until the switch is destroyed.
    ps->ops = *ops;
    ps->ops_set = true;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetReserveMgmtPort(vmk_Portset *ps)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetReserveMgmtPort"))
        return st;
    if (!ps || vmk_PortsetHeldKind(ps) != VMK_PORTSET_HANDLE_MUTABLE)
        return VMK_BAD_PARAM;
    // A mgmt_port of 0 means none, so a portset gets at most one at a time.
    if (ps->mgmt_port)
        return VMK_EXISTS;
    // The host's own port: it carries the host's management traffic (a mem
    // backend keeps what the switch sends it) and is no client of the switch.
    std::shared_ptr<dvs_port> p = dvs_port_create(ps, "Management", false, false);
    if (!p)
        return VMK_LIMIT_EXCEEDED;
    std::string err;
    if (hsw_netdev_open("mem", p->id, &p->dev, &err) != VMK_OK) {
        // mgmt_port is still 0 here, so a later call can try again after this failure.
        dvs_port_destroy(p);
        return VMK_NO_MEMORY;
    }
    p->backend_spec = "mem";
    {
        std::lock_guard<std::mutex> g(p->attr_lock);
        p->reserved = p->connected = p->enabled = true;
        p->blocked = false;
        dvs_port_attrs_changed(*p);
    }
    // Recorded last, once the port has its backend and its flags.
    ps->mgmt_port = p->id;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetGetMgmtPort(vmk_Portset *ps, vmk_SwitchPortID *port)
{
    if (!ps || !port)
        return VMK_BAD_PARAM;
    *port = ps->mgmt_port;
    // Without a management port the caller gets VMK_NOT_FOUND and a port ID of 0.
    return ps->mgmt_port ? VMK_OK : VMK_NOT_FOUND;
}

static std::atomic<bool> dvs_sampling{false};

vmk_Bool vmk_PortsetSchedSamplingActive(void)
{
    return dvs_sampling.load();
}

// --- Management plane ----------------------------------------------------------

void dvs_set_max_ports_limit(uint32_t limit)
{
    dvs_max_ports_limit.store(limit);
}

void dvs_set_sampling(vmk_Bool on)
{
    dvs_sampling.store(on);
}

// Forgets the ports still on a portset that goes away (no operations run).
static void dvs_portset_drop_ports(vmk_Portset *ps, const char *why)
{
    // Ports are gathered first and destroyed after the lock is dropped, so dvs_port_destroy runs
    // neither under dvs_registry_lock nor amid a walk over dvs_ports. The shared pointers keep
    // them alive in between.
    std::vector<std::shared_ptr<dvs_port>> left;
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        for (auto &kv : dvs_ports)
            if (kv.second->ps == ps)
                left.push_back(kv.second);
    }
    for (auto &p : left) {
        // The management port is expected to remain until now, so it goes without a log line.
        if (p->id != ps->mgmt_port)
            hsw_hostlog_printf("dvs: portset %s: port %u (%s) left %s", ps->name.c_str(), p->id, p->name.c_str(),
                               why);
        dvs_port_destroy(p);
    }
    ps->mgmt_port = 0;
}

static void dvs_portset_bury(vmk_Portset *ps)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    auto it = dvs_portsets.find(ps->name);
    if (it != dvs_portsets.end() && it->second.get() == ps) {
        // Ownership moves to the graveyard before the erase; erasing alone would free the portset
        // under threads that still hold its pointer.
        dvs_portset_graveyard.push_back(std::move(it->second));
        dvs_portsets.erase(it);
    }
    if (ps->cls)
        ps->cls->portsets--;
}

VMK_ReturnStatus dvs_switch_create(const char *class_name, const char *name, uint32_t size, const char *uuid)
{
    // Accepts sizes from 1 to 4096 and names that leave room for a terminator within
    // VMK_PORTSET_NAME_MAX.
    if (!class_name || !name || !name[0] || strlen(name) >= VMK_PORTSET_NAME_MAX || size == 0 || size > 4096)
        return VMK_BAD_PARAM;
    vmk_Portset *ps;
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        auto c = dvs_classes.find(class_name);
        if (c == dvs_classes.end())
            return VMK_NOT_FOUND;
        // Checked under the same lock as the insertion below, so two creations of one name can't
        // both succeed.
        if (dvs_portsets.count(name))
            return VMK_EXISTS;
        auto p = std::make_unique<vmk_PortsetInt>();
        p->name = name;
        p->uuid = uuid ? uuid : "";
        p->size = size;
        p->index = dvs_portset_next_index++;
        p->cls = c->second.get();
        p->module = c->second->module;
        c->second->portsets++;
        ps = p.get();
        dvs_portsets.emplace(name, std::move(p));
    }
    // init runs under this hold because calls such as vmk_PortsetSetOps and
    // vmk_PortsetReserveMgmtPort demand a mutable hold of the calling thread.
    dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    VMK_ReturnStatus st;
    {
        hsw_cpu_run_begin();
        hsw_module_scope scope(ps->module);
        st = ps->cls->init(ps);
        hsw_cpu_run_end();
    }
    if (st != VMK_OK) {
        hsw_hostlog_printf("dvs: switch %s of class %s not created: %s", name, class_name,
                           vmk_StatusToString(st));
        {
            std::lock_guard<std::mutex> g(dvs_registry_lock);
            // Makes a concurrent dvs_switch_destroy return VMK_NOT_FOUND, so the portset isn't
            // torn down twice and the class's count drops once.
            ps->destroying = true;
        }
        dvs_portset_drop_ports(ps, "by a failed switch creation");
        dvs_portset_release(ps);
        dvs_portset_bury(ps);
        return st;
    }
    dvs_portset_release(ps);
    hsw_hostlog_printf("dvs: switch %s of class %s created with %u ports", name, class_name, size);
    return VMK_OK;
}

VMK_ReturnStatus dvs_switch_destroy(const char *name)
{
    vmk_Portset *ps;
    std::vector<vmk_SwitchPortID> host_ports;
    {
        std::lock_guard<std::mutex> g(dvs_registry_lock);
        ps = dvs_portset_lookup(name);
        if (!ps || ps->destroying)
            return VMK_NOT_FOUND;
        // Tested and set under one lock, so of two concurrent calls one goes on and the other gets
        // VMK_NOT_FOUND.
        ps->destroying = true;
        for (auto &kv : dvs_ports)
            if (kv.second->ps == ps && !kv.second->internal && kv.first != ps->mgmt_port)
                host_ports.push_back(kv.first);
    }
    for (vmk_SwitchPortID id : host_ports)
        dvs_port_remove(id);
    dvs_portset_acquire(ps, VMK_PORTSET_HANDLE_MUTABLE);
    // A module that set no operations, or no destroy among them, is skipped and its ports are
    // simply dropped.
    if (ps->ops_set && ps->ops.destroy) {
        hsw_cpu_run_begin();
        hsw_module_scope scope(ps->module);
        ps->ops.destroy(ps);
        hsw_cpu_run_end();
    }
    dvs_portset_drop_ports(ps, "after the switch was destroyed");
    dvs_portset_release(ps);
    dvs_portset_bury(ps);
    hsw_hostlog_printf("dvs: switch %s destroyed", name);
    return VMK_OK;
}

VMK_ReturnStatus dvs_portset_get_info(const char *ps_name, dvs_portset_info *info)
{
    if (!info)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    vmk_Portset *ps = dvs_portset_lookup(ps_name);
    if (!ps)
        return VMK_NOT_FOUND;
    info->name = ps->name;
    info->class_name = ps->cls ? ps->cls->name : "";
    info->uuid = ps->uuid;
    info->size = ps->size;
    info->max_ports = ps->max_ports;
    info->mgmt_port = ps->mgmt_port;
    // Emptied first, so a caller may reuse one info for several switches. The list includes
    // internal ports and the management port.
    info->ports.clear();
    for (auto &kv : dvs_ports)
        if (kv.second->ps == ps)
            info->ports.push_back(kv.first);
    return VMK_OK;
}

// Returns a copy in name order, which may be outdated once the lock is dropped. A switch being
// destroyed stays listed until it is buried.
std::vector<std::string> dvs_portset_names(void)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    std::vector<std::string> v;
    for (auto &kv : dvs_portsets)
        v.push_back(kv.first);
    return v;
}

uint32_t dvs_portset_count(void)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    return (uint32_t)dvs_portsets.size();
}
