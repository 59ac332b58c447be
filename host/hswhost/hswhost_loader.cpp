/*
 * Loads the host's modules from shared objects in the order given and takes them down in reverse.
 * The vector loaded is the state shared by all of it: a successful load appends to its end, and an
 * unload pops from there. Calls into a module's constructors, init and cleanup run inside an
 * hsw_module_scope for its id. A failed load rolls back only what the same call added, while an
 * unload checks every use count before it touches anything. The holder functions let a caller
 * find, ask and finally end the device opens before it unloads. No lock guards this state, so
 * calls must not overlap.
 */
#include "hswhost_loader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "uw/hsw_dev.h"
#include "vmk/vmk_chardev.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_module.h"

namespace {

typedef int (*init_fn)(void);
typedef void (*cleanup_fn)(void);

// The cleanup pointer leads into the object mapped by dl, so it must not be called after dlclose.
struct loaded_module {
    std::string name;
    vmk_ModuleID id;
    void *dl;
    cleanup_fn cleanup;
};

// The loaded modules, in load order.
std::vector<loaded_module> loaded;
// Why the last load failed.
std::string load_error;

void load_failed(const std::string &why)
{
    load_error = why;
    hsw_hostlog_printf("hswhost: %s", why.c_str());
}

// Callback for hsw_module_release_all. ctx is the module's name as a C string and has to stay
// valid for the whole of that call.
void report_leak(const char *kind, uint32_t count, void *ctx)
{
    hsw_hostlog_printf("hswhost: module %s left %s (%u); released", (const char *)ctx, kind, count);
}

// A symbol of the module object itself (not of a library it links, such as
// the C library's init_module).
void *own_symbol(void *dl, const char *sym)
{
    void *p = dlsym(dl, sym);
    if (!p)
        return nullptr;
    struct link_map *lm = nullptr;
    Dl_info info;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !dladdr(p, &info) || !lm)
        return nullptr;
    // dlsym on a handle searches its dependencies too, so finding a symbol is not enough. The
    // object that contains the address must be the one the handle stands for, by load base or else
    // by file name; otherwise the result is null, as for a missing symbol.
    return (uintptr_t)info.dli_fbase == (uintptr_t)lm->l_addr || strcmp(info.dli_fname, lm->l_name) == 0 ? p
                                                                                                         : nullptr;
}

// Unloads the last loaded module. 0, or -1 when it is in use.
int unload_last(void)
{
    loaded_module &m = loaded.back();
    // A refusal here leaves the entry in loaded, so a later call can try again.
    if (hsw_module_begin_unload(m.id) != VMK_OK) {
        hsw_hostlog_printf("hswhost: module %s is in use (use count %d), not unloaded", m.name.c_str(),
                           hsw_module_use_count(m.id));
        return -1;
    }
    hsw_hostlog_printf("hswhost: unloading module %s", m.name.c_str());
    {
        hsw_module_scope scope(m.id);
        m.cleanup();
    }
    // Runs after cleanup, so that only what cleanup left behind is reported, and before dlclose,
    // while the module's code is still mapped.
    hsw_module_release_all(m.id, 1, report_leak, (void *)m.name.c_str());
    dlclose(m.dl);
    hsw_module_destroy(m.id);
    hsw_hostlog_printf("hswhost: module %s unloaded", m.name.c_str());
    // Comes last because m is a reference into the vector, and its name and id are used up to
    // here.
    loaded.pop_back();
    return 0;
}

