// The host portset's lock (platform/qk_platform_tx.h) as the worker threads
// take it, for the fixtures and benchmarks of its callers: taken at once
// with the handle hsw_portset_handle(). A fixture that observes or refuses
// a take sets its hook (none by default).
#pragma once
#include "platform/qk_platform_tx.h"

struct hsw_portset_double {
    int (*take)(vmk_Portset **handle) = nullptr;
    void (*release)(vmk_Portset *handle) = nullptr;
};
hsw_portset_double &hsw_portset();
vmk_Portset *hsw_portset_handle();
