// The control tunnel module stood in beside a data-path double, which has
// no tunnel hooks to register with: loads and unloads, nothing else.
#include <hsw/export.h>

QK_MODULE_ENTRY int init_module(void)
{
    return 0;
}

QK_MODULE_ENTRY void cleanup_module(void) {}
