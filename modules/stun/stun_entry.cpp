// Entry points of the stun module for the host's loader.
#include <hsw/export.h>

#include "stun_internal.h"

QK_MODULE_ENTRY int init_module(void)
{
    return (int)stun_init_module();
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    stun_cleanup_module();
}
