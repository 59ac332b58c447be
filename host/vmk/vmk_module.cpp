/*
 * Keeps the host's table of modules, with the use count, registration, heap and reboot handler of
 * each. The table sits in a single module_state behind one mutex, and calls that take a module id
 * look its record up and work on it under that lock. The thread's current module id is kept apart
 * from the table, and vmk_ModuleRegister relies on it to know who is calling, so it must be set
 * first. Unloading starts with hsw_module_begin_unload, which bars new uses, and ends in
 * hsw_module_destroy or hsw_module_cancel_unload. Reboot handlers and release hooks are copied out
 * under the lock and called after it is dropped.
 */
#include "vmk_module.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmk_fault.h"

namespace {

// What the host knows of one module. Fields are read and written under module_state::mu; use_count
// holds off unloading, and unloading holds off new uses.
struct module_rec {
    vmk_ModuleID id;
    std::string name;
    int use_count = 0;
    bool registered = false;
    bool unloading = false;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    vmk_ModuleRebootHandler reboot = nullptr;
    void *reboot_data = nullptr;
};

struct release_hook {
    std::string kind;
    hsw_module_release_fn fn;
};

struct module_state {
    std::mutex mu;
    // Held by pointer so that a record keeps its address when the vector grows or an earlier entry
    // is erased.
    std::vector<std::unique_ptr<module_rec>> mods;  // in creation order
    // Only ever counts up, so destroying a module does not hand its id to the next one.
    vmk_ModuleID next_id = 1;
    std::vector<release_hook> hooks;
};

// Built on first use, so a caller running during static initialisation finds a ready table; the
// language makes concurrent first calls construct it once.
module_state &state()
{
    static module_state *s = new module_state;  // outlives static destructors
    return *s;
}

// Set around every call into a module: initial-exec, no TLS look-up call.
thread_local vmk_ModuleID current_id __attribute__((tls_model("initial-exec"))) = VMK_INVALID_MODULE_ID;

// The caller holds s.mu and must keep it while using the result, because hsw_module_destroy frees
// the record.
module_rec *find_locked(module_state &s, vmk_ModuleID id)
{
    for (auto &m : s.mods)
        if (m->id == id)
            return m.get();
    return nullptr;
}

// Runs fn on module id under the state lock; VMK_NOT_FOUND when there is none.
template <typename Fn>
VMK_ReturnStatus with_module(vmk_ModuleID id, Fn fn)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    module_rec *m = find_locked(s, id);
    // fn runs with the mutex held, and std::mutex is not recursive, so fn must not call anything
    // here that locks the state again.
    return m ? fn(*m) : VMK_NOT_FOUND;
}

}  // namespace

vmk_ModuleID hsw_module_current_id(void)
{
    return current_id;
}

// Returns the id that was set before, so a caller can put it back afterwards and calls from one
// module into another can nest.
vmk_ModuleID hsw_module_set_current(vmk_ModuleID id)
{
    vmk_ModuleID prev = current_id;
    current_id = id;
    return prev;
}

VMK_ReturnStatus vmk_ModuleRegister(vmk_ModuleID *id, vmk_revnum revision)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_ModuleRegister"))
        return st;
    if (!id)
        return VMK_BAD_PARAM;
    // Only the top byte has to match: 0x02000000 and 0x02ffffff both give 2 and count as the same
    // revision.
    if ((revision >> 24) != (VMK_API_REVISION >> 24))
        return VMK_NOT_SUPPORTED;
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // The module is taken from the calling thread's current id, not from *id, which is output
    // only. A thread whose current id has no record gets VMK_BAD_PARAM.
    module_rec *m = find_locked(s, current_id);
    if (!m)
        return VMK_BAD_PARAM;
    if (m->registered)
        return VMK_EXISTS;
    m->registered = true;
    *id = m->id;
    return VMK_OK;
}

