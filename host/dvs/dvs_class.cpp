// Portset classes: a module registers a class by name with its
// initialisation operation; the host creates switches of a class.
#include <cstring>

#include "dvs/dvs_internal.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"

// Keeps the registered portset classes by name, with dvs_registry_lock held around each access to
// the map here. A class enters through registration and leaves by unregistration or its module's
// release hook, in both cases only while its portset count is zero, because a portset keeps a
// plain pointer to its dvs_class.
std::mutex dvs_registry_lock;
std::map<std::string, std::unique_ptr<dvs_class>> dvs_classes;

// Returns how many classes the module had on entry, including those erased by this call. With two
// classes, one of them with a portset, a release returns 2 and leaves one; the next call returns
// 1.
static uint32_t dvs_class_release_hook(vmk_ModuleID id, int release)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    uint32_t n = 0;
    for (auto it = dvs_classes.begin(); it != dvs_classes.end();) {
        if (it->second->module == id) {
            n++;
            if (release && it->second->portsets == 0) {
                it = dvs_classes.erase(it);
                continue;
            }
        }
        ++it;
    }
    return n;
}

static void dvs_class_add_release_hook(void)
{
    static std::once_flag once;
    std::call_once(once, [] { hsw_module_add_release_hook("portset class", dvs_class_release_hook); });
}

VMK_ReturnStatus vmk_PortsetClassRegister(vmk_ModuleID module, const char *name, vmk_PortsetClassInitFn init)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetClassRegister"))
        return st;
    if (!name || !name[0] || strlen(name) >= VMK_PORTSET_NAME_MAX || !init)
        return VMK_BAD_PARAM;
    // Done before the registry lock is taken, so that lock is not held while the hook is added.
    dvs_class_add_release_hook();
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    if (dvs_classes.count(name))
        return VMK_EXISTS;
    auto c = std::make_unique<dvs_class>();
    c->name = name;
    c->module = module;
    c->init = init;
    dvs_classes.emplace(name, std::move(c));
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetClassUnregister(const char *name)
{
    if (!name)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    auto it = dvs_classes.find(name);
    if (it == dvs_classes.end())
        return VMK_NOT_FOUND;
    // A class in use stays registered, and the caller may try again once its portsets are gone.
    if (it->second->portsets) {
        hsw_hostlog_printf("dvs: portset class %s unregistered with %u portsets", name, it->second->portsets);
        return VMK_BUSY;
    }
    dvs_classes.erase(it);
    return VMK_OK;
}

uint32_t dvs_class_count(void)
{
    std::lock_guard<std::mutex> g(dvs_registry_lock);
    return (uint32_t)dvs_classes.size();
}
