// Log components over the host log writer.
#include "vmk_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"

// Node of the singly linked registry list. List membership and next change under reg_mu, while
// level is atomic because it is read and set without that lock.
struct vmk_LogComponentInt {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_Name name;
    std::atomic<int32_t> level;
    vmk_LogComponentInt *next;
};

namespace {

constexpr uint32_t log_magic = 0x4c4f4743;  // "LOGC"
// Guards comps and comp_total. The two line counters are atomic instead, since emit updates them
// without taking this lock.
std::mutex reg_mu;
vmk_LogComponentInt *comps = nullptr;
uint32_t comp_total = 0;
std::atomic<uint64_t> alerts{0};
std::atomic<uint64_t> lines{0};

bool valid(vmk_LogComponent c)
{
    return c && c->magic == log_magic;
}

// Formats into a stack buffer first and uses the heap only for text that does not fit, so ordinary
// lines need no allocation here.
void emit(int32_t urgency, const char *fmt, va_list ap)
{
    char buf[1024];
    va_list cp;
    // The first pass consumes a copy, because a va_list cannot be read again after vsnprintf; ap
    // stays fresh for the second pass.
    va_copy(cp, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, cp);
    va_end(cp);
    // A formatting error drops the line before either counter moves.
    if (n < 0)
        return;
    if (urgency >= VMK_LOG_URGENCY_ALERT)
        alerts.fetch_add(1);
    lines.fetch_add(1);
    // n leaves out the terminator: 1023 characters still fit in buf, while 1024 go through a
    // vector of 1025 bytes.
    if ((size_t)n < sizeof buf) {
        hsw_hostlog_write(buf, (size_t)n);
        return;
    }
    std::vector<char> big((size_t)n + 1);
    vsnprintf(big.data(), big.size(), fmt, ap);
    hsw_hostlog_write(big.data(), (size_t)n);
}

}  // namespace

VMK_ReturnStatus vmk_LogRegister(const vmk_LogProperties *props, vmk_LogComponent *out)
{
    if (!props || !out || props->name.string[0] == 0)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_LogRegister"))
        return st;
    std::lock_guard<std::mutex> g(reg_mu);
    // Names are unique across modules, not within one: the owning module is not compared.
    for (vmk_LogComponentInt *c = comps; c; c = c->next)
        if (strncmp(c->name.string, props->name.string, VMK_MISC_NAME_MAX) == 0)
            return VMK_EXISTS;
    auto *c = new vmk_LogComponentInt;
    c->magic = log_magic;
    c->module = props->module;
    c->name = props->name;
    // Forces a terminator, as vmk_LogGetName hands this array out as a C string.
    c->name.string[VMK_MISC_NAME_MAX - 1] = 0;
    c->level.store(props->defaultLevel);
    c->next = comps;
    comps = c;
    comp_total++;
    *out = c;
    return VMK_OK;
}

VMK_ReturnStatus vmk_LogUnregister(vmk_LogComponent comp)
{
    if (!valid(comp))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_LogUnregister"))
        return st;
    std::lock_guard<std::mutex> g(reg_mu);
    // pp points at the link leading to the current node, so unlinking the head needs no special
    // case.
    vmk_LogComponentInt **pp = &comps;
    while (*pp && *pp != comp)
        pp = &(*pp)->next;
    if (!*pp)
        return VMK_NOT_FOUND;
    *pp = comp->next;
    comp_total--;
    comp->magic = 0;
    delete comp;
    return VMK_OK;
}

const char *vmk_LogGetName(vmk_LogComponent comp)
{
    return valid(comp) ? comp->name.string : "";
}

int32_t vmk_LogGetCurrentLogLevel(vmk_LogComponent comp)
{
    return valid(comp) ? comp->level.load() : 0;
}

VMK_ReturnStatus vmk_LogSetCurrentLogLevel(vmk_LogComponent comp, int32_t level)
{
    if (!valid(comp))
        return VMK_BAD_PARAM;
    comp->level.store(level);
    return VMK_OK;
}

void vmk_LogLevelV(vmk_LogComponent comp, int32_t urgency, int32_t level, const char *fmt, va_list ap)
{
    // With a current level of 2, a line of level 2 is written and one of level 3 is dropped here,
    // neither formatted nor counted.
    if (!valid(comp) || !fmt || level > comp->level.load())
        return;
    emit(urgency, fmt, ap);
}

void vmk_LogLevel(vmk_LogComponent comp, int32_t urgency, int32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmk_LogLevelV(comp, urgency, level, fmt, ap);
    va_end(ap);
}

void vmk_LogNoLevelV(int32_t urgency, const char *fmt, va_list ap)
{
    if (fmt)
        emit(urgency, fmt, ap);
}

void vmk_LogNoLevel(int32_t urgency, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vmk_LogNoLevelV(urgency, fmt, ap);
    va_end(ap);
}

uint32_t hsw_log_component_count(void)
{
    std::lock_guard<std::mutex> g(reg_mu);
    return comp_total;
}

uint64_t hsw_log_alerts(void)
{
    return alerts.load();
}

uint64_t hsw_log_lines(void)
{
    return lines.load();
}

// With release zero this only counts the module's components; otherwise it also unlinks and frees
// them. The count returned is the same either way.
uint32_t hsw_vmk::log_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    std::lock_guard<std::mutex> g(reg_mu);
    uint32_t n = 0;
    vmk_LogComponentInt **pp = &comps;
    while (*pp) {
        vmk_LogComponentInt *c = *pp;
        if (c->module == id) {
            n++;
            if (release) {
                *pp = c->next;
                comp_total--;
                c->magic = 0;
                delete c;
                // *pp already names the successor, so pp must stay; moving on would read the freed
                // node.
                continue;
            }
        }
        pp = &c->next;
    }
    return n;
}
