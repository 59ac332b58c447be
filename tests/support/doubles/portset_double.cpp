// The host portset's lock as the worker threads take it (see the header),
// with the fixture's hooks.
#include "portset_double.h"

hsw_portset_double &hsw_portset()
{
    static hsw_portset_double hooks;
    return hooks;
}

vmk_Portset *hsw_portset_handle()
{
    return reinterpret_cast<vmk_Portset *>(0x5e9);
}

int qk_platform_get_portset_lock(vmk_Portset **handle)
{
    if (auto fn = hsw_portset().take)
        return fn(handle);
    *handle = hsw_portset_handle();
    return 0;
}

void qk_platform_release_portset_lock(vmk_Portset *handle)
{
    if (auto fn = hsw_portset().release)
        fn(handle);
}
