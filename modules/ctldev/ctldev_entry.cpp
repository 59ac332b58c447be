// Entry points of the ctldev module for the host's loader.
#include <hsw/export.h>

#include "ctldev_internal.h"

QK_MODULE_ENTRY int init_module(void)
{
    return (int)ctldev::init_module();
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    ctldev::cleanup_module();
}
