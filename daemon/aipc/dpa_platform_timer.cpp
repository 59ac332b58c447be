#include "dpa_platform_timer.h"

uint64_t dpa_platform_timer_start(dpa_timer_fn callback, void *arg, uint32_t delay_us, const char *name)
{
    return reinterpret_cast<uintptr_t>(dpa_timer_add(callback, arg, delay_us, name, 0));
}

uint64_t dpa_platform_timer_start_periodic(dpa_timer_fn callback, void *arg, uint32_t period_us, const char *name)
{
    return reinterpret_cast<uintptr_t>(dpa_timer_add(callback, arg, period_us, name, 1));
}

int dpa_platform_timer_cancel(uint64_t handle)
{
    if (!handle)
        return 0;
    return dpa_timer_del(reinterpret_cast<dpa_timer_t *>(static_cast<uintptr_t>(handle)), 1);
}

int dpa_platform_timer_cancel_from_timeout(uint64_t handle)
{
    if (!handle)
        return 0;
    return dpa_timer_del(reinterpret_cast<dpa_timer_t *>(static_cast<uintptr_t>(handle)), 0);
}