// Clears only the registration flag; the record, its use count and its reboot handler stay.
// Succeeds also when the module was not registered.
VMK_ReturnStatus vmk_ModuleUnregister(vmk_ModuleID id)
{
    return with_module(id, [](module_rec &m) {
        m.registered = false;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_ModuleIncUseCount(vmk_ModuleID id)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_ModuleIncUseCount"))
        return st;
    return with_module(id, [](module_rec &m) {
        // Refusing here keeps the zero count seen by hsw_module_begin_unload from rising again
        // while the unload goes on.
        if (m.unloading)
            return VMK_BUSY;
        m.use_count++;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_ModuleDecUseCount(vmk_ModuleID id)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_ModuleDecUseCount"))
        return st;
    return with_module(id, [](module_rec &m) {
        // An unmatched decrement is reported and the count stays at zero instead of going
        // negative.
        if (m.use_count == 0)
            return VMK_FAILURE;
        m.use_count--;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_ModuleSetHeapID(vmk_ModuleID id, vmk_HeapID heap)
{
    return with_module(id, [&](module_rec &m) {
        m.heap = heap;
        return VMK_OK;
    });
}

// VMK_INVALID_HEAP_ID means either an unknown module or one whose heap was never set.
vmk_HeapID vmk_ModuleGetHeapID(vmk_ModuleID id)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    module_rec *m = find_locked(s, id);
    return m ? m->heap : VMK_INVALID_HEAP_ID;
}

VMK_ReturnStatus vmk_ModuleRegisterRebootHandler(vmk_ModuleID id, vmk_ModuleRebootHandler handler, void *data)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_ModuleRegisterRebootHandler"))
        return st;
    if (!handler)
        return VMK_BAD_PARAM;
    return with_module(id, [&](module_rec &m) {
        // One handler per module: a later registration replaces the earlier handler together with
        // its data.
        m.reboot = handler;
        m.reboot_data = data;
        return VMK_OK;
    });
}

VMK_ReturnStatus vmk_ModuleUnregisterRebootHandler(vmk_ModuleID id)
{
    return with_module(id, [](module_rec &m) {
        if (!m.reboot)
            return VMK_NOT_FOUND;
        m.reboot = nullptr;
        m.reboot_data = nullptr;
        return VMK_OK;
    });
}

// Takes names of 1 to 31 characters that no existing module has. The name of a destroyed module
// can be used again and gets a new id.
vmk_ModuleID hsw_module_create(const char *name)
{
    if (!name || !name[0] || strlen(name) > 31)
        return VMK_INVALID_MODULE_ID;
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto &m : s.mods)
        if (m->name == name)
            return VMK_INVALID_MODULE_ID;
    auto m = std::make_unique<module_rec>();
    m->id = s.next_id++;
    m->name = name;
    vmk_ModuleID id = m->id;
    s.mods.push_back(std::move(m));
    return id;
}

VMK_ReturnStatus hsw_module_begin_unload(vmk_ModuleID id)
{
    return with_module(id, [](module_rec &m) {
        // The count is tested and the flag set under one lock, so a concurrent
        // vmk_ModuleIncUseCount either comes first and causes VMK_BUSY here, or comes later and is
        // refused.
        if (m.use_count > 0)
            return VMK_BUSY;
        m.unloading = true;
        return VMK_OK;
    });
}

void hsw_module_cancel_unload(vmk_ModuleID id)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (module_rec *m = find_locked(s, id))
        m->unloading = false;
}

VMK_ReturnStatus hsw_module_destroy(vmk_ModuleID id)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto it = s.mods.begin(); it != s.mods.end(); ++it) {
        if ((*it)->id != id)
            continue;
        if ((*it)->use_count > 0)
            return VMK_BUSY;
        s.mods.erase(it);
        return VMK_OK;
    }
    return VMK_NOT_FOUND;
}

vmk_ModuleID hsw_module_find(const char *name)
{
    if (!name)
        return VMK_INVALID_MODULE_ID;
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto &m : s.mods)
        if (m->name == name)
            return m->id;
    return VMK_INVALID_MODULE_ID;
}

const char *hsw_module_name(vmk_ModuleID id)
{
    if (id == VMK_INVALID_MODULE_ID)
        return "host";
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    module_rec *m = find_locked(s, id);
    return m ? m->name.c_str() : "";
}

// -1 marks an unknown module, as 0 is a valid count.
int hsw_module_use_count(vmk_ModuleID id)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    module_rec *m = find_locked(s, id);
    return m ? m->use_count : -1;
}

int hsw_module_is_registered(vmk_ModuleID id)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    module_rec *m = find_locked(s, id);
    return m && m->registered;
}

int hsw_module_count(void)
{
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return (int)s.mods.size();
}

// Calls the handlers newest module first: with A, B and C created in that order, C runs first and
// A last.
void hsw_module_reboot(void)
{
    struct call {
        vmk_ModuleID id;
        vmk_ModuleRebootHandler fn;
        void *data;
    };
    // Handlers run from this copy without the lock, so one that calls back, say to unregister
    // itself, does not deadlock.
    std::vector<call> calls;
    {
        module_state &s = state();
        std::lock_guard<std::mutex> g(s.mu);
        for (auto it = s.mods.rbegin(); it != s.mods.rend(); ++it)
            if ((*it)->reboot)
                calls.push_back({(*it)->id, (*it)->reboot, (*it)->reboot_data});
    }
    for (const call &c : calls) {
        hsw_module_scope scope(c.id);
        c.fn(c.data);
    }
}

void hsw_module_add_release_hook(const char *kind, hsw_module_release_fn fn)
{
    if (!kind || !fn)
        return;
    module_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Hooks are told apart by function, not by kind: adding the same function again changes
    // nothing and the first kind stays.
    for (auto &h : s.hooks)
        if (h.fn == fn)
            return;
    s.hooks.push_back({kind, fn});
}

// With release zero this only counts what the module still holds; otherwise it also clears it. A
// registered module with a reboot handler and one hook returning 3 gives three reports (1, 1 and
// 3) and a total of 5.
uint32_t hsw_module_release_all(vmk_ModuleID id, int release,
                                void (*report)(const char *kind, uint32_t count, void *ctx), void *ctx)
{
    std::vector<release_hook> hooks;
    uint32_t registered = 0, reboot = 0;
    {
        module_state &s = state();
        std::lock_guard<std::mutex> g(s.mu);
        // Copied so that hooks run without the state lock and may call functions here that take
        // it.
        hooks = s.hooks;
        if (module_rec *m = find_locked(s, id)) {
            registered = m->registered;
            reboot = m->reboot != nullptr;
            if (release) {
                m->registered = false;
                m->reboot = nullptr;
                m->reboot_data = nullptr;
            }
        }
    }
    uint32_t total = 0;
    auto note = [&](const char *kind, uint32_t n) {
        if (n == 0)
            return;
        total += n;
        if (report)
            report(kind, n, ctx);
    };
    note("module registration", registered);
    note("reboot handler", reboot);
    // Hooks run in the order they were added, and also when the id has no record in the table.
    for (const release_hook &h : hooks)
        note(h.kind.c_str(), h.fn(id, release));
    return total;
}
