// stun: module load and unload.
#include <hsw/export.h>

QK_MODULE_ENTRY int init_module(void)
{
    return 0;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
}
