#include "vmk_fault.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vmk_internal.h"
#include "vmk_module.h"

std::atomic<uint32_t> hsw_fault_armed_count{0};
std::atomic<uint32_t> hsw_vmk::faults_armed{0};

namespace {

struct fault {
    std::string fn;       // function name
    std::string module;   // "" for any module
    uint32_t remaining = 0;
    uint32_t fired = 0;
    uint32_t passes = 0;   // calls still to go through before the first fault
    VMK_ReturnStatus status = VMK_FAILURE;
};

struct fault_state {
    std::mutex mu;
    std::vector<fault> faults;
};

fault_state &state()
{
    static fault_state *s = new fault_state;
    return *s;
}

void split(const char *spec, std::string &fn, std::string &module)
{
    const char *at = strchr(spec, '@');
    if (at) {
        fn.assign(spec, at - spec);
        module = at + 1;
    } else {
        fn = spec;
        module.clear();
    }
}

fault *find_locked(fault_state &s, const std::string &fn, const std::string &module)
{
    for (fault &f : s.faults)
        if (f.fn == fn && f.module == module)
            return &f;
    return nullptr;
}

void recount_locked(fault_state &s)
{
    uint32_t n = 0;
    for (const fault &f : s.faults)
        if (f.remaining)
            n++;
    hsw_fault_armed_count.store(n, std::memory_order_relaxed);
    hsw_vmk::faults_armed.store(n, std::memory_order_relaxed);
}

// One counter of the fault armed as spec; 0 when none is.
uint32_t fault_counter(const char *spec, uint32_t fault::*counter)
{
    if (!spec)
        return 0;
    std::string fn, module;
    split(spec, fn, module);
    fault_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    fault *f = find_locked(s, fn, module);
    return f ? f->*counter : 0;
}

}  // namespace

VMK_ReturnStatus hsw_fault_check_slow(const char *fn)
{
    fault_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    const char *mod = nullptr;
    for (fault &f : s.faults) {
        if (!f.remaining || f.fn != fn)
            continue;
        if (!f.module.empty()) {
            if (!mod)
                mod = hsw_module_name(hsw_module_current_id());
            if (f.module != mod)
                continue;
        }
        if (f.passes) {
            f.passes--;
            return VMK_OK;
        }
        f.remaining--;
        f.fired++;
        if (!f.remaining)
            recount_locked(s);
        return f.status;
    }
    return VMK_OK;
}

VMK_ReturnStatus hsw_fault_arm(const char *spec, uint32_t count, VMK_ReturnStatus status)
{
    return hsw_fault_arm_after(spec, 0, count, status);
}

VMK_ReturnStatus hsw_fault_arm_after(const char *spec, uint32_t passes, uint32_t count, VMK_ReturnStatus status)
{
    if (!spec || !spec[0] || spec[0] == '@' || status == VMK_OK)
        return VMK_BAD_PARAM;
    std::string fn, module;
    split(spec, fn, module);
    fault_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    fault *f = find_locked(s, fn, module);
    if (!f) {
        s.faults.push_back(fault{fn, module, 0, 0, status});
        f = &s.faults.back();
    }
    f->remaining = count;
    f->passes = count ? passes : 0;
    f->status = status;
    recount_locked(s);
    return VMK_OK;
}

uint32_t hsw_fault_remaining(const char *spec)
{
    return fault_counter(spec, &fault::remaining);
}

uint32_t hsw_fault_fired(const char *spec)
{
    return fault_counter(spec, &fault::fired);
}

void hsw_fault_clear(void)
{
    fault_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.faults.clear();
    recount_locked(s);
}

int hsw_fault_parse(const char *spec)
{
    if (!spec)
        return -1;
    std::string all = spec;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find(',', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) {
            if (end == all.size())
                break;
            continue;
        }
        size_t c1 = item.find(':');
        if (c1 == std::string::npos || c1 == 0)
            return -1;
        std::string name = item.substr(0, c1);
        std::string rest = item.substr(c1 + 1);
        size_t c2 = rest.find(':');
        std::string count_s = rest.substr(0, c2);
        std::string status_s = c2 == std::string::npos ? "" : rest.substr(c2 + 1);
        char *e = nullptr;
        if (count_s.empty())
            return -1;
        unsigned long count = strtoul(count_s.c_str(), &e, 10);
        if (*e || count > 0xFFFFFFFFul)
            return -1;
        VMK_ReturnStatus status = VMK_FAILURE;
        if (!status_s.empty()) {
            unsigned long v = strtoul(status_s.c_str(), &e, 0);
            if (*e || v == 0 || v > 0xFFFFFFFFul)
                return -1;
            status = (VMK_ReturnStatus)v;
        }
        if (hsw_fault_arm(name.c_str(), (uint32_t)count, status) != VMK_OK)
            return -1;
        if (end == all.size())
            break;
    }
    return 0;
}

int hsw_fault_load_env(void)
{
    const char *spec = getenv("HSW_FAULTS");
    if (!spec || !spec[0])
        return 0;
    return hsw_fault_parse(spec);
}
