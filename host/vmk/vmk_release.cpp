// Registers the per-module release of the stand-in's objects with the
// module registry, in the order they must go: users of a thing before it.
#include "vmk_internal.h"
#include "vmk_module.h"

namespace {

[[maybe_unused]] const bool registered = [] {
    hsw_module_add_release_hook("helper world", hsw_vmk::helper_release);
    hsw_module_add_release_hook("world", hsw_vmk::world_release);
    hsw_module_add_release_hook("timer", hsw_vmk::timer_release);
    hsw_module_add_release_hook("timer queue", hsw_vmk::timer_queue_release);
    hsw_module_add_release_hook("per-CPU storage", hsw_vmk::pcpu_release);
    hsw_module_add_release_hook("log component", hsw_vmk::log_release);
    hsw_module_add_release_hook("spin lock", hsw_vmk::lock_release);
    hsw_module_add_release_hook("lock domain", hsw_vmk::domain_release);
    hsw_module_add_release_hook("heap", hsw_vmk::heap_release);
    return true;
}();

}  // namespace