// Returns 0 with the module appended to loaded, or -1 with the reason in load_error and nothing
// appended.
int load_one(const char *dir, const char *name)
{
    std::string path = std::string(dir) + "/" + name + ".so";
    vmk_ModuleID id = hsw_module_create(name);
    if (id == VMK_INVALID_MODULE_ID) {
        load_failed(std::string("module ") + name + ": bad or duplicate module name");
        return -1;
    }
    hsw_hostlog_printf("hswhost: loading module %s from %s", name, path.c_str());
    void *dl;
    {
        hsw_module_scope scope(id);  // constructors run as the module
        // RTLD_NOW turns an unresolved function into a load failure here instead of a crash at its
        // first call. RTLD_LOCAL keeps the symbols out of later lookups, so each module can define
        // its own init_module.
        dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!dl) {
        load_failed(std::string("module ") + name + ": cannot load: " + dlerror());
        hsw_module_destroy(id);
        return -1;
    }
    auto init = (init_fn)own_symbol(dl, "init_module");
    auto cleanup = (cleanup_fn)own_symbol(dl, "cleanup_module");
    if (!init || !cleanup) {
        load_failed(std::string("module ") + name + ": no init_module or cleanup_module");
        dlclose(dl);
        hsw_module_destroy(id);
        return -1;
    }
    int rc;
    {
        hsw_module_scope scope(id);
        rc = init();
    }
    if (rc != 0) {
        char code[48];
        // Gives the code both ways: -1 reads "-1 (0xffffffff)".
        snprintf(code, sizeof(code), "%d (0x%x)", rc, (unsigned)rc);
        load_failed(std::string("module ") + name + ": init_module failed: " + code);
        hsw_module_release_all(id, 1, report_leak, (void *)name);
        if (hsw_module_use_count(id) > 0) {
            // Its code may still be needed; keep it mapped.
            hsw_hostlog_printf("hswhost: module %s keeps use count %d after a failed init; not closed", name,
                               hsw_module_use_count(id));
            return -1;
        }
        dlclose(dl);
        hsw_module_destroy(id);
        return -1;
    }
    loaded.push_back({name, id, dl, cleanup});
    hsw_hostlog_printf("hswhost: module %s loaded (id %u)", name, id);
    return 0;
}

// The opens a program holds on the module's devices.
std::vector<hsw_chardev_opener> openers_of(vmk_ModuleID id)
{
    std::vector<hsw_chardev_opener> who(hsw_chardev_openers(id, nullptr, 0));
    // The opens can change between the two calls. With 3 counted first and 5 now, the 3 that fit
    // are kept; with 2 now, the list shrinks to 2.
    who.resize(std::min<size_t>(who.size(), hsw_chardev_openers(id, who.data(), (unsigned)who.size())));
    return who;
}

// A process's program name ("?" when it is gone).
std::string process_name(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE *f = fopen(path, "re");
    if (!f)
        return "?";
    char buf[64] = {};
    bool ok = fgets(buf, sizeof buf, f) != nullptr;
    fclose(f);
    std::string n = ok ? buf : "?";
    while (!n.empty() && (n.back() == '\n' || n.back() == ' '))
        n.pop_back();
    return n.empty() ? "?" : n;
}

// The holders of a module's devices in one log line: each device with each
// of its openers once, "N times" after one that holds it more than once,
// separated by "; ": "device D is open by pid P (NAME)", or when closing
// "device D, still open by pid P (NAME)".
std::string holders_text(const std::vector<hsw_chardev_opener> &who, bool closing)
{
    struct holder {
        // Borrowed from the entries of who, which outlive held.
        const char *device;
        int32_t pid;
        unsigned opens;
    };
    std::vector<holder> held;
    for (const hsw_chardev_opener &o : who) {
        // Two opens of device a by pid 7 and one by pid 9 give "device a is open by pid 7 (x) 2
        // times; device a is open by pid 9 (y)".
        auto same = [&](const holder &h) { return h.pid == o.pid && strcmp(h.device, o.device) == 0; };
        auto it = std::find_if(held.begin(), held.end(), same);
        if (it != held.end())
            it->opens++;
        else
            held.push_back({o.device, o.pid, 1});
    }
    std::string text;
    for (const holder &h : held) {
        char one[HSW_CHARDEV_NAME_MAX + 128];
        std::string name = process_name(h.pid);
        if (closing)
            snprintf(one, sizeof one, "device %s, still open by pid %d (%s)", h.device, (int)h.pid, name.c_str());
        else
            snprintf(one, sizeof one, "device %s is open by pid %d (%s)", h.device, (int)h.pid, name.c_str());
        text += (text.empty() ? "" : "; ") + std::string(one);
        if (h.opens > 1) {
            text += ' ';
            text += std::to_string(h.opens);
            text += " times";
        }
    }
    return text;
}

}  // namespace

