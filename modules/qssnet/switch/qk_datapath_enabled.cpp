// The data-path-enabled flag (qk_datapath_enabled.h).
#include "switch/qk_datapath_enabled.h"

static uint32_t qk_datapath_enabled;

void qk_datapath_enable(void)
{
    __atomic_store_n(&qk_datapath_enabled, 1u, __ATOMIC_RELEASE);
}

void qk_datapath_disable(void)
{
    __atomic_store_n(&qk_datapath_enabled, 0u, __ATOMIC_RELEASE);
}

uint32_t qk_get_datapath_enabled(void)
{
    return __atomic_load_n(&qk_datapath_enabled, __ATOMIC_ACQUIRE);
}
