// Entry points of the trq module for the host's loader.
#include <hsw/export.h>

#include "trq_internal.h"

QK_MODULE_ENTRY int init_module(void)
{
    return trq::init_module();
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    trq::cleanup_module();
}