const char *hsw_loader_default_dir(void)
{
    // Worked out on the first call and unchanged afterwards, so the returned pointer stays valid.
    static std::string dir;
    if (dir.empty()) {
        char buf[PATH_MAX];
        // readlink adds no terminating NUL; the string is built from the length n.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, (size_t)n) : std::string(".");
        size_t slash = exe.rfind('/');
        // A program at /opt/h/bin/hswhost gives /opt/h/bin/../modules, which realpath shortens to
        // /opt/h/modules. If that directory does not exist, the unresolved path is kept.
        dir = (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/../modules";
        if (char *real = realpath(dir.c_str(), nullptr)) {
            dir = real;
            free(real);
        }
    }
    return dir.c_str();
}

int hsw_loader_load(const char *dir, const char *const *names, unsigned n)
{
    // Marks where a rollback stops. With 2 modules loaded earlier and the third of three new ones
    // failing, the size goes from 4 back to 2.
    size_t before = loaded.size();
    load_error.clear();
    for (unsigned i = 0; i < n; i++) {
        if (load_one(dir, names[i]) == 0)
            continue;
        hsw_hostlog_printf("hswhost: load stopped at module %s; unloading the %zu loaded before it", names[i],
                           loaded.size() - before);
        // Stops at the first module in use; that one and those below it stay in loaded. load_error
        // still holds the reason for the failed load, as unload_last only logs.
        while (loaded.size() > before)
            if (unload_last() != 0)
                break;
        return -1;
    }
    return 0;
}

namespace {

// The control tunnel's thread holds its module until "quit" is written to
// its device, as the host's unload does first; waits up to 2 s for it.
void stop_tunnel_thread(void)
{
    vmk_ModuleID id = 0;
    for (auto &m : loaded)
        if (m.name == "stun")
            id = m.id;
    if (!id)
        return;
    int fd = hsw_dev_open("/vmfs/devices/char/vmkdriver/stun", O_WRONLY);
    if (fd < 0)
        return;
    bool sent = hsw_dev_write(fd, "quit", 4) == 4;
    hsw_dev_close(fd);
    // 200 rounds of 10 ms, skipped when the write failed. Running out of time is not reported
    // here; the caller's use count check decides.
    for (int i = 0; sent && i < 200 && hsw_module_use_count(id) > 0; i++)
        usleep(10000);
}

}  // namespace

int hsw_loader_unload(void)
{
    // Has to precede the check below, which would otherwise count the thread's hold as a use and
    // refuse.
    stop_tunnel_thread();
    // All or nothing: a module still in use keeps every module loaded.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        if (int n = hsw_module_use_count(it->id); n > 0) {
            hsw_hostlog_printf("hswhost: module %s is in use (use count %d), nothing unloaded", it->name.c_str(), n);
            return -1;
        }
    }
    // unload_last asks again for each module, so a -1 from here can follow the removal of modules
    // loaded later; the rest stay in loaded.
    while (!loaded.empty())
        if (unload_last() != 0)
            return -1;
    return 0;
}

// Returns the number of opens found, not of processes: one process with two opens counts as 2.
unsigned hsw_loader_ask_holders(void)
{
    // Opens whose openers just went away are not holders: their closes run first.
    hsw_chardev_settle(2000);
    unsigned found = 0;
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        int uses = hsw_module_use_count(it->id);
        if (uses <= 0)
            continue;
        std::vector<hsw_chardev_opener> who = openers_of(it->id);
        // In use, but not through a device open, so there is nobody to ask.
        if (who.empty())
            continue;
        hsw_hostlog_printf("hswhost: module %s is in use (use count %d): %s", it->name.c_str(), uses,
                           holders_text(who, false).c_str());
        hsw_chardev_ask_close(it->id);
        found += (unsigned)who.size();
    }
    return found;
}

// Counts without settling first and changes nothing, so it can be called repeatedly to watch
// holders leave.
unsigned hsw_loader_holders(void)
{
    unsigned n = 0;
    for (auto &m : loaded)
        n += hsw_chardev_openers(m.id, nullptr, 0);
    return n;
}

unsigned hsw_loader_end_holders(void)
{
    unsigned ended = 0;
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
        std::vector<hsw_chardev_opener> who = openers_of(it->id);
        if (who.empty())
            continue;
        // Logged before the opens are ended, while they can still be listed.
        hsw_hostlog_printf("hswhost: module %s: closing %s", it->name.c_str(),
                           holders_text(who, true).c_str());
        ended += hsw_chardev_end_opens(it->id);
    }
    hsw_chardev_settle(2000);
    return ended;
}

// Returns the full count even when it exceeds max, so a caller can tell that names was too short.
// The pointers belong to loaded and hold only until the next load or unload.
unsigned hsw_loader_loaded(const char **names, unsigned max)
{
    for (unsigned i = 0; i < loaded.size() && i < max; i++)
        names[i] = loaded[i].name.c_str();
    return (unsigned)loaded.size();
}

// Empty after a successful load; the next load overwrites it.
const char *hsw_loader_error(void)
{
    return load_error.c_str();
}
